// FirstFrameImage: the toolkit's image of a data set's first frame, at the memory cost of one
// frame.
//
// Pictures made from a file (thumbnails, film pages) need its first frame only. Asked for a
// whole multi-frame object, the toolkit reads its whole pixel data into memory and converts it
// (a received enhanced object of 300 MB costs more than a gigabyte); compressed data are even
// decompressed completely first. Here a multi-frame object is opened with partial access: the
// toolkit reads the first frame's bytes from the file, or decompresses the first frame alone.
// A single-frame object is opened as it always was (its whole pixel data are one frame).
//
// The data set must have been loaded from its file with large values left on disk (a maximum
// read length), and the file format object must outlive the image.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/ofstd/ofcond.h>

#include <memory>

class DcmDataset;
class DicomImage;

class ZEROVACORE_EXPORT FirstFrameImage
{
public:
    FirstFrameImage() = delete;

    enum class Failure {
        None,
        Decompression,   // the single compressed frame could not be decompressed (`status` says why)
        NotConvertible,  // decompressed, but not to native pixel data
        Image            // the toolkit made no usable image
    };

    struct Result
    {
        std::unique_ptr<DicomImage> image; // null on failure
        Failure failure = Failure::None;
        OFCondition status;                // the toolkit's condition of a failed decompression
    };

    // The first frame of `dataset`, whose pixel data are stored in `stored` (its original
    // transfer syntax). Decoders must be registered (DicomCodecs). Never throws.
    static Result open(DcmDataset* dataset, E_TransferSyntax stored);

    // The number of frames the data set declares (1 when it declares none or nonsense).
    static long frameCount(DcmDataset* dataset);
};
