// ServerSelectionDialog: the window, the peer box, the connection test and closing. The image
// tree is in ServerSelectionDialogTree.cpp.
#include "ServerSelectionDialog.h"

#include "NetworkClientManager.h"
#include "TreeCheckBoxStyle.h"

#include "database/DataManager.h"
#include "database/IndependentThumbnailLoader.h"
#include "foundation/GlobalConfig.h"
#include "foundation/GlobalStyles.h"
#include "foundation/LogManager.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Builds the send dialog's widgets, fills the peer box, runs the connection test on a worker
// thread and shuts the dialog down. Construction order matters: widgets first, then signal
// connections, then the peer list, the image rows and the default checks, because each stage uses
// what the one before it made. The test result travels from the worker back to the dialog as a
// signal, and the send button depends on both the chosen peer and the checked images. The closing
// paths meet in stopThumbnails, whose m_closing flag makes late results fall away.
void log(LogManager::LogLevel level, const QString& message)
{
    LogManager::instance()->log(level, message, false);
}

} // namespace

// Atomic because the test threads change it while another thread may be reading it through
// activeCount.
std::atomic_int ServerTestThread::s_active{0};

ServerTestThread::ServerTestThread(const QString& aeTitle, const QString& host, int port, QObject* parent)
    : QThread(parent), m_aeTitle(aeTitle), m_host(host), m_port(port)
{
}

ServerTestThread::~ServerTestThread() = default;

int ServerTestThread::activeCount()
{
    return s_active.load();
}

// Runs on the new thread, so the blocking echo does not freeze the window. It touches no widget
// and reports only through testCompleted.
void ServerTestThread::run()
{
    ++s_active;
    const EchoTestResult result = NetworkClientManager::instance()->performEchoTest(m_aeTitle, m_host, m_port);
    // Emitted before the counter drops, so once activeCount falls back to zero the results of the
    // counted runs have already been posted to their receivers.
    Q_EMIT testCompleted(result.success, result.message);
    --s_active;
}

ServerSelectionDialog::ServerSelectionDialog(const QString& studyId, SendType sendType, const QString& targetId,
                                             DataManager* dataManager, QWidget* parent)
    : QDialog(parent), m_studyId(studyId), m_targetId(targetId), m_sendType(sendType), m_dataManager(dataManager)
{
    // A child of the dialog, so it is freed with it. It has to exist before setupConnections,
    // which connects to its thumbnailLoaded signal.
    m_thumbnailLoader = new IndependentThumbnailLoader(dataManager->getThumbnailManager(), this);
    m_lazyLoadTimer = new QTimer(this);
    log(LogManager::Info, QStringLiteral("ServerSelectionDialog: 构造函数调用 - studyId=%1, sendType=%2, targetId=%3")
                              .arg(studyId)
                              .arg(int(sendType))
                              .arg(targetId));
    setupUI();
    // Connected before the box is filled on purpose: the first peer added becomes current, and
    // that signal is what sets m_serverSelected.
    setupConnections();
    populateServerList();
    populateImageList();
    // Needs the rows of populateImageList. Its closing updateSelectionCount is the first one that
    // can enable the send button, since no image is checked earlier.
    selectDefaultItems();
    // Late enough although populateImageList has already started the timer: a timeout is delivered
    // only from the event loop, which does not run inside this constructor.
    connect(m_lazyLoadTimer, &QTimer::timeout, this, &ServerSelectionDialog::loadNextBatch);
}

ServerSelectionDialog::~ServerSelectionDialog()
{
    // A connection test still running finishes on its own; its report has no receiver left.
    m_lazyLoadTimer->stop();
}

// Creates the widgets and layouts but connects nothing, so no handler can run while members it
// uses are still null.
void ServerSelectionDialog::setupUI()
{
    setWindowTitle(tr("选择目标服务器和图像"));
    setMinimumWidth(GlobalStyles::getScaledSize(800, 700));
    setMinimumHeight(GlobalStyles::getScaledSize(600, 500));
    const QString comboStyle =
        QStringLiteral("QComboBox {    background-color: %1;    color: white;    border: 1px solid %2;    "
                       "border-radius: 6px;    padding: 8px 12px;    font-size: 13px;}QComboBox:hover {    "
                       "border: 1px solid %3;}QComboBox::drop-down {    border: none;    width: 20px;}"
                       "QComboBox QAbstractItemView {    background-color: %1;    color: white;    "
                       "selection-background-color: %3;    border: 1px solid %2;}")
            .arg(GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BORDER_DARK, GlobalStyles::COLOR_ACCENT_BLUE);
    const QString groupStyle = QStringLiteral(
        "QGroupBox { background-color: #3D4159; color: white; font-weight: bold; border: 1px solid #5A5F7A; "
        "border-radius: 6px; margin-top: 12px; padding-top: 10px; }QGroupBox::title { subcontrol-origin: margin; "
        "left: 10px; padding: 0 5px; }QLabel { color: white; font-size: 13px; background-color: transparent; }");
    // One sheet for the whole dialog. Where selectors weigh the same, the later part wins, so the
    // combo and group rules come after the shared ones.
    setStyleSheet(GlobalStyles::dialogStyle() + GlobalStyles::darkButtonStyle() + comboStyle + groupStyle);

    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(10, 10, 10, 10);

    auto* serverGroup = new QGroupBox(tr("服务器设置"), this);
    auto* serverRow = new QHBoxLayout(serverGroup);
    serverRow->addWidget(new QLabel(tr("目标服务器:"), serverGroup));
    m_serverCombo = new QComboBox(serverGroup);
    m_serverCombo->setObjectName(QStringLiteral("serverCombo"));
    serverRow->addWidget(m_serverCombo, 1);
    m_testButton = new QPushButton(tr("测试连接"), serverGroup);
    serverRow->addWidget(m_testButton);
    mainLayout->addWidget(serverGroup);

    auto* imageGroup = new QGroupBox(tr("图像选择"), this);
    auto* imageLayout = new QVBoxLayout(imageGroup);
    auto* treeButtons = new QHBoxLayout();
    m_selectAllButton = new QPushButton(tr("全选"), imageGroup);
    m_deselectAllButton = new QPushButton(tr("取消全选"), imageGroup);
    m_expandAllButton = new QPushButton(tr("展开全部"), imageGroup);
    m_collapseAllButton = new QPushButton(tr("折叠全部"), imageGroup);
    for (QPushButton* button : {m_selectAllButton, m_deselectAllButton, m_expandAllButton, m_collapseAllButton})
        treeButtons->addWidget(button);
    treeButtons->addStretch();
    m_countLabel = new QLabel(tr("已选择 0 个图像"), imageGroup);
    m_countLabel->setObjectName(QStringLiteral("countLabel"));
    treeButtons->addWidget(m_countLabel);
    imageLayout->addLayout(treeButtons);

    m_imageTree = new QTreeWidget(imageGroup);
    m_imageTree->setColumnCount(4);
    m_imageTree->setHeaderLabels({tr("选择"), tr("预览"), tr("序列/图像信息"), tr("描述")});
    m_imageTree->setColumnWidth(0, 80);
    m_imageTree->setColumnWidth(1, 80);
    m_imageTree->setColumnWidth(2, 200);
    m_imageTree->header()->setStretchLastSection(true);
    // Matches the thumbnail side requested in loadNextBatch; a smaller icon size here would shrink
    // the previews when they are drawn.
    m_imageTree->setIconSize(QSize(64, 64));
    // Series rows ask for a height of 32 and image rows for 70. With uniform heights the view
    // would apply one row's height to all of them.
    m_imageTree->setUniformRowHeights(false);
    m_imageTree->setAnimated(true);
    m_imageTree->setIndentation(20);
    m_imageTree->setRootIsDecorated(true);
    // The seven values go in with one arg call, in the order %1 to %7. %4 colours the selected row
    // while the tree is active, %5 while it is not.
    m_imageTree->setStyleSheet(
        QStringLiteral(
            "QTreeWidget {    background-color: %1;    border: none;    border-radius: 6px;    color: %2;    "
            "font-size: 11px;}QTreeWidget::item {    padding: 4px;    border-bottom: 1px solid %3;}"
            "QTreeWidget::item:selected {    background-color: %4;    color: white;}"
            "QTreeWidget::item:selected:active {    background-color: %4;    color: white;}"
            "QTreeWidget::item:selected:!active {    background-color: %5;    color: white;}"
            "QTreeWidget::item:hover {    background-color: %6;}QHeaderView::section {    background-color: %7;    "
            "color: %2;    padding: 8px;    border: none;    border-bottom: 1px solid %3;    font-weight: bold;    "
            "font-size: 11px;}")
            .arg(GlobalStyles::COLOR_TABLE_BG, GlobalStyles::COLOR_TEXT_DARK, GlobalStyles::COLOR_TABLE_GRID,
                 GlobalStyles::COLOR_ACCENT_BLUE, QStringLiteral("#6B7280"), GlobalStyles::COLOR_TABLE_HOVER,
                 GlobalStyles::COLOR_TABLE_HEADER) +
        GlobalStyles::branchIndicatorStyle());
    // Made after the tree, so that the tree (freed first among the dialog's children) never
    // outlives the style it draws with.
    m_checkBoxStyle = new TreeCheckBoxStyle();
    // QWidget::setStyle does not take ownership, so without a parent the style would never be
    // freed.
    m_checkBoxStyle->setParent(this);
    m_imageTree->setStyle(m_checkBoxStyle);
    imageLayout->addWidget(m_imageTree);
    mainLayout->addWidget(imageGroup, 1);

    m_statusLabel = new QLabel(tr("请选择目标服务器"), this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setWordWrap(true);
    mainLayout->addWidget(m_statusLabel);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    m_sendButton = new QPushButton(tr("发送"), this);
    m_cancelButton = new QPushButton(tr("取消"), this);
    buttons->addWidget(m_sendButton);
    buttons->addWidget(m_cancelButton);
    mainLayout->addLayout(buttons);

    m_sendButton->setDefault(true);
    // Stays off until updateSelectionCount finds both a peer and a checked image.
    m_sendButton->setEnabled(false);
}

void ServerSelectionDialog::setupConnections()
{
    connect(m_serverCombo, &QComboBox::currentIndexChanged, this, &ServerSelectionDialog::onServerSelectionChanged);
    connect(m_testButton, &QPushButton::clicked, this, &ServerSelectionDialog::onTestConnection);
    // Goes to the dialog's own accept, so the thumbnail work is stopped before the dialog closes.
    connect(m_sendButton, &QPushButton::clicked, this, &ServerSelectionDialog::accept);
    connect(m_cancelButton, &QPushButton::clicked, this, &ServerSelectionDialog::reject);
    connect(m_selectAllButton, &QPushButton::clicked, this, &ServerSelectionDialog::onSelectAllClicked);
    connect(m_deselectAllButton, &QPushButton::clicked, this, &ServerSelectionDialog::onDeselectAllClicked);
    connect(m_expandAllButton, &QPushButton::clicked, this, &ServerSelectionDialog::onExpandAllClicked);
    connect(m_collapseAllButton, &QPushButton::clicked, this, &ServerSelectionDialog::onCollapseAllClicked);
    connect(m_imageTree, &QTreeWidget::itemChanged, this, &ServerSelectionDialog::onTreeItemChanged);
    // Expanding or collapsing a series rewrites its arrow. That text change raises itemChanged for
    // column 2, which onTreeItemChanged ignores.
    connect(m_imageTree, &QTreeWidget::itemExpanded, this, &ServerSelectionDialog::updateSeriesRowText);
    connect(m_imageTree, &QTreeWidget::itemCollapsed, this, &ServerSelectionDialog::updateSeriesRowText);
    connect(m_thumbnailLoader, &IndependentThumbnailLoader::thumbnailLoaded, this,
            &ServerSelectionDialog::onThumbnailLoaded);
}

void ServerSelectionDialog::populateServerList()
{
    // Must be filled before the box changes: clear and addItem can call onServerSelectionChanged
    // at once, and it looks the index up in this list. Box row i stands for m_servers[i].
    m_servers = GlobalConfig::instance()->getPeerList();
    m_serverCombo->clear();
    for (const PeerConfig& peer : std::as_const(m_servers))
        m_serverCombo->addItem(QStringLiteral("%1 (%2:%3)").arg(peer.name, peer.host).arg(peer.port));
    // Set after the loop, so this text replaces the one that onServerSelectionChanged wrote when
    // the first peer became current.
    if (!m_servers.isEmpty()) {
        m_statusLabel->setText(tr("已加载 %1 个服务器配置").arg(m_servers.size()));
    } else {
        m_statusLabel->setText(tr("未找到服务器配置，请先在设置中添加服务器"));
        // Needed here because a box that was already empty sends no index change, so
        // onServerSelectionChanged would not turn the button off.
        m_testButton->setEnabled(false);
    }
}

void ServerSelectionDialog::onServerSelectionChanged(int index)
{
    // An emptied box reports index -1. Clearing m_serverSelected also keeps later check changes
    // from enabling the send button.
    if (index < 0 || index >= m_servers.size()) {
        m_serverSelected = false;
        m_testButton->setEnabled(false);
        m_sendButton->setEnabled(false);
        m_statusLabel->setText(tr("请选择目标服务器"));
        return;
    }
    // Set before updateSelectionCount, which reads it to decide whether sending is possible.
    m_serverSelected = true;
    m_testButton->setEnabled(true);
    m_statusLabel->setText(tr("已选择服务器: %1").arg(m_servers[index].name));
    updateSelectionCount();
}

void ServerSelectionDialog::onTestConnection()
{
    const int index = m_serverCombo->currentIndex();
    if (index < 0 || index >= m_servers.size())
        return;
    // A copy, so the test keeps its peer even if the list is loaded again meanwhile.
    const PeerConfig peer = m_servers[index];
    m_testButton->setEnabled(false);
    m_statusLabel->setText(tr("正在测试连接到 %1...").arg(peer.name));
    // No parent: the thread outlives a dialog closed during the test and frees itself.
    auto* thread = new ServerTestThread(peer.aeTitle, peer.host, peer.port);
    m_testThread = thread;
    // The signal is emitted on the worker while the dialog lives on the GUI thread, so Qt queues
    // the call and the slot may touch widgets. Destroying the dialog breaks the connection.
    connect(thread, &ServerTestThread::testCompleted, this, &ServerSelectionDialog::onTestCompleted);
    // Deletes the thread object only after run has returned; destroying a QThread that is still
    // running aborts the program.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void ServerSelectionDialog::onTestCompleted(bool success, const QString& message)
{
    if (m_closing)
        return; // the dialog was closed during the test
    // Follows the current choice instead of plain true, since the box may have lost its peer while
    // the test ran.
    m_testButton->setEnabled(m_serverSelected);
    if (success) {
        m_statusLabel->setText(tr("连接测试成功: %1").arg(message));
        log(LogManager::Info, QStringLiteral("服务器连接测试成功: %1").arg(message));
    } else {
        m_statusLabel->setText(tr("连接测试失败: %1").arg(message));
        log(LogManager::Warning, QStringLiteral("服务器连接测试失败: %1").arg(message));
    }
}

PeerConfig ServerSelectionDialog::getSelectedServer() const
{
    // -1 when the box is empty, which the range check below turns into the fallback record.
    const int index = m_serverCombo->currentIndex();
    if (index >= 0 && index < m_servers.size())
        return m_servers[index];
    PeerConfig none;
    none.port = 104;
    return none;
}

// May run twice for one closing, since accept and reject hide the dialog and hideEvent calls it
// again; repeating it changes nothing. Nothing resets m_closing, so a dialog serves one showing.
void ServerSelectionDialog::stopThumbnails()
{
    // Set first, so that loadNextBatch, onThumbnailLoaded and onTestCompleted already drop out
    // while the loader is being stopped.
    m_closing = true;
    m_lazyLoadTimer->stop();
    m_thumbnailLoader->clearTasks();
    m_thumbnailLoader->stopAllTasks();
}

void ServerSelectionDialog::accept()
{
    stopThumbnails();
    QDialog::accept();
}

void ServerSelectionDialog::reject()
{
    stopThumbnails();
    QDialog::reject();
}

// Covers a plain hide that goes through neither accept nor reject.
void ServerSelectionDialog::hideEvent(QHideEvent* event)
{
    m_hidden = true;
    stopThumbnails();
    QDialog::hideEvent(event);
}

void ServerSelectionDialog::showOutcome(QWidget* owner, bool failed, const QString& title, const QString& text)
{
    // Not a box on the stack: one parented to the owner would be deleted twice when the owner
    // goes while the box waits in its own event loop.
    auto* box = new QMessageBox(failed ? QMessageBox::Warning : QMessageBox::Information, title, text,
                                QMessageBox::Ok, owner);
    // Frees the box when the user closes it; if the owner goes first, the parent link frees it
    // instead.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Has to be set before show, as a change of modality has no effect on a visible window. Unlike
    // exec, show returns at once.
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}
