// ThumbnailPng: the PNG form of a thumbnail, made quickly.
//
// A thumbnail is at most a few hundred pixels, and an import makes one for every file: the
// general PNG writer spends more on setting up its compressor and trying every row filter than
// on the picture itself. This writer keeps one compressor per thread, filters every row with
// "Up" and compresses at zlib level 1. The file holds what the general writer puts into one
// for such a picture (IHDR, pHYs from the picture's resolution, one IDAT, IEND) and decodes to
// the same pixels.
#pragma once

#include <QByteArray>

class QImage;

namespace ThumbnailPng {

// The PNG bytes of an 8-bit grey or 24-bit RGB picture without text or colour space; empty for
// any other picture (write those with QImage::save) or when compression fails.
QByteArray encode(const QImage& image);

} // namespace ThumbnailPng
