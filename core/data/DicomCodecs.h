// DicomCodecs: registers DCMTK's decoders for compressed pixel data, once per process.
//
// JPEG (baseline, extended, lossless), JPEG-LS, RLE and JPEG 2000 (our own OpenJPEG decoder)
// are registered together under one std::call_once, so any thread that is about to decode
// (image loading, volume loading, thumbnails) may call registerDecoders() first. The decoders
// stay registered until the process ends.
#pragma once

#include "foundation/ZerovaCoreExport.h"

class ZEROVACORE_EXPORT DicomCodecs
{
public:
    static void registerDecoders();
};
