// SendTaskManagerDialog: the list of send jobs (target, size, state, progress, times, error)
// with counts; cancels a job (its send stops after the instance in flight) and clears the
// finished ones. Every change of the registry rebuilds the list.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTableWidget;
class SendTask;
class SendTaskManager;

class ZEROVACORE_EXPORT SendTaskManagerDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SendTaskManagerDialog(QWidget* parent = nullptr);

    QTableWidget* table() const { return m_table; }

public Q_SLOTS:
    void onRefreshClicked();
    void onTaskAdded(SendTask* task);
    void onTaskStatusChanged(SendTask* task);
    void onTaskProgressUpdated(SendTask* task, int sentFiles, int totalFiles);
    void updateTaskList();
    void onCancelTaskClicked();
    void onClearCompletedClicked();

private:
    void setupUI();
    void populateTaskList();
    SendTask* getSelectedTask() const;

    QTableWidget* m_table = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_clearButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QLabel* m_totalLabel = nullptr;
    QLabel* m_completedLabel = nullptr;
    QLabel* m_failedLabel = nullptr;
    SendTaskManager* m_manager = nullptr;
};
