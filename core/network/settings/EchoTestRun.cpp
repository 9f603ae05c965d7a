#include "EchoTestRun.h"

#include "data/LoaderRun.h"
#include "network/NetworkRequestWorkers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QSet>
#include <QThread>

namespace {

// How long the application's end waits for connection tests still running.
constexpr int kExitWaitMs = 5000;

// Threads created here and not yet deleted. They are created, deleted and waited for on the
// GUI thread only; the lock keeps running() usable from anywhere.
QMutex& threadsMutex()
{
    static QMutex mutex;
    return mutex;
}

QSet<QThread*>& liveThreads()
{
    static QSet<QThread*> threads;
    return threads;
}

// Runs while the application object is destroyed: no test thread may outlive it.
void waitForTestsAtExit()
{
    QList<QThread*> threads;
    {
        QMutexLocker lock(&threadsMutex());
        threads = liveThreads().values();
        liveThreads().clear();
    }
    // Each test has its own deadline; one still connecting after the bound is left to the
    // process's end (a running thread is never destroyed).
    const QDeadlineTimer deadline(kExitWaitMs);
    for (QThread* thread : threads) {
        if (thread->wait(deadline))
            delete thread;
    }
}

} // namespace

namespace EchoTestRun {

void start(QObject* context, const QString& aeTitle, const QString& host, int port, Done done)
{
    static const bool exitHookAdded = [] {
        qAddPostRoutine(waitForTestsAtExit);
        return true;
    }();
    Q_UNUSED(exitHookAdded);

    LoaderRun run(QStringLiteral("EchoTest"), QStringLiteral("EchoTestRun"));
    auto* worker = new EchoTestWorker;
    run.begin(
        worker, [worker, aeTitle, host, port] { worker->performEchoTest(aeTitle, host, port); },
        &EchoTestWorker::echoTestFinished, 0, {});
    run.deliver(worker, &EchoTestWorker::echoTestFinished, context,
                [done = std::move(done)](bool success, const QString& message) { done(success, message); });
    QThread* thread = run.thread();
    {
        QMutexLocker lock(&threadsMutex());
        liveThreads().insert(thread);
    }
    QObject::connect(thread, &QObject::destroyed, [thread] {
        QMutexLocker lock(&threadsMutex());
        liveThreads().remove(thread);
    });
    run.launch();
    // Nobody waits for it: it is freed once it has ended, and the application's end waits for it
    // with a bound.
    run.detach(true);
}

int running()
{
    QMutexLocker lock(&threadsMutex());
    int count = 0;
    for (QThread* thread : liveThreads())
        count += thread->isFinished() ? 0 : 1;
    return count;
}

} // namespace EchoTestRun

namespace EchoTestRun {

QString failureText(const QString& reason)
{
    const struct
    {
        const char* clue;
        const char* text;
    } causes[] = {
        {"refused", "对方拒绝连接：该地址的此端口上没有DICOM服务在运行"},
        {"timed out", "连接超时：对方在时限内没有应答"},
        {"timeout", "连接超时：对方在时限内没有应答"},
        {"unknown host", "无法解析主机名"},
        {"unreachable", "网络不可达：无法到达该地址"},
        {"no route to host", "网络不可达：无法到达该地址"},
        {"rejected", "对方拒绝了关联：请检查AE Title"},
    };
    for (const auto& cause : causes) {
        if (reason.contains(QLatin1String(cause.clue), Qt::CaseInsensitive))
            return QStringLiteral("%1（%2）").arg(QString::fromUtf8(cause.text), reason);
    }
    return reason;
}

} // namespace EchoTestRun
