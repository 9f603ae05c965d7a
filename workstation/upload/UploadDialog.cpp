// UploadDialog: widgets, the uploader's signals and the states of the dialog. Gathering the
// files, the confirmations and the anonymised copies are in UploadDialogPrepare.cpp.
#include "UploadDialog.h"

#include "DataUploader.h"
#include "UploadSettings.h"

#include "anonymize/CustomAnonRuleDialog.h"
#include "anonymize/DcmAnonymizer.h"
#include "storage/QuorvelDataManager.h"

#include "foundation/LogManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QPalette>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// Field colours of the dark dialog for widgets the platform style draws: a dark field with light
// text, and for a disabled widget a dimmer but still visible text and tick.
QPalette darkFieldPalette(QPalette palette)
{
    // Active and inactive groups get the same colours, so a field keeps its look when the window
    // loses focus. The loop leaves the disabled group out; it gets its own, dimmer values below.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
        palette.setColor(group, QPalette::Text, QColor(0xcc, 0xcc, 0xcc));
        palette.setColor(group, QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
        palette.setColor(group, QPalette::ButtonText, QColor(0xcc, 0xcc, 0xcc));
        palette.setColor(group, QPalette::WindowText, QColor(0xcc, 0xcc, 0xcc));
    }
    palette.setColor(QPalette::Disabled, QPalette::Base, QColor(0x2b, 0x2b, 0x2b));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x99, 0x99, 0x99));
    palette.setColor(QPalette::Disabled, QPalette::Button, QColor(0x33, 0x33, 0x33));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x88, 0x88, 0x88));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x99, 0x99, 0x99));
    return palette;
}

// Opens a new object at every call, returned without a copy, since QSettings cannot be copied. A
// caller that writes must hold one object in a variable, as onStartUpload does, so that sync() and
// status() speak of its own writes.
QSettings uploadSettings() { return QSettings(QStringLiteral("Quorvel"), QStringLiteral("Upload")); }

// The dash stands until updateSummary, fillDefaultConnection or an upload signal puts a value in
// its place. The label belongs to its parent widget, and the object name makes it findable from
// outside the class.
QLabel* valueLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(QStringLiteral("-"), parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

} // namespace

// The order matters: setupConnections dereferences the widgets that setupUi creates, and the
// connections exist before the stored values are filled in, so the slots already react to them.
UploadDialog::UploadDialog(QWidget* parent) : QDialog(parent)
{
    setupUi();
    setupConnections();
    fillDefaultConnection();
    // The stored number is the level kept as item data, not a row. When nothing was stored it is
    // 0; when the stored level is not on offer findData returns -1 and the first entry stays
    // selected.
    const int lastLevel = uploadSettings().value(QStringLiteral("lastAnonLevel"), 0).toInt();
    const int index = levelCombo->findData(lastLevel);
    if (index >= 0)
        levelCombo->setCurrentIndex(index);
    // Needed although levelCombo is connected to the same method: selecting the row that is
    // already current emits no signal, and setupUi left the combo box disabled.
    updateAnonControls();
}

// Covers a dialog destroyed while its session runs: the uploader outlives the dialog and would go
// on sending files that cleanupTempFiles is about to discard. Hence the session is stopped first
// and the files go second.
UploadDialog::~UploadDialog()
{
    if (uploading)
        DataUploader::instance()->cancelUpload();
    cleanupTempFiles();
}

// Blocks in exec() until the dialog closes. The dialog lives on the stack, so its destructor runs
// on return and stops a session that is still going. An empty series id opens nothing.
void UploadDialog::contribute(QWidget* parent, const QString& seriesId)
{
    if (seriesId.isEmpty())
        return;
    UploadDialog dialog(parent);
    dialog.setSeries(seriesId, QuorvelDataManager::instance());
    dialog.exec();
}

// Creates the widgets and lays them out; values and signal connections come later in the
// constructor. Widgets belong to their group box or to the dialog, so none is deleted by hand. The
// server group is built before the data group but placed below it: the addWidget calls on the
// outer layout decide the order on screen.
void UploadDialog::setupUi()
{
    setObjectName(QStringLiteral("uploadDialog"));
    setWindowTitle(tr("贡献数据"));
    setMinimumSize(600, 500);
    setModal(true);
    setStyleSheet(QStringLiteral(
        "QDialog { background-color: #2b2b2b; color: #cccccc; }"
        "QLabel { color: #cccccc; }"
        "QGroupBox { color: #cccccc; border: 1px solid #444; border-radius: 4px; margin-top: 10px; padding-top: 8px; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; }"
        "QCheckBox { color: #cccccc; }"
        "QComboBox { background-color: #3a3a3a; color: #cccccc; border: 1px solid #555; padding: 2px 6px; }"
        "QTextEdit { background-color: #1e1e1e; color: #cccccc; border: 1px solid #444; }"
        "QLineEdit { background-color: #1e1e1e; color: #cccccc; border: 1px solid #555; padding: 3px 6px; }"
        "QProgressBar { background-color: #1e1e1e; color: #cccccc; border: 1px solid #444; border-radius: 3px; text-align: center; }"
        "QProgressBar::chunk { background-color: #9B59B6; }"
        "QPushButton { background-color: #3a3a3a; color: #cccccc; border: 1px solid #555; border-radius: 4px; padding: 6px 16px; }"
        "QPushButton:default { background-color: #9B59B6; color: white; border: none; }"
        "QPushButton:disabled { color: #777; }"));

    // Connection values: set here, tested and saved (owner-only) for the next contributions.
    serverGroup = new QGroupBox(tr("服务器设置"), this);
    serverGroup->setObjectName(QStringLiteral("serverGroup"));
    serverUrlEdit = new QLineEdit(serverGroup);
    serverUrlEdit->setObjectName(QStringLiteral("serverUrlEdit"));
    serverUrlEdit->setPlaceholderText(QStringLiteral("https://"));
    authKeyEdit = new QLineEdit(serverGroup);
    authKeyEdit->setObjectName(QStringLiteral("authKeyEdit"));
    authKeyEdit->setEchoMode(QLineEdit::Password);
    browseButton = new QPushButton(tr("浏览"), serverGroup);
    testButton = new QPushButton(tr("测试连接"), serverGroup);
    testButton->setObjectName(QStringLiteral("testButton"));
    timeoutSpin = new QSpinBox(serverGroup);
    timeoutSpin->setObjectName(QStringLiteral("timeoutSpin"));
    // The lower bound agrees with the uploader, which takes at least 1 second. A stored value
    // outside 1 to 3600 is brought to the nearer bound when it is put into the field.
    timeoutSpin->setRange(1, 3600);
    timeoutSpin->setSuffix(tr(" 秒"));
    // Drawn by the platform style with the dialog's colours, so that its arrows show (a style
    // sheet border would hand the arrows to the style sheet, which draws none).
    timeoutSpin->setPalette(darkFieldPalette(timeoutSpin->palette()));
    saveServerButton = new QPushButton(tr("保存设置"), serverGroup);
    saveServerButton->setObjectName(QStringLiteral("saveServerButton"));
    auto* serverGrid = new QGridLayout(serverGroup);
    serverGrid->addWidget(new QLabel(tr("服务器地址:"), serverGroup), 0, 0);
    serverGrid->addWidget(serverUrlEdit, 0, 1);
    serverGrid->addWidget(browseButton, 0, 2);
    serverGrid->addWidget(new QLabel(tr("认证密钥:"), serverGroup), 1, 0);
    serverGrid->addWidget(authKeyEdit, 1, 1, 1, 2);
    serverGrid->addWidget(new QLabel(tr("传输超时:"), serverGroup), 2, 0);
    auto* serverButtons = new QHBoxLayout;
    serverButtons->addWidget(timeoutSpin);
    serverButtons->addStretch();
    serverButtons->addWidget(testButton);
    serverButtons->addWidget(saveServerButton);
    serverGrid->addLayout(serverButtons, 2, 1, 1, 2);

    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(tr("贡献您已标注的数据，帮助我们训练更智能的分割算法。\n"
                                "新功能将回馈给每一位用户。所有数据默认经过脱敏处理，保护患者隐私。"),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    infoGroup = new QGroupBox(tr("数据信息"), this);
    auto* grid = new QGridLayout(infoGroup);
    patientIdLabel = valueLabel(infoGroup, "patientIdLabel");
    seriesDescLabel = valueLabel(infoGroup, "seriesDescLabel");
    modalityLabel = valueLabel(infoGroup, "modalityLabel");
    fileCountLabel = valueLabel(infoGroup, "fileCountLabel");
    totalSizeLabel = valueLabel(infoGroup, "totalSizeLabel");
    destinationLabel = valueLabel(infoGroup, "destinationLabel");
    grid->addWidget(new QLabel(tr("患者ID:"), infoGroup), 0, 0);
    grid->addWidget(patientIdLabel, 0, 1);
    grid->addWidget(new QLabel(tr("序列描述:"), infoGroup), 1, 0);
    grid->addWidget(seriesDescLabel, 1, 1);
    grid->addWidget(new QLabel(tr("模态:"), infoGroup), 2, 0);
    grid->addWidget(modalityLabel, 2, 1);
    grid->addWidget(new QLabel(tr("文件数量:"), infoGroup), 0, 2);
    grid->addWidget(fileCountLabel, 0, 3);
    grid->addWidget(new QLabel(tr("总大小:"), infoGroup), 1, 2);
    grid->addWidget(totalSizeLabel, 1, 3);
    grid->addWidget(new QLabel(tr("目标服务器:"), infoGroup), 2, 2);
    grid->addWidget(destinationLabel, 2, 3);
    layout->addWidget(infoGroup);
    layout->addWidget(serverGroup);

    privacyGroup = new QGroupBox(tr("隐私保护"), this);
    auto* privacy = new QVBoxLayout(privacyGroup);
    auto* privacyRow = new QHBoxLayout;
    anonCheck = new QCheckBox(tr("自动脱敏（保护患者隐私）"), privacyGroup);
    anonCheck->setObjectName(QStringLiteral("anonCheck"));
    // Anonymisation is on for every new dialog; the tick is not among the remembered settings,
    // unlike the level.
    anonCheck->setChecked(true);
    // Disabled (a series that needs no anonymisation) it still shows its tick.
    anonCheck->setPalette(darkFieldPalette(anonCheck->palette()));
    anonCheck->setToolTip(tr("移除患者姓名、ID、出生日期等隐私信息，仅影响DICOM格式文件"));
    levelLabel = new QLabel(tr("方案:"), privacyGroup);
    levelCombo = new QComboBox(privacyGroup);
    levelCombo->setObjectName(QStringLiteral("levelCombo"));
    // The level number travels as item data, and other methods read it with currentData() or look
    // it up with findData(). The visible names can therefore change without touching the saved
    // setting or the test for level 3.
    for (int level = 0; level <= 3; ++level)
        levelCombo->addItem(DcmAnonymizer::getLevelName(level), level);
    levelCombo->setEnabled(false);
    editRulesButton = new QPushButton(tr("编辑规则"), privacyGroup);
    editRulesButton->setObjectName(QStringLiteral("editRulesButton"));
    editRulesButton->setFixedSize(70, 26);
    editRulesButton->setToolTip(tr("编辑自定义脱敏规则"));
    privacyRow->addWidget(anonCheck);
    privacyRow->addStretch();
    privacyRow->addWidget(levelLabel);
    privacyRow->addWidget(levelCombo);
    privacyRow->addWidget(editRulesButton);
    privacy->addLayout(privacyRow);
    hintLabel = new QLabel(tr("脱敏仅影响DICOM格式文件，非DICOM文件将原样贡献"), privacyGroup);
    hintLabel->setObjectName(QStringLiteral("hintLabel"));
    hintLabel->setWordWrap(true);
    privacy->addWidget(hintLabel);
    layout->addWidget(privacyGroup);

    auto* progressGroup = new QGroupBox(tr("贡献进度"), this);
    auto* progress = new QGridLayout(progressGroup);
    fileProgressBar = new QProgressBar(progressGroup);
    fileProgressBar->setObjectName(QStringLiteral("fileProgressBar"));
    fileProgressBar->setRange(0, 100);
    fileProgressBar->setValue(0);
    dataProgressBar = new QProgressBar(progressGroup);
    dataProgressBar->setObjectName(QStringLiteral("dataProgressBar"));
    dataProgressBar->setRange(0, 100);
    dataProgressBar->setValue(0);
    currentFileLabel = valueLabel(progressGroup, "currentFileLabel");
    currentFileLabel->setWordWrap(true);
    statusLabel = new QLabel(tr("就绪"), progressGroup);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    logText = new QTextEdit(progressGroup);
    logText->setObjectName(QStringLiteral("logText"));
    logText->setReadOnly(true);
    progress->addWidget(new QLabel(tr("文件进度:"), progressGroup), 0, 0);
    progress->addWidget(fileProgressBar, 0, 1);
    progress->addWidget(new QLabel(tr("数据进度:"), progressGroup), 1, 0);
    progress->addWidget(dataProgressBar, 1, 1);
    progress->addWidget(new QLabel(tr("当前文件:"), progressGroup), 2, 0);
    progress->addWidget(currentFileLabel, 2, 1);
    progress->addWidget(new QLabel(tr("状态:"), progressGroup), 3, 0);
    progress->addWidget(statusLabel, 3, 1);
    progress->addWidget(logText, 4, 0, 1, 2);
    // The stretch factor of 1 gives this group the spare height when the dialog grows, while the
    // groups above have none; the log profits from it.
    layout->addWidget(progressGroup, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    startButton = new QPushButton(tr("贡献数据"), this);
    startButton->setObjectName(QStringLiteral("startButton"));
    startButton->setDefault(true);
    cancelButton = new QPushButton(tr("取消贡献"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // Start and Close are on show while idle, Cancel while a session runs. onStartUpload,
    // onUploadCompleted and showEnded switch them, so a change to one of these methods has to be
    // matched in the others.
    cancelButton->setVisible(false);
    cancelButton->setEnabled(false);
    closeButton = new QPushButton(tr("关闭"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    // Without this, Close would become the default button while it has the focus, and Enter would
    // then close the dialog instead of triggering the start button.
    closeButton->setAutoDefault(false);
    buttons->addWidget(startButton);
    buttons->addWidget(cancelButton);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);
}

void UploadDialog::setupConnections()
{
    connect(testButton, &QPushButton::clicked, this, &UploadDialog::onTestConnection);
    connect(browseButton, &QPushButton::clicked, this, &UploadDialog::onBrowseServerUrl);
    connect(saveServerButton, &QPushButton::clicked, this, &UploadDialog::onSaveServerSettings);
    // Follows the text as it is typed, saved or not, because an upload goes to the address in the
    // field. Text made of spaces counts as not configured, matching the trimming done before each
    // use.
    connect(serverUrlEdit, &QLineEdit::textChanged, this, [this] {
        destinationLabel->setText(serverUrlEdit->text().trimmed().isEmpty() ? tr("未配置") : destinationHost());
    });
    connect(startButton, &QPushButton::clicked, this, &UploadDialog::onStartUpload);
    connect(cancelButton, &QPushButton::clicked, this, &UploadDialog::onCancelUpload);
    // Close goes through accept() and so skips the questions and delays of reject(). That fits
    // because the button is hidden while a session runs.
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(anonCheck, &QCheckBox::toggled, this, &UploadDialog::updateAnonControls);
    connect(levelCombo, &QComboBox::currentIndexChanged, this, &UploadDialog::updateAnonControls);
    connect(editRulesButton, &QPushButton::clicked, this, [this] { CustomAnonRuleDialog::editStoredRules(this); });
    // The uploader is shared by the whole process, so its signals reach this dialog whoever
    // started the session. The three slots that end an upload therefore check `uploading` first.
    // With the dialog as receiver, Qt drops these connections when it is destroyed.
    DataUploader* uploader = DataUploader::instance();
    connect(uploader, &DataUploader::uploadStarted, this, &UploadDialog::onUploadStarted);
    connect(uploader, &DataUploader::uploadProgress, this, &UploadDialog::onUploadProgress);
    connect(uploader, &DataUploader::fileUploaded, this, &UploadDialog::onFileUploaded);
    connect(uploader, &DataUploader::uploadCompleted, this, &UploadDialog::onUploadCompleted);
    connect(uploader, &DataUploader::uploadFailed, this, &UploadDialog::onUploadFailed);
    connect(uploader, &DataUploader::uploadCancelled, this, &UploadDialog::onUploadCancelled);
}

void UploadDialog::fillDefaultConnection()
{
    serverUrlEdit->setText(UploadSettings::uploadServerUrl());
    authKeyEdit->setText(UploadSettings::uploadAuthKey());
    timeoutSpin->setValue(UploadSettings::transferTimeoutSeconds());
    // Hands the stored time-out to the shared uploader as soon as a dialog opens; a test, a save
    // or a start replaces it later with the value in the field.
    DataUploader::instance()->setTransferTimeout(UploadSettings::transferTimeoutSeconds());
    // Set explicitly because an empty stored address leaves the empty field unchanged: textChanged
    // is not emitted then, and the label would keep its dash.
    destinationLabel->setText(serverUrlEdit->text().isEmpty() ? tr("未配置") : destinationHost());
}

// Taken from the field rather than from the saved settings, so the label and the log name the host
// the upload will really use.
QString UploadDialog::destinationHost() const
{
    return UploadSettings::displayHost(serverUrlEdit->text().trimmed());
}

// Must run before the dialog is shown, as contribute does. The files are gathered first because
// updateSummary reads the counts and sizes from `task`.
void UploadDialog::setSeries(const QString& id, QuorvelDataManager* manager)
{
    seriesId = id;
    dataManager = manager;
    collectFiles();
    const QString format = dataManager ? dataManager->getVolumeFormat(seriesId) : QString();
    // A series without a known format, or without a manager to ask, counts as DICOM. The
    // anonymisation controls then stay available, so doubt leads to offering anonymisation rather
    // than skipping it.
    isDicomSeries = format.isEmpty() || format == QLatin1String("dicom");
    updateAnonControls();
    updateSummary();
}

void UploadDialog::updateSummary()
{
    const auto orDash = [](const QString& text) { return text.isEmpty() ? QStringLiteral("-") : text; };
    patientIdLabel->setText(orDash(task.patientId));
    seriesDescLabel->setText(orDash(task.seriesDescription));
    modalityLabel->setText(orDash(task.modality));
    fileCountLabel->setText(QString::number(task.totalFileCount()));
    totalSizeLabel->setText(formatSize(task.totalSize()));
}

// The tick alone is not enough: for a non-DICOM series the box is ticked but disabled, and that
// must read as no anonymisation. A disabled parent disables the box too, so the answer is also
// false while privacyGroup is locked during an upload; ask before locking it.
bool UploadDialog::isAnonymizeEnabled() const { return anonCheck->isChecked() && anonCheck->isEnabled(); }

void UploadDialog::updateAnonControls()
{
    privacyGroup->setVisible(true);
    // Brings the privacy controls in line with the series' format, the tick and the chosen level.
    // It runs on each change of the tick or the level and can be repeated without harm, since it
    // derives everything from the current state.
    if (isDicomSeries) {
        anonCheck->setEnabled(true);
        const bool on = anonCheck->isChecked();
        levelCombo->setEnabled(on);
        levelLabel->setEnabled(on);
        // Level 3 is the one that works with the editable rules, so the button appears for it
        // alone, and only while anonymisation is ticked.
        editRulesButton->setVisible(on && levelCombo->currentData().toInt() == 3);
        hintLabel->setText(tr("脱敏仅影响DICOM格式文件，非DICOM文件将原样贡献"));
    } else {
        anonCheck->setEnabled(false);
        // If the box was not ticked, this emits toggled and enters this method once more. The
        // nested run finds the tick already set, emits nothing and returns, so the recursion ends
        // there.
        anonCheck->setChecked(true);
        levelCombo->setEnabled(false);
        levelLabel->setEnabled(false);
        editRulesButton->setVisible(false);
        hintLabel->setText(tr("当前数据为非DICOM格式，无需脱敏"));
    }
}

// Units are powers of 1024 and the limits are exclusive: 1023 gives "1023 B", 1024 gives "1.00 KB"
// and 1536 gives "1.50 KB". The unit is chosen before rounding, so 1048575 bytes still appear as
// "1024.00 KB". Sizes above the last limit stay in GB.
QString UploadDialog::formatSize(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1048576)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 2);
    if (bytes < 1073741824)
        return QStringLiteral("%1 MB").arg(double(bytes) / 1048576.0, 0, 'f', 2);
    return QStringLiteral("%1 GB").arg(double(bytes) / 1073741824.0, 0, 'f', 2);
}

void UploadDialog::appendLog(const QString& line) { logText->append(line); }

void UploadDialog::onStartUpload()
{
    // Preparing and collecting have flags of their own because they come before `uploading` is
    // set; a second start during any of the three phases is ignored.
    if (uploading || preparing || collecting)
        return;
    // Gathered anew at each start, so the summary and the check for an empty task below go by the
    // present files, also on a retry after a failed or cancelled session.
    collectFiles();
    updateSummary();
    const QString url = serverUrlEdit->text().trimmed();
    const QString key = authKeyEdit->text().trimmed();
    if (url.isEmpty() || key.isEmpty()) {
        QMessageBox::warning(this, tr("配置不完整"), tr("请填写服务器地址和认证密钥"));
        return;
    }
    // The address is checked before any confirmation or copying, so a mistyped one does not cost
    // the user a whole anonymising run. An empty text means that the address is acceptable.
    if (const QString problem = UploadSettings::checkUploadAddress(url); !problem.isEmpty()) {
        QMessageBox::warning(this, tr("配置不完整"), problem);
        return;
    }
    if (task.totalFileCount() == 0) {
        QMessageBox::warning(this, tr("无数据"), tr("没有可贡献的文件"));
        return;
    }
    // Decides which confirmation the user sees. Either path can still leave here without a
    // session: nothing has been handed to the uploader and the controls are not yet locked.
    if (isAnonymizeEnabled()) {
        if (!confirmAnonymization())
            return;
        statusLabel->setText(tr("正在脱敏处理..."));
        if (!prepareAnonymizedFiles()) {
            // prepareAnonymizedFiles returns false both for an error and for a stop requested
            // through reject(). The flag tells them apart, so a user who stopped it gets a status
            // text and no error box.
            if (stopPreparing) {
                statusLabel->setText(tr("已取消"));
                return;
            }
            statusLabel->setText(tr("脱敏失败"));
            QMessageBox::critical(this, tr("脱敏失败"), tr("DICOM脱敏处理失败，请检查文件是否有效"));
            return;
        }
    } else if (!confirmPlainUpload()) {
        return;
    }

    // Address, key and time-out are set again from the fields, since the uploader is shared and
    // may still hold the values of a connection test.
    DataUploader* uploader = DataUploader::instance();
    uploader->setServerUrl(url);
    uploader->setAuthKey(key);
    uploader->setTransferTimeout(timeoutSpin->value());
    QSettings settings = uploadSettings();
    settings.setValue(QStringLiteral("lastAnonLevel"), levelCombo->currentData().toInt());
    settings.sync();
    // A level that could not be saved costs no more than the preselection next time, so it is
    // logged and the upload goes on.
    if (settings.status() != QSettings::NoError)
        LogManager::instance()->log(LogManager::Warning,
                                    QStringLiteral("[Upload] 无法保存脱敏方案设置: %1").arg(settings.fileName()), true);
    // Comes after sync(), so that the settings have been written out before access to them is
    // narrowed to the owner.
    UploadSettings::restrictToOwner(QStringLiteral("Upload"));

    // Set before startUpload is called: the uploader checks the listed files first and may report
    // a failure for one it cannot read. onUploadFailed ignores signals while `uploading` is false,
    // so setting it later could lose that report.
    uploading = true;
    dialogState = State::Uploading;
    infoGroup->setEnabled(false);
    serverGroup->setEnabled(false);
    privacyGroup->setEnabled(false);
    startButton->setVisible(false);
    startButton->setEnabled(false);
    startButton->setText(tr("贡献数据"));
    cancelButton->setVisible(true);
    cancelButton->setEnabled(true);
    closeButton->setVisible(false);
    fileProgressBar->setValue(0);
    dataProgressBar->setValue(0);
    currentFileLabel->setText(QStringLiteral("-"));
    // Cleared here and not after startUpload, so that lines added by the session's first signals
    // are kept.
    logText->clear();
    appendLog(tr("准备贡献数据..."));
    appendLog(tr("目标服务器: %1").arg(destinationHost()));
    uploader->startUpload(task);
}

// Asks for the stop and changes no widget itself. The uploader answers with uploadCancelled, and
// showEnded then unlocks the dialog.
void UploadDialog::onCancelUpload()
{
    if (uploading)
        DataUploader::instance()->cancelUpload();
}

void UploadDialog::onUploadStarted(QString dataId)
{
    statusLabel->setText(tr("贡献中..."));
    appendLog(tr("会话创建成功: %1").arg(dataId));
}

void UploadDialog::onUploadProgress(int currentFile, int totalFiles, qlonglong bytesSent, qlonglong bytesTotal)
{
    // Whole percent, rounded down: file 3 of 8 gives 300 / 8 = 37. With no files the bar stays at
    // 0 instead of dividing by zero.
    fileProgressBar->setValue(totalFiles < 1 ? 0 : currentFile * 100 / totalFiles);
    // Calculated in 64 bits because bytes times 100 passes the 32-bit range from about 21 MB on.
    // For example, 1536 of 4096 bytes give 153600 / 4096 = 37. The cap holds the bar at 100 if
    // more bytes are reported than the total.
    dataProgressBar->setValue(bytesTotal < 1 ? 0 : int(qMin<qint64>(100, qint64(bytesSent) * 100 / qint64(bytesTotal))));
    statusLabel->setText(tr("贡献中... %1/%2 文件, %3/%4")
                             .arg(currentFile)
                             .arg(totalFiles)
                             .arg(formatSize(bytesSent), formatSize(bytesTotal)));
}

void UploadDialog::onFileUploaded(QString fileName, int current, int total)
{
    // The label names the file that was last sent completely, not the one now under way.
    currentFileLabel->setText(fileName);
    appendLog(QStringLiteral("✓ %1 (%2/%3)").arg(fileName).arg(current).arg(total));
}

void UploadDialog::onUploadCompleted(QString dataId, QJsonObject result)
{
    if (!uploading)
        return;
    // Cleared before the message box below, whose event loop lets other events in: from here on
    // neither reject() nor the destructor tries to cancel a session that is over.
    uploading = false;
    dialogState = State::Completed;
    startButton->setVisible(false);
    startButton->setEnabled(false);
    startButton->setText(tr("贡献数据"));
    cancelButton->setVisible(false);
    cancelButton->setEnabled(false);
    closeButton->setVisible(true);
    closeButton->setEnabled(true);
    // Done before the message box, so the temporary files do not stay on disk until the user
    // confirms it.
    cleanupTempFiles();
    // These figures come from the server's reply, not from `task`. A field that is missing or not
    // a number reads as 0.
    const int files = result.value(QStringLiteral("files_received")).toInt();
    const double sizeMb = result.value(QStringLiteral("total_size_mb")).toDouble();
    fileProgressBar->setValue(100);
    dataProgressBar->setValue(100);
    statusLabel->setText(tr("贡献完成"));
    appendLog(QString());
    appendLog(tr("✓ 贡献成功!"));
    appendLog(tr("  数据ID: %1").arg(dataId));
    appendLog(tr("  文件数: %1").arg(files));
    appendLog(tr("  总大小: %1 MB").arg(sizeMb));
    QMessageBox::information(this, tr("贡献成功"), tr("数据贡献成功!\n数据ID: %1\n文件数: %2").arg(dataId).arg(files));
    accept();
}

// Common end of a failed and a cancelled session: unlocks what onStartUpload locked and offers
// another try. The log is kept until the next start, so the reason and the list of files stay
// readable.
void UploadDialog::showEnded(const QString& status, const QString& logLine)
{
    uploading = false;
    // A cancelled session gets this state too. What counts is that it differs from Uploading, so
    // that reject() closes the dialog without asking.
    dialogState = State::Failed;
    infoGroup->setEnabled(true);
    serverGroup->setEnabled(true);
    privacyGroup->setEnabled(true);
    startButton->setVisible(true);
    startButton->setEnabled(true);
    startButton->setDefault(true);
    startButton->setText(tr("重新贡献"));
    cancelButton->setVisible(false);
    cancelButton->setEnabled(false);
    closeButton->setVisible(true);
    closeButton->setEnabled(true);
    cleanupTempFiles();
    statusLabel->setText(status);
    appendLog(QString());
    appendLog(logLine);
    // The uploader keeps this list for its last ended session, so it has to be read before another
    // one starts.
    const QStringList unsent = DataUploader::instance()->unsentFiles();
    if (!unsent.isEmpty()) {
        // One append for the whole list (one paragraph per line, as before): the log lays out
        // once instead of once per file.
        QStringList lines{tr("以下 %1 个文件未贡献:").arg(unsent.size())};
        // Shows names without folders. The metadata entry "mask_meta.json" has no folder and
        // passes through unchanged.
        for (const QString& path : unsent)
            lines << QStringLiteral("  ✗ %1").arg(QFileInfo(path).fileName());
        appendLog(lines.join(QLatin1Char('\n')));
    }
}

void UploadDialog::onUploadFailed(QString error)
{
    if (!uploading)
        return;
    // The dialog is brought to its ended state first, so that it is already consistent behind the
    // error box, which blocks until it is closed.
    showEnded(tr("贡献失败"), tr("✗ 贡献失败: %1").arg(error));
    QMessageBox::critical(this, tr("贡献失败"), error);
}

// Needs no message box, as the stop was asked for through the Cancel button, the question in
// reject() or the destructor.
void UploadDialog::onUploadCancelled()
{
    if (!uploading)
        return;
    showEnded(tr("已取消"), tr("✗ 贡献已取消"));
}

// Escape and the window's close button arrive here. What happens depends on the phase: gathering
// ignores the request, preparing turns it into a stop request, a running upload asks first, and
// otherwise the dialog closes.
void UploadDialog::reject()
{
    if (collecting)
        return; // the masks' conversion ends by itself, shortly
    if (preparing) {
        // Copying and anonymising stop at the next file; the dialog stays until they have.
        stopPreparing = true;
        return;
    }
    // Ready, failed and completed dialogs have nothing to lose and close at once.
    if (dialogState != State::Uploading) {
        QDialog::reject();
        return;
    }
    // No is the default answer, so pressing Enter by habit does not abort the upload.
    if (QMessageBox::question(this, tr("确认关闭"), tr("数据正在贡献中，确定要取消并关闭吗？"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // Asked again because the session goes on while the question is open and may have ended by the
    // time the user answers.
    if (uploading)
        DataUploader::instance()->cancelUpload();
    QDialog::reject();
}

void UploadDialog::onTestConnection()
{
    const QString url = serverUrlEdit->text().trimmed();
    const QString key = authKeyEdit->text().trimmed();
    if (url.isEmpty() || key.isEmpty()) {
        QMessageBox::warning(this, tr("配置不完整"), tr("请填写服务器地址和认证密钥"));
        return;
    }
    // The test uses what the dialog shows, saved or not: the address, the key and the time-out
    // (a value still being typed counts).
    timeoutSpin->interpretText();
    DataUploader* uploader = DataUploader::instance();
    uploader->setServerUrl(url);
    uploader->setAuthKey(key);
    uploader->setTransferTimeout(timeoutSpin->value());
    // Disabled until the callback runs, so tests started here cannot overlap. The uploader
    // promises to call it exactly once, which is what brings the button back.
    testButton->setEnabled(false);
    testButton->setText(tr("测试中..."));
    // The uploader outlives the dialog, and a reply may arrive after the dialog was closed and
    // destroyed. The QPointer is null by then and the callback returns without touching a widget.
    QPointer<UploadDialog> self(this);
    uploader->testConnection([self](bool success, const QString& message) {
        if (!self)
            return;
        self->testButton->setEnabled(true);
        self->testButton->setText(tr("测试连接"));
        if (success)
            QMessageBox::information(self, tr("连接成功"), message);
        else
            QMessageBox::warning(self, tr("连接失败"), message);
    });
}

void UploadDialog::onSaveServerSettings()
{
    const QString url = serverUrlEdit->text().trimmed();
    const QString key = authKeyEdit->text().trimmed();
    if (url.isEmpty() || key.isEmpty()) {
        QMessageBox::warning(this, tr("配置不完整"), tr("请填写服务器地址和认证密钥"));
        return;
    }
    // The same check as before an upload, so an address that onStartUpload would refuse is not
    // stored as the default for later dialogs.
    if (const QString problem = UploadSettings::checkUploadAddress(url); !problem.isEmpty()) {
        QMessageBox::warning(this, tr("配置不完整"), problem);
        return;
    }
    if (!UploadSettings::storeUpload(url, key, timeoutSpin->value())) {
        QMessageBox::warning(this, tr("保存失败"), tr("无法保存服务器设置"));
        return;
    }
    // The time-out alone is passed on here; address and key reach the uploader from the fields at
    // the next test or start.
    DataUploader::instance()->setTransferTimeout(timeoutSpin->value());
    appendLog(tr("服务器设置已保存: %1").arg(destinationHost()));
}

void UploadDialog::onBrowseServerUrl()
{
    bool ok = false;
    const QString url = QInputDialog::getText(this, tr("输入服务器地址"), tr("服务器URL:"), QLineEdit::Normal,
                                              serverUrlEdit->text(), &ok);
    // Cancelling or entering nothing leaves the field as it was, so the address cannot be cleared
    // this way. The text is taken over unchecked; saving or starting checks it.
    if (ok && !url.isEmpty()) {
        serverUrlEdit->setText(url);
        destinationLabel->setText(destinationHost());
    }
}
