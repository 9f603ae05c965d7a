/*
 * Holds the state of send jobs and turns changes to it into signals. A job emits only when a value
 * really changes, and the registry relays those signals, so a listener connects once to the
 * registry rather than to each job. Jobs are children of the registry, keyed by their UUID text.
 * Removal takes a job out of the map at once but defers its deletion to the event loop.
 */
#include "SendTask.h"

#include <QMutexLocker>
#include <QUuid>

SendTask::SendTask(const QList<QString>& files, const PeerConfig& target, QObject* parent)
    : QObject(parent),
      m_id(QUuid::createUuid().toString()),
      m_files(files),
      m_target(target),
      m_totalFiles(int(files.size()))
{
}

QString SendTask::statusText(int status)
{
    // Takes an int, so a value outside the enum is possible and gets the text for unknown.
    switch (status) {
    case Pending:
        return tr("等待中");
    case Running:
        return tr("进行中");
    case Completed:
        return tr("已完成");
    case Failed:
        return tr("已失败");
    case Cancelled:
        return tr("已取消");
    default:
        return tr("未知");
    }
}

QString SendTask::getStatusString() const
{
    return statusText(m_status);
}

void SendTask::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    const QDateTime now = QDateTime::currentDateTime();
    if (status == Running) {
        // A start time already present is kept, while every new end state overwrites the end time:
        // failed at 10:00 and cancelled at 10:05 leaves 10:05.
        if (m_startTime.isNull())
            m_startTime = now;
    } else if (status == Completed || status == Failed || status == Cancelled) {
        m_endTime = now;
    }
    // Emitted last, so that slots read the new status together with its time stamp.
    Q_EMIT statusChanged(this);
}

void SendTask::setProgress(int sentFiles, int totalFiles)
{
    if (sentFiles == m_sentFiles && totalFiles == m_totalFiles)
        return;
    m_sentFiles = sentFiles;
    m_totalFiles = totalFiles;
    Q_EMIT progressChanged(this, sentFiles, totalFiles);
}

SendTaskManager* SendTaskManager::s_instance = nullptr;

SendTaskManager* SendTaskManager::instance()
{
    if (!s_instance) {
        qRegisterMetaType<SendTask*>("SendTask*"); // jobs travel in queued signals too
        s_instance = new SendTaskManager();
    }
    return s_instance;
}

SendTask* SendTaskManager::addTask(const QList<QString>& files, const PeerConfig& target)
{
    auto* task = new SendTask(files, target, this);
    connect(task, &SendTask::statusChanged, this, &SendTaskManager::taskStatusChanged);
    connect(task, &SendTask::progressChanged, this, &SendTaskManager::taskProgressUpdated);
    {
        QMutexLocker locker(&m_mutex);
        m_tasks.insert(task->getId(), task);
    }
    // Emitted after the lock is released: QMutex is not recursive, and a slot that calls
    // getAllTasks would deadlock.
    Q_EMIT taskAdded(task);
    return task;
}

SendTask* SendTaskManager::getTask(const QString& id) const
{
    QMutexLocker locker(&m_mutex);
    return m_tasks.value(id, nullptr);
}

QList<SendTask*> SendTaskManager::getAllTasks() const
{
    QMutexLocker locker(&m_mutex);
    return m_tasks.values();
}

int SendTaskManager::getTaskCount() const
{
    QMutexLocker locker(&m_mutex);
    return int(m_tasks.size());
}

void SendTaskManager::removeTask(const QString& id)
{
    SendTask* task = nullptr;
    {
        QMutexLocker locker(&m_mutex);
        task = m_tasks.take(id);
    }
    if (!task)
        return;
    // Cuts the relay first, so a job awaiting deletion no longer reaches the registry's listeners.
    task->disconnect(this);
    task->deleteLater();
    Q_EMIT taskRemoved(id);
}

void SendTaskManager::clearAllTasks()
{
    QList<SendTask*> tasks;
    {
        QMutexLocker locker(&m_mutex);
        tasks = m_tasks.values();
        m_tasks.clear();
    }
    for (SendTask* task : tasks) {
        task->disconnect(this);
        task->deleteLater();
    }
}
