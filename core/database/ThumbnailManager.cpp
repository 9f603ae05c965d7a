/*
 * Turns DICOM files into small preview pictures and keeps them as PNG files on disk and as images
 * in memory. A cached request goes from the memory cache to the PNG under the fast name. If both
 * miss, the file is decoded, scaled and written under its full name, then read back and put in
 * memory. Decoding tries the JPEG 2000 path first and falls back to the general DICOM reader when
 * that gives no image. One mutex guards the folder name and the memory cache; it is released
 * before decoding, scaling or file access, so slow work in one thread does not hold up look-ups in
 * another.
 */
#include "ThumbnailManager.h"

#include "foundation/PrivateFiles.h"

#include "ImageStorePath.h"
#include "ImageStoreWriter.h"
#include "ThumbnailPng.h"

#include "data/DBDataset.h"
#include "data/DicomCodecs.h"
#include "data/FirstFrameImage.h"
#include "data/Jpeg2000Decoder.h"
#include "foundation/LogManager.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

void log(LogManager::LogLevel level, const QString& message, bool ui = false)
{
    LogManager::instance()->log(level, message, ui);
}

// The application name is read when a manager is constructed, so a name set later does not move
// the folder of an existing manager.
QString defaultCacheDirectory()
{
    QString application = QCoreApplication::applicationName();
    if (application.isEmpty())
        application = QStringLiteral("Zerova");
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/') +
           application + QStringLiteral("/thumbnails");
}

// Loads a file's header the way every reader of the database does: element values longer than
// 4096 bytes stay on disk until they are needed.
OFCondition loadHeader(DcmFileFormat& file, const QString& path)
{
    // EXS_Unknown and ERM_autoDetect let the toolkit work out the encoding itself, so files with
    // and without a meta header both load.
    return file.loadFile(QFile::encodeName(path).constData(), EXS_Unknown, EGL_noChange, 4096,
                         ERM_autoDetect);
}

QString uidOf(DcmDataset* dataset, const DcmTagKey& tag)
{
    OFString value;
    // The final OFFalse keeps the search at the top level of the dataset: a UID inside a nested
    // sequence belongs to a referenced object and would give the picture the wrong name. A missing
    // dataset or element gives "", which thumbnailPathFor replaces.
    if (!dataset || dataset->findAndGetOFString(tag, value, 0, OFFalse).bad())
        return QString();
    return QString::fromLatin1(value.c_str(), qsizetype(value.length()));
}

// Keeps the first 32 hex digits (128 bits) of the SHA-256 digest. The same text gives the same
// name in every run, so a picture stored earlier is found again.
QString hashName(const QString& prefix, const QString& text)
{
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    return prefix + QString::fromLatin1(digest.toHex().left(32));
}

// PNG is lossless, so this value trades file size against time and leaves the pixels alone. Qt
// maps it to the zlib level (100 - 85) * 9 / 91, which is 1 in whole numbers.
constexpr int kPngQuality = 85;

// The bytes of the picture's PNG file: small grey and RGB pictures through the fast writer,
// anything else through Qt's (a fast zlib level: quality 85 is level 1).
QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes = ThumbnailPng::encode(image);
    if (bytes.isEmpty()) {
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG", kPngQuality))
            return QByteArray();
    }
    return bytes;
}

// A new file beside `target` for writing (its folder made when missing); -1 on failure.
int createBeside(const QString& target, QByteArray& temporary)
{
    const QByteArray name = QFile::encodeName(target);
    int fd = ImageStoreWriter::createTemporary(name, temporary, 0666);
    // ENOENT means the folder is missing, and it is made only then, so an ordinary write costs no
    // folder check. Any other error is returned at once. The result of mkpath needs no test
    // because the second attempt fails by itself if the folder is still not there.
    if (fd < 0 && errno == ENOENT) {
        QDir().mkpath(QFileInfo(target).absolutePath());
        fd = ImageStoreWriter::createTemporary(name, temporary, 0666);
    }
    return fd;
}

// Writes the whole array or returns false; an empty array succeeds without a call to write.
bool writeAll(int fd, const QByteArray& bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        // One call may take fewer bytes than offered. If 4096 of 10000 bytes go out, the next
        // round starts at offset 4096 with 5904 left.
        const ssize_t put = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (put < 0) {
            // A signal interrupted the call before any byte was written, so the same range is
            // offered again.
            if (errno == EINTR)
                continue;
            return false;
        }
        done += put;
    }
    return true;
}

// Written beside the target and renamed over it: other threads may be reading the old picture
// or writing the same one at this moment. A cache file needs no flush to the disk.
bool savePicture(const QImage& image, const QString& target)
{
    // Encoding comes first, so a picture that cannot be encoded leaves no temporary file behind.
    const QByteArray bytes = pngBytes(image);
    if (bytes.isEmpty())
        return false;
    QByteArray temporary;
    const int fd = createBeside(target, temporary);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, bytes);
    // The order of the tests matters: close runs first, so the descriptor is released even after a
    // failed write, and rename is reached only when both the write and the close succeeded. On a
    // failure the temporary file is removed and a picture already at the target stays as it was.
    if (::close(fd) != 0 || !written || ::rename(temporary.constData(), QFile::encodeName(target).constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

// Whether the file's meta header names a transfer syntax other than JPEG 2000, read from its
// first bytes alone. False when that cannot be told from them (no meta header, an unknown or
// missing transfer syntax, a header longer than the bytes read).
bool declaresOtherThanJpeg2000(const QString& path)
{
    char head[2048];
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t got;
    do {
        got = ::read(fd, head, sizeof head);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    // A DICOM file starts with a 128-byte preamble followed by "DICM", so the first element of the
    // meta header begins at byte 132.
    if (got < 132 || std::memcmp(head + 128, "DICM", 4) != 0)
        return false;
    // Joins two bytes in little endian order: 02 00 reads as 0x0002. The casts to uchar keep bytes
    // above 127 from turning negative. The function checks no bounds, so the loop must make sure
    // that at + 1 lies below `got`.
    const auto u16 = [&](ssize_t at) { return unsigned(uchar(head[at])) | unsigned(uchar(head[at + 1])) << 8; };
    // Group 0002 is always explicit VR little endian.
    for (ssize_t at = 132; at + 8 <= got;) {
        const unsigned group = u16(at);
        const unsigned element = u16(at + 2);
        // Another group means that the meta header has ended without naming a transfer syntax.
        if (group != 0x0002)
            return false;
        const char vr[2] = {head[at + 4], head[at + 5]};
        bool longLength = false;
        // These value representations have two reserved bytes and a 4-byte length, so their value
        // starts 12 bytes after the tag. The others have a 2-byte length and their value starts
        // after 8. Taking one for the other would put every later element at a wrong offset.
        for (const char* wide : {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"})
            longLength = longLength || (vr[0] == wide[0] && vr[1] == wide[1]);
        quint64 length;
        if (longLength) {
            // The loop condition covers just 8 bytes; the long form needs 4 more before its length
            // can be read.
            if (at + 12 > got)
                return false;
            length = quint64(u16(at + 8)) | quint64(u16(at + 10)) << 16;
            at += 12;
        } else {
            length = u16(at + 6);
            at += 8;
        }
        // Keeps the value, and the step to the next element, inside the bytes read. `at` is not
        // above `got` here, so the cast cannot wrap. An undefined length (0xFFFFFFFF) ends here
        // too.
        if (length > quint64(got - at))
            return false;
        if (element == 0x0010) {
            // UIDs are padded to an even length, so the 19 characters of 1.2.840.10008.1.2.1 take
            // 20 bytes. The padding has to go before the look-up, which compares whole UIDs.
            std::string uid(head + at, size_t(length));
            while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' '))
                uid.pop_back();
            // A UID the toolkit does not know gives false, so the caller still tries the full JPEG
            // 2000 path.
            return DcmXfer(uid.c_str()).getXfer() != EXS_Unknown && !Jpeg2000Decoder::handlesTransferSyntax(uid.c_str());
        }
        at += ssize_t(length);
    }
    return false;
}
} // namespace

ThumbnailManager::ThumbnailManager(QObject* parent)
    : QObject(parent), cacheDirectory(defaultCacheDirectory()), memoryCache(kMemoryCacheEntries)
{
    // The folder has to exist before its permissions can be restricted.
    QDir().mkpath(cacheDirectory);
    PrivateFiles::restrict(cacheDirectory); // pictures of patients: owner-only
    // Process-wide and idempotent: no instance may take the decoders away from another.
    DicomCodecs::registerDecoders();
    log(LogManager::Info,
        QStringLiteral("ThumbnailManager initialized with cache directory: %1").arg(cacheDirectory));
}

ThumbnailManager::~ThumbnailManager() = default;

void ThumbnailManager::setCacheDirectory(const QString& directory)
{
    {
        // The inner block releases the lock before the folder is made and the message logged, so
        // other threads do not wait for the disk.
        QMutexLocker lock(&mutex);
        cacheDirectory = directory;
    }
    QDir().mkpath(directory);
    log(LogManager::Info, QStringLiteral("Thumbnail cache directory set to: %1").arg(directory));
}

QString ThumbnailManager::getCacheDirectory() const
{
    // The mutex is not recursive: calling this while already holding it would deadlock. The path
    // builders therefore call it unlocked, and each works on the copy it gets back.
    QMutexLocker lock(&mutex);
    return cacheDirectory;
}

QString ThumbnailManager::getThumbnailFilePath(const QString& dicomFilePath) const
{
    QString studyUid;
    QString seriesUid;
    QString sopUid;
    DcmFileFormat file;
    // A header that does not load leaves the three UIDs empty. A path still comes back, built from
    // the substitute names in thumbnailPathFor, so a non-empty result does not mean that the file
    // was readable.
    const OFCondition status = loadHeader(file, dicomFilePath);
    if (status.bad()) {
        log(LogManager::Error,
            QStringLiteral("Failed to load DICOM file for getting UIDs: %1, error: %2")
                .arg(dicomFilePath, QString::fromLocal8Bit(status.text())),
            true);
    } else {
        DcmDataset* dataset = file.getDataset();
        studyUid = uidOf(dataset, DCM_StudyInstanceUID);
        seriesUid = uidOf(dataset, DCM_SeriesInstanceUID);
        sopUid = uidOf(dataset, DCM_SOPInstanceUID);
    }
    return thumbnailPathFor(dicomFilePath, studyUid, seriesUid, sopUid, true);
}

QString ThumbnailManager::thumbnailPathFor(const QString& dicomFilePath, const QString& studyUid,
                                           const QString& seriesUid, const QString& sopUid,
                                           bool createFolder) const
{
    // UIDs become names only in their safe form; files without identifiers get names of their
    // own instead of sharing one picture.
    QString study = ImageStorePath::component(studyUid);
    QString series = ImageStorePath::component(seriesUid);
    QString sop = ImageStorePath::component(sopUid);
    if (study.isEmpty())
        study = QStringLiteral("no_uid");
    if (series.isEmpty())
        series = QStringLiteral("no_uid");
    // The absolute path is hashed, so a relative and an absolute spelling of one file give the
    // same name. When all three parts are empty, the picture is no_uid/no_uid/file_ plus 32 hex
    // digits and .png.
    if (sop.isEmpty())
        sop = hashName(QStringLiteral("file_"), QFileInfo(dicomFilePath).absoluteFilePath());
    const QString folder = getCacheDirectory() + QLatin1Char('/') + study + QLatin1Char('/') + series;
    if (createFolder)
        QDir().mkpath(folder);
    return folder + QLatin1Char('/') + sop + QStringLiteral(".png");
}

QString ThumbnailManager::getThumbnailFilePathFast(const QString& dicomFilePath) const
{
    const QFileInfo info(dicomFilePath);
    // Only the last suffix is cut, which keeps the dots of a UID: /store/1.2/1.2.3/9.8.dcm gives
    // 1.2/1.2.3/9.8.png below the cache folder.
    const QString base = info.completeBaseName();
    QDir dir = info.dir();
    const QString series = dir.dirName();
    dir.cdUp();
    const QString study = dir.dirName();
    return getCacheDirectory() + QLatin1Char('/') + study + QLatin1Char('/') + series + QLatin1Char('/') +
           base + QStringLiteral(".png");
}

// Shrinks but does not enlarge: an image with both sides within maxSide keeps its size. With
// maxSide 100, 512 x 256 gets the scale 0.1953125 and becomes 100 x 50.
QSize ThumbnailManager::calculateThumbnailSize(const QSize& imageSize, int maxSide) const
{
    const int width = imageSize.width();
    const int height = imageSize.height();
    if (width <= maxSide && height <= maxSide)
        return imageSize;
    const double scale = double(maxSide) / double(std::max(width, height));
    // Fractions are cut off, so a very flat image could lose a side: 2000 x 10 at scale 0.05 gives
    // a height of 0.5, cut to 0 and raised to 1.
    return QSize(std::max(1, int(width * scale)), std::max(1, int(height * scale)));
}

QImage ThumbnailManager::loadJpeg2000DicomImage(const QString& dicomFilePath) const
{
    if (!QFileInfo::exists(dicomFilePath)) {
        log(LogManager::Error, QStringLiteral("DICOM file does not exist: %1").arg(dicomFilePath), true);
        return QImage();
    }
    DcmFileFormat file;
    const OFCondition status = loadHeader(file, dicomFilePath);
    if (status.bad()) {
        log(LogManager::Error,
            QStringLiteral("Failed to load DICOM file: %1 Error: %2")
                .arg(dicomFilePath, QString::fromLocal8Bit(status.text())),
            true);
        return QImage();
    }
    DcmDataset* dataset = file.getDataset();
    // Compared by UID: the toolkit's enumeration numbers differ between its versions.
    const DcmXfer original(dataset->getOriginalXfer());
    // Another transfer syntax is an expected case, so it returns null without a log entry and
    // loadDicomImage goes on to the general reader.
    if (!Jpeg2000Decoder::handlesTransferSyntax(original.getXferID()))
        return QImage();

    // Only the first frame is decompressed, however many frames the object holds.
    DicomCodecs::registerDecoders();
    FirstFrameImage::Result opened = FirstFrameImage::open(dataset, dataset->getOriginalXfer());
    if (opened.failure == FirstFrameImage::Failure::Decompression) {
        log(LogManager::Error,
            QStringLiteral("Failed to choose LittleEndianExplicit representation: %1")
                .arg(QString::fromLocal8Bit(opened.status.text())),
            true);
        return QImage();
    }
    if (opened.failure == FirstFrameImage::Failure::NotConvertible) {
        log(LogManager::Error, QStringLiteral("Cannot convert to LittleEndianExplicit transfer syntax"),
            true);
        return QImage();
    }
    const std::unique_ptr<DicomImage> image = std::move(opened.image);
    if (!image) {
        log(LogManager::Error, QStringLiteral("Failed to create DicomImage object for JPEG2000 file"), true);
        return QImage();
    }
    // Grey images are shown over their own value range, as the other thumbnails are: without a
    // window the toolkit maps the whole range of the stored type, so the counts of a signed 16-bit
    // NM image all land in the middle grey.
    if (image->isMonochrome())
        image->setMinMaxWindow(0);
    // Asks for 8 bits per sample, frame 0, interleaved colour. The buffer belongs to the
    // DicomImage and lasts no longer than it does.
    const void* pixels = image->getOutputData(8, 0, 0);
    if (!pixels) {
        log(LogManager::Error,
            QStringLiteral("Failed to get JPEG2000 DICOM image data: %1").arg(dicomFilePath), true);
        return QImage();
    }
    const int width = int(image->getWidth());
    const int height = int(image->getHeight());
    if (width <= 0 || height <= 0) {
        log(LogManager::Error,
            QStringLiteral("Invalid JPEG2000 DICOM image dimensions: %1 x %2").arg(width).arg(height), true);
        return QImage();
    }
    // Colour frames come out as interleaved RGB; a grey image of them would shear the picture.
    const bool colour = !image->isMonochrome();
    // The line length is passed because the toolkit's rows are not padded. For a grey image 101
    // pixels wide a row has 101 bytes, while QImage would otherwise assume rows aligned to 4
    // bytes, here 104.
    const QImage view(static_cast<const uchar*>(pixels), width, height, colour ? width * 3 : width,
                      colour ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    if (view.isNull()) {
        log(LogManager::Error, QStringLiteral("Failed to create QImage from JPEG2000 DICOM data"), true);
        return QImage();
    }
    // The view only borrows the toolkit's buffer, which is freed with `image` on return, so the
    // caller has to get a deep copy.
    return view.copy();
}

QImage ThumbnailManager::loadDicomImage(const QString& dicomFilePath, bool headerReadable) const
{
    // A file whose header is known to load and whose meta header names another transfer syntax
    // would come back from the JPEG 2000 path empty and without a word: it is not parsed for it.
    QImage image;
    // Without a header known to load, the attempt is made anyway, because it logs why a file
    // cannot be loaded.
    if (!headerReadable || !declaresOtherThanJpeg2000(dicomFilePath))
        image = loadJpeg2000DicomImage(dicomFilePath);
    // Reached for other transfer syntaxes and also after a failed JPEG 2000 decode, so the general
    // reader gets a try in both cases.
    if (image.isNull())
        image = DBDataset::GenerateQImageFromDicom(dicomFilePath, -1.0, -1.0, false);
    return image;
}

QString ThumbnailManager::generateInto(const QString& dicomFilePath, const QString& target, const QSize& size,
                                       const QImage* decoded, bool headerReadable)
{
    if (!QFileInfo::exists(dicomFilePath)) {
        log(LogManager::Error, QStringLiteral("Original DICOM file does not exist: %1").arg(dicomFilePath),
            true);
        return QString();
    }
    // A file that does not decode gets no picture, even when an older one is in place.
    const QImage image = decoded ? *decoded : loadDicomImage(dicomFilePath, headerReadable);
    if (image.isNull()) {
        log(LogManager::Error, QStringLiteral("Failed to load DICOM image: %1").arg(dicomFilePath), true);
        return QString();
    }
    // A picture newer than its file is kept.
    const QFileInfo targetInfo(target);
    if (targetInfo.exists()) {
        const QDateTime thumbnailTime = targetInfo.fileTime(QFileDevice::FileModificationTime);
        const QDateTime dicomTime = QFileInfo(dicomFilePath).fileTime(QFileDevice::FileModificationTime);
        // The comparison is strict: a picture with the same time stamp as its file counts as
        // outdated and is written again. The file has been decoded by this point, so keeping a
        // picture saves the scaling and writing but not the decoding.
        if (thumbnailTime > dicomTime)
            return target;
        log(LogManager::Debug, QStringLiteral("Thumbnail exists but is outdated, will regenerate"));
    } else {
        log(LogManager::Debug, QStringLiteral("Thumbnail does not exist, will generate new one"));
    }
    // Scaling fills the box in both directions: a 50 x 25 image in a 100 x 100 box becomes 100 x
    // 50. Callers that must not enlarge pass a size already bounded, as getThumbnailImage does.
    const QImage scaled = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull()) {
        log(LogManager::Error, QStringLiteral("Failed to scale image to thumbnail size"), true);
        return QString();
    }
    // The folder is made when the picture is written, if it is missing.
    if (!savePicture(scaled, target)) {
        log(LogManager::Error, QStringLiteral("Failed to save thumbnail: %1").arg(target), true);
        return QString();
    }
    return target;
}

QString ThumbnailManager::generateThumbnail(const QString& dicomFilePath, const QSize& size)
{
    // Tested before the path is built, since getThumbnailFilePath would log a load error and
    // create a folder for a file that is not there.
    if (!QFileInfo::exists(dicomFilePath)) {
        log(LogManager::Error, QStringLiteral("Original DICOM file does not exist: %1").arg(dicomFilePath),
            true);
        return QString();
    }
    return generateInto(dicomFilePath, getThumbnailFilePath(dicomFilePath), size);
}

QString ThumbnailManager::generateThumbnail(const QString& dicomFilePath, const QSize& size,
                                            const QString& studyUid, const QString& seriesUid,
                                            const QString& sopInstanceUid)
{
    // The name comes from the UIDs as given, so they must be those of this file, or the picture
    // lands under another name. No folder is created here, because savePicture makes a missing
    // one.
    return generateInto(dicomFilePath, thumbnailPathFor(dicomFilePath, studyUid, seriesUid, sopInstanceUid, false),
                        size, nullptr, true);
}

bool ThumbnailManager::cachedImage(const QString& key, QImage& image)
{
    QMutexLocker lock(&mutex);
    // The image is copied out while the lock is held, because an insert from another thread may
    // delete the cached object at any later moment. Even a look-up changes the cache, as QCache
    // marks the entry as recently used.
    if (const QImage* cached = memoryCache.object(key)) {
        image = *cached;
        return true;
    }
    return false;
}

void ThumbnailManager::cacheImage(const QString& key, const QImage& image)
{
    QMutexLocker lock(&mutex);
    // The cache owns the new object and deletes it on eviction or when the same key is inserted
    // again. Each entry costs 1, so the limit counts pictures: with 1800 held, one more key drops
    // the least recently used.
    memoryCache.insert(key, new QImage(image), 1);
}

QImage ThumbnailManager::getThumbnailImage(const QString& dicomFilePath)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // The fast name needs no parsing of the DICOM file, which keeps a hit cheap. Hits in memory or
    // on disk do not compare times with the DICOM file; that happens in generateInto.
    const QString lookup = getThumbnailFilePathFast(dicomFilePath);
    // The key is made from the DICOM path and not from the cache folder, so entries still match
    // after the folder has changed.
    const QString key = dicomFilePath + QStringLiteral("_thumbnail");

    QImage image;
    if (cachedImage(key, image))
        return image;

    if (QFileInfo::exists(lookup)) {
        if (image.load(lookup) && !image.isNull()) {
            cacheImage(key, image);
            return image;
        }
        log(LogManager::Debug, QStringLiteral("Failed to load thumbnail from disk cache"));
    }

    // No lock is held from here on, so two threads missing the same file may both decode it. Each
    // writes its own temporary file and the last rename wins.
    const QImage decoded = loadDicomImage(dicomFilePath);
    if (decoded.isNull()) {
        log(LogManager::Error, QStringLiteral("Failed to load DICOM image: %1").arg(dicomFilePath));
        return QImage();
    }
    const QSize bounded = calculateThumbnailSize(decoded.size(), kCachedSide);
    // Written under the full name, while the look-up above uses the fast one. Where the two
    // differ, a file whose memory entry is gone is decoded again on its next request. Passing
    // `decoded` avoids a second decode within this call.
    const QString path = generateInto(dicomFilePath, getThumbnailFilePath(dicomFilePath), bounded, &decoded);
    if (!path.isEmpty()) {
        QImage stored;
        // Read back from disk because generateInto may have kept a newer picture already in place;
        // memory then holds the same picture as the file.
        if (stored.load(path) && !stored.isNull()) {
            cacheImage(key, stored);
            log(LogManager::Debug, QStringLiteral("New thumbnail generated and cached, time taken: %1 ms")
                                       .arg(elapsed.elapsed()));
            return stored;
        }
        log(LogManager::Error, QStringLiteral("Failed to load newly generated thumbnail"), true);
    }
    log(LogManager::Debug, QStringLiteral("Failed to get thumbnail for: %1 Time taken: %2 ms")
                               .arg(dicomFilePath)
                               .arg(elapsed.elapsed()));
    // Failures are not remembered, so the next request for the file tries everything again.
    return QImage();
}

QPixmap ThumbnailManager::getThumbnail(const QString& dicomFilePath, const QSize& /*size*/)
{
    const QImage image = getThumbnailImage(dicomFilePath);
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

QImage ThumbnailManager::getTempThumbnailImage(const QString& dicomFilePath, const QSize& size)
{
    // Neither cache is consulted, so each call pays for a full decode.
    const QImage image = loadDicomImage(dicomFilePath);
    if (image.isNull()) {
        log(LogManager::Error,
            QStringLiteral("Failed to load DICOM image for temporary thumbnail: %1").arg(dicomFilePath),
            true);
        return QImage();
    }
    // Fills the requested box as far as the aspect ratio allows, so an image smaller than the box
    // is enlarged.
    const QImage scaled = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull()) {
        log(LogManager::Error,
            QStringLiteral("Failed to scale image for temporary thumbnail: %1").arg(dicomFilePath), true);
        return QImage();
    }
    return scaled;
}

QPixmap ThumbnailManager::getTempThumbnail(const QString& dicomFilePath, const QSize& size)
{
    const QImage image = getTempThumbnailImage(dicomFilePath, size);
    // A failed image becomes a null pixmap, so callers can test isNull() on either kind of result.
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}
