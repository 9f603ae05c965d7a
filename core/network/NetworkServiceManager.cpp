/*
 * Owns one storage thread object, starts and stops it, and relays its signals as the manager's
 * own. Settings are kept here and also passed to the thread if it exists, and each start hands
 * over the full set again, so they can be changed before the first start. Two locks are in play:
 * m_mutex guards a manager's settings and thread pointer, instanceMutex the process-wide pointer
 * to the registered manager. Neither is held while waiting for the thread, because its signals may
 * lead back into the manager. Stopping keeps the thread object, which the next start reuses.
 */
#include "NetworkServiceManager.h"

#include "DicomScpService.h"
#include "DicomStorageScpThread.h"

#include "foundation/DicomConstants.h"
#include "foundation/LogManager.h"
#include "foundation/ThreadStop.h"

#include <QMutexLocker>

#include <memory>
#include <utility>

// Read and written only under instanceMutex. It does not own the manager it points to.
NetworkServiceManager* NetworkServiceManager::s_instance = nullptr;

namespace {

void log(LogManager::LogLevel level, const QString& message)
{
    LogManager::instance()->log(level, message, false);
}

QBasicMutex instanceMutex;

// Milliseconds the caller of a start or stop may be blocked by the respective wait. The destructor
// stops the service too, so it can take as long.
constexpr int kListenWaitMs = 5000;
constexpr int kStopWaitMs = 5000;

} // namespace

// Only the first manager registers itself; later ones leave the pointer alone and work
// independently of instance().
NetworkServiceManager::NetworkServiceManager(QObject* parent)
    : QObject(parent), m_aeTitle(QString::fromLatin1(DicomConstants::DEFAULT_STORAGE_AE_TITLE))
{
    QMutexLocker lock(&instanceMutex);
    if (!s_instance)
        s_instance = this;
}

NetworkServiceManager::~NetworkServiceManager()
{
    // Has to come first: it needs m_storageThread, which the next step clears. Afterwards the
    // thread has either ended or outlasted the wait, and the two branches below deal with these
    // cases.
    stopStorageService();
    if (DicomStorageScpThread* thread = std::exchange(m_storageThread, nullptr)) {
        // One that did not stop in time above is not waited for again: it no longer belongs to
        // the manager and is freed once it has ended.
        if (thread->isRunning()) {
            // The thread goes on emitting while it winds down, and none of that may reach a
            // manager being destroyed.
            disconnect(thread, nullptr, this, nullptr);
            // As a child, the thread would be deleted by the QObject destructor, and Qt aborts the
            // process when a QThread is destroyed while still running.
            thread->setParent(nullptr);
            waitForThreadEnd(thread, 0, QStringLiteral("DICOM Storage线程未能在超时内退出，将在其结束后释放"),
                             [thread] { thread->deleteLater(); });
        } else {
            // Deleting a child also takes it off its parent's list, so the QObject destructor does
            // not free it a second time.
            delete thread;
        }
    }
    QMutexLocker lock(&instanceMutex);
    if (s_instance == this)
        s_instance = nullptr; // a later instance() makes a new one
}

NetworkServiceManager* NetworkServiceManager::instance()
{
    {
        // The lock covers only this block. The constructor called below takes the same
        // non-recursive mutex and would deadlock if it were still held.
        QMutexLocker lock(&instanceMutex);
        if (s_instance)
            return s_instance;
    }
    auto* manager = new NetworkServiceManager(nullptr);
    QMutexLocker lock(&instanceMutex);
    // Read again because another thread may have registered its manager after the first check; the
    // registered one is what every caller should share.
    return s_instance ? s_instance : manager;
}

// Title and port go to the thread as a pair, so either setter sends the current value of the other
// along with its own. Without a thread the value just waits in its member for startStorageService.
void NetworkServiceManager::setStorageAeTitle(const QString& aeTitle)
{
    QMutexLocker lock(&m_mutex);
    m_aeTitle = aeTitle;
    if (m_storageThread)
        m_storageThread->setConfiguration(m_aeTitle, m_port);
}

void NetworkServiceManager::setStoragePort(int port)
{
    QMutexLocker lock(&m_mutex);
    m_port = port;
    if (m_storageThread)
        m_storageThread->setConfiguration(m_aeTitle, m_port);
}

QString NetworkServiceManager::storageAeTitle() const
{
    QMutexLocker lock(&m_mutex);
    return m_aeTitle;
}

int NetworkServiceManager::storagePort() const
{
    QMutexLocker lock(&m_mutex);
    return m_port;
}

void NetworkServiceManager::setStorageIdleTimeout(int seconds)
{
    QMutexLocker lock(&m_mutex);
    m_idleTimeout = seconds;
    if (m_storageThread)
        m_storageThread->setIdleTimeout(seconds);
}

void NetworkServiceManager::setSeriesCompletionDelay(int seconds)
{
    QMutexLocker lock(&m_mutex);
    m_seriesCompletionDelay = seconds;
    if (m_storageThread)
        m_storageThread->setSeriesCompletionDelay(seconds);
}

bool NetworkServiceManager::isStorageServiceRunning() const
{
    QMutexLocker lock(&m_mutex);
    return m_storageThread && m_storageThread->isRunning();
}

// Takes the counter as a member pointer so that the running check, the lock and the null check
// exist once for both public getters.
int NetworkServiceManager::runningServiceCount(int (DicomScpService::*counter)() const) const
{
    QMutexLocker lock(&m_mutex);
    if (!m_storageThread || !m_storageThread->isRunning())
        return 0;
    // The shared pointer keeps the service alive through the call even if the thread lets go of it
    // meanwhile. It can be null while the thread runs, and the count is then 0.
    const std::shared_ptr<DicomScpService> service = m_storageThread->currentService();
    return service ? (service.get()->*counter)() : 0;
}

int NetworkServiceManager::getStorageConnectionCount() const
{
    return runningServiceCount(&DicomScpService::getConnectionCount);
}

int NetworkServiceManager::getStorageReceivedCount() const
{
    return runningServiceCount(&DicomScpService::getReceivedCount);
}

// Looks in order of freshness: the current service answers first, even with an empty text, then
// the reason kept by the ended run, then the manager's own field.
QString NetworkServiceManager::getLastStorageError() const
{
    QMutexLocker lock(&m_mutex);
    if (m_storageThread) {
        if (const std::shared_ptr<DicomScpService> service = m_storageThread->currentService())
            return service->getLastErrorMessage();
        // A run that ended on its own keeps its reason until the next start.
        const QString ended = m_storageThread->lastRunError();
        if (!ended.isEmpty())
            return ended;
    }
    return m_lastError;
}

bool NetworkServiceManager::startStorageService(int port)
{
    // A copy of the member taken under the mutex, used for the wait after the lock is released.
    // QMutex is not recursive, so a receiver asking, say, isStorageServiceRunning() during the
    // wait would deadlock if it were still held.
    DicomStorageScpThread* thread = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        // A running server keeps its port: the argument is ignored and m_port stays as it was, so
        // storagePort() does not report a port that was never applied.
        if (m_storageThread && m_storageThread->isRunning()) {
            log(LogManager::Warning, QStringLiteral("DICOM Storage服务已在运行中"));
            return true;
        }
        // The argument replaces what setStoragePort stored: setStoragePort(5000) followed by
        // startStorageService(6000) leaves storagePort() at 6000.
        m_port = port;
        m_lastError.clear();
        // The thread object is made once and restarted later, so the connections are made once as
        // well. Connecting on each start would deliver every signal twice after the second one.
        if (!m_storageThread) {
            m_storageThread = new DicomStorageScpThread(this);
            DicomStorageScpThread* t = m_storageThread;
            // With the default connection type, a signal emitted on the storage thread is queued
            // to the manager's thread, and one emitted on the manager's thread is delivered at
            // once.
            connect(t, &DicomStorageScpThread::serviceStarted, this, &NetworkServiceManager::storageServiceStarted);
            connect(t, &DicomStorageScpThread::serviceStopped, this, &NetworkServiceManager::storageServiceStopped);
            connect(t, &DicomStorageScpThread::serviceError, this, &NetworkServiceManager::storageServiceError);
            connect(t, &DicomStorageScpThread::associationStarted, this, &NetworkServiceManager::associationStarted);
            connect(t, &DicomStorageScpThread::associationReleased, this,
                    &NetworkServiceManager::associationReleased);
            connect(t, &DicomStorageScpThread::seriesCompleted, this, &NetworkServiceManager::seriesCompleted);
            connect(t, &DicomStorageScpThread::echoRequestReceived, this,
                    &NetworkServiceManager::echoRequestReceived);
            connect(t, &DicomStorageScpThread::storageRequestReceived, this,
                    &NetworkServiceManager::storageRequestReceived);
            connect(t, &DicomStorageScpThread::logInfo, this, &NetworkServiceManager::logInfo);
            connect(t, &DicomStorageScpThread::logWarning, this, &NetworkServiceManager::logWarning);
            connect(t, &DicomStorageScpThread::logError, this, &NetworkServiceManager::logError);
            connect(t, &DicomStorageScpThread::transferCompleted, this, &NetworkServiceManager::handleTransferCompleted);
        }
        // All settings are passed before start(), including those changed while no thread existed,
        // so the new run does not begin with older values.
        m_storageThread->setConfiguration(m_aeTitle, m_port);
        m_storageThread->setIdleTimeout(m_idleTimeout);
        m_storageThread->setSeriesCompletionDelay(m_seriesCompletionDelay);
        m_storageThread->prepareRun();
        m_storageThread->start(QThread::InheritPriority);
        log(LogManager::Info, QStringLiteral("启动DICOM Storage服务，端口: %1").arg(port));
        thread = m_storageThread;
    }
    // Outside the mutex: the thread's signals may call back into the manager meanwhile.
    return thread->waitUntilListening(kListenWaitMs);
}

void NetworkServiceManager::stopStorageService()
{
    DicomStorageScpThread* thread = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        // Stopping a server that never ran or has already ended does nothing: no signal and no log
        // line.
        if (!m_storageThread || !m_storageThread->isRunning())
            return;
        thread = m_storageThread;
    }
    // serviceStopped arrives here synchronously; no lock of ours is held meanwhile.
    thread->requestStop();
    // Never waited for without end: one that does not stop in time is left to finish (it still
    // counts as running).
    if (!waitForThreadEnd(thread, kStopWaitMs, QStringLiteral("DICOM Storage线程未能在超时内退出，等待其结束"), nullptr))
        return;
    log(LogManager::Info, QStringLiteral("DICOM Storage服务已停止"));
}

// Passes the thread's signal on under the manager's name. As a public slot it can also be called
// directly, with the same effect on receivers.
void NetworkServiceManager::handleTransferCompleted()
{
    Q_EMIT transferCompleted();
}
