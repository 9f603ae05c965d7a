// UploadDialog: gathering what to send, the confirmations before data leaves, the anonymised
// copies (made on a worker thread) and the temporary files.
#include "UploadDialog.h"

#include "TempFileDisposal.h"

#include "anonymize/DcmAnonymizer.h"
#include "database/DataManager.h"
#include "storage/QuorvelDataManager.h"

#include "foundation/BackgroundPool.h"
#include "foundation/SafeFile.h"
#include "foundation/LogManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QFontDatabase>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <vtkImageData.h>

#include <new>

#include <utility>
#include <vector>

namespace {

void log(LogManager::LogLevel level, const QString& text)
{
    LogManager::instance()->log(level, text, true);
}

// The trailing XXXXXX is the pattern QTemporaryDir replaces with random characters, so two runs
// never share a folder. Null means the folder could not be made. The returned object owns the
// folder and removes it with its contents when it is destroyed.
std::unique_ptr<QTemporaryDir> makeTempDir(const QString& prefix)
{
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    if (!dir->isValid())
        return nullptr;
    return dir;
}

// The first free name in `folder` for `fileName`: the name itself, else base + "_N." + suffix.
QString freeCopyPath(const QDir& folder, const QString& fileName)
{
    if (!folder.exists(fileName))
        return folder.filePath(fileName);
    // Only the last suffix is kept apart: when IMG00001.dcm is taken the next try is
    // IMG00001_1.dcm, but a.nii.gz would become a.nii_1.gz.
    const QFileInfo info(fileName);
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1_%2.%3").arg(info.completeBaseName()).arg(n).arg(info.suffix());
        if (!folder.exists(candidate))
            return folder.filePath(candidate);
    }
}

// The anonymiser of a level; for level 3 with the stored custom rules merged. Null (with the
// reason in `error`) when level 3's rules file exists but cannot be used.
std::unique_ptr<DcmAnonymizer> makeAnonymizer(int level, QString* error)
{
    auto anonymizer = std::make_unique<DcmAnonymizer>(level);
    if (!anonymizer->applyStoredCustomRules(error))
        return nullptr;
    return anonymizer;
}

// What the worker hands back to the GUI thread. A set `error` or `stopped` means the run ended
// early and `copies` holds only the files made until then; files that could not be anonymised are
// merely counted in `failed` and do not end the run.
struct CopyRun {
    QStringList copies;
    int success = 0;
    int failed = 0;
    QString error;
    bool stopped = false;
};

// Copies every file into `folder` and anonymises each copy in place. Runs on a worker thread.
CopyRun copyAndAnonymize(const QStringList& files, const QString& folder, int level, const std::atomic<bool>& stop,
                         const std::function<void(int, int)>& progress)
{
    CopyRun run;
    QString error;
    // Built here rather than taken over from the preview, so the object is used by the worker
    // alone. The stored rules are therefore read again, and a rules file that has become unusable
    // since the preview ends the run before the first copy.
    std::unique_ptr<DcmAnonymizer> anonymizer = makeAnonymizer(level, &error);
    if (!anonymizer) {
        run.error = error;
        return run;
    }
    const QDir dir(folder);
    for (int i = 0; i < files.size(); ++i) {
        // Checked once per file, so a stop request takes effect between files: the file in hand is
        // still finished.
        if (stop) {
            run.stopped = true;
            return run;
        }
        // Named by position, never after the source file: file names often carry the patient's name.
        const QString target = freeCopyPath(dir, QStringLiteral("IMG%1.dcm").arg(i + 1, 5, 10, QLatin1Char('0')));
        // A failed copy ends the whole run, since the set could no longer be complete. QFile::copy
        // never overwrites, which is why `target` has to be a free name.
        if (!QFile::copy(files[i], target)) {
            log(LogManager::Warning, QStringLiteral("[Upload] 脱敏拷贝失败: %1").arg(files[i]));
            run.error = QStringLiteral("拷贝失败: %1").arg(files[i]);
            return run;
        }
        // A copy can take over the permissions of its source. Write access is needed because
        // anonymising rewrites the copy in place, and others must not read it while it still holds
        // patient data.
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Listed before anonymising, so a copy that fails is still known to the caller for
        // removal.
        run.copies << target;
        if (anonymizer->anonymizeFile(target))
            ++run.success;
        else
            ++run.failed;
        progress(i + 1, int(files.size()));
    }
    return run;
}

} // namespace

// Rebuilds the task from nothing, so no path or patient field of a former series or attempt
// survives. Each early return leaves a usable but smaller task: without a manager just the series
// id, without a mask folder the image files and no masks or metadata.
void UploadDialog::collectFiles()
{
    task = UploadTask();
    task.seriesId = seriesId;
    if (!dataManager)
        return;
    if (DataManager* core = dataManager->getDataManager()) {
        // A series missing from the list only leaves the descriptive fields empty; its files are
        // still gathered below.
        for (const Series& series : core->getSeriesList()) {
            if (series.seriesId == seriesId) {
                task.patientId = series.patientId;
                task.seriesDescription = series.seriesDescription;
                task.modality = series.modality;
                break;
            }
        }
    }
    // An empty format counts as DICOM. The split matters later: the anonymising step works on
    // `dicomFiles` alone, and files put under `volumeFiles` are never copied or changed by it.
    const QString format = dataManager->getVolumeFormat(seriesId);
    const QStringList files = dataManager->getImageFiles(seriesId);
    if (format.isEmpty() || format == QLatin1String("dicom"))
        task.dicomFiles = files;
    else
        task.volumeFiles = files;

    const QString maskFolder = dataManager->getMaskFolderPath(seriesId);
    if (maskFolder.isEmpty() || !QFileInfo(maskFolder).isDir())
        return;
    // Must come before a new folder is made: assigning over `uploadTempDir` would delete the old
    // folder on this thread, and `tempFiles` would go on naming its files.
    cleanupTempFiles();
    const QDir dir(maskFolder);
    for (const QString& name : dir.entryList({QStringLiteral("*.nii.gz")}, QDir::Files, QDir::Name))
        task.maskFiles << dir.filePath(name);
    const QStringList metaImages = dir.entryList({QStringLiteral("*.mha")}, QDir::Files, QDir::Name);
    if (!metaImages.isEmpty())
        uploadTempDir = makeTempDir(QStringLiteral("Quorvel_upload_"));
    // Each MetaImage mask goes as a NIfTI copy: read and written on the background pool while the
    // dialog handles its events (a study's mask takes the better part of a second), its buttons
    // held meanwhile. What came of each is logged here.
    enum class Converted { Written, Unreadable, Unwritable };
    QList<Converted> converted;
    QStringList targets;
    // Stays empty when the folder could not be created. The loop below then loads nothing, and
    // each mask falls back to its original file.
    const QString tempPath = uploadTempDir ? uploadTempDir->path() : QString();
    // Drops the four characters of ".mha", so liver.mha becomes liver.nii.gz. `targets` runs
    // parallel to `metaImages` and is read by the same index.
    for (const QString& name : metaImages)
        targets << QDir(tempPath).filePath(name.chopped(4) + QStringLiteral(".nii.gz"));
    collecting = true;
    // The former states are remembered, not assumed to be enabled, so that a button the dialog had
    // already disabled does not come back enabled after the conversion.
    const bool startEnabled = startButton->isEnabled(), closeEnabled = closeButton->isEnabled();
    startButton->setEnabled(false);
    closeButton->setEnabled(false);
    // The lambda borrows local variables by reference, so this call may return only after the work
    // has ended. It touches no widget; logging and changes to the task wait until control is back
    // here.
    BackgroundPool::runServingEvents([&] {
        for (int i = 0; i < metaImages.size(); ++i) {
            // Declared outside the try block so that a mask already loaded is still released when
            // saving it runs out of memory.
            vtkImageData* mask = nullptr;
            Converted result = Converted::Unreadable;
            try {
                if (!tempPath.isEmpty())
                    mask = QuorvelDataManager::loadMaskFromFile(dir.filePath(metaImages[i]));
                if (mask)
                    result = QuorvelDataManager::saveMaskToFile(mask, targets[i]) ? Converted::Written
                                                                                  : Converted::Unwritable;
            } catch (const std::bad_alloc&) {
                result = mask ? Converted::Unwritable : Converted::Unreadable; // no memory: the original goes
            }
            if (mask)
                mask->Delete();
            // Exactly one result is added per mask, on every path including the exception, which
            // keeps `converted[i]` matched to `metaImages[i]`.
            converted << result;
        }
    });
    collecting = false;
    startButton->setEnabled(startEnabled);
    closeButton->setEnabled(closeEnabled);
    for (int i = 0; i < metaImages.size(); ++i) {
        const QString& name = metaImages[i];
        if (converted[i] == Converted::Written) {
            task.maskFiles << targets[i];
            // Only converted copies are listed for removal. The originals used as a fallback must
            // never enter `tempFiles`, or cleaning up would delete the user's own masks.
            tempFiles << targets[i];
            continue;
        }
        log(LogManager::Warning,
            converted[i] == Converted::Unreadable
                ? QStringLiteral("[Upload] 无法读取mask文件，使用原始文件: %1").arg(name)
                : QStringLiteral("[Upload] .mha转换.nii.gz失败，使用原始文件: %1").arg(name));
        task.maskFiles << dir.filePath(name);
    }
    // Only a plain file of sane size: a FIFO under that name would block the dialog for good.
    QFile meta;
    if (SafeFile::openRegularFile(meta, dir.filePath(QStringLiteral("mask_meta.json")), 256 * 1024 * 1024))
        task.metaData = QString::fromUtf8(meta.readAll());
}

// Shows the effect of the chosen level on one sample file and returns true only if the upload may
// go on. It changes neither files nor task; the real work is done later by prepareAnonymizedFiles,
// which reads the level from the combo box again.
bool UploadDialog::confirmAnonymization()
{
    const int level = levelCombo->currentData().toInt();
    QString error;
    std::unique_ptr<DcmAnonymizer> anonymizer = makeAnonymizer(level, &error);
    if (!anonymizer) {
        QMessageBox::critical(this, tr("脱敏失败"), error);
        return false;
    }
    QList<QStringList> preview;
    for (const QString& path : task.dicomFiles) {
        // The first file recognised as DICOM stands for the series, so the values shown are those
        // of that file only.
        if (DcmAnonymizer::isDicomFile(path)) {
            preview = anonymizer->previewAnonymization(path);
            break;
        }
    }
    // Both conditions are needed: DICOM files that give no preview rows must still be confirmed,
    // and for them the dialog below lists the rules instead of a table.
    if (preview.isEmpty() && task.dicomFiles.isEmpty()) {
        QMessageBox::information(this, tr("脱敏预览"), tr("当前序列为非DICOM格式，无需脱敏即可贡献。"));
        return true;
    }

    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("uploadAnonPreview"));
    dialog.setWindowTitle(tr("脱敏预览确认"));
    dialog.resize(qMax(width(), 580), qMax(height() * 2 / 3, 500));
    auto* layout = new QVBoxLayout(&dialog);
    layout->setSpacing(10);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* heading = new QLabel(tr("即将对贡献数据执行DICOM脱敏，请确认以下字段变化:"), &dialog);
    heading->setStyleSheet(QStringLiteral("QLabel { font-weight: bold; }"));
    layout->addWidget(heading);
    layout->addWidget(new QLabel(tr("方案: <b>%1</b>  |  共 <b>%2</b> 个字段将被修改")
                                     .arg(DcmAnonymizer::getLevelName(level))
                                     .arg(preview.isEmpty() ? anonymizer->getRuleCount() : int(preview.size())),
                                 &dialog));
    // The label is rendered as rich text because of the bold tags, so the host, which comes from a
    // typed setting, is escaped to be shown literally.
    auto* destination = new QLabel(tr("目标服务器: <b>%1</b>").arg(destinationHost().toHtmlEscaped()), &dialog);
    destination->setObjectName(QStringLiteral("destinationHost"));
    layout->addWidget(destination);
    if (!preview.isEmpty()) {
        auto* table = new QTableWidget(int(preview.size()), 3, &dialog);
        table->setHorizontalHeaderLabels({tr("字段名称"), tr("当前值"), tr("脱敏后")});
        const QColor colours[3] = {QColor(QStringLiteral("#cccccc")), QColor(QStringLiteral("#ffaa44")),
                                   QColor(QStringLiteral("#66cc66"))};
        for (int row = 0; row < preview.size(); ++row) {
            // Bounded by the row's own length too, as a preview row with fewer than three cells
            // would otherwise be read past its end.
            for (int column = 0; column < 3 && column < preview[row].size(); ++column) {
                auto* item = new QTableWidgetItem(preview[row][column]);
                item->setForeground(colours[column]);
                table->setItem(row, column, item);
            }
        }
        table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
        table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
        table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
        table->verticalHeader()->setVisible(false);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        table->setAlternatingRowColors(true);
        layout->addWidget(table, 1);
    } else {
        auto* text = new QPlainTextEdit(&dialog);
        text->setReadOnly(true);
        text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        // The rules text is appended after the placeholders are filled, so a percent sign and
        // digit inside a rule cannot be mistaken for one.
        text->setPlainText(tr("脱敏方案: %1\n").arg(DcmAnonymizer::getLevelName(level))
                           + tr("将脱敏 %1 个字段，保留 %2 个技术字段\n\n")
                                 .arg(anonymizer->getRuleCount())
                                 .arg(anonymizer->getProtectedTagCount())
                           + QStringLiteral("--- 脱敏规则 ---\n") + anonymizer->getRulesDescription());
        layout->addWidget(text, 1);
    }
    auto* warning = new QLabel(DcmAnonymizer::irreversibleNote(level), &dialog);
    warning->setStyleSheet(QStringLiteral("QLabel { color: #e67e22; }"));
    layout->addWidget(warning);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(tr("取消"), &dialog);
    cancel->setFixedSize(80, 32);
    auto* confirm = new QPushButton(tr("确认脱敏"), &dialog);
    confirm->setObjectName(QStringLiteral("confirmAnonButton"));
    confirm->setFixedSize(100, 32);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, &dialog, &QDialog::accept);
    // Closing the window or pressing Escape rejects the dialog, so anything but the confirm button
    // counts as a refusal.
    return dialog.exec() == QDialog::Accepted;
}

bool UploadDialog::confirmPlainUpload()
{
    const QString what = isDicomSeries ? tr("DICOM文件将不经脱敏、以原样贡献（含患者信息）。")
                                       : tr("当前数据为非DICOM格式，将原样贡献，不做脱敏处理。");
    // Both values go into a single arg call, so a %2 occurring within the first value would not be
    // replaced.
    QMessageBox box(QMessageBox::Question, tr("确认贡献"),
                    tr("%1\n目标服务器: %2\n\n确定继续吗？").arg(what, destinationHost()),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("confirmPlainUpload"));
    // Enter pressed without reading must not send patient data, hence No as the default.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// Returns true when the task may be sent. The task is altered only at the very end, so after false
// it still names the unmodified source files and must not be sent.
bool UploadDialog::prepareAnonymizedFiles()
{
    if (!isDicomSeries) {
        log(LogManager::Info, QStringLiteral("[Upload] 非DICOM数据，跳过脱敏步骤"));
        return true;
    }
    anonTempDir = makeTempDir(QStringLiteral("Quorvel_anon_"));
    if (!anonTempDir) {
        log(LogManager::Warning, QStringLiteral("[Upload] 无法创建脱敏临时文件夹"));
        return false;
    }
    // The level, paths and folder are taken on the GUI thread and passed by value, because the
    // worker must not read widgets or the task while events are being served.
    const int level = levelCombo->currentData().toInt();
    const QStringList sources = task.dicomFiles;
    const QString folder = anonTempDir->path();

    preparing = true;
    // Reset before the worker starts; a request left from an earlier attempt would stop this run
    // at its first file.
    stopPreparing = false;
    startButton->setEnabled(false);
    closeButton->setEnabled(false);
    QPointer<UploadDialog> self(this);
    // Called on the worker thread, so it only queues the update; the inner lambda touches the
    // widgets on the GUI thread.
    auto progress = [self](int done, int total) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, done, total] {
                // Counts arriving after the copying ended would overwrite how it ended.
                if (!self || !self->preparing)
                    return;
                self->statusLabel->setText(tr("正在脱敏处理... %1/%2").arg(done).arg(total));
                // Whole percent, rounded down: 3 of 8 files gives 37.
                self->fileProgressBar->setValue(total > 0 ? done * 100 / total : 0);
            },
            Qt::QueuedConnection);
    };
    QFutureWatcher<CopyRun> watcher;
    QEventLoop loop;
    // Connected before the future is set, so a run that ends at once still ends the loop.
    connect(&watcher, &QFutureWatcher<CopyRun>::finished, &loop, &QEventLoop::quit);
    // `this` is captured for the sake of `stopPreparing`, so the dialog has to outlive the run.
    watcher.setFuture(QtConcurrent::run(BackgroundPool::instance(), [sources, folder, level, progress, this] {
        return copyAndAnonymize(sources, folder, level, stopPreparing, progress);
    }));
    if (!watcher.isFinished())
        loop.exec();
    // The loop also ends when the program is asked to end: the copies are then stopped, not
    // waited for to the last file, and nothing is contributed.
    if (!watcher.isFinished())
        stopPreparing = true;
    // Blocks until the worker has returned, after a stop request for the remainder of one file at
    // most. Past this line nothing else uses the folder or the flag.
    const CopyRun run = watcher.result();
    preparing = false;
    startButton->setEnabled(true);
    closeButton->setEnabled(true);
    fileProgressBar->setValue(0);
    // Recorded before the outcome is examined, so copies of a stopped or failed run are removed as
    // well.
    tempFiles << run.copies;

    if (run.stopped)
        return false;
    if (!run.error.isEmpty()) {
        appendLog(QStringLiteral("✗ %1").arg(run.error));
        return false;
    }
    log(LogManager::Info, QStringLiteral("[Upload] 脱敏完成: %1成功, %2失败").arg(run.success).arg(run.failed));
    if (run.failed > 0) {
        // Nothing goes out labelled anonymised that is not.
        appendLog(tr("✗ %1个文件脱敏失败，未开始贡献").arg(run.failed));
        return false;
    }
    // With failures already ruled out, this means there were no files at all. The task stays as it
    // was and is not marked anonymised.
    if (run.success == 0) {
        log(LogManager::Info, QStringLiteral("[Upload] 无DICOM文件需脱敏，跳过脱敏步骤"));
        return true;
    }
    // No file failed and at least one succeeded, so the copies stand one for one for the sources
    // and first() below has an element.
    task.dicomFiles = run.copies;
    task.patientId = QStringLiteral("ANONYMOUS");
    task.patientName = QStringLiteral("ANONYMOUS");
    // The descriptions sent beside the files are what the anonymised files now hold.
    task.studyDescription = DcmAnonymizer::readText(run.copies.first(), 0x00081030);
    task.seriesDescription = DcmAnonymizer::readText(run.copies.first(), 0x0008103E);
    task.anonymized = true;
    task.anonLevel = level;
    return true;
}

// May be called repeatedly: the list is swapped for an empty one and moved-from pointers are null,
// so a second call hands over nothing.
void UploadDialog::cleanupTempFiles()
{
    // Removing a series' copies is work over the whole series: it is handed to the removal
    // thread, and this thread goes on at once.
    std::vector<std::unique_ptr<QTemporaryDir>> folders;
    if (uploadTempDir)
        folders.push_back(std::move(uploadTempDir));
    if (anonTempDir)
        folders.push_back(std::move(anonTempDir));
    TempFileDisposal::discard(std::exchange(tempFiles, {}), std::move(folders));
}
