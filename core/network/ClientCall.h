// ClientCall: one running request of the DICOM client (query, retrieval, send) with its overall
// deadline and its cancel.
//
// The request's own thread asks stopRequested() between responses and ends the exchange the
// DICOM way (C-CANCEL where the service has it, otherwise no further instance). A peer that
// goes on answering "pending", or does not answer at all, cannot hold the call: a watchdog
// shuts the association's socket down once the call has been asked to stop (cancel, deadline
// passed, no progress for its bound, or the program closing) and has not ended within
// kStopGraceMs; the blocked DCMTK read or write then returns and the call ends with its
// failure. The socket is only shut down, never closed, here: the request's thread still owns
// and frees it.
//
// Progress is what the request's thread reports with noteProgress() (a new response of a
// query, a sub-operation or bytes of an instance of a retrieval), or a change of the value of
// the progress probe, which the watchdog reads. A call with a no-progress bound that sees none
// for that long is stopped (Stop::NoProgress) as if cancelled.
//
// Every call registers itself for its lifetime, so closing the program can cancel all of them
// (cancelAll) and wait for them to end (waitForNone).
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

#include <atomic>
#include <functional>

struct T_ASC_Association;
class DcmTransportLayer;

class ZEROVACORE_EXPORT ClientCall
{
public:
    // How long a call asked to stop may take to end by itself before its socket is shut down.
    static constexpr int kStopGraceMs = 2000;

    enum class Stop { None, Cancelled, DeadlinePassed, NoProgress };

    // `owner` groups calls for cancel(owner) (usually the client object; may be null);
    // `deadlineSeconds` <= 0 means no deadline.
    ClientCall(const void* owner, int deadlineSeconds);
    ~ClientCall();
    ClientCall(const ClientCall&) = delete;
    ClientCall& operator=(const ClientCall&) = delete;

    // The association whose socket the watchdog may shut down; detach before it is freed.
    void attach(T_ASC_Association* association);
    void attachSocket(int socket);
    void detach();
    // A transport layer for DcmSCU-based exchanges that attaches each connection it makes to
    // this call. Owned by the call.
    DcmTransportLayer* transportLayer();

    // Polled by the watchdog as well: true asks the call to stop (e.g. a job cancelled).
    void setExternalCancel(std::function<bool()> cancelled);

    // Seconds without progress after which the call is stopped; 0 (or less) for no bound. Setting
    // it counts as progress.
    void setNoProgressLimit(int seconds);
    void noteProgress();
    // Read by the watchdog (on its thread): each change of its value counts as progress.
    void setProgressProbe(std::function<quint64()> probe);

    void cancel();
    bool stopRequested() const;
    Stop stopReason() const;
    // "操作已取消", "超过总时限 (%1 秒)" or "超过 %1 秒没有进展"; empty while the call runs on.
    QString stopText() const;
    int deadlineSeconds() const { return m_deadlineSeconds; }

    // Cancels every running call of `owner` (all calls when null).
    static void cancelAll(const void* owner = nullptr);
    static int runningCount();
    // Waits until no call runs; false when some still run after `timeoutMs`.
    static bool waitForNone(int timeoutMs);

private:
    friend class ClientCallWatchdog;
    void check(qint64 nowMs);

    const void* m_owner;
    int m_deadlineSeconds;
    qint64 m_deadlineMs;
    std::atomic<int> m_stop{0};
    std::atomic<qint64> m_stopSinceMs{0};
    int m_socket = -1;            // guarded by the registry's mutex
    bool m_socketShut = false;    // guarded by the registry's mutex
    std::function<bool()> m_externalCancel; // set before the exchange starts
    std::atomic<int> m_noProgressSeconds{0};
    std::atomic<qint64> m_lastProgressMs{0};
    std::function<quint64()> m_progressProbe; // guarded by the registry's mutex
    quint64 m_probeValue = 0;                 // guarded by the registry's mutex
    DcmTransportLayer* m_layer = nullptr;
};
