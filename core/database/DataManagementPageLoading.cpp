// DataManagementPage: loading folders and ZIP archives, importing and batch importing.
#include "DataManagementPage.h"

#include "BatchImportDialog.h"
#include "DataManager.h"
#include "ImageStorePath.h"
#include "ImageStoreWriter.h"
#include "Images.h"
#include "InterruptibleWorker.h"
#include "Series.h"
#include "Study.h"
#include "ThumbnailManager.h"
#include "ZipDicomImporter.h"

#include "foundation/GlobalConfig.h"
#include "foundation/GlobalStyles.h"
#include "foundation/LogManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <exception>

namespace {

enum FolderLoadOutcome { FolderLoadDone = 0, FolderLoadFailed = 1, FolderLoadStopped = 2 };

// The folder load's worker: lives on the load thread; the load polls its stop flag.
class Worker : public InterruptibleWorker
{
public:
    QString folder;
    int count = 0;
    DataManagementPage* page = nullptr;
};

// The ZIP load's worker: extraction and folder load on the load thread.
class ZipWorker : public InterruptibleWorker
{
public:
    QString zipPath;
    QString extractDir;
    QString password;
    QTemporaryDir* tempDir = nullptr; // not owned
    DataManagementPage* page = nullptr;
    DataManager* manager = nullptr;

    void run();
};

void ZipWorker::run()
{
    QString error;
    bool cancelled = false;
    DataManager* dataManager = manager;
    auto progress = [this, dataManager](int processed, int total) {
        emit dataManager->progressUpdated(processed, total);
        return !property("interruptionRequested").toBool();
    };
    const QList<QString> files =
        ZipDicomImporter::extractAll(zipPath, extractDir, progress, &error, &cancelled, password);
    bool ok = false;
    if (!files.isEmpty() && !cancelled) {
        int processed = 0;
        ok = manager->loadDicomDirectoryThreadSafe(extractDir, processed, int(files.size()), this);
    }
    QTemporaryDir* dir = tempDir;
    DataManagementPage* target = page;
    QMetaObject::invokeMethod(
        page,
        [target, dir, ok, error] {
            if (ok) {
                QMetaObject::invokeMethod(target, "finishZipImport", Qt::DirectConnection, Q_ARG(QTemporaryDir*, dir));
            } else {
                QMetaObject::invokeMethod(target, "handleZipLoadFailure", Qt::DirectConnection,
                                          Q_ARG(QString, error));
            }
        },
        Qt::QueuedConnection);
}

void logUi(LogManager::LogLevel level, const QString& message)
{
    LogManager::instance()->log(level, message, true);
}

// Replaces the temporary lists. getTempStudyList is sorted newest first; the studies are put
// back oldest first so the list keeps its insertion order.
void setTempData(DataManager* manager, const QList<Study>& studies, const QList<Series>& series,
                 const QList<Images>& images)
{
    manager->clearTempData();
    for (auto it = studies.crbegin(); it != studies.crend(); ++it)
        manager->addTempStudy(*it);
    for (const Series& s : series)
        manager->addTempSeries(s);
    manager->addTempImages(images);
}

// The records whose study is among `studyIds` (`inSet` true) or is not (`inSet` false).
template <typename Record>
QList<Record> byStudy(const QList<Record>& records, const QSet<QString>& studyIds, bool inSet)
{
    QList<Record> result;
    for (const Record& record : records) {
        if (studyIds.contains(record.studyId) == inSet)
            result.append(record);
    }
    return result;
}

} // namespace

void DataManagementPage::updateActionAvailability()
{
    const bool idle = !loadInProgress && !importInProgress;
    for (QPushButton* button : {loadDataButton, importZipButton, importDataButton, batchImportButton,
                                deleteStudyButton, deleteSeriesButton})
        button->setEnabled(idle);
}

void DataManagementPage::stopLoadThread()
{
    if (!loadThread)
        return;
    loadThread->quit();
    loadThread->wait();
    loadThread->deleteLater();
    loadThread = nullptr;
    loadWorker = nullptr;
}

void DataManagementPage::onLoadData()
{
    if (loadInProgress || importInProgress) {
        statusLabel->setText(tr("数据加载正在进行中，请稍候..."));
        return;
    }
    if (loadDialogOpen)
        return;
    loadDialogOpen = true;

    QString folder;
    QFileDialog dialog(this, tr("选择DICOM数据文件夹"), GlobalConfig::instance()->getLastLoadPath(), QString());
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setStyleSheet(GlobalStyles::fileDialogStyle());
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        folder = dialog.selectedFiles().first();
        GlobalConfig::instance()->setLastLoadPath(folder);
    }
    loadDialogOpen = false;
    if (folder.isEmpty())
        return;
    loadFolder(folder);
}

bool DataManagementPage::loadFolder(const QString& folder)
{
    if (loadInProgress || importInProgress) {
        statusLabel->setText(tr("数据加载正在进行中，请稍候..."));
        return false;
    }
    progressBar->show();
    statusLabel->setText(tr("正在统计文件数量..."));
    const int count = dataManager->countDicomFiles(folder);
    if (count <= 0) {
        statusLabel->setText(tr("未找到DICOM文件"));
        progressBar->hide();
        return false;
    }
    progressBar->setRange(0, count);
    progressBar->setValue(0);
    loadInProgress = true;
    updateActionAvailability();
    statusLabel->setText(tr("正在加载DICOM数据..."));

    loadThread = new QThread(this);
    auto* worker = new Worker;
    worker->folder = folder;
    worker->count = count;
    worker->page = this;
    worker->moveToThread(loadThread);
    loadWorker = worker;
    DataManager* manager = dataManager;
    std::atomic<int>* outcome = &folderLoadOutcome;
    connect(loadThread, &QThread::started, worker, [worker, manager, outcome] {
        int processed = 0;
        const bool ok = manager->loadDicomDirectoryThreadSafe(worker->folder, processed, worker->count, worker);
        // The page is alive while its thread runs: its destructor joins the thread.
        outcome->store(ok ? FolderLoadDone
                          : (worker->isInterruptionRequested() ? FolderLoadStopped : FolderLoadFailed));
        QMetaObject::invokeMethod(worker->page, "onLoadCompleted", Qt::QueuedConnection);
    });
    connect(loadThread, &QThread::finished, worker, &QObject::deleteLater);
    loadThread->start(QThread::InheritPriority);
    return true;
}

void DataManagementPage::onProgressUpdated(int processed, int total)
{
    progressBar->setValue(processed);
    statusLabel->setText(tr("正在加载DICOM数据... (%1/%2)").arg(processed).arg(total));
}

void DataManagementPage::onLoadCompleted()
{
    stopLoadThread();
    loadInProgress = false;
    updateActionAvailability();
    progressBar->hide();
    // A failed or stopped load keeps what it merged so far, so the temporary view still opens,
    // but it is not reported as complete.
    switch (folderLoadOutcome.load()) {
    case FolderLoadDone:
        statusLabel->setText(tr("数据加载完成"));
        break;
    case FolderLoadStopped:
        statusLabel->setText(tr("数据加载已取消"));
        break;
    default:
        statusLabel->setText(tr("数据加载失败，请查看日志"));
        break;
    }
    emit switchToTempDataView();
}

void DataManagementPage::onLoadZipData()
{
    if (loadInProgress || importInProgress) {
        statusLabel->setText(tr("数据加载正在进行中，请稍候..."));
        return;
    }
    QFileDialog dialog(this, tr("选择DICOM压缩包"), GlobalConfig::instance()->getLastLoadPath(), tr("压缩包 (*.zip)"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setStyleSheet(GlobalStyles::fileDialogStyle());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString zipPath = dialog.selectedFiles().first();
    GlobalConfig::instance()->setLastLoadPath(QFileInfo(zipPath).absolutePath());
    loadZipArchive(zipPath);
}

bool DataManagementPage::loadZipArchive(const QString& zipPath)
{
    if (loadInProgress || importInProgress) {
        statusLabel->setText(tr("数据加载正在进行中，请稍候..."));
        return false;
    }
    if (!ZipDicomImporter::isZipFile(zipPath)) {
        QMessageBox::warning(this, tr("提示"), tr("所选文件不是有效的压缩包"));
        return false;
    }
    QString error;
    const int entries = ZipDicomImporter::countEntries(zipPath, &error);
    if (entries <= 0) {
        QMessageBox::warning(this, tr("提示"), error.isEmpty() ? tr("压缩包中没有文件") : error);
        return false;
    }

    QString password;
    if (ZipDicomImporter::containsEncrypted(zipPath, &error)) {
        bool accepted = false;
        for (int attempt = 0; attempt < 3 && !accepted; ++attempt) {
            bool ok = false;
            const QString typed = QInputDialog::getText(this, tr("加密压缩包"), tr("该压缩包已加密，请输入密码："),
                                                        QLineEdit::Password, QString(), &ok);
            if (!ok)
                return false;
            QString verifyError;
            if (ZipDicomImporter::verifyPassword(zipPath, typed, &verifyError)) {
                password = typed;
                accepted = true;
            } else {
                QMessageBox::warning(this, tr("提示"),
                                     verifyError.isEmpty() ? tr("密码错误，请重新输入") : verifyError);
            }
        }
        if (!accepted)
            return false;
    }

    auto* tempDir = new QTemporaryDir(ZipDicomImporter::defaultExtractRoot() + QStringLiteral("/Zerova_ZipImport_XXXXXX"));
    if (!tempDir->isValid()) {
        delete tempDir;
        QMessageBox::warning(this, tr("提示"), tr("创建临时解压目录失败"));
        return false;
    }
    zipTempDir = tempDir;

    progressBar->setRange(0, entries);
    progressBar->setValue(0);
    progressBar->show();
    loadInProgress = true;
    updateActionAvailability();
    statusLabel->setText(tr("正在解压并加载DICOM数据..."));

    loadThread = new QThread(this);
    auto* worker = new ZipWorker;
    worker->zipPath = zipPath;
    worker->extractDir = tempDir->path();
    worker->password = password;
    worker->tempDir = tempDir;
    worker->page = this;
    worker->manager = dataManager;
    worker->moveToThread(loadThread);
    loadWorker = worker;
    connect(loadThread, &QThread::started, worker, [worker] { worker->run(); });
    connect(loadThread, &QThread::finished, worker, &QObject::deleteLater);
    loadThread->start(QThread::InheritPriority);
    return true;
}

void DataManagementPage::dropTempDataBelow(const QString& folder)
{
    const QString root = QDir(folder).absolutePath();
    const QList<Study> studies = dataManager->getTempStudyList();
    const QList<Series> series = dataManager->getTempSeriesList();
    const QList<Images> images = dataManager->getTempImagesList();

    QList<Images> keptImages;
    QSet<QString> touchedSeries;
    for (const Images& image : images) {
        if (ImageStorePath::isInside(root, image.filePath))
            touchedSeries.insert(image.seriesId);
        else
            keptImages.append(image);
    }
    if (touchedSeries.isEmpty())
        return;
    QSet<QString> seriesWithImages;
    for (const Images& image : keptImages)
        seriesWithImages.insert(image.seriesId);
    QList<Series> keptSeries;
    QSet<QString> touchedStudies;
    for (const Series& s : series) {
        if (touchedSeries.contains(s.seriesId) && !seriesWithImages.contains(s.seriesId))
            touchedStudies.insert(s.studyId);
        else
            keptSeries.append(s);
    }
    QSet<QString> studiesWithSeries;
    for (const Series& s : keptSeries)
        studiesWithSeries.insert(s.studyId);
    QList<Study> keptStudies;
    for (const Study& study : studies) {
        if (!touchedStudies.contains(study.studyId) || studiesWithSeries.contains(study.studyId))
            keptStudies.append(study);
    }
    setTempData(dataManager, keptStudies, keptSeries, keptImages);
}

void DataManagementPage::finishZipImport(QTemporaryDir* tempDir)
{
    stopLoadThread();
    statusLabel->setText(tr("正在将数据导入本地数据库..."));
    importInProgress = true;
    updateActionAvailability();
    QCoreApplication::processEvents();

    const bool ok = dataManager->importDicomFilesToDatabase();
    // On failure the archive's records would point into the folder removed below.
    if (!ok && tempDir)
        dropTempDataBelow(tempDir->path());
    if (tempDir == zipTempDir)
        zipTempDir = nullptr;
    delete tempDir;

    importInProgress = false;
    loadInProgress = false;
    updateActionAvailability();
    progressBar->hide();
    if (ok) {
        statusLabel->setText(tr("压缩包数据导入完成"));
        emit switchToDatabaseView();
        dataManager->loadDatabase();
        resetSearch();
        populateStudyTable();
    } else {
        statusLabel->setText(tr("数据导入失败"));
        QMessageBox::warning(this, tr("导入失败"), tr("压缩包数据导入数据库失败，请查看日志"));
    }
}

void DataManagementPage::handleZipLoadFailure(const QString& msg)
{
    stopLoadThread();
    // The extraction folder goes now; so do the records that point into it.
    if (zipTempDir) {
        dropTempDataBelow(zipTempDir->path());
        delete zipTempDir;
        zipTempDir = nullptr;
    }
    loadInProgress = false;
    updateActionAvailability();
    progressBar->hide();
    if (msg == ZipDicomImporter::ABORT_MESSAGE) {
        statusLabel->setText(tr("数据加载已取消"));
        return;
    }
    const QString text = msg.isEmpty() ? tr("压缩包解压或导入失败，请查看日志") : msg;
    statusLabel->setText(text);
    QMessageBox::warning(this, tr("导入失败"), text);
}

void DataManagementPage::onImportData()
{
    if (loadInProgress || importInProgress) {
        statusLabel->setText(tr("数据加载正在进行中，请稍候..."));
        return;
    }
    logUi(LogManager::Info, tr("开始执行数据导入操作"));
    if (dataManager->getTempStudyList().isEmpty() && dataManager->getTempSeriesList().isEmpty() &&
        dataManager->getTempImagesList().isEmpty()) {
        logUi(LogManager::Warning, tr("没有需要导入的临时数据"));
        QMessageBox::information(this, tr("提示"), tr("没有需要导入的临时数据"));
        return;
    }
    if (QMessageBox::question(this, tr("确认导入"), tr("确定要将临时数据导入到本地数据库吗？\n导入后将清空临时数据。"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) != QMessageBox::Yes)
        return;

    importInProgress = true;
    updateActionAvailability();
    progressBar->show();
    statusLabel->setText(tr("正在导入数据..."));
    progressBar->setRange(0, int(dataManager->getTempStudyList().size() + dataManager->getTempSeriesList().size() +
                                 dataManager->getTempImagesList().size()));
    progressBar->setValue(0);
    QCoreApplication::processEvents();

    const bool ok = dataManager->importDicomFilesToDatabase();
    importInProgress = false;
    updateActionAvailability();
    progressBar->hide();
    if (ok) {
        statusLabel->setText(tr("数据导入成功"));
        QMessageBox::information(this, tr("成功"), tr("数据已成功导入到本地数据库"));
        emit switchToDatabaseView();
        dataManager->loadDatabase();
        resetSearch();
        populateStudyTable();
    } else {
        statusLabel->setText(tr("数据导入失败"));
        QMessageBox::warning(this, tr("失败"), tr("数据导入过程中发生错误，请查看日志"));
    }
}

void DataManagementPage::onBatchImport()
{
    if (loadInProgress || importInProgress) {
        statusLabel->setText(tr("数据加载正在进行中，请稍候..."));
        return;
    }
    const QList<Study> studies = dataManager->getTempStudyList();
    if (studies.isEmpty()) {
        QMessageBox::information(this, tr("提示"), tr("没有需要导入的临时数据"));
        return;
    }
    QStringList ids;
    {
        BatchImportDialog dialog(studies, this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        ids = dialog.getSelectedStudyIds();
    }
    if (ids.isEmpty())
        return;
    if (QMessageBox::question(this, tr("确认导入"),
                              tr("确定要将选中的 %1 个检查导入到本地数据库吗？\n导入后将清空临时数据。").arg(ids.size()),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) != QMessageBox::Yes)
        return;

    importInProgress = true;
    updateActionAvailability();
    progressBar->show();
    statusLabel->setText(tr("正在导入数据..."));
    int written = 0;
    const bool ok = importChosenStudies(ids, &written);
    importInProgress = false;
    updateActionAvailability();
    progressBar->hide();
    if (ok) {
        statusLabel->setText(tr("数据导入成功"));
        QMessageBox::information(this, tr("成功"), tr("成功导入 %1 个检查到本地数据库").arg(written));
        emit switchToDatabaseView();
        dataManager->loadDatabase();
        populateStudyTable();
    } else {
        statusLabel->setText(tr("数据导入失败"));
        QMessageBox::warning(this, tr("失败"), tr("数据导入过程中发生错误，请查看日志"));
    }
}

bool DataManagementPage::importChosenStudies(const QStringList& ids, int* written)
{
    *written = 0;
    const QSet<QString> chosen(ids.cbegin(), ids.cend());
    const QList<Study> studies = dataManager->getTempStudyList();
    const QList<Series> series = dataManager->getTempSeriesList();
    const QList<Images> images = dataManager->getTempImagesList();
    dataManager->sortTempImagesByInstanceNumber();

    const QList<Series> chosenSeries = byStudy(series, chosen, true);
    const QList<Images> chosenImages = byStudy(images, chosen, true);
    const int total = int(ids.size() + chosenSeries.size() + chosenImages.size());
    progressBar->setRange(0, total);
    progressBar->setValue(0);
    QCoreApplication::processEvents();
    int step = 0;
    auto advance = [&] {
        ++step;
        progressBar->setValue(step);
        statusLabel->setText(tr("正在导入数据... (%1/%2)").arg(step).arg(total));
        QCoreApplication::processEvents();
    };

    // The temporary lists as they were, to put back when the transaction does not commit (the
    // row writers take written studies and series out of them).
    auto restoreTempData = [&] {
        setTempData(dataManager, studies, series, images);
        dataManager->sortTempImagesByInstanceNumber();
    };

    QSqlQuery query(dataManager->getDatabase());
    if (!query.exec(QStringLiteral("BEGIN")))
        return false;
    bool ok = true;
    int studiesWritten = 0;
    try {
        for (const QString& id : ids) {
            if (!ok)
                break;
            for (const Study& study : studies) {
                if (study.studyId == id) {
                    if (dataManager->importStudyToDatabase(study))
                        ++studiesWritten;
                    else
                        ok = false;
                    break;
                }
            }
            advance();
        }
        for (int i = 0; ok && i < chosenSeries.size(); ++i) {
            ok = dataManager->importSeriesToDatabase(chosenSeries.at(i));
            advance();
        }
        const QString root = DataManager::getDatabaseRootPath();
        const bool thumbnails = GlobalConfig::instance()->isThumbnailGenerationEnabled();
        for (int i = 0; ok && i < chosenImages.size(); ++i) {
            Images image = chosenImages.at(i);
            // Names come from the files' headers: only safe names below the store root.
            const QString target =
                ImageStorePath::dicomFilePath(root, image.studyId, image.seriesId, image.sopInstanceUid);
            if (target.isEmpty() || !ImageStorePath::isInside(root, target) ||
                !QDir().mkpath(QFileInfo(target).absolutePath())) {
                ok = false;
                break;
            }
            const ImageStoreWriter::Result copied = ImageStoreWriter::copy(image.filePath, target, false);
            if (copied != ImageStoreWriter::Result::Copied && copied != ImageStoreWriter::Result::SameFile) {
                LogManager::instance()->log(LogManager::Error,
                                            QStringLiteral("onBatchImport: copying %1 failed").arg(image.filePath));
                ok = false;
                break;
            }
            image.filePath = target;
            if (thumbnails)
                dataManager->getThumbnailManager()->generateThumbnail(target, QSize(100, 100));
            ok = dataManager->importImagesToDatabase(image);
            advance();
        }
        if (ok)
            ok = ImageStoreWriter::syncStore(root) && query.exec(QStringLiteral("COMMIT"));
    } catch (const std::exception& e) {
        logUi(LogManager::Error, tr("导入数据时发生错误:%1").arg(QString::fromLocal8Bit(e.what())));
        ok = false;
    }
    if (!ok) {
        query.exec(QStringLiteral("ROLLBACK"));
        restoreTempData();
        dataManager->loadDatabase();
        return false;
    }

    // Committed: the temporary data keeps only the studies that were not chosen.
    setTempData(dataManager, byStudy(studies, chosen, false),
                byStudy(dataManager->getTempSeriesList(), chosen, false),
                byStudy(dataManager->getTempImagesList(), chosen, false));
    resetSearch();
    *written = studiesWritten;
    return true;
}
