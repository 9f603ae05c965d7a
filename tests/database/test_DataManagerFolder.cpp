// Folder loading into the temporary data: counting and loading walk the same files, links that
// lead back into the tree end the walk instead of looping, progress runs per file, and a stop
// request ends the load (also from another thread while the load runs on a worker thread).
#include "DatabaseFixtures.h"

#include "database/DataManager.h"
#include "database/InterruptibleWorker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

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
