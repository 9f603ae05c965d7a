// The 3D page loading DICOM series written here into a temporary study database: hand-over and
// notifications, window, refused and failing switches, another series picked after a failure,
// the load without dialog, cancelling, a worker that does not stop and destruction mid-load.
#include "DatabaseFixtures.h"
#include "Viewer3DTestSupport.h"

#include "TestSupport.h"

#include "data/DBDataset.h"
#include "data/DBVolume.h"
#include "data/ReconstructabilityChecker.h"
#include "data/VolumeLoadWorker.h"
#include "database/DataManager.h"
#include "foundation/LogManager.h"
#include "plugin/Function3DPluginBase.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"
#include "viewer3d/Viewer3DPage.h"

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkImageData.h>
#include <vtkRenderWindow.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>
#include <memory>

using namespace zerova::test;

// Loads the series of the given files in a shown page, with the log going to standard output.
ZEROVA_TEST_CHILD(viewer3dLoadSeries)
{
    LogManager::instance()->initialize(testRoot() + QStringLiteral("/child-logs"));
    Viewer3DPage page;
    page.resize(1200, 800);
    page.show();
    page.loadVolumeData(args);
    const bool shown = waitUntil([&] { return !page.isLoading(); }) && page.volume() != nullptr;
    waitUntil([] { return false; }, 300); // the views draw it
    return shown ? 0 : 1;
}

namespace {

class PageLoading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetStudyDatabase();
        const QByteArray study = uniqueUid();
        good = writeSeries(study, "good", 12, true, true);
        flat = writeSeries(study, "flat", 12, false, true);
        broken = writeSeries(study, "broken", 12, true, false);
        ASSERT_EQ(good.files.size(), 12);
        ASSERT_EQ(flat.files.size(), 12);
        ASSERT_EQ(broken.files.size(), 12);
        writeModuleFile("[Settings]\nMode=standalone\nStandaloneModule=v3dPlain.dll\n"
                        "BottomToolsPlugin=v3dBottom.dll\nRightPanelPlugin=v3dPanel.dll\n");
        takeCalls();
        page = std::make_unique<Viewer3DPage>();
        page->resize(1400, 900);
        page->show();
    }

    void TearDown() override
    {
        cancelModalAnswers();
        page.reset();
    }

    bool loadAndWait(const QStringList& files)
    {
        page->loadVolumeData(files);
        return waitUntil([&] { return !page->isLoading(); });
    }

    SeriesFiles good, flat, broken;
    std::unique_ptr<Viewer3DPage> page;
};

TEST_F(PageLoading, HandsOverTheVolumeAndNotifiesInOrder)
{
    takeCalls();
    ASSERT_TRUE(loadAndWait(good.files));
    ASSERT_NE(page->volume(), nullptr);
    vtkImageData* image = page->volume()->GetVolumeData();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetDimensions()[2], 12);
    vtkImageData* mask = page->volume()->GetMask();
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->GetNumberOfPoints(), image->GetNumberOfPoints());
    EXPECT_EQ(mask->GetScalarComponentAsDouble(3, 4, 5, 0), 1.0);
    EXPECT_EQ(page->currentSeriesId(), QString::fromLatin1(good.seriesUid));
    EXPECT_EQ(page->studyId(), QString::fromLatin1(good.studyUid));
    for (int i = 0; i < 3; ++i) {
        MPRView* view = page->mainView()->GetMPRView(i);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->GetWindowWidth(), 399.0) << i;
        EXPECT_EQ(view->GetWindowCenter(), 40.0) << i;
    }
    const QString series = QString::fromLatin1(good.seriesUid);
    const QStringList expected = {"plain:OnNewDataLoaded",   "bottom:OnNewDataLoaded",
                                  "plain:OnNewDataLoaded",   "plain:SetDBVolume(null)",
                                  "bottom:SetDBVolume(null)", "plain:SetDBVolume(null)",
                                  "plain:SetDBVolume",       "bottom:SetDBVolume",
                                  "panel:SetDBVolume",       "plain:SetDBVolume",
                                  "panel:SetStudyId " + QString::fromLatin1(good.studyUid),
                                  "panel:SetCurrentSeriesId " + series,
                                  "panel:RefreshSeries",     "plain:setSeriesSelectorLoading 0"};
    EXPECT_EQ(takeCalls(), expected);
}

// The volume's mask (every voxel 1) is made on the load's thread before the hand-over, not by
// the hand-over on the GUI thread, whose timers keep running meanwhile; the page shows the same
// volume, mask and notifications as when the hand-over made it.
TEST_F(PageLoading, TheMaskIsMadeOnTheLoadThreadWhileTheWindowKeepsTicking)
{
    QTimer ticker;
    int ticks = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(1);
    takeCalls();
    ASSERT_TRUE(loadAndWait(good.files));
    ticker.stop();
    EXPECT_GT(ticks, 0);
    QThread* madeOn = Viewer3DPageTestAccess::maskThread(*page);
    EXPECT_NE(madeOn, nullptr);
    EXPECT_NE(madeOn, QThread::currentThread());

    ASSERT_NE(page->volume(), nullptr);
    vtkImageData* image = page->volume()->GetVolumeData();
    vtkImageData* mask = page->volume()->GetMask();
    ASSERT_NE(image, nullptr);
    ASSERT_NE(mask, nullptr);
    int imageDims[3], maskDims[3];
    image->GetDimensions(imageDims);
    mask->GetDimensions(maskDims);
    EXPECT_EQ(std::vector<int>(maskDims, maskDims + 3), std::vector<int>(imageDims, imageDims + 3));
    EXPECT_EQ(mask->GetScalarType(), VTK_UNSIGNED_CHAR);
    EXPECT_EQ(mask->GetNumberOfScalarComponents(), 1);
    const auto* voxels = static_cast<const unsigned char*>(mask->GetScalarPointer());
    const vtkIdType count = mask->GetNumberOfPoints();
    EXPECT_EQ(std::count(voxels, voxels + count, static_cast<unsigned char>(1)), count);
    const QStringList notified = takeCalls();
    EXPECT_EQ(notified.value(0), QStringLiteral("plain:OnNewDataLoaded"))
        << notified.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(notified.filter(QStringLiteral("SetDBVolume")).size(), 7);

    // A second series makes its own mask on its own load's thread.
    const SeriesFiles second = writeSeries(uniqueUid(), QStringLiteral("second"), 8, true, true);
    ASSERT_TRUE(loadAndWait(second.files));
    ASSERT_NE(page->volume(), nullptr);
    EXPECT_NE(page->volume()->GetMask(), nullptr);
    EXPECT_NE(page->volume()->GetMask(), mask);
    EXPECT_NE(Viewer3DPageTestAccess::maskThread(*page), QThread::currentThread());
}

// Right after the hand-over of a series with another window than the one shown before, in
// another orientation, each MPR view shows the slice and picture it shows when it extracts and
// windows the new volume itself (as the page did on the GUI thread), with the new window; paging
// on at once shows the next slice likewise.
TEST_F(PageLoading, TheMprViewsShowAndPageTheNewSeriesAsWhenTheyExtractItThemselves)
{
    ASSERT_TRUE(loadAndWait(good.files));
    SeriesLook look;
    look.orientation = "0\\1\\0\\0\\0\\-1"; // sagittal: rows along y, columns down z
    look.normalAxis = 0;
    look.windowWidth = "1500";
    look.windowCenter = "300";
    const SeriesFiles sagittal = writeSeries(uniqueUid(), QStringLiteral("sagittal"), 10, true, true, -1, look);
    ASSERT_EQ(sagittal.files.size(), 10);
    for (const SeriesFiles* series : {&sagittal, static_cast<const SeriesFiles*>(&good)}) {
        SCOPED_TRACE(series == &good ? "axial" : "sagittal");
        DBVolume* before = page->volume();
        page->loadVolumeData(series->files);
        ASSERT_TRUE(waitUntil([&] { return page->volume() != before; }));
        vtkImageData* image = page->volume()->GetVolumeData();
        const double width = series == &good ? 399.0 : 1500.0;
        const double center = series == &good ? 40.0 : 300.0;
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE("view " + std::to_string(i));
            MPRView* view = page->mainView()->GetMPRView(i);
            ASSERT_NE(view, nullptr);
            MPRView reference{MPRView::PlaneMode(view->GetPlaneMode())};
            ASSERT_TRUE(reference.InitMPR(image));
            reference.ViewWiCcChanged(int(width), int(center));
            for (int step : {0, 1}) {
                SCOPED_TRACE(step ? "paged" : "handed over");
                if (step) {
                    view->SetCurSliceNum(view->GetCurSliceNum() + step);
                    reference.SetCurSliceNum(reference.GetCurSliceNum() + step);
                }
                EXPECT_EQ(view->GetWindowWidth(), width);
                EXPECT_EQ(view->GetWindowCenter(), center);
                EXPECT_EQ(view->GetCurSliceNum(), reference.GetCurSliceNum());
                ASSERT_EQ(view->GetWidth(), reference.GetWidth());
                ASSERT_EQ(view->GetHeight(), reference.GetHeight());
                const std::size_t count = std::size_t(view->GetWidth()) * std::size_t(view->GetHeight());
                ASSERT_NE(view->GetLastSliceBuffer(), nullptr);
                EXPECT_TRUE(std::equal(view->GetLastSliceBuffer(), view->GetLastSliceBuffer() + count,
                                       reference.GetLastSliceBuffer()));
                EXPECT_TRUE(view->GetPicture().toImage() == reference.GetPicture().toImage());
            }
        }
        ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    }
}

TEST_F(PageLoading, SplitSeriesIsToldToTheUser)
{
    const SeriesFiles split = writeSeries(good.studyUid, "split", 12, true, true, 5);
    ASSERT_EQ(split.files.size(), 12);
    ASSERT_TRUE(loadAndWait(split.files));
    auto* box = page->findChild<QMessageBox*>(QStringLiteral("loadWarningBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->text().isEmpty());
    EXPECT_FALSE(box->isModal()); // the views stay usable
    box->close();
}

TEST_F(PageLoading, RefusedDropKeepsTheShownVolume)
{
    ASSERT_TRUE(loadAndWait(good.files));
    DBVolume* shown = page->volume();
    QString seen;
    clickModalButton("OK", &seen);
    page->onSeriesDropped(QString::fromLatin1(flat.seriesUid));
    EXPECT_TRUE(seen.startsWith(QStringLiteral("无法切换序列|该序列不支持3D重建|原因："))) << seen.toStdString();
    EXPECT_EQ(page->volume(), shown);
    EXPECT_FALSE(page->isLoading());
}

TEST_F(PageLoading, ADroppedSeriesIsCheckedOnce)
{
    // The check's lookup of the series' files, counted: one lookup per check.
    const ReconstructabilityChecker::SeriesFileLookup installed = ReconstructabilityChecker::seriesFileLookup();
    ASSERT_TRUE(installed);
    QStringList looked;
    ReconstructabilityChecker::setSeriesFileLookup([&](const QString& id) {
        looked.append(id);
        return installed(id);
    });
    const auto restore = qScopeGuard([&] { ReconstructabilityChecker::setSeriesFileLookup(installed); });
    struct Case
    {
        const char* name;
        const SeriesFiles* series;
        bool buildable;
    };
    const Case cases[] = {{"buildable", &good, true}, {"not buildable", &flat, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        looked.clear();
        QString seen;
        if (!c.buildable)
            clickModalButton("OK", &seen);
        const QString id = QString::fromLatin1(c.series->seriesUid);
        page->onSeriesDropped(id);
        EXPECT_EQ(looked.join(QLatin1Char('|')).toStdString(), id.toStdString());
        if (c.buildable) {
            EXPECT_TRUE(page->isLoading());
            ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
            EXPECT_NE(page->volume(), nullptr);
            EXPECT_EQ(page->currentSeriesId(), id);
        } else {
            EXPECT_TRUE(seen.startsWith(QStringLiteral("无法切换序列|该序列不支持3D重建|原因："))) << seen.toStdString();
        }
    }
}

TEST_F(PageLoading, FailedSwitchKeepsTheShownVolume)
{
    ASSERT_TRUE(loadAndWait(good.files));
    DBVolume* shown = page->volume();
    vtkImageData* image = shown->GetVolumeData();
    QString seen;
    clickModalButton("OK", &seen);
    page->onSeriesSwitchRequested(QString::fromLatin1(broken.seriesUid), false);
    ASSERT_TRUE(waitUntil([&] { return !seen.isEmpty() && !page->isLoading(); }));
    EXPECT_TRUE(seen.startsWith(QStringLiteral("加载失败|新序列加载失败|原因："))) << seen.toStdString();
    EXPECT_TRUE(seen.endsWith(QStringLiteral("已恢复到之前的数据。")));
    // Still the same, still valid: the views go on drawing it.
    EXPECT_EQ(page->volume(), shown);
    EXPECT_EQ(page->mainView()->GetDBVolume(), shown);
    EXPECT_EQ(shown->GetVolumeData(), image);
    EXPECT_EQ(image->GetDimensions()[2], 12);
    EXPECT_EQ(page->currentSeriesId(), QString::fromLatin1(good.seriesUid));
    page->mainView()->GetMPRView(0)->repaint();
}

// After a failed switch the page names the series it still shows, wherever the failed one
// came from: a screenshot of the views is staged under the shown series, and the failed series
// of the shown study is not offered again.
TEST_F(PageLoading, FailedSwitchNamesTheShownSeriesAgain)
{
    const SeriesFiles elsewhere = writeSeries(uniqueUid(), "elsewhere", 12, true, false);
    ASSERT_EQ(elsewhere.files.size(), 12);
    struct Case { const char* name; const SeriesFiles* failing; bool sameStudy; };
    const Case cases[] = {{"same study", &broken, true}, {"other study", &elsewhere, false}};
    ASSERT_TRUE(loadAndWait(good.files));
    const QString shownSeries = QString::fromLatin1(good.seriesUid);
    const QString shownStudy = QString::fromLatin1(good.studyUid);
    ASSERT_EQ(page->studyId(), shownStudy);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString failedId = QString::fromLatin1(c.failing->seriesUid);
        QString seen;
        clickModalButton("OK", &seen);
        page->onSeriesSwitchRequested(failedId, false);
        ASSERT_TRUE(waitUntil([&] { return !seen.isEmpty() && !page->isLoading(); }));
        EXPECT_TRUE(seen.startsWith(QStringLiteral("加载失败|新序列加载失败|原因："))) << seen.toStdString();
        EXPECT_EQ(page->currentSeriesId(), shownSeries);
        EXPECT_EQ(page->studyId(), shownStudy);
        EXPECT_EQ(page->failedSeriesIds().contains(failedId), c.sameStudy);
        EXPECT_FALSE(page->failedSeriesIds().contains(shownSeries));
        takeCalls();
        page->onScreenshotCaptured(QImage(4, 3, QImage::Format_RGB32), QStringLiteral("shot"));
        EXPECT_EQ(callsOf("panel:addImage"), QStringList{QStringLiteral("panel:addImage 4x3 %1 shot").arg(shownSeries)});
    }
}

TEST_F(PageLoading, FailedFirstLoadOffersTheOtherBuildableSeries)
{
    QSignalSpy returned(page.get(), &Viewer3DPage::requestReturn);
    QString seen;
    clickModalButton(QStringLiteral("返回"), &seen);
    page->loadVolumeData(broken.files);
    ASSERT_TRUE(waitUntil([&] { return returned.count() == 1; }));
    EXPECT_TRUE(seen.startsWith(QStringLiteral("3D重建失败|无法加载当前序列进行3D重建|原因：")));
    // "good" is offered; "flat" cannot be built and "broken" just failed.
    EXPECT_TRUE(seen.contains(QStringLiteral("当前检查还有 1 个可重建序列"))) << seen.toStdString();
    EXPECT_TRUE(page->failedSeriesIds().contains(QString::fromLatin1(broken.seriesUid)));
    EXPECT_EQ(page->volume(), nullptr);
}

// A cancel returns without a box, also one that comes after the load's last slice, when the
// volume is built and on its way: that volume is not shown.
TEST_F(PageLoading, CancelReturnsWithoutABox)
{
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "after the volume was built" : "at once");
        QSignalSpy returned(page.get(), &Viewer3DPage::requestReturn);
        bool boxShown = false;
        QString boxText;
        answerNextModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            boxShown = box != nullptr;
            if (box)
                boxText = box->windowTitle() + QLatin1Char('|') + box->text() + QLatin1Char('|') +
                          box->informativeText();
            modal->close();
        });
        page->loadVolumeData(good.files);
        ASSERT_NE(page->progressDialog(), nullptr);
        if (late) {
            // The load ends on its thread, its volume and its end queued here, unhandled.
            QThread* thread = Viewer3DPageTestAccess::loadThread(*page);
            ASSERT_NE(thread, nullptr);
            ASSERT_TRUE(thread->wait(20000));
        }
        Q_EMIT page->progressDialog()->canceled();
        ASSERT_TRUE(waitUntil([&] { return returned.count() == 1; }));
        QTest::qWait(50);
        EXPECT_EQ(returned.count(), 1);
        EXPECT_FALSE(boxShown) << boxText.toStdString();
        EXPECT_EQ(page->progressDialog(), nullptr);
        EXPECT_EQ(page->volume(), nullptr);
        EXPECT_FALSE(page->isLoading());
    }
}

TEST_F(PageLoading, DestroyedMidLoad)
{
    page->loadVolumeData(good.files);
    page.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(callsOf("plain:SetDBVolume").isEmpty());
    EXPECT_TRUE(calls().contains("plain:destroyed"));
}

TEST_F(PageLoading, FailedFirstLoadLoadsTheSeriesTheUserPicks)
{
    const SeriesFiles other = writeSeries(good.studyUid, "other", 9, true, true);
    ASSERT_EQ(other.files.size(), 9);
    QSignalSpy returned(page.get(), &Viewer3DPage::requestReturn);
    QString seen;
    QStringList offered;
    const QString otherId = QString::fromLatin1(other.seriesUid);
    // The failure box, answered "选择其他序列"; then the list, answered with "other".
    answerNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        seen = box->informativeText();
        answerNextModal(
            [&](QWidget* dialog) {
                auto* list = dialog->findChild<QListWidget*>();
                ASSERT_NE(list, nullptr);
                for (int row = 0; row < list->count(); ++row) {
                    offered << list->item(row)->text();
                    if (list->item(row)->data(Qt::UserRole).toString() == otherId)
                        list->setCurrentRow(row);
                }
                for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                    if (button->text() == QStringLiteral("确定"))
                        button->click();
                }
            },
            QStringLiteral("seriesSelectionDialog"));
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == QStringLiteral("选择其他序列"))
                button->click();
        }
    });
    page->loadVolumeData(broken.files);
    ASSERT_TRUE(waitUntil([&] { return page->volume() != nullptr && !page->isLoading(); }));
    EXPECT_TRUE(seen.contains(QStringLiteral("当前检查还有 2 个可重建序列"))) << seen.toStdString();
    // Database order; neither the failed nor the flat series is offered.
    EXPECT_EQ(offered, QStringList({QStringLiteral("good (12层)"), QStringLiteral("other (9层)")}));
    EXPECT_EQ(page->currentSeriesId(), otherId);
    EXPECT_EQ(page->volume()->GetVolumeData()->GetDimensions()[2], 9);
    EXPECT_TRUE(page->failedSeriesIds().isEmpty()); // a volume arrived
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(returned.count(), 0);
}

TEST_F(PageLoading, SimplifiedLoadShowsTheVolumeWithoutDialogOrNotifications)
{
    takeCalls();
    page->loadVolumeDataSimplified(good.files);
    EXPECT_EQ(page->progressDialog(), nullptr);
    ASSERT_TRUE(page->isLoading());
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    ASSERT_NE(page->volume(), nullptr);
    EXPECT_EQ(page->volume()->GetVolumeData()->GetDimensions()[2], 12);
    EXPECT_NE(page->volume()->GetMask(), nullptr);
    EXPECT_EQ(page->mainView()->GetDBVolume(), page->volume());
    EXPECT_TRUE(callsOf("plain:OnNewDataLoaded").isEmpty());
    EXPECT_TRUE(callsOf("bottom:OnNewDataLoaded").isEmpty());
    EXPECT_EQ(callsOf("plain:SetDBVolume"), QStringList({"plain:SetDBVolume(null)", "plain:SetDBVolume(null)",
                                                         "plain:SetDBVolume", "plain:SetDBVolume"}));
    // No header read: the ids are left as they were.
    EXPECT_TRUE(page->currentSeriesId().isEmpty());

    // The next load notifies the modules again.
    takeCalls();
    ASSERT_TRUE(loadAndWait(good.files));
    EXPECT_EQ(callsOf("plain:OnNewDataLoaded").size(), 2);
}

// A worker stuck in a read (here a named pipe among the files) is waited for only as long as
// the page allows; it is never killed, its late answers never reach the page, and its thread
// and worker are released once it ends.
TEST_F(PageLoading, WorkerThatDoesNotStopIsLeftToEndAndReleased)
{
    const QString fifo = makeFifo(QStringLiteral("stalled.dcm"));
    ASSERT_FALSE(fifo.isEmpty());
    QStringList files = good.files;
    files.insert(1, fifo);
    QSignalSpy returned(page.get(), &Viewer3DPage::requestReturn);
    Viewer3DPageTestAccess::setStopWait(*page, 200);
    page->loadVolumeData(files);
    QPointer<QThread> stalled = Viewer3DPageTestAccess::loadThread(*page);
    ASSERT_FALSE(stalled.isNull());
    waitUntil([] { return false; }, 300); // the worker now waits in opening the pipe

    QElapsedTimer clock;
    clock.start();
    page->loadVolumeData(good.files);
    EXPECT_LT(clock.elapsed(), 5000);
    ASSERT_FALSE(stalled.isNull());
    EXPECT_TRUE(stalled->isRunning());
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    ASSERT_NE(page->volume(), nullptr);
    DBVolume* shown = page->volume();

    const int writer = openFifoWriter(fifo); // only possible while the worker has it open
    ASSERT_GE(writer, 0);
    releaseFifoReader(writer);
    ASSERT_TRUE(waitUntil([&] { return stalled.isNull(); }));
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(page->volume(), shown);
    EXPECT_EQ(returned.count(), 0);
}

// Loading a valid series is quiet: no error of the toolkit on standard error ("E: ..."), none of
// the system's own log.
// The 3D view draws the loaded volume: the volume (its right half at 3000, bone) covers the
// middle of the fitted view. Here the 3D view also has a repaint pending when the volume is
// handed over, so the window update that paints the MPR views in the hand-over paints it too.
// Its renders are held there: it renders nothing until the hand-over is done (a software
// rendered frame would hold up the MPR views' paints, and it would read the all-visible mask
// before it is written). A view that drew then, and kept what it read of the unwritten mask
// (its label range), drew nothing from then on.
TEST_F(PageLoading, The3DViewDrawsTheLoadedVolumeAfterARepaintDuringTheHandOver)
{
    View3DWidget* view3d = page->mainView()->GetView3D();
    ASSERT_NE(view3d, nullptr);
    View3DWidgetBase* render = view3d->GetRenderWidget();
    ASSERT_NE(render, nullptr);
    ASSERT_NE(render->renderWindow(), nullptr);
    waitUntil([] { return false; }, 300); // the page is on the screen
    int rendersInHandOver = 0;
    auto counter = vtkSmartPointer<vtkCallbackCommand>::New();
    struct Count
    {
        Viewer3DPage* page;
        int* renders;
    } count{page.get(), &rendersInHandOver};
    counter->SetClientData(&count);
    counter->SetCallback([](vtkObject*, unsigned long, void* data, void*) {
        auto* c = static_cast<Count*>(data);
        if (Viewer3DPageTestAccess::handingOver(*c->page))
            ++*c->renders;
    });
    const unsigned long observer = render->renderWindow()->AddObserver(vtkCommand::StartEvent, counter);
    const auto removeObserver = qScopeGuard([&] { render->renderWindow()->RemoveObserver(observer); });

    page->loadVolumeData(good.files);
    VolumeLoadWorker* worker = Viewer3DPageTestAccess::worker(*page);
    ASSERT_NE(worker, nullptr);
    const QPointer<QThread> loading = Viewer3DPageTestAccess::loadThread(*page);
    ASSERT_FALSE(loading.isNull());
    std::atomic<bool> sent{false};
    QObject::connect(
        worker, &VolumeLoadWorker::volumeAndDatasetReady, worker, [&sent] { sent = true; }, Qt::DirectConnection);
    // The volume waits in the page's queue; the repaint asked for now comes with the next
    // window update, the hand-over's. A load that had already ended before the connection was
    // made (its thread ends with it; nothing frees it before this thread runs its events) left
    // its volume there too.
    auto queued = [&] { return sent || (loading && loading->isFinished()); };
    QDeadlineTimer deadline(30000);
    while (!queued() && !deadline.hasExpired())
        QThread::msleep(5);
    ASSERT_TRUE(queued());
    render->update();
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    ASSERT_NE(page->volume(), nullptr);

    auto litInMiddle = [render] {
        const QImage frame = render->grabFramebuffer();
        const QRect middle(frame.width() * 3 / 10, frame.height() * 3 / 10, frame.width() * 4 / 10,
                           frame.height() * 4 / 10);
        int lit = 0;
        for (int y = middle.top(); y <= middle.bottom(); ++y)
            for (int x = middle.left(); x <= middle.right(); ++x)
                lit += qGray(frame.pixel(x, y)) > 40 ? 1 : 0;
        return double(lit) / double(middle.width() * middle.height());
    };
    double lit = 0.0;
    waitUntil([&] { return (lit = litInMiddle()) > 0.05; }, 20000);
    EXPECT_GT(lit, 0.05) << "share of the middle of the 3D view that is lit";
    EXPECT_EQ(rendersInHandOver, 0);
}

TEST_F(PageLoading, ValidSeriesLoadsWithoutAnyErrorLogged)
{
    const ChildResult child = runChild(QStringLiteral("viewer3dLoadSeries"), good.files);
    ASSERT_EQ(child.exitCode, 0) << child.stdErr.toStdString();
    EXPECT_TRUE(child.stdOut.contains("Mask data created and set")) << child.stdOut.toStdString();
    for (const QByteArray& line : child.stdErr.split('\n'))
        EXPECT_FALSE(line.startsWith("E: ") || line.startsWith("F: ")) << line.toStdString();
    for (const QByteArray& line : child.stdOut.split('\n'))
        EXPECT_FALSE(line.contains("][error]") || line.contains("][fatal]")) << line.toStdString();
}

} // namespace

// ---- volumes the 3D view cannot draw ----------------------------------------------------------


#include <limits>

// A drawn 16³ volume is handed over, then one of shape args[0] x args[1] x args[2] (float, with
// every other voxel NaN when args[3] is "nan"); the page frees the first one. Exit code 0: the
// page holds the second, the 3D view lets go of the first and shows the refusal, and the views
// draw on; 2: the 3D view does not say why; 3: the page does not hold the volume.
ZEROVA_TEST_CHILD(viewer3dHandOverUndrawable)
{
    Viewer3DPage page;
    page.resize(1200, 800);
    page.show();
    auto volumeOf = [](int x, int y, int z, double odd) {
        auto image = vtkSmartPointer<vtkImageData>::New();
        image->SetDimensions(x, y, z);
        image->AllocateScalars(VTK_FLOAT, 1);
        auto* v = static_cast<float*>(image->GetScalarPointer());
        for (vtkIdType i = 0; i < image->GetNumberOfPoints(); ++i)
            v[i] = odd != 0.0 && i % 2 ? float(odd) : float(i % 7 * 300);
        return image;
    };
    vtkSmartPointer<vtkImageData> first = volumeOf(16, 16, 16, 0.0);
    page.onVolumeAndDatasetReady(first, new DBDataset());
    waitUntil([] { return false; }, 300);
    const double odd = args.value(3) == QLatin1String("nan") ? std::numeric_limits<double>::quiet_NaN() : 0.0;
    vtkSmartPointer<vtkImageData> second =
        volumeOf(args.value(0).toInt(), args.value(1).toInt(), args.value(2).toInt(), odd);
    page.onVolumeAndDatasetReady(second, new DBDataset());
    first = nullptr;
    waitUntil([] { return false; }, 500); // the views draw
    View3DWidgetBase* render = page.mainView()->GetView3D()->GetRenderWidget();
    render->updateVTK();
    (void)render->grabFramebuffer();
    std::printf("shown reason: %s\n", qPrintable(render->ShownReason()));
    if (!page.volume() || page.volume()->GetVolumeData() != second.GetPointer())
        return 3;
    if (render->GetDBVolume() != nullptr || render->ShownReason().isEmpty())
        return 2;
    return 0;
}

TEST(PageHandOver, VolumesThe3DViewCannotDrawAreShownByTheOtherViewsAndRefusedWithTheReason)
{
    const struct
    {
        const char* name;
        QStringList args;
    } cases[] = {
        {"1x1x1", {"1", "1", "1", "-"}},
        {"1x16x16", {"1", "16", "16", "-"}},
        {"16x16x1", {"16", "16", "1", "-"}},
        {"NaN voxels", {"16", "16", "16", "nan"}},
    };
    for (const auto& c : cases) {
        const ChildResult child = runChild(QStringLiteral("viewer3dHandOverUndrawable"), c.args, {}, 120000);
        EXPECT_EQ(child.exitCode, 0) << c.name << ": " << child.stdOut.right(2000).toStdString()
                                     << child.stdErr.right(2000).toStdString();
    }
}
