// A deletion the database committed stays done, one it did not commit leaves everything: a
// process killed at any moment of a series deletion leaves, after the next start-up, the series
// either whole or wholly gone, never partly back through the start-up rescan. Also the trash's
// own rules (what a start-up puts back and what it removes) and a failing commit.
//
// The stores of the kill test belong to child processes of this program (the children
// deleteStoredSeries and settleStore), each working in the folder it is given.
#include "DatabaseFixtures.h"
#include "TestSupport.h"

#include "database/DataManager.h"
#include "database/DeletionTrash.h"
#include "database/ImageStorePath.h"
#include "foundation/BackgroundPool.h"
#include "foundation/GlobalConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <csignal>

using namespace zerova::test;

namespace {

constexpr char kStudy[] = "1.2.826.0.1.3680043.2.1125.77";
constexpr char kDeleted[] = "1.2.826.0.1.3680043.2.1125.77.1";
constexpr char kKept[] = "1.2.826.0.1.3680043.2.1125.77.2";
constexpr int kDeletedImages = 200;
constexpr int kKeptImages = 5;

void say(const char* line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool enterStore(const QString& folder)
{
    if (!QDir::setCurrent(folder))
        return false;
    GlobalConfig::instance()->setThumbnailGenerationEnabled(false);
    DataManager::instance();
    return true;
}

// Lets the start-up recovery of the manager run to its end: the store walk, then the imports of
// what it found.
void finishStartUp()
{
    DataManager* manager = DataManager::instance();
    for (int round = 0; round < 3; ++round) {
        BackgroundPool::instance()->waitForDone();
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            manager->importReceivedFilesNow();
        }
    }
}

QString storeOf(const QString& folder)
{
    return folder + QStringLiteral("/database");
}

QString seriesFolder(const QString& folder, const char* series)
{
    return storeOf(folder) + QLatin1Char('/') + QLatin1String(kStudy) + QLatin1Char('/') + QLatin1String(series);
}

int count(const QString& folder, const QString& where)
{
    bool ok = false;
    const int value =
        sqlite(storeOf(folder) + QStringLiteral("/database.sqlite"), QStringLiteral("SELECT COUNT(*) FROM ") + where)
            .toInt(&ok);
    return ok ? value : -1;
}

QStringList dicomFilesIn(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, {QStringLiteral("*.dcm")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

// What a store holds of the two series after a start-up.
struct StoreState
{
    int deletedRows = 0;
    int deletedSeriesRows = 0;
    int deletedFiles = 0;   // files of the deleted series in its folder
    int filesElsewhere = 0; // its files anywhere else in the store (the trash included)
    int keptRows = 0;
    int keptFiles = 0;
    int studyRows = 0;

    bool whole() const { return deletedRows == kDeletedImages && deletedSeriesRows == 1 && deletedFiles == kDeletedImages; }
    bool gone() const { return deletedRows == 0 && deletedSeriesRows == 0 && deletedFiles == 0; }
    bool keptWhole() const { return keptRows == kKeptImages && keptFiles == kKeptImages && studyRows == 1; }
    bool keptGone() const { return keptRows == 0 && keptFiles == 0 && studyRows == 0; }
    std::string describe() const
    {
        return QStringLiteral("rows %1, series rows %2, files %3, elsewhere %4; kept rows %5, kept files %6, study rows %7")
            .arg(deletedRows)
            .arg(deletedSeriesRows)
            .arg(deletedFiles)
            .arg(filesElsewhere)
            .arg(keptRows)
            .arg(keptFiles)
            .arg(studyRows)
            .toStdString();
    }
};

StoreState stateOf(const QString& folder)
{
    StoreState state;
    state.deletedRows = count(folder, QStringLiteral("Images WHERE seriesId = '%1'").arg(QLatin1String(kDeleted)));
    state.deletedSeriesRows = count(folder, QStringLiteral("Series WHERE seriesId = '%1'").arg(QLatin1String(kDeleted)));
    state.keptRows = count(folder, QStringLiteral("Images WHERE seriesId = '%1'").arg(QLatin1String(kKept)));
    state.studyRows = count(folder, QStringLiteral("Study"));
    state.deletedFiles = int(dicomFilesIn(seriesFolder(folder, kDeleted)).size());
    state.keptFiles = int(dicomFilesIn(seriesFolder(folder, kKept)).size());
    const QString deletedFolder = seriesFolder(folder, kDeleted) + QLatin1Char('/');
    const QString keptFolder = seriesFolder(folder, kKept) + QLatin1Char('/');
    for (const QString& file : dicomFilesIn(storeOf(folder))) {
        if (!file.startsWith(deletedFolder) && !file.startsWith(keptFolder))
            ++state.filesElsewhere;
    }
    return state;
}

bool copyFolder(const QString& from, const QString& to)
{
    std::error_code error;
    std::filesystem::remove_all(QFile::encodeName(to).constData(), error);
    std::filesystem::copy(QFile::encodeName(from).constData(), QFile::encodeName(to).constData(),
                          std::filesystem::copy_options::recursive, error);
    return !error;
}

} // namespace

// A store of one study with the series to delete and a series that stays.
ZEROVA_TEST_CHILD(populateStore)
{
    const QString folder = args.value(0);
    if (!enterStore(folder))
        return 2;
    DataManager* manager = DataManager::instance();
    const QString sources = folder + QStringLiteral("/sources");
    for (int i = 0; i < kDeletedImages + kKeptImages; ++i) {
        const bool kept = i >= kDeletedImages;
        DicomFileSpec spec;
        spec.studyUid = kStudy;
        spec.seriesUid = kept ? kKept : kDeleted;
        spec.sopUid = spec.seriesUid + "." + QByteArray::number(i + 1);
        spec.instanceNumber = QByteArray::number(i + 1);
        const QString path = QStringLiteral("%1/%2.dcm").arg(sources).arg(i);
        if (!writeDicomFile(path, spec) || !manager->importDicomFileToDatabase(path))
            return 3;
    }
    finishStartUp();
    QDir(sources).removeRecursively();
    return 0;
}

// Deletes the series (or with "study" the whole study); the parent kills it on the way.
ZEROVA_TEST_CHILD(deleteStoredSeries)
{
    if (!enterStore(args.value(0)))
        return 2;
    const bool wholeStudy = args.value(1) == QLatin1String("study");
    say("ready");
    DataManager* manager = DataManager::instance();
    const bool deleted = wholeStudy ? manager->deleteStudyFromDatabase(QString::fromLatin1(kStudy))
                                    : manager->deleteSeriesFromDatabase(QString::fromLatin1(kDeleted));
    say(deleted ? "deleted" : "refused");
    if (!deleted)
        return 4;
    for (;;)
        QThread::sleep(1); // until killed: every round ends in a kill, some after the deletion
}

// A start-up on the store, to its end.
ZEROVA_TEST_CHILD(settleStore)
{
    if (!enterStore(args.value(0)))
        return 2;
    finishStartUp();
    return 0;
}

namespace {

// Kills a child deleting the series (`wholeStudy`: the study) at random moments, `rounds` times,
// each time on a fresh copy of the store, and judges the store after the next start-up.
void killWhileDeleting(bool wholeStudy, int rounds)
{
    const QString mode = wholeStudy ? QStringLiteral("study") : QStringLiteral("series");
    // The store is made once in the folder the children work in (the rows name absolute paths
    // there), set aside, and copied back before every round.
    const QString work = sourceFolder(QStringLiteral("deletion_kills_") + mode);
    const QString pristine = sourceFolder(QStringLiteral("deletion_kills_pristine_") + mode);
    ChildResult made = runChild(QStringLiteral("populateStore"), {work}, {}, 120000);
    ASSERT_EQ(made.exitCode, 0) << made.stdErr.constData();
    {
        const StoreState state = stateOf(work);
        ASSERT_TRUE(state.whole()) << state.describe();
        ASSERT_EQ(state.keptRows, kKeptImages);
    }
    ASSERT_TRUE(copyFolder(work, pristine));

    // How long one deletion takes here, from the child's "ready" on, so the kills fall before,
    // inside and after it.
    const auto startDeletion = [&](QProcess& child, QElapsedTimer& sinceReady) {
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--zerova-child"), QStringLiteral("deleteStoredSeries"), work, mode});
        if (!child.waitForStarted(10000))
            return false;
        QByteArray output;
        QElapsedTimer wait;
        wait.start();
        while (!output.contains("ready") && wait.elapsed() < 30000) {
            child.waitForReadyRead(5);
            output += child.readAllStandardOutput();
        }
        sinceReady.start();
        return output.contains("ready");
    };
    qint64 deletionMs = 0;
    {
        ASSERT_TRUE(copyFolder(pristine, work));
        QProcess child;
        QElapsedTimer sinceReady;
        ASSERT_TRUE(startDeletion(child, sinceReady));
        QByteArray output;
        while (!output.contains("deleted") && sinceReady.elapsed() < 30000) {
            child.waitForReadyRead(1);
            output += child.readAllStandardOutput();
        }
        deletionMs = sinceReady.elapsed();
        ASSERT_TRUE(output.contains("deleted")) << child.readAllStandardError().constData();
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished(10000);
        ASSERT_EQ(runChild(QStringLiteral("settleStore"), {work}).exitCode, 0);
        const StoreState state = stateOf(work);
        EXPECT_TRUE(state.gone()) << state.describe();
        EXPECT_TRUE(wholeStudy ? state.keptGone() : state.keptWhole()) << state.describe();
        EXPECT_EQ(state.filesElsewhere, 0) << state.describe();
    }

    QRandomGenerator random(20261214);
    // Kills from the child's start of the deletion to well past its end.
    const int upperUs = int(qBound(qint64(5000), deletionMs * 3000, qint64(3000000)));
    int wholeRounds = 0, goneRounds = 0, killed = 0;
    for (int round = 0; round < rounds; ++round) {
        ASSERT_TRUE(copyFolder(pristine, work));
        QProcess child;
        QElapsedTimer sinceReady;
        ASSERT_TRUE(startDeletion(child, sinceReady)) << "round " << round;
        const int delayUs = int(random.bounded(upperUs));
        while (sinceReady.nsecsElapsed() / 1000 < delayUs)
            QThread::usleep(50);
        ASSERT_EQ(child.state(), QProcess::Running) << "round " << round;
        ::kill(pid_t(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(10000));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "round " << round;
        ++killed;

        const ChildResult settled = runChild(QStringLiteral("settleStore"), {work});
        ASSERT_EQ(settled.exitCode, 0) << "round " << round << ": " << settled.stdErr.constData();
        const StoreState state = stateOf(work);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(delayUs) + " us");
        // Both series of the study go in one step.
        const bool whole = state.whole() && state.keptWhole();
        const bool gone = state.gone() && (wholeStudy ? state.keptGone() : state.keptWhole());
        EXPECT_TRUE(whole || gone) << state.describe();
        EXPECT_EQ(state.filesElsewhere, 0) << state.describe();
        EXPECT_FALSE(QFileInfo::exists(DeletionTrash::trashRoot(storeOf(work)))) << state.describe();
        wholeRounds += whole;
        goneRounds += gone;
        if (::testing::Test::HasFailure())
            break;
    }
    std::printf("%s deletion %lld ms; %d kills; whole %d times, gone %d times\n", qPrintable(mode),
                (long long)deletionMs, killed, wholeRounds, goneRounds);
    EXPECT_EQ(killed, rounds);
    if (rounds >= 30) {
        EXPECT_GT(wholeRounds, 0) << "no kill fell before the commit";
        EXPECT_GT(goneRounds, 0) << "no kill fell after the commit";
    }
}

} // namespace

// Every round starts two child processes (about two seconds): the suite runs a few rounds, the
// test "test_database_deletion_kills" well over a hundred (ZEROVA_DELETION_KILL_ROUNDS).
static int killRounds(int fewer)
{
    return qEnvironmentVariableIsSet("ZEROVA_DELETION_KILL_ROUNDS")
               ? qEnvironmentVariableIntValue("ZEROVA_DELETION_KILL_ROUNDS") / fewer
               : 8 / fewer;
}

TEST(DeletionCrash, KilledAtRandomMomentsASeriesComesBackWholeOrNotAtAll)
{
    killWhileDeleting(false, killRounds(1));
}

TEST(DeletionCrash, KilledAtRandomMomentsAStudyComesBackWholeOrNotAtAll)
{
    killWhileDeleting(true, killRounds(3));
}

namespace {

bool writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QByteArray readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// The rules a start-up settles a deletion's trash by: a series folder any row still names a file
// in goes back (into a folder made again meanwhile, only what that one lacks), a single file goes
// back when a row names it; everything else is what a committed deletion removed. A trash whose
// deletion still runs (its lock held) is left alone.
TEST(DeletionCrash, AStartUpPutsBackWhatRowsStillNameAndRemovesTheRest)
{
    const QString root = sourceFolder(QStringLiteral("trash_rules")) + QStringLiteral("/store");
    const auto at = [&](const char* relative) { return root + QLatin1Char('/') + QLatin1String(relative); };
    for (const char* file : {"S/A/1.dcm", "S/A/2.dcm", "S/B/1.dcm", "S/C/1.dcm", "S/C/2.dcm", "X/Y/s1.dcm",
                             "X/Y/s2.dcm", "X/Y/other.dcm"})
        ASSERT_TRUE(writeText(at(file), QByteArray("old ") + file));
    const QSet<QString> listed{at("S/A/1.dcm"), at("S/A/2.dcm"), at("S/C/1.dcm"), at("S/C/2.dcm"),
                               at("X/Y/s1.dcm"), at("X/Y/other.dcm")};
    {
        DeletionTrash trash(root);
        for (const char* folder : {"S/A", "S/B", "S/C"})
            ASSERT_TRUE(trash.takeFolder(at(folder)));
        ASSERT_TRUE(trash.takeFolder(at("S/none"))) << "nothing to move";
        for (const char* file : {"X/Y/s1.dcm", "X/Y/s2.dcm"})
            ASSERT_TRUE(trash.takeFile(at(file)));
        EXPECT_TRUE(trash.covers(at("S/A/1.dcm")));
        EXPECT_FALSE(trash.covers(at("X/Y/other.dcm")));
        EXPECT_TRUE(trash.flush());
        EXPECT_FALSE(QFileInfo::exists(at("S/A")));

        // While the deletion runs, a start-up (here: of the same process) keeps out of it.
        const DeletionTrash::Settled running = DeletionTrash::restoreAbandoned(root, listed);
        EXPECT_TRUE(running.abandoned.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(at("S/A")));
    } // killed: neither restored nor discarded, and the lock goes with it

    // The series C was stored again meanwhile, with one of its files.
    ASSERT_TRUE(writeText(at("S/C/1.dcm"), "new"));
    const DeletionTrash::Settled settled = DeletionTrash::restoreAbandoned(root, listed);
    ASSERT_EQ(settled.abandoned.size(), 1);
    EXPECT_EQ(settled.deletedFolders, QStringList{QStringLiteral("S/B")});
    EXPECT_EQ(readText(at("S/A/1.dcm")), "old S/A/1.dcm");
    EXPECT_EQ(readText(at("S/A/2.dcm")), "old S/A/2.dcm");
    EXPECT_FALSE(QFileInfo::exists(at("S/B")));
    EXPECT_EQ(readText(at("S/C/1.dcm")), "new") << "what is there stays";
    EXPECT_EQ(readText(at("S/C/2.dcm")), "old S/C/2.dcm");
    EXPECT_EQ(readText(at("X/Y/s1.dcm")), "old X/Y/s1.dcm");
    EXPECT_FALSE(QFileInfo::exists(at("X/Y/s2.dcm")));
    EXPECT_EQ(readText(at("X/Y/other.dcm")), "old X/Y/other.dcm");

    DeletionTrash::removeAbandoned(root, settled.abandoned);
    EXPECT_FALSE(QFileInfo::exists(DeletionTrash::trashRoot(root)));
    EXPECT_FALSE(QFileInfo::exists(at("S/B")));
}

// A commit that fails (a deferred constraint) leaves rows and files as they were.
TEST(DeletionCrash, AFailingCommitPutsTheFilesBack)
{
    resetStudyDatabase();
    DataManager* manager = DataManager::instance();
    const QString sources = sourceFolder(QStringLiteral("failing_commit"));
    const QByteArray study = uniqueUid();
    const QByteArray series = uniqueUid();
    for (int i = 0; i < 3; ++i) {
        DicomFileSpec spec;
        spec.studyUid = study;
        spec.seriesUid = series;
        spec.sopUid = uniqueUid();
        const QString path = QStringLiteral("%1/%2.dcm").arg(sources).arg(i);
        ASSERT_TRUE(writeDicomFile(path, spec));
        ASSERT_TRUE(manager->importDicomFileToDatabase(path));
    }
    const QString seriesId = QString::fromLatin1(series);
    QStringList files;
    for (const Images& image : manager->getImagesList(seriesId))
        files << image.filePath;
    ASSERT_EQ(files.size(), 3);

    ASSERT_TRUE(execSql(QStringLiteral("PRAGMA foreign_keys = ON")));
    ASSERT_TRUE(execSql(QStringLiteral("CREATE TABLE deletion_guard_parent (id INTEGER PRIMARY KEY)")));
    ASSERT_TRUE(execSql(QStringLiteral("CREATE TABLE deletion_guard (id INTEGER REFERENCES "
                                       "deletion_guard_parent(id) DEFERRABLE INITIALLY DEFERRED)")));
    ASSERT_TRUE(execSql(QStringLiteral("CREATE TRIGGER deletion_guard_insert AFTER DELETE ON Series "
                                       "BEGIN INSERT INTO deletion_guard VALUES (1); END")));
    const bool refused = !manager->deleteSeriesFromDatabase(seriesId);
    execSql(QStringLiteral("DROP TRIGGER IF EXISTS deletion_guard_insert"));
    execSql(QStringLiteral("DROP TABLE IF EXISTS deletion_guard"));
    execSql(QStringLiteral("DROP TABLE IF EXISTS deletion_guard_parent"));
    execSql(QStringLiteral("PRAGMA foreign_keys = OFF"));

    EXPECT_TRUE(refused);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Images WHERE seriesId = ?"), {seriesId}), "3");
    EXPECT_EQ(manager->getImagesList(seriesId).size(), 3);
    for (const QString& file : files)
        EXPECT_TRUE(QFileInfo::exists(file)) << qPrintable(file);
    const QString root = DataManager::getDatabaseRootPath();
    EXPECT_FALSE(QFileInfo::exists(DeletionTrash::trashRoot(root)));

    EXPECT_TRUE(manager->deleteSeriesFromDatabase(seriesId));
    for (const QString& file : files)
        EXPECT_FALSE(QFileInfo::exists(file)) << qPrintable(file);
    EXPECT_FALSE(QFileInfo::exists(DeletionTrash::trashRoot(root)));
    EXPECT_FALSE(QFileInfo::exists(root + QLatin1Char('/') + ImageStorePath::component(QString::fromLatin1(study))));
}
