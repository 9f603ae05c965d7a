// The film image loader on a thread of its own: the order of its signals, priority and
// background tasks, unreadable files named by errorOccurred, stopping mid-run, load ids of
// replaced batches, a start request dropped while a run is active, and paths with Chinese
// characters.
#include "FilmFixtures.h"
#include "TestSupport.h"

#include "data/DBDataset.h"
#include "film/FilmImageLoadWorker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

// What a run reported, recorded on the loader's thread as it happened.
struct Recorder {
    // The loader's thread writes the lists while the test thread polls them. The mutex is not
    // recursive, so a slot that already holds it must append to `events` directly; calling add()
    // there would deadlock.
    QMutex mutex;
    QStringList events;
    QList<DBDataset*> datasets;
    QStringList errors;

    void add(const QString& e)
    {
        QMutexLocker lock(&mutex);
        events << e;
    }
    // Returns a copy, so the caller can search and compare it without holding the lock.
    QStringList snapshot()
    {
        QMutexLocker lock(&mutex);
        return events;
    }
    // The recorder owns the datasets it was handed. As a member of the fixture it goes after
    // TearDown, when the loader's thread has ended and can add no more.
    ~Recorder() { qDeleteAll(datasets); }
};

class LoaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test has a folder named after it, emptied first, so files of an earlier run cannot
        // mix in.
        dir = zerova::test::testRoot() + QStringLiteral("/loader/") +
              QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        worker = new FilmImageLoadWorker();
        // The worker has no parent, which moveToThread requires, so TearDown has to delete it by
        // hand.
        worker->moveToThread(&thread);
        auto* r = &rec;
        // Direct connections run the lambdas inside the emitting call, so the events are recorded
        // in the order of emission and without an event loop on the test's thread. They are made
        // before the thread starts, so no signal is missed.
        QObject::connect(worker, &FilmImageLoadWorker::loadingStatusChanged, worker,
                         [r](int id, bool on) { r->add(QStringLiteral("status %1 %2").arg(id).arg(on)); },
                         Qt::DirectConnection);
        QObject::connect(worker, &FilmImageLoadWorker::imageLoaded, worker,
                         [r](int id, int index, DBDataset* d) {
                             // Event and dataset are added under one lock, so whoever sees the
                             // event finds the dataset in the list too.
                             QMutexLocker lock(&r->mutex);
                             r->events << QStringLiteral("image %1 %2").arg(id).arg(index);
                             r->datasets << d;
                         },
                         Qt::DirectConnection);
        QObject::connect(worker, &FilmImageLoadWorker::progressChanged, worker,
                         [r](int id, int loaded, int total) {
                             r->add(QStringLiteral("progress %1 %2/%3").arg(id).arg(loaded).arg(total));
                         },
                         Qt::DirectConnection);
        QObject::connect(worker, &FilmImageLoadWorker::priorityImagesLoaded, worker,
                         [r](int id) { r->add(QStringLiteral("priority %1").arg(id)); }, Qt::DirectConnection);
        QObject::connect(worker, &FilmImageLoadWorker::allImagesLoaded, worker,
                         [r](int id) { r->add(QStringLiteral("all %1").arg(id)); }, Qt::DirectConnection);
        QObject::connect(worker, &FilmImageLoadWorker::errorOccurred, worker,
                         [r](int id, const QString& e) {
                             QMutexLocker lock(&r->mutex);
                             r->events << QStringLiteral("error %1").arg(id);
                             r->errors << e;
                         },
                         Qt::DirectConnection);
        thread.start();
    }
    void TearDown() override
    {
        // The stop comes first because quit() takes effect only when the thread is back in its
        // event loop, and wait() would otherwise sit through the rest of a run. The worker is
        // deleted only after its thread has ended.
        worker->stopLoading();
        thread.quit();
        thread.wait();
        delete worker;
    }

    // Writes `count` images and returns their paths in index order. Names depend on the index
    // alone, so a second call in the same test overwrites the files of the first.
    QStringList files(int count, int unreadable = -1)
    {
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            const QString path = dir + QStringLiteral("/图像_%1.dcm").arg(i);
            filmtest::ImageSpec spec;
            spec.base = i;
            EXPECT_TRUE(filmtest::writeImage(path, spec));
            if (i == unreadable) {
                QFile f(path);
                // The file keeps its beginning and its name, so it exists but cannot be loaded in
                // full.
                f.resize(f.size() / 2); // cut inside the pixels
            }
            paths << path;
        }
        return paths;
    }

    void start(int priority = 4)
    {
        // Queued, so the call returns at once and the load runs on the worker's thread. The slot
        // is found by name at run time: renaming it or changing its int parameter would still
        // compile, and the tests would then time out.
        QMetaObject::invokeMethod(worker, "startLoading", Qt::QueuedConnection, Q_ARG(int, priority));
    }

    bool waitFor(const QString& event, int timeoutMs = 20000)
    {
        // Sleeping is enough here, as the events are recorded on the other thread. The whole text
        // must match, and the load id in it keeps batches apart. False after the timeout.
        QElapsedTimer t;
        t.start();
        while (!rec.snapshot().contains(event)) {
            if (t.elapsed() > timeoutMs)
                return false;
            QThread::msleep(2);
        }
        return true;
    }

    QString dir;
    QThread thread;
    FilmImageLoadWorker* worker = nullptr;
    Recorder rec;
};

TEST_F(LoaderTest, EmptyBatchReportsStartAndEndOnly)
{
    worker->setTasks({});
    // setTasks gives the batch its id, so the id is read after it and before the start.
    const int id = worker->currentLoadId();
    start();
    ASSERT_TRUE(waitFor(QStringLiteral("all %1").arg(id)));
    // The priority report comes even without tasks, and the status goes off before the final
    // report.
    EXPECT_EQ(rec.snapshot(), QStringList({QStringLiteral("status %1 1").arg(id), QStringLiteral("priority %1").arg(id),
                                           QStringLiteral("status %1 0").arg(id), QStringLiteral("all %1").arg(id)}));
}

TEST_F(LoaderTest, PriorityTasksComeFirstAndAnUnreadableFileIsNamed)
{
    // Three tasks: all of them priority tasks, reported before priorityImagesLoaded.
    worker->setTasks(files(3));
    int id = worker->currentLoadId();
    start();
    ASSERT_TRUE(waitFor(QStringLiteral("all %1").arg(id)));
    QStringList expected = {QStringLiteral("status %1 1").arg(id)};
    // With three tasks and a priority count of 4, the whole batch is priority work, so the
    // priority report follows the last image.
    for (int i = 0; i < 3; ++i)
        expected << QStringLiteral("image %1 %2").arg(id).arg(i) << QStringLiteral("progress %1 %2/3").arg(id).arg(i + 1);
    expected << QStringLiteral("priority %1").arg(id) << QStringLiteral("status %1 0").arg(id)
             << QStringLiteral("all %1").arg(id);
    EXPECT_EQ(rec.snapshot(), expected);
    // The datasets carry their paths, Chinese characters included.
    ASSERT_EQ(rec.datasets.size(), 3);
    EXPECT_TRUE(rec.datasets.at(0)->filePath.endsWith(QStringLiteral("图像_0.dcm")));
    EXPECT_NE(rec.datasets.at(0)->dicomImage, nullptr);

    // Ten tasks, task 6 cut short: nine images (0-5, 7-9), progress 1..9 of 10, one error
    // naming the file, in its place in the order.
    rec.events.clear();
    const QStringList ten = files(10, 6);
    worker->setTasks(ten);
    id = worker->currentLoadId();
    start();
    ASSERT_TRUE(waitFor(QStringLiteral("all %1").arg(id)));
    expected = {QStringLiteral("status %1 1").arg(id)};
    int loaded = 0;
    for (int i = 0; i < 10; ++i) {
        if (i == 6) {
            expected << QStringLiteral("error %1").arg(id);
        } else {
            // Progress counts loaded images, not tasks: after the failure at 6, image 7 reports
            // 7/10 and image 9 ends the run at 9/10.
            expected << QStringLiteral("image %1 %2").arg(id).arg(i)
                     << QStringLiteral("progress %1 %2/10").arg(id).arg(++loaded);
        }
        // Index 3 is the fourth task, the last of the 4 priority tasks that start() asks for by
        // default.
        if (i == 3)
            expected << QStringLiteral("priority %1").arg(id);
    }
    expected << QStringLiteral("status %1 0").arg(id) << QStringLiteral("all %1").arg(id);
    EXPECT_EQ(rec.snapshot(), expected);
    // Only the events were cleared between the two batches, so a count of 1 also shows that the
    // first batch reported no error.
    ASSERT_EQ(rec.errors.size(), 1);
    EXPECT_TRUE(rec.errors.at(0).contains(ten.at(6))) << rec.errors.at(0).toStdString();
}

TEST_F(LoaderTest, StopEndsTheRunWithItsFinalReportsAndIdsMoveOn)
{
    // Sixty files make the run long enough for the stop to come before its end.
    const QStringList paths = files(60);
    worker->setTasks(paths);
    const int id = worker->currentLoadId();
    start();
    // Image 8 lies past the four priority tasks, so the stop falls into the background part.
    ASSERT_TRUE(waitFor(QStringLiteral("image %1 8").arg(id)));
    // A second start while the run is active is dropped without a signal.
    start();
    worker->stopLoading();
    // loading() is false as soon as the stop is asked for, while the final reports may still be on
    // their way; the wait below is what shows that the run has ended.
    EXPECT_FALSE(worker->loading());
    ASSERT_TRUE(waitFor(QStringLiteral("all %1").arg(id)));
    // Leaves time for a wrongly accepted second start to show itself before the events are
    // counted.
    QThread::msleep(100);
    const QStringList events = rec.snapshot();
    EXPECT_EQ(events.count(QStringLiteral("status %1 1").arg(id)), 1);
    EXPECT_EQ(events.count(QStringLiteral("all %1").arg(id)), 1);
    EXPECT_LT(rec.datasets.size(), 60);
    EXPECT_EQ(events.last(), QStringLiteral("all %1").arg(id));

    // Two batches in a row: the id grows by two, and the first batch's id is stale.
    worker->setTasks(paths.mid(0, 2));
    worker->setTasks(paths.mid(0, 1));
    // Each setTasks call adds one to the id, even when the batch is never started.
    EXPECT_EQ(worker->currentLoadId(), id + 2);
}

} // namespace
