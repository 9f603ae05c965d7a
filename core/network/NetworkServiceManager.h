// NetworkServiceManager: the GUI-side owner of the storage server.
//
// Keeps the storage AE title and port, starts and stops the storage thread and re-emits its
// signals under its own names, on the GUI thread. instance() is the first manager ever made,
// which the study database creates and which never runs a server; the transfer manager owns a
// second one on which the server runs. Files reach the database through the server's own
// hand-over, never through a signal of a manager.
//
// Every public operation takes the manager's mutex; signals are emitted after it is released,
// so receivers may call back into the manager. A server that cannot open its port is reported
// by storageServiceError and kept as getLastStorageError() until the next start.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QMutex>
#include <QObject>
#include <QString>

class DicomScpService;
class DicomStorageScpThread;

class ZEROVACORE_EXPORT NetworkServiceManager : public QObject
{
    Q_OBJECT
public:
    explicit NetworkServiceManager(QObject* parent = nullptr);
    ~NetworkServiceManager() override;

    // The first manager constructed (one without parent is made on first use).
    static NetworkServiceManager* instance();

    void setStorageAeTitle(const QString& aeTitle);
    void setStoragePort(int port);
    QString storageAeTitle() const;
    int storagePort() const;
    // Seconds without traffic after which the server aborts an association (the server's
    // default, some minutes, when 0) and the delay of seriesCompleted; both apply from the next
    // start.
    void setStorageIdleTimeout(int seconds);
    void setSeriesCompletionDelay(int seconds);

    bool isStorageServiceRunning() const;
    int getStorageConnectionCount() const;
    int getStorageReceivedCount() const;
    QString getLastStorageError() const;

    // Starts the storage thread on `port` and waits (up to a few seconds) until the server has
    // tried to open it: false when the port could not be opened (storageServiceError has then
    // been emitted), true when it listens or was already running.
    bool startStorageService(int port);
    // Stops the server and waits for its thread; emits storageServiceStopped.
    void stopStorageService();

public Q_SLOTS:
    void handleTransferCompleted();

Q_SIGNALS:
    void storageServiceStarted();
    void storageServiceStopped();
    void storageServiceError(QString error);
    void associationStarted(QString peerAeTitle, QString peerIp);
    void associationReleased(QString peerAeTitle);
    void seriesCompleted(QString seriesUid);
    void echoRequestReceived(QString peerAeTitle, QString peerIp);
    void storageRequestReceived(QString filePath);
    void logInfo(QString message, bool uiOutput = true);
    void logWarning(QString message, bool uiOutput = true);
    void logError(QString message, bool uiOutput = true);
    void transferCompleted();

private:
    // A counter of the current service; 0 when no server runs.
    int runningServiceCount(int (DicomScpService::*counter)() const) const;

    DicomStorageScpThread* m_storageThread = nullptr;
    QString m_aeTitle;
    int m_port = 104;
    int m_idleTimeout = 0;
    int m_seriesCompletionDelay = -1;
    mutable QMutex m_mutex;
    QString m_lastError;

    static NetworkServiceManager* s_instance;
};
