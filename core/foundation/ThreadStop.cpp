#include "ThreadStop.h"

#include "foundation/LogManager.h"

#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <utility>

bool waitForThreadEnd(QThread* thread, int waitMs, const QString& warning, std::function<void()> whenEnded)
{
    if (!thread)
        return true;
    thread->quit();
    if (!thread->isRunning() || thread->wait(waitMs))
        return true;
    LogManager::instance()->log(LogManager::Warning, warning.contains(QLatin1String("%1")) ? warning.arg(waitMs) : warning);
    // Once only: the thread may end between the time-out and the connection.
    auto release = [once = std::make_shared<std::function<void()>>(std::move(whenEnded))] {
        if (std::function<void()> run = std::exchange(*once, nullptr))
            run();
    };
    QObject::connect(thread, &QThread::finished, QCoreApplication::instance(), release);
    if (thread->isFinished())
        release();
    return false;
}
