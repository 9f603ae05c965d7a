#include "BackgroundPool.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <exception>

QThreadPool* BackgroundPool::instance()
{
    // Never destroyed: a task that outlives the program's bounded wait at its end runs on until
    // the process ends (ProcessEnd::endNow) instead of being waited for by a static destructor.
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setObjectName(QStringLiteral("BackgroundPool"));
        return made;
    }();
    return pool;
}

void BackgroundPool::runServingEvents(const std::function<void()>& work)
{
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread()) {
        work();
        return;
    }
    QEventLoop loop;
    QSemaphore done;
    std::exception_ptr thrown;
    instance()->start([&work, &loop, &done, &thrown] {
        try {
            work();
        } catch (...) {
            thrown = std::current_exception(); // thrown again on the calling thread, as if run there
        }
        // Handled inside loop.exec(): the loop lives until `done` is taken below.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        done.release();
    });
    loop.exec();
    done.acquire();
    if (thrown)
        std::rethrow_exception(thrown);
}
