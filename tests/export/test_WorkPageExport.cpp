// The work page's exports under Xvfb with the recording plug-in: the export waits for the save
// it triggers, a conversion writes the volume and copies of the masks, and a masks-only copy
// leaves the images out.
#include "DatabaseFixtures.h"
#include "DataManagementPageTestHelpers.h"
#include "TestSupport.h"
#include "WorkPageTestSupport.h"

#include "data/DBVolume.h"
#include "data/MaskImage.h"
#include "data/VolumeFileReader.h"
#include "export/ExportDataDialog.h"
#include "plugin/Function3DPluginBase.h"
#include "plugin/PluginManager.h"
#include "storage/QuorvelDataManager.h"
#include "workpage/QuorvelWorkPage.h"

#include <QDir>
#include <QDirIterator>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSet>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QJsonArray>
#include <QSignalBlocker>
#include <QFileInfo>
#include <QThreadPool>

#include <vtkImageData.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>

using namespace zerova::test;

// Reaches the page's spare images for the checks.
class QuorvelWorkPageTest
{
public:
    explicit QuorvelWorkPageTest(QuorvelWorkPage& page) : page(page) {}
    QSet<vtkImageData*> spares() const
    {
        QSet<vtkImageData*> images;
        for (const QuorvelWorkPage::MaskCopy& spare : page.readySpareCopies())
            images.insert(spare.image.Get());
        return images;
    }

    QThreadPool* sparePool() const { return &page.sparePool; }
    QThreadPool* savePool() const { return &page.savePool; }
    // The masks the spares hold copies of (compared by address only).
    QSet<const vtkImageData*> sparesOf() const
    {
        QSet<const vtkImageData*> of;
        for (const QuorvelWorkPage::MaskCopy& spare : page.readySpareCopies())
            of.insert(spare.of);
        return of;
    }
    QString status() const { return page.statusLabel->text(); }
    // Lets every spare go, as when the series is left (none is being made afterwards).
    void dropSpares() { page.dropPreparedCopies(); }
    // Has spares made for saves as for `masks` masks (one more for a mask added next).
    void prepareSparesFor(int masks)
    {
        page.knownMaskCount = masks;
        page.prepareSaveCopies();
    }
    // Copies into fresh memory larger than this wait for the spares being made.
    void setFreshCopyBytesAtOnce(qint64 bytes) { page.freshCopyBytesAtOnce = bytes; }
    // Masks larger than this are copied in parts of it.
    void setCopyPartBytes(std::int64_t bytes) { page.saveCopyChunkBytes = bytes; }
    // The conversion's copying: the mask it is at and the parts made so far; -1 when none runs.
    int exportCopyingMask() const { return page.exportCopying ? int(page.exportCopying->next) : -1; }
    int exportCopyParts() const { return page.exportCopying ? page.exportCopying->parts : -1; }

private:
    QuorvelWorkPage& page;
};

namespace {

const QString kPlugin = QStringLiteral("RecordingPlugin.dll");

QStringList filesBelow(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

class WorkPageExport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store = QuorvelDataManager::instance();
        ASSERT_TRUE(store->ensureSchema());
        resetStudyDatabase();
        series = importCtSeries(QStringLiteral("export_series"), 16, 6);
        page = std::make_unique<QuorvelWorkPage>(kPlugin, 0);
        page->resize(1200, 800);
        page->show();
        ASSERT_TRUE(page->loadSeries(series.seriesId));
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->dataLoaded(); }, 30000));
        for (const QString& name : {QStringLiteral("a/b:c"), QStringLiteral("liver")})
            page->hostedPlugin()->importSegMask(name, maskLikeVolume());
        Q_EMIT page->hostedPlugin()->saveMaskRequested();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->saving() && !page->hasUnsavedChanges(); }, 30000));
    }
    void TearDown() override
    {
        page.reset();
        PluginManager::getInstance()->unloadPlugin(kPlugin);
    }

    vtkSmartPointer<vtkImageData> maskLikeVolume()
    {
        vtkImageData* like = page->currentVolume()->GetVolumeData();
        auto mask = vtkSmartPointer<vtkImageData>::New();
        mask->SetDimensions(like->GetDimensions());
        mask->SetSpacing(like->GetSpacing());
        mask->SetOrigin(like->GetOrigin());
        mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
        auto* bytes = static_cast<unsigned char*>(mask->GetScalarPointer());
        for (vtkIdType i = 0; i < mask->GetNumberOfPoints(); ++i)
            bytes[i] = i % 3 == 0 ? 1 : 0;
        return mask;
    }
    bool idle()
    {
        return QTest::qWaitFor([&] { return !page->exportRunning() && !page->saving(); }, 30000);
    }

    QuorvelDataManager* store = nullptr;
    CtSeries series;
    std::unique_ptr<QuorvelWorkPage> page;
};

} // namespace

// The dialog opens once the pending edits are saved; the window answers while they are (the
// export goes on at the save's end instead of holding the GUI thread for it), and a save that
// fails cancels the export.
TEST_F(WorkPageExport, TheDialogOpensOnlyAfterThePendingEditsAreSaved)
{
    QuorvelWorkPageTest access(*page);
    Q_EMIT page->hostedPlugin()->maskPropertyChanged();
    ASSERT_TRUE(page->hasUnsavedChanges());
    bool savedFirst = false;
    int shown = 0;
    ModalAnswerer answerer([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<ExportDataDialog*>(modal)) {
            ++shown;
            savedFirst = !page->saving() && !page->hasUnsavedChanges() &&
                         store->getSegData(series.seriesId).value(QStringLiteral("maskFiles")).toArray().size() == 2;
            dialog->reject();
        }
    });
    {
        PoolHold saving(access.savePool(), 5000); // the save cannot end meanwhile
        page->onExportOriginal();
        EXPECT_FALSE(saving.letGoByWatchdog()) << "the export held the window until the save ended";
        QTest::qWait(50);
        EXPECT_EQ(shown, 0) << "the dialog opened before the edits were saved";
        EXPECT_TRUE(page->exportRunning());
        page->onExportOriginal(); // asked again meanwhile: one export
        // An edit made while the save runs, whose countdown then ends without a save: the end of
        // the running save saves it, and the export goes on after that.
        Q_EMIT page->hostedPlugin()->maskPropertyChanged();
        if (auto* countdown = page->findChild<QTimer*>(QStringLiteral("saveDebounceTimer")))
            countdown->stop();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown > 0; }, 10000))
        << "the export waited for a save nobody started";
    EXPECT_TRUE(savedFirst);
    QTest::qWait(100);
    EXPECT_EQ(shown, 1);
    ASSERT_TRUE(idle());

    // A save that fails: no dialog, the export is cancelled and nothing waits any more.
    page->hostedPlugin()->setProperty("nullImages", true);
    Q_EMIT page->hostedPlugin()->maskPropertyChanged();
    page->onExportOriginal();
    ASSERT_TRUE(idle());
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(access.status(), QStringLiteral("⚠ 保存失败，导出已取消"));
    EXPECT_TRUE(page->hasUnsavedChanges());
    page->hostedPlugin()->setProperty("nullImages", QVariant());
}

TEST_F(WorkPageExport, ConversionWritesVolumeAndMaskCopiesAndMasksOnlyCopyLeavesImagesOut)
{
    const QString out = sourceFolder(QStringLiteral("workpage_nifti")) + QStringLiteral("/P1_CT");
    page->doExportWithFormatConversion(store, out, QStringLiteral("nifti"), true, true);
    EXPECT_TRUE(page->exportRunning());
    // A second request while it runs only says so.
    page->onExportOriginal();
    EXPECT_EQ(page->statusText(), QStringLiteral("导出正在进行中"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(page->statusText(), QStringLiteral("✓ 导出成功: NIFTI格式 3个文件"));
    // The end says where the files went, as the data page's export does, and stays until closed.
    auto* notice = page->findChild<QMessageBox*>(QStringLiteral("exportDoneNotice"));
    ASSERT_TRUE(notice && notice->isVisible());
    EXPECT_EQ(notice->text(), QStringLiteral("已导出 3 个文件到:\n%1").arg(QDir::toNativeSeparators(out)));
    const QString shots = QStringLiteral(ZEROVA_OUTPUT_DIR "/../test-screenshots");
    QDir().mkpath(shots);
    EXPECT_TRUE(notice->grab().save(shots + QStringLiteral("/workpage-export-done.png")));
    EXPECT_EQ(filesBelow(out), QStringList({"masks/mask_0_a_b_c.nii.gz", "masks/mask_1_liver.nii.gz", "volume.nii.gz"}));
    vtkSmartPointer<vtkImageData> mask = readVolumeFile(out + QStringLiteral("/masks/mask_1_liver.nii.gz"));
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->GetNumberOfPoints(), page->currentVolume()->GetVolumeData()->GetNumberOfPoints());
    EXPECT_EQ(mask->GetScalarComponentAsDouble(3, 0, 0, 0), 1.0);
    EXPECT_EQ(mask->GetScalarComponentAsDouble(1, 0, 0, 0), 0.0);

    const QString copy = sourceFolder(QStringLiteral("workpage_masks")) + QStringLiteral("/P1_CT");
    page->exportOriginalFiles(store, copy, true, false, 0, false);
    ASSERT_TRUE(idle());
    const QStringList copied = filesBelow(copy);
    EXPECT_FALSE(copied.isEmpty());
    for (const QString& file : copied)
        EXPECT_TRUE(file.startsWith(QStringLiteral("masks/"))) << file.toStdString();
    EXPECT_TRUE(page->statusText().startsWith(QStringLiteral("✓ 导出成功"))) << page->statusText().toStdString();
    notice = page->findChild<QMessageBox*>(QStringLiteral("exportDoneNotice"));
    ASSERT_TRUE(notice && notice->isVisible());
    EXPECT_TRUE(notice->text().endsWith(QDir::toNativeSeparators(copy))) << notice->text().toStdString();
}

// A conversion copies the masks into the spare images the saves keep (memory already there, not
// fresh pages on the GUI thread), writes the copies whatever is edited meanwhile, and gives the
// images back as spares once written.
TEST_F(WorkPageExport, AConversionCopiesTheMasksIntoTheSparesAndGivesThemBack)
{
    QuorvelWorkPageTest access(*page);
    // The two saved masks' copies, and one made for a mask added before the next save.
    ASSERT_TRUE(QTest::qWaitFor([&] { return access.spares().size() == 3; }, 10000))
        << access.spares().size();
    const QSet<vtkImageData*> spares = access.spares();
    const QString out = sourceFolder(QStringLiteral("workpage_spares")) + QStringLiteral("/P1_CT");
    page->doExportWithFormatConversion(store, out, QStringLiteral("nifti"), false, true);
    // One mask a turn of the event loop, under the export's window-modal dialog.
    EXPECT_EQ(access.spares().size(), spares.size() - 1) << "the masks were copied in one go";
    EXPECT_TRUE(QTest::qWaitFor([&] { return access.spares().size() == spares.size() - 2; }, 10000))
        << "the masks were not copied into the spares";
    vtkImageData* live = page->hostedPlugin()->getSegMaskVolumeData().value(1).second;
    ASSERT_TRUE(live);
    static_cast<unsigned char*>(live->GetScalarPointer())[1] = 9; // an edit while the files are written
    ASSERT_TRUE(idle());
    EXPECT_EQ(page->statusText(), QStringLiteral("✓ 导出成功: NIFTI格式 2个文件"));
    vtkSmartPointer<vtkImageData> mask = readVolumeFile(out + QStringLiteral("/masks/mask_1_liver.nii.gz"));
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->GetScalarComponentAsDouble(1, 0, 0, 0), 0.0);
    EXPECT_EQ(mask->GetScalarComponentAsDouble(3, 0, 0, 0), 1.0);
    EXPECT_EQ(access.spares(), spares);
}

// A new empty mask, nothing drawn on it yet, is saved from a copy that reads as zeros: none of
// its voxels is copied on the GUI thread and no spare is taken for it; the file holds the empty
// mask all the same.
TEST_F(WorkPageExport, ANewEmptyMaskIsSavedWithoutCopyingItsVoxels)
{
    QuorvelWorkPageTest access(*page);
    ASSERT_TRUE(QTest::qWaitFor([&] { return access.spares().size() == 3; }, 10000))
        << access.spares().size();
    const QSet<vtkImageData*> spares = access.spares();
    vtkSmartPointer<vtkImageData> empty = maskLikeVolume();
    std::memset(empty->GetScalarPointer(), 0, std::size_t(empty->GetNumberOfPoints()));
    {
        const QSignalBlocker quiet(page->hostedPlugin()); // added as the plug-in adds a mask: noted first
        page->hostedPlugin()->importSegMask(QStringLiteral("empty"), empty);
    }
    vtkImageData* added = page->hostedPlugin()->getSegMaskVolumeData().value(2).second;
    ASSERT_TRUE(added);
    MaskImage::noteBlank(added);
    ASSERT_TRUE(MaskImage::knownBlank(added));
    Q_EMIT page->hostedPlugin()->saveMaskRequested();
    ASSERT_TRUE(idle());
    EXPECT_EQ(page->statusText(), QStringLiteral("✓ 已保存"));
    EXPECT_FALSE(access.sparesOf().contains(added)) << "the empty mask was copied into a spare";
    // None of the spares was taken. The page, now holding three masks, may have made one more for
    // a mask added next: whether it is there yet depends on the machine.
    EXPECT_TRUE(access.spares().contains(spares)) << "a spare was taken for the empty mask";
    EXPECT_TRUE(MaskImage::knownBlank(added)) << "the save changed the mask";
    const QJsonArray files = store->getSegData(series.seriesId).value(QStringLiteral("maskFiles")).toArray();
    ASSERT_EQ(files.size(), 3);
    vtkSmartPointer<vtkImageData> saved =
        readVolumeFile(store->getMaskFolderPath(series.seriesId) + QLatin1Char('/') + files.at(2).toString());
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->GetNumberOfPoints(), added->GetNumberOfPoints());
    const auto* voxels = static_cast<const unsigned char*>(saved->GetScalarPointer());
    EXPECT_EQ(std::count(voxels, voxels + saved->GetNumberOfPoints(), 0), saved->GetNumberOfPoints());
}

// Right after the series opens, the masks read from its files have no spare images yet, and the
// spares are still being made: a conversion waits for them under its dialog, the window
// answering, instead of copying a study's masks into fresh memory on the GUI thread; then it
// writes the masks. Cancelled while it waits, it writes nothing.
TEST_F(WorkPageExport, RightAfterTheSeriesOpensAConversionWaitsForTheSparesUnderItsDialog)
{
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled while it waits" : "waited for");
        QuorvelWorkPageTest access(*page);
        access.setFreshCopyBytesAtOnce(0); // the test's masks are small
        page->onReturnClicked();
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->seriesId().isEmpty() && !page->saving(); }, 10000));
        PoolHold making(access.sparePool());
        ASSERT_TRUE(page->loadSeries(series.seriesId));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return page->dataLoaded() && !page->loadingMasks() &&
                       page->hostedPlugin()->getSegMaskVolumeData().size() == 2;
            },
            30000));
        const QString out =
            sourceFolder(cancel ? QStringLiteral("workpage_wait_cancel") : QStringLiteral("workpage_wait")) +
            QStringLiteral("/P1_CT");
        page->doExportWithFormatConversion(store, out, QStringLiteral("nifti"), false, true);
        EXPECT_TRUE(page->exportRunning());
        const QPointer<QProgressDialog> dialog = page->findChild<QProgressDialog*>();
        ASSERT_TRUE(dialog);
        int turns = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
        ticker.start(0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return turns >= 20; }, 10000));
        EXPECT_TRUE(dialog && dialog->isVisible());
        EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/masks")))
            << "copied before the spares were made";
        if (cancel) {
            auto* cancelButton = dialog ? dialog->findChild<QPushButton*>() : nullptr;
            ASSERT_TRUE(cancelButton);
            cancelButton->click();
            EXPECT_FALSE(page->exportRunning());
            EXPECT_EQ(page->statusText(), QStringLiteral("导出已取消"));
            making.release();
            QTest::qWait(200);
            EXPECT_FALSE(QFileInfo::exists(out));
            EXPECT_FALSE(page->exportRunning());
            continue;
        }
        making.release();
        ASSERT_TRUE(idle());
        EXPECT_EQ(page->statusText(), QStringLiteral("✓ 导出成功: NIFTI格式 2个文件"));
        vtkSmartPointer<vtkImageData> mask =
            readVolumeFile(out + QStringLiteral("/masks/mask_1_liver.nii.gz"));
        ASSERT_TRUE(mask);
        EXPECT_EQ(mask->GetScalarComponentAsDouble(3, 0, 0, 0), 1.0);
        EXPECT_EQ(mask->GetScalarComponentAsDouble(1, 0, 0, 0), 0.0);
    }
}

// A series with more masks than spares are kept, or whose spares were let go: a conversion has
// the missing spares made and waits for them under its dialog rather than copy the masks into
// fresh memory on the GUI thread; also when spares for saves, too few for it, were being made
// when it began (it waits for those, then asks for its own).
TEST_F(WorkPageExport, AConversionOfMoreMasksThanSparesHasTheMissingOnesMadeAndWaitsForThem)
{
    for (const bool savesSpares : {false, true}) {
        SCOPED_TRACE(savesSpares ? "one spare for saves being made" : "no spares being made");
        QuorvelWorkPageTest access(*page);
        access.setFreshCopyBytesAtOnce(0); // the test's masks are small
        ASSERT_TRUE(QTest::qWaitFor([&] { return !access.spares().isEmpty(); }, 10000));
        access.dropSpares();
        ASSERT_TRUE(access.spares().isEmpty());
        auto making = std::make_unique<PoolHold>(access.sparePool());
        if (savesSpares)
            access.prepareSparesFor(0);
        const QString out = sourceFolder(savesSpares ? QStringLiteral("workpage_missing_saves")
                                                     : QStringLiteral("workpage_missing")) +
                            QStringLiteral("/P1_CT");
        page->doExportWithFormatConversion(store, out, QStringLiteral("nifti"), false, true);
        EXPECT_TRUE(page->exportRunning());
        if (savesSpares) {
            // The saves' spare is made (no event handled meanwhile); the export's own wait.
            making->release();
            making = std::make_unique<PoolHold>(access.sparePool());
        }
        int turns = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
        ticker.start(0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return turns >= 20; }, 10000));
        EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/masks"))) << "copied into fresh memory";
        making.reset();
        ASSERT_TRUE(idle());
        EXPECT_EQ(page->statusText(), QStringLiteral("✓ 导出成功: NIFTI格式 2个文件"));
        EXPECT_EQ(filesBelow(out), QStringList({"masks/mask_0_a_b_c.nii.gz", "masks/mask_1_liver.nii.gz"}));
        // The images made for it are the spares afterwards.
        EXPECT_GE(access.spares().size(), 2);
    }
}

// A mask the plug-in no longer holds by its turn to be copied is left out, and the end of the
// export says one file was not written instead of counting only what was copied.
TEST_F(WorkPageExport, AMaskGoneBeforeItsTurnIsToldAsNotWritten)
{
    const QString out = sourceFolder(QStringLiteral("workpage_gone")) + QStringLiteral("/P1_CT");
    page->doExportWithFormatConversion(store, out, QStringLiteral("nifti"), false, true);
    page->hostedPlugin()->importSegMask(QStringLiteral("liver"), nullptr); // before the next turn
    ASSERT_TRUE(idle());
    EXPECT_EQ(page->statusText(), QStringLiteral("✓ 导出成功: NIFTI格式 1个文件"));
    EXPECT_EQ(filesBelow(out), QStringList({"masks/mask_0_a_b_c.nii.gz"}));
    auto* notice = page->findChild<QMessageBox*>(QStringLiteral("exportDoneNotice"));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->text().contains(QStringLiteral("1 个文件未能写出"))) << notice->text().toStdString();
}

// A conversion copies a large mask in parts, one per turn of the event loop, the window answering
// between them, and each file holds its mask as it was at one moment: a write between the parts
// (marked on the mask, or only told to the page) has the mask copied again from its first byte,
// and a mask written at every turn is copied at once after a few such starts, so the export ends.
TEST_F(WorkPageExport, AConversionCopiesLargeMasksInPartsEachFileOneMomentOfItsMask)
{
    QuorvelWorkPageTest access(*page);
    access.setCopyPartBytes(64); // a 16 x 16 x 6 mask in 24 parts
    ASSERT_TRUE(QTest::qWaitFor([&] { return access.spares().size() == 3; }, 10000))
        << access.spares().size();
    vtkImageData* liver = page->hostedPlugin()->getSegMaskVolumeData().value(1).second;
    ASSERT_TRUE(liver);
    auto* voxels = static_cast<unsigned char*>(liver->GetScalarPointer());
    const vtkIdType n = liver->GetNumberOfPoints();
    const auto fill = [&](unsigned char value, bool mark) {
        std::fill(voxels, voxels + n, value);
        if (mark)
            liver->Modified();
    };
    // The values of the liver's file; empty when it was not written.
    const auto written = [&](const QString& out) {
        std::set<int> values;
        vtkSmartPointer<vtkImageData> mask =
            readVolumeFile(out + QStringLiteral("/masks/mask_1_liver.nii.gz"));
        if (mask && mask->GetNumberOfPoints() == n)
            for (vtkIdType i = 0; i < n; ++i)
                values.insert(
                    int(mask->GetScalarComponentAsDouble(int(i % 16), int(i / 16 % 16), int(i / 256), 0)));
        return values;
    };
    struct Row
    {
        const char* name;
        std::function<void()> between; // done while the liver is being copied, a few parts in
        std::set<int> expected;
    };
    QTimer everyTurn;
    unsigned char value = 20;
    QObject::connect(&everyTurn, &QTimer::timeout, [&] { fill(++value, true); });
    const Row rows[] = {
        {"nothing written", [] {}, {5}},
        {"written and marked", [&] { fill(6, true); }, {6}},
        {"written and only told to the page",
         [&] {
             fill(7, false);
             Q_EMIT page->hostedPlugin()->maskPropertyChanged();
         },
         {7}},
        {"written at every turn", [&] { everyTurn.start(0); }, {}},
    };
    int run = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both masks changed since their spares were written: copied into them in parts.
        fill(5, true);
        page->hostedPlugin()->getSegMaskVolumeData().value(0).second->Modified();
        const QString out =
            sourceFolder(QStringLiteral("workpage_parts_%1").arg(run++)) + QStringLiteral("/P1_CT");
        page->doExportWithFormatConversion(store, out, QStringLiteral("nifti"), false, true);
        QCoreApplication::processEvents();
        EXPECT_EQ(access.exportCopyingMask(), 0) << "the first mask was not copied in parts";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return access.exportCopyingMask() == 1 && access.exportCopyParts() >= 28; }, 10000));
        row.between();
        ASSERT_TRUE(idle());
        everyTurn.stop();
        EXPECT_EQ(page->statusText(), QStringLiteral("✓ 导出成功: NIFTI格式 2个文件"));
        const std::set<int> values = written(out);
        if (!row.expected.empty())
            EXPECT_EQ(values, row.expected);
        else
            EXPECT_EQ(values.size(), 1u) << "a torn copy";
    }
}
