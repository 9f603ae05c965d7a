// ThumbnailManager: small preview images of DICOM files, with a PNG cache on disk and a cache
// in memory.
//
// Three kinds are offered:
//   getThumbnail      at most 100 pixels on its longer side, from memory, else from the PNG
//                     cache, else made and stored on first use (the size argument is ignored);
//   generateThumbnail a PNG of a box size written into the cache folder, rewritten when the
//                     DICOM file is not older than it;
//   getTempThumbnail  decoded and scaled to a box, never stored.
//
// Cache layout (read back by later runs): cacheDirectory/<study>/<series>/<sop>.png, where the
// names are the file's UIDs made safe by ImageStorePath (a file without a SOP Instance UID is
// named after a hash of its path, so such files never share a picture). Look-ups use the "fast
// name" made from the file's own location (grandparent folder/parent folder/base name.png),
// which equals the full name for files of the image store. The default folder is
// <generic cache location>/<application name or "Zerova">/thumbnails.
//
// Threads: every operation may be called from any thread at once (the loader threads and the
// GUI thread share the manager of DataManager). The memory cache has its own lock; PNG files
// are written under a temporary name and renamed, so readers never see half a file. Pixmaps
// are made only by the QPixmap-returning calls; the *Image variants return QImage for threads
// that must not make pixmaps.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QString>

class ZEROVACORE_EXPORT ThumbnailManager : public QObject
{
    Q_OBJECT
public:
    explicit ThumbnailManager(QObject* parent = nullptr);
    ~ThumbnailManager() override;

    // Sets and creates the cache folder; files of the previous folder stay, the memory cache
    // is kept.
    void setCacheDirectory(const QString& directory);
    QString getCacheDirectory() const;

    // The full name of the file's thumbnail (reads the file's UIDs); creates its folder.
    QString getThumbnailFilePath(const QString& dicomFilePath) const;
    // The fast name of the file's thumbnail; touches nothing on disk.
    QString getThumbnailFilePathFast(const QString& dicomFilePath) const;

    // Path of a PNG of at most `size`, made or refreshed under the full name; "" on failure.
    QString generateThumbnail(const QString& dicomFilePath, const QSize& size);
    // The same for a file whose header the caller has loaded already and whose UIDs it read from
    // it (the import): the header is not read again to name the picture, nor to learn that the
    // file is not JPEG 2000 when its meta header says so.
    QString generateThumbnail(const QString& dicomFilePath, const QSize& size, const QString& studyUid,
                              const QString& seriesUid, const QString& sopInstanceUid);
    // The cached thumbnail; null on failure. `size` does not influence the result.
    QPixmap getThumbnail(const QString& dicomFilePath, const QSize& size = QSize());
    // The image scaled into `size`; null on failure. Nothing is stored.
    QPixmap getTempThumbnail(const QString& dicomFilePath, const QSize& size);

    // The same as getThumbnail and getTempThumbnail without making a pixmap (for worker threads).
    QImage getThumbnailImage(const QString& dicomFilePath);
    QImage getTempThumbnailImage(const QString& dicomFilePath, const QSize& size);

    // The most thumbnails the memory cache holds.
    static constexpr int kMemoryCacheEntries = 1800;
    // The longer side of a cached thumbnail.
    static constexpr int kCachedSide = 100;

private:
    QSize calculateThumbnailSize(const QSize& imageSize, int maxSide) const;
    QImage loadJpeg2000DicomImage(const QString& dicomFilePath) const;
    // `headerReadable`: the caller knows the header loads, so the JPEG 2000 attempt may be left
    // out for a file whose meta header names another transfer syntax.
    QImage loadDicomImage(const QString& dicomFilePath, bool headerReadable = false) const;
    // The thumbnail of the file (decoded here unless `decoded` is given) written to `target`
    // unless one newer than the file is there. The target, or "" on failure (also when the file
    // does not decode).
    QString generateInto(const QString& dicomFilePath, const QString& target, const QSize& size,
                         const QImage* decoded = nullptr, bool headerReadable = false);
    // The full name from the file's UIDs (made safe; a file without them gets a name of its own).
    // The folder is created only with `createFolder` (writing a picture makes a missing one).
    QString thumbnailPathFor(const QString& dicomFilePath, const QString& studyUid, const QString& seriesUid,
                             const QString& sopUid, bool createFolder) const;
    bool cachedImage(const QString& key, QImage& image);
    void cacheImage(const QString& key, const QImage& image);

    mutable QMutex mutex; // guards cacheDirectory and memoryCache
    QString cacheDirectory;
    QCache<QString, QImage> memoryCache;
};
