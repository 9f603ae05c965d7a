/*
 * Puts limits on running network calls: each ClientCall registers itself in a process-wide
 * registry, and one watchdog thread checks the registered calls for cancellation, a passed
 * deadline or lack of progress. The first stop reason is kept, and the code doing the work can see
 * it through stopRequested(). If the call still has a socket after a grace period, check() shuts
 * it down so that blocked I/O returns. The registry's mutex guards the set of calls and each
 * call's socket, probe and cancel callback, while the stop state and progress times are atomics.
 */
#include "ClientCall.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dcmlayer.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/dul.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

// The steady clock keeps deadlines unaffected by changes to the system time.
qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Plain TCP connections, each attached to the call that asked for it.
class AttachingLayer : public DcmTransportLayer
{
public:
    explicit AttachingLayer(ClientCall* call) : m_call(call) {}
    DcmTransportConnection* createConnection(DcmNativeSocketType openSocket, OFBool /*useSecureLayer*/) override
    {
        // Attached as soon as DCMTK has the socket, so the watchdog can already interrupt what
        // follows on it.
        m_call->attachSocket(int(openSocket));
        return new DcmTCPConnection(openSocket);
    }

private:
    ClientCall* m_call;
};

// The socket of a DCMTK connection (DCMTK keeps the accessor to its subclasses).
struct ConnectionSocket : DcmTransportConnection
{
    static int of(DcmTransportConnection* connection)
    {
        // The accessor is protected, so the member pointer is formed through the subclass. Its
        // type is still that of the base, so it can be applied to a connection of another
        // subclass.
        DcmNativeSocketType (DcmTransportConnection::*socket)() = &ConnectionSocket::getSocket;
        return int((connection->*socket)());
    }
};

} // namespace

// The registry of running calls and the watchdog thread that enforces deadlines and cancels.
class ClientCallWatchdog
{
public:
    static ClientCallWatchdog& instance()
    {
        static ClientCallWatchdog watchdog;
        return watchdog;
    }

    ~ClientCallWatchdog()
    {
        {
            // Setting the flag under the mutex means run() cannot test it, miss the wake-up and
            // then sleep. The lock is released before the join because run() needs it to finish.
            std::lock_guard<std::mutex> lock(mutex);
            quitting = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }

    void add(ClientCall* call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.insert(call);
        // The thread starts with the first call and then stays until the watchdog is destroyed.
        if (!thread.joinable())
            thread = std::thread([this] { run(); });
        wake.notify_all();
    }

    void remove(ClientCall* call)
    {
        {
            // Waits for a pass in progress, so the watchdog no longer uses the call once this
            // returns.
            std::lock_guard<std::mutex> lock(mutex);
            calls.erase(call);
        }
        ended.notify_all();
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!quitting) {
            const qint64 now = nowMs();
            // The mutex is held during the whole pass and released only in the wait below. Calls
            // therefore cannot vanish while being checked, but a slow callback delays everyone who
            // needs the registry.
            for (ClientCall* call : calls)
                call->check(now);
            // With calls registered, a pass comes at least about every 100 ms; add() and the
            // cancel functions wake it sooner.
            wake.wait_for(lock, std::chrono::milliseconds(calls.empty() ? 1000 : 100));
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::set<ClientCall*> calls;
    std::thread thread;
    bool quitting = false;
};

// A deadline of 0 or less is stored as 0 and means none; 30 seconds is stored as the current time
// plus 30000 ms.
ClientCall::ClientCall(const void* owner, int deadlineSeconds)
    : m_owner(owner), m_deadlineSeconds(deadlineSeconds),
      m_deadlineMs(deadlineSeconds > 0 ? nowMs() + qint64(deadlineSeconds) * 1000 : 0), m_lastProgressMs(nowMs())
{
    // Registration comes last because the watchdog may check this call at once.
    ClientCallWatchdog::instance().add(this);
}

ClientCall::~ClientCall()
{
    // Must precede the rest of the destruction, since the watchdog works on this object until it
    // is removed.
    ClientCallWatchdog::instance().remove(this);
    delete m_layer;
}

void ClientCall::attach(T_ASC_Association* association)
{
    if (!association || !association->DULassociation)
        return;
    DcmTransportConnection* connection = DUL_getTransportConnection(association->DULassociation);
    if (connection)
        attachSocket(ConnectionSocket::of(connection));
}

void ClientCall::attachSocket(int socket)
{
    ClientCallWatchdog& watchdog = ClientCallWatchdog::instance();
    std::lock_guard<std::mutex> lock(watchdog.mutex);
    m_socket = socket;
    // Reset for each new socket, so a call that is already stopped gets a later socket shut down
    // too.
    m_socketShut = false;
}

void ClientCall::detach()
{
    ClientCallWatchdog& watchdog = ClientCallWatchdog::instance();
    std::lock_guard<std::mutex> lock(watchdog.mutex);
    // Taking the mutex waits out a shutdown in progress; after that, -1 makes check() leave the
    // socket alone and the owner may close it.
    m_socket = -1;
}

// Created on first use and owned by the call, so the layer must not be used after the call is
// gone.
DcmTransportLayer* ClientCall::transportLayer()
{
    if (!m_layer)
        m_layer = new AttachingLayer(this);
    return m_layer;
}

void ClientCall::setExternalCancel(std::function<bool()> cancelled)
{
    ClientCallWatchdog& watchdog = ClientCallWatchdog::instance();
    std::lock_guard<std::mutex> lock(watchdog.mutex);
    m_externalCancel = std::move(cancelled);
}

void ClientCall::setNoProgressLimit(int seconds)
{
    // The time is renewed before the limit is set; otherwise the watchdog could measure the new
    // limit against an old time and stop the call immediately.
    m_lastProgressMs = nowMs();
    m_noProgressSeconds = std::max(0, seconds);
}

void ClientCall::noteProgress()
{
    m_lastProgressMs = nowMs();
}

void ClientCall::setProgressProbe(std::function<quint64()> probe)
{
    ClientCallWatchdog& watchdog = ClientCallWatchdog::instance();
    std::lock_guard<std::mutex> lock(watchdog.mutex);
    m_progressProbe = std::move(probe);
    // The starting value is read here, so that only later changes count as progress. The probe
    // runs under the registry's mutex here and in check(), so it must not call functions that lock
    // it, such as detach().
    m_probeValue = m_progressProbe ? m_progressProbe() : 0;
}

void ClientCall::cancel()
{
    int expected = int(Stop::None);
    // Only the change from None succeeds, so a later cancel replaces neither an earlier reason nor
    // its time.
    if (m_stop.compare_exchange_strong(expected, int(Stop::Cancelled)))
        m_stopSinceMs = nowMs();
    ClientCallWatchdog::instance().wake.notify_all();
}

bool ClientCall::stopRequested() const
{
    // The deadline is compared directly, so the caller notices it without waiting for the
    // watchdog's next pass.
    return m_stop.load() != int(Stop::None) || (m_deadlineMs > 0 && nowMs() > m_deadlineMs);
}

ClientCall::Stop ClientCall::stopReason() const
{
    const int stop = m_stop.load();
    if (stop != int(Stop::None))
        return Stop(stop);
    return m_deadlineMs > 0 && nowMs() > m_deadlineMs ? Stop::DeadlinePassed : Stop::None;
}

QString ClientCall::stopText() const
{
    switch (stopReason()) {
    case Stop::Cancelled:
        return QStringLiteral("操作已取消");
    case Stop::DeadlinePassed:
        return QStringLiteral("超过总时限 (%1 秒)").arg(m_deadlineSeconds);
    case Stop::NoProgress:
        return QStringLiteral("超过 %1 秒没有进展").arg(m_noProgressSeconds.load());
    case Stop::None:
        break;
    }
    return QString();
}

// On the watchdog thread, under the registry's mutex.
void ClientCall::check(qint64 now)
{
    if (m_stop.load() == int(Stop::None)) {
        if (m_progressProbe) {
            const quint64 value = m_progressProbe();
            // Any difference counts as progress, a smaller value included.
            if (value != m_probeValue) {
                m_probeValue = value;
                m_lastProgressMs = now;
            }
        }
        const qint64 noProgressMs = qint64(m_noProgressSeconds.load()) * 1000;
        Stop reason = Stop::None;
        // When several conditions hold in one pass, the deadline wins over the external cancel,
        // and that over missing progress. With a limit of 60 seconds and progress last noted at
        // 10000 ms, the call stops in the first pass after 70000 ms.
        if (m_deadlineMs > 0 && now > m_deadlineMs)
            reason = Stop::DeadlinePassed;
        else if (m_externalCancel && m_externalCancel())
            reason = Stop::Cancelled;
        else if (noProgressMs > 0 && now - m_lastProgressMs.load() > noProgressMs)
            reason = Stop::NoProgress;
        if (reason != Stop::None) {
            int expected = int(Stop::None);
            // cancel() does not take the mutex and may have set a reason meanwhile; that one then
            // stays.
            if (m_stop.compare_exchange_strong(expected, int(reason)))
                m_stopSinceMs = now;
        }
    }
    if (m_stop.load() == int(Stop::None) || m_socketShut || m_socket < 0)
        return;
    // The grace period lets the call notice the stop and end in an orderly way before its socket
    // is cut.
    if (now - m_stopSinceMs.load() < kStopGraceMs)
        return;
    // The call did not end by itself: its blocked read or write returns once the socket is
    // shut down in both directions.
    ::shutdown(m_socket, SHUT_RDWR);
    // Keeps later passes from shutting the same socket down again.
    m_socketShut = true;
}

void ClientCall::cancelAll(const void* owner)
{
    ClientCallWatchdog& watchdog = ClientCallWatchdog::instance();
    {
        std::lock_guard<std::mutex> lock(watchdog.mutex);
        const qint64 now = nowMs();
        for (ClientCall* call : watchdog.calls) {
            // A null owner matches every registered call.
            if (owner && call->m_owner != owner)
                continue;
            int expected = int(Stop::None);
            if (call->m_stop.compare_exchange_strong(expected, int(Stop::Cancelled)))
                call->m_stopSinceMs = now;
        }
    }
    watchdog.wake.notify_all();
}

int ClientCall::runningCount()
{
    ClientCallWatchdog& watchdog = ClientCallWatchdog::instance();
    std::lock_guard<std::mutex> lock(watchdog.mutex);
    return int(watchdog.calls.size());
}

bool ClientCall::waitForNone(int timeoutMs)
{
    ClientCallWatchdog& watchdog = ClientCallWatchdog::instance();
    std::unique_lock<std::mutex> lock(watchdog.mutex);
    // Cancels nothing itself, so callers who want the calls to end early use cancelAll() first. A
    // negative time-out counts as 0 and just tests the current state.
    return watchdog.ended.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                                   [&watchdog] { return watchdog.calls.empty(); });
}
