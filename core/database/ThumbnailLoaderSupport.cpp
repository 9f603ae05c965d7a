#include "ThumbnailLoaderSupport.h"

#include "ThumbnailManager.h"

#include "foundation/LogManager.h"
#include "foundation/ThreadStop.h"

#include <atomic>
#include <memory>

namespace ThumbnailLoaderSupport {

void finishWorkerThread(QThread* thread, QObject* worker, const QString& component)
{
    // Exactly one side deletes the worker and the thread: this function when the thread ends in
    // time, else the thread's own end. The shared state decides who, whichever comes first.
    enum : int { Waiting, Abandoned, Ended };
    auto state = std::make_shared<std::atomic<int>>(Waiting);
    QObject::connect(
        thread, &QThread::finished, thread,
        [state, thread, worker] {
            int expected = Waiting;
            if (state->compare_exchange_strong(expected, Ended))
                return; // the loader is still waiting: it deletes both
            // Abandoned: the task is over now; the worker is idle on this ending thread.
            delete worker;
            thread->deleteLater();
        },
        Qt::DirectConnection);
    thread->quit();
    if (thread->wait(3000)) {
        delete worker;
        return;
    }
    int expected = Waiting;
    if (!state->compare_exchange_strong(expected, Abandoned)) {
        // It ended between the wait and now: still ours (only its last steps are left).
        thread->wait(3000);
        delete worker;
        return;
    }
    // The worker is inside a task. It looks at its flag right after the task and then touches
    // nothing of the loader, so it may outlive it; its thread's end deletes both.
    LogManager::instance()->log(LogManager::Warning,
                                QStringLiteral("%1 Worker still busy after 3000 ms; "
                                               "it will be cleaned up when its task ends")
                                    .arg(component));
    thread->setParent(nullptr);
    ThreadStop::track(thread); // the application's end waits for it
}

bool fitsBox(const QSize& size, const QSize& box)
{
    return (size.width() == box.width() && size.height() <= box.height()) ||
           (size.height() == box.height() && size.width() <= box.width());
}

QImage loadThumbnail(ThumbnailManager* manager, const ThumbnailRequest& request, bool fitIntoBox)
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
        // Scaled into the requested box and put in the screen's pixel format here, so that the
        // GUI thread only wraps the result.
        if (fitIntoBox && request.size.isValid() && !fitsBox(image.size(), request.size))
            image = image.scaled(request.size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                              : QImage::Format_RGB32);
        LogManager::instance()->log(
            LogManager::Debug,
            QStringLiteral("Task completed successfully for file: %1").arg(request.filePath));
    }
    return image;
}

} // namespace ThumbnailLoaderSupport
