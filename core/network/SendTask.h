// The send queue: SendTask, the record of one send job, and SendTaskManager, the process-wide
// registry of jobs that the job dialog lists.
//
// Jobs and the registry live on the GUI thread and are changed only there. The registry
// forwards each job's status and progress changes as taskStatusChanged/taskProgressUpdated,
// always after releasing its mutex.
#pragma once

#include "foundation/PeerConfig.h"
#include "foundation/ZerovaCoreExport.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

class ZEROVACORE_EXPORT SendTask : public QObject
{
    Q_OBJECT
public:
    enum Status { Pending = 0, Running = 1, Completed = 2, Failed = 3, Cancelled = 4 };
    Q_ENUM(Status)

    SendTask(const QList<QString>& files, const PeerConfig& target, QObject* parent = nullptr);

    QString getId() const { return m_id; }
    QList<QString> getFiles() const { return m_files; }
    PeerConfig getTarget() const { return m_target; }
    Status getStatus() const { return m_status; }
    QString getStatusString() const;
    static QString statusText(int status);
    int getSentFiles() const { return m_sentFiles; }
    int getTotalFiles() const { return m_totalFiles; }
    QDateTime getStartTime() const { return m_startTime; }
    QDateTime getEndTime() const { return m_endTime; }
    QString getErrorMessage() const { return m_errorMessage; }

    // A change stamps the start (first Running) or end (Completed/Failed/Cancelled) time and
    // emits statusChanged; the current value changes nothing.
    void setStatus(Status status);
    void setProgress(int sentFiles, int totalFiles);
    void setStartTime(const QDateTime& time) { m_startTime = time; }
    void setEndTime(const QDateTime& time) { m_endTime = time; }
    void setErrorMessage(const QString& message) { m_errorMessage = message; }

Q_SIGNALS:
    void statusChanged(SendTask* task);
    void progressChanged(SendTask* task, int sentFiles, int totalFiles);

private:
    QString m_id;
    QList<QString> m_files;
    PeerConfig m_target;
    Status m_status = Pending;
    int m_sentFiles = 0;
    int m_totalFiles = 0;
    QDateTime m_startTime;
    QDateTime m_endTime;
    QString m_errorMessage;
};

class ZEROVACORE_EXPORT SendTaskManager : public QObject
{
    Q_OBJECT
public:
    // The registry, made without parent on first call (GUI thread only).
    static SendTaskManager* instance();

    SendTask* addTask(const QList<QString>& files, const PeerConfig& target);
    SendTask* getTask(const QString& id) const;
    // By id text (the map's order), not by creation.
    QList<SendTask*> getAllTasks() const;
    int getTaskCount() const;
    void removeTask(const QString& id);
    void clearAllTasks();

Q_SIGNALS:
    void taskAdded(SendTask* task);
    void taskStatusChanged(SendTask* task);
    void taskRemoved(QString taskId);
    void taskProgressUpdated(SendTask* task, int sentFiles, int totalFiles);

private:
    SendTaskManager() = default;

    static SendTaskManager* s_instance;
    QMap<QString, SendTask*> m_tasks;
    mutable QMutex m_mutex;
};
