// DicomScpService: the viewer's DICOM storage server.
//
// An application entity on one TCP port that answers C-ECHO and files every instance sent with
// C-STORE into the study image store (ReceivedInstanceStore), handing each stored file once to
// the study database (DataManager::onMoveDicomFileReceived, invoked by name, queued, so the
// import runs on the database's thread after the file is complete).
//
// startService() runs the listening loop on the calling thread (the storage thread) and returns
// when it ends. Several threads take connections and read their association requests at once
// (each request within a few seconds), so connections that send nothing hold up no one else;
// each acknowledged association is served on a thread of its own, so one peer that is silent,
// slow or mid-transfer holds no one else up; an association with no traffic for idleTimeout()
// seconds is aborted. Open associations are capped per peer (by its remote address,
// maxAssociationsPerPeer()) and in all (maxAssociations()): a request beyond a cap takes the
// place of the association that has waited longest for a command (at least kEvictableIdleMs;
// the peer's own when its cap is reached, anyone's when the total is), which is aborted; when
// none waits that long the request is refused for now. A peer that holds associations open and
// sends nothing therefore never locks the others out. Only the
// called AE title of this node is accepted; only verification and storage contexts are
// accepted, each with the first transfer syntax of ours that the peer proposed (Explicit VR
// Little Endian, Implicit VR Little Endian, then the compressed syntaxes the viewer decodes),
// and instances are stored as they came. An instance is acknowledged only once its file is
// whole on the disk (ReceivedInstanceStore); what a peer sends is logged with control bytes
// escaped.
//
// stopService() may be called from any thread: the loop ends within about a second, open
// associations end after their current message, and those still inside a transfer a few
// seconds later have their connection shut down. Counters and the last error are guarded by
// the object's mutex.
//
// Series completion: every stored file records activity for its series; the loop checks once a
// second and emits seriesCompleted for a series that has had no file for seriesCompletionDelay()
// seconds (30 by default).
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

struct T_ASC_Network;
class StorageScpAssociation;

class ZEROVACORE_EXPORT DicomScpService : public QObject
{
    Q_OBJECT
public:
    // Seconds an association may wait for a command or data (as DCMTK's default ACSE time-out).
    static constexpr int kDefaultIdleTimeoutSeconds = 30;
    static constexpr int kDefaultSeriesCompletionSeconds = 30;
    // Associations open at once in all, and from one remote address (half the places: a sender
    // with many parallel associations leaves as many to the others), beyond which a new one
    // takes an idle one's place or is refused (transiently, local limit).
    static constexpr int kDefaultMaxAssociations = 32;
    static constexpr int kDefaultMaxAssociationsPerPeer = 16;
    // How long an association must have waited for a command before a new one may take its place.
    static constexpr int kEvictableIdleMs = 2000;

    explicit DicomScpService(QObject* parent = nullptr);
    ~DicomScpService() override;

    // Takes the AE title from the settings (GlobalConfig::getLocalAETitle) and listens on `port`
    // until stopped or until the network cannot be opened. Returns true when the loop has ended
    // (at once when it already runs).
    bool startService(int port);
    // Asks the loop to end; emits serviceStopped on the calling thread. Nothing when not running.
    void stopService();
    // Makes this object's loop end (or never begin), also before startService has set the
    // running flag; emits nothing. For the owning thread's stop request.
    void abandon();

    bool isRunning() const;
    int port() const;
    void setPort(int port);
    QString aeTitle() const;
    void setAeTitle(const QString& aeTitle);
    // Seconds without traffic after which an association is aborted (default 30).
    int idleTimeout() const;
    void setIdleTimeout(int seconds);
    // Seconds after a series' last file until seriesCompleted (default 30).
    int seriesCompletionDelay() const;
    void setSeriesCompletionDelay(int seconds);
    // Associations served at once (default kDefaultMaxAssociations, 1 to 1000).
    int maxAssociations() const;
    void setMaxAssociations(int count);
    // Associations of one remote address served at once (default kDefaultMaxAssociationsPerPeer,
    // 1 to 1000; never more than maxAssociations()).
    int maxAssociationsPerPeer() const;
    void setMaxAssociationsPerPeer(int count);

    int getConnectionCount() const;
    int getReceivedCount() const;
    // Bytes of data sets every storage server of the process has received so far (any peer);
    // a running C-MOVE counts their growth as progress. Any thread.
    static quint64 receivedBytes();
    // Adds to receivedBytes (the association threads, as data arrives).
    static void noteReceivedBytes(quint64 count);
    // Why listening ended or could not start; empty when it did not fail.
    QString getLastErrorMessage() const;
    // Told once per run, on the storage thread, whether the port could be opened.
    void setListeningObserver(std::function<void(bool)> observer);

Q_SIGNALS:
    void serviceStarted();
    void serviceStopped();
    void serviceError(QString error);
    void associationStarted(QString peerAeTitle, QString peerIp);
    void associationReleased(QString peerAeTitle);
    void seriesCompleted(QString seriesUid);
    void seriesStarted(QString seriesUid, QString studyUid);
    void echoRequestReceived(QString peerAeTitle, QString peerIp);
    void storageRequestReceived(QString filePath);
    void logInfo(QString message, bool uiOutput = true);
    void logWarning(QString message, bool uiOutput = true);
    void logError(QString message, bool uiOutput = true);
    void transferCompleted();

private Q_SLOTS:
    void run();
    void onSeriesCheckTimer();

private:
    friend class StorageScpAssociation;

    void initializeDcmtk();
    void failListening(const QString& error);
    // Takes one new connection and reads its association request (a thread of its own).
    void acceptConnection();
    void acceptAssociation(struct T_ASC_Association* association);
    void reapAssociations(bool all);
    void endOpenAssociations();
    // Asks the open association of `peer` (any peer when empty) that has waited longest for a
    // command, at least kEvictableIdleMs, to end; false when there is none.
    bool evictIdleAssociation(const QString& peer);
    // Called by the association threads.
    void noteStored(const QString& filePath, const QString& studyUid, const QString& seriesUid);
    // An open association of `peer` ends (its place under both caps is free).
    void releaseSlot(const QString& peer);
    bool stopRequested() const { return m_stopFlag.load() || m_abandoned.load(); }

    QString m_aeTitle;
    int m_port = 104;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopFlag{false};
    std::atomic<bool> m_abandoned{false};
    mutable QMutex m_mutex;
    int m_connectionCount = 0;
    int m_receivedCount = 0;
    QString m_lastError;
    T_ASC_Network* m_network = nullptr;

    std::atomic<int> m_idleTimeout{kDefaultIdleTimeoutSeconds};
    std::atomic<int> m_seriesCompletionDelay{kDefaultSeriesCompletionSeconds};
    std::atomic<int> m_maxAssociations{kDefaultMaxAssociations};
    std::atomic<int> m_maxAssociationsPerPeer{kDefaultMaxAssociationsPerPeer};
    QMap<QString, int> m_peerConnections; // open associations by remote address; guarded by m_mutex
    QMutex m_associationMutex; // guards m_associations while request readers run
    std::atomic<int> m_requestReaders{0};
    QMap<QString, QDateTime> m_seriesActivity;   // guarded by m_mutex
    QMap<QString, QList<QString>> m_seriesFiles; // guarded by m_mutex
    QList<std::shared_ptr<StorageScpAssociation>> m_associations;
    std::function<void(bool)> m_listeningObserver;
};
