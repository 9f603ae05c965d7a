// DicomStorageScpThread: the thread the storage server listens on.
//
// Each run creates a DicomScpService, forwards its signals under the same names and runs it
// until its loop ends; the service is deleted at the end of the run. The current service is
// held under a mutex and shared with callers for the length of a call, so a stop request never
// reaches a service that is being deleted. The thread is never terminated: a stop request ends
// the server within a few seconds (see DicomScpService).
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <memory>

class DicomScpService;

class ZEROVACORE_EXPORT DicomStorageScpThread : public QThread
{
    Q_OBJECT
public:
    explicit DicomStorageScpThread(QObject* parent = nullptr);
    ~DicomStorageScpThread() override;

    void setConfiguration(const QString& aeTitle, int port);
    // Idle timeout of associations of the next run, in seconds (DicomScpService's default when
    // 0), and the series-completion delay.
    void setIdleTimeout(int seconds);
    void setSeriesCompletionDelay(int seconds);
    // The current service; null outside run(). Use currentService() to keep it alive for a call.
    DicomScpService* getService() const;
    std::shared_ptr<DicomScpService> currentService() const;
    // Stops the current service (serviceStopped is emitted on the calling thread, outside any
    // lock of this object).
    void requestStop();
    // Forgets an earlier stop request and the previous run's listening state; called before
    // start().
    void prepareRun();

    // Started with start(), waits until this run's service has tried to open its port: true
    // when it listens, false when it could not (or the run ended first) or `timeoutMs` passed.
    bool waitUntilListening(int timeoutMs);
    // The last error of the most recent run that has ended; empty when it ended without one.
    QString lastRunError() const;

Q_SIGNALS:
    void serviceStarted();
    void serviceStopped();
    void serviceError(QString error);
    void associationStarted(QString peerAeTitle, QString peerIp);
    void associationReleased(QString peerAeTitle);
    void seriesCompleted(QString seriesUid);
    void echoRequestReceived(QString peerAeTitle, QString peerIp);
    void storageRequestReceived(QString filePath);
    void logInfo(QString message, bool uiOutput = true);
    void logWarning(QString message, bool uiOutput = true);
    void logError(QString message, bool uiOutput = true);
    void transferCompleted();

protected:
    void run() override;

private:
    enum class ListenState { Pending, Listening, Failed };

    QString m_aeTitle;
    int m_port = 104;
    int m_idleTimeout = 0;
    int m_seriesCompletionDelay = -1;
    mutable QMutex m_mutex; // guards everything below and the configuration
    QWaitCondition m_listenChanged;
    std::shared_ptr<DicomScpService> m_service;
    ListenState m_listenState = ListenState::Pending;
    bool m_stopRequested = false;
    QString m_lastRunError;
};
