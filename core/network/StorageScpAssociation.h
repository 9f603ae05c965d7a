// StorageScpAssociation: one acknowledged association of the storage server, served on a
// thread of its own.
//
// It answers C-ECHO and C-STORE until the peer releases or aborts, the server is stopped (seen
// between messages, within a second), a message fails, or nothing arrives for the server's idle
// timeout, or the server evicts it (a new association takes its place while it waits for a
// command). A command the server does not serve aborts the association. Those told of a stored
// file (its database records, the server's count and signals, the log, the database's import)
// are told in order on a second thread of the association's, once the peer has its answer, so
// that the next instance is read meanwhile. Closing waits for them, then emits
// associationReleased and transferCompleted through the server.
#pragma once

#include <QString>

#include <cstdint>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

struct T_ASC_Association;
struct T_DIMSE_Message;
class DicomScpService;

class StorageScpAssociation
{
public:
    // `peer` is the remote address the association counts against (remoteAddressOf).
    StorageScpAssociation(DicomScpService& service, T_ASC_Association* association, const QString& peerAeTitle,
                          const QString& peerAddress, const QString& peer);
    ~StorageScpAssociation(); // waits for the thread
    StorageScpAssociation(const StorageScpAssociation&) = delete;
    StorageScpAssociation& operator=(const StorageScpAssociation&) = delete;

    void start();
    bool finished() const { return m_finished.load(); }
    void join();
    // Shuts the connection down so that a read waiting for the peer returns; any thread.
    void shutdownConnection();

    const QString& peer() const { return m_peer; }
    // Milliseconds it has been waiting for the peer's next command; -1 while a message is
    // handled or once it ends (or is evicted). Any thread.
    std::int64_t idleMs() const;
    // Makes the association end (aborted) within a second if it is waiting for a command; false
    // when it is not, or was evicted already. Any thread.
    bool evict();

    // The numeric address the association's connection comes from; empty when unknown.
    static QString remoteAddressOf(T_ASC_Association* association);

private:
    void serve();
    // False when the association must end.
    bool handleEcho(T_DIMSE_Message& message, unsigned char presentationContextId);
    bool handleStore(T_DIMSE_Message& message, unsigned char presentationContextId);
    void close(bool abort);
    // Runs `notice` on the notice thread after those given before (started with the first).
    void tell(std::function<void()> notice);
    // Returns once every notice given has run; the notice thread has ended then.
    void endNotices();
    // Gives the association's place under the server's cap back (once; the association thread).
    void releaseSlot();
    // Bounds each read of the connection by the idle time-out, so that a data set can be read
    // with blocking reads; false when the bound cannot be set.
    bool boundReads();

    DicomScpService& m_service;
    T_ASC_Association* m_association;
    QString m_peerAeTitle;
    QString m_peerAddress;
    QString m_peer;
    std::thread m_thread;
    std::atomic<bool> m_finished{false};
    std::atomic<std::int64_t> m_waitingSinceMs{0}; // 0 while busy
    std::atomic<bool> m_evicted{false};
    std::mutex m_connectionMutex; // guards the connection against a shutdown while it is dropped
    bool m_connectionOpen = true;
    bool m_storedAny = false; // a file of this association was handed to the database
    bool m_holdsSlot = true;  // counted among the server's open associations
    int m_readBoundSeconds = 0; // the bound on each read set on the connection; 0: none yet
    std::thread m_noticeThread;
    std::mutex m_noticeMutex;
    std::condition_variable m_noticeWake;
    std::deque<std::function<void()>> m_notices;
    bool m_noticesEnd = false;
};
