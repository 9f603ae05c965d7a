// One send on a thread of its own: DicomSendThread owns a QThread and a DicomSendWorker moved
// onto it; the worker runs NetworkClientManager::sendDicomFiles and reports this send's own
// progress, per-file failures and outcome as they happen. The worker is deleted when its
// thread finishes. cancel() stops the send once the instance in flight is done.
//
// runTask() drives a registered job with it, the same way for every caller: the job follows
// the send's progress and outcome, and a job set to Cancelled (from the job dialog) stops it.
#pragma once

#include "foundation/PeerConfig.h"
#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class QThread;
class SendTask;

class ZEROVACORE_EXPORT DicomSendWorker : public QObject
{
    Q_OBJECT
public:
    DicomSendWorker(const QList<QString>& files, const PeerConfig& target, QObject* parent = nullptr);
    // Safe from any thread.
    void cancel() { m_cancel->store(true); }

public Q_SLOTS:
    void startSend();

Q_SIGNALS:
    void sendProgress(int current, int total);
    void sendFileFailed(QString filePath, QString error);
    void sendCompleted();
    void sendError(QString error);
    void sendCancelled(QString message);

private:
    QList<QString> m_files;
    QString m_name;
    QString m_aeTitle;
    QString m_host;
    int m_port = 0;
    std::shared_ptr<std::atomic_bool> m_cancel = std::make_shared<std::atomic_bool>(false);
};

class ZEROVACORE_EXPORT DicomSendThread : public QObject
{
    Q_OBJECT
public:
    DicomSendThread(const QList<QString>& files, const PeerConfig& target, QObject* parent = nullptr);
    ~DicomSendThread() override;

    void start();
    void cancel();
    bool isRunning() const;

    // Registers nothing: starts a send for `task` (already in the registry), owned by `caller`.
    static DicomSendThread* runTask(SendTask* task, QObject* caller);

    // Closing the program: cancels every running send (the instance in flight is cut after a
    // short grace) and waits up to `timeoutMs` for their threads; true when all have ended.
    // GUI thread only.
    static bool stopAll(int timeoutMs);

Q_SIGNALS:
    void sendProgress(int current, int total);
    void sendFileFailed(QString filePath, QString error);
    void sendCompleted();
    void sendError(QString error);
    void sendCancelled(QString message);

private:
    void windDown();

    QList<QString> m_files;
    PeerConfig m_target;
    QThread* m_thread = nullptr;
    DicomSendWorker* m_worker = nullptr;
    bool m_started = false;
};
