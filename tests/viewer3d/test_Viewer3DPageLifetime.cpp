// The 3D page destroyed while its load runs: at once, with the worker's results still queued to
// it, and while its worker hangs in a read. Run once more under valgrind's memory checker: a
// late answer reaching the freed page, the worker freed under its thread, or a dataset lost
// with the page's queued results, fails the run.
#include "DatabaseFixtures.h"
#include "Viewer3DTestSupport.h"

#include "data/VolumeLoadWorker.h"
#include "viewer3d/Viewer3DPage.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace zerova::test;

namespace {

// The page is not shown: no view draws, so the checker spends its time on the load.
class PageLifetime : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetStudyDatabase();
        series = writeSeries(uniqueUid(), "lifetime", 12, true, true);
        ASSERT_EQ(series.files.size(), 12);
        writeModuleFile("[Settings]\nMode=standalone\nStandaloneModule=v3dPlain.dll\n"
                        "BottomToolsPlugin=v3dBottom.dll\nRightPanelPlugin=v3dPanel.dll\n");
        takeCalls();
        page = std::make_unique<Viewer3DPage>();
    }

    // Destroys the page and lets the event loop run what it left behind.
    void destroyPage()
    {
        page.reset();
        waitUntil([] { return false; }, 200);
    }

    SeriesFiles series;
    std::unique_ptr<Viewer3DPage> page;
};

TEST_F(PageLifetime, DestroyedRightAfterTheLoadStarted)
{
    page->loadVolumeData(series.files);
    QPointer<QThread> thread = Viewer3DPageTestAccess::loadThread(*page);
    ASSERT_FALSE(thread.isNull());
    destroyPage();
    EXPECT_TRUE(thread.isNull());
    EXPECT_TRUE(callsOf("plain:SetDBVolume").isEmpty());
    EXPECT_TRUE(calls().contains("plain:destroyed"));
}

TEST_F(PageLifetime, DestroyedWithTheWorkersResultsQueued)
{
    page->loadVolumeData(series.files);
    VolumeLoadWorker* worker = Viewer3DPageTestAccess::worker(*page);
    ASSERT_NE(worker, nullptr);
    std::atomic<bool> finished{false};
    QObject::connect(worker, &VolumeLoadWorker::loadingFinished, worker, [&finished] { finished = true; },
                     Qt::DirectConnection);
    // The GUI thread does not take its events meanwhile: volume, dataset and the end of the
    // load wait in the page's queue when it goes.
    QDeadlineTimer deadline(30000);
    while (!finished && !deadline.hasExpired())
        QThread::msleep(5);
    ASSERT_TRUE(finished);
    destroyPage();
    EXPECT_TRUE(callsOf("plain:SetDBVolume").isEmpty());
    EXPECT_TRUE(callsOf("plain:OnNewDataLoaded").isEmpty());
}

TEST_F(PageLifetime, DestroyedWhileTheWorkerHangs)
{
    const QString fifo = makeFifo(QStringLiteral("hang.dcm"));
    ASSERT_FALSE(fifo.isEmpty());
    QStringList files = series.files;
    files.insert(1, fifo);
    Viewer3DPageTestAccess::setStopWait(*page, 200);
    page->loadVolumeData(files);
    QPointer<QThread> stalled = Viewer3DPageTestAccess::loadThread(*page);
    QThread::msleep(300); // the worker now waits in opening the pipe

    QElapsedTimer clock;
    clock.start();
    destroyPage();
    EXPECT_LT(clock.elapsed(), 10000);
    ASSERT_FALSE(stalled.isNull()); // left to end, not killed
    EXPECT_TRUE(stalled->isRunning());

    // It ends with a failure nobody hears any more, and is released then.
    const int writer = openFifoWriter(fifo); // only possible while the worker has it open
    ASSERT_GE(writer, 0);
    releaseFifoReader(writer);
    EXPECT_TRUE(waitUntil([&] { return stalled.isNull(); }, 30000));
    EXPECT_TRUE(callsOf("plain:SetDBVolume").isEmpty());
}

} // namespace
