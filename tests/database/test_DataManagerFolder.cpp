// Folder loading into the temporary data: counting and loading walk the same files, links that
// lead back into the tree end the walk instead of looping, progress runs per file, and a stop
// request ends the load (also from another thread while the load runs on a worker thread).
#include "DatabaseFixtures.h"

#include "database/DataManager.h"
#include "database/DicomRecordParser.h"
#include "database/StudyTableRows.h"
#include "database/InterruptibleWorker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <dcmtk/dcmdata/dcfilefo.h>

using namespace zerova::test;

namespace {

bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// root: 3 DICOM files, 2 text files, a hidden file; root/sub: 4 DICOM files, a hidden folder
// with one DICOM file, and links back to root and to sub itself; root/again: a link to sub.
QString writeTree(const QString& name)
{
    const QString root = sourceFolder(name);
    const QByteArray study = uniqueUid();
    const QByteArray series = uniqueUid();
    const auto dicom = [&](const QString& path) {
        DicomFileSpec spec;
        spec.studyUid = study;
        spec.seriesUid = series;
        spec.sopUid = uniqueUid();
        return writeDicomFile(path, spec);
    };
    bool ok = true;
    for (int i = 0; i < 3; ++i)
        ok = ok && dicom(QStringLiteral("%1/top%2.dcm").arg(root).arg(i));
    for (int i = 0; i < 4; ++i)
        ok = ok && dicom(QStringLiteral("%1/sub/inner%2").arg(root).arg(i));
    ok = ok && dicom(root + QStringLiteral("/sub/.hidden/skipped.dcm"));
    ok = ok && writeText(root + QStringLiteral("/notes.txt"), "notes") &&
         writeText(root + QStringLiteral("/readme"), "readme") && writeText(root + QStringLiteral("/.hidden"), "x");
    ok = ok && QFile::link(root, root + QStringLiteral("/sub/back_to_root")) &&
         QFile::link(root + QStringLiteral("/sub"), root + QStringLiteral("/sub/self")) &&
         QFile::link(root + QStringLiteral("/sub"), root + QStringLiteral("/again"));
    return ok ? root : QString();
}

// The records of one file as the parser reads them.
bool parseHeader(const QString& path, Study& study, Series& series, Images& image)
{
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect).bad())
        return false;
    DicomRecordParser::parse(file.getDataset(), study, series, image, path);
    return true;
}

class FolderLoad : public ::testing::Test
{
protected:
    void SetUp() override { resetStudyDatabase(); }
    void TearDown() override { DataManager::instance()->clearTempData(); }
};

} // namespace

TEST_F(FolderLoad, ATreeWithLinkLoopsIsCountedAndLoadedOnceWithProgressPerFile)
{
    DataManager* manager = DataManager::instance();
    const QString root = writeTree(QStringLiteral("loop_tree"));
    ASSERT_FALSE(root.isEmpty());

    const int total = manager->countDicomFiles(root);
    EXPECT_EQ(total, 9) << "3 + 4 DICOM and 2 text files; hidden entries and repeated folders not counted";

    QSignalSpy progress(manager, &DataManager::progressUpdated);
    int processed = 0;
    EXPECT_TRUE(manager->loadDicomDirectoryThreadSafe(root, processed, total, nullptr));
    EXPECT_EQ(processed, 9);
    ASSERT_EQ(progress.count(), 9);
    for (int i = 0; i < progress.count(); ++i) {
        EXPECT_EQ(progress[i][0].toInt(), i + 1);
        EXPECT_EQ(progress[i][1].toInt(), 9);
    }
    QSet<QString> paths;
    for (const Images& image : manager->getTempImagesList())
        paths.insert(image.filePath);
    EXPECT_EQ(manager->getTempImagesList().size(), 7);
    EXPECT_EQ(paths.size(), 7);
    for (const QString& path : paths)
        EXPECT_FALSE(path.contains(QStringLiteral(".hidden"))) << qPrintable(path);
    EXPECT_EQ(manager->getTempSeriesList().size(), 1);
    EXPECT_EQ(manager->getTempStudyList().size(), 1);

    // Loading again merges into what is there; a total of 0 emits nothing.
    progress.clear();
    processed = 0;
    EXPECT_TRUE(manager->loadDicomDirectoryThreadSafe(root, processed, 0, nullptr));
    EXPECT_EQ(processed, 9);
    EXPECT_EQ(progress.count(), 0);
    EXPECT_EQ(manager->getTempImagesList().size(), 7);

    manager->clearTempData();
    EXPECT_TRUE(manager->loadDicomDirectory(root));
    EXPECT_EQ(manager->getTempImagesList().size(), 7);
}

TEST_F(FolderLoad, AMissingFolderIsNotLoaded)
{
    DataManager* manager = DataManager::instance();
    const QString missing = sourceFolder(QStringLiteral("gone")) + QStringLiteral("/nothing");
    int processed = 0;
    EXPECT_EQ(manager->countDicomFiles(missing), 0);
    EXPECT_FALSE(manager->loadDicomDirectoryThreadSafe(missing, processed, 5, nullptr));
    EXPECT_FALSE(manager->loadDicomDirectory(missing));
    EXPECT_FALSE(manager->loadDicomDirectory(QString()));
    EXPECT_EQ(processed, 0);
}

TEST_F(FolderLoad, AStopRequestedBeforeTheStartLoadsNothing)
{
    DataManager* manager = DataManager::instance();
    const QString root = writeTree(QStringLiteral("stop_tree"));
    ASSERT_FALSE(root.isEmpty());
    InterruptibleWorker worker;
    QObject plain;
    plain.setProperty("interruptionRequested", true);
    for (QObject* controller : {static_cast<QObject*>(&worker), &plain}) {
        worker.setProperty("interruptionRequested", true);
        EXPECT_TRUE(worker.isInterruptionRequested()) << "the declared property is the atomic flag";
        int processed = 0;
        EXPECT_FALSE(manager->loadDicomDirectoryThreadSafe(root, processed, 9, controller));
        EXPECT_EQ(processed, 0);
        EXPECT_TRUE(manager->getTempImagesList().isEmpty());
    }
    // An empty folder has no entry to stop before.
    int processed = 0;
    EXPECT_TRUE(manager->loadDicomDirectoryThreadSafe(sourceFolder(QStringLiteral("empty")), processed, 0, &worker));
}

TEST_F(FolderLoad, AStopSetFromTheGuiThreadEndsALoadOnAWorkerThread)
{
    DataManager* manager = DataManager::instance();
    const QString root = writeTree(QStringLiteral("thread_tree"));
    ASSERT_FALSE(root.isEmpty());
    const int total = manager->countDicomFiles(root);

    InterruptibleWorker controller;
    InterruptibleWorker* worker = &controller;
    QThread thread;
    worker->moveToThread(&thread);
    std::atomic<int> processedAtEnd{-1};
    std::atomic<bool> result{true};
    // The load blocks after its third file until the GUI thread has asked it to stop.
    std::atomic<bool> stopSet{false};
    // Connected before the gate, so the third report is queued before the load blocks.
    QList<int> received;
    const auto receiver = QObject::connect(manager, &DataManager::progressUpdated, &thread,
                                           [&](int processed, int) { received << processed; });
    const auto gate = QObject::connect(
        manager, &DataManager::progressUpdated, worker,
        [&](int processed, int) {
            if (processed == 3) {
                while (!stopSet.load())
                    QThread::yieldCurrentThread();
            }
        },
        Qt::DirectConnection);
    QObject::connect(&thread, &QThread::started, worker, [&, worker] {
        int processed = 0;
        result = manager->loadDicomDirectoryThreadSafe(root, processed, total, worker);
        processedAtEnd = processed;
        thread.quit();
    });

    thread.start();
    while (processedAtEnd.load() < 0 && received.size() < 3)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker->setProperty("interruptionRequested", true); // from the GUI thread while the load runs
    stopSet = true;
    ASSERT_TRUE(thread.wait(60000));
    QCoreApplication::processEvents();
    QObject::disconnect(gate);
    QObject::disconnect(receiver);

    EXPECT_FALSE(result.load());
    EXPECT_EQ(processedAtEnd.load(), 3) << "the stop is seen before the next entry";
    EXPECT_EQ(received, QList<int>({1, 2, 3})) << "progress reaches the GUI thread queued";
    // The first three files may include the text files; what was parsed before the stop stays.
    EXPECT_GE(manager->getTempImagesList().size(), 1);
    EXPECT_LE(manager->getTempImagesList().size(), 3);
}

// A generated folder of 10,000 header-only files (three studies, a few series each) loaded on
// every core and written as rows: every file becomes one row, and sampled rows hold exactly what
// the parser reads from their files, the study values coming from each study's first file.
TEST_F(FolderLoad, TenThousandFilesBecomeTheSameRowsAsTheirHeaders)
{
    constexpr int kFiles = 10000;
    DataManager* manager = DataManager::instance();
    const QString root = sourceFolder(QStringLiteral("ten_thousand"));
    QList<QByteArray> studies;
    QList<QByteArray> series;
    for (int s = 0; s < 3; ++s)
        studies << uniqueUid();
    for (int s = 0; s < 12; ++s)
        series << uniqueUid();
    QStringList files;
    for (int i = 0; i < kFiles; ++i) {
        DicomFileSpec spec;
        spec.patientId = "P" + QByteArray::number(i % 12 / 4);
        spec.studyUid = studies[i % 12 / 4];
        spec.seriesUid = series[i % 12];
        spec.sopUid = uniqueUid();
        spec.instanceNumber = QByteArray::number(i / 12 + 1);
        spec.withPixelData = false;
        spec.with(DcmTagKey(0x0008, 0x1030), "Study of file " + QByteArray::number(i));
        const QString path = QStringLiteral("%1/d%2/f%3.dcm").arg(root).arg(i % 17).arg(i);
        ASSERT_TRUE(writeDicomFile(path, spec));
        files << path;
    }

    ASSERT_TRUE(manager->loadDicomDirectory(root));
    ASSERT_EQ(manager->getTempImagesList().size(), kFiles);
    ASSERT_EQ(manager->getTempSeriesList().size(), 12);
    ASSERT_EQ(manager->getTempStudyList().size(), 3);
    // The first file of each study in walk order gives the study its values.
    for (const Study& study : manager->getTempStudyList()) {
        const QString description = study.studyDescription;
        EXPECT_TRUE(description.startsWith(QStringLiteral("Study of file "))) << qPrintable(description);
    }
    ASSERT_TRUE(manager->importTempDataToDatabase());
    EXPECT_EQ(rowCount(QStringLiteral("Study")), 3);
    EXPECT_EQ(rowCount(QStringLiteral("Series")), 12);
    EXPECT_EQ(rowCount(QStringLiteral("Images")), kFiles);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(DISTINCT filePath) FROM Images")).toInt(), kFiles);

    for (int i = 0; i < kFiles; i += 997) {
        SCOPED_TRACE(files[i].toStdString());
        Study study;
        Series parsedSeries;
        Images image;
        ASSERT_TRUE(parseHeader(files[i], study, parsedSeries, image));
        const QList<Images> rows = manager->getImagesList(image.seriesId);
        const auto row = std::find_if(rows.cbegin(), rows.cend(),
                                      [&](const Images& r) { return r.sopInstanceUid == image.sopInstanceUid; });
        ASSERT_NE(row, rows.cend());
        // Every column but the moment of parsing.
        image.createTime = row->createTime;
        EXPECT_EQ(StudyTableRows::values(*row), StudyTableRows::values(image));
        EXPECT_EQ(scalar(QStringLiteral("SELECT filePath FROM Images WHERE sopInstanceUid = ?"), {image.sopInstanceUid}),
                  files[i]);
        EXPECT_EQ(scalar(QStringLiteral("SELECT instanceNumber FROM Images WHERE sopInstanceUid = ?"),
                         {image.sopInstanceUid}),
                  QString::number(i / 12 + 1));
    }
}
