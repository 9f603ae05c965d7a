// StagedImageRendering: the 8-bit picture of a staged raw slice through its display window,
// shared by the staging area's thumbnails and the staged image viewer.
//
// The window is taken in double: lower = centre - width / 2, upper = centre + width / 2; a
// sample above upper is white, below lower black, else (sample - lower) / width x 255 truncated.
// A width below 1 (or not a number) counts as 1, so the rendering never divides by zero and
// never wraps bounds outside the 16-bit range.
#pragma once

#include <QImage>
#include <QList>

namespace StagedImageRendering {

// True when width and height are not negative and `pixels` holds at least width x height
// samples (so a 0 x 0 slice has enough).
bool hasSamples(const QList<short>& pixels, int width, int height);

// The windowed slice as an opaque grey RGB888 picture of width x height; a null picture when
// either size is 0 or hasSamples() is false.
QImage renderWindowed(const QList<short>& pixels, int width, int height, double windowWidth,
                      double windowCenter);

} // namespace StagedImageRendering
