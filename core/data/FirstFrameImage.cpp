/*
 * Opens a data set's first frame along one of two paths, chosen by the declared frame count.
 * Several frames go through partial access, with one retry for short native data; a single
 * compressed frame is first decompressed inside the data set, then opened as native. Both paths
 * end in the same helper, which turns an unusable image into null, and the caller learns of it
 * through the failure field.
 */
#include "FirstFrameImage.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcerror.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <cstdint>
#include <new>

namespace {

std::unique_ptr<DicomImage> makeImage(DcmDataset* dataset, E_TransferSyntax xfer, unsigned long flags)
{
    try {
        // Frame 0 and a count of 1 limit the image to the first frame whatever the flags are.
        auto image = std::make_unique<DicomImage>(dataset, xfer, flags, 0UL, 1UL);
        // An image with any other status is destroyed here, so callers need only test for null.
        if (image->getStatus() == EIS_Normal)
            return image;
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

// Native pixel data that do not hold one whole frame (a damaged file the toolkit pads with
// zeros): the partial read of a frame fails on them, and reading them whole costs less than a
// frame.
bool nativeShorterThanOneFrame(DcmDataset* dataset)
{
    DcmElement* element = nullptr;
    // An undefined length marks encapsulated data, whose size cannot be compared with the frame
    // size.
    if (dataset->findAndGetElement(DCM_PixelData, element, OFFalse).bad() || !element ||
        element->getLengthField() == DCM_UndefinedLength)
        return false;
    Uint16 rows = 0, columns = 0, samples = 1, bitsAllocated = 0;
    dataset->findAndGetUint16(DCM_Rows, rows);
    dataset->findAndGetUint16(DCM_Columns, columns);
    dataset->findAndGetUint16(DCM_SamplesPerPixel, samples);
    dataset->findAndGetUint16(DCM_BitsAllocated, bitsAllocated);
    const std::uint64_t frameBits = std::uint64_t(rows) * columns * samples * bitsAllocated;
    // Compared in bits, so no rounding is needed: 512 x 512 at 16 bits needs 4194304, and 400000
    // bytes hold only 3200000, which makes it short.
    return std::uint64_t(element->getLengthField()) * 8 < frameBits;
}

} // namespace

long FirstFrameImage::frameCount(DcmDataset* dataset)
{
    Sint32 frames = 1;
    if (!dataset || dataset->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1)
        return 1;
    return frames;
}

FirstFrameImage::Result FirstFrameImage::open(DcmDataset* dataset, E_TransferSyntax stored)
{
    Result result;
    if (!dataset) {
        result.failure = Failure::Image;
        return result;
    }
    if (frameCount(dataset) > 1) {
        // Only the first frame's bytes are read, or only the first frame is decompressed.
        result.image = makeImage(dataset, stored, CIF_UsePartialAccessToPixelData);
        // Retried without partial access only when short native data explain the failure;
        // otherwise a retry could load every frame of a large object.
        if (!result.image && !DcmXfer(stored).isEncapsulated() && nativeShorterThanOneFrame(dataset))
            result.image = makeImage(dataset, stored, 0);
        if (!result.image)
            result.failure = Failure::Image;
        return result;
    }
    E_TransferSyntax xfer = stored;
    if (DcmXfer(stored).isEncapsulated()) {
        // This changes the caller's data set: the native representation becomes its current one.
        result.status = dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
        if (result.status.bad()) {
            result.failure = Failure::Decompression;
            return result;
        }
        // A good status above is not enough; the data set must also be writable as native before
        // it is opened as such.
        if (!dataset->canWriteXfer(EXS_LittleEndianExplicit, EXS_Unknown)) {
            result.status = EC_CannotChangeRepresentation;
            result.failure = Failure::NotConvertible;
            return result;
        }
        // The image must be given the syntax of the representation now current, not the stored
        // one.
        xfer = EXS_LittleEndianExplicit;
    }
    result.image = makeImage(dataset, xfer, 0);
    if (!result.image)
        result.failure = Failure::Image;
    return result;
}
