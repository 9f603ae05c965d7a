#include "FilmImageLoadWorker.h"

#include "data/DBDataset.h"

#include <QDebug>
#include <QFile>
#include <QMetaType>
#include <QMutexLocker>
#include <QThread>

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <exception>
#include <memory>

namespace {

// Long element values (the pixel data above all) stay in the file and are read when first used.
constexpr Uint32 kMaxReadLength = 4096;
// Pause between two background files, so the owner's event loop gets its turn.
constexpr unsigned long kBackgroundPauseMs = 5;

} // namespace

FilmImageLoadWorker::FilmImageLoadWorker(QObject* parent)
    : QObject(parent)
{
    static const int registered = [] {
        qRegisterMetaType<DBDataset*>("DBDataset*");
        return 0;
    }();
    Q_UNUSED(registered);
}

FilmImageLoadWorker::~FilmImageLoadWorker()
{
    stopLoading();
}

void FilmImageLoadWorker::setTasks(const QList<QString>& filePaths)
{
    QMutexLocker lock(&queueMutex);
    priorityQueue.clear();
    backgroundQueue.clear();
    const int leading = priorityCount.load();
    for (int i = 0; i < filePaths.size(); ++i) {
        const FilmImageLoadTask task{filePaths.at(i), i};
        if (i < leading)
            priorityQueue.append(task);
        else
            backgroundQueue.append(task);
    }
    totalCount.store(int(filePaths.size()));
    loadedCount.store(0);
    loadId.fetch_add(1);
}

void FilmImageLoadWorker::stopLoading()
{
    stopRequested.store(true);
    while (isLoading.load())
        QThread::msleep(10);
}

void FilmImageLoadWorker::startLoading(int count)
{
    bool idle = false;
    if (!isLoading.compare_exchange_strong(idle, true))
        return;
    // A batch is run once: a second start queued behind the first (two loads opened quickly)
    // would otherwise report a finished batch as loading again.
    if (runLoadId.exchange(loadId.load()) == loadId.load()) {
        isLoading.store(false);
        return;
    }
    priorityCount.store(count);
    // A stop asked for before this run began is not for this run: the owner stops a run before
    // giving new tasks, and the new tasks start with a fresh request.
    stopRequested.store(false);
    Q_EMIT loadingStatusChanged(loadId.load(), true);
    const int id = loadId.load();
    processPriorityQueue(id);
    Q_EMIT priorityImagesLoaded(id);
    processBackgroundQueue(id);
    finishRun(id);
}

void FilmImageLoadWorker::processLoading()
{
    bool idle = false;
    if (!isLoading.compare_exchange_strong(idle, true))
        return;
    const int id = loadId.load();
    processPriorityQueue(id);
    Q_EMIT priorityImagesLoaded(id);
    processBackgroundQueue(id);
    finishRun(id);
}

void FilmImageLoadWorker::finishRun(int id)
{
    isLoading.store(false);
    Q_EMIT loadingStatusChanged(id, false);
    Q_EMIT allImagesLoaded(id);
}

bool FilmImageLoadWorker::takeTask(QList<FilmImageLoadTask>& queue, FilmImageLoadTask& task)
{
    QMutexLocker lock(&queueMutex);
    if (queue.isEmpty())
        return false;
    task = queue.takeFirst();
    return true;
}

void FilmImageLoadWorker::processPriorityQueue(int id)
{
    FilmImageLoadTask task;
    while (!stopRequested.load() && takeTask(priorityQueue, task))
        loadTask(id, task);
}

void FilmImageLoadWorker::processBackgroundQueue(int id)
{
    FilmImageLoadTask task;
    while (!stopRequested.load() && takeTask(backgroundQueue, task)) {
        loadTask(id, task);
        QThread::msleep(kBackgroundPauseMs);
    }
}

void FilmImageLoadWorker::loadTask(int id, const FilmImageLoadTask& task)
{
    QString error;
    DBDataset* dataset = loadSingleImage(task.filePath, &error);
    if (!dataset) {
        Q_EMIT errorOccurred(id, QStringLiteral("%1 (%2)").arg(task.filePath, error));
        return;
    }
    const int loaded = loadedCount.fetch_add(1) + 1;
    Q_EMIT imageLoaded(id, task.index, dataset);
    Q_EMIT progressChanged(id, loaded, totalCount.load());
}

DBDataset* FilmImageLoadWorker::loadSingleImage(const QString& filePath, QString* error)
{
    auto reason = [error](const QString& text) {
        if (error)
            *error = text;
        return nullptr;
    };
    if (filePath.isEmpty())
        return reason(QStringLiteral("empty path"));
    try {
        DcmFileFormat file;
        const OFFilename name(QFile::encodeName(filePath).constData());
        const OFCondition status = file.loadFile(name, EXS_Unknown, EGL_noChange, kMaxReadLength, ERM_autoDetect);
        if (status.bad()) {
            qWarning() << "Failed to load DICOM file:" << filePath << "-" << status.text();
            return reason(QString::fromLocal8Bit(status.text()));
        }
        DcmDataset* dataset = file.getAndRemoveDataset();
        if (!dataset) {
            qWarning() << "No dataset in file:" << filePath;
            return reason(QStringLiteral("no data set"));
        }
        // A file cut short parses (its long values are read later) but gives no image: it counts
        // as unreadable, not as an image that shows nothing.
        auto image = std::make_unique<DBDataset>(dataset, filePath);
        if (!image->dicomImage || image->dicomImage->getStatus() != EIS_Normal) {
            const QString text = image->dicomImage
                                     ? QString::fromLatin1(DicomImage::getString(image->dicomImage->getStatus()))
                                     : QStringLiteral("no image");
            qWarning() << "Failed to load DICOM file:" << filePath << "-" << text;
            return reason(text);
        }
        return image.release();
    } catch (const std::exception& e) {
        qWarning() << "Exception while loading:" << filePath;
        return reason(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        qWarning() << "Exception while loading:" << filePath;
        return reason(QStringLiteral("exception"));
    }
}
