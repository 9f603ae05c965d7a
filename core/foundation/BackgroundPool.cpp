#include "BackgroundPool.h"

#include <QThreadPool>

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
