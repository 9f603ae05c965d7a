// NetworkClientManager: the viewer's DICOM client towards PACS peers.
//
// Every operation is synchronous and self-contained: it opens its own association, does its
// exchange, closes it and returns; callers run it on a worker thread. The connection test is
// a C-ECHO that counts as successful only when the peer answers with status success. The two
// queries are C-FINDs in the Study Root model: studies (filtered by Modalities in Study and a
// study date range) and the series of one study; responses are decoded from their character
// set into UTF-8 records (keys below).
//
// Timeouts are the association's own (ACSE and DIMSE); DCMTK's process-wide socket timeouts
// are left alone. No log line holds a patient's name or ID. No request takes a lock: queries,
// retrievals and sends of one object (the process-wide one included) run side by side, each on
// its own association and its caller's thread, so one request whose peer is slow or stuck
// holds no other up.
//
// Sending (C-STORE) proposes, per SOP class in the list, the file's own transfer syntax plus the
// uncompressed ones, and opens further associations when the list needs more contexts than one
// can hold. Every instance's outcome counts: the send succeeds only when every file handed in
// was stored (success or warning status). It takes no lock, so sends may overlap; each caller
// can follow its own send through SendHooks instead of the shared signals.
//
// Retrievals (C-MOVE into this node's storage server, C-GET on the client's own association)
// time out after a silence of the peer.
//
// Every query, retrieval and send also has an overall deadline and can be cancelled
// (cancelRequests on the object, cancelAllRequests for the whole process): the peer gets a
// C-CANCEL where the service has one, and an association that does not end within a short
// grace is cut (ClientCall). Queries and retrievals end the same way once they have made no
// progress for noProgressSeconds(): for a query no new response; for a retrieval no new
// sub-operation counted by the peer, no instance and no bytes of one received (for a C-MOVE the
// bytes this node's storage server receives). Pending responses therefore never extend a call
// beyond its deadline, nor beyond the no-progress bound when they report nothing new.
#pragma once

#include "NetworkResults.h"

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class ClientCall;
class OFCondition;
struct T_ASC_Association;

class ZEROVACORE_EXPORT NetworkClientManager : public QObject
{
    Q_OBJECT
public:
    // DIMSE timeout of one exchange (seconds): an echo, and the wait for each query response.
    static constexpr int kEchoTimeoutSeconds = 10;
    static constexpr int kQueryTimeoutSeconds = 60;
    static constexpr int kAcseTimeoutSeconds = 5;
    // Overall deadlines (seconds) of one call, whatever the peer answers meanwhile. A send's is
    // kSendDeadlineBaseSeconds plus kStoreTimeoutSeconds per file.
    static constexpr int kQueryDeadlineSeconds = 300;
    static constexpr int kRetrieveDeadlineSeconds = 3600;
    static constexpr int kSendDeadlineBaseSeconds = 300;
    // Seconds a query or retrieval may go without progress (see above).
    static constexpr int kNoProgressSeconds = 90;

    // The process-wide client, made on first use; lives until the process ends.
    static NetworkClientManager* instance();
    explicit NetworkClientManager(QObject* parent = nullptr);
    ~NetworkClientManager() override;

    // One C-ECHO, the connection test's single routine for every caller (testEchoConnection and
    // EchoTestWorker): association with the calling AE title "ECHOSCU" and `localAddress` as the
    // calling presentation address, bounded by the query deadline and cancelled with `owner`'s
    // calls (cancelRequests) or all calls. Every log line goes to `report` as it happens (`error`
    // true for the failure, which is reported once). Success (status 0x0000 only) carries
    // "连接测试成功", a failure its text.
    using EchoReport = std::function<void(bool error, const QString& line)>;
    static EchoTestResult runEcho(const QString& peerAeTitle, const QString& peerIp, int peerPort,
                                  const QString& localAddress, const void* owner, const EchoReport& report);
    // C-ECHO from "localhost:<storage port>"; true when the peer answered with status 0x0000.
    // Logs to the application log and emits echoCompleted.
    bool testEchoConnection(const QString& peerAeTitle, const QString& peerIp, int peerPort);
    // The same, as a record with "连接测试成功" or "连接测试失败".
    EchoTestResult performEchoTest(const QString& peerAeTitle, const QString& peerIp, int peerPort);

    // Study C-FIND. `modality` empty or "所有模态" does not restrict; `dateRange` is a DICOM
    // date or range ("20240101-20241231"), sent as given.
    QueryStudiesResult performQueryStudies(const QString& peerAeTitle, const QString& peerIp, int peerPort,
                                           const QString& modality, const QString& dateRange);
    bool queryStudies(const QString& peerAeTitle, const QString& peerIp, int peerPort, const QString& modality,
                      const QString& dateRange);
    // Series C-FIND of one study: the records, empty after a failure (`failure`, when given,
    // then holds the reason and is emptied on success).
    QList<QMap<QString, QString>> performQuerySeries(const QString& peerAeTitle, const QString& peerIp,
                                                     int peerPort, const QString& studyInstanceUID,
                                                     QString* failure = nullptr);

    // What one send reports to its own caller, on the sending thread, as it happens. Every
    // member may be empty. `cancelRequested` is asked after each instance: true stops the send
    // once the instance in flight is done.
    struct SendHooks
    {
        std::function<void(int sent, int total)> progress;
        std::function<void(const QString& filePath, const QString& error)> fileFailed;
        std::function<bool()> cancelRequested;
    };
    // How a send ended.
    struct SendOutcome
    {
        int total = 0;        // paths handed in
        int stored = 0;       // instances the peer stored
        QStringList failedFiles;
        bool cancelled = false;
        QString error;        // the sendError text; empty on success
    };
    static constexpr int kStoreTimeoutSeconds = 30;

    // C-STORE of `files`; true only when every file was stored. Emits the send signals below.
    bool sendDicomFiles(const QList<QString>& files, const QString& peerAeTitle, const QString& peerIp, int peerPort);
    bool sendDicomFiles(const QList<QString>& files, const QString& peerAeTitle, const QString& peerIp, int peerPort,
                        const SendHooks& hooks, SendOutcome* outcome);

    // Deadlines of this object's calls; 0 (or less) restores the default. A send deadline of 0
    // is derived from the number of files.
    void setQueryDeadlineSeconds(int seconds);
    void setRetrieveDeadlineSeconds(int seconds);
    void setSendDeadlineSeconds(int seconds);
    int queryDeadlineSeconds() const { return m_queryDeadlineSeconds; }
    int retrieveDeadlineSeconds() const { return m_retrieveDeadlineSeconds; }
    // The no-progress bound of this object's queries and retrievals; 0 (or less) restores the
    // default.
    void setNoProgressSeconds(int seconds);
    int noProgressSeconds() const { return m_noProgressSeconds; }

    // Asks every query, retrieval and send running on this object to stop; they end with
    // their failure ("操作已取消"). Safe from any thread.
    void cancelRequests();
    // The same for every client object of the process (closing the program).
    static void cancelAllRequests();
    // Waits until no client call of the process runs; false when some still run after `timeoutMs`.
    static bool waitForRequests(int timeoutMs);

    bool useCallbackProcessing() const;
    void setUseCallbackProcessing(bool use);

    // ---- retrieval of one series (NetworkClientRetrieve.cpp) ----

    // Silence (seconds) after which a retrieval gives up waiting for the peer's next response.
    static constexpr int kRetrieveTimeoutSeconds = 120;
    // How long a finished retrieval waits for the study database to list what it brought.
    static constexpr int kDatabaseWaitSeconds = 60;
    void setRetrieveTimeoutSeconds(int seconds);
    int retrieveTimeoutSeconds() const;

    // C-MOVE of one series to `localAeTitle` (this node's storage server). True only when the
    // peer's final status is success, no sub-operation failed, every instance reported stored
    // arrived in the image store and the study database lists it; otherwise moveError.
    bool moveSeries(const QString& peerAeTitle, const QString& peerIp, int peerPort, const QString& seriesUid,
                    const QString& studyUid, const QString& localAeTitle);
    // C-GET of one series on this association, filed like the storage server files. True only
    // when the final status is success, no sub-operation failed, every instance received was
    // stored and the study database lists them; otherwise getError.
    bool getSeries(const QString& peerAeTitle, const QString& peerIp, int peerPort, const QString& seriesUid,
                   const QString& studyUid);
    // Hands a file a C-GET stored to the study database.
    void onGetDicomFileReceived(const QString& filePath);

    class SeriesQueryCallback;
    class CustomStorageSCU;
    class CustomDcmSCU;
    class GetCallback;

Q_SIGNALS:
    void echoCompleted(bool success, QString message);
    void queryStarted();
    void queryProgress(int progress, int total);
    void queryCompleted(QList<QMap<QString, QString>> results);
    void queryError(QString error);
    void moveStarted();
    void moveProgress(int progress, int total);
    void moveCompleted(QString seriesUid);
    void moveError(QString error);
    void moveProgressUpdated(int processed, int total);
    void getStarted();
    void getProgressUpdated(int processed, int total);
    void getCompleted(QString seriesUid);
    void getError(QString error);
    void getDicomFileReceived(QString filePath);
    void sendStarted();
    void sendProgress(int progress, int total);
    void sendCompleted();
    void sendError(QString error);
    void sendFileStarted(QString filePath);
    void sendFileCompleted(QString filePath);
    void sendFileFailed(QString filePath, QString error);
    void logInfo(QString message, bool uiOutput = true);
    void logWarning(QString message, bool uiOutput = true);
    void logError(QString message, bool uiOutput = true);

private Q_SLOTS:
    void onMoveCompleted(QString seriesUid);
    void onMoveError(QString error);
    void onMoveProgressUpdated(int processed, int total);

private:
    Q_INVOKABLE bool isDicomFile(QString filePath);
    // Stores one file over an association that is already open.
    static OFCondition storeSCU(T_ASC_Association* assoc, const char* fname);

    // Read by requests running on other threads.
    std::atomic<bool> m_useCallbackProcessing{false};
    std::atomic<int> m_retrieveTimeoutSeconds{kRetrieveTimeoutSeconds};
    std::atomic<int> m_queryDeadlineSeconds{kQueryDeadlineSeconds};
    std::atomic<int> m_retrieveDeadlineSeconds{kRetrieveDeadlineSeconds};
    std::atomic<int> m_sendDeadlineSeconds{0};
    std::atomic<int> m_noProgressSeconds{kNoProgressSeconds};
};
