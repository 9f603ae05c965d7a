// The work page under Xvfb with real views, a real study database, real DICOM series and a
// plug-in library built by the tests that records the host's calls: plug-in hosting and its
// failures, loading with the all-ones mask and stale results, the save pipeline (debounce,
// follow-ups, single saves, failures, switching series mid-save), the status rules and the
// complete/return flows.
#include "DatabaseFixtures.h"
#include "PluginTestSupport.h"
#include "TestSupport.h"
#include "WorkPageTestSupport.h"
#include "WorkstationTestSupport.h"

#include "data/DBDataset.h"
#include "data/DBVolume.h"
#include "data/NiftiSRowStore.h"
#include "data/VolumeFileWriter.h"
#include "database/DataManager.h"
#include "datapage/QuorvelDataPage.h"
#include "plugin/Function3DPluginBase.h"
#include "plugin/PluginManager.h"
#include "storage/QuorvelDataManager.h"
#include "view3d/DrawMprPos.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"
#include "workpage/QuorvelWorkPage.h"

#include <QAction>
#include <QCheckBox>
#include <QColor>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMutex>
#include <QPointer>
#include <QPushButton>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <vtkCallbackCommand.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace zerova::test;

// Reaches the page's members for the checks.
class QuorvelWorkPageTest
{
public:
    explicit QuorvelWorkPageTest(QuorvelWorkPage& page) : page(page) {}
    QLabel* status() const { return page.statusLabel; }
    QLabel* errorLabel() const { return page.pluginErrorLabel; }
    QPushButton* complete() const { return page.completeButton; }
    QPushButton* returnButton() const { return page.returnButton; }
    QMenu* exportMenu() const { return page.exportMenu; }
    QWidget* leftPanel() const { return page.leftPanel; }
    QWidget* rightPanel() const { return page.rightPanel; }
    QSplitter* splitter() const { return page.splitter; }
    bool restoring() const { return page.isRestoringMasks; }
    QThreadPool& savePool() const { return page.savePool; }
    QThreadPool& sparePool() const { return page.sparePool; }
    // Copies into fresh memory larger than this wait for the spares being made.
    void setFreshCopyBytesAtOnce(qint64 bytes) { page.freshCopyBytesAtOnce = bytes; }
    // How long the pending changes wait for the spares at most.
    void setSaveSpareWaitMs(int ms) { page.saveSpareWaitMs = ms; }
    // Copies larger than this are made in parts of this size, one per turn of the event loop.
    void setSaveCopyChunkBytes(std::int64_t bytes) { page.saveCopyChunkBytes = bytes; }
    // A full save whose copies are being made in parts (its files not yet written).
    bool copyingInParts() const { return page.savingKind == QuorvelWorkPage::SaveKind::Copying; }
    int partsCopied() const { return page.saveCopying ? page.saveCopying->parts : 0; }
    QThread* loadThread() const { return page.loader.thread(); }
    // The spare images the next save copies into, once ready.
    QList<vtkImageData*> spares() const
    {
        QList<vtkImageData*> images;
        for (const QuorvelWorkPage::MaskCopy& spare : page.readySpareCopies())
            images.append(spare.image.Get());
        return images;
    }
    bool preparingSpares() const { return page.preparingCopies; }
    // The spare that holds a copy of `mask` (its last save's), else null.
    vtkImageData* spareHolding(vtkImageData* mask) const
    {
        for (const QuorvelWorkPage::MaskCopy& spare : page.readySpareCopies())
            if (spare.of == mask)
                return spare.image.Get();
        return nullptr;
    }
    // The images of a finished preparation that no save has taken yet, else none.
    QList<vtkImageData*> preparedUntaken() const
    {
        QList<vtkImageData*> images;
        if (page.preparingCopies && page.preparedCopiesReady.isFinished() && page.preparedCopiesReady.resultCount() > 0)
            for (const vtkSmartPointer<vtkImageData>& image : page.preparedCopiesReady.result())
                images.append(image.Get());
        return images;
    }

private:
    QuorvelWorkPage& page;
};

namespace {

const QString kPlugin = QStringLiteral("RecordingPlugin.dll");
constexpr int kSize = 16;
constexpr int kSlices = 6;

QStringList calls(Function3DPluginBase* plugin)
{
    return plugin->property("calls").toStringList();
}

int countOf(Function3DPluginBase* plugin, const QString& call)
{
    return int(calls(plugin).count(call));
}

// Holds the page's only save thread until released, so that a save started meanwhile stays
// "running" as long as the test wants. Painting meanwhile must not depend on it.
class PoolBlocker
{
public:
    explicit PoolBlocker(QThreadPool& pool) : pool(pool)
    {
        previous = pool.maxThreadCount();
        pool.setMaxThreadCount(1);
        pool.start([this] { gate.acquire(); });
    }
    ~PoolBlocker()
    {
        release();
        pool.waitForDone();
        pool.setMaxThreadCount(previous);
    }
    void release()
    {
        if (!released)
            gate.release();
        released = true;
    }

private:
    QThreadPool& pool;
    QSemaphore gate;
    int previous = 0;
    bool released = false;
};

class WorkPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store = QuorvelDataManager::instance();
        ASSERT_TRUE(store->ensureSchema());
        resetStudyDatabase();
        QDir(store->getSegmentsRootPath()).removeRecursively();
        a = importCtSeries(QStringLiteral("series_a"), kSize, kSlices);
        ASSERT_FALSE(a.seriesId.isEmpty());
        qunsetenv("RECORDING_PLUGIN_THROW");
    }
    void TearDown() override
    {
        page.reset();
        PluginManager::getInstance()->unloadPlugin(kPlugin);
    }

    QuorvelWorkPage* makePage(const QString& plugin = kPlugin, int autoSaveMs = 0)
    {
        page = std::make_unique<QuorvelWorkPage>(plugin, autoSaveMs);
        page->resize(1200, 800);
        page->show();
        return page.get();
    }
    Function3DPluginBase* plugin() const { return page->hostedPlugin(); }

    // Opens the series and waits until its volume and its saved masks are handed over.
    bool open(const QString& id)
    {
        if (!page->loadSeries(id))
            return false;
        return QTest::qWaitFor([&] { return page->dataLoaded() && !page->loadingMasks() && page->seriesId() == id; },
                               30000);
    }
    // Opens the series and checks, once a result of an earlier load would have arrived too,
    // that its volume (`size` wide, `slices` deep) is the one shown.
    void openAndExpectShown(const CtSeries& series, int size, int slices)
    {
        ASSERT_TRUE(open(series.seriesId));
        QTest::qWait(300);
        int dims[3];
        page->currentVolume()->GetVolumeData()->GetDimensions(dims);
        EXPECT_EQ(dims[0], size);
        EXPECT_EQ(dims[2], slices);
        EXPECT_EQ(page->seriesId(), series.seriesId);
    }
    bool idle() { return QTest::qWaitFor([&] { return !page->saving(); }, 20000); }
    // Opens series a with one mask "liver" in the plug-in.
    void openWithMask()
    {
        makePage();
        ASSERT_TRUE(open(a.seriesId));
        plugin()->importSegMask(QStringLiteral("liver"), maskOnVolume(40));
    }
    // The same, with the mask saved.
    void openWithSavedMask()
    {
        ASSERT_NO_FATAL_FAILURE(openWithMask());
        Q_EMIT plugin()->saveMaskRequested();
        ASSERT_TRUE(idle());
    }

    // A mask on the volume's grid with the first `voxels` voxels set.
    vtkSmartPointer<vtkImageData> maskOnVolume(int voxels)
    {
        vtkImageData* like = page->currentVolume()->GetVolumeData();
        auto mask = vtkSmartPointer<vtkImageData>::New();
        mask->SetDimensions(like->GetDimensions());
        mask->SetSpacing(like->GetSpacing());
        mask->SetOrigin(like->GetOrigin());
        mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
        auto* bytes = static_cast<unsigned char*>(mask->GetScalarPointer());
        const vtkIdType n = mask->GetNumberOfPoints();
        for (vtkIdType i = 0; i < n; ++i)
            bytes[i] = i < voxels ? 1 : 0;
        return mask;
    }
    QString status(const QString& id) const { return QuorvelDataManager::segStatusToString(store->getSegStatus(id)); }
    // The set voxels of each mask saved for series a, in order.
    std::vector<qint64> savedVoxelCounts() const
    {
        MaskVolumeList onDisk = store->loadMasks(a.seriesId);
        std::vector<qint64> counts;
        for (auto& mask : onDisk) {
            const auto* voxels = static_cast<const unsigned char*>(mask.second->GetScalarPointer());
            counts.push_back(std::count(voxels, voxels + mask.second->GetNumberOfPoints(), 1));
            mask.second->UnRegister(nullptr);
        }
        return counts;
    }

    QuorvelDataManager* store = nullptr;
    CtSeries a;
    std::unique_ptr<QuorvelWorkPage> page;
};

} // namespace

// ---- plug-in hosting ----

TEST_F(WorkPage, HostsThePluginInTheSpecifiedOrderAndTearsDownWithoutLeavingItMapped)
{
    makePage();
    QuorvelWorkPageTest access(*page);
    ASSERT_TRUE(plugin());
    EXPECT_EQ(calls(plugin()), (QStringList{"Initialize", "getBottomToolDock", "SetMainView"}));
    EXPECT_TRUE(access.leftPanel()->isAncestorOf(plugin()));
    QTest::qWait(50);
    EXPECT_TRUE(plugin()->isVisible());
    EXPECT_GT(plugin()->height(), 300) << plugin()->geometry().y() << " " << access.leftPanel()->height();
    QWidget* dock = page->findChild<QWidget*>(QStringLiteral("recordingDock"));
    ASSERT_TRUE(dock);
    EXPECT_EQ(dock->parentWidget(), access.rightPanel());
    EXPECT_EQ(access.errorLabel(), nullptr);
    // Xvfb's screen is 1920 wide: the left column starts at 320, held between 200 and 600.
    EXPECT_EQ(access.splitter()->sizes().first(), 320);
    EXPECT_EQ(access.leftPanel()->minimumWidth(), 200);
    EXPECT_EQ(access.leftPanel()->maximumWidth(), 600);
    EXPECT_EQ(access.status()->text(), QStringLiteral("状态: 未加载"));
    EXPECT_FALSE(access.complete()->isEnabled());

    ASSERT_TRUE(open(a.seriesId));
    EXPECT_EQ(calls(plugin()).mid(3),
              (QStringList{"OnNewDataLoaded", "SetDBVolume(null)", "OnNewDataLoaded", "SetDBVolume"}));
    // The volume's mask is all ones on its grid, and no MPR view may rotate its plane.
    vtkImageData* mask = page->currentVolume()->GetMask();
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->GetNumberOfPoints(), vtkIdType(kSize) * kSize * kSlices);
    double range[2];
    mask->GetPointData()->GetScalars()->GetRange(range);
    EXPECT_EQ(range[0], 1.0);
    EXPECT_EQ(range[1], 1.0);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(page->viewContainer()->GetMPRView(i)->GetDrawMprPos()->IsRotationEnabled()) << i;
    EXPECT_EQ(access.status()->text(), QStringLiteral("状态: 未开始"));
    for (QAction* action : access.exportMenu()->actions())
        EXPECT_TRUE(action->isEnabled());

    // Teardown: the plug-in loses the volume, its dock goes with it and the library is unloaded.
    QPointer<QWidget> dockAlive(dock);
    Function3DPluginBase* hosted = plugin();
    QStringList seen;
    QObject::connect(hosted, &QObject::destroyed, [&seen, hosted] { seen = hosted->property("calls").toStringList(); });
    page.reset();
    EXPECT_EQ(seen.last(), QStringLiteral("SetDBVolume(null)"));
    EXPECT_TRUE(dockAlive.isNull());
    QCoreApplication::processEvents();
    EXPECT_FALSE(PluginManager::getInstance()->isPluginLoaded(kPlugin));
}

TEST_F(WorkPage, WithoutAWorkingPluginTheLabelShowsAndSeriesStillOpen)
{
    struct Case
    {
        const char* name;
        QString plugin;
        bool throwInitialize;
        QStringList logged;
    };
    const Case cases[] = {
        {"missing library", QStringLiteral("NoSuchPlugin.dll"), false,
         {QStringLiteral("Quorvel: 插件加载失败: NoSuchPlugin.dll")}},
        {"Initialize throws", kPlugin, true,
         {QStringLiteral("Quorvel: 插件初始化异常，卸载插件: RecordingPlugin.dll"),
          QStringLiteral("Quorvel: 插件加载失败: RecordingPlugin.dll")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.throwInitialize)
            qputenv("RECORDING_PLUGIN_THROW", "Initialize");
        plugintest::LogCursor log;
        makePage(c.plugin);
        qunsetenv("RECORDING_PLUGIN_THROW");
        QuorvelWorkPageTest access(*page);
        EXPECT_EQ(plugin(), nullptr);
        ASSERT_TRUE(access.errorLabel());
        EXPECT_EQ(access.errorLabel()->text(), QStringLiteral("分割插件加载失败\n请检查插件文件是否存在"));
        EXPECT_FALSE(PluginManager::getInstance()->isPluginLoaded(c.plugin));
        for (const QString& line : c.logged)
            EXPECT_TRUE(log.newText().contains(line)) << line.toStdString();
        ASSERT_TRUE(open(a.seriesId));
        EXPECT_TRUE(page->currentVolume());
        EXPECT_EQ(access.status()->text(), QStringLiteral("状态: 未开始"));
        page.reset();
    }
}

// ---- loading ----

TEST_F(WorkPage, ALoadReplacedByAnotherDeliversOnlyTheSecondAndForeignGridMasksAreSkipped)
{
    const CtSeries b = importCtSeries(QStringLiteral("series_b"), 12, 4);
    makePage();
    // Saved masks of b: one on its grid, one on another grid, which must not reach the plug-in.
    auto good = makeMask(12, 12, 4, [](int x, int, int) { return x < 3; });
    good->SetSpacing(0.8, 0.8, 2.0);
    good->SetOrigin(0, 0, 0);
    auto foreign = makeMask(5, 5, 5, [](int, int, int) { return 1; });
    ASSERT_EQ(store->saveMasksAtomic(b.seriesId, {{"good", good.Get()}, {"foreign", foreign.Get()}},
                                     QJsonArray{QJsonObject{{"name", "good"}, {"color", "#00ff00"}},
                                                QJsonObject{{"name", "foreign"}, {"color", "#0000ff"}}})
                  .size(),
              2);
    ASSERT_TRUE(store->setSegStatus(b.seriesId, QuorvelDataManager::Pending));

    page->loadSeries(a.seriesId);
    plugintest::LogCursor log;
    ASSERT_NO_FATAL_FAILURE(openAndExpectShown(b, 12, 4));
    // Handed over in one step, the images taken over, not copied.
    EXPECT_EQ(countOf(plugin(), "adoptSegMaskVolumeData"), 1);
    EXPECT_EQ(countOf(plugin(), "loadSegMaskVolumeData"), 0);
    const QVariantMap metadata = plugin()->property("restoreMetadata").toMap();
    const QVariantList entries = metadata.value("masks").toList();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].toMap().value("name").toString(), QStringLiteral("good"));
    EXPECT_EQ(plugin()->getSegMaskData().size(), 1);
    EXPECT_TRUE(log.newText().contains(QStringLiteral("跳过与体数据网格不一致的Mask: foreign")));
    // Masks were restored into a pending series: it is in progress now, and restoring saved nothing.
    EXPECT_EQ(status(b.seriesId), QStringLiteral("in_progress"));
    EXPECT_FALSE(page->hasUnsavedChanges());
    EXPECT_EQ(countOf(plugin(), "getSegMaskVolumeData"), 0);
}

TEST_F(WorkPage, OfTwoLoadsAskedInQuickSuccessionOnlyTheNewestIsShown)
{
    const CtSeries b = importCtSeries(QStringLiteral("series_b"), 12, 4);
    struct Case
    {
        const char* name;
        // Whether the first load has ended, its volume queued to the page, when the second is asked.
        bool firstDelivered;
    };
    const Case cases[] = {{"second asked while the first runs", false},
                          {"second asked with the first's volume queued", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makePage();
        QuorvelWorkPageTest access(*page);
        ASSERT_TRUE(page->loadSeries(a.seriesId));
        QPointer<QThread> first = access.loadThread();
        ASSERT_FALSE(first.isNull());
        if (c.firstDelivered) {
            // The GUI thread takes no events meanwhile: the first volume waits in the page's queue.
            QDeadlineTimer deadline(30000);
            while (!first->isFinished() && !deadline.hasExpired())
                QThread::msleep(5);
            ASSERT_TRUE(first->isFinished());
        }
        const int before = int(calls(plugin()).size());
        ASSERT_NO_FATAL_FAILURE(openAndExpectShown(b, 12, 4));
        // The views and the plug-in were given one volume after the second load was asked: b's.
        EXPECT_EQ(calls(plugin()).mid(before).count(QStringLiteral("SetDBVolume")), 1) << calls(plugin()).join(' ').toStdString();
        EXPECT_EQ(page->findChild<QMessageBox*>(), nullptr);
        // The replaced load's worker and thread are freed.
        EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 10000));
        page.reset();
        PluginManager::getInstance()->unloadPlugin(kPlugin);
    }
}

// A volume the 3D view cannot draw (one voxel; NaN voxels) arriving after a drawn one: the page
// holds it, the 3D view lets go of the previous volume (the page frees it) and says why, and
// the views draw on.
TEST_F(WorkPage, AVolumeThe3DViewCannotDrawIsRefusedThereWithTheReason)
{
    makePage();
    ASSERT_TRUE(open(a.seriesId));
    const struct
    {
        const char* name;
        int dims[3];
        bool nan;
    } cases[] = {{"1x1x1", {1, 1, 1}, false}, {"NaN voxels", {8, 8, 8}, true}};
    for (const auto& c : cases) {
        auto image = vtkSmartPointer<vtkImageData>::New();
        image->SetDimensions(c.dims[0], c.dims[1], c.dims[2]);
        image->AllocateScalars(VTK_FLOAT, 1);
        auto* v = static_cast<float*>(image->GetScalarPointer());
        for (vtkIdType i = 0; i < image->GetNumberOfPoints(); ++i)
            v[i] = c.nan && i % 2 ? std::numeric_limits<float>::quiet_NaN() : 100.0f;
        page->onVolumeDataReady(image, new DBDataset());
        QTest::qWait(300);
        ASSERT_NE(page->currentVolume(), nullptr) << c.name;
        EXPECT_EQ(page->currentVolume()->GetVolumeData(), image.GetPointer()) << c.name;
        View3DWidgetBase* render = page->viewContainer()->GetView3D()->GetRenderWidget();
        EXPECT_EQ(render->GetDBVolume(), nullptr) << c.name;
        EXPECT_FALSE(render->ShownReason().isEmpty()) << c.name;
        render->updateVTK();
        EXPECT_FALSE(render->grabFramebuffer().isNull()) << c.name;
    }
}

TEST_F(WorkPage, AGhostInProgressSeriesWithoutMaskFilesOpensAsPending)
{
    ASSERT_TRUE(store->setSegStatus(a.seriesId, QuorvelDataManager::InProgress));
    makePage();
    ASSERT_TRUE(open(a.seriesId));
    EXPECT_EQ(status(a.seriesId), QStringLiteral("pending"));
    EXPECT_EQ(QuorvelWorkPageTest(*page).status()->text(), QStringLiteral("状态: 未开始"));
}

TEST_F(WorkPage, AVolumeFileSeriesLoadsFromItsFileWithItsOrientationRecorded)
{
    auto image = makeMask(20, 18, 7, [](int x, int y, int z) { return (x + y + z) % 200; });
    const QString file = sourceFolder(QStringLiteral("volume")) + QStringLiteral("/ct.nii.gz");
    ASSERT_TRUE(writeVolumeToFormat(image, file, QStringLiteral("nifti")));
    ASSERT_TRUE(DataManager::instance()->importNonDicomFileToDatabase(file));
    QString id;
    for (const Series& series : DataManager::instance()->getSeriesList())
        if (series.volumeFormat != QLatin1String("dicom"))
            id = series.seriesId;
    ASSERT_FALSE(id.isEmpty());
    NiftiSRowStore::instance()->clear();
    makePage();
    ASSERT_TRUE(open(id));
    int dims[3];
    page->currentVolume()->GetVolumeData()->GetDimensions(dims);
    EXPECT_EQ(QString("%1x%2x%3").arg(dims[0]).arg(dims[1]).arg(dims[2]), QStringLiteral("20x18x7"));
    EXPECT_EQ(page->currentVolume()->GetDataset(), nullptr);
    EXPECT_TRUE(NiftiSRowStore::instance()->hasOriginalSRow());
    EXPECT_EQ(page->currentVolume()->GetMask()->GetNumberOfPoints(), vtkIdType(20) * 18 * 7);
}

// ---- reopening a series with saved masks ----

namespace {

// A 512 x 512 x 120 volume-file series, and twelve masks on its grid saved for it as the plug-in
// would leave them: each an ellipsoid of its own in a sparse speckle (which costs inflating its
// file more than a plain mask would), with name, colour and visibility. `baselineGapMs` is the
// longest stall of opening the series without masks.
class ReopenWithMasks : public WorkPage
{
protected:
    static constexpr int kSide = 512;
    static constexpr int kDepth = 120;
    // Enough masks that reading them on the GUI thread, with the parallel reader, still stalls
    // it beyond the bound.
    static constexpr int kMasks = 12;
    static constexpr qint64 kGapBoundMs = 150;

    // Whether the page shows `id` and has not handed its saved masks over yet.
    std::function<bool()> opening(const QString& id)
    {
        return [this, id] { return page->seriesId() == id && (!page->dataLoaded() || page->loadingMasks()); };
    }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(WorkPage::SetUp());
        auto image = makeMask(kSide, kSide, kDepth, [](int x, int y, int z) { return (x + y + z) % 200; });
        const QString file = sourceFolder(QStringLiteral("big")) + QStringLiteral("/ct.nii.gz");
        ASSERT_TRUE(writeVolumeToFormat(image, file, QStringLiteral("nifti")));
        ASSERT_TRUE(DataManager::instance()->importNonDicomFileToDatabase(file));
        for (const Series& series : DataManager::instance()->getSeriesList())
            if (series.volumeFormat != QLatin1String("dicom"))
                big = series.seriesId;
        ASSERT_FALSE(big.isEmpty());
        makePage();
        ASSERT_TRUE(open(big));
        std::uint32_t state = 12345;
        for (int k = 0; k < kMasks; ++k) {
            vtkSmartPointer<vtkImageData> mask = maskOnVolume(0);
            auto* bytes = static_cast<unsigned char*>(mask->GetScalarPointer());
            const double cx = 100 + 30 * k, cy = 150 + 20 * k, cz = 30 + 7 * k;
            for (int z = 0; z < kDepth; ++z)
                for (int y = 0; y < kSide; ++y)
                    for (int x = 0; x < kSide; ++x) {
                        const double dx = (x - cx) / 80, dy = (y - cy) / 110, dz = (z - cz) / 25;
                        state = state * 1664525u + 1013904223u;
                        bytes[(std::size_t(z) * kSide + y) * kSide + x] =
                            dx * dx + dy * dy + dz * dz <= 1.0 || (state >> 29) == 0 ? 1 : 0;
                    }
            saved.append({QStringLiteral("器官_%1").arg(k), mask});
            descriptions.append(QJsonObject{{"name", saved[k].first},
                                            {"color", QColor::fromHsv((30 * k) % 360, 200, 200).name()},
                                            {"visible", k != 2},
                                            {"status", "active"}});
        }
        // Opened again without masks, warm: the stalls of the volume alone.
        ASSERT_TRUE(open(a.seriesId));
        {
            TickGaps gaps(opening(big));
            ASSERT_TRUE(open(big));
            baselineGapMs = gaps.longestMs;
        }
        ASSERT_TRUE(open(a.seriesId));
        ASSERT_NO_FATAL_FAILURE(saveMasks());
    }

    void saveMasks()
    {
        MaskVolumeList list;
        for (const auto& [name, image] : saved)
            list.append({name, image.Get()});
        ASSERT_EQ(store->saveMasksAtomic(big, list, descriptions).size(), kMasks);
        ASSERT_TRUE(store->setSegStatus(big, QuorvelDataManager::Completed));
    }

    // The masks saved for the big series are those of the fixture, and `extra` besides.
    void expectFolderHolds(const QStringList& extra)
    {
        MaskVolumeList onDisk = store->loadMasks(big);
        QStringList names;
        for (const auto& [name, image] : onDisk) {
            names.append(name);
            for (const auto& [savedName, savedImage] : saved)
                if (savedName == name)
                    EXPECT_EQ(voxelBytes(image), voxelBytes(savedImage)) << name.toStdString();
            image->UnRegister(nullptr);
        }
        QStringList expected = extra;
        for (const auto& mask : saved)
            expected.append(mask.first);
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }

    // The plug-in holds exactly the saved masks, with their descriptions.
    void expectRestored()
    {
        const QList<std::pair<QString, vtkImageData*>> held = plugin()->getSegMaskVolumeData();
        ASSERT_EQ(held.size(), kMasks);
        const QVariantList entries = plugin()->property("restoreMetadata").toMap().value("masks").toList();
        ASSERT_EQ(entries.size(), kMasks);
        for (int k = 0; k < kMasks; ++k) {
            EXPECT_EQ(held[k].first, saved[k].first);
            EXPECT_EQ(voxelBytes(held[k].second), voxelBytes(saved[k].second)) << k;
            EXPECT_EQ(QJsonObject::fromVariantMap(entries[k].toMap()), descriptions[k].toObject()) << k;
        }
    }

    QString big;
    QList<std::pair<QString, vtkSmartPointer<vtkImageData>>> saved;
    QJsonArray descriptions;
    qint64 baselineGapMs = 0;
};

} // namespace

TEST_F(ReopenWithMasks, TheMasksAreReadOffTheGuiThreadAndRestoredAsSaved)
{
    // What reading them on the GUI thread would cost: more than the bound.
    QElapsedTimer read;
    read.start();
    MaskVolumeList direct = store->readMasks(big);
    const qint64 directMs = read.elapsed();
    for (auto& mask : direct)
        mask.second->UnRegister(nullptr);
    ASSERT_EQ(direct.size(), kMasks);
    EXPECT_GT(directMs, kGapBoundMs) << "masks too small to show a stall";

    // A damaged file and a mask of another grid beside them are set aside and named.
    const QString folder = store->getMaskFolderPath(big);
    QFile damaged(folder + QStringLiteral("/mask_27_damaged.nii.gz"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("not a mask");
    damaged.close();
    ASSERT_FALSE(store->saveSingleMask(big, 28, QStringLiteral("foreign"),
                                       makeMask(5, 5, 5, [](int, int, int) { return 1; }), QJsonObject{})
                     .isEmpty());

    plugintest::LogCursor log;
    // The whole opening stalls no longer than opening the series without masks (or the bound),
    // and while the masks load the timer keeps its pace.
    TickGaps whole(opening(big));
    TickGaps whileMasksLoad([&] { return page->seriesId() == big && page->dataLoaded() && page->loadingMasks(); });
    bool sawLoading = false;
    // The spare for a first new mask is being made (or is there) while the masks are read.
    bool spareWhileLoading = true;
    QuorvelWorkPageTest access(*page);
    ASSERT_TRUE(page->loadSeries(big));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (page->dataLoaded() && page->loadingMasks()) {
                sawLoading = true;
                spareWhileLoading &= access.preparingSpares() || !access.spares().isEmpty();
            }
            return page->dataLoaded() && !page->loadingMasks();
        },
        60000));
    QTest::qWait(50);
    EXPECT_TRUE(sawLoading);
    EXPECT_TRUE(spareWhileLoading);
    EXPECT_LT(whileMasksLoad.longestMs, kGapBoundMs);
    // The volume's own hand-over stalls as long as without masks (give or take the machine's
    // load meanwhile), never for anything like a read of the masks.
    EXPECT_LT(whole.longestMs, baselineGapMs + std::max(kGapBoundMs, directMs / 2))
        << "without masks " << baselineGapMs << " ms; a GUI-thread read took " << directMs << " ms";

    // A completed series stays completed, and restoring saved nothing.
    EXPECT_EQ(countOf(plugin(), "adoptSegMaskVolumeData"), 1);
    EXPECT_EQ(countOf(plugin(), "getSegMaskVolumeData"), 0);
    EXPECT_EQ(status(big), QStringLiteral("completed"));
    EXPECT_EQ(page->statusText(), QStringLiteral("状态: 已完成"));
    EXPECT_TRUE(QuorvelWorkPageTest(*page).complete()->isEnabled());
    EXPECT_FALSE(page->hasUnsavedChanges());
    ASSERT_NO_FATAL_FAILURE(expectRestored());
    const QString text = log.newText();
    EXPECT_TRUE(text.contains(QStringLiteral("[Quorvel] Using mask_meta.json ("))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("跳过与体数据网格不一致的Mask: foreign")));
    auto* notice = page->findChild<QMessageBox*>(QStringLiteral("setAsideMaskNotice"));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->text().contains(QStringLiteral("mask_28_foreign.nii.gz：与当前体数据网格不一致")))
        << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains(QStringLiteral("mask_27_damaged.nii.gz：文件损坏或无法读取")));
    notice->close();
}

TEST_F(ReopenWithMasks, LeavingOrSwitchingWhileTheMasksLoadLosesAndMixesNothing)
{
    // Series a has a saved mask of its own.
    auto small = makeMask(kSize, kSize, kSlices, [](int x, int, int) { return x < 4; });
    small->SetSpacing(0.8, 0.8, 2.0);
    small->SetOrigin(0, 0, 0);
    ASSERT_EQ(store->saveMasksAtomic(a.seriesId, {{"small", small.Get()}}, QJsonArray{QJsonObject{{"name", "small"}}}).size(),
              1);
    struct Case
    {
        const char* name;
        bool edit;   // a mask made while the saved ones load
        bool toOther; // series a opened instead of returning
    };
    const Case cases[] = {
        {"return", false, false},
        {"open another series", false, true},
        {"edit, then return", true, false},
        {"edit, then open another series", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(saveMasks());
        QSignalSpy left(page.get(), &QuorvelWorkPage::returnToDataPageRequested);
        ASSERT_TRUE(page->loadSeries(big));
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->dataLoaded(); }, 60000));
        ASSERT_TRUE(page->loadingMasks()) << "the masks were read before the test could act";
        // Neither completing nor exporting while the masks load.
        EXPECT_FALSE(QuorvelWorkPageTest(*page).complete()->isEnabled());
        for (QAction* action : QuorvelWorkPageTest(*page).exportMenu()->actions())
            EXPECT_FALSE(action->isEnabled());
        if (c.edit) {
            plugin()->importSegMask(QStringLiteral("new"), maskOnVolume(1000));
            Q_EMIT plugin()->saveMaskRequested();
            EXPECT_TRUE(page->hasUnsavedChanges());
            EXPECT_TRUE(page->loadingMasks());
            EXPECT_FALSE(page->saving()); // nothing saved against the half-restored list
        }
        if (c.toOther) {
            ASSERT_TRUE(open(a.seriesId));
            EXPECT_EQ(page->seriesId(), a.seriesId);
        } else {
            QuorvelWorkPageTest(*page).returnButton()->click();
        }
        ASSERT_TRUE(idle());
        if (!c.toOther) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return left.count() == 1; }, 30000));
            EXPECT_TRUE(page->seriesId().isEmpty());
        }
        // Whatever the dropped read still delivers reaches nobody.
        QTest::qWait(c.edit ? 100 : 1500);
        if (c.toOther) {
            const QList<std::pair<QString, vtkImageData*>> held = plugin()->getSegMaskVolumeData();
            ASSERT_EQ(held.size(), 1);
            EXPECT_EQ(held[0].first, QStringLiteral("small"));
        }
        ASSERT_NO_FATAL_FAILURE(expectFolderHolds(c.edit ? QStringList{"new"} : QStringList()));
        EXPECT_EQ(status(big), c.edit ? QStringLiteral("in_progress") : QStringLiteral("completed"));
    }
    // Reopened once more, the big series shows what was saved last.
    ASSERT_NO_FATAL_FAILURE(saveMasks());
    ASSERT_TRUE(open(big));
    ASSERT_NO_FATAL_FAILURE(expectRestored());
}

// ---- saving ----

TEST_F(WorkPage, ABurstOfEditsGivesOneSaveHalfASecondAfterTheLast)
{
    ASSERT_NO_FATAL_FAILURE(openWithMask());
    EXPECT_EQ(status(a.seriesId), QStringLiteral("in_progress")); // the first mask starts the work
    for (int i = 0; i < 4; ++i) {
        Q_EMIT plugin()->maskPropertyChanged();
        QTest::qWait(200);
    }
    EXPECT_EQ(countOf(plugin(), "getSegMaskVolumeData"), 0); // 200 ms after the last edit
    ASSERT_TRUE(QTest::qWaitFor([&] { return countOf(plugin(), "markAllMasksSaved") == 1; }, 10000));
    EXPECT_EQ(countOf(plugin(), "getSegMaskVolumeData"), 1);
    EXPECT_EQ(QuorvelWorkPageTest(*page).status()->text(), QStringLiteral("✓ 已保存"));
    const QJsonObject segData = store->getSegData(a.seriesId);
    EXPECT_EQ(segData.value("maskFiles").toArray().first().toString(), QStringLiteral("mask_0_liver.nii.gz"));
    EXPECT_EQ(segData.value("createTime"), segData.value("updateTime"));
    EXPECT_TRUE(QFileInfo::exists(store->getMaskFolderPath(a.seriesId) + "/mask_0_liver.nii.gz"));
    QTest::qWait(700);
    EXPECT_EQ(countOf(plugin(), "getSegMaskVolumeData"), 1); // nothing more was pending
}

TEST_F(WorkPage, RequestsDuringARunningSaveBecomeOneFollowUpSave)
{
    ASSERT_NO_FATAL_FAILURE(openWithMask());
    {
        PoolBlocker blocker(QuorvelWorkPageTest(*page).savePool());
        Q_EMIT plugin()->saveMaskRequested();
        ASSERT_TRUE(page->saving());
        for (int i = 0; i < 5; ++i)
            Q_EMIT plugin()->maskPropertyChanged();
        Q_EMIT plugin()->saveSingleMaskRequested(0); // not lost: it becomes part of the follow-up
        Q_EMIT plugin()->saveMaskRequested();
        EXPECT_EQ(countOf(plugin(), "getSegMaskVolumeData"), 1);
        blocker.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return countOf(plugin(), "markAllMasksSaved") == 2; }, 10000));
    }
    QTest::qWait(800);
    EXPECT_EQ(countOf(plugin(), "getSegMaskVolumeData"), 2);
    EXPECT_FALSE(page->hasUnsavedChanges());

    // A single save outside a running one writes that mask alone.
    Q_EMIT plugin()->maskStructuralChanged(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return countOf(plugin(), "markMaskSaved(0)") == 1; }, 10000));
    EXPECT_EQ(QuorvelWorkPageTest(*page).status()->text(), QStringLiteral("✓ Mask 已保存"));
}

// Saves after edits, twice (the second copies into images prepared during its debounce): each
// file holds the mask as it was when its save started, although the mask is changed while the
// file is still being written.
// Both a mask of the test's small volume and a larger one are saved as they were when the save
// started, also when the GUI thread writes to them at once, while the saving pool is still busy.
TEST_F(WorkPage, ASavedMaskIsTheMaskWhenItsSaveStartedEvenIfEditedWhileWriting)
{
    ASSERT_NO_FATAL_FAILURE(openWithMask());
    auto large = vtkSmartPointer<vtkImageData>::New();
    large->SetDimensions(256, 256, 96);
    large->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    std::fill_n(static_cast<unsigned char*>(large->GetScalarPointer()), large->GetNumberOfPoints(), 0);
    plugin()->importSegMask(QStringLiteral("large"), large);
    ASSERT_TRUE(idle());
    for (int round = 0; round < 2; ++round) {
        std::vector<std::vector<unsigned char>> atSave;
        std::vector<std::pair<unsigned char*, vtkIdType>> liveVoxels;
        for (const auto& [name, live] : plugin()->getSegMaskVolumeData()) {
            auto* voxels = static_cast<unsigned char*>(live->GetScalarPointer());
            const vtkIdType n = live->GetNumberOfPoints();
            for (vtkIdType i = 0; i < n; ++i)
                voxels[i] = (i * 7 + round) % 5 == 0 ? 1 : 0;
            live->Modified();
            atSave.emplace_back(voxels, voxels + n);
            liveVoxels.emplace_back(voxels, n);
        }
        ASSERT_EQ(atSave.size(), 2u);
        {
            PoolBlocker blocker(QuorvelWorkPageTest(*page).savePool());
            Q_EMIT plugin()->maskPropertyChanged();
            ASSERT_TRUE(QTest::qWaitFor([&] { return page->saving(); }, 10000));
            // Copies of this size are made in parts: the file is written once they are made.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !QuorvelWorkPageTest(*page).copyingInParts(); }, 10000));
            for (const auto& [voxels, n] : liveVoxels) // edited while the file is written
                std::fill(voxels, voxels + n, static_cast<unsigned char>(3));
            blocker.release();
            ASSERT_TRUE(idle());
        }
        MaskVolumeList onDisk = store->loadMasks(a.seriesId);
        ASSERT_EQ(onDisk.size(), 2);
        for (int m = 0; m < 2; ++m) {
            vtkImageData* saved = onDisk[m].second;
            const std::vector<unsigned char>& expected = atSave[std::size_t(m)];
            ASSERT_EQ(saved->GetNumberOfPoints(), vtkIdType(expected.size()));
            const auto* savedVoxels = static_cast<const unsigned char*>(saved->GetScalarPointer());
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), savedVoxels)) << "round " << round << " mask " << m;
        }
        for (auto& mask : onDisk)
            mask.second->UnRegister(nullptr);
    }
}

// A save's copies larger than a part are made in parts, the window answering between them, and
// the files hold the masks of one moment: a write between the parts (marked on the mask, or only
// told to the page) gives the copy up, and the save made after the pause writes the masks as
// written; so for a single mask's save; the page's end makes the rest of the parts at once and
// writes them.
TEST_F(WorkPage, ASaveCopiedInPartsWritesTheMasksOfOneMoment)
{
    ASSERT_NO_FATAL_FAILURE(openWithSavedMask());
    QuorvelWorkPageTest access(*page);
    access.setSaveCopyChunkBytes(64); // a 16 x 16 x 6 mask in 24 parts
    ASSERT_TRUE(QTest::qWaitFor([&] { return access.spares().size() >= 2; }, 10000))
        << access.spares().size();
    vtkImageData* liver = plugin()->getSegMaskVolumeData().value(0).second;
    ASSERT_TRUE(liver);
    auto* voxels = static_cast<unsigned char*>(liver->GetScalarPointer());
    const vtkIdType n = liver->GetNumberOfPoints();
    const auto setFirst = [&](vtkIdType count, bool mark) {
        for (vtkIdType i = 0; i < n; ++i)
            voxels[i] = i < count ? 1 : 0;
        if (mark)
            liver->Modified();
    };
    const auto savedIsLiver = [&] {
        MaskVolumeList onDisk = store->loadMasks(a.seriesId);
        bool same = onDisk.size() == 1 && onDisk[0].second->GetNumberOfPoints() == n &&
                    std::equal(voxels, voxels + n,
                               static_cast<const unsigned char*>(onDisk[0].second->GetScalarPointer()));
        for (auto& mask : onDisk)
            mask.second->UnRegister(nullptr);
        return same;
    };
    // Until a few of the parts are made.
    const auto startCopying = [&] {
        Q_EMIT plugin()->maskPropertyChanged();
        return QTest::qWaitFor([&] { return access.copyingInParts() && access.partsCopied() >= 3; }, 10000);
    };

    // Made in parts: still being made after a turn of the event loop, then written whole.
    setFirst(100, true);
    ASSERT_TRUE(startCopying());
    QCoreApplication::processEvents();
    EXPECT_TRUE(access.copyingInParts()) << "made at once";
    ASSERT_TRUE(idle());
    EXPECT_EQ(savedVoxelCounts(), (std::vector<qint64>{100}));
    EXPECT_TRUE(savedIsLiver());

    // Written between the parts: marked on the mask, or only told to the page.
    for (const bool mark : {true, false}) {
        SCOPED_TRACE(mark ? "marked on the mask" : "told to the page");
        setFirst(mark ? 150 : 120, true);
        ASSERT_TRUE(startCopying());
        setFirst(mark ? 200 : 170, mark);
        if (!mark)
            Q_EMIT plugin()->maskPropertyChanged();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !access.copyingInParts(); }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->saving() && !page->hasUnsavedChanges(); }, 20000));
        EXPECT_EQ(savedVoxelCounts(), (std::vector<qint64>{mark ? 200 : 170}));
        EXPECT_TRUE(savedIsLiver());
    }

    // A single mask's save (asked by the plug-in) in parts, then one written between its parts
    // and only told to the page: given up, and the masks saved after the pause.
    setFirst(210, true);
    Q_EMIT plugin()->saveSingleMaskRequested(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return access.copyingInParts() && access.partsCopied() >= 3; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->saving(); }, 20000));
    EXPECT_TRUE(savedIsLiver());
    setFirst(215, true);
    Q_EMIT plugin()->saveSingleMaskRequested(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return access.copyingInParts() && access.partsCopied() >= 3; }, 10000));
    std::fill(voxels, voxels + 10, static_cast<unsigned char>(0)); // bytes already copied
    Q_EMIT plugin()->maskPropertyChanged();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !access.copyingInParts(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->saving() && !page->hasUnsavedChanges(); }, 20000));
    EXPECT_EQ(savedVoxelCounts(), (std::vector<qint64>{205}));
    EXPECT_TRUE(savedIsLiver());

    // The page's end during the parts.
    setFirst(230, true);
    ASSERT_TRUE(startCopying());
    std::vector<unsigned char> last(voxels, voxels + n);
    page.reset();
    MaskVolumeList onDisk = store->loadMasks(a.seriesId);
    ASSERT_EQ(onDisk.size(), 1);
    EXPECT_TRUE(std::equal(last.begin(), last.end(),
                           static_cast<const unsigned char*>(onDisk[0].second->GetScalarPointer())));
    for (auto& mask : onDisk)
        mask.second->UnRegister(nullptr);
}

// Spare images are made ahead on a pool once the series is open (one per mask and one for a
// mask added next), a save copies the masks into them instead of allocating on the GUI thread
// and has the one for a mask added next made while it writes, and the copies it wrote are the
// spares of the following save; leaving the series lets them go.
TEST_F(WorkPage, SavesCopyIntoSparesMadeAheadAndTheirWrittenCopiesServeTheNextSave)
{
    ASSERT_NO_FATAL_FAILURE(openWithSavedMask());
    QuorvelWorkPageTest access(*page);
    ASSERT_TRUE(QTest::qWaitFor([&] { return access.spares().size() == 2; }, 10000)) << access.spares().size();
    const QList<vtkImageData*> made = access.spares();

    plugin()->importSegMask(QStringLiteral("kidney"), maskOnVolume(7));
    // The liver changed too (marked modified): unchanged, its file would be taken over uncopied.
    plugin()->getSegMaskVolumeData().value(0).second->Modified();
    {
        PoolBlocker blocker(access.savePool());
        Q_EMIT plugin()->saveMaskRequested();
        ASSERT_TRUE(page->saving());
        for (vtkImageData* image : made)
            EXPECT_FALSE(access.spares().contains(image)); // both masks were copied into the spares
        // The spare for a mask added next is made while the files are written, not after.
        EXPECT_TRUE(QTest::qWaitFor([&] { return access.spares().size() == 1; }, 10000))
            << access.spares().size();
        blocker.release();
        ASSERT_TRUE(idle());
    }
    // The written copies are back, and one more is made for the next new mask.
    ASSERT_TRUE(QTest::qWaitFor([&] { return access.spares().size() == 3; }, 10000)) << access.spares().size();
    for (vtkImageData* image : made)
        EXPECT_TRUE(access.spares().contains(image));

    // A save into spares that held the previous copies writes the masks as they are now.
    plugin()->importSegMask(QStringLiteral("kidney"), nullptr);
    plugin()->importSegMask(QStringLiteral("kidney"), maskOnVolume(11));
    Q_EMIT plugin()->saveMaskRequested();
    ASSERT_TRUE(idle());
    EXPECT_EQ(savedVoxelCounts(), (std::vector<qint64>{40, 11}));

    access.returnButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->seriesId().isEmpty(); }, 10000));
    EXPECT_TRUE(access.spares().isEmpty());
}

// A save for a structural change (a mask added) writes every mask; the copy a mask's last save
// wrote serves again, without copying, while the mask is unchanged since. A mask changed in
// place meanwhile, its image marked modified or only its voxel array, is copied again: every
// file holds the mask as it is.
TEST_F(WorkPage, AnUnchangedMasksWrittenCopyServesTheNextSaveAndAChangedOneIsCopiedAgain)
{
    for (const bool arrayOnly : {false, true}) {
        SCOPED_TRACE(arrayOnly ? "voxel array marked modified" : "image marked modified");
        ASSERT_NO_FATAL_FAILURE(openWithSavedMask());
        QuorvelWorkPageTest access(*page);
        plugin()->importSegMask(QStringLiteral("kidney"), maskOnVolume(7));
        Q_EMIT plugin()->saveMaskRequested();
        ASSERT_TRUE(idle());
        vtkImageData* kidney = plugin()->getSegMaskVolumeData().value(1).second;
        ASSERT_NE(kidney, nullptr);
        // The written copies are back as spares, each with its mask.
        vtkImageData* kidneysCopy = access.spareHolding(kidney);
        ASSERT_NE(kidneysCopy, nullptr);
        const vtkMTimeType kidneysCopyWritten = kidneysCopy->GetMTime();

        // The liver changed in place, no save asked for.
        vtkImageData* liver = plugin()->getSegMaskVolumeData().value(0).second;
        ASSERT_NE(liver, nullptr);
        auto* voxels = static_cast<unsigned char*>(liver->GetScalarPointer());
        std::fill_n(voxels + 40, 60, 1);
        if (arrayOnly)
            liver->GetPointData()->GetScalars()->Modified();
        else
            liver->Modified();

        plugin()->importSegMask(QStringLiteral("spleen"), maskOnVolume(5));
        Q_EMIT plugin()->saveMaskRequested();
        ASSERT_TRUE(idle());
        EXPECT_EQ(access.spareHolding(kidney), kidneysCopy) << "the kidney was copied again";
        EXPECT_EQ(kidneysCopy->GetMTime(), kidneysCopyWritten)
            << "something was copied into the kidney's copy";
        EXPECT_NE(access.spareHolding(liver), nullptr);

        EXPECT_EQ(savedVoxelCounts(), (std::vector<qint64>{100, 7, 5}));
        access.returnButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->seriesId().isEmpty(); }, 10000));
        ASSERT_TRUE(store->deleteMaskFiles(a.seriesId)); // the next row starts without masks
    }
}

// A full save takes over the file of every mask unchanged since its file was written or read
// (after a save, and after the series is opened again) instead of copying and writing the mask
// again; a mask changed in place is written anew, a mask that moves up takes its file along
// under its new name, and a file changed from outside meanwhile makes the save write every mask
// from memory, without a failure shown. Every file holds its mask as it is.
TEST_F(WorkPage, AFullSaveTakesOverTheFilesOfUnchangedMasksAndWritesEveryChangedOne)
{
    const auto inode = [this](const QString& file) -> quint64 {
        struct stat st;
        const QString path = store->getMaskFolderPath(a.seriesId) + QLatin1Char('/') + file;
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
    };
    struct Row
    {
        const char* name;
        bool reopen;
        std::function<void()> change;
        std::vector<qint64> counts;
        QStringList files;
        QStringList takenOver; // (new name, old name) pairs: the same file
        bool closeAfter = false; // the page closed at once, its close saving what is pending
    };
    const auto newSpleen = [this] { plugin()->importSegMask(QStringLiteral("spleen"), maskOnVolume(5)); };
    const auto changedOutside = [this, newSpleen] {
        const QString folder = store->getMaskFolderPath(a.seriesId);
        ASSERT_TRUE(QuorvelDataManager::saveMaskToFile(maskOnVolume(3), folder + "/mask_0_liver.nii.gz"));
        newSpleen();
    };
    const QStringList threeFiles = {"mask_0_liver.nii.gz", "mask_1_kidney.nii.gz", "mask_2_spleen.nii.gz"};
    const QStringList bothKept = {"mask_0_liver.nii.gz", "mask_0_liver.nii.gz", "mask_1_kidney.nii.gz",
                                  "mask_1_kidney.nii.gz"};
    const Row rows[] = {
        {"a new mask, right after the save", false, newSpleen, {40, 7, 5}, threeFiles, bothKept},
        {"a new mask after the series is opened again", true, newSpleen, {40, 7, 5}, threeFiles, bothKept},
        {"a restored mask changed in place (its voxel array marked)",
         true,
         [this] {
             vtkImageData* kidney = plugin()->getSegMaskVolumeData().value(1).second;
             std::fill_n(static_cast<unsigned char*>(kidney->GetScalarPointer()) + 7, 60, 1);
             kidney->GetPointData()->GetScalars()->Modified();
         },
         {40, 67},
         {"mask_0_liver.nii.gz", "mask_1_kidney.nii.gz"},
         {"mask_0_liver.nii.gz", "mask_0_liver.nii.gz"}},
        {"the first mask removed",
         true,
         [this] { plugin()->importSegMask(QStringLiteral("liver"), nullptr); },
         {7},
         {"mask_0_kidney.nii.gz"},
         {"mask_0_kidney.nii.gz", "mask_1_kidney.nii.gz"}},
        {"a file changed from outside before the save", true, changedOutside, {40, 7, 5}, threeFiles, {}},
        {"a file changed from outside, then the page closed",
         true,
         changedOutside,
         {40, 7, 5},
         threeFiles,
         {},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(openWithMask());
        plugin()->importSegMask(QStringLiteral("kidney"), maskOnVolume(7));
        Q_EMIT plugin()->saveMaskRequested();
        ASSERT_TRUE(idle());
        ASSERT_EQ(savedVoxelCounts(), (std::vector<qint64>{40, 7}));
        if (row.reopen) {
            QuorvelWorkPageTest(*page).returnButton()->click();
            ASSERT_TRUE(QTest::qWaitFor([&] { return page->seriesId().isEmpty(); }, 10000));
            ASSERT_TRUE(open(a.seriesId));
            ASSERT_EQ(plugin()->getSegMaskVolumeData().size(), 2);
        }
        // The files before are held by links of their own meanwhile: a file deleted by the save
        // would otherwise free its inode number for a file written next.
        const QString held = store->getSegmentsRootPath() + QStringLiteral("/held");
        QDir(held).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(held));
        QMap<QString, quint64> before;
        for (const QString& file :
             {QStringLiteral("mask_0_liver.nii.gz"), QStringLiteral("mask_1_kidney.nii.gz")}) {
            before.insert(file, inode(file));
            const QString path = store->getMaskFolderPath(a.seriesId) + QLatin1Char('/') + file;
            ASSERT_EQ(
                ::link(QFile::encodeName(path).constData(), QFile::encodeName(held + '/' + file).constData()),
                0);
        }

        plugintest::LogCursor log;
        QStringList shown;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!shown.contains(QuorvelWorkPageTest(*page).status()->text()))
                shown.append(QuorvelWorkPageTest(*page).status()->text());
        });
        watch.start(1);
        row.change();
        if (row.closeAfter) {
            Q_EMIT plugin()->maskPropertyChanged(); // pending, its countdown running
            watch.stop();
            page.reset();
        } else {
            Q_EMIT plugin()->saveMaskRequested();
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return !page->hasUnsavedChanges() && !page->saving(); }, 20000));
            watch.stop();
        }
        EXPECT_EQ(savedVoxelCounts(), row.counts);
        QStringList files =
            QDir(store->getMaskFolderPath(a.seriesId)).entryList({"*.nii.gz"}, QDir::Files, QDir::Name);
        EXPECT_EQ(files, row.files);
        for (qsizetype i = 0; i + 1 < row.takenOver.size(); i += 2)
            EXPECT_EQ(inode(row.takenOver[i]), before.value(row.takenOver[i + 1]))
                << row.takenOver[i].toStdString() << " is not the file "
                << row.takenOver[i + 1].toStdString();
        // Every other file was written anew.
        for (const QString& file : files)
            if (!row.takenOver.contains(file))
                EXPECT_FALSE(before.values().contains(inode(file))) << file.toStdString();
        EXPECT_FALSE(shown.join(' ').contains(QStringLiteral("保存失败"))) << shown.join(" | ").toStdString();
        const QString logged = log.newText();
        EXPECT_EQ(logged.contains(QStringLiteral("重新保存全部Mask")),
                  QByteArray(row.name).contains("outside"));
        EXPECT_FALSE(logged.contains(QStringLiteral("未能保存"))) << logged.toStdString();
        QDir(held).removeRecursively();

        if (page) {
            QuorvelWorkPageTest(*page).returnButton()->click();
            ASSERT_TRUE(QTest::qWaitFor([&] { return page->seriesId().isEmpty(); }, 10000));
        }
        ASSERT_TRUE(store->deleteMaskFiles(a.seriesId)); // the next row starts without masks
    }
}

// A save whose copies would be made in fresh memory on the GUI thread (the masks of a study are
// large) while the spares for them are being made waits for them instead, the window answering
// and the changes pending meanwhile, and saves every mask once they are made: after a new mask
// and after a change of one mask alike. A leave meanwhile saves at once, without them, and so
// does a save asked for once the changes have waited their longest.
TEST_F(WorkPage, ASaveWaitsForTheSparesBeingMadeInsteadOfCopyingIntoFreshMemory)
{
    enum class Then { Save, SaveOneMask, Leave, WaitedTheLongest };
    const struct
    {
        const char* name;
        Then then;
    } rows[] = {{"a new mask saved", Then::Save},
                {"one mask saved", Then::SaveOneMask},
                {"the series left meanwhile", Then::Leave},
                {"asked again once the changes waited their longest", Then::WaitedTheLongest}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        makePage();
        QuorvelWorkPageTest access(*page);
        access.setFreshCopyBytesAtOnce(0); // the test's masks are small
        auto making = std::make_unique<PoolBlocker>(access.sparePool());
        ASSERT_TRUE(open(a.seriesId));
        ASSERT_TRUE(access.preparingSpares());
        ASSERT_TRUE(access.spares().isEmpty());
        plugin()->importSegMask(QStringLiteral("liver"), maskOnVolume(40));
        if (row.then == Then::SaveOneMask)
            Q_EMIT plugin()->saveSingleMaskRequested(0);
        else
            Q_EMIT plugin()->saveMaskRequested();
        EXPECT_FALSE(page->saving());
        EXPECT_TRUE(page->hasUnsavedChanges());

        if (row.then == Then::WaitedTheLongest) {
            access.setSaveSpareWaitMs(50);
            QTest::qWait(100);
            Q_EMIT plugin()->saveMaskRequested(); // the spares are still being made
            ASSERT_TRUE(QTest::qWaitFor([&] { return !page->saving() && !page->hasUnsavedChanges(); }, 20000))
                << "the changes still wait for the spares";
            EXPECT_EQ(savedVoxelCounts(), (std::vector<qint64>{40}));
        } else if (row.then == Then::Leave) {
            access.returnButton()->click();
            ASSERT_TRUE(QTest::qWaitFor([&] { return page->seriesId().isEmpty(); }, 10000))
                << "the leave waited for the spares";
            EXPECT_EQ(savedVoxelCounts(), (std::vector<qint64>{40}));
        } else {
            int turns = 0;
            QTimer ticker;
            QObject::connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
            ticker.start(0);
            EXPECT_TRUE(QTest::qWaitFor([&] { return turns >= 20; }, 10000));
            EXPECT_FALSE(page->saving());
            EXPECT_TRUE(savedVoxelCounts().empty()) << "copied while the spares were being made";
            making->release();
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return !page->saving() && !page->hasUnsavedChanges(); }, 20000));
            EXPECT_EQ(savedVoxelCounts(), (std::vector<qint64>{40}));
            // The copy written was one of the spares made, kept again for the liver's next save.
            EXPECT_NE(access.spareHolding(plugin()->getSegMaskVolumeData().value(0).second), nullptr);
        }
        making.reset(); // before the page and its pool go
        page.reset();
        PluginManager::getInstance()->unloadPlugin(kPlugin);
        ASSERT_TRUE(store->deleteMaskFiles(a.seriesId));
    }
}

// Leaving a series lets the images made ahead for its saves go on the save pool, after whatever
// runs there, never on the GUI thread: also those of a finished preparation no save took.
TEST_F(WorkPage, LeavingFreesTheImagesMadeAheadForSavesOnTheSavePool)
{
    makePage();
    QuorvelWorkPageTest access(*page);
    QList<vtkImageData*> prepared;
    {
        // The preparation made at the open finishes only once the mask is saved, and the page
        // hears of it only after the leave: no event is handled in between.
        PoolBlocker making(access.sparePool());
        ASSERT_TRUE(open(a.seriesId));
        plugin()->importSegMask(QStringLiteral("liver"), maskOnVolume(40));
        Q_EMIT plugin()->saveMaskRequested();
        ASSERT_TRUE(idle());
        making.release();
        QDeadlineTimer deadline(10000);
        while ((prepared = access.preparedUntaken()).isEmpty() && !deadline.hasExpired())
            QThread::msleep(2);
        ASSERT_FALSE(prepared.isEmpty());
    }
    struct Seen
    {
        QMutex mutex;
        QList<Qt::HANDLE> threads;
    } seen;
    auto command = vtkSmartPointer<vtkCallbackCommand>::New();
    command->SetClientData(&seen);
    command->SetCallback([](vtkObject*, unsigned long, void* data, void*) {
        auto* s = static_cast<Seen*>(data);
        const QMutexLocker lock(&s->mutex);
        s->threads.append(QThread::currentThreadId());
    });
    for (vtkImageData* image : prepared)
        image->AddObserver(vtkCommand::DeleteEvent, command);
    {
        PoolBlocker blocker(access.savePool()); // a save still running there
        access.returnButton()->click();
        ASSERT_TRUE(page->seriesId().isEmpty());
        const QMutexLocker lock(&seen.mutex);
        EXPECT_TRUE(seen.threads.isEmpty()) << "freed while the pool's work still runs";
    }
    const QMutexLocker lock(&seen.mutex);
    ASSERT_EQ(seen.threads.size(), prepared.size());
    for (const Qt::HANDLE thread : seen.threads)
        EXPECT_NE(thread, QThread::currentThreadId());
}

TEST_F(WorkPage, FailedSavesKeepTheChangesUnsavedAndTheNextTriggerRetries)
{
    ASSERT_NO_FATAL_FAILURE(openWithSavedMask());
    const QJsonArray savedFiles = store->getSegData(a.seriesId).value("maskFiles").toArray();
    ASSERT_EQ(savedFiles.size(), 1);

    struct Case
    {
        const char* name;
        const char* property;
        QVariant value;
        QString text;
    };
    const Case cases[] = {
        {"the write fails", "nullImages", true, QStringLiteral("⚠ 保存失败，请检查磁盘空间")},
        {"fetching the masks throws", "throwOn", QStringList{"getSegMaskVolumeData"}, QStringLiteral("⚠ 保存异常，请查看日志")},
        {"masks described without images", "noImages", true, QStringLiteral("⚠ 保存异常，请查看日志")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plugin()->setProperty(c.property, c.value);
        Q_EMIT plugin()->saveMaskRequested();
        ASSERT_TRUE(idle());
        EXPECT_EQ(QuorvelWorkPageTest(*page).status()->text(), c.text);
        EXPECT_TRUE(page->hasUnsavedChanges());
        // The previous set stays on disk and named.
        EXPECT_EQ(store->getSegData(a.seriesId).value("maskFiles").toArray(), savedFiles);
        EXPECT_TRUE(QFileInfo::exists(store->getMaskFolderPath(a.seriesId) + "/mask_0_liver.nii.gz"));
        plugin()->setProperty(c.property, QVariant());

        // A leave waiting for a failing save stays on the page.
        plugin()->setProperty(c.property, c.value);
        QSignalSpy left(page.get(), &QuorvelWorkPage::returnToDataPageRequested);
        QuorvelWorkPageTest(*page).returnButton()->click();
        ASSERT_TRUE(idle());
        EXPECT_EQ(left.count(), 0);
        EXPECT_EQ(page->seriesId(), a.seriesId);
        EXPECT_TRUE(page->dataLoaded());
        plugin()->setProperty(c.property, QVariant());

        // The auto-save tick (or any edit) then saves.
        Q_EMIT plugin()->maskPropertyChanged();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->hasUnsavedChanges() && !page->saving(); }, 10000));
        EXPECT_EQ(QuorvelWorkPageTest(*page).status()->text(), QStringLiteral("✓ 已保存"));
    }
}

TEST_F(WorkPage, RemovingTheLastMaskEmptiesTheSeriesAndMovesItBackToPending)
{
    ASSERT_NO_FATAL_FAILURE(openWithSavedMask());
    ASSERT_TRUE(QFileInfo::exists(store->getMaskFolderPath(a.seriesId)));
    plugin()->importSegMask(QStringLiteral("liver"), nullptr); // the plug-in drops it
    EXPECT_EQ(status(a.seriesId), QStringLiteral("pending"));
    EXPECT_FALSE(QuorvelWorkPageTest(*page).complete()->isEnabled());
    Q_EMIT plugin()->saveMaskRequested();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(QFileInfo::exists(store->getMaskFolderPath(a.seriesId)));
    const QJsonObject segData = store->getSegData(a.seriesId);
    EXPECT_TRUE(segData.value("masks").toArray().isEmpty());
    EXPECT_FALSE(segData.contains("maskFiles"));
}

TEST_F(WorkPage, OpeningAnotherSeriesMidSaveFinishesTheSaveAndWritesPendingEditsToTheFirst)
{
    const CtSeries b = importCtSeries(QStringLiteral("series_b"), 12, 4);
    ASSERT_NO_FATAL_FAILURE(openWithMask());
    {
        PoolBlocker blocker(QuorvelWorkPageTest(*page).savePool());
        Q_EMIT plugin()->saveMaskRequested();
        ASSERT_TRUE(page->saving());
        plugin()->importSegMask(QStringLiteral("spleen"), maskOnVolume(10));
        Q_EMIT plugin()->maskPropertyChanged();
        // Released from another thread: the page waits on the GUI thread.
        std::thread releaser([&blocker] {
            QThread::msleep(300);
            blocker.release();
        });
        EXPECT_TRUE(page->loadSeries(b.seriesId)); // waits for the save, then writes the edits
        releaser.join();
        EXPECT_FALSE(page->saving());
    }
    const QJsonObject first = store->getSegData(a.seriesId);
    EXPECT_EQ(first.value("maskFiles").toArray().size(), 2);
    EXPECT_EQ(first.value("masks").toArray().size(), 2);
    MaskVolumeList onDisk = store->loadMasks(a.seriesId);
    EXPECT_EQ(onDisk.size(), 2);
    for (auto& mask : onDisk)
        mask.second->UnRegister(nullptr);
    EXPECT_TRUE(store->getSegData(b.seriesId).isEmpty());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page->dataLoaded() && !page->loadingMasks() && page->seriesId() == b.seriesId; }, 30000));
    EXPECT_EQ(status(b.seriesId), QStringLiteral("pending"));
}

// ---- status rules ----

TEST_F(WorkPage, StatusFollowsTheMasksInTheDatabaseAndTheStatusLine)
{
    using S = QuorvelDataManager::SegStatus;
    struct Case
    {
        const char* name;
        S start;
        int masks; // masks the plug-in holds before
        std::function<void(Function3DPluginBase*)> act;
        const char* expected;
        QString line;      // right after the act (after the answer when the page asks)
        QString lineLater; // once short messages are over
        bool asks = false; // a finished series asks before a mask is added or removed: kept here
    };
    const QString working = QStringLiteral("状态: 标注中");
    const QString changed = QStringLiteral("内容已修改，状态重置为标注中");
    const Case cases[] = {
        {"first mask of a pending series", S::Pending, 0, [](Function3DPluginBase* p) { Q_EMIT p->maskCountChanged(1); },
         "in_progress", working, working},
        {"no mask left", S::InProgress, 0, [](Function3DPluginBase* p) { Q_EMIT p->maskCountChanged(0); }, "pending",
         QStringLiteral("状态: 未开始"), QStringLiteral("状态: 未开始")},
        {"structural change of a completed series", S::Completed, 1,
         [](Function3DPluginBase* p) { Q_EMIT p->maskStructuralChanged(-1); }, "in_progress", changed, working},
        {"mask count of a reviewed series", S::Reviewed, 1, [](Function3DPluginBase* p) { Q_EMIT p->maskCountChanged(1); },
         "in_progress", changed, working, true},
        {"count of a completed series", S::Completed, 0, [](Function3DPluginBase* p) { Q_EMIT p->maskCountChanged(0); },
         "in_progress", changed, working, true},
    };
    makePage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(open(a.seriesId));
        for (int i = 0; i < c.masks; ++i)
            plugin()->importSegMask(QStringLiteral("m%1").arg(i), maskOnVolume(5));
        ASSERT_TRUE(store->setSegStatus(a.seriesId, c.start));
        page->updateStatusLabel();
        if (c.asks)
            clickMessageBoxButton(true);
        c.act(plugin());
        if (c.asks) {
            // Unchanged until the user has answered.
            EXPECT_EQ(status(a.seriesId), QuorvelDataManager::segStatusToString(c.start));
            ASSERT_TRUE(QTest::qWaitFor([&] { return status(a.seriesId) != QuorvelDataManager::segStatusToString(c.start); },
                                        10000));
        }
        EXPECT_EQ(status(a.seriesId), QString::fromLatin1(c.expected));
        EXPECT_EQ(QuorvelWorkPageTest(*page).status()->text(), c.line);
        EXPECT_EQ(QuorvelWorkPageTest(*page).complete()->isEnabled(), c.expected == QLatin1String("in_progress"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QuorvelWorkPageTest(*page).status()->text() == c.lineLater; }, 10000));
        EXPECT_EQ(status(a.seriesId), QString::fromLatin1(c.expected));
    }

    // While saved masks are restored, their count does not reopen a completed series.
    auto saved = makeMask(kSize, kSize, kSlices, [](int x, int, int) { return x < 2; });
    saved->SetSpacing(0.8, 0.8, 2.0);
    saved->SetOrigin(0, 0, 0);
    ASSERT_EQ(store->saveMasksAtomic(a.seriesId, {{"kept", saved.Get()}}, QJsonArray{QJsonObject{{"name", "kept"}}}).size(), 1);
    ASSERT_TRUE(store->setSegStatus(a.seriesId, S::Completed));
    ASSERT_TRUE(open(a.seriesId));
    EXPECT_EQ(plugin()->getSegMaskData().size(), 1);
    EXPECT_EQ(status(a.seriesId), QStringLiteral("completed"));
    EXPECT_EQ(QuorvelWorkPageTest(*page).status()->text(), QStringLiteral("状态: 已完成"));
    EXPECT_EQ(QuorvelWorkPageTest(*page).complete()->text(), QStringLiteral("重新标注"));
}

// A notice about the status stays readable for its 3 s although the save of the change it is
// about ends meanwhile: the save's "✓ Mask 已保存" comes after it, not over it.
TEST_F(WorkPage, AStatusNoticeOutlastsTheSaveThatFollowsIt)
{
    ASSERT_NO_FATAL_FAILURE(openWithSavedMask());
    ASSERT_TRUE(store->setSegStatus(a.seriesId, QuorvelDataManager::Reviewed));
    page->updateStatusLabel();
    const QString notice = QStringLiteral("内容已修改，状态重置为标注中");
    QElapsedTimer shown;
    QStringList lines; // every text the status line showed, in order
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString text = QuorvelWorkPageTest(*page).status()->text();
        if (lines.isEmpty() || lines.last() != text) {
            lines << text;
            if (text == notice)
                shown.start();
        }
    });
    watch.start(10);
    clickMessageBoxButton(true); // 保留修改
    Q_EMIT plugin()->maskStructuralChanged(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.isValid(); }, 10000));
    // The single save of the kept change ends well within the notice's time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->saving() && !page->hasUnsavedChanges(); }, 2500));
    EXPECT_GE(countOf(plugin(), QStringLiteral("markMaskSaved(0)")), 1);
    EXPECT_EQ(QuorvelWorkPageTest(*page).status()->text(), notice) << "the save's line replaced the notice";
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines.last() != notice; }, 10000));
    // 3 s by the page's timer; measured from when the polling first saw the notice, which a busy
    // event loop delays.
    const qint64 readable = shown.elapsed();
    EXPECT_GE(readable, 2500) << lines.join(QLatin1String(" | ")).toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral("✓ Mask 已保存")) << lines.join(QLatin1String(" | ")).toStdString();
    EXPECT_EQ(status(a.seriesId), QStringLiteral("in_progress"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines.last() == QStringLiteral("状态: 标注中"); }, 10000));
}

TEST_F(WorkPage, CompletingAsksOffersContributionAndLeavesAfterTheRunningSave)
{
    QSettings(QStringLiteral("Quorvel"), QStringLiteral("ContributePrompt")).remove(QStringLiteral("dontShowAgain"));
    ASSERT_NO_FATAL_FAILURE(openWithMask());
    ASSERT_EQ(status(a.seriesId), QStringLiteral("in_progress"));

    QStringList order;
    QObject::connect(page.get(), &QuorvelWorkPage::contributeRequestedAfterComplete,
                     [&order](const QString& id) { order << "contribute " + id; });
    QObject::connect(page.get(), &QuorvelWorkPage::returnToDataPageRequested, [&order] { order << "return"; });
    {
        PoolBlocker blocker(QuorvelWorkPageTest(*page).savePool());
        Q_EMIT plugin()->saveMaskRequested(); // a save runs while the user completes
        ASSERT_TRUE(page->saving());
        clickMessageBoxButton(true);
        answerNextModal("#contributePrompt", [](QWidget* dialog) {
            const QString folder = QStringLiteral(ZEROVA_OUTPUT_DIR "/../test-screenshots");
            QDir().mkpath(folder);
            dialog->grab().save(folder + QStringLiteral("/workpage-contribute-prompt.png"));
            dialog->findChild<QCheckBox*>(QStringLiteral("dontShowAgainCheck"))->setChecked(true);
            dialog->findChild<QPushButton*>(QStringLiteral("contributeButton"))->click();
        });
        QuorvelWorkPageTest(*page).complete()->click();
        EXPECT_EQ(status(a.seriesId), QStringLiteral("completed"));
        EXPECT_TRUE(order.isEmpty()); // the save still runs
        blocker.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 2; }, 10000));
    }
    EXPECT_EQ(order, (QStringList{"contribute " + a.seriesId, "return"}));
    EXPECT_TRUE(page->seriesId().isEmpty());
    EXPECT_TRUE(QSettings(QStringLiteral("Quorvel"), QStringLiteral("ContributePrompt")).value("dontShowAgain").toBool());
    EXPECT_EQ(store->getSegData(a.seriesId).value("maskFiles").toArray().size(), 1);

    // Reopened and completed again: no prompt any more, the page is left at once.
    ASSERT_TRUE(open(a.seriesId));
    clickMessageBoxButton(true);
    QuorvelWorkPageTest(*page).complete()->click(); // "重新标注"
    EXPECT_EQ(status(a.seriesId), QStringLiteral("in_progress"));
    EXPECT_TRUE(page->dataLoaded());
    order.clear();
    clickMessageBoxButton(true);
    QuorvelWorkPageTest(*page).complete()->click();
    EXPECT_EQ(order, QStringList{"return"});
    EXPECT_EQ(status(a.seriesId), QStringLiteral("completed"));
}

TEST_F(WorkPage, ReturningWaitsForTheRunningSaveAndLeavesAtOnceWhenNothingIsLoaded)
{
    ASSERT_NO_FATAL_FAILURE(openWithMask());
    QSignalSpy left(page.get(), &QuorvelWorkPage::returnToDataPageRequested);
    {
        PoolBlocker blocker(QuorvelWorkPageTest(*page).savePool());
        Q_EMIT plugin()->saveMaskRequested();
        QuorvelWorkPageTest(*page).returnButton()->click();
        QTest::qWait(100);
        EXPECT_EQ(left.count(), 0);
        EXPECT_TRUE(page->dataLoaded());
        blocker.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return left.count() == 1; }, 10000));
    }
    EXPECT_TRUE(page->seriesId().isEmpty());
    EXPECT_EQ(store->getSegData(a.seriesId).value("maskFiles").toArray().size(), 1);
    EXPECT_EQ(QuorvelWorkPageTest(*page).status()->text(), QStringLiteral("状态: 未加载"));

    // A series without files never loads: returning leaves at once.
    Series empty;
    empty.studyId = QStringLiteral("9.9");
    empty.seriesId = QStringLiteral("9.9.1");
    ASSERT_TRUE(DataManager::instance()->importSeriesToDatabase(empty));
    answerNextModal("QMessageBox", [](QWidget* box) { static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click(); });
    page->loadSeries(empty.seriesId);
    QuorvelWorkPageTest(*page).returnButton()->click();
    EXPECT_EQ(left.count(), 2);
}

TEST_F(WorkPage, TheDataPageRefusesToDeleteTheSeriesOpenOnTheWorkPage)
{
    QuorvelDataPage dataPage;
    dataPage.setOpenSeriesId(a.seriesId);
    QMetaObject::invokeMethod(&dataPage, "onDeleteSeriesRequested", Q_ARG(QString, a.seriesId));
    EXPECT_EQ(rowCount(QStringLiteral("Series")), 1);
    bool told = false;
    for (QLabel* label : dataPage.findChildren<QLabel*>())
        told |= label->text() == QStringLiteral("该序列正在标注工作区中打开，请先返回数据管理后再删除");
    EXPECT_TRUE(told);
    dataPage.setOpenSeriesId(QString());
    clickMessageBoxButton(true);
    QMetaObject::invokeMethod(&dataPage, "onDeleteSeriesRequested", Q_ARG(QString, a.seriesId));
    EXPECT_EQ(rowCount(QStringLiteral("Series")), 0);
}
