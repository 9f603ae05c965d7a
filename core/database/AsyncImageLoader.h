// AsyncImageLoader: makes thumbnails for table rows off the GUI thread.
//
// Owns one QThread with a WorkerObject in it and a first-in first-out queue of tasks guarded by
// a mutex. addTask may be called from any thread; results arrive in queue order on the thread
// that owns the loader (the GUI thread) through thumbnailLoaded, once per processed task, with
// a null pixmap for a file that gives no picture. Receivers compare `receiver` with themselves
// and check that `row` still exists before they use the pixmap.
//
// stopAllTasks and resumeAllTasks act on this loader only. The destructor stops the worker
// and waits for its thread; a thread still busy after 3 s (a task in hand) is logged and left to
// finish, then cleans itself up. No thread is ever killed.
#pragma once

#include "ImageLoadTask.h"

#include "foundation/ZerovaCoreExport.h"

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPixmap>
#include <QQueue>
#include <QSize>
#include <QString>

class QThread;
class ThumbnailManager;
class WorkerObject;

class ZEROVACORE_EXPORT AsyncImageLoader : public QObject
{
    Q_OBJECT
public:
    // `manager` is not owned and must outlive the loader.
    explicit AsyncImageLoader(ThumbnailManager* manager, QObject* parent = nullptr);
    ~AsyncImageLoader() override;

    void addTask(const QString& filePath, const QSize& size, int row, int col, QObject* receiver,
                 bool useCache = true);
    // Drops the pending tasks; a task already taken still completes and is emitted.
    void clearTasks();
    void stopAllTasks();
    // Clears the stop flag and starts the worker again if it had returned.
    void resumeAllTasks();

Q_SIGNALS:
    void thumbnailLoaded(QPixmap pixmap, int row, int col, QObject* receiver);

private Q_SLOTS:
    void deliver(const QImage& image, int row, int col, QObject* receiver);

private:
    QThread* thread = nullptr;
    WorkerObject* worker = nullptr;
    QQueue<ImageLoadTask> taskQueue;
    QMutex queueMutex;
};
