/*
 * Shows the local node's settings and the peer table, and moves their values between the widgets
 * and GlobalConfig. The constructor builds the widgets, then loads the stored values into them.
 * Peer edits wait as marked rows: OK runs inputProblem and then saveSettings, which writes the
 * node's fields and the table and clears the marks, while Cancel puts the stored values back. Both
 * finish by emitting switchToDataManagementPage, OK only after a successful save. As saving
 * overwrites what GlobalConfig returns, older values needed for a comparison must be read before
 * it.
 */
#include "SettingsPage.h"

#include "FieldStyles.h"
#include "PeerFieldRules.h"

#include "foundation/GlobalConfig.h"
#include "foundation/GlobalStyles.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace GlobalStyles;

namespace {

// The arg call binds to the second literal only, not to the sum, so the text from FieldStyles
// passes through without any placeholder replacement.
QString comboStyle()
{
    return FieldStyles::textField(QStringLiteral("QComboBox")) +
           QStringLiteral("QComboBox:hover { border: 1px solid %1; }"
                          "QComboBox::drop-down { width: 20px; border: none; }"
                          "QComboBox QAbstractItemView { background-color: %2; color: white;"
                          " selection-background-color: %1; border: 1px solid %3; }")
               .arg(COLOR_ACCENT_BLUE, COLOR_BG_PANEL, COLOR_BORDER_DARK);
}

// Each arg call fills the lowest placeholders still open: the first takes %1, the height takes %2
// in a call of its own because it is a number, and the last spreads four colours over %3 to %6.
// Reordering the calls would shift the colours.
QString pageButtonStyle()
{
    return QStringLiteral("QPushButton { background-color: %1; color: white; border: none; border-radius: 8px;"
                          " padding: 6px 15px; font-size: 14px; min-height: %2px; min-width: 40px; }"
                          "QPushButton:hover { background-color: %3; }"
                          "QPushButton:pressed { background-color: %4; }"
                          "QPushButton:checked { background-color: %5; border: 2px solid %6; }"
                          "QPushButton:checked:hover { background-color: %6; }"
                          "QPushButton:disabled { color: rgb(120, 120, 120); }")
        .arg(COLOR_BG_INPUT)
        .arg(getScaledSize(36, 32))
        .arg(COLOR_BORDER_LIGHT, COLOR_BG_SIDEBAR, COLOR_ACCENT_BLUE, COLOR_ACCENT_HOVER);
}

// Items get no box of their own in the sheet (padding, border): a styled item box would be
// painted over the background that marks a pending row.
QString tableStyleSheet()
{
    return QStringLiteral("QTableWidget { background-color: %1; alternate-background-color: %2; color: %3;"
                          " gridline-color: %4; border-radius: 8px; font-size: 12px; outline: none; }"
                          "QTableWidget::item:selected { background-color: %5; color: %3; }"
                          "QTableWidget::item:hover { background-color: %6; }"
                          "QHeaderView::section { background-color: %7; color: %8; font-weight: bold;"
                          " font-size: 12px; padding: 10px; border: none; }")
        .arg(COLOR_TABLE_BG, COLOR_TABLE_ALT, COLOR_TEXT_DARK, COLOR_TABLE_GRID, COLOR_TABLE_SELECTED,
             COLOR_TABLE_HOVER, COLOR_TABLE_HEADER, COLOR_TEXT_GRAY);
}

// The hover rule follows the selected rule with equal weight, so a selected tab under the mouse
// takes the hover background but keeps its white text.
QString tabStyle()
{
    return QStringLiteral("QTabWidget { background-color: %1; }"
                          "QTabWidget::pane { background-color: %2; border: none; margin: 0; padding: 0; }"
                          "QTabBar { background-color: %1; }"
                          "QTabBar::tab { background-color: %1; color: %3; padding: 10px 20px; border: none;"
                          " border-radius: 0; }"
                          "QTabBar::tab:selected { background-color: %4; color: white; }"
                          "QTabBar::tab:hover { background-color: %5; }")
        .arg(COLOR_BG_DARK, COLOR_BG_PANEL, COLOR_TEXT_LIGHT, COLOR_ACCENT_BLUE, COLOR_BG_INPUT);
}

QPushButton* pageButton(const QString& text, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setStyleSheet(pageButtonStyle());
    return button;
}

} // namespace

// loadSettings writes straight into the widgets, so they must exist before it runs.
SettingsPage::SettingsPage(QWidget* parent) : QWidget(parent)
{
    setupUI();
    loadSettings();
}

void SettingsPage::setupUI()
{
    setStyleSheet(QStringLiteral("QWidget { background-color: %1; color: white; }"
                                 "QLabel { background-color: transparent; }"
                                 "QGroupBox { background-color: %2; }"
                                 "QTabWidget::pane { background-color: %2; }")
                      .arg(COLOR_BG_DARK, COLOR_BG_PANEL));
    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setSpacing(0);
    mainLayout->setContentsMargins(0, 0, 0, 0);

    m_tabWidget = new QTabWidget(this);
    m_tabWidget->setAutoFillBackground(true);
    QPalette palette = m_tabWidget->palette();
    palette.setColor(QPalette::Window, QColor(COLOR_BG_DARK));
    m_tabWidget->setPalette(palette);
    m_tabWidget->setStyleSheet(tabStyle());
    // buildDicomTab also creates the peer table and its buttons, so it has to run before the
    // connect calls below, which would otherwise get null senders and leave those buttons dead.
    // addTab takes ownership of the returned widget.
    m_tabWidget->addTab(buildDicomTab(), QStringLiteral("DICOM"));
    mainLayout->addWidget(m_tabWidget);

    auto* bottomBar = new QWidget(this);
    auto* bottomLayout = new QHBoxLayout(bottomBar);
    bottomLayout->addStretch();
    m_okButton = pageButton(QStringLiteral("确定"), "okButton", bottomBar);
    m_cancelButton = pageButton(QStringLiteral("取消"), "cancelButton", bottomBar);
    bottomLayout->addWidget(m_okButton);
    bottomLayout->addWidget(m_cancelButton);
    mainLayout->addWidget(bottomBar);

    connect(m_okButton, &QPushButton::clicked, this, &SettingsPage::onOkButtonClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &SettingsPage::onCancelButtonClicked);
    connect(m_addButton, &QPushButton::clicked, this, &SettingsPage::onAddPeerClicked);
    connect(m_editButton, &QPushButton::clicked, this, &SettingsPage::onEditPeerClicked);
    connect(m_removeButton, &QPushButton::clicked, this, &SettingsPage::onRemovePeerClicked);
    connect(m_restoreButton, &QPushButton::clicked, this, &SettingsPage::onRestorePeerClicked);
    connect(m_peerTable, &QTableWidget::itemSelectionChanged, this, &SettingsPage::updatePeerButtonState);
}

// Creates the tab's widgets and sets the member pointers to them. The AE title and port given here
// last only until loadSettings replaces them; the address field is filled once, here, and is
// read-only.
QWidget* SettingsPage::buildDicomTab()
{
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("dicomTab"));
    tab->setStyleSheet(QStringLiteral("QWidget#dicomTab { background-color: %1; }").arg(COLOR_BG_PANEL));
    auto* form = new QFormLayout(tab);
    const auto fieldLabel = [tab](const QString& text) {
        auto* label = new QLabel(text, tab);
        label->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(COLOR_TEXT_LIGHT));
        return label;
    };

    m_aeTitleEdit = new QLineEdit(QString::fromLatin1(DicomConstants::DEFAULT_STORAGE_AE_TITLE), tab);
    m_aeTitleEdit->setObjectName(QStringLiteral("aeTitleEdit"));
    m_aeTitleEdit->setStyleSheet(FieldStyles::textField(QStringLiteral("QLineEdit")));
    m_aeTitleEdit->setToolTip(PeerFieldRules::aeTitleRuleText());
    m_portSpin = new QSpinBox(tab);
    m_portSpin->setObjectName(QStringLiteral("portSpin"));
    m_portSpin->setRange(1, 65535);
    m_portSpin->setValue(DicomConstants::DEFAULT_STORAGE_PORT);
    m_portSpin->setStyleSheet(FieldStyles::spinBox());
    m_protocolCombo = new QComboBox(tab);
    m_protocolCombo->setObjectName(QStringLiteral("protocolCombo"));
    // The combo box index, not the item data, is cast to and from RetrieveProtocol in loading,
    // saving and cancelling. The order of the items must therefore match the enum's values:
    // inserting an item before another would make a stored protocol show and save as a different
    // one.
    m_protocolCombo->addItem(QStringLiteral("MOVE (C-MOVE协议)"), 0);
    m_protocolCombo->addItem(QStringLiteral("GET (C-GET协议)"), 1);
    m_protocolCombo->setStyleSheet(comboStyle());
    m_localIpEdit = new QLineEdit(getLocalIPAddress(), tab);
    m_localIpEdit->setObjectName(QStringLiteral("localIpEdit"));
    m_localIpEdit->setReadOnly(true);
    m_localIpEdit->setStyleSheet(FieldStyles::textField(QStringLiteral("QLineEdit")));

    m_peerTable = new QTableWidget(0, 5, tab);
    m_peerTable->setObjectName(QStringLiteral("peerTable"));
    m_peerTable->setHorizontalHeaderLabels({QStringLiteral("名称"), QStringLiteral("AE Title"),
                                            QStringLiteral("主机地址"), QStringLiteral("端口号"),
                                            QStringLiteral("操作")});
    m_peerTable->setAlternatingRowColors(true);
    m_peerTable->setStyleSheet(tableStyleSheet());
    QHeaderView* header = m_peerTable->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    header->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    // The host column takes the spare width, while this last column keeps the fixed width set
    // below.
    header->setSectionResizeMode(4, QHeaderView::Fixed);
    m_peerTable->setColumnWidth(4, getScaledSize(110, 100));
    m_peerTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One whole row at a time can be selected, and cells cannot be edited in place, so typing into
    // a cell cannot change a peer without marking its row as pending.
    m_peerTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_peerTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_peerTable->verticalHeader()->hide();
    m_peerTable->verticalHeader()->setDefaultSectionSize(getScaledSize(44, 40));

    auto* buttonRow = new QWidget(tab);
    auto* buttonLayout = new QHBoxLayout(buttonRow);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    m_addButton = pageButton(QStringLiteral("添加"), "addButton", buttonRow);
    m_editButton = pageButton(QStringLiteral("修改"), "editButton", buttonRow);
    m_removeButton = pageButton(QStringLiteral("删除"), "removeButton", buttonRow);
    m_restoreButton = pageButton(QStringLiteral("恢复"), "restoreButton", buttonRow);
    for (QPushButton* button : {m_addButton, m_editButton, m_removeButton, m_restoreButton})
        buttonLayout->addWidget(button);
    buttonLayout->addStretch();
    // No row is selected yet, so the buttons that act on a row start disabled;
    // updatePeerButtonState is run on each change of selection.
    m_editButton->setEnabled(false);
    m_removeButton->setEnabled(false);
    m_restoreButton->setEnabled(false);
    m_restoreButton->hide();

    auto* note = new QLabel(tab);
    note->setObjectName(QStringLiteral("noteLabel"));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: %1; font-style: italic;").arg(COLOR_TEXT_MUTED));
    note->setText(QStringLiteral("注意：新增、修改或删除服务器配置需要点击\"确定\"按钮才能保存\n"
                                 "临时项显示为浅绿色背景，已修改项显示为浅蓝色背景，已删除项显示为浅红色背景并带有删除线"));

    form->addRow(fieldLabel(QStringLiteral("本地AE Title:")), m_aeTitleEdit);
    form->addRow(fieldLabel(QStringLiteral("存储服务端口:")), m_portSpin);
    form->addRow(fieldLabel(QStringLiteral("数据拉取协议:")), m_protocolCombo);
    form->addRow(fieldLabel(QStringLiteral("本地IP地址:")), m_localIpEdit);
    form->addRow(new QLabel(QStringLiteral("远程服务器配置:"), tab), m_peerTable);
    form->addRow(new QLabel(tab), buttonRow);
    form->addRow(new QLabel(tab), note);
    return tab;
}

QString SettingsPage::getLocalIPAddress() const
{
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress& address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && address != QHostAddress(QHostAddress::LocalHost))
            return address.toString();
    }
    return QStringLiteral("127.0.0.1");
}

// Emptying the table first drops all rows, pending ones included, so a repeated call would discard
// unsaved peer edits instead of doubling the list.
void SettingsPage::loadSettings()
{
    GlobalConfig* config = GlobalConfig::instance();
    m_aeTitleEdit->setText(config->getLocalAETitle());
    m_portSpin->setValue(config->getStoragePort());
    m_protocolCombo->setCurrentIndex(static_cast<int>(config->getRetrieveProtocol()));
    m_peerTable->setRowCount(0);
    // Stored names are peers' real names: a stored name never carries a pending state.
    for (const PeerConfig& peer : config->getPeerList())
        appendPeerRow(peer, QString());
}

// Reports only the first problem, the local AE title before the rows from top to bottom. Example:
// if row 0 is stored and row 1 is "temporary" with host "10.1.1", row 0 is skipped and the text
// names the peer of row 1. Ports need no check of the local field here, since its spin box limits
// them to 1..65535.
QString SettingsPage::inputProblem() const
{
    if (!PeerFieldRules::isValidAETitle(m_aeTitleEdit->text()))
        return QStringLiteral("本地AE Title无效：%1").arg(PeerFieldRules::aeTitleRuleText());
    for (int row = 0; row < m_peerTable->rowCount(); ++row) {
        const QString state = rowState(row);
        if (state != QLatin1String("temporary") && state != QLatin1String("modified"))
            continue;   // stored rows were accepted when they were stored; deleted ones go
        const PeerConfig peer = rowPeer(row);
        // Both values go into one arg call, which replaces them in a single pass; with chained
        // calls a peer name containing "%2" would be taken for a placeholder.
        if (!PeerFieldRules::isValidAETitle(peer.aeTitle))
            return QStringLiteral("服务器\"%1\"的AE Title无效：%2").arg(peer.name, PeerFieldRules::aeTitleRuleText());
        if (!PeerFieldRules::isValidHost(peer.host))
            return QStringLiteral("服务器\"%1\"的主机地址无效：%2").arg(peer.name, PeerFieldRules::hostRuleText());
    }
    return {};
}

// Writes the page to GlobalConfig and returns false, with the table untouched, when a setter
// fails. It does not validate anything, so inputProblem must have come back empty first. Deleted
// rows are left out of the list handed to setPeerList; the others go in table order.
bool SettingsPage::saveSettings()
{
    QList<PeerConfig> peers;
    for (int row = 0; row < m_peerTable->rowCount(); ++row) {
        if (rowState(row) != QLatin1String("deleted"))
            peers.append(rowPeer(row));
    }
    GlobalConfig* config = GlobalConfig::instance();
    // The chain stops at the first setter that returns false, so no later setter runs before
    // lastError is read for the message.
    const bool stored = config->setLocalAETitle(m_aeTitleEdit->text()) &&
                        config->setStoragePort(m_portSpin->value()) &&
                        config->setRetrieveProtocol(static_cast<RetrieveProtocol>(m_protocolCombo->currentIndex())) &&
                        config->setPeerList(peers);
    if (!stored) {
        QMessageBox::critical(this, QStringLiteral("保存失败"),
                              QStringLiteral("DICOM设置未能保存，服务器配置的修改仍待保存。\n%1").arg(config->lastError()));
        return false;
    }
    // The table now shows exactly the stored peers, without marks.
    for (int row = m_peerTable->rowCount() - 1; row >= 0; --row) {
        // The loop runs from the bottom because removeRow moves the rows below up by one. With
        // rows A, B (deleted), C it redraws C, removes B at index 1, then handles A; counting
        // upwards, C would slip into index 1 after its turn and keep its mark.
        if (rowState(row) == QLatin1String("deleted"))
            m_peerTable->removeRow(row);
        else
            showPeerRow(row, rowPeer(row), QString());
    }
    // Clearing the marks need not change the selection, so itemSelectionChanged cannot be relied
    // on to refresh the buttons.
    updatePeerButtonState();
    return true;
}

// Stays on the page when the input is unusable or the save fails, so the user can correct it with
// the pending rows still in place.
void SettingsPage::onOkButtonClicked()
{
    if (const QString problem = inputProblem(); !problem.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("输入错误"), problem);
        return;
    }
    GlobalConfig* config = GlobalConfig::instance();
    // These must be read before saveSettings, which overwrites them. Example: with port 104 stored
    // and 11112 entered, the later comparison sees 104 against 11112 and asks for a restart; read
    // after the save, both would be 11112 and the question would never appear. A change of
    // protocol or peers alone does not ask.
    const QString storedAeTitle = config->getLocalAETitle();
    const int storedPort = config->getStoragePort();
    if (!saveSettings())
        return;
    if (m_aeTitleEdit->text() != storedAeTitle || m_portSpin->value() != storedPort) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("重启应用"),
                        QStringLiteral("DICOM设置已更改，需要重启应用程序才能使更改生效。是否现在重启？"),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
        box.button(QMessageBox::No)->setText(QStringLiteral("否"));
        // exit only tells the event loop to end and then returns, so the signal below is emitted
        // after either answer. The settings are already stored at this point, also when the user
        // declines.
        if (box.exec() == QMessageBox::Yes)
            QCoreApplication::exit(kRestartExitCode);
    }
    Q_EMIT switchToDataManagementPage();
}

// Drops pending edits without asking. A temporary row has no stored values to return to and is
// removed; a modified or deleted one is shown again from its stored peer with an empty state, and
// unmarked rows are left alone. The loop runs from the bottom so that a removal does not shift
// rows still to be visited.
void SettingsPage::onCancelButtonClicked()
{
    for (int row = m_peerTable->rowCount() - 1; row >= 0; --row) {
        const QString state = rowState(row);
        if (state == QLatin1String("temporary"))
            m_peerTable->removeRow(row);
        else if (!state.isEmpty())
            showPeerRow(row, rowStoredPeer(row), QString());
    }
    // The node's fields, the protocol included, show the stored values again: a cancelled
    // change must not be stored by a later OK.
    GlobalConfig* config = GlobalConfig::instance();
    m_aeTitleEdit->setText(config->getLocalAETitle());
    m_portSpin->setValue(config->getStoragePort());
    m_protocolCombo->setCurrentIndex(static_cast<int>(config->getRetrieveProtocol()));
    updatePeerButtonState();
    Q_EMIT switchToDataManagementPage();
}
