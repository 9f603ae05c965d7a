// The upload dialog on a real study database, sending to the loopback stand-in server with its
// questions answered: an anonymised DICOM series with masks (a MetaImage mask converted) whose
// received files hold no patient name or id, a corrupt DICOM file that stops everything before
// the init request, a NIfTI series sent as "volume" without anonymisation, failures and
// cancelling with the files not sent listed, and no temporary file left behind. Screenshots of
// the dialog's states.
#include "DatabaseFixtures.h"
#include "TestSupport.h"
#include "UploadTestServer.h"

#include "data/VolumeFileWriter.h"
#include "database/DataManager.h"
#include "foundation/BackgroundPool.h"
#include "storage/QuorvelDataManager.h"
#include "upload/DataUploader.h"
#include "upload/TempFileDisposal.h"
#include "anonymize/DcmAnonymizer.h"
#include "upload/UploadDialog.h"
#include "upload/UploadSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QMap>
#include <QPointer>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QMutex>
#include <QSemaphore>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <QTextEdit>
#include <QTimer>

#include <dcmtk/dcmdata/dcdeftag.h>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

using namespace zerova::test;

class UploadDialogTest
{
public:
    explicit UploadDialogTest(UploadDialog& dialog) : dialog(dialog) {}
    QString log() const { return dialog.logText->toPlainText(); }
    QString status() const { return dialog.statusLabel->text(); }
    QPushButton* start() const { return dialog.startButton; }
    QPushButton* cancel() const { return dialog.cancelButton; }
    QCheckBox* anon() const { return dialog.anonCheck; }
    QSpinBox* timeout() const { return dialog.timeoutSpin; }
    QLineEdit* url() const { return dialog.serverUrlEdit; }
    QPushButton* test() const { return dialog.testButton; }
    QString hint() const { return dialog.hintLabel->text(); }
    QString destination() const { return dialog.destinationLabel->text(); }
    UploadDialog& dialog;
};

namespace {

// Answers the modal windows that open over the dialog, one per entry of the script, and notes
// what each said. Entries: "yes", "no", "OK" or the text of the message box button to press, "confirm" for the
// anonymisation preview, "cancel-preview" to decline it, "close-dialog" to close the upload
// dialog itself (reject) when it is the active window.
class Answerer : public QObject
{
public:
    Answerer(QStringList script, QString shotPrefix) : script(std::move(script)), shotPrefix(std::move(shotPrefix))
    {
        connect(&timer, &QTimer::timeout, this, &Answerer::tick);
        timer.start(100);
    }
    QStringList seen; // "title: text" of each answered window
    QStringList script;

private:
    void tick()
    {
        if (script.isEmpty())
            return;
        QWidget* modal = QApplication::activeModalWidget();
        const QString step = script.first();
        if (!modal || modal == handled)
            return;
        const QString shot = QDir::current().filePath(QStringLiteral("%1-%2.png").arg(shotPrefix).arg(++shots));
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen << box->windowTitle() + QStringLiteral(": ") + box->text();
            if (QWidget* owner = box->parentWidget())
                owner->window()->grab().save(shot);
            const QMap<QString, QMessageBox::StandardButton> standard = {
                {QStringLiteral("yes"), QMessageBox::Yes}, {QStringLiteral("no"), QMessageBox::No}, {QStringLiteral("OK"), QMessageBox::Ok}};
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == step || (standard.contains(step) && box->standardButton(button) == standard.value(step))) {
                    script.removeFirst();
                    handled = box;
                    button->click();
                    return;
                }
            }
            return;
        }
        if (modal->objectName() == QLatin1String("uploadAnonPreview")) {
            seen << modal->windowTitle();
            modal->grab().save(shot);
            script.removeFirst();
            handled = modal;
            if (step == QLatin1String("confirm"))
                modal->findChild<QPushButton*>(QStringLiteral("confirmAnonButton"))->click();
            else
                qobject_cast<QDialog*>(modal)->reject();
            return;
        }
        if (modal->objectName() == QLatin1String("uploadDialog") && step == QLatin1String("close-dialog")) {
            script.removeFirst();
            // Queued: the question it asks needs this timer to tick again.
            QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
        }
    }
    QTimer timer;
    QString shotPrefix;
    int shots = 0;
    QPointer<QWidget> handled;
};

QString shotFolder()
{
    const QString folder = QStringLiteral(ZEROVA_OUTPUT_DIR "/../test-screenshots");
    QDir().mkpath(folder);
    return folder;
}

QByteArray readAllOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList tempEntries()
{
    // Removals run on their own thread: what was handed over is gone once they are done.
    TempFileDisposal::waitForAll();
    return QDir(QDir::tempPath()).entryList({QStringLiteral("Quorvel_*")}, QDir::AllEntries | QDir::NoDotAndDotDot);
}

class UploadDialogFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        seg = QuorvelDataManager::instance();
        ASSERT_TRUE(seg->ensureSchema());
        resetStudyDatabase();
        server = std::make_unique<UploadTestServer>(QDir::current().filePath(QStringLiteral("records-%1").arg(++number)));
        ASSERT_TRUE(server->isRunning());
        ASSERT_TRUE(UploadSettings::storeUpload(server->baseUrl(), QStringLiteral("abcdefghij-0123456789"), 2));
    }
    void TearDown() override { DataUploader::instance()->cancelUpload(); }

    // A DICOM series of `count` images of a patient "Secret^Name" with id "SECRET-ID".
    QString dicomSeries(int count)
    {
        const QString folder = sourceFolder(QStringLiteral("series%1").arg(number));
        const QByteArray seriesUid = uniqueUid();
        const QByteArray studyUid = uniqueUid();
        for (int i = 0; i < count; ++i) {
            DicomFileSpec spec;
            spec.patientName = "Secret^Name";
            spec.patientId = "SECRET-ID";
            spec.studyUid = studyUid;
            spec.seriesUid = seriesUid;
            spec.sopUid = uniqueUid();
            spec.instanceNumber = QByteArray::number(i + 1);
            spec.with(DCM_SeriesDescription, "Liver Axial").with(DCM_InstitutionName, "Secret Hospital");
            // Stored under names that carry the patient's name, as many archives name files.
            const QString path = folder + QStringLiteral("/Secret_Name_%1.dcm").arg(i);
            EXPECT_TRUE(writeDicomFile(path, spec));
            EXPECT_TRUE(DataManager::instance()->importDicomFileToDatabase(path));
        }
        DataManager::instance()->loadDatabase();
        return QString::fromLatin1(seriesUid);
    }

    // A mask folder with a NIfTI mask, a MetaImage mask and the metadata file.
    void addMasks(const QString& seriesId)
    {
        const QString folder = seg->getMaskFolderPath(seriesId);
        ASSERT_TRUE(QDir().mkpath(folder));
        auto mask = vtkSmartPointer<vtkImageData>::New();
        mask->SetDimensions(6, 5, 4);
        mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
        auto* voxels = static_cast<unsigned char*>(mask->GetScalarPointer());
        for (int i = 0; i < 6 * 5 * 4; ++i)
            voxels[i] = static_cast<unsigned char>(i % 3);
        ASSERT_TRUE(QuorvelDataManager::saveMaskToFile(mask, folder + QStringLiteral("/mask_0_liver.nii.gz")));
        ASSERT_TRUE(writeVolumeToFormat(mask, folder + QStringLiteral("/mask_1_old.mha"), QStringLiteral("mha")));
        QFile meta(folder + QStringLiteral("/mask_meta.json"));
        ASSERT_TRUE(meta.open(QIODevice::WriteOnly));
        meta.write(R"([{"name":"liver"}])");
    }

    QuorvelDataManager* seg = nullptr;
    std::unique_ptr<UploadTestServer> server;
    static inline int number = 0;
};

QJsonObject initOf(const QJsonArray& records)
{
    const QJsonArray inits = recordsOf(records, QStringLiteral("/init"));
    return inits.isEmpty() ? QJsonObject() : inits.first().toObject().value(QStringLiteral("json")).toObject();
}

// (file_type, file_name, saved path) of each received file.
QList<QStringList> receivedFiles(const QJsonArray& records)
{
    QList<QStringList> files;
    for (const QJsonValue& chunk : recordsOf(records, QStringLiteral("/chunk"))) {
        const QJsonArray parts = chunk.toObject().value(QStringLiteral("parts")).toArray();
        if (parts.size() == 5)
            files << QStringList{parts[2].toObject().value(QStringLiteral("text")).toString(),
                                 parts[3].toObject().value(QStringLiteral("text")).toString(),
                                 parts[4].toObject().value(QStringLiteral("saved")).toString()};
    }
    return files;
}

} // namespace

TEST_F(UploadDialogFixture, AnonymisedDicomSeriesWithMasksReachesTheServerWithoutIdentity)
{
    const QString seriesId = dicomSeries(3);
    addMasks(seriesId);
    int result = -1;
    {
        UploadDialog dialog;
        dialog.setSeries(seriesId, seg);
        UploadDialogTest view(dialog);
        EXPECT_TRUE(view.anon()->isEnabled() && view.anon()->isChecked());
        EXPECT_EQ(view.destination(), server->baseUrl().mid(7));
        EXPECT_EQ(dialog.currentTask().totalFileCount(), 3 + 2 + 1);
        dialog.resize(700, 620);
        dialog.show();
        dialog.grab().save(QDir::current().filePath(QStringLiteral("upload-idle.png")));
        Answerer answers({QStringLiteral("confirm"), QStringLiteral("OK")}, QStringLiteral("upload-dicom"));
        QTimer::singleShot(0, &dialog, &UploadDialog::onStartUpload);
        result = dialog.exec();
        EXPECT_TRUE(answers.script.isEmpty()) << answers.seen.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(dialog.state(), UploadDialog::State::Completed) << view.log().toStdString();
        EXPECT_TRUE(answers.seen.join(QLatin1Char('\n')).contains(QStringLiteral("贡献成功")));
    }
    EXPECT_EQ(result, QDialog::Accepted);

    const QJsonArray records = server->records();
    const QJsonObject init = initOf(records);
    EXPECT_EQ(init.value(QStringLiteral("patient_id")).toString(), QStringLiteral("ANONYMOUS"));
    EXPECT_EQ(init.value(QStringLiteral("anonymized")), QJsonValue(true));
    EXPECT_EQ(init.value(QStringLiteral("expected_files")).toObject().value(QStringLiteral("meta")), QJsonValue(1));
    const QList<QStringList> files = receivedFiles(records);
    ASSERT_EQ(files.size(), 6);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(files[i][0], QStringLiteral("dicom"));
        // Named by position, nothing of the source names.
        EXPECT_EQ(files[i][1], QStringLiteral("IMG%1.dcm").arg(i + 1, 5, 10, QLatin1Char('0')));
        QProcess dump;
        dump.start(QStringLiteral("dcmdump"), {files[i][2]});
        ASSERT_TRUE(dump.waitForFinished(30000));
        const QByteArray text = dump.readAllStandardOutput();
        EXPECT_TRUE(text.contains("(0010,0010)")) << text.constData();
        EXPECT_FALSE(text.contains("Secret^Name")) << text.constData();
        EXPECT_FALSE(text.contains("SECRET-ID")) << text.constData();
        EXPECT_FALSE(text.contains("Secret Hospital")) << text.constData();
    }
    // The descriptions sent are what the anonymised files hold.
    EXPECT_EQ(init.value(QStringLiteral("series_description")).toString(),
              DcmAnonymizer::readText(files[0][2], 0x0008103E));
    EXPECT_EQ(files[3], (QStringList{QStringLiteral("mask"), QStringLiteral("mask_0_liver.nii.gz"), files[3][2]}));
    EXPECT_EQ(files[4][1], QStringLiteral("mask_1_old.nii.gz")) << "the MetaImage mask goes converted";
    EXPECT_EQ(files[5][0], QStringLiteral("meta"));
    EXPECT_EQ(readAllOf(files[5][2]), QByteArray(R"([{"name":"liver"}])"));
    EXPECT_TRUE(tempEntries().isEmpty()) << tempEntries().join(QLatin1Char(' ')).toStdString();
}

// A MetaImage mask goes as a NIfTI copy made on the background pool while the dialog handles
// its events (with the pool held, a timer of the GUI thread goes on turning until it lets the
// pool go), its buttons held meanwhile; the copy holds the mask's voxels.
TEST_F(UploadDialogFixture, MetaImageMasksAreConvertedWhileTheDialogAnswers)
{
    const QString seriesId = dicomSeries(1);
    addMasks(seriesId);
    UploadDialog dialog;
    UploadDialogTest view(dialog);
    bool startEnabledMeanwhile = true, watchdog = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] { startEnabledMeanwhile &= view.start()->isEnabled(); });
    look.start(0);
    EXPECT_GE(turnsWhilePoolHeld(
                  BackgroundPool::instance(), [&] { dialog.setSeries(seriesId, seg); }, 50, &watchdog),
              50)
        << "the dialog was held";
    look.stop();
    EXPECT_FALSE(watchdog);
    EXPECT_FALSE(startEnabledMeanwhile);
    EXPECT_TRUE(view.start()->isEnabled());
    const QStringList masks = dialog.currentTask().maskFiles;
    ASSERT_EQ(masks.size(), 2);
    EXPECT_EQ(QFileInfo(masks[1]).fileName(), QStringLiteral("mask_1_old.nii.gz"));
    vtkSmartPointer<vtkImageData> converted;
    converted.TakeReference(QuorvelDataManager::loadMaskFromFile(masks[1]));
    ASSERT_TRUE(converted);
    const auto* voxels = static_cast<const unsigned char*>(converted->GetScalarPointer());
    for (int i = 0; i < 6 * 5 * 4; ++i)
        ASSERT_EQ(voxels[i], i % 3) << i;
}

TEST_F(UploadDialogFixture, CorruptDicomFileStopsTheUploadBeforeInit)
{
    const QString seriesId = dicomSeries(2);
    const QStringList files = seg->getImageFiles(seriesId);
    ASSERT_EQ(files.size(), 2);
    // The second stored image loses its end: it can no longer be read, so it cannot be anonymised.
    QByteArray bytes = readAllOf(files[1]);
    ASSERT_GT(bytes.size(), 400);
    QFile cut(files[1]);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly | QIODevice::Truncate));
    cut.write(bytes.left(bytes.size() - 100));
    cut.close();
    {
        UploadDialog dialog;
        dialog.setSeries(seriesId, seg);
        dialog.show();
        Answerer answers({QStringLiteral("confirm"), QStringLiteral("OK"), QStringLiteral("close-dialog")},
                         QStringLiteral("upload-corrupt"));
        QTimer::singleShot(0, &dialog, &UploadDialog::onStartUpload);
        dialog.exec();
        EXPECT_TRUE(answers.seen.join(QLatin1Char('\n')).contains(QStringLiteral("脱敏失败")))
            << answers.seen.join(QLatin1Char('\n')).toStdString();
        EXPECT_NE(dialog.state(), UploadDialog::State::Uploading);
    }
    EXPECT_TRUE(server->records().isEmpty());
    EXPECT_TRUE(tempEntries().isEmpty());
}

TEST_F(UploadDialogFixture, NiftiSeriesGoesAsVolumeNotAnonymised)
{
    const QString folder = sourceFolder(QStringLiteral("nifti"));
    auto volume = vtkSmartPointer<vtkImageData>::New();
    volume->SetDimensions(8, 8, 4);
    volume->AllocateScalars(VTK_SHORT, 1);
    auto* voxels = static_cast<short*>(volume->GetScalarPointer());
    for (int i = 0; i < 8 * 8 * 4; ++i)
        voxels[i] = short(i);
    ASSERT_TRUE(writeVolumeToFormat(volume, folder + QStringLiteral("/ct.nii.gz"), QStringLiteral("nifti")));
    ASSERT_TRUE(DataManager::instance()->importNonDicomFileToDatabase(folder + QStringLiteral("/ct.nii.gz")));
    DataManager::instance()->loadDatabase();
    QString seriesId;
    for (const Series& series : DataManager::instance()->getSeriesList())
        seriesId = series.seriesId;
    ASSERT_FALSE(seriesId.isEmpty());
    {
        UploadDialog dialog;
        dialog.setSeries(seriesId, seg);
        UploadDialogTest view(dialog);
        EXPECT_FALSE(view.anon()->isEnabled());
        EXPECT_TRUE(view.anon()->isChecked());
        EXPECT_FALSE(dialog.isAnonymizeEnabled());
        EXPECT_EQ(view.hint(), QStringLiteral("当前数据为非DICOM格式，无需脱敏"));
        dialog.show();
        QTest::qWait(100);
        // The disabled, checked 自动脱敏 box shows its tick (looked at in the screenshot).
        EXPECT_TRUE(dialog.grab().save(shotFolder() + QStringLiteral("/upload-dialog-nifti.png")));
        Answerer answers({QStringLiteral("yes"), QStringLiteral("OK")}, QStringLiteral("upload-nifti"));
        QTimer::singleShot(0, &dialog, &UploadDialog::onStartUpload);
        dialog.exec();
        EXPECT_EQ(dialog.state(), UploadDialog::State::Completed) << view.log().toStdString();
        EXPECT_TRUE(answers.seen.first().contains(QStringLiteral("原样贡献"))) << answers.seen.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(answers.seen.first().contains(server->baseUrl().mid(7))) << "the question names the destination";
    }
    const QJsonArray records = server->records();
    EXPECT_EQ(initOf(records).value(QStringLiteral("anonymized")), QJsonValue(false));
    const QList<QStringList> files = receivedFiles(records);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0][0], QStringLiteral("volume"));
    EXPECT_EQ(readAllOf(files[0][2]), readAllOf(seg->getImageFiles(seriesId).first()));
}

TEST_F(UploadDialogFixture, FailuresAndCancelLeaveARetryableDialogNamingFilesNotSent)
{
    const QString seriesId = dicomSeries(2);
    UploadDialog dialog;
    dialog.setSeries(seriesId, seg);
    UploadDialogTest view(dialog);
    view.anon()->setChecked(false);
    dialog.resize(700, 620);
    dialog.show();

    // A refused file: failed, "重新贡献", both files named as not sent.
    ASSERT_TRUE(server->control({{QStringLiteral("chunk"), QStringLiteral("refuse")}}));
    {
        Answerer answers({QStringLiteral("yes"), QStringLiteral("OK")}, QStringLiteral("upload-failed"));
        dialog.onStartUpload();
        ASSERT_TRUE(waitFor([&] { return answers.script.isEmpty(); }));
    }
    EXPECT_EQ(dialog.state(), UploadDialog::State::Failed);
    EXPECT_EQ(view.start()->text(), QStringLiteral("重新贡献"));
    EXPECT_TRUE(view.start()->isVisible());
    EXPECT_TRUE(view.log().contains(QStringLiteral("以下 2 个文件未贡献"))) << view.log().toStdString();
    dialog.grab().save(QDir::current().filePath(QStringLiteral("upload-failed.png")));

    // A stalled server, then "取消贡献": cancelled, the dialog stays.
    ASSERT_TRUE(server->control({{QStringLiteral("chunk"), QStringLiteral("stall")}}));
    {
        Answerer answers({QStringLiteral("yes")}, QStringLiteral("upload-stall"));
        dialog.onStartUpload();
        ASSERT_TRUE(waitFor([&] { return dialog.state() == UploadDialog::State::Uploading && view.status().startsWith(QStringLiteral("贡献中")); }));
    }
    dialog.grab().save(QDir::current().filePath(QStringLiteral("upload-uploading.png")));
    view.cancel()->click();
    EXPECT_EQ(dialog.state(), UploadDialog::State::Failed);
    EXPECT_EQ(view.status(), QStringLiteral("已取消"));
    EXPECT_TRUE(view.log().contains(QStringLiteral("✗ 贡献已取消")));

    // The stall again, now ended by the transfer time-out (2 s in the settings).
    {
        Answerer answers({QStringLiteral("yes"), QStringLiteral("OK")}, QStringLiteral("upload-timeout"));
        dialog.onStartUpload();
        ASSERT_TRUE(waitFor([&] { return answers.script.isEmpty(); }, 15000));
        EXPECT_TRUE(answers.seen.last().contains(QStringLiteral("超时"))) << answers.seen.join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_EQ(dialog.state(), UploadDialog::State::Failed);

    // Closing the window during an upload and answering Yes cancels and closes.
    {
        Answerer answers({QStringLiteral("yes"), QStringLiteral("close-dialog"), QStringLiteral("yes")}, QStringLiteral("upload-close"));
        QTimer::singleShot(0, &dialog, &UploadDialog::onStartUpload);
        const int result = dialog.exec();
        EXPECT_EQ(result, QDialog::Rejected);
        EXPECT_TRUE(answers.script.isEmpty()) << answers.seen.join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_TRUE(view.log().contains(QStringLiteral("✗ 贡献已取消")));
    EXPECT_FALSE(DataUploader::instance()->isUploading());
}

// The program asked to end (its event loops ended, as a termination request or the last window
// closed does) while the copies are being anonymised: the copying stops at the next file
// instead of running to the last one, and nothing is contributed. In a child process: the end
// of the event loops is the program's own.
ZEROVA_TEST_CHILD(endDuringAnonymisation)
{
    DataManager::instance()->loadDatabase();
    UploadDialog dialog;
    dialog.setSeries(args.value(0), QuorvelDataManager::instance());
    UploadDialogTest view(dialog);
    if (!view.anon()->isChecked())
        return 10;
    dialog.show();
    Answerer answers({QStringLiteral("confirm")}, QStringLiteral("upload-quit"));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (view.status().startsWith(QStringLiteral("正在脱敏处理... ")) && !view.status().startsWith(QStringLiteral("正在脱敏处理... 0/"))) {
            poll.stop();
            QCoreApplication::exit(0);
        }
    });
    poll.start(1);
    QTimer::singleShot(0, &dialog, &UploadDialog::onStartUpload);
    dialog.exec();
    // What the copies still being made report later changes nothing.
    QTest::qWait(300);
    std::printf("status %s\nuploading %d\n", qPrintable(view.status()), int(DataUploader::instance()->isUploading()));
    std::fflush(stdout);
    return 0;
}

TEST_F(UploadDialogFixture, AnEndOfTheProgramDuringAnonymisationStopsTheCopiesAndSendsNothing)
{
    const QString seriesId = dicomSeries(400);
    const ChildResult child = runChild(QStringLiteral("endDuringAnonymisation"), {seriesId}, {}, 60000);
    ASSERT_EQ(child.exitCode, 0) << child.stdErr.right(2000).constData();
    EXPECT_TRUE(child.stdOut.contains(QStringLiteral("status 已取消\n").toUtf8())) << child.stdOut.right(2000).constData();
    EXPECT_TRUE(child.stdOut.contains("uploading 0\n")) << child.stdOut.right(2000).constData();
    EXPECT_TRUE(recordsOf(server->records(), QStringLiteral("/init")).isEmpty());
}

TEST_F(UploadDialogFixture, WithoutConfigurationTheDialogSaysSoAndSendsNothing)
{
    ASSERT_TRUE(UploadSettings::storeUpload(QString(), QString(), 60));
    const QString seriesId = dicomSeries(1);
    UploadDialog dialog;
    dialog.setSeries(seriesId, seg);
    EXPECT_EQ(UploadDialogTest(dialog).destination(), QStringLiteral("未配置"));
    dialog.show();
    Answerer answers({QStringLiteral("OK")}, QStringLiteral("upload-unconfigured"));
    dialog.onStartUpload();
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_TRUE(answers.seen.first().startsWith(QStringLiteral("配置不完整: 请填写服务器地址和认证密钥")));
    EXPECT_EQ(dialog.state(), UploadDialog::State::Idle);
    EXPECT_TRUE(server->records().isEmpty());
}

// The end of an upload never deletes the series' copies on the GUI thread: the anonymised copies
// and converted masks are handed to the removal thread, the dialog finishes (message, close)
// while they still lie there, and they are gone once that thread is done.
TEST_F(UploadDialogFixture, TemporaryCopiesAreRemovedOffTheGuiThreadAfterTheEnd)
{
    const QString seriesId = dicomSeries(4);
    addMasks(seriesId);
    QSemaphore release;
    QList<QThread*> removers;
    QMutex mutex;
    TempFileDisposal::setBeforeRemoval([&] {
        {
            QMutexLocker lock(&mutex);
            removers << QThread::currentThread();
        }
        release.tryAcquire(1, 30000);
    });
    {
        UploadDialog dialog;
        dialog.setSeries(seriesId, seg);
        dialog.show();
        Answerer answers({QStringLiteral("confirm"), QStringLiteral("OK")}, QStringLiteral("upload-cleanup"));
        QTimer::singleShot(0, &dialog, &UploadDialog::onStartUpload);
        EXPECT_EQ(dialog.exec(), QDialog::Accepted);
        EXPECT_EQ(dialog.state(), UploadDialog::State::Completed);
        // The dialog has ended while the removal of its copies is still held back.
        EXPECT_FALSE(QDir(QDir::tempPath()).entryList({QStringLiteral("Quorvel_anon_*")}, QDir::Dirs).isEmpty());
    }
    release.release(100);
    TempFileDisposal::waitForAll();
    TempFileDisposal::setBeforeRemoval({});
    {
        QMutexLocker lock(&mutex);
        ASSERT_FALSE(removers.isEmpty());
        for (QThread* thread : std::as_const(removers))
            EXPECT_NE(thread, qApp->thread());
    }
    EXPECT_EQ(receivedFiles(server->records()).size(), 4 + 2 + 1);
    EXPECT_TRUE(tempEntries().isEmpty()) << tempEntries().join(QLatin1Char(' ')).toStdString();
}

// 测试连接 tries what the dialog shows, not what was saved: against a loopback server that
// accepts the connection and never answers, a time-out of 1 s typed (not saved) over a saved
// 30 s ends the test in about a second, naming the time-out. The dialog of a NIfTI series (its
// 自动脱敏 box disabled and checked, the time-out box with its arrows) is kept as a screenshot.
TEST_F(UploadDialogFixture, ConnectionTestUsesTheTypedTimeOutAndAddress)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held; // accepted, never answered
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = silent.nextPendingConnection())
            held << socket;
    });
    ASSERT_TRUE(UploadSettings::storeUpload(server->baseUrl(), QStringLiteral("abcdefghij-0123456789"), 30));
    const QString seriesId = dicomSeries(1);
    UploadDialog dialog;
    dialog.setSeries(seriesId, seg);
    dialog.show();
    UploadDialogTest view(dialog);
    ASSERT_EQ(view.timeout()->value(), 30);
    // Typed, not saved: another address and a shorter time-out.
    view.url()->setText(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
    view.timeout()->selectAll();
    QTest::keyClicks(view.timeout(), QStringLiteral("1"));
    QTest::qWait(100);
    EXPECT_TRUE(dialog.grab().save(shotFolder() + QStringLiteral("/upload-dialog-typed-timeout.png")));
    Answerer answers({QStringLiteral("OK")}, QStringLiteral("upload-test-connection"));
    QElapsedTimer clock;
    clock.start();
    view.test()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.seen.isEmpty(); }, 20000));
    const qint64 took = clock.elapsed();
    EXPECT_GE(took, 900);
    EXPECT_LT(took, 6000) << "the saved 30 s was used";
    EXPECT_TRUE(answers.seen.first().startsWith(QStringLiteral("连接失败: ")));
    EXPECT_TRUE(answers.seen.first().contains(QStringLiteral("超时"))) << answers.seen.first().toStdString();
    EXPECT_FALSE(held.isEmpty()) << "the typed address was not the one tried";
    EXPECT_TRUE(server->records().isEmpty()) << "the saved address was tried";
    // Nothing was saved by the test.
    EXPECT_EQ(UploadSettings::transferTimeoutSeconds(), 30);
    qDeleteAll(held);
}

