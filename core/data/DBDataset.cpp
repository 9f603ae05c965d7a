/*
 * Holds one DICOM image: its data set, the toolkit's decoded image built on it, and the samples
 * copied out into a packed buffer described by a layout. An image from LoadFromFile decodes its
 * samples at the first GetPointer call. DecodeSlice instead returns a slice whose samples are
 * already out, in a buffer of its own or at an offset of a block shared through a shared_ptr, and
 * which keeps no decoded image. Readers reach the samples through samples() and must interpret
 * them by the layout. Getters read the header first and fall back to the decoded image or to fixed
 * defaults.
 */
#include "DBDataset.h"

#include "DicomCharset.h"
#include "DicomCodecs.h"
#include "DicomPixelLimits.h"
#include "DicomTagIndex.h"
#include "NativeGreyPixels.h"
#include "SharedPixelBlock.h"
#include "VolumeGeometry.h"

#include "foundation/LogManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/dipixel.h>

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

namespace {

void logMessage(LogManager::LogLevel level, const QString& message)
{
    LogManager::instance()->log(level, message, false);
}

// Going through 64 bits holds both signed and unsigned 32-bit sources exactly. As Sint16, 40000
// becomes 32767; as Uint16, -5 becomes 0.
template <typename Dst> Dst clampSample(std::int64_t value)
{
    return static_cast<Dst>(
        std::clamp<std::int64_t>(value, std::numeric_limits<Dst>::min(), std::numeric_limits<Dst>::max()));
}

template <typename Src, typename Dst> void convertSamples(const void* source, std::size_t count, Dst* target)
{
    // Equal types cannot go out of range, so the bytes are copied as they are.
    if constexpr (std::is_same_v<Src, Dst>) {
        std::memcpy(target, source, count * sizeof(Dst));
        return;
    }
    const Src* s = static_cast<const Src*>(source);
    for (std::size_t i = 0; i < count; ++i)
        target[i] = clampSample<Dst>(static_cast<std::int64_t>(s[i]));
}

// Converts `count` intermediate samples of the toolkit's representation into Dst elements.
template <typename Dst>
bool convertByRepresentation(EP_Representation representation, const void* source, std::size_t count,
                             Dst* target)
{
    switch (representation) {
    case EPR_Uint8: convertSamples<Uint8>(source, count, target); return true;
    case EPR_Sint8: convertSamples<Sint8>(source, count, target); return true;
    case EPR_Uint16: convertSamples<Uint16>(source, count, target); return true;
    case EPR_Sint16: convertSamples<Sint16>(source, count, target); return true;
    case EPR_Uint32: convertSamples<Uint32>(source, count, target); return true;
    case EPR_Sint32: convertSamples<Sint32>(source, count, target); return true;
    }
    // Reached for a representation the switch does not know; the target has not been written then.
    return false;
}

// Takes the target as plain char so that all instantiations have one signature and decodeSamples
// can pick one through a function pointer.
template <typename Dst>
bool convertInto(EP_Representation representation, const void* source, std::size_t count, char* target)
{
    return convertByRepresentation(representation, source, count, reinterpret_cast<Dst*>(target));
}

// The element type that holds the toolkit's intermediate representation; None for an unknown one.
PixelBufferLayout::ElementType elementTypeOf(EP_Representation representation)
{
    using Type = PixelBufferLayout::ElementType;
    switch (representation) {
    case EPR_Uint8: return Type::UInt8;
    case EPR_Sint8: return Type::Int8;
    case EPR_Uint16: return Type::UInt16;
    case EPR_Sint16: return Type::Int16;
    case EPR_Uint32: return Type::UInt32;
    case EPR_Sint32: return Type::Int32;
    }
    return Type::None;
}

// Gives the full range of the representation's type, for when the toolkit reports no minimum and
// maximum. For an unknown representation min and max stay as they were.
bool representationRange(EP_Representation representation, double& min, double& max)
{
    const PixelBufferLayout::ElementType type = elementTypeOf(representation);
    if (type == PixelBufferLayout::ElementType::None)
        return false;
    const PixelBufferLayout::Range range = PixelBufferLayout::rangeOf(type);
    min = double(range.min);
    max = double(range.max);
    return true;
}

int toIntTruncated(double value)
{
    // The cast to int is undefined for NaN or for values outside int, hence the zero and the
    // clamp. 2.9 gives 2 and -2.9 gives -2.
    if (!std::isfinite(value))
        return 0;
    return static_cast<int>(std::clamp(std::trunc(value), double(std::numeric_limits<int>::min()),
                                       double(std::numeric_limits<int>::max())));
}

// Like the two readers below, writes value only on success, so a caller's preset default survives
// a missing tag or a null data set.
bool readFloat64(DcmDataset* dataset, const DcmTagKey& tag, unsigned long position, double& value)
{
    Float64 v = 0.0;
    if (!dataset || dataset->findAndGetFloat64(tag, v, position).bad())
        return false;
    value = v;
    return true;
}

bool readUint16(DcmDataset* dataset, const DcmTagKey& tag, int& value)
{
    Uint16 v = 0;
    if (!dataset || dataset->findAndGetUint16(tag, v).bad())
        return false;
    value = v;
    return true;
}

bool readSint32(DcmDataset* dataset, const DcmTagKey& tag, int& value)
{
    Sint32 v = 0;
    if (!dataset || dataset->findAndGetSint32(tag, v).bad())
        return false;
    value = v;
    return true;
}

// The text of `element` of `dataset` in the data set's character set (person names by their
// own rules).
QString decodeText(DcmDataset* dataset, const DcmElement* element, const OFString& value)
{
    if (value.empty())
        return QString();
    return DicomCharset::decode(QByteArray(value.c_str()), DicomCharset::characterSetsOf(dataset),
                                element->ident() == EVR_PN);
}

// Splits a multi-valued decimal text into exactly `count` doubles.
bool parseDoubles(const QString& text, int count, double* out)
{
    // Empty parts are kept so that they count and then fail the conversion: a text with a trailing
    // separator is refused, not shortened. On failure out may already be partly written, so
    // callers must not use it then.
    const QStringList parts = text.split(QLatin1Char('\\'), Qt::KeepEmptyParts);
    if (parts.size() != count)
        return false;
    for (int i = 0; i < count; ++i) {
        bool ok = false;
        const double v = parts[i].toDouble(&ok);
        if (!ok)
            return false;
        out[i] = v;
    }
    return true;
}

bool finitePositive(double value)
{
    return std::isfinite(value) && value > 0.0;
}

// A rescale whose values the toolkit cannot hold (not finite, or beyond 32 bits for the stored
// range) would come out as one clamped value everywhere: such an image is shown unrescaled.
bool rescaleOverflows(const DicomTagIndex& index, QString* why)
{
    Float64 slope = 1.0, intercept = 0.0;
    const bool hasSlope = index.float64(DCM_RescaleSlope, slope);
    const bool hasIntercept = index.float64(DCM_RescaleIntercept, intercept);
    // Without slope and intercept there is nothing to test, and an image with a modality lookup
    // table is not judged by them.
    if ((!hasSlope && !hasIntercept) || index.contains(DCM_ModalityLUTSequence))
        return false;
    Uint16 bitsAllocated = 16, bitsStored = 0, representation = 0;
    index.uint16(DCM_BitsAllocated, bitsAllocated);
    // A missing or impossible number of stored bits is replaced by the allocated bits, limited to
    // 1..32.
    if (!index.uint16(DCM_BitsStored, bitsStored) || bitsStored == 0 || bitsStored > 32)
        bitsStored = std::min<Uint16>(std::max<Uint16>(bitsAllocated, 1), 32);
    index.uint16(DCM_PixelRepresentation, representation);
    // The rescale is a straight line, so testing both ends of the stored range covers all values
    // between. Twelve unsigned bits give 0..4095; slope 1 and intercept -1024 take that to
    // -1024..3071, which fits, while slope 1000000 takes 4095 to 4095000000, which does not.
    const double low = representation ? -std::ldexp(1.0, bitsStored - 1) : 0.0;
    const double high = representation ? std::ldexp(1.0, bitsStored - 1) - 1.0 : std::ldexp(1.0, bitsStored) - 1.0;
    const double a = slope * low + intercept;
    const double b = slope * high + intercept;
    const double limit = 2147483647.0;
    if (std::isfinite(slope) && std::isfinite(intercept) && std::isfinite(a) && std::isfinite(b) &&
        std::abs(a) <= limit && std::abs(b) <= limit)
        return false;
    if (why)
        *why = QStringLiteral("slope %1, intercept %2 take stored values %3..%4 to %5..%6")
                   .arg(slope)
                   .arg(intercept)
                   .arg(low)
                   .arg(high)
                   .arg(a)
                   .arg(b);
    return true;
}

bool rescaleOverflows(DcmDataset* dataset, QString* why)
{
    return rescaleOverflows(DicomTagIndex(dataset), why);
}

// TreatmentSites (300A,000B) is newer than the toolkit's dictionary.
const DcmTagKey kTreatmentSites(0x300A, 0x000B);

// The toolkit's current VOI window, when the image holds one with finite values.
bool fileWindow(DicomImage* image, double& center, double& width)
{
    // Both values go into locals first, so a window with one unusable value leaves the caller's
    // pair untouched.
    double c = 0, w = 0;
    if (!image || image->getWindowCount() == 0 || !image->getWindow(c, w) || !std::isfinite(c) ||
        !std::isfinite(w))
        return false;
    center = c;
    width = w;
    return true;
}

// True when samples of layout `plan` may go into `block` at `offset`, the place of a slice of
// layout `wanted`.
bool fitsSlot(const PixelBufferLayout& plan, const std::shared_ptr<SharedPixelBlock>& block, std::size_t offset,
              const PixelBufferLayout& wanted)
{
    // The offset is compared with the block size before the subtraction, because the sizes are
    // unsigned: with a block of 100 bytes and an offset of 120, size - offset would wrap to a huge
    // number and pass.
    return block && block->data() && plan.elementType == wanted.elementType && plan.columns == wanted.columns &&
           plan.rows == wanted.rows && plan.samplesPerPixel == wanted.samplesPerPixel && offset <= block->size() &&
           plan.byteLength <= block->size() - offset;
}

// With the first flag the decoded image deletes the data set in its own destructor. DecodeSlice
// leaves that flag out, because there the data set has to outlive the decoded image.
constexpr unsigned long kImageFlags = CIF_TakeOverExternalDataset | CIF_MayDetachPixelData;

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and ownership

DBDataset::DBDataset(DcmDataset* dataset, QString path) : filePath(std::move(path)), dcmDataset(dataset)
{
    buildDicomImage();
}

DBDataset::DBDataset(DcmDataset* dataset) : DBDataset(dataset, QString()) {}

DBDataset::DBDataset() = default;

DBDataset::~DBDataset()
{
    // The data set must be deleted exactly once: through the decoded image when there is one,
    // since that took it over, otherwise directly. Slices made by sliceWithSamples have no decoded
    // image, so theirs goes through the second branch too.
    pixelBuffer.reset();
    if (dicomImage)
        delete dicomImage; // deletes the data set it took over
    else
        delete dcmDataset; // only when building the decoded image failed outright
}

// The toolkit's flags for the decoded image of `dataset` (`base` and what the data set needs);
// false, logged, when its size is refused.
static bool imageFlagsFor(const DicomTagIndex& index, const QString& path, unsigned long base, unsigned long& flags)
{
    QString reason;
    // The size is checked before any decoded image is built from the header.
    if (!DicomPixelLimits::check(index, &reason)) {
        logMessage(LogManager::Error, QStringLiteral("[DBDataset] Refusing the image of %1: %2").arg(path, reason));
        return false;
    }
    flags = base;
    QString why;
    if (rescaleOverflows(index, &why)) {
        // The samples then stay stored values. GetPaddingRange tests the same condition, so
        // padding and samples remain on the same scale.
        flags |= CIF_IgnoreModalityTransformation;
        logMessage(LogManager::Warning,
                   QStringLiteral("[DBDataset] Rescale ignored, it does not fit the image's values (%1): %2")
                       .arg(why, path));
    }
    // Compressed data are decompressed while the decoded image is built.
    DicomCodecs::registerDecoders();
    return true;
}

static bool imageFlagsFor(DcmDataset* dataset, const QString& path, unsigned long base, unsigned long& flags)
{
    if (!dataset) {
        logMessage(LogManager::Error, QStringLiteral("[DBDataset] Refusing the image of %1: no data set").arg(path));
        return false;
    }
    return imageFlagsFor(DicomTagIndex(dataset), path, base, flags);
}

// Leaves dicomImage null without a data set, when the image is refused, or when memory runs out. A
// non-null image can still be in an error state, so callers check getStatus() as well.
void DBDataset::buildDicomImage()
{
    dicomImage = nullptr;
    if (!dcmDataset)
        return;
    unsigned long flags = 0;
    if (!imageFlagsFor(dcmDataset, filePath, kImageFlags, flags))
        return; // the data set stays held and is deleted with this image
    try {
        dicomImage = new DicomImage(dcmDataset, EXS_Unknown, flags, 0UL, 0UL);
    } catch (const std::bad_alloc&) {
        dicomImage = nullptr;
        logMessage(LogManager::Error,
                   QStringLiteral("[DBDataset] Out of memory building the image of %1").arg(filePath));
    }
}

DBDataset* DBDataset::LoadFromFile(const QString& path)
{
    DicomCodecs::registerDecoders();
    DcmFileFormat file;
    // The path goes to the toolkit in the platform's file name encoding, and the read mode lets it
    // accept files with or without a DICOM file header.
    const OFCondition status = file.loadFile(QFile::encodeName(path).constData(), EXS_Unknown, EGL_noChange,
                                             DCM_MaxReadLength, ERM_autoDetect);
    if (status.bad()) {
        logMessage(LogManager::Error,
                   QStringLiteral("[DBDataset::LoadFromFile] Failed to load DICOM file: %1, error: %2")
                       .arg(path, QString::fromLocal8Bit(status.text())));
        return nullptr;
    }
    // The image outlives the file object and perhaps the file: read every value now rather than
    // on demand.
    file.getDataset()->loadAllDataIntoMemory();
    // Takes the data set out of the file object, which would otherwise delete it at the end of
    // this function.
    DcmDataset* dataset = file.getAndRemoveDataset();
    if (!dataset) {
        logMessage(LogManager::Error,
                   QStringLiteral("[DBDataset::LoadFromFile] No data set in %1").arg(path));
        return nullptr;
    }
    auto* image = new DBDataset(dataset, path);
    // A null decoded image has no status to report, so the message uses EIS_InvalidDocument in its
    // place. Deleting the image also deletes the data set.
    if (!image->dicomImage || image->dicomImage->getStatus() != EIS_Normal) {
        const EI_Status code = image->dicomImage ? image->dicomImage->getStatus() : EIS_InvalidDocument;
        logMessage(
            LogManager::Error,
            QStringLiteral("[DBDataset::LoadFromFile] DicomImage error (status=%1: %2): %3")
                .arg(QString::number(int(code)), QString::fromLatin1(DicomImage::getString(code)), path));
        delete image;
        return nullptr;
    }
    return image;
}

void DBDataset::SetDataset(DcmDataset* dataset)
{
    // Setting the same data set again must do nothing, since the code below would delete it and
    // then build an image on it.
    if (dataset == dcmDataset)
        return;
    // Samples, layout, cached size and origin all belong to the old data set and go with it; the
    // new samples are decoded at the next GetPointer. Zoom, window and the other display settings
    // stay.
    pixelBuffer.reset();
    sharedBlock.reset();
    layout = PixelBufferLayout();
    cachedColumns = -1;
    cachedRows = -1;
    originValid = false;
    // Same ownership rule as in the destructor: the decoded image deletes the data set it took
    // over.
    if (dicomImage)
        delete dicomImage;
    else
        delete dcmDataset;
    dicomImage = nullptr;
    dcmDataset = dataset;
    buildDicomImage();
}

void DBDataset::Init()
{
    cachedColumns = -1;
    cachedRows = -1;
    origin[0] = origin[1] = origin[2] = 0.0;
    originValid = false;
    dcmDataset = nullptr;
    dicomImage = nullptr;
    pixelBuffer.reset();
    sharedBlock.reset();
    layout = PixelBufferLayout();
    resetDisplayState();
}

// The has... flags say whether the matching value counts, so the annotation settings themselves
// can stay and just lose their flag.
void DBDataset::resetDisplayState()
{
    zoom = -1.0;
    fitScale = -1.0;
    centerX = 0.0;
    centerY = 0.0;
    selected = false;
    hasWindow = false;
    windowWidth = -1.0;
    windowCenter = -1.0;
    hasFilterType = false;
    filterType = 0;
    hasLutType = false;
    lutType = 0;
    hasAnnotationConfig = false;
}

// ---------------------------------------------------------------------------------------------
// Pixel data

const char* DBDataset::samples() const
{
    // An own buffer takes precedence over the shared block. This is a plain lookup that does not
    // decode, so it returns null until the samples exist.
    if (pixelBuffer)
        return pixelBuffer.get();
    char* block = sharedBlock ? sharedBlock->data() : nullptr;
    return block ? block + sharedOffset : nullptr;
}

const char* DBDataset::GetPointer()
{
    // Decodes on first use. After a failed decode samples() is still null, so the next call tries
    // again. A slice from DecodeSlice has its samples already and skips this.
    if (!samples() && dcmDataset && dicomImage)
        DecodeData();
    return samples();
}

bool DBDataset::planLayout(PixelBufferLayout& plan, QString* reason) const
{
    return planLayoutOf(dicomImage, get_bpp(), plan, reason);
}

bool DBDataset::planLayoutOf(DicomImage* dicomImage, int bitsAllocated, PixelBufferLayout& plan, QString* reason)
{
    // The plan is emptied first but filled in step by step, so after a failure it may hold a size
    // without an element type; use it only when the result is true.
    plan = PixelBufferLayout();
    // Stores the text when the caller wants one and returns false, so each failure below is a
    // single return.
    auto fail = [reason](const QString& text) {
        if (reason)
            *reason = text;
        return false;
    };
    if (!dicomImage)
        return fail(QStringLiteral("no decoded image"));
    if (dicomImage->getStatus() != EIS_Normal)
        return fail(QStringLiteral("DicomImage status error: %1").arg(int(dicomImage->getStatus())));

    const unsigned long width = dicomImage->getWidth();
    const unsigned long height = dicomImage->getHeight();
    // Columns and Rows are 16-bit values in DICOM, so nothing larger can match the header; the
    // limit also keeps the casts to int below exact.
    if (width == 0 || height == 0 || width > 65535 || height > 65535)
        return fail(QStringLiteral("Invalid decoded size: %1x%2").arg(width).arg(height));
    plan.columns = int(width);
    plan.rows = int(height);
    // Multiplied as size_t, because 65535 x 65535 is 4294836225, more than an int holds.
    const std::size_t pixels = std::size_t(width) * height;

    if (!dicomImage->isMonochrome()) {
        // Colour images (RGB, YBR, palette, ...) keep the toolkit's 8-bit RGB rendering.
        plan.elementType = PixelBufferLayout::ElementType::UInt8;
        plan.samplesPerPixel = 3;
        // Three one-byte samples per pixel: 512 x 512 pixels take 786432 bytes.
        plan.elementCount = pixels * 3;
        plan.byteLength = plan.elementCount;
        return true;
    }

    // Grey samples come from the toolkit's intermediate data, that is after the rescale but before
    // any window is applied.
    const DiPixel* inter = dicomImage->getInterData();
    if (!inter || !inter->getData())
        return fail(QStringLiteral("getInterData returned NULL"));
    // More samples than one image needs are accepted, as with several frames; the copy later takes
    // just the first pixel count of them.
    if (inter->getPlanes() != 1 || inter->getCount() < pixels)
        return fail(QStringLiteral("intermediate data hold %1 samples in %2 planes, %3 expected")
                        .arg(inter->getCount())
                        .arg(inter->getPlanes())
                        .arg(pixels));

    const EP_Representation representation = inter->getRepresentation();
    double usedMin = 0, usedMax = 0;
    // The values in use are asked for first; if the toolkit has none, the full range of the
    // representation stands in.
    if (!dicomImage->getMinMaxValues(usedMin, usedMax, 0) &&
        !representationRange(representation, usedMin, usedMax))
        return fail(QStringLiteral("Unsupported pixel representation: %1").arg(int(representation)));
    // The possible range tells the signedness, so that every image of a series gets the same
    // element type whatever values it happens to hold.
    double possibleMin = usedMin, possibleMax = usedMax;
    if (!dicomImage->getMinMaxValues(possibleMin, possibleMax, 1))
        possibleMin = usedMin;

    // With 12 unsigned bits and intercept -1024, a slice that happens to hold only 0..1500 still
    // has a possible minimum of -1024. It becomes signed like its neighbours and can share a block
    // with them.
    const bool isSigned = usedMin < 0 || possibleMin < 0;
    const PixelBufferLayout::ElementType type =
        PixelBufferLayout::greyElementType(bitsAllocated, isSigned, usedMin, usedMax);

    plan.elementType = type;
    plan.samplesPerPixel = 1;
    plan.elementCount = pixels;
    plan.byteLength = pixels * std::size_t(PixelBufferLayout::bytesPerElement(type));
    return true;
}

void DBDataset::DecodeData()
{
    if (!dcmDataset)
        return;
    // The old samples go first, so after any failure below samples() returns null and the layout
    // is empty, rather than describing an earlier decode.
    pixelBuffer.reset();
    sharedBlock.reset();
    layout = PixelBufferLayout();
    if (!dicomImage)
        return;

    const int dx = dimx();
    const int dy = dimy();
    const int bpp = get_bpp();
    const int spp = get_spp();
    if (dicomImage->getStatus() != EIS_Normal) {
        logMessage(LogManager::Error, QStringLiteral("[DBDataset::DecodeData] DicomImage status error: %1")
                                          .arg(int(dicomImage->getStatus())));
        return;
    }
    // The getters return -1 for an unknown size, and a header may also say 0; neither can be
    // decoded.
    if (dx <= 0 || dy <= 0 || bpp <= 0 || spp <= 0) {
        logMessage(LogManager::Error,
                   QStringLiteral("[DBDataset::DecodeData] Invalid dimensions: dx=%1 dy=%2 bpp=%3 spp=%4")
                       .arg(dx)
                       .arg(dy)
                       .arg(bpp)
                       .arg(spp));
        return;
    }

    PixelBufferLayout plan;
    QString reason;
    if (!planLayout(plan, &reason)) {
        logMessage(LogManager::Error, QStringLiteral("[DBDataset::DecodeData] %1").arg(reason));
        return;
    }
    // GetBuffer and GetPixelValueString use the header's size while the samples are laid out by
    // the plan, so the two must agree before the samples are accepted.
    if (plan.columns != dx || plan.rows != dy) {
        logMessage(
            LogManager::Error,
            QStringLiteral("[DBDataset::DecodeData] Decoded size %1x%2 differs from Columns/Rows %3x%4")
                .arg(plan.columns)
                .arg(plan.rows)
                .arg(dx)
                .arg(dy));
        return;
    }

    // The nothrow form turns a failed allocation into a null pointer, which is logged instead of
    // thrown.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[plan.byteLength]);
    if (!buffer) {
        logMessage(LogManager::Error,
                   QStringLiteral("[DBDataset::DecodeData] Out of memory for %1 bytes").arg(plan.byteLength));
        return;
    }
    if (!decodeSamples(dicomImage, plan, buffer.get(), &reason)) {
        logMessage(LogManager::Error, QStringLiteral("[DBDataset::DecodeData] %1").arg(reason));
        return;
    }
    // Buffer and layout are stored together, and only once all samples are in, so readers do not
    // see a half-filled buffer.
    pixelBuffer = std::move(buffer);
    layout = plan;
}

// Expects a plan made by planLayoutOf for this same image, which has already checked that the
// intermediate data exist, and a target of at least plan.byteLength bytes. The reason must not be
// null, as it is written without a test.
bool DBDataset::decodeSamples(DicomImage* dicomImage, const PixelBufferLayout& plan, char* target, QString* reason)
{
    if (plan.isColour()) {
        // The toolkit's own size must match the plan before it writes into the target. The last
        // two arguments ask for frame 0 with colours interleaved as R, G, B per pixel, the order
        // GetPt relies on.
        if (dicomImage->getOutputDataSize(8) != plan.byteLength ||
            !dicomImage->getOutputData(target, plan.byteLength, 8, 0, 0)) {
            *reason = QStringLiteral("getOutputData failed for RGB image");
            return false;
        }
        return true;
    }
    const DiPixel* inter = dicomImage->getInterData();
    const EP_Representation representation = inter->getRepresentation();
    const void* source = inter->getData();
    using Type = PixelBufferLayout::ElementType;
    using Convert = bool (*)(EP_Representation, const void*, std::size_t, char*);
    // Stays null for an element type of None, which then counts as a failed conversion.
    Convert convert = nullptr;
    switch (plan.elementType) {
    case Type::Int8: convert = convertInto<Sint8>; break;
    case Type::UInt8: convert = convertInto<Uint8>; break;
    case Type::Int16: convert = convertInto<Sint16>; break;
    case Type::UInt16: convert = convertInto<Uint16>; break;
    case Type::Int32: convert = convertInto<Sint32>; break;
    case Type::UInt32: convert = convertInto<Uint32>; break;
    case Type::None: break;
    }
    const bool converted = convert && convert(representation, source, plan.elementCount, target);
    if (!converted)
        *reason = QStringLiteral("Unsupported pixel representation: %1").arg(int(representation));
    return converted;
}

// Owns the data set from the start, whatever the result. Returns a slice with its samples, or null
// with the outcome saying how far it came; the samples go into the block when they match the
// wanted layout, else into a buffer of the slice's own.
DBDataset* DBDataset::DecodeSlice(DcmDataset* dataset, const QString& path,
                                  const std::shared_ptr<SharedPixelBlock>& block, std::size_t offset,
                                  const PixelBufferLayout& wanted, SliceDecode* outcome, bool readNative)
{
    SliceDecode local;
    SliceDecode& result = outcome ? *outcome : local;
    // Reset at once, so that an early return does not leave the result of a previous slice in the
    // caller's structure.
    result = SliceDecode();
    // Held here first, so each return below frees the data set unless it has been handed on to a
    // slice.
    std::unique_ptr<DcmDataset> owned(dataset);
    unsigned long flags = 0;
    if (!dataset)
        return nullptr;
    // Every look at the header below is one lookup in this index; the data set is not changed
    // until the pixel data are read.
    const DicomTagIndex index(dataset);
    if (!imageFlagsFor(index, path, CIF_MayDetachPixelData, flags))
        return nullptr;
    // A header without an image: what the toolkit would answer, without its console error.
    if (!DicomPixelLimits::hasPixelData(index)) {
        result.result = SliceDecode::Result::StatusError;
        result.status = int(EIS_MissingAttribute);
        return nullptr;
    }
    NativeGreyFormat format;
    // Uncompressed grey data can skip the toolkit's decoder when the caller allows it. A rescale
    // that has to be ignored rules this path out, as the direct path turns stored samples into
    // modality values itself.
    if (readNative && !(flags & CIF_IgnoreModalityTransformation) && NativeGreyPixels::formatOf(dataset, index, format))
        return readNativeSlice(std::move(owned), path, format, block, offset, wanted, result);

    // The slice outlives its file object: every value is read now rather than on demand.
    dataset->loadAllDataIntoMemory();
    // The decoded image only reads the data set, which stays ours; it goes as soon as the
    // samples are out, and with it the toolkit's copy of them.
    std::unique_ptr<DicomImage> image;
    try {
        image = std::make_unique<DicomImage>(dataset, EXS_Unknown, flags, 0UL, 0UL);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (image->getStatus() != EIS_Normal) {
        result.result = SliceDecode::Result::StatusError;
        result.status = int(image->getStatus());
        return nullptr;
    }
    // Set in advance: every failure from here until the samples are out counts as a failed decode.
    result.result = SliceDecode::Result::DecodeFailed;
    Uint16 bitsAllocated = 0, columns = 0, rows = 0;
    const int bpp = dataset->findAndGetUint16(DCM_BitsAllocated, bitsAllocated).good() ? int(bitsAllocated)
                                                                                       : int(image->getDepth());
    PixelBufferLayout plan;
    QString reason;
    if (!planLayoutOf(image.get(), bpp, plan, &reason)) {
        logMessage(LogManager::Error, QStringLiteral("[DBDataset::DecodeData] %1").arg(reason));
        return nullptr;
    }
    // A size tag that is missing is accepted; one that is present must agree with the decoded
    // size.
    if ((dataset->findAndGetUint16(DCM_Columns, columns).good() && columns != plan.columns) ||
        (dataset->findAndGetUint16(DCM_Rows, rows).good() && rows != plan.rows))
        return nullptr;

    // Only a slice that matches the wanted layout may go into the block, since readers of the
    // block assume one element type and size throughout. A 16-bit unsigned slice in a signed
    // series gets its own buffer instead.
    const bool intoBlock = fitsSlot(plan, block, offset, wanted);
    std::unique_ptr<char[]> own;
    char* target = nullptr;
    if (intoBlock) {
        target = block->data() + offset;
    } else {
        own.reset(new (std::nothrow) char[plan.byteLength]);
        target = own.get();
    }
    if (!target || !decodeSamples(image.get(), plan, target, &reason)) {
        if (!reason.isEmpty())
            logMessage(LogManager::Error, QStringLiteral("[DBDataset::DecodeData] %1").arg(reason));
        return nullptr;
    }
    // The decoded image must go before sliceWithSamples removes the pixel data from the data set
    // it was built on.
    image.reset();
    result.result = SliceDecode::Result::Decoded;
    // The own buffer is null when the samples went into the block, and that is how
    // sliceWithSamples tells the two cases apart.
    return sliceWithSamples(std::move(owned), path, plan, block, offset, std::move(own));
}

// Reads the stored samples without the toolkit's decoder, picks the element type from them and
// converts them, in place where the widths allow. The data set is owned here and freed on failure.
DBDataset* DBDataset::readNativeSlice(std::unique_ptr<DcmDataset> dataset, const QString& path,
                                      const NativeGreyFormat& format, const std::shared_ptr<SharedPixelBlock>& block,
                                      std::size_t offset, const PixelBufferLayout& wanted, SliceDecode& result)
{
    result.result = SliceDecode::Result::DecodeFailed;
    result.direct = true;
    const std::size_t storedBytes = format.storedBytes();
    PixelBufferLayout plan;
    plan.columns = format.columns;
    plan.rows = format.rows;
    plan.samplesPerPixel = 1;
    plan.elementCount = format.pixelCount();

    // The stored samples go straight into the slice's place when its elements are as wide as
    // they are (the common case: 16 bits stored, 16-bit values); else into a buffer of their own.
    PixelBufferLayout slot = wanted;
    // The room in the block is tested for the raw bytes, since these are written first. Equal byte
    // length and equal element width together mean the same number of samples: 512 x 512 samples
    // of 16 bits are 524288 bytes either way.
    slot.byteLength = storedBytes;
    const bool readIntoSlot = wanted.samplesPerPixel == 1 && wanted.byteLength == storedBytes &&
                              fitsSlot(slot, block, offset, wanted) &&
                              wanted.bytesPerElement() == format.bitsAllocated / 8;
    std::unique_ptr<char[]> scratch;
    char* stored = nullptr;
    if (readIntoSlot) {
        stored = block->data() + offset;
    } else {
        scratch.reset(new (std::nothrow) char[storedBytes]);
        stored = scratch.get();
    }
    DcmElement* pixels = nullptr;
    if (!stored || dataset->findAndGetElement(DCM_PixelData, pixels, OFFalse).bad() || !pixels) {
        logMessage(LogManager::Error, QStringLiteral("[DBDataset] No room for the pixel data of %1").arg(path));
        return nullptr;
    }
    const OFCondition read = NativeGreyPixels::readStored(dataset.get(), pixels, stored, storedBytes);
    if (read.bad()) {
        logMessage(LogManager::Error, QStringLiteral("[DBDataset] Pixel data of %1 cannot be read (%2 bytes): %3")
                                          .arg(path)
                                          .arg(storedBytes)
                                          .arg(QString::fromLocal8Bit(read.text())));
        return nullptr;
    }

    // The type depends on the stored values, so it can be chosen only now that they have been
    // read.
    plan.elementType = NativeGreyPixels::elementTypeOf(format, stored);
    plan.byteLength = plan.elementCount * std::size_t(plan.bytesPerElement());
    std::unique_ptr<char[]> own;
    char* target = nullptr;
    // Raw bytes in the slot are not enough: if the values turn out to need another type than the
    // block's, the converted samples go into a separate buffer and the slot is not used for this
    // slice.
    const bool intoBlock = readIntoSlot && plan.elementType == wanted.elementType;
    if (intoBlock) {
        target = stored;
    } else if (scratch && plan.byteLength == storedBytes) {
        // Moving the pointer does not move the memory, so stored still points at the same bytes
        // and the conversion runs in place without a second buffer.
        own = std::move(scratch);
        target = own.get();
    } else {
        own.reset(new (std::nothrow) char[plan.byteLength]);
        target = own.get();
    }
    if (!target || !NativeGreyPixels::toModalityValues(format, stored, plan.elementType, target)) {
        logMessage(LogManager::Error, QStringLiteral("[DBDataset] No room for the samples of %1").arg(path));
        return nullptr;
    }
    // The pixel data are out; the rest of the header is read in now, the slice outliving its
    // file object.
    dataset->findAndDeleteElement(DCM_PixelData);
    dataset->loadAllDataIntoMemory();
    result.result = SliceDecode::Result::Decoded;
    // The block is passed on only when the samples really lie in it; in the other cases own holds
    // them.
    return sliceWithSamples(std::move(dataset), path, plan, intoBlock ? block : nullptr, offset, std::move(own));
}

// Builds the finished slice from a header and samples that are either in own or in the block at
// offset. The decoded image stays null, so GetMinMaxValues returns false for such a slice and its
// size and depth come from the header.
DBDataset* DBDataset::sliceWithSamples(std::unique_ptr<DcmDataset> dataset, const QString& path,
                                       const PixelBufferLayout& plan, const std::shared_ptr<SharedPixelBlock>& block,
                                       std::size_t offset, std::unique_ptr<char[]> own)
{
    // The samples already exist outside the data set, so keeping the pixel data would hold them
    // twice. Does nothing if they were removed before.
    dataset->findAndDeleteElement(DCM_PixelData);
    auto* slice = new DBDataset();
    slice->filePath = path;
    // From here the slice's destructor deletes the data set.
    slice->dcmDataset = dataset.release();
    slice->layout = plan;
    if (own) {
        slice->pixelBuffer = std::move(own);
    } else {
        slice->sharedBlock = block;
        slice->sharedOffset = offset;
    }
    return slice;
}

// Copies the samples to their place in the block and gives up the old storage, which leaves the
// layout as it was. Returns false and changes nothing when there are no samples or the place is
// too small. The element type is not compared, so the caller must know that it suits the block.
bool DBDataset::MoveSamplesTo(const std::shared_ptr<SharedPixelBlock>& block, std::size_t offset)
{
    const char* from = samples();
    // The offset is tested before the subtraction, which would otherwise wrap around.
    if (!from || !block || !block->data() || offset > block->size() || layout.byteLength > block->size() - offset)
        return false;
    // Source and target must not overlap. The old buffer is released only after the copy, because
    // the source pointer refers to it.
    std::memcpy(block->data() + offset, from, layout.byteLength);
    pixelBuffer.reset();
    sharedBlock = block;
    sharedOffset = offset;
    return true;
}

// Copies only when the header's size formula gives the buffer's real length, as a caller that
// sized its memory by the header expects.
bool DBDataset::GetBuffer(char* destination) const
{
    if (!samples() || !destination)
        return false;
    const int columns = dimx();
    const int rows = dimy();
    const int bytesPerSample = get_bpp() / 8;
    const int spp = get_spp();
    if (columns <= 0 || rows <= 0 || bytesPerSample <= 0 || spp <= 0)
        return false;
    const std::size_t expected =
        std::size_t(bytesPerSample) * std::size_t(spp) * std::size_t(rows) * std::size_t(columns);
    // Colour is decoded to 8 bits, so a 512 x 512 RGB image with 16 bits allocated is expected to
    // have 1572864 bytes but holds 786432, and is refused.
    if (expected != layout.byteLength) {
        logMessage(LogManager::Warning,
                   QStringLiteral("[DBDataset::GetBuffer] Decoded buffer holds %1 bytes, not %2; "
                                  "copy by its layout instead: %3")
                       .arg(layout.byteLength)
                       .arg(expected)
                       .arg(filePath));
        return false;
    }
    std::memcpy(destination, samples(), layout.byteLength);
    return true;
}

// Accepts any layout as long as it fits the capacity; the caller reads the bytes by the layout.
// Nothing is written when the room is too small.
bool DBDataset::GetBuffer(char* destination, std::size_t capacity) const
{
    if (!samples() || !destination || capacity < layout.byteLength)
        return false;
    std::memcpy(destination, samples(), layout.byteLength);
    return true;
}

unsigned long DBDataset::GetBufferLength() const
{
    if (samples())
        return static_cast<unsigned long>(layout.byteLength);
    if (!dicomImage)
        return 0;
    // Before decoding, the length comes from the plan, so a caller can allocate memory without
    // forcing the decode. Zero means that no buffer could be made.
    PixelBufferLayout plan;
    return planLayout(plan, nullptr) ? static_cast<unsigned long>(plan.byteLength) : 0;
}

int DBDataset::GetPt(int column, int row) const
{
    // Does not decode: before GetPointer has run, as well as outside the image, the answer is
    // -1024. Real samples can have that value too, so it does not prove a failure.
    if (!samples() || column < 0 || row < 0 || column >= layout.columns || row >= layout.rows)
        return -1024;
    const std::size_t pixel = std::size_t(row) * std::size_t(layout.columns) + std::size_t(column);
    if (layout.isColour()) {
        const std::int64_t r = layout.sampleAt(samples(), pixel * 3);
        const std::int64_t g = layout.sampleAt(samples(), pixel * 3 + 1);
        const std::int64_t b = layout.sampleAt(samples(), pixel * 3 + 2);
        // Colour is reduced to a brightness: 200, 100, 50 gives 59.8 + 58.7 + 5.7 = 124.2, so 124.
        return int(std::lround(0.299 * double(r) + 0.587 * double(g) + 0.114 * double(b)));
    }
    // Unsigned 32-bit samples can exceed an int and are then limited to its maximum.
    return clampSample<int>(layout.sampleAt(samples(), pixel));
}

QString DBDataset::GetPixelValueString(int column, int row)
{
    if (column < 0 || row < 0 || column >= dimx() || row >= dimy())
        return QStringLiteral("Out of range");
    const int spp = get_spp();
    if (spp == 1) {
        // A grey image is not decoded from here, while the colour branch below starts the decode
        // itself.
        if (!samples())
            return QStringLiteral("Invalid data");
    } else if (spp == 3 || spp == 4) {
        // Colour samples are decoded to 8 bits whatever BitsAllocated says (8, 16 or 32).
        GetPointer();
        if (!samples())
            return QStringLiteral("Invalid data");
    } else {
        return QStringLiteral("Unknown format");
    }
    // The index below is built from the layout's width, so the position must lie inside the layout
    // as well as inside the header's size.
    if (column >= layout.columns || row >= layout.rows)
        return QStringLiteral("Out of range");

    const std::size_t pixel = std::size_t(row) * std::size_t(layout.columns) + std::size_t(column);
    if (layout.isColour()) {
        // The colour buffer always holds 8-bit samples, whatever BitsAllocated says.
        return QStringLiteral("R:%1 G:%2 B:%3")
            .arg(layout.sampleAt(samples(), pixel * 3))
            .arg(layout.sampleAt(samples(), pixel * 3 + 1))
            .arg(layout.sampleAt(samples(), pixel * 3 + 2));
    }
    const std::int64_t value = layout.sampleAt(samples(), pixel);
    // Padding lies outside the scanned area and has no meaningful reading, so it gives an empty
    // text.
    if (IsPaddingValue(double(value)))
        return QString();
    return QStringLiteral("%1 HU").arg(value);
}

namespace {

// A padding value as stored: US or SS by its element (an unsigned reading of signed samples is
// taken back into the signed range of BitsStored).
bool readStoredPadding(DcmDataset* dataset, const DcmTagKey& tag, double& value)
{
    DcmElement* element = nullptr;
    if (!dataset || dataset->findAndGetElement(tag, element).bad() || !element || element->getVM() < 1)
        return false;
    Uint16 representation = 0;
    dataset->findAndGetUint16(DCM_PixelRepresentation, representation);
    // A signed element already carries its sign and needs no correction.
    if (element->ident() == EVR_SS) {
        Sint16 v = 0;
        if (element->getSint16(v).bad())
            return false;
        value = v;
        return true;
    }
    Uint16 v = 0;
    if (element->getUint16(v).bad())
        return false;
    value = v;
    if (representation == 1) {
        Uint16 bitsStored = 16;
        // A missing or impossible number of stored bits is taken as 16.
        if (dataset->findAndGetUint16(DCM_BitsStored, bitsStored).bad() || bitsStored == 0 || bitsStored > 16)
            bitsStored = 16;
        const double half = std::ldexp(1.0, bitsStored - 1);
        // Values from half the range upwards are negative. With 16 bits 63536 becomes 63536 -
        // 65536 = -2000, and with 12 bits 4000 becomes -96.
        if (value >= half)
            value -= 2.0 * half;
    }
    return true;
}

} // namespace

bool DBDataset::GetPaddingRange(double& lo, double& hi) const
{
    DcmDataset* dataset = dcmDataset;
    double first = 0.0;
    // A modality lookup table maps values in its own way, which the slope and intercept below
    // could not follow, so no range is given.
    if (!dataset || !readStoredPadding(dataset, DCM_PixelPaddingValue, first) ||
        dataset->tagExists(DCM_ModalityLUTSequence))
        return false;
    // Without a range limit the reader leaves last alone, and the range is the single padding
    // value.
    double last = first;
    readStoredPadding(dataset, DCM_PixelPaddingRangeLimit, last);
    // Through the rescale as the decoded samples go (truncated towards zero); a rescale the
    // decoding ignores is ignored here as well.
    Float64 slope = 1.0, intercept = 0.0;
    const bool hasSlope = dataset->findAndGetFloat64(DCM_RescaleSlope, slope).good();
    const bool hasIntercept = dataset->findAndGetFloat64(DCM_RescaleIntercept, intercept).good();
    if (hasSlope && hasIntercept && std::isfinite(slope) && std::isfinite(intercept) && slope != 0.0 &&
        !rescaleOverflows(dataset, nullptr)) {
        // Padding of -2000 with slope 1 and intercept -1024 becomes -3024, the value such a pixel
        // has after decoding.
        first = std::trunc(slope * first + intercept);
        last = std::trunc(slope * last + intercept);
    }
    // The limit may lie below the padding value, and a negative slope reverses the two ends, so
    // they are put in order here.
    lo = std::min(first, last);
    hi = std::max(first, last);
    return true;
}

bool DBDataset::IsPaddingValue(double value) const
{
    double lo = 0.0, hi = 0.0;
    return GetPaddingRange(lo, hi) && value >= lo && value <= hi;
}

// Gives the range of the values in use. False for a slice without a decoded image, so callers need
// a fallback.
bool DBDataset::GetMinMaxValues(double& min, double& max) const
{
    if (!dicomImage)
        return false;
    return dicomImage->getMinMaxValues(min, max, 0) != 0;
}

// ---------------------------------------------------------------------------------------------
// Geometry

int DBDataset::dimx() const
{
    int value = 0;
    // The header comes first, then the remembered size, then the decoded image; -1 means unknown.
    // A header value of 0 is returned as it is, so callers test for more than zero. dimy works the
    // same way.
    if (readUint16(dcmDataset, DCM_Columns, value))
        return value;
    if (cachedColumns > 0)
        return cachedColumns;
    if (dicomImage && dicomImage->getWidth() > 0 && dicomImage->getWidth() <= 65535) {
        cachedColumns = int(dicomImage->getWidth());
        return cachedColumns;
    }
    return -1;
}

int DBDataset::dimy() const
{
    int value = 0;
    if (readUint16(dcmDataset, DCM_Rows, value))
        return value;
    if (cachedRows > 0)
        return cachedRows;
    if (dicomImage && dicomImage->getHeight() > 0 && dicomImage->getHeight() <= 65535) {
        cachedRows = int(dicomImage->getHeight());
        return cachedRows;
    }
    return -1;
}

int DBDataset::get_bpp() const
{
    int value = 0;
    if (readUint16(dcmDataset, DCM_BitsAllocated, value))
        return value;
    // The toolkit's depth stands in for a missing tag, and 16 when there is no decoded image
    // either.
    return dicomImage ? int(dicomImage->getDepth()) : 16;
}

int DBDataset::get_highbit() const
{
    int value = 0;
    if (readUint16(dcmDataset, DCM_HighBit, value))
        return value;
    // Bit 11 is the top bit of samples with 12 bits stored from bit 0.
    return 11;
}

int DBDataset::get_spp() const
{
    int value = 0;
    if (readUint16(dcmDataset, DCM_SamplesPerPixel, value))
        return value;
    if (!dicomImage)
        return 1;
    OFString photometric;
    // Without the tag, only an RGB photometric interpretation is taken as three samples.
    if (dcmDataset && dcmDataset->findAndGetOFString(DCM_PhotometricInterpretation, photometric).good() &&
        photometric == "RGB")
        return 3;
    return 1;
}

void DBDataset::warnUnusable(Unusable kind, const QString& what) const
{
    const unsigned bit = unsigned(kind);
    // Setting the bit and reading its former state is one step, so of several callers just the
    // first logs. This needs each kind to be a bit of its own, and gives one warning per kind and
    // image.
    if (unusableWarned.fetch_or(bit) & bit)
        return;
    logMessage(LogManager::Warning,
               QStringLiteral("[DBDataset] Unusable %1, taken as absent: %2").arg(what, filePath));
}

// Spacing between rows (position 0) or columns (position 1): PixelSpacing, else
// ImagerPixelSpacing, else 0.5 mm.
double DBDataset::pixelSpacing(unsigned long position) const
{
    if (!dcmDataset)
        return dicomImage ? 0.5 : 1.0;
    // Colour images get the default spacing whatever their tags say.
    if (get_spp() == 3)
        return 0.5;
    // A zero or negative spacing moves on to the next tag without a message, while an infinite or
    // NaN one is also logged. PixelSpacing 0 with ImagerPixelSpacing 0.2 gives 0.2.
    for (const DcmTagKey& tag : {DCM_PixelSpacing, DCM_ImagerPixelSpacing}) {
        double value = 0;
        if (!readFloat64(dcmDataset, tag, position, value))
            continue;
        if (finitePositive(value))
            return value;
        if (!std::isfinite(value))
            warnUnusable(Unusable::Spacing, QStringLiteral("pixel spacing %1").arg(value));
    }
    return 0.5;
}

double DBDataset::spacingx() const
{
    // DICOM stores the distance between rows first and between columns second, so x reads position
    // 1: for 0.7\0.5 spacingx is 0.5 and spacingy 0.7.
    return pixelSpacing(1);
}

double DBDataset::spacingy() const
{
    return pixelSpacing(0);
}

double DBDataset::GetSliceLocation() const
{
    double value = 0.0;
    // Zero stands for a missing location but is also a valid one, so callers cannot tell them
    // apart by the value.
    if (!readFloat64(dcmDataset, DCM_SliceLocation, 0, value))
        return 0.0;
    if (!std::isfinite(value)) {
        warnUnusable(Unusable::Location, QStringLiteral("slice location %1").arg(value));
        return 0.0;
    }
    return value;
}

double DBDataset::GetSliceThickness() const
{
    double value = 0.0;
    return readFloat64(dcmDataset, DCM_SliceThickness, 0, value) && std::isfinite(value) ? value : 0.0;
}

int DBDataset::GetInstanceNumber() const
{
    int value = -1;
    return readSint32(dcmDataset, DCM_InstanceNumber, value) ? value : -1;
}

int DBDataset::GetAcquisitionNumber() const
{
    int value = -1;
    return readSint32(dcmDataset, DCM_AcquisitionNumber, value) ? value : -1;
}

// Returns a pointer to this object's own array, or null when the position is missing or unusable.
// It is parsed once and then remembered until SetDataset or Init; a failure is not remembered, so
// the next call parses again.
const double* DBDataset::GetOrigin() const
{
    if (originValid)
        return origin;
    if (!dcmDataset)
        return nullptr;
    const QString text = GetQStringArray(dcmDataset, DCM_ImagePositionPatient);
    const QStringList parts = text.split(QLatin1Char('\\'), Qt::KeepEmptyParts);
    if (parts.size() != 3)
        return nullptr;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const double v = parts[i].toDouble(&ok);
        if (!ok)
            return nullptr;
        // Written straight into the member. A failure part of the way leaves mixed values there,
        // which is harmless while originValid is false, so that flag is set last.
        origin[i] = v;
    }
    if (!VolumeGeometry::allFinite3(origin)) {
        warnUnusable(Unusable::Position, QStringLiteral("image position %1").arg(text));
        return nullptr;
    }
    originValid = true;
    return origin;
}

bool DBDataset::GetImageOrientation(double values[6]) const
{
    if (!dcmDataset || !values)
        return false;
    const QString text = GetQStringArray(dcmDataset, DCM_ImageOrientationPatient);
    // Parsed into a local array first, so the caller's values stay as they were when the text is
    // incomplete or the axes are unusable.
    double parsed[6];
    if (!parseDoubles(text, 6, parsed))
        return false;
    if (!VolumeGeometry::orientationUsable(parsed)) {
        warnUnusable(Unusable::Orientation, QStringLiteral("image orientation %1").arg(text));
        return false;
    }
    std::copy(parsed, parsed + 6, values);
    return true;
}

QPoint DBDataset::CalculateOffset(int viewWidth, int viewHeight) const
{
    // After resetDisplayState both factors are -1, and their product is a scale of 1.
    const double scale = fitScale * zoom;
    // Puts the image's centre point in the middle of the view: 800 pixels of width, centerX 100,
    // spacing 0.5 and scale 2 give 400 - 100 = 300 as the left edge.
    const int x = toIntTruncated(viewWidth * 0.5 - centerX * scale * spacingx());
    const int y = toIntTruncated(viewHeight * 0.5 - scale * centerY * spacingy());
    return QPoint(x, y);
}

// ---------------------------------------------------------------------------------------------
// Windows

bool DBDataset::GetWindowLevelFromDICOM(double& width, double& center) const
{
    if (dcmDataset) {
        OFString centerText, widthText;
        if (dcmDataset->findAndGetOFString(DCM_WindowCenter, centerText, 0).good() &&
            dcmDataset->findAndGetOFString(DCM_WindowWidth, widthText, 0).good()) {
            const QStringList centers =
                QString::fromLatin1(centerText.c_str()).split(QLatin1Char('\\'), Qt::KeepEmptyParts);
            const QStringList widths =
                QString::fromLatin1(widthText.c_str()).split(QLatin1Char('\\'), Qt::KeepEmptyParts);
            if (!centers.isEmpty() && !widths.isEmpty()) {
                bool centerOk = false, widthOk = false;
                // Where the tags hold several windows, the first centre and the first width make
                // the pair.
                const double c = centers.first().trimmed().toDouble(&centerOk);
                const double w = widths.first().trimmed().toDouble(&widthOk);
                if (centerOk && widthOk && std::isfinite(c) && std::isfinite(w)) {
                    center = c;
                    width = w;
                    return true;
                }
                // Logged only when both texts were numbers but one was not finite; text that is no
                // number falls through to the decoded image quietly.
                if (centerOk && widthOk)
                    warnUnusable(Unusable::Window, QStringLiteral("window centre %1, width %2").arg(c).arg(w));
            }
        }
    }
    return fileWindow(dicomImage, center, width);
}

double DBDataset::GetDefaultWindowCenter() const
{
    double center = 0, width = 0;
    // Goes from the most specific source to the most general: the window held by the decoded
    // image, the tags, the middle of the value range, and last the modality's default. A slice
    // without a decoded image has just the tags and the modality.
    if (fileWindow(dicomImage, center, width))
        return center;
    if (GetWindowLevelFromDICOM(width, center))
        return center;
    double min = 0, max = 0;
    if (GetMinMaxValues(min, max) && std::isfinite(min) && std::isfinite(max))
        return (min + max) * 0.5;
    return GetModalityDefaultWindowCenter();
}

double DBDataset::GetDefaultWindowWidth() const
{
    double center = 0, width = 0;
    if (fileWindow(dicomImage, center, width))
        return width;
    // A width of zero or less from the tags is passed over, so the value range decides. Values
    // from -1024 to 3071 give a width of 4095.
    if (GetWindowLevelFromDICOM(width, center) && width > 0)
        return width;
    double min = 0, max = 0;
    if (GetMinMaxValues(min, max) && std::isfinite(min) && std::isfinite(max))
        return std::max(1.0, max - min); // a flat image still gets a usable window
    return GetModalityDefaultWindowWidth();
}

namespace {

struct ModalityWindow
{
    const char* modality;
    double center;
    double width;
};

// Codes are compared exactly, including upper case.
constexpr ModalityWindow kModalityWindows[] = {
    {"CT", 40.0, 400.0},  {"MR", 1000.0, 2000.0},   {"CR", 2048.0, 4096.0},  {"DX", 2048.0, 4096.0},
    {"US", 127.0, 255.0}, {"PT", 15000.0, 30000.0}, {"NM", 5000.0, 10000.0},
};
// Also used when the modality is missing, as the empty text matches no row above.
constexpr ModalityWindow kOtherModality = {"", 300.0, 600.0};

const ModalityWindow& modalityWindow(const QString& modality)
{
    for (const ModalityWindow& row : kModalityWindows)
        if (modality == QLatin1String(row.modality))
            return row;
    return kOtherModality;
}

} // namespace

double DBDataset::GetModalityDefaultWindowCenter() const
{
    return modalityWindow(GetModality()).center;
}

double DBDataset::GetModalityDefaultWindowWidth() const
{
    return modalityWindow(GetModality()).width;
}

// ---------------------------------------------------------------------------------------------
// Tag texts

QString DBDataset::GetQString(DcmDataset* dataset, const DcmTagKey& tag)
{
    if (!dataset)
        return QString();
    DcmElement* element = nullptr;
    OFString value;
    // Reads the first value only, and looks at the top level of the data set, not inside
    // sequences. A missing tag and an empty one both give an empty text.
    if (dataset->findAndGetElement(tag, element, OFFalse).bad() || !element || element->getOFString(value, 0).bad())
        return QString();
    return decodeText(dataset, element, value);
}

// Returns all values of the tag as one text with backslashes between them, which GetOrigin and
// GetImageOrientation then split.
QString GetQStringArray(DcmDataset* dataset, const DcmTagKey& tag)
{
    if (!dataset)
        return QString();
    DcmElement* element = nullptr;
    OFString value;
    if (dataset->findAndGetElement(tag, element, OFFalse).bad() || !element || element->getOFStringArray(value).bad())
        return QString();
    return decodeText(dataset, element, value);
}

// Like the text getters below, reads the tag anew at each call, so it follows SetDataset without
// any cache to clear.
QString DBDataset::GetPatientName() const
{
    return dcmDataset ? GetQString(dcmDataset, DCM_PatientName) : QString();
}
QString DBDataset::GetPatientID() const
{
    return dcmDataset ? GetQString(dcmDataset, DCM_PatientID) : QString();
}
QString DBDataset::GetPatientSex() const
{
    return dcmDataset ? GetQString(dcmDataset, DCM_PatientSex) : QString();
}
QString DBDataset::GetPatientAge() const
{
    return dcmDataset ? GetQString(dcmDataset, DCM_PatientAge) : QString();
}
QString DBDataset::GetStudyDate() const
{
    return dcmDataset ? GetQString(dcmDataset, DCM_StudyDate) : QString();
}
QString DBDataset::GetSeriesDate() const
{
    return dcmDataset ? GetQString(dcmDataset, DCM_SeriesDate) : QString();
}
QString DBDataset::GetStudyTime() const
{
    return dcmDataset ? GetQString(dcmDataset, DCM_StudyTime) : QString();
}
QString DBDataset::GetAcquisitionTime() const
{
    return dcmDataset ? GetQString(dcmDataset, DCM_AcquisitionTime) : QString();
}
QString DBDataset::GetModality() const
{
    return dcmDataset ? GetQString(dcmDataset, DCM_Modality) : QString();
}
QString DBDataset::GetManufacturer() const
{
    return dcmDataset ? GetQString(dcmDataset, DCM_Manufacturer) : QString();
}
QString DBDataset::GetInstitutionName() const
{
    return dcmDataset ? GetQString(dcmDataset, DCM_InstitutionName) : QString();
}
QString DBDataset::GetDepartmentName() const
{
    return dcmDataset ? GetQString(dcmDataset, DCM_InstitutionalDepartmentName) : QString();
}
QString DBDataset::GetBodyPartExamined() const
{
    return dcmDataset ? GetQString(dcmDataset, DCM_BodyPartExamined) : QString();
}
QString DBDataset::GetPhotometricInterpretation() const
{
    return dcmDataset ? GetQString(dcmDataset, DCM_PhotometricInterpretation) : QString();
}
QString DBDataset::GetTreatmentSites() const
{
    return dcmDataset ? GetQString(dcmDataset, kTreatmentSites) : QString();
}
QString DBDataset::StudyInstanceUID() const
{
    return dcmDataset ? GetQString(dcmDataset, DCM_StudyInstanceUID) : QString();
}
QString DBDataset::SeriesInstanceUID() const
{
    return dcmDataset ? GetQString(dcmDataset, DCM_SeriesInstanceUID) : QString();
}
// Needs all three coordinates, hence the array reader; GetQString would return just the first.
QString DBDataset::GetImagePositionPatient() const
{
    return dcmDataset ? GetQStringArray(dcmDataset, DCM_ImagePositionPatient) : QString();
}
QString DBDataset::GetImageOrientationPatient() const
{
    return dcmDataset ? GetQStringArray(dcmDataset, DCM_ImageOrientationPatient) : QString();
}
