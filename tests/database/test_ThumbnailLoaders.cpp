// Thumbnail loader threads: order and routing of results, per-loader stop and resume, clearing,
// destruction with work pending, and several loader threads on one manager at once.
#include "DatabaseFixtures.h"
#include "TestSupport.h"

#include "database/AsyncImageLoader.h"
#include "database/IndependentThumbnailLoader.h"
#include "database/ThumbnailManager.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace zerova::test;

namespace {

// Queues thumbnail tasks on loaders that share a ThumbnailManager and checks the answers that come
// back by signal. A Collector stores the answers of one loader as Result entries in order of
// arrival, and its waitFor runs the event loop so that they can arrive. The Loaders fixture gives
// each test a folder, a cache and a manager of its own. Collectors are connected before tasks are
// queued, and tests that need tasks to stay waiting stop the loader first.
struct Result
{
    bool null;
    QSize size;
    int row;
    int col;
    QObject* receiver;
};

// Collects the results of one loader on the GUI thread.
template <typename Loader> class Collector
{
public:
    explicit Collector(Loader* loader)
    {
        // With the context object as receiver, a signal sent from a loader's thread is queued to
        // the thread that built the collector. The vector is therefore touched by one thread only
        // and needs no lock.
        QObject::connect(loader, &Loader::thumbnailLoaded, &context,
                         [this](QPixmap pixmap, int row, int col, QObject* receiver) {
                             results.push_back({pixmap.isNull(), pixmap.size(), row, col, receiver});
                         });
    }
    // Returns once at least this many results are there, so more may follow; a test that wants an
    // exact number has to wait on and count again.
    bool waitFor(size_t count, int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        // qWait runs the event loop; a plain sleep would hold back the queued results until the
        // time is up.
        while (results.size() < count && timer.elapsed() < timeoutMs)
            QTest::qWait(5);
        return results.size() >= count;
    }

    std::vector<Result> results;

private:
    // Declared after the results so that it is destroyed first, which cuts the connection while
    // the vector still exists.
    QObject context;
};

class Loaders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A folder named after the running test keeps files and cached thumbnails of one test out
        // of the next.
        const QString name =
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        folder = sourceFolder(QStringLiteral("loaders_") + name);
        manager.setCacheDirectory(folder + QStringLiteral("/cache"));
    }

    QStringList writeFiles(int count, int rows = 64, int columns = 48)
    {
        QStringList files;
        for (int i = 0; i < count; ++i) {
            DicomFileSpec spec;
            spec.studyUid = uniqueUid();
            spec.seriesUid = uniqueUid();
            spec.sopUid = uniqueUid();
            spec.rows = rows;
            spec.columns = columns;
            const QString path = folder + QStringLiteral("/img%1.dcm").arg(i);
            // Not an ASSERT, which can only be used in functions that return void.
            EXPECT_TRUE(writeDicomFile(path, spec));
            files << path;
        }
        return files;
    }

    // A fixture member outlives the loaders made in a test body, which hold a pointer to it while
    // their threads run.
    ThumbnailManager manager;
    QString folder;
};

template <typename Loader>
void checkOrderAndRouting(ThumbnailManager* manager, const QStringList& files, const QString& missing)
{
    Loader loader(manager);
    Collector<Loader> collector(&loader);
    QObject receiverA;
    QObject receiverB;
    loader.addTask(files[0], QSize(), 0, 1, &receiverA);
    loader.addTask(files[1], QSize(), 1, 2, &receiverB);
    loader.addTask(missing, QSize(), 2, 3, &receiverA);
    // The last argument turns the cache off, and the thumbnail is made for the box given here.
    loader.addTask(files[2], QSize(30, 30), 3, 4, &receiverB, false);
    ASSERT_TRUE(collector.waitFor(4));
    const auto& r = collector.results;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r[i].row, i);
        // Column and row always differ by one, so an answer with the two swapped would be noticed.
        EXPECT_EQ(r[i].col, i + 1);
    }
    EXPECT_EQ(r[0].receiver, &receiverA);
    EXPECT_EQ(r[1].receiver, &receiverB);
    EXPECT_FALSE(r[0].null);
    EXPECT_EQ(r[0].size, QSize(48, 64)) << "cached thumbnails of small images keep their size";
    EXPECT_TRUE(r[2].null) << "a missing file is answered with a null pixmap";
    EXPECT_FALSE(r[3].null);
    // The source is 48 wide and 64 high: fitted into 30 x 30 the height becomes 30 and the width
    // 48 * 30 / 64, about 22.
    EXPECT_EQ(r[3].size.height(), 30) << "temporary thumbnails fill their box";
    EXPECT_LE(r[3].size.width(), 30);
}

TEST_F(Loaders, ResultsComeInQueueOrderToTheirReceivers)
{
    const QStringList files = writeFiles(3);
    // Both loader types run the same checks on one manager, so the second may find thumbnails the
    // first has already cached.
    checkOrderAndRouting<AsyncImageLoader>(&manager, files, folder + QStringLiteral("/missing.dcm"));
    checkOrderAndRouting<IndependentThumbnailLoader>(&manager, files,
                                                     folder + QStringLiteral("/missing.dcm"));
}

TEST_F(Loaders, StoppingOneLoaderLeavesTheOthersRunningAndResumeRestartsIt)
{
    const QStringList files = writeFiles(2);
    AsyncImageLoader stopped(&manager);
    AsyncImageLoader running(&manager);
    IndependentThumbnailLoader independent(&manager);
    Collector<AsyncImageLoader> stoppedResults(&stopped);
    Collector<AsyncImageLoader> runningResults(&running);
    Collector<IndependentThumbnailLoader> independentResults(&independent);

    stopped.stopAllTasks();
    QTest::qWait(50);                 // the worker sees its flag and returns
    AsyncImageLoader later(&manager); // a new loader does not clear another loader's stop
    Collector<AsyncImageLoader> laterResults(&later);
    // A stopped loader still accepts tasks and keeps them; this one is answered after the resume
    // at the end.
    stopped.addTask(files[0], QSize(), 0, 0, nullptr);
    running.addTask(files[0], QSize(), 0, 0, nullptr);
    independent.addTask(files[1], QSize(), 0, 0, nullptr);
    later.addTask(files[1], QSize(), 0, 0, nullptr);
    ASSERT_TRUE(runningResults.waitFor(1));
    ASSERT_TRUE(independentResults.waitFor(1));
    ASSERT_TRUE(laterResults.waitFor(1));
    // The other loaders have answered by now; the extra time would let a wrong answer from the
    // stopped one show up.
    QTest::qWait(200);
    EXPECT_TRUE(stoppedResults.results.empty());

    stopped.resumeAllTasks();
    ASSERT_TRUE(stoppedResults.waitFor(1)) << "the waiting task is processed after resuming";
    EXPECT_FALSE(stoppedResults.results[0].null);
}

TEST_F(Loaders, ClearedTasksAreNeverAnswered)
{
    const QStringList files = writeFiles(4);
    AsyncImageLoader loader(&manager);
    IndependentThumbnailLoader independent(&manager);
    Collector<AsyncImageLoader> results(&loader);
    Collector<IndependentThumbnailLoader> independentResults(&independent);
    // Stopping comes before queueing, otherwise a fast worker could answer some tasks before they
    // are cleared.
    loader.stopAllTasks();
    independent.stopAllTasks();
    for (int i = 0; i < 20; ++i) {
        loader.addTask(files[i % 4], QSize(), i, 0, nullptr);
        independent.addTask(files[i % 4], QSize(), i, 0, nullptr);
    }
    loader.clearTasks();
    independent.clearTasks();
    loader.resumeAllTasks();
    independent.resumeAllTasks();
    // Row 99 lies outside the cleared rows 0 to 19, so the one answer allowed can be told from a
    // leftover.
    loader.addTask(files[0], QSize(), 99, 0, nullptr);
    independent.addTask(files[0], QSize(), 99, 0, nullptr);
    ASSERT_TRUE(results.waitFor(1));
    ASSERT_TRUE(independentResults.waitFor(1));
    // waitFor returns at the first result; a second, unwanted one gets time to arrive before the
    // count is checked.
    QTest::qWait(200);
    ASSERT_EQ(results.results.size(), 1u);
    EXPECT_EQ(results.results[0].row, 99);
    ASSERT_EQ(independentResults.results.size(), 1u);
    EXPECT_EQ(independentResults.results[0].row, 99);
}

TEST_F(Loaders, DestroyingLoadersWithWorkPendingEndsTheirThreads)
{
    const QStringList files = writeFiles(4, 256, 256);
    QElapsedTimer timer;
    timer.start();
    for (int round = 0; round < 5; ++round) {
        auto loader = std::make_unique<AsyncImageLoader>(&manager);
        auto independent = std::make_unique<IndependentThumbnailLoader>(&manager);
        for (int i = 0; i < 40; ++i) {
            // Without the cache each task costs real decoding, so the queues are still long when
            // the loaders go.
            loader->addTask(files[i % 4], QSize(90, 90), i, 0, nullptr, false);
            independent->addTask(files[i % 4], QSize(90, 90), i, 0, nullptr, false);
        }
        // Gives the threads a moment to start on a task. Both loaders are destroyed at the end of
        // each round, with most of their 40 tasks likely still waiting.
        QTest::qWait(5);
    }
    EXPECT_LT(timer.elapsed(), 15000) << "each destructor waits only for the task in hand";
}

// Four loader threads and the GUI thread ask one manager for the same thumbnails at once: the
// memory cache, the PNG files and the decoders are shared. Rounds repeat with a fresh cache so
// that every round races on generating the same files.
TEST_F(Loaders, FourLoaderThreadsShareOneManagerAtOnce)
{
    const int rounds = qEnvironmentVariableIsSet("ZEROVA_THUMBNAIL_STRESS_ROUNDS")
                           ? qEnvironmentVariableIntValue("ZEROVA_THUMBNAIL_STRESS_ROUNDS")
                           : 10;
    // Runs of one or two rounds also use fewer files, which keeps a short run short.
    const int fileCount = rounds > 2 ? 24 : 6;
    const QStringList files = writeFiles(fileCount, 96, 128);
    for (int round = 0; round < rounds; ++round) {
        // Declared before the loaders, so it is destroyed after their threads have ended.
        ThumbnailManager shared;
        shared.setCacheDirectory(folder + QStringLiteral("/cache%1").arg(round));
        std::vector<std::unique_ptr<AsyncImageLoader>> loaders;
        std::vector<std::unique_ptr<Collector<AsyncImageLoader>>> collectors;
        for (int i = 0; i < 4; ++i) {
            loaders.push_back(std::make_unique<AsyncImageLoader>(&shared));
            collectors.push_back(std::make_unique<Collector<AsyncImageLoader>>(loaders.back().get()));
        }
        for (int f = 0; f < fileCount; ++f) {
            for (int i = 0; i < 4; ++i) {
                // Each loader starts at another file, and every other task bypasses the cache.
                const int index = (f + i * fileCount / 4) % fileCount;
                // With 24 files the loaders start at 0, 6, 12 and 18; with 6 files, by integer
                // division, at 0, 1, 3 and 4. The remainder wraps the index, so each loader still
                // asks for every file once. The column carries the loader's number, which is
                // checked on return.
                loaders[size_t(i)]->addTask(files[index], QSize(40, 40), f, i, nullptr, (f + i) % 2 == 0);
            }
        }
        // The GUI thread asks for the same files while the loaders are at work, as a fifth party
        // in the race.
        for (int f = 0; f < fileCount; ++f)
            EXPECT_FALSE(shared.getThumbnail(files[f]).isNull());
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(collectors[size_t(i)]->waitFor(size_t(fileCount)))
                << "loader " << i << " round " << round;
            for (const Result& result : collectors[size_t(i)]->results) {
                EXPECT_FALSE(result.null);
                EXPECT_EQ(result.col, i);
                // One limit for both kinds of answer: thumbnails made without the cache fit the 40
                // x 40 box, cached ones reach 100.
                EXPECT_LE(std::max(result.size.width(), result.size.height()), 100);
            }
        }
        for (const QString& file : files) {
            // Read back from disk and not from the memory cache. The source is 128 wide and 96
            // high, so a longer side of 100 gives 96 * 100 / 128 = 75; a file that cannot be read
            // would have an empty size.
            const QImage png(shared.getThumbnailFilePath(file));
            EXPECT_EQ(png.size(), QSize(100, 75)) << "every cached picture is whole";
        }
    }
}

} // namespace
