#include "ThumbnailLoaderSupport.h"

#include "ThumbnailManager.h"

#include "foundation/LogManager.h"

namespace ThumbnailLoaderSupport {

void finishWorkerThread(QThread* thread, QObject* worker, const QString& component)
{
    thread->quit();
    if (thread->wait(3000)) {
        delete worker;
        return;
    }
    // The worker is inside a task. It looks at its flag right after the task and then touches
    // nothing of the loader, so it may outlive it: the thread deletes both when it ends.
    LogManager::instance()->log(LogManager::Warning,
                                QStringLiteral("%1 Worker still busy after 3000 ms; "
                                               "it will be cleaned up when its task ends")
                                    .arg(component));
    thread->setParent(nullptr);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished()) {
        delete worker;
        delete thread;
    }
}

QImage loadThumbnail(ThumbnailManager* manager, const ThumbnailRequest& request)
{
    QImage image;
    if (manager) {
        image = request.useCache ? manager->getThumbnailImage(request.filePath)
                                 : manager->getTempThumbnailImage(request.filePath, request.size);
    }
    if (image.isNull()) {
        LogManager::instance()->log(
            LogManager::Error, QStringLiteral("Failed to process task for file: %1").arg(request.filePath));
    } else {
        LogManager::instance()->log(
            LogManager::Debug,
            QStringLiteral("Task completed successfully for file: %1").arg(request.filePath));
    }
    return image;
}

} // namespace ThumbnailLoaderSupport
