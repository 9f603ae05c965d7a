#include "TempFileDisposal.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QThreadPool>

namespace {

QThreadPool& removalPool()
{
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(1);
        pool.setExpiryTimeout(-1);
        return true;
    }();
    Q_UNUSED(configured);
    return pool;
}

QMutex hookMutex;
std::function<void()> beforeRemovalHook;

} // namespace

namespace TempFileDisposal {

void discard(QStringList files, std::vector<std::unique_ptr<QTemporaryDir>> folders)
{
    if (files.isEmpty() && folders.empty())
        return;
    // std::function needs a copyable callable: the folders travel in a shared holder.
    auto held = std::make_shared<std::vector<std::unique_ptr<QTemporaryDir>>>(std::move(folders));
    removalPool().start([files = std::move(files), held] {
        std::function<void()> hook;
        {
            QMutexLocker lock(&hookMutex);
            hook = beforeRemovalHook;
        }
        if (hook)
            hook();
        for (const QString& path : files)
            QFile::remove(path);
        held->clear(); // each QTemporaryDir removes its folder with what is left in it
    });
}

void waitForAll()
{
    removalPool().waitForDone();
}

void setBeforeRemoval(std::function<void()> hook)
{
    QMutexLocker lock(&hookMutex);
    beforeRemovalHook = std::move(hook);
}

} // namespace TempFileDisposal
