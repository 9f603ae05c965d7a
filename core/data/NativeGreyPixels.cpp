#include "NativeGreyPixels.h"

#include "DicomTagIndex.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

using ElementType = PixelBufferLayout::ElementType;

// Reads `bytes` bytes of the value `pixels` left in its file (where the toolkit's parse found
// it) with one positioned read, without the toolkit's buffered stream (which opens the file,
// measures it, seeks and copies through a buffer). False when the value is not waiting in a
// file, lies in another byte order, or cannot be read whole.
bool readFromFile(DcmDataset* dataset, DcmElement* pixels, char* stored, std::size_t bytes)
{
    if (pixels->valueLoaded() || DcmXfer(dataset->getOriginalXfer()).getByteOrder() != gLocalByteOrder)
        return false;
    const DcmInputStreamFactory* source = pixels->getInputStream();
    if (!source || source->ident() != DFT_DcmInputFileStreamFactory)
        return false;
    const auto* file = static_cast<const DcmInputFileStreamFactory*>(source);
    const char* path = file->getFilename().getCharPointer();
    const offile_off_t offset = file->getOffset();
    if (!path || offset < 0 || bytes > std::size_t(pixels->getLengthField()))
        return false;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t got = ::pread(fd, stored + done, bytes - done, off_t(offset) + off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += std::size_t(got);
    }
    ::close(fd);
    return done == bytes;
}

bool readUint16(const DicomTagIndex& index, const DcmTagKey& tag, int& value)
{
    Uint16 v = 0;
    if (!index.uint16(tag, v))
        return false;
    value = v;
    return true;
}

// X-ray angiography and fluoroscopy images get a modality transformation of their own in the
// toolkit; they are left to it.
bool xraySopClass(const DicomTagIndex& index)
{
    OFString sopClass;
    if (!index.string(DCM_SOPClassUID, sopClass))
        return false;
    for (const char* uid : {UID_XRayAngiographicImageStorage, UID_EnhancedXAImageStorage,
                            UID_XRayRadiofluoroscopicImageStorage, UID_EnhancedXRFImageStorage}) {
        if (sopClass == uid)
            return true;
    }
    return false;
}

// The stored sample at `i`: BitsStored low bits, sign-extended for signed images. Done in the
// width of the stored word, with shifts, so the loops over a slice vectorise.
template <typename Raw> struct StoredSamples
{
    using Signed = std::make_signed_t<Raw>;
    const Raw* raw;
    Raw mask;
    int shift; // bits above BitsStored
    bool isSigned;

    Raw unsignedAt(std::size_t i) const { return Raw(raw[i] & mask); }
    Signed signedAt(std::size_t i) const { return Signed(Signed(Raw(raw[i] << shift)) >> shift); }
};

template <typename Raw> StoredSamples<Raw> storedSamples(const NativeGreyFormat& format, const char* stored)
{
    constexpr int width = int(sizeof(Raw) * 8);
    const int shift = width - format.bitsStored;
    const Raw mask = Raw(std::numeric_limits<Raw>::max() >> shift);
    return {reinterpret_cast<const Raw*>(stored), mask, shift, format.isSigned};
}

// The modality value of stored value `v`, as the toolkit computes it (double arithmetic, then
// truncation towards zero into its integer representation).
std::int64_t modalityValue(const NativeGreyFormat& format, std::int32_t v)
{
    if (!format.rescale)
        return v;
    return std::int64_t(double(v) * format.slope + format.intercept);
}

// An intercept the integer path can add exactly: slope 1 and an integral intercept.
bool integerOffset(const NativeGreyFormat& format, std::int32_t& offset)
{
    if (!format.rescale) {
        offset = 0;
        return true;
    }
    if (format.slope != 1.0 || std::trunc(format.intercept) != format.intercept ||
        std::abs(format.intercept) > double(1 << 30))
        return false;
    offset = std::int32_t(format.intercept);
    return true;
}

template <typename Raw, typename Out, typename Sample>
void convertWith(const NativeGreyFormat& format, Sample sample, char* target)
{
    // Elements as wide as the stored samples may be written over them: each element is read
    // before its own place is written, and the two types may alias (same width, one signed).
    // The target is either the samples' own place or apart from them, never shifted against
    // them, so no iteration depends on another and the loops may run in vector steps (without
    // the hint the compiler's overlap check sends the in-place case down the scalar loop).
    Out* out = reinterpret_cast<Out*>(target);
    const std::size_t count = format.pixelCount();
    std::int32_t offset = 0;
    if (integerOffset(format, offset)) {
#pragma GCC ivdep
        for (std::size_t i = 0; i < count; ++i)
            out[i] = Out(std::int32_t(sample(i)) + offset);
        return;
    }
    const double slope = format.slope;
    const double intercept = format.intercept;
#pragma GCC ivdep
    for (std::size_t i = 0; i < count; ++i)
        out[i] = Out(std::int64_t(double(sample(i)) * slope + intercept));
}

template <typename Raw, typename Out>
void convert(const NativeGreyFormat& format, const char* stored, char* target)
{
    const StoredSamples<Raw> samples = storedSamples<Raw>(format, stored);
    if (samples.isSigned)
        convertWith<Raw, Out>(format, [&samples](std::size_t i) { return samples.signedAt(i); }, target);
    else
        convertWith<Raw, Out>(format, [&samples](std::size_t i) { return samples.unsignedAt(i); }, target);
}

template <typename Raw> bool convertTo(const NativeGreyFormat& format, const char* stored, ElementType type, char* target)
{
    switch (type) {
    case ElementType::Int8: convert<Raw, std::int8_t>(format, stored, target); return true;
    case ElementType::UInt8: convert<Raw, std::uint8_t>(format, stored, target); return true;
    case ElementType::Int16: convert<Raw, std::int16_t>(format, stored, target); return true;
    case ElementType::UInt16: convert<Raw, std::uint16_t>(format, stored, target); return true;
    case ElementType::Int32: convert<Raw, std::int32_t>(format, stored, target); return true;
    case ElementType::UInt32: convert<Raw, std::uint32_t>(format, stored, target); return true;
    case ElementType::None: break;
    }
    return false;
}

template <typename Value, typename Sample>
void rangeOf(std::size_t count, Sample sample, std::int32_t& min, std::int32_t& max)
{
    Value low = sample(0), high = sample(0);
    for (std::size_t i = 1; i < count; ++i) {
        const Value v = sample(i);
        low = std::min(low, v);
        high = std::max(high, v);
    }
    min = low;
    max = high;
}

template <typename Raw> void storedRange(const NativeGreyFormat& format, const char* stored, std::int32_t& min, std::int32_t& max)
{
    const StoredSamples<Raw> samples = storedSamples<Raw>(format, stored);
    const std::size_t count = format.pixelCount();
    if (samples.isSigned)
        rangeOf<std::make_signed_t<Raw>>(count, [&samples](std::size_t i) { return samples.signedAt(i); }, min, max);
    else
        rangeOf<Raw>(count, [&samples](std::size_t i) { return samples.unsignedAt(i); }, min, max);
}

// The lowest and highest value the stored bits allow.
void possibleStoredRange(const NativeGreyFormat& format, double& low, double& high)
{
    low = format.isSigned ? -std::ldexp(1.0, format.bitsStored - 1) : 0.0;
    high = format.isSigned ? std::ldexp(1.0, format.bitsStored - 1) - 1.0 : std::ldexp(1.0, format.bitsStored) - 1.0;
}

// The element type of the modality values when every value the stored bits allow gets the
// same one; None when the type depends on the values used.
PixelBufferLayout::ElementType typeForAnyValue(const NativeGreyFormat& format)
{
    double low = 0.0, high = 0.0;
    possibleStoredRange(format, low, high);
    double possibleMin = low, possibleMax = high;
    if (format.rescale) {
        possibleMin = std::min(low * format.slope + format.intercept, high * format.slope + format.intercept);
        possibleMax = std::max(low * format.slope + format.intercept, high * format.slope + format.intercept);
    }
    // The bounds as the values are truncated towards zero.
    const double usedMin = std::trunc(possibleMin);
    const double usedMax = std::trunc(possibleMax);
    if (possibleMin < 0)
        return usedMin >= -32768 && usedMax <= 32767 ? PixelBufferLayout::ElementType::Int16
                                                      : PixelBufferLayout::ElementType::None;
    if (format.bitsAllocated <= 8)
        return usedMax <= 255 ? PixelBufferLayout::ElementType::UInt8 : PixelBufferLayout::ElementType::None;
    return usedMax <= 65535 ? PixelBufferLayout::ElementType::UInt16 : PixelBufferLayout::ElementType::None;
}

} // namespace

namespace NativeGreyPixels {

bool formatOf(DcmDataset* dataset, NativeGreyFormat& format)
{
    format = NativeGreyFormat();
    return dataset && formatOf(dataset, DicomTagIndex(dataset), format);
}

bool formatOf(DcmDataset* dataset, const DicomTagIndex& index, NativeGreyFormat& format)
{
    format = NativeGreyFormat();
    if (!dataset || gLocalByteOrder != EBO_LittleEndian)
        return false;
    const DcmXfer xfer(dataset->getOriginalXfer());
    if (xfer.isEncapsulated())
        return false;
    DcmElement* pixels = index.find(DCM_PixelData);
    if (!pixels ||
        pixels->getLengthField() == DCM_UndefinedLength)
        return false;

    int samplesPerPixel = 0, rows = 0, columns = 0, bitsAllocated = 0, bitsStored = 0, highBit = 0,
        representation = 0;
    if (!readUint16(index, DCM_SamplesPerPixel, samplesPerPixel) || samplesPerPixel != 1 ||
        !readUint16(index, DCM_Rows, rows) || rows <= 0 || !readUint16(index, DCM_Columns, columns) ||
        columns <= 0 || !readUint16(index, DCM_BitsAllocated, bitsAllocated) ||
        !readUint16(index, DCM_BitsStored, bitsStored) || !readUint16(index, DCM_HighBit, highBit) ||
        !readUint16(index, DCM_PixelRepresentation, representation))
        return false;
    if ((bitsAllocated != 8 && bitsAllocated != 16) || bitsStored < 1 || bitsStored > bitsAllocated ||
        highBit != bitsStored - 1 || representation > 1)
        return false;
    // Eight-bit samples in big-endian words are interleaved by word.
    if (bitsAllocated == 8 && xfer.getByteOrder() == EBO_BigEndian)
        return false;

    OFString photometric;
    if (!index.string(DCM_PhotometricInterpretation, photometric) ||
        (photometric != "MONOCHROME1" && photometric != "MONOCHROME2"))
        return false;
    if (index.contains(DCM_NumberOfFrames)) {
        Sint32 frames = 0;
        if (!index.sint32(DCM_NumberOfFrames, frames) || frames != 1)
            return false;
    }
    if (index.contains(DCM_ModalityLUTSequence) || xraySopClass(index))
        return false;

    Float64 slope = 1.0, intercept = 0.0;
    const bool hasSlope = index.float64(DCM_RescaleSlope, slope);
    const bool hasIntercept = index.float64(DCM_RescaleIntercept, intercept);
    if (hasSlope != hasIntercept ||
        (hasSlope && (!std::isfinite(slope) || slope == 0.0 || !std::isfinite(intercept))))
        return false;
    // A slope or intercept element that is present but unreadable is the toolkit's to judge.
    if (!hasSlope && (index.contains(DCM_RescaleSlope) || index.contains(DCM_RescaleIntercept)))
        return false;

    format.columns = columns;
    format.rows = rows;
    format.bitsAllocated = bitsAllocated;
    format.bitsStored = bitsStored;
    format.isSigned = representation == 1;
    format.rescale = hasSlope && !(slope == 1.0 && intercept == 0.0);
    format.slope = format.rescale ? slope : 1.0;
    format.intercept = format.rescale ? intercept : 0.0;

    // One frame exactly (an odd length padded by one byte); shorter data are padded or refused,
    // longer data cut, by the toolkit.
    const std::size_t held = pixels->getLengthField();
    const std::size_t needed = format.storedBytes();
    if (held != needed && held != needed + 1) {
        format = NativeGreyFormat();
        return false;
    }
    return true;
}

OFCondition readStored(DcmDataset* dataset, DcmElement* pixels, char* stored, std::size_t bytes)
{
    if (dataset && pixels && stored && readFromFile(dataset, pixels, stored, bytes))
        return EC_Normal;
    if (!pixels)
        return EC_IllegalParameter;
    return pixels->getPartialValue(stored, 0, Uint32(bytes), nullptr, gLocalByteOrder);
}

ElementType elementTypeOf(const NativeGreyFormat& format, const char* stored)
{
    if (!stored || format.pixelCount() == 0)
        return ElementType::None;
    // Most images are settled by the range their stored bits allow, through the rescale: the
    // values used lie inside it (truncation towards zero keeps them there), so the type their
    // range would give is known without reading a sample.
    const ElementType settled = typeForAnyValue(format);
    if (settled != ElementType::None)
        return settled;
    std::int32_t low = 0, high = 0;
    if (format.bitsAllocated == 8)
        storedRange<std::uint8_t>(format, stored, low, high);
    else
        storedRange<std::uint16_t>(format, stored, low, high);
    const std::int64_t a = modalityValue(format, low);
    const std::int64_t b = modalityValue(format, high);
    const std::int64_t usedMin = std::min(a, b);
    const std::int64_t usedMax = std::max(a, b);

    // The range every stored value could take, through the rescale; only its sign counts.
    double possibleLow = 0.0, possibleHigh = 0.0;
    possibleStoredRange(format, possibleLow, possibleHigh);
    double possibleMin = possibleLow;
    if (format.rescale)
        possibleMin = std::min(possibleLow * format.slope + format.intercept,
                               possibleHigh * format.slope + format.intercept);

    const bool isSigned = usedMin < 0 || possibleMin < 0;
    return PixelBufferLayout::greyElementType(format.bitsAllocated, isSigned, double(usedMin), double(usedMax));
}

bool toModalityValues(const NativeGreyFormat& format, const char* stored, ElementType type, char* target)
{
    if (!stored || !target || format.pixelCount() == 0)
        return false;
    if (target == stored && PixelBufferLayout::bytesPerElement(type) != format.bitsAllocated / 8)
        return false;
    if (format.bitsAllocated == 8)
        return convertTo<std::uint8_t>(format, stored, type, target);
    return convertTo<std::uint16_t>(format, stored, type, target);
}

} // namespace NativeGreyPixels
