#include "ThumbnailLoaderSupport.h"

#include "ThumbnailManager.h"

#include "foundation/LogManager.h"
#include "foundation/ThreadStop.h"

namespace ThumbnailLoaderSupport {

void finishWorkerThread(QThread* thread, QObject* worker, const QString& component)
{
    // The worker looks at its flag right after the task in hand and then touches nothing of the
    // loader, so one still inside a task may outlive it: its thread's end frees both.
    if (ThreadStop::stopOrLeave(thread, worker, 3000,
                                component + QStringLiteral(" Worker still busy after %1 ms; "
                                                           "it will be cleaned up when its task ends")))
        delete worker;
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
