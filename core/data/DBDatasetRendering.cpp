// DBDataset::GenerateQImageFromDicom: renders a DICOM file straight to an RGB picture, without
// building a DBDataset (thumbnails, film pages, printing).
#include "DBDataset.h"

#include "DicomCodecs.h"
#include "DicomPixelLimits.h"
#include "FirstFrameImage.h"
#include "OrderedParallel.h"

#include "foundation/LogManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/dipixel.h>

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

namespace {

void logError(const QString& message)
{
    LogManager::instance()->log(LogManager::Error, message, false);
}

// The grey mapping of one window. Bounds are whole numbers truncated toward zero and kept in
// 64 bits, so wide windows never wrap around; the width is at least 1.
struct GreyWindow
{
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    double width = 1.0;
    bool invert = false;

    GreyWindow(double windowWidth, double windowCenter, bool inverted) : invert(inverted)
    {
        width = (std::isfinite(windowWidth) && windowWidth >= 1.0) ? windowWidth : 1.0;
        const double center = std::isfinite(windowCenter) ? windowCenter : 0.0;
        constexpr double limit = 9.0e15;
        upper = static_cast<std::int64_t>(std::clamp(std::trunc(width * 0.5 + center), -limit, limit));
        lower = static_cast<std::int64_t>(std::clamp(std::trunc(center - width * 0.5), -limit, limit));
    }

    // An inverted grey is truncated after the inversion, as DCMTK's renderer does, so both
    // directions stay within one grey level of it.
    unsigned char map(std::int64_t v) const
    {
        if (v > upper)
            return invert ? 0 : 255;
        if (v < lower)
            return invert ? 255 : 0;
        const double level = double(v - lower) / width * 255.0;
        const double grey = invert ? 255.0 - level : level;
        return static_cast<unsigned char>(std::clamp(static_cast<int>(grey), 0, 255));
    }
};

// Renderings mostly make thumbnails on several loader threads at once: a thread team per
// caller for a typical 512×512 slice costs more in spinning than the loop itself.
bool parallelWorthIt(int width, int height)
{
    return std::int64_t(width) * height >= (std::int64_t(1) << 21);
}

// fn(y) for every row of a width × height picture: on this thread alone for a typical slice, for
// a large one in bands taken by this thread and by up to three helpers as they come (a caller on
// the GUI thread never waits for a helper that has no core yet). fn runs as a copy that holds
// what it reads by value (a byte store through a captured reference would make the compiler read
// that reference again after every pixel).
template <typename Fn> void forRows(int width, int height, const Fn& fn)
{
    if (!parallelWorthIt(width, height)) {
        Fn body = fn;
        for (int y = 0; y < height; ++y)
            body(y);
        return;
    }
    OrderedParallel::forEachShared(
        height, std::max(1, (1 << 16) / std::max(width, 1)), [fn](std::int64_t y) { fn(int(y)); }, 4);
}

template <typename T, typename Map>
void renderGrey(const void* data, int width, int height, QImage& image, Map map)
{
    const T* samples = static_cast<const T*>(data);
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    forRows(width, height, [=](int y) {
        uchar* line = bits + stride * y;
        const T* row = samples + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            const unsigned char grey = map(static_cast<std::int64_t>(row[x]));
            line[3 * x] = grey;
            line[3 * x + 1] = grey;
            line[3 * x + 2] = grey;
        }
    });
}

template <typename Map>
bool renderGreyByRepresentation(EP_Representation representation, const void* data, int width, int height,
                                QImage& image, Map map)
{
    switch (representation) {
    case EPR_Uint8: renderGrey<Uint8>(data, width, height, image, map); return true;
    case EPR_Sint8: renderGrey<Sint8>(data, width, height, image, map); return true;
    case EPR_Uint16: renderGrey<Uint16>(data, width, height, image, map); return true;
    case EPR_Sint16: renderGrey<Sint16>(data, width, height, image, map); return true;
    case EPR_Uint32: renderGrey<Uint32>(data, width, height, image, map); return true;
    case EPR_Sint32: renderGrey<Sint32>(data, width, height, image, map); return true;
    }
    return false;
}

} // namespace

QImage DBDataset::GenerateQImageFromDicom(const QString& path, double windowWidth, double windowCenter,
                                          bool invert)
{
    DicomCodecs::registerDecoders();

    DcmFileFormat file;
    OFCondition status =
        file.loadFile(QFile::encodeName(path).constData(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect);
    if (status.bad()) {
        logError(
            QStringLiteral("[DBDataset::GenerateQImageFromDicom] Failed to load DICOM file: %1, error: %2")
                .arg(path, QString::fromLocal8Bit(status.text())));
        return QImage();
    }
    DcmDataset* dataset = file.getDataset();
    if (!dataset) {
        logError(
            QStringLiteral("[DBDataset::GenerateQImageFromDicom] Failed to load DICOM file: %1").arg(path));
        return QImage();
    }

    // A header without an image has no picture; the toolkit is not asked to decode it (it
    // would report an error of its own on the console).
    if (!DicomPixelLimits::hasPixelData(dataset)) {
        logError(QStringLiteral("[DBDataset::GenerateQImageFromDicom] No pixel data in %1").arg(path));
        return QImage();
    }
    QString reason;
    if (!DicomPixelLimits::check(dataset, &reason)) {
        logError(QStringLiteral("[DBDataset::GenerateQImageFromDicom] Refusing the image of %1: %2")
                     .arg(path, reason));
        return QImage();
    }

    // The first frame alone is read (and decompressed): a multi-frame object costs one frame.
    const E_TransferSyntax stored = dataset->getOriginalXfer();
    FirstFrameImage::Result opened = FirstFrameImage::open(dataset, stored);
    if (opened.failure == FirstFrameImage::Failure::Decompression ||
        opened.failure == FirstFrameImage::Failure::NotConvertible) {
        logError(QStringLiteral("[DBDataset::GenerateQImageFromDicom] Failed to decompress DICOM file: "
                                "%1, TransferSyntax: %2, error: %3")
                     .arg(path, QString::fromLatin1(DcmXfer(stored).getXferName()),
                          QString::fromLocal8Bit(opened.status.text())));
        return QImage();
    }
    const std::unique_ptr<DicomImage> image = std::move(opened.image);
    if (!image) {
        logError(
            QStringLiteral("[DBDataset::GenerateQImageFromDicom] Failed to load DICOM file: %1").arg(path));
        return QImage();
    }

    const unsigned long columns = image->getWidth();
    const unsigned long rows = image->getHeight();
    if (columns == 0 || rows == 0 || columns > 65535 || rows > 65535) {
        logError(QStringLiteral("[DBDataset::GenerateQImageFromDicom] Invalid dimensions: %1x%2")
                     .arg(columns)
                     .arg(rows));
        return QImage();
    }
    const int width = int(columns);
    const int height = int(rows);

    const DiPixel* inter = image->getInterData();
    if (!inter) {
        logError(QStringLiteral("[DBDataset::GenerateQImageFromDicom] Failed to get pixel data"));
        return QImage();
    }
    const void* data = inter->getData();
    if (!data) {
        logError(QStringLiteral("[DBDataset::GenerateQImageFromDicom] Failed to get raw pixel data"));
        return QImage();
    }

    // A window not given is taken from the image: its current VOI window, else its value range.
    if (windowWidth <= 0 || windowCenter == -1.0) {
        double center = 0, widthFromImage = 0, min = 0, max = 0;
        if (image->getWindow(center, widthFromImage) > 0) {
            if (windowWidth <= 0)
                windowWidth = widthFromImage;
            if (windowCenter == -1.0)
                windowCenter = center;
        } else if (image->getMinMaxValues(min, max, 0)) {
            if (windowWidth <= 0)
                windowWidth = max - min;
            if (windowCenter == -1.0)
                windowCenter = (max + min) * 0.5;
        }
    }

    if (image->getPhotometricInterpretation() == EPI_Monochrome1)
        invert = !invert;

    QImage picture(width, height, QImage::Format_RGB888);
    if (picture.isNull()) {
        logError(QStringLiteral("[DBDataset::GenerateQImageFromDicom] Out of memory for a %1x%2 picture")
                     .arg(width)
                     .arg(height));
        return QImage();
    }

    if (image->isMonochrome()) {
        if (inter->getPlanes() != 1 || inter->getCount() < std::size_t(width) * std::size_t(height)) {
            logError(QStringLiteral("[DBDataset::GenerateQImageFromDicom] Failed to get raw pixel data"));
            return QImage();
        }
        const EP_Representation representation = inter->getRepresentation();
        const bool plainEightBit = representation == EPR_Uint8 && image->getDepth() <= 8;
        bool rendered;
        if (plainEightBit) {
            // An 8-bit grey image is shown as stored; the window does not apply.
            rendered = renderGreyByRepresentation(
                representation, data, width, height, picture, [invert](std::int64_t v) {
                    const int grey = int(std::clamp<std::int64_t>(v, 0, 255));
                    return static_cast<unsigned char>(invert ? 255 - grey : grey);
                });
        } else {
            const GreyWindow window(windowWidth, windowCenter, invert);
            rendered = renderGreyByRepresentation(representation, data, width, height, picture,
                                                  [&window](std::int64_t v) { return window.map(v); });
        }
        if (!rendered) {
            logError(
                QStringLiteral("[DBDataset::GenerateQImageFromDicom] Unsupported pixel representation: %1")
                    .arg(int(representation)));
            return QImage();
        }
        return picture;
    }

    // Colour: the toolkit renders interleaved 8-bit RGB.
    const unsigned long size = image->getOutputDataSize(8);
    const std::size_t expected = std::size_t(width) * std::size_t(height) * 3;
    std::unique_ptr<unsigned char[]> rgb(size == expected ? new (std::nothrow) unsigned char[size] : nullptr);
    if (!rgb || !image->getOutputData(rgb.get(), size, 8, 0, 0)) {
        logError(QStringLiteral("[DBDataset::GenerateQImageFromDicom] Failed to render colour image: %1")
                     .arg(path));
        return QImage();
    }
    uchar* bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    const unsigned char* source = rgb.get();
    forRows(width, height, [=](int y) {
        uchar* line = bits + stride * y;
        const unsigned char* row = source + std::size_t(y) * std::size_t(width) * 3;
        for (int i = 0; i < width * 3; ++i)
            line[i] = invert ? static_cast<uchar>(255 - row[i]) : row[i];
    });
    return picture;
}
