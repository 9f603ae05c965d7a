// ImageLoadWorker: parses the files of one series, one after another, on its own thread and
// hands each image to the 2D page through queued signals. Also the one way the 2D page parses a
// single DICOM file (parseImageFile), shared with the per-slot loads.
//
// Ownership: a dataset passed by imageLoaded belongs to the receiver from then on; after a stop
// request the worker deletes what it made and emits nothing more.
//
// Threads: the worker lives on its own thread; stopLoading may be called from any thread.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

class DBDataset;

enum class ImageLoadStatus : int {
    Pending = 0,
    Loading = 1,
    Loaded = 2,
    Failed = 3,
};
Q_DECLARE_METATYPE(ImageLoadStatus)

// Parses one DICOM file with the toolkit's default read options (transfer syntax detection,
// long values read from the file when first used) into a new image; null on failure (the file
// does not parse, or its image cannot be built from it, as for a file cut short), with the
// toolkit's condition text in `error` when given.
ZEROVACORE_EXPORT DBDataset* parseImageFile(const QString& filePath, QString* error = nullptr);

class ZEROVACORE_EXPORT ImageLoadWorker : public QObject
{
    Q_OBJECT
public:
    explicit ImageLoadWorker(const QStringList& filePaths, QObject* parent = nullptr);
    ~ImageLoadWorker() override;

    // Sets the stop flag; the worker ends at its next check and emits nothing more.
    void stopLoading();
    bool isStopRequested() const { return m_stopRequested.load(); }

public Q_SLOTS:
    void loadImages();

Q_SIGNALS:
    void progressUpdated(int loadedCount);
    void imageStatusChanged(int index, ImageLoadStatus status);
    void imageLoaded(int index, DBDataset* dataset);
    void loadingFinished();

private:
    bool stopped() const { return m_stopRequested.load(); }

    QList<QString> m_filePaths;
    std::atomic<bool> m_stopRequested{false};
};
