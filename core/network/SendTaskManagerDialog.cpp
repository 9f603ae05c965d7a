/*
 * Shows the registry's send jobs in a table with totals above it, and lets the user cancel a job
 * or clear the ended ones. Button actions change the jobs or the registry, never the table
 * directly; the registry's signals and the button slots all end in populateTaskList, which
 * rebuilds every row from getAllTasks. The only link from a row back to its job is the full id
 * stored in the row's first cell.
 */
#include "SendTaskManagerDialog.h"

#include "SendTask.h"

#include "foundation/GlobalStyles.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// A null time means the moment has not been stamped or set; the caller supplies the text for that
// case, since it differs between start and end.
QString timeText(const QDateTime& time, const QString& none)
{
    return time.isNull() ? none : time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace

SendTaskManagerDialog::SendTaskManagerDialog(QWidget* parent) : QDialog(parent), m_manager(SendTaskManager::instance())
{
    // Must come first: populateTaskList and the connections below use the widgets created here.
    setupUI();
    populateTaskList();
    connect(m_refreshButton, &QPushButton::clicked, this, &SendTaskManagerDialog::onRefreshClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &SendTaskManagerDialog::onCancelTaskClicked);
    connect(m_clearButton, &QPushButton::clicked, this, &SendTaskManagerDialog::onClearCompletedClicked);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::accept);
    // The registry is never deleted here and may outlive the dialog; Qt drops these connections
    // when the dialog is destroyed.
    connect(m_manager, &SendTaskManager::taskAdded, this, &SendTaskManagerDialog::onTaskAdded);
    connect(m_manager, &SendTaskManager::taskStatusChanged, this, &SendTaskManagerDialog::onTaskStatusChanged);
    connect(m_manager, &SendTaskManager::taskProgressUpdated, this, &SendTaskManagerDialog::onTaskProgressUpdated);
    setWindowTitle(tr("发送任务管理"));
    resize(GlobalStyles::getScaledSize(800, 700), GlobalStyles::getScaledSize(600, 500));
}

void SendTaskManagerDialog::setupUI()
{
    setStyleSheet(GlobalStyles::dialogStyle());
    auto* layout = new QVBoxLayout(this);

    auto* counts = new QGroupBox(tr("统计信息"), this);
    counts->setStyleSheet(GlobalStyles::groupBoxStyle());
    auto* countsLayout = new QHBoxLayout(counts);
    m_totalLabel = new QLabel(tr("总任务数: 0"), counts);
    m_completedLabel = new QLabel(tr("已完成: 0"), counts);
    m_failedLabel = new QLabel(tr("已失败: 0"), counts);
    for (QLabel* label : {m_totalLabel, m_completedLabel, m_failedLabel}) {
        label->setStyleSheet(GlobalStyles::labelStyle());
        countsLayout->addWidget(label);
    }
    countsLayout->addStretch();
    layout->addWidget(counts);

    m_table = new QTableWidget(this);
    m_table->setStyleSheet(GlobalStyles::tableStyle());
    m_table->verticalHeader()->setDefaultSectionSize(GlobalStyles::getScaledSize(36, 32));
    // Set before the labels, because Qt applies header labels only to columns that exist.
    // populateTaskList fills the columns by number, so a change of order here must be made there
    // and in the resize lists below too.
    m_table->setColumnCount(8);
    m_table->setHorizontalHeaderLabels({tr("任务ID"), tr("目标服务器"), tr("文件数量"), tr("状态"), tr("进度"),
                                        tr("开始时间"), tr("结束时间"), tr("错误信息")});
    // Whole rows, one at a time: getSelectedTask relies on this when it takes the row of the first
    // selected item as the selection.
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    for (int column : {0, 1, 2, 3, 5, 6})
        m_table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // Progress and error text share the width that the content-sized columns leave over.
    for (int column : {4, 7})
        m_table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::Stretch);
    layout->addWidget(m_table);

    auto* buttons = new QHBoxLayout();
    m_refreshButton = new QPushButton(tr("刷新"), this);
    m_cancelButton = new QPushButton(tr("取消任务"), this);
    m_clearButton = new QPushButton(tr("清除已完成"), this);
    for (QPushButton* button : {m_refreshButton, m_cancelButton, m_clearButton}) {
        button->setStyleSheet(GlobalStyles::darkButtonStyle());
        buttons->addWidget(button);
    }
    buttons->addStretch();
    m_closeButton = new QPushButton(tr("关闭"), this);
    m_closeButton->setStyleSheet(GlobalStyles::blueButtonStyle());
    buttons->addWidget(m_closeButton);
    layout->addLayout(buttons);
}

void SendTaskManagerDialog::populateTaskList()
{
    // Dropping all rows first deletes the old items and progress bars and ends the selection, so a
    // slot that needs the selected job must fetch it before a rebuild.
    m_table->setRowCount(0);
    const QList<SendTask*> tasks = m_manager->getAllTasks();
    m_table->setRowCount(int(tasks.size()));
    int completed = 0;
    int failed = 0;
    for (int row = 0; row < tasks.size(); ++row) {
        const SendTask* task = tasks[row];
        // The text is cut for display only. QUuid text starts with a brace, so
        // "{1b4e28ba-2fa1-..." shows as "{1b4e28b...". Two jobs could look alike here, hence the
        // full id under UserRole for lookups.
        auto* id = new QTableWidgetItem(task->getId().left(8) + QStringLiteral("..."));
        id->setData(Qt::UserRole, task->getId());
        m_table->setItem(row, 0, id);
        const PeerConfig target = task->getTarget();
        // The name "CT" with host "pacs" and port 104 gives "CT (pacs:104)".
        m_table->setItem(row, 1, new QTableWidgetItem(QStringLiteral("%1 (%2:%3)").arg(target.name, target.host).arg(target.port)));
        m_table->setItem(row, 2, new QTableWidgetItem(QString::number(task->getTotalFiles())));
        m_table->setItem(row, 3, new QTableWidgetItem(task->getStatusString()));
        auto* progress = new QProgressBar();
        progress->setStyleSheet(GlobalStyles::progressBarStyle());
        // With 12 files of which 3 are sent, the bar stands at 25%. A total of 0 gives the range 0
        // to 0, which Qt draws as a busy indicator.
        progress->setRange(0, task->getTotalFiles());
        progress->setValue(task->getSentFiles());
        m_table->setCellWidget(row, 4, progress);
        m_table->setItem(row, 5, new QTableWidgetItem(timeText(task->getStartTime(), tr("未开始"))));
        m_table->setItem(row, 6, new QTableWidgetItem(timeText(task->getEndTime(), tr("进行中"))));
        m_table->setItem(row, 7, new QTableWidgetItem(task->getErrorMessage()));
        // Cancelled, pending and running jobs count in the total only: of 5 jobs with 2 completed
        // and 1 failed, the labels leave the other 2 unexplained.
        completed += task->getStatus() == SendTask::Completed ? 1 : 0;
        failed += task->getStatus() == SendTask::Failed ? 1 : 0;
    }
    m_totalLabel->setText(tr("总任务数: %1").arg(tasks.size()));
    m_completedLabel->setText(tr("已完成: %1").arg(completed));
    m_failedLabel->setText(tr("已失败: %1").arg(failed));
}

SendTask* SendTaskManagerDialog::getSelectedTask() const
{
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    // The selected item may be in any column, so the id is read from column 0 of its row. Looking
    // the job up by id instead of keeping a pointer in the row yields null once the job has left
    // the registry.
    const QTableWidgetItem* id = m_table->item(selected.first()->row(), 0);
    return id ? m_manager->getTask(id->data(Qt::UserRole).toString()) : nullptr;
}

void SendTaskManagerDialog::onRefreshClicked()
{
    populateTaskList();
}

// The job passed in is not needed: rows follow the registry's id order, so a new job may belong
// anywhere in the table, not just at its end.
void SendTaskManagerDialog::onTaskAdded(SendTask*)
{
    populateTaskList();
}

void SendTaskManagerDialog::onTaskStatusChanged(SendTask*)
{
    populateTaskList();
}

// Costs a full rebuild per signal, limited by setProgress staying silent when neither number
// changed.
void SendTaskManagerDialog::onTaskProgressUpdated(SendTask*, int, int)
{
    populateTaskList();
}

void SendTaskManagerDialog::updateTaskList()
{
    populateTaskList();
}

void SendTaskManagerDialog::onCancelTaskClicked()
{
    SendTask* task = getSelectedTask();
    if (!task) {
        QMessageBox::information(this, tr("提示"), tr("请先选择一个任务"));
        return;
    }
    // Reads the job's current status, not the text in the table.
    if (task->getStatus() == SendTask::Completed || task->getStatus() == SendTask::Cancelled) {
        QMessageBox::information(this, tr("提示"), tr("该任务已完成或已取消，无法再取消"));
        return;
    }
    // On the GUI thread the change signal is delivered within this call, so the table has already
    // been rebuilt when it returns. The job stays in the registry, listed as cancelled, until it
    // is cleared.
    task->setStatus(SendTask::Cancelled); // a running send stops after the instance in flight
    populateTaskList();
    QMessageBox::information(this, tr("提示"), tr("任务已取消"));
}

void SendTaskManagerDialog::onClearCompletedClicked()
{
    // The loop runs over a copy of the list, so removing jobs from the registry does not disturb
    // it, and deferred deletion keeps the pointers valid meanwhile. Pending and running jobs are
    // left alone.
    for (SendTask* task : m_manager->getAllTasks()) {
        const SendTask::Status status = task->getStatus();
        if (status == SendTask::Completed || status == SendTask::Cancelled || status == SendTask::Failed)
            m_manager->removeTask(task->getId());
    }
    // taskRemoved is not connected to this dialog, so one rebuild after the loop shows all
    // removals, before the message box opens.
    populateTaskList();
    QMessageBox::information(this, tr("提示"), tr("已完成任务已清除"));
}
