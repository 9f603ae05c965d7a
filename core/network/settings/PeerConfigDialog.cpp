/*
 * Collects one peer's name, AE title, host and port in a fixed-size dialog and can test the
 * connection to that peer before it is accepted. The widgets themselves hold the data:
 * setPeerConfig fills them and getPeerConfig reads them back. Each change of a text field runs
 * updateOkButton, which switches OK and shows the first broken rule. testConnection applies the
 * same AE title and host rules, puts the dialog into a busy state and starts an echo run, whose
 * callback reaches onEchoCompleted to end that state and show the outcome.
 */
#include "PeerConfigDialog.h"

#include "EchoTestRun.h"
#include "FieldStyles.h"
#include "PeerFieldRules.h"

#include "foundation/GlobalStyles.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace GlobalStyles;

// setupUI has to come first: updateOkButton reads the line edits and writes to the button box and
// the hint label, which are null until then. The closing call makes an empty dialog start with OK
// disabled, since creating the fields emits no textChanged.
PeerConfigDialog::PeerConfigDialog(QWidget* parent) : QDialog(parent)
{
    setupUI();
    setWindowTitle(QStringLiteral("远程服务器配置"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint & ~Qt::WindowCloseButtonHint);
    setFixedSize(GlobalStyles::getScaledSize(450, 400), GlobalStyles::getScaledSize(320, 300));
    updateOkButton();
}

void PeerConfigDialog::setupUI()
{
    setStyleSheet(QStringLiteral("QDialog {    background-color: %1;    color: white;}").arg(COLOR_BG_DARK));
    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setSpacing(15);
    mainLayout->setContentsMargins(20, 20, 20, 20);

    auto* form = new QFormLayout;
    form->setSpacing(12);
    form->setVerticalSpacing(12);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const auto label = [](const QString& text) {
        auto* l = new QLabel(text);
        l->setStyleSheet(GlobalStyles::labelStyle());
        return l;
    };
    const int fieldHeight = GlobalStyles::getScaledSize(36, 32);
    // Ties each text field to updateOkButton as soon as it is created, while m_buttonBox and
    // m_hintLabel are still null. No text may therefore be set on these fields inside setupUI:
    // setText would emit textChanged and run updateOkButton too early.
    const auto lineEdit = [&](const char* name) {
        auto* edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(name));
        edit->setMinimumHeight(fieldHeight);
        edit->setStyleSheet(FieldStyles::textField());
        connect(edit, &QLineEdit::textChanged, this, &PeerConfigDialog::updateOkButton);
        return edit;
    };
    m_nameEdit = lineEdit("nameEdit");
    m_aeTitleEdit = lineEdit("aeTitleEdit");
    m_aeTitleEdit->setToolTip(PeerFieldRules::aeTitleRuleText());
    m_hostEdit = lineEdit("hostEdit");
    m_hostEdit->setToolTip(PeerFieldRules::hostRuleText());
    m_portSpin = new QSpinBox;
    m_portSpin->setObjectName(QStringLiteral("portSpin"));
    // The spin box clamps its value to this range, which is why updateOkButton has no check for
    // the port.
    m_portSpin->setRange(1, 65535);
    m_portSpin->setValue(DicomConstants::DEFAULT_STORAGE_PORT);
    m_portSpin->setMinimumHeight(fieldHeight);
    m_portSpin->setStyleSheet(FieldStyles::spinBox());

    auto* testRow = new QWidget;
    testRow->setStyleSheet(QStringLiteral("background: transparent;"));
    testRow->setMinimumHeight(40);
    auto* testLayout = new QHBoxLayout(testRow);
    testLayout->setContentsMargins(0, 0, 0, 0);
    testLayout->setSpacing(10);
    testLayout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_testButton = new QPushButton(QStringLiteral("测试"));
    m_testButton->setObjectName(QStringLiteral("testButton"));
    m_testButton->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; border: none;"
                                               " border-radius: 6px; padding: 6px 16px; font-size: 13px; }"
                                               "QPushButton:hover { background-color: %2; }"
                                               "QPushButton:pressed { background-color: %3; }")
                                    .arg(COLOR_ACCENT_BLUE, COLOR_ACCENT_HOVER, COLOR_ACCENT_PRESSED));
    m_testButton->setFixedHeight(GlobalStyles::getScaledSize(36, 32));
    m_testButton->setFixedWidth(GlobalStyles::getScaledSize(120, 100));
    m_testButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_progressBar = new QProgressBar;
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setStyleSheet(QStringLiteral("QProgressBar { background-color: %1; border: none; border-radius: 4px;"
                                                " height: 8px; text-align: center; color: white; }"
                                                "QProgressBar::chunk { background-color: %2; border-radius: 4px; }")
                                     .arg(COLOR_BG_DARK, COLOR_ACCENT_BLUE));
    m_progressBar->setFixedHeight(GlobalStyles::getScaledSize(24, 20));
    m_progressBar->hide();
    m_statusLabel = new QLabel;
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setStyleSheet(GlobalStyles::labelStyle());
    m_statusLabel->hide();
    testLayout->addWidget(m_testButton);
    testLayout->addWidget(m_progressBar);
    testLayout->addWidget(m_statusLabel);
    testLayout->addStretch();

    form->addRow(label(QStringLiteral("名称:")), m_nameEdit);
    form->addRow(label(QStringLiteral("AE Title:")), m_aeTitleEdit);
    form->addRow(label(QStringLiteral("主机地址:")), m_hostEdit);
    form->addRow(label(QStringLiteral("端口号:")), m_portSpin);
    form->addRow(label(QStringLiteral("连接测试:")), testRow);
    mainLayout->addLayout(form);

    // Why OK is not available yet.
    m_hintLabel = new QLabel;
    m_hintLabel->setObjectName(QStringLiteral("hintLabel"));
    m_hintLabel->setWordWrap(true);
    m_hintLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; background: transparent;").arg(COLOR_TEXT_MUTED));
    mainLayout->addWidget(m_hintLabel);
    // Why the last connection test failed, in the client's words.
    m_testReasonLabel = new QLabel;
    m_testReasonLabel->setObjectName(QStringLiteral("testReasonLabel"));
    m_testReasonLabel->setWordWrap(true);
    m_testReasonLabel->setStyleSheet(QStringLiteral("color: red; font-size: 12px; background: transparent;"));
    m_testReasonLabel->hide();
    mainLayout->addWidget(m_testReasonLabel);
    mainLayout->addStretch();

    m_buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_buttonBox->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    m_buttonBox->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    const QString boxButtonStyle =
        QStringLiteral("QPushButton { background-color: %1; color: white; border: 1px solid %2; border-radius: 6px;"
                       " padding: 8px 20px; font-size: 13px; min-width: 80px; }"
                       "QPushButton:hover { background-color: %2; border-color: %2; }"
                       "QPushButton:pressed { background-color: %3; border-color: %3; }"
                       "QPushButton:disabled { background-color: %4; border-color: %4; color: %5; }")
            .arg(COLOR_ACCENT_BLUE, COLOR_ACCENT_HOVER, COLOR_ACCENT_PRESSED, COLOR_BG_INPUT, COLOR_TEXT_MUTED);
    for (QAbstractButton* button : m_buttonBox->buttons())
        button->setStyleSheet(boxButtonStyle);
    mainLayout->addWidget(m_buttonBox);

    // OK's enabled state is the one gate before accept; the rules are not checked again on
    // closing, so a new required field needs its own branch in updateOkButton.
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_testButton, &QPushButton::clicked, this, &PeerConfigDialog::testConnection);
}

// Returns the texts as typed, untrimmed, even while they break a rule; the rules are known to hold
// only once the dialog was accepted.
PeerConfig PeerConfigDialog::getPeerConfig() const
{
    PeerConfig peer;
    peer.name = m_nameEdit->text();
    peer.aeTitle = m_aeTitleEdit->text();
    peer.host = m_hostEdit->text();
    peer.port = m_portSpin->value();
    return peer;
}

// Each setText that changes a field already runs updateOkButton on half-filled fields; the last
// call settles the state for the complete peer. A port outside 1..65535 is clamped, so a 0 would
// come back from getPeerConfig as 1.
void PeerConfigDialog::setPeerConfig(const PeerConfig& peer)
{
    m_nameEdit->setText(peer.name);
    m_aeTitleEdit->setText(peer.aeTitle);
    m_hostEdit->setText(peer.host);
    m_portSpin->setValue(peer.port);
    updateOkButton();
}

// Keeps the first broken rule, in the order name, AE title, host, and derives both OK and the hint
// from that one text, so a rule text must not be empty. Example: with a name, a usable AE title
// and the host "10.1.1", isValidHost finds 3 parts instead of 4 and returns false; problem becomes
// the host rule, OK is disabled and the hint appears.
void PeerConfigDialog::updateOkButton()
{
    QString problem;
    if (m_nameEdit->text().isEmpty())
        problem = QStringLiteral("请填写名称");
    else if (!PeerFieldRules::isValidAETitle(m_aeTitleEdit->text()))
        problem = PeerFieldRules::aeTitleRuleText();
    else if (!PeerFieldRules::isValidHost(m_hostEdit->text()))
        problem = PeerFieldRules::hostRuleText();
    m_buttonBox->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty());
    m_hintLabel->setText(problem);
    m_hintLabel->setVisible(!problem.isEmpty());
}

// Tests the values as they stand now. The name is not needed, so a peer can be tested while OK is
// still disabled for want of one. Each refusal returns before the busy state begins, because only
// a started run reaches onEchoCompleted, which ends it.
void PeerConfigDialog::testConnection()
{
    const QString aeTitle = m_aeTitleEdit->text();
    const QString host = m_hostEdit->text();
    const int port = m_portSpin->value();
    if (aeTitle.isEmpty() || host.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("输入错误"), QStringLiteral("请填写完整的AE Title和主机地址"));
        return;
    }
    // A title or host the peer list would refuse is not tried on the network either.
    if (!PeerFieldRules::isValidAETitle(aeTitle)) {
        QMessageBox::warning(this, QStringLiteral("输入错误"), PeerFieldRules::aeTitleRuleText());
        return;
    }
    if (!PeerFieldRules::isValidHost(host)) {
        QMessageBox::warning(this, QStringLiteral("输入错误"), PeerFieldRules::hostRuleText());
        return;
    }
    m_testReasonLabel->hide();
    // Enabling a parent does not revive a child that was disabled explicitly, so onEchoCompleted
    // has to enable this button as well as the dialog.
    m_testButton->setEnabled(false);
    // A minimum and maximum of 0 turn the bar into a busy indicator, as the test reports no
    // progress.
    m_progressBar->setRange(0, 0);
    m_progressBar->show();
    // onEchoCompleted leaves the label green or red; without this reset a second test would show
    // its running text in the colour of the last result.
    m_statusLabel->setStyleSheet(GlobalStyles::labelStyle());
    m_statusLabel->setText(QStringLiteral("正在测试连接..."));
    m_statusLabel->show();
    setEnabled(false);
    EchoTestRun::start(this, aeTitle, host, port,
                       [this](bool success, const QString& message) { onEchoCompleted(success, message); });
}

// Undoes the busy state of testConnection and shows the outcome. It changes widgets, so it must
// run on the GUI thread. message is used only on failure; on success the reason line is emptied
// and hidden. OK keeps the state updateOkButton gave it, whatever the test's outcome.
void PeerConfigDialog::onEchoCompleted(bool success, QString message)
{
    setEnabled(true);
    m_testReasonLabel->setText(success ? QString()
                                       : QStringLiteral("失败原因: ") + EchoTestRun::failureText(message));
    m_testReasonLabel->setVisible(!success);
    m_progressBar->hide();
    m_statusLabel->setText(success ? QStringLiteral("连接测试成功") : QStringLiteral("连接测试失败"));
    m_statusLabel->setStyleSheet(success ? QStringLiteral("color: green; font-weight: bold;")
                                         : QStringLiteral("color: red; font-weight: bold;"));
    m_statusLabel->show();
    m_testButton->setEnabled(true);
}
