/*
 * Collects the choices for a folder anonymisation and keeps a background count of matching files
 * up to date while the user edits them. An input change runs onInputDirChanged, which resets the
 * scan state and restarts scanDelay; the timer then calls scanInputDir, which runs scanFolder on
 * the pool and brings its result back to the window's thread for showScanResult. scanNumber and
 * scanStop tie each result to the input it was started for. startRun asks the questions, stores
 * the settings and accepts; the dialog changes no DICOM file itself, and its getters hold the
 * choices.
 */
#include "BatchAnonymizeDialog.h"

#include "AnonymizationPreviewDialog.h"
#include "BatchAnonymizeWorker.h"
#include "CustomAnonRuleDialog.h"
#include "DcmAnonymizer.h"

#include "foundation/BackgroundPool.h"
#include "foundation/LogManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {

// Status colours: kNeutral while waiting for a folder or a result, kFound when the scan counted
// files, kNothing when it counted none.
const QString kNeutral = QStringLiteral("#888");
const QString kFound = QStringLiteral("#27AE60");
const QString kNothing = QStringLiteral("#E74C3C");

const QString kScanning = QStringLiteral("正在扫描DICOM文件...");
// The pause in typing after which the input folder is scanned.
constexpr int kScanDelayMs = 300;

const QString kOrganisation = QStringLiteral("Quorvel");
const QString kSettingsScope = QStringLiteral("BatchAnonymize");

// Falls back to the home folder when the key is missing or empty. An in-place run stores an empty
// lastOutputDir, so the next browse for an output folder starts at home.
QString startFolder(const QString& key)
{
    const QString remembered = QSettings(kOrganisation, kSettingsScope).value(key).toString();
    return remembered.isEmpty() ? QDir::homePath() : remembered;
}

} // namespace

BatchAnonymizeDialog::BatchAnonymizeDialog(QWidget* parent) : QDialog(parent)
{
    // The timer is created before setupUI connects the slots that use it.
    scanDelay = new QTimer(this);
    // Starting a running single-shot timer begins its wait again: edits at 0, 100 and 200 ms lead
    // to one scan at about 500 ms.
    scanDelay->setSingleShot(true);
    scanDelay->setInterval(kScanDelayMs);
    connect(scanDelay, &QTimer::timeout, this, &BatchAnonymizeDialog::scanInputDir);
    setupUI();
}

BatchAnonymizeDialog::~BatchAnonymizeDialog()
{
    // Covers a dialog destroyed without passing through done(). A second call is harmless: the
    // flag pointer is already null and the number merely moves on.
    cancelScan();
}

// accept() and reject() both end in done(), so this one override covers the buttons, Escape and
// closing the window.
void BatchAnonymizeDialog::done(int result)
{
    // A closed dialog scans no more: the running scan stops at its next entry.
    scanDelay->stop();
    cancelScan();
    QDialog::done(result);
}

void BatchAnonymizeDialog::setupUI()
{
    setWindowTitle(QStringLiteral("DICOM 文件夹批量脱敏"));
    // Used when there is no primary screen. A 1920 x 1080 screen gives 640 x 480: a third of the
    // height is 360, which the minimum raises.
    QSize screenSize(1920, 1080);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        screenSize = screen->size();
    resize(qMax(520, screenSize.width() / 3), qMax(480, screenSize.height() / 3));
    setStyleSheet(QStringLiteral(
        "QDialog { background-color: #2b2b2b; color: #cccccc; }QLabel { color: #cccccc; font-size: 12px; }"
        "QCheckBox { color: #cccccc; font-size: 12px; spacing: 6px; }QCheckBox::indicator { width: 14px; height: 14px; }"
        "QGroupBox { color: #cccccc; border: 1px solid #555; border-radius: 4px; margin-top: 10px; padding-top: 14px; "
        "font-size: 12px; }QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; }"
        "QLineEdit { background-color: #3a3a3a; color: #cccccc; border: 1px solid #555; border-radius: 3px; "
        "padding: 4px 8px; font-size: 11px; }QPushButton { border: none; border-radius: 4px; font-size: 12px; "
        "padding: 6px 16px; }"));
    const QString greyButton = QStringLiteral(
        "QPushButton { background-color: #555; color: white; }QPushButton:hover { background-color: #666; }"
        "QPushButton:disabled { background-color: #3a3a3a; color: #777; }");

    auto* layout = new QVBoxLayout(this);

    auto* folders = new QGroupBox(QStringLiteral("目录设置"), this);
    auto* folderLayout = new QVBoxLayout(folders);
    auto* inputRow = new QHBoxLayout;
    inputRow->addWidget(new QLabel(QStringLiteral("输入目录:"), folders));
    inputDirEdit = new QLineEdit(folders);
    inputDirEdit->setPlaceholderText(QStringLiteral("选择包含DICOM文件的目录..."));
    browseInputButton = new QPushButton(QStringLiteral("浏览"), folders);
    browseInputButton->setStyleSheet(greyButton);
    inputRow->addWidget(inputDirEdit, 1);
    inputRow->addWidget(browseInputButton);
    folderLayout->addLayout(inputRow);
    auto* outputRow = new QHBoxLayout;
    outputRow->addWidget(new QLabel(QStringLiteral("输出目录:"), folders));
    outputDirEdit = new QLineEdit(folders);
    outputDirEdit->setPlaceholderText(QStringLiteral("留空则就地脱敏（直接修改原文件）"));
    browseOutputButton = new QPushButton(QStringLiteral("浏览"), folders);
    browseOutputButton->setStyleSheet(greyButton);
    clearOutputButton = new QPushButton(QStringLiteral("清空"), folders);
    clearOutputButton->setToolTip(QStringLiteral("清空输出目录以启用就地脱敏模式"));
    clearOutputButton->setStyleSheet(greyButton);
    outputRow->addWidget(outputDirEdit, 1);
    outputRow->addWidget(browseOutputButton);
    outputRow->addWidget(clearOutputButton);
    folderLayout->addLayout(outputRow);
    auto* note = new QLabel(QStringLiteral("输出目录留空 = 就地脱敏（直接修改原文件，不可撤销）"), folders);
    note->setStyleSheet(QStringLiteral("QLabel { color: #E67E22; font-size: 10px; }"));
    folderLayout->addWidget(note);
    layout->addWidget(folders);

    auto* options = new QGroupBox(QStringLiteral("脱敏选项"), this);
    auto* optionLayout = new QVBoxLayout(options);
    recursiveCheckBox = new QCheckBox(QStringLiteral("递归处理子目录"), options);
    recursiveCheckBox->setChecked(true);
    recursiveCheckBox->setToolTip(QStringLiteral("同时处理输入目录下所有子目录中的DICOM文件"));
    optionLayout->addWidget(recursiveCheckBox);
    auto* levelRow = new QHBoxLayout;
    levelRow->addWidget(new QLabel(QStringLiteral("脱敏方案:"), options));
    levelComboBox = new QComboBox(options);
    // The level travels as item data, and getAnonLevel reads that data, so neither the displayed
    // name nor the position in the list matters to it.
    for (int level = 0; level <= 3; ++level)
        levelComboBox->addItem(DcmAnonymizer::getLevelName(level), level);
    levelRow->addWidget(levelComboBox);
    previewButton = new QPushButton(QStringLiteral("预览"), options);
    // Preview and start both begin disabled; updateStartButtonState later switches them together.
    previewButton->setEnabled(false);
    previewButton->setToolTip(QStringLiteral("预览脱敏前后字段对比"));
    previewButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #4A90D9; color: white; }QPushButton:hover { background-color: #5AA0E9; }"
        "QPushButton:disabled { background-color: #3a3a3a; color: #777; }"));
    editRulesButton = new QPushButton(QStringLiteral("编辑规则"), options);
    editRulesButton->setToolTip(QStringLiteral("编辑自定义脱敏规则"));
    editRulesButton->setStyleSheet(QStringLiteral("QPushButton { background-color: #9B59B6; color: white; }"));
    editRulesButton->hide();
    levelRow->addWidget(previewButton);
    levelRow->addWidget(editRulesButton);
    levelRow->addStretch();
    optionLayout->addLayout(levelRow);
    infoLabel = new QLabel(QStringLiteral("仅影响DICOM格式文件，保留诊断所需技术信息"), options);
    infoLabel->setStyleSheet(QStringLiteral("QLabel { color: #888; font-size: 10px; }"));
    infoLabel->setWordWrap(true);
    optionLayout->addWidget(infoLabel);
    layout->addWidget(options);

    scanStatusLabel = new QLabel(this);
    setScanStatus(QStringLiteral("请选择输入目录以扫描DICOM文件"), kNeutral);
    layout->addWidget(scanStatusLabel);
    layout->addStretch();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancelButton = new QPushButton(QStringLiteral("取消"), this);
    cancelButton->setStyleSheet(greyButton);
    startButton = new QPushButton(QStringLiteral("开始脱敏"), this);
    startButton->setEnabled(false);
    startButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #E67E22; color: white; font-weight: bold; }"
        "QPushButton:hover { background-color: #D35400; }QPushButton:disabled { background-color: #555; color: #888; }"));
    buttons->addWidget(cancelButton);
    buttons->addWidget(startButton);
    layout->addLayout(buttons);

    connect(browseInputButton, &QPushButton::clicked, this, &BatchAnonymizeDialog::onBrowseInputDir);
    connect(browseOutputButton, &QPushButton::clicked, this, &BatchAnonymizeDialog::onBrowseOutputDir);
    connect(clearOutputButton, &QPushButton::clicked, this, &BatchAnonymizeDialog::onClearOutputDir);
    connect(inputDirEdit, &QLineEdit::textChanged, this, &BatchAnonymizeDialog::onInputDirChanged);
    // The count follows the recursion the run will use.
    connect(recursiveCheckBox, &QCheckBox::toggled, this, &BatchAnonymizeDialog::onInputDirChanged);
    // "确认脱敏" in the preview means what it says: the run starts (after the same checks as
    // "开始脱敏", without showing the preview a second time).
    connect(previewButton, &QPushButton::clicked, this, [this] {
        if (showAnonymizationPreview())
            startRun(true);
    });
    connect(levelComboBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { editRulesButton->setVisible(levelComboBox->itemData(index).toInt() == 3); });
    connect(editRulesButton, &QPushButton::clicked, this, [this] { CustomAnonRuleDialog::editStoredRules(this); });
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(startButton, &QPushButton::clicked, this, &BatchAnonymizeDialog::onStartClicked);

    // A missing setting reads as 0. A stored value outside 0 to 3 is not found (index -1), and the
    // first entry then stays selected.
    const int lastLevel = QSettings(kOrganisation, kSettingsScope).value(QStringLiteral("lastAnonLevel"), 0).toInt();
    const int index = levelComboBox->findData(lastLevel);
    if (index >= 0)
        levelComboBox->setCurrentIndex(index);
    // Set explicitly because currentIndexChanged is not emitted when the restored level is the one
    // already selected.
    editRulesButton->setVisible(levelComboBox->currentData().toInt() == 3);
}

void BatchAnonymizeDialog::setScanStatus(const QString& text, const QString& colour)
{
    scanStatusLabel->setText(text);
    scanStatusLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 11px; padding: 8px; "
                                                  "background-color: #1e1e1e; border-radius: 4px; }")
                                       .arg(colour));
}

QString BatchAnonymizeDialog::getInputDir() const
{
    // The scan, the checks and the stored settings all read the folder through this getter, so
    // they agree on the text without surrounding blanks.
    return inputDirEdit->text().trimmed();
}

QString BatchAnonymizeDialog::getOutputDir() const
{
    return outputDirEdit->text().trimmed();
}

bool BatchAnonymizeDialog::isRecursive() const
{
    return recursiveCheckBox->isChecked();
}

int BatchAnonymizeDialog::getAnonLevel() const
{
    return levelComboBox->currentData().toInt();
}

void BatchAnonymizeDialog::onBrowseInputDir()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("选择输入目录（包含DICOM文件）"),
                                                             startFolder(QStringLiteral("lastInputDir")),
                                                             QFileDialog::ShowDirsOnly);
    // Setting a different text emits textChanged, which leads to onInputDirChanged and so to a new
    // scan; no direct call is needed here.
    if (!folder.isEmpty())
        inputDirEdit->setText(folder);
}

void BatchAnonymizeDialog::onBrowseOutputDir()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("选择输出目录（脱敏后文件保存位置）"),
                                                             startFolder(QStringLiteral("lastOutputDir")),
                                                             QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    outputDirEdit->setText(folder);
    // The start button's caption depends on the output field, so it is refreshed here; the count
    // is unaffected and no scan is started.
    updateStartButtonState();
}

void BatchAnonymizeDialog::onClearOutputDir()
{
    outputDirEdit->clear();
    updateStartButtonState();
}

void BatchAnonymizeDialog::onInputDirChanged()
{
    // Every change stops the scan of the previous text at once; the new text is scanned when
    // typing pauses.
    if (resetScan())
        scanDelay->start();
    else
        scanDelay->stop();
    updateStartButtonState();
}

// Runs twice for a typed folder: at once on the change, and again when the delay ends, since the
// folder may have vanished in between.
bool BatchAnonymizeDialog::resetScan()
{
    cancelScan();
    // With the count at 0, the updateStartButtonState call that follows disables start and preview
    // until a new result arrives.
    dicomFileCount = 0;
    subDirCount = 0;
    scannedFiles.clear();
    const QString input = getInputDir();
    // A path that names a file or does not exist is treated like an empty field.
    scanPending = !input.isEmpty() && QFileInfo(input).isDir();
    if (scanPending)
        setScanStatus(kScanning, kNeutral);
    else
        setScanStatus(QStringLiteral("请选择有效的输入目录"), kNeutral);
    return scanPending;
}

void BatchAnonymizeDialog::cancelScan()
{
    // There is no flag when no scan is running.
    if (scanStop)
        scanStop->store(true);
    // Gives up only this dialog's reference; the worker's lambda holds its own, so the flag stays
    // valid until the walk ends.
    scanStop.reset();
    // Moves on even without a running scan, so a walk that has finished but whose signal is still
    // queued is dropped too. A scan started as number 4 finds 5 here and its result is ignored.
    ++scanNumber;
}

// Runs on a pool thread. It is static and works on its arguments alone, so it needs no lock and
// cannot touch widgets.
BatchAnonymizeDialog::ScanResult BatchAnonymizeDialog::scanFolder(const QString& input, bool recursive,
                                                                  const std::atomic<bool>& stop)
{
    ScanResult result;
    result.files = BatchAnonymizeWorker::listFiles(input, recursive, true, [&stop] { return stop.load(); });
    // listFiles returns an empty list when stopped, so the flag is what tells a stopped walk from
    // a folder without DICOM files.
    result.stopped = stop.load();
    const QDir root(input);
    QSet<QString> folders;
    // Counts the folders that directly hold a DICOM file, not those passed on the way. Files at
    // a.dcm, s1/b.dcm, s1/c.dcm and s2/x/d.dcm give the set {s1, s2/x}, so 2; the input folder
    // itself appears as "." and is left out.
    for (const QString& file : std::as_const(result.files)) {
        const QString relative = root.relativeFilePath(QFileInfo(file).absolutePath());
        if (relative != QLatin1String("."))
            folders.insert(relative);
    }
    result.subDirs = int(folders.size());
    return result;
}

void BatchAnonymizeDialog::scanInputDir()
{
    if (!resetScan()) {
        updateStartButtonState();
        return;
    }
    // The input and the recursion box are read here, on the window's thread, because the worker
    // must not touch widgets.
    const QString input = getInputDir();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    scanStop = stop;
    // Taken after resetScan has moved the number on, so it identifies this scan until the next
    // change or close.
    const quint64 number = scanNumber;
    const bool recursive = isRecursive();
    auto* watcher = new QFutureWatcher<ScanResult>(this);
    scanWatcher = watcher;
    // Connected before setFuture so that a very quick scan cannot finish unnoticed. The handler
    // runs on the dialog's thread, which is why the members it writes need no lock.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, number] {
        // Deletion waits for the event loop, so reading the result further down is still valid.
        watcher->deleteLater();
        // A newer scan may already have put its own watcher here; that pointer must stay.
        if (scanWatcher == watcher)
            scanWatcher = nullptr;
        const ScanResult result = watcher->result();
        if (result.stopped)
            ++stoppedScans;
        // A later change of the input has made this result stale.
        if (number != scanNumber || result.stopped)
            return;
        // The scan is over, so a later cancelScan has no flag left to raise.
        scanStop.reset();
        scannedFiles = result.files;
        dicomFileCount = int(result.files.size());
        subDirCount = result.subDirs;
        // The counts must be stored first: this call builds the status text from them and enables
        // the buttons.
        showScanResult();
    });
    // The walk holds only copies and the shared stop flag: it may outlive the dialog.
    watcher->setFuture(QtConcurrent::run(BackgroundPool::instance(), [input, recursive, stop] {
        return scanFolder(input, recursive, *stop);
    }));
}

void BatchAnonymizeDialog::showScanResult()
{
    scanPending = false;
    if (dicomFileCount == 0) {
        setScanStatus(QStringLiteral("未发现 DICOM 文件（请检查目录路径）"), kNothing);
    } else {
        QString text = QStringLiteral("发现 %1 个 DICOM 文件").arg(dicomFileCount);
        if (subDirCount > 0)
            text += QStringLiteral("，%1 个子目录").arg(subDirCount);
        setScanStatus(text, kFound);
    }
    updateStartButtonState();
}

void BatchAnonymizeDialog::updateStartButtonState()
{
    const QString input = getInputDir();
    // The folder is checked on disk again, since it may have gone after the scan; an earlier count
    // alone does not enable the buttons.
    const bool ready = !input.isEmpty() && QFileInfo(input).isDir() && dicomFileCount > 0;
    startButton->setEnabled(ready);
    previewButton->setEnabled(ready);
    startButton->setText(outputDirEdit->text().trimmed().isEmpty() ? QStringLiteral("就地脱敏")
                                                                   : QStringLiteral("开始脱敏"));
}

bool BatchAnonymizeDialog::showAnonymizationPreview()
{
    const QString input = getInputDir();
    if (input.isEmpty())
        return false;
    const int level = getAnonLevel();
    DcmAnonymizer anonymizer(level);
    // The preview shows what the run will do: at level 3 with the stored custom rules.
    QString rulesError;
    // If the rules cannot be applied, the user sees the error and false is returned, so a start
    // that needed this preview ends as well.
    if (!anonymizer.applyStoredCustomRules(&rulesError)) {
        QMessageBox::warning(this, QStringLiteral("自定义规则错误"), rulesError);
        return false;
    }
    // The files of the last scan, which followed the current text and recursion: the folder is
    // not walked again on this thread.
    const QList<QStringList> rows = AnonymizationPreviewDialog::firstPreview(anonymizer, scannedFiles);
    const bool inPlace = getOutputDir().isEmpty();
    AnonymizationPreviewDialog preview(
        DcmAnonymizer::getLevelName(level), rows,
        inPlace ? QStringLiteral("模式: 就地脱敏（将直接修改原文件）") : QStringLiteral("模式: 输出到不同目录（原文件不受影响）"),
        inPlace ? QStringLiteral("#E74C3C") : QStringLiteral("#27AE60"), this);
    // exec() blocks in its own event loop until the user answers; anything but the confirm button
    // returns false.
    return preview.exec() == QDialog::Accepted;
}

void BatchAnonymizeDialog::onStartClicked()
{
    startRun(false);
}

// The order matters: the mode question or overlap check comes first, then the preview, and only
// after these are the settings stored and the dialog accepted. An early return leaves the dialog
// open with the old settings kept.
void BatchAnonymizeDialog::startRun(bool previewConfirmed)
{
    const QString output = getOutputDir();
    if (output.isEmpty()) {
        // No is the default button, so pressing Enter does not start a run that overwrites the
        // originals.
        const auto answer = QMessageBox::warning(
            this, QStringLiteral("就地脱敏确认"),
            QStringLiteral("您选择了就地脱敏模式，将直接修改原始文件。\n\n此操作不可撤销！建议先备份原始数据。\n\n确定继续？"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    } else if (BatchAnonymizeWorker::foldersOverlap(getInputDir(), output)) {
        // Copying into the input (or over it) would overwrite or re-read the originals.
        QMessageBox::warning(this, QStringLiteral("输出目录无效"),
                             QStringLiteral("输出目录不能与输入目录相同，也不能位于输入目录之内或包含输入目录。\n"
                                            "请选择其他输出目录，或清空输出目录以就地脱敏。"));
        return;
    }
    // With previewConfirmed true the preview is skipped, but the checks above have still been
    // made.
    if (!previewConfirmed && !showAnonymizationPreview())
        return;
    QSettings store(kOrganisation, kSettingsScope);
    store.setValue(QStringLiteral("lastInputDir"), getInputDir());
    store.setValue(QStringLiteral("lastOutputDir"), output);
    store.setValue(QStringLiteral("lastAnonLevel"), getAnonLevel());
    // Writes the values now, so that status() can report a failed write; otherwise the write could
    // come after the check.
    store.sync();
    // Failing to remember the settings is only logged; the run goes ahead, since the choices are
    // still in the widgets.
    if (store.status() != QSettings::NoError) {
        LogManager::instance()->log(LogManager::Warning,
                                    QStringLiteral("[DcmAnonymizer] Failed to remember the folder anonymization settings"), true);
    }
    // Passes through done(), which stops the timer and cancels a scan that is still running.
    accept();
}
