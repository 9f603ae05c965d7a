/*
 * Judges an image by arithmetic on its header attributes and the length of its pixel data element,
 * without decoding anything. The data set overload of the check builds a temporary tag index and
 * hands over to the index overload, which holds the rules. Both pixel data queries share one
 * helper, so they differ only in how they find the element. No state is kept between calls.
 */
#include "DicomPixelLimits.h"

#include "DicomTagIndex.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <cstdint>

namespace {

constexpr std::uint64_t kMaximumDecodedBytes = std::uint64_t(4) << 30;

} // namespace

namespace {

bool holdsPixels(DcmElement* pixelData)
{
    // Encapsulated (compressed) pixel data have an undefined length.
    return pixelData && (pixelData->getLengthField() == DCM_UndefinedLength || pixelData->getLength() > 0);
}

} // namespace

bool DicomPixelLimits::hasPixelData(DcmItem* dataset)
{
    DcmElement* element = nullptr;
    // The search stays at the top level, so pixel data nested in a sequence do not count, which
    // matches the index overload.
    return dataset && dataset->findAndGetElement(DCM_PixelData, element).good() && holdsPixels(element);
}

bool DicomPixelLimits::hasPixelData(const DicomTagIndex& index)
{
    return holdsPixels(index.find(DCM_PixelData));
}

bool DicomPixelLimits::check(DcmItem* dataset, QString* reason)
{
    if (!dataset) {
        if (reason)
            *reason = QStringLiteral("no data set");
        return false;
    }
    return check(DicomTagIndex(dataset), reason);
}

bool DicomPixelLimits::check(const DicomTagIndex& index, QString* reason)
{
    // Returns false so that each refusal is a single return statement; a null reason is allowed
    // and only loses the text.
    auto refuse = [reason](const QString& text) {
        if (reason)
            *reason = text;
        return false;
    };
    Uint16 rows = 0, columns = 0, samples = 1, bitsAllocated = 0;
    index.uint16(DCM_Rows, rows);
    index.uint16(DCM_Columns, columns);
    index.uint16(DCM_SamplesPerPixel, samples);
    index.uint16(DCM_BitsAllocated, bitsAllocated);
    Sint32 frames = 1;
    // A missing or unreadable count, zero and negative values all count as one frame, which also
    // keeps the unsigned cast below from turning a negative into a huge number.
    if (!index.sint32(DCM_NumberOfFrames, frames) || frames < 1)
        frames = 1;
    // Missing or zero attributes are left to the toolkit, which reports them.
    if (rows == 0 || columns == 0 || bitsAllocated == 0 || samples == 0)
        return true;

    // Rounds up to whole bytes: 12 bits allocated give (12 + 7) / 8 = 2.
    const std::uint64_t bytesPerSample = (std::uint64_t(bitsAllocated) + 7) / 8;
    const std::uint64_t frameBytes = std::uint64_t(rows) * columns * samples * bytesPerSample;
    const std::uint64_t totalBytes = frameBytes * std::uint64_t(frames);
    // The limit itself passes: 512 x 512 with one 16-bit sample is 524288 bytes a frame, so 8192
    // frames are accepted and 8193 refused.
    if (totalBytes > kMaximumDecodedBytes)
        return refuse(QStringLiteral("image of %1x%2x%3 samples, %4 frames, needs %5 bytes")
                          .arg(columns)
                          .arg(rows)
                          .arg(samples)
                          .arg(frames)
                          .arg(totalBytes));

    if (DcmElement* element = index.find(DCM_PixelData)) {
        // Native data only: compressed data have an undefined length field, and their length
        // says nothing about the image size anyway.
        if (element->getLengthField() != DCM_UndefinedLength) {
            const std::uint64_t held = element->getLengthField();
            const std::uint64_t firstFrameBits = std::uint64_t(rows) * columns * samples * bitsAllocated;
            // Doubling the held bits compares against half a frame without division. For 512 x 512
            // at 16 bits the frame has 4194304 bits, so 262143 bytes are refused and 262144 pass.
            if (held * 8 * 2 < firstFrameBits)
                return refuse(QStringLiteral("pixel data hold %1 bytes of %2 needed for one frame")
                                  .arg(held)
                                  .arg((firstFrameBits + 7) / 8));
        }
    }
    return true;
}
