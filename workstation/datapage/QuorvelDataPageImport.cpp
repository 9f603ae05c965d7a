// The data page's imports: a folder on the load run's thread, and chosen files, volume files and ZIP
// archives from the GUI thread, their extraction, copies and thumbnails on the background pool
// while the page stays busy.
#include "QuorvelDataPage.h"

#include "database/DataManager.h"
#include "database/InterruptibleWorker.h"
#include "database/ZipDicomImporter.h"
#include "foundation/BackgroundPool.h"
#include "foundation/LogManager.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>

// One folder import: reads the folder into the core's temporary data on the load run's thread.
// The page may ask it to stop through the property "interruptionRequested" (set from the GUI
// thread).
class FolderImportWorker : public InterruptibleWorker
{
public:
    FolderImportWorker(const QString& folder, int count) : folder(folder), count(count) {}

    void run(QuorvelDataPage* page, const LoaderRun::Post& post)
    {
        int processed = 0;
        QuorvelDataManager::instance()->getDataManager()->loadDicomDirectoryThreadSafe(folder, processed, count, this);
        // Back on the GUI thread; dropped when the page stopped the reading or went meanwhile.
        if (!isInterruptionRequested())
            post([page] { QMetaObject::invokeMethod(page, "onLoadCompleted", Qt::DirectConnection); });
    }

private:
    const QString folder;
    const int count;
};

namespace {

// How long stopping a reading waits for its thread.
constexpr int kStopWaitMs = 3000;

DataManager* coreData()
{
    return QuorvelDataManager::instance()->getDataManager();
}

bool isVolumeFile(const QString& path)
{
    const QString lower = path.toLower();
    for (const char* ending : {".nii", ".nii.gz", ".mha", ".mhd", ".nrrd", ".nhdr"}) {
        if (lower.endsWith(QLatin1String(ending)))
            return true;
    }
    return false;
}

void warn(QWidget* parent, const QString& text)
{
    QMessageBox::warning(parent, QStringLiteral("提示"), text, QMessageBox::Ok);
}

} // namespace

QuorvelDataPage::~QuorvelDataPage()
{
    stopAnonymizeRun();
    stopExportRuns();
    // A reading still inside one file after the bound is left to finish; it reports to nobody
    // once asked to stop.
    const bool reading = isLoading;
    loadRun.stop(kStopWaitMs);
    // What a stopped reading left in the temporary data is not imported.
    if (reading)
        coreData()->clearTempData();
}

bool QuorvelDataPage::refuseWhileImporting()
{
    if (isLoading)
        statusLabel->setText(QStringLiteral("数据加载正在进行中，请稍候..."));
    return isLoading;
}

void QuorvelDataPage::beginImport(int total, const QString& text)
{
    isLoading = true;
    progressBar->setRange(0, total);
    progressBar->setValue(0);
    progressBar->show();
    statusLabel->setText(text);
    importDirButton->setEnabled(false);
    importFilesButton->setEnabled(false);
    QApplication::processEvents();
}

void QuorvelDataPage::endImport(const QString& text)
{
    isLoading = false;
    progressBar->hide();
    statusLabel->setText(text);
    importDirButton->setEnabled(true);
    importFilesButton->setEnabled(true);
}

QString QuorvelDataPage::newestStudyId() const
{
    QString id;
    QDateTime newest;
    for (const Study& study : coreData()->getStudyList()) {
        if (!study.createTime.isValid())
            continue;
        if (!newest.isValid() || study.createTime > newest) {
            newest = study.createTime;
            id = study.studyId;
        }
    }
    return id;
}

void QuorvelDataPage::onImportDirectory()
{
    if (refuseWhileImporting())
        return;
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("选择DICOM目录"), QString(),
                                                             QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty())
        importDirectory(folder);
}

void QuorvelDataPage::importDirectory(const QString& folder)
{
    if (refuseWhileImporting())
        return;
    progressBar->show();
    statusLabel->setText(QStringLiteral("正在统计文件数量..."));
    // No event may start another import while the folder is counted.
    isLoading = true;
    QApplication::processEvents();
    const int count = coreData()->countDicomFiles(folder);
    isLoading = false;
    if (count <= 0) {
        statusLabel->setText(QStringLiteral("未找到DICOM文件"));
        progressBar->hide();
        return;
    }
    beginImport(count, QStringLiteral("正在加载DICOM数据..."));

    auto* worker = new FolderImportWorker(folder, count);
    loadRun.beginCall(
        worker, this, [worker, page = this](const LoaderRun::Post& post) { worker->run(page, post); }, 0,
        [worker] { worker->setInterruptionRequested(true); });
    loadRun.launch();
}

void QuorvelDataPage::onLoadProgressUpdated(int processed, int total)
{
    progressBar->setValue(processed);
    statusLabel->setText(QStringLiteral("正在加载DICOM数据... (%1/%2)").arg(processed).arg(total));
}

void QuorvelDataPage::onLoadCompleted()
{
    DataManager* data = coreData();
    statusLabel->setText(QStringLiteral("正在导入数据库..."));
    QApplication::processEvents();
    data->importTempDataToDatabase();
    statusLabel->setText(QStringLiteral("正在刷新数据..."));
    QApplication::processEvents();
    data->loadDatabase();
    // The reading has reported its end: only its thread's end is left.
    loadRun.stop(kStopWaitMs, QStringLiteral("加载线程未能在%1毫秒内结束，将在其结束后释放"));
    endImport(QStringLiteral("数据加载完成"));
    const QString newest = newestStudyId();
    if (!newest.isEmpty())
        studyToSelect = newest;
    refreshData();
}

void QuorvelDataPage::expandArchive(const QString& archive, QStringList& files, QStringList& folders)
{
    const QString name = QFileInfo(archive).fileName();
    if (!ZipDicomImporter::isZipFile(archive)) {
        warn(this, QStringLiteral("文件不是有效的压缩包，已跳过：%1").arg(name));
        return;
    }
    QTemporaryDir temporary(ZipDicomImporter::defaultExtractRoot() + QStringLiteral("/Zerova_ZipImport_XXXXXX"));
    if (!temporary.isValid()) {
        warn(this, QStringLiteral("创建临时解压目录失败，已跳过该压缩包"));
        return;
    }
    QString password;
    if (ZipDicomImporter::containsEncrypted(archive)) {
        bool accepted = false;
        for (int attempt = 0; attempt < 3 && !accepted; ++attempt) {
            bool ok = false;
            const QString typed = QInputDialog::getText(this, QStringLiteral("加密压缩包"),
                                                        QStringLiteral("压缩包 %1 已加密，请输入密码：").arg(name),
                                                        QLineEdit::Password, QString(), &ok);
            if (!ok)
                return; // cancelled: the folder goes with `temporary`
            QString error;
            if (ZipDicomImporter::verifyPassword(archive, typed, &error)) {
                accepted = true;
                password = typed;
            } else {
                warn(this, error.isEmpty() ? QStringLiteral("密码错误，请重新输入") : error);
            }
        }
        if (!accepted)
            return;
    }
    statusLabel->setText(QStringLiteral("正在解压压缩包：%1").arg(name));
    // Extracted on the background pool while this thread handles its events (one entry may be a
    // volume of hundreds of megabytes); the count is shown as it goes.
    std::atomic<int> current{0}, total{0};
    QTimer shown;
    shown.setInterval(100);
    connect(&shown, &QTimer::timeout, this, [this, &current, &total] {
        if (total > 0)
            statusLabel->setText(
                QStringLiteral("正在解压压缩包... (%1/%2)").arg(current.load()).arg(total.load()));
    });
    shown.start();
    QString error;
    QList<QString> extracted;
    BackgroundPool::runServingEvents([&] {
        extracted = ZipDicomImporter::extractAll(
            archive, temporary.path(),
            [&current, &total](int done, int all) {
                current = done;
                total = all;
                return true;
            },
            &error, nullptr, password);
    });
    shown.stop();
    if (extracted.isEmpty()) {
        warn(this, error);
        return;
    }
    files.append(extracted);
    temporary.setAutoRemove(false);
    folders.append(temporary.path());
}

void QuorvelDataPage::onImportFiles()
{
    if (refuseWhileImporting())
        return;
    const QStringList chosen = QFileDialog::getOpenFileNames(
        this, QStringLiteral("选择数据文件"), QString(),
        QStringLiteral("DICOM文件 (*.dcm *.dicom);;NIfTI文件 (*.nii *.nii.gz);;MHA文件 (*.mha);;MHD文件 (*.mhd);;"
                       "NRRD文件 (*.nrrd *.nhdr);;压缩包 (*.zip);;所有文件 (*)"));
    if (!chosen.isEmpty())
        importFiles(chosen);
}

void QuorvelDataPage::importFiles(const QStringList& chosen)
{
    if (refuseWhileImporting())
        return;
    // Busy from here: the password dialogs and the extraction process events, which must not
    // start a second import or a deletion.
    isLoading = true;
    importDirButton->setEnabled(false);
    importFilesButton->setEnabled(false);
    QStringList files;
    QStringList extractFolders;
    for (const QString& path : chosen) {
        if (path.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
            expandArchive(path, files, extractFolders);
        else
            files.append(path);
    }
    const auto removeExtracted = [&extractFolders] {
        for (const QString& folder : extractFolders)
            QDir(folder).removeRecursively();
    };
    if (files.isEmpty()) {
        removeExtracted();
        endImport(statusLabel->text());
        return;
    }

    DataManager* data = coreData();
    QSet<QString> seriesBefore;
    for (const Series& series : data->getSeriesList())
        seriesBefore.insert(series.seriesId);

    const int n = files.size();
    beginImport(n, QStringLiteral("正在导入数据文件..."));
    QStringList volumes;
    int failed = 0;
    for (int i = 1; i <= n; ++i) {
        const QString& path = files[i - 1];
        bool imported = false;
        if (isVolumeFile(path)) {
            imported = data->importNonDicomFileToDatabase(path);
            if (imported)
                volumes.append(path);
        } else {
            imported = data->importDicomFileToDatabase(path);
        }
        if (!imported)
            ++failed;
        progressBar->setValue(i);
        statusLabel->setText(QStringLiteral("正在导入数据文件... (%1/%2)").arg(i).arg(n));
        QApplication::processEvents();
    }
    data->loadDatabase();

    // A volume's thumbnail goes to the new series whose image file has exactly its file name
    // ("a.nii.gz" must not find "data.nii.gz").
    const QList<Images> images = data->getImagesList();
    for (const QString& volume : volumes) {
        const QString fileName = QFileInfo(volume).fileName();
        const Images* match = nullptr;
        for (const Images& image : images) {
            if (QFileInfo(image.filePath).fileName() != fileName)
                continue;
            if (!seriesBefore.contains(image.seriesId)) {
                match = &image;
                seriesBefore.insert(image.seriesId); // the next volume of that name finds the next series
                break;
            }
        }
        if (match)
            QuorvelDataManager::instance()->generateNonDicomThumbnail(match->filePath, match->seriesId);
    }

    const QString newest = newestStudyId();
    if (!newest.isEmpty())
        studyToSelect = newest;
    removeExtracted();
    endImport(failed > 0 ? QStringLiteral("数据导入完成（%1个文件导入失败）").arg(failed) : QStringLiteral("数据导入完成"));
    LogManager::instance()->log(LogManager::Info,
                                QStringLiteral("[QuorvelDataPage] File import: %1 files, %2 failed").arg(n).arg(failed));
    refreshData();
}
