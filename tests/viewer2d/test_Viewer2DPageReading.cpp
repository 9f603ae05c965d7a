// Reading on the 2D page with real series from the study database under Xvfb: window presets
// and the custom presets file (kept in the test's own data folder), tools armed across four
// slots with measurements that stay on their own images, the view commands, and the hand-over
// of a series to the 3D page. Screenshot: "viewer2d_page_reading.png".
#include "DatabaseFixtures.h"
#include "TestSupport.h"
#include "Viewer2DPageFixtures.h"

#include "../../viewer/ViewerHostWindow.h"

#include "viewer2d/Main2DView.h"
#include "viewer2d/SeriesViewContainer.h"
#include "viewer2d/Viewer2DPage.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "data/DBVolume.h"
#include "database/DataManager.h"
#include "foundation/LogManager.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/LineDistanceTool.h"
#include "view2d/RectROITool.h"
#include "view2d/SlicerView.h"
#include "viewer3d/Viewer3DPage.h"

#include <QApplication>
#include <QComboBox>
#include <QWheelEvent>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>

#include <vtkImageData.h>

using namespace zerova::test;

namespace {

// The log lines written since construction.
class LogTail
{
public:
    LogTail()
    {
        LogManager::instance()->initialize(testRoot() + QStringLiteral("/logs"));
        m_start = all().size();
    }
    bool contains(const QString& text) const { return QString::fromUtf8(all().mid(m_start)).contains(text); }

private:
    static QByteArray all()
    {
        QByteArray bytes;
        const QDir dir(LogManager::instance()->logDirectory());
        for (const QString& name : dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                bytes += file.readAll();
        }
        return bytes;
    }
    qsizetype m_start = 0;
};

// A vertical wheel turn at the middle of a widget, as the window system delivers it.
void wheel(QWidget* widget, int delta)
{
    const QPointF pos(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(pos, widget->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

class PageReading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetStudyDatabase();
        QSettings(QStringLiteral("Zerova"), QStringLiteral("Viewer2D")).clear();
        QFile::remove(Viewer2DPage::customWindowsFilePath());
        QFile::remove(Viewer2DPage::customWindowsFilePath() + QStringLiteral(".bad"));
    }

    static std::unique_ptr<Viewer2DPage> shownPage() { return shownViewer2DPage(); }

    static PageSeries series(const QString& name, int count, const QByteArray& spacing = "1\\1",
                             const QByteArray& study = QByteArray())
    {
        PageSeriesSpec spec;
        spec.name = name;
        spec.count = count;
        spec.pixelSpacing = spacing;
        spec.studyUid = study;
        spec.description = "Page " + name.toUtf8();
        return makePageSeries(spec);
    }

    static void loadAndWait(Viewer2DPage* page, const QString& seriesId)
    {
        page->loadSeries(seriesId);
        ASSERT_TRUE(pumpUntil([&] { return !page->isLoading(); }));
        pumpFor(50);
    }

    static SlicerView* activeView(Viewer2DPage* page)
    {
        return qobject_cast<SlicerView*>(page->main2DView()->getActiveViewWidget());
    }

    static QStringList comboTexts(QComboBox* combo)
    {
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        return texts;
    }

    static void writePresets(const QByteArray& json)
    {
        QFile file(Viewer2DPage::customWindowsFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }

    static QByteArray presetsFile()
    {
        QFile file(Viewer2DPage::customWindowsFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QPoint at(SlicerView* view, double x, double y)
    {
        view->ImageToWindow(x, y);
        return QPointF(x, y).toPoint();
    }
};

const QString kSaveItem = QStringLiteral("➕ 保存当前为预设...");
const QString kManageItem = QStringLiteral("🗑️ 管理自定义预设...");

} // namespace

// ---------------------------------------------------------------------------------------------
// Presets

TEST_F(PageReading, BuiltInPresetsSetTheWindowOfTheActiveSlot)
{
    const PageSeries s = series(QStringLiteral("presets"), 6);
    auto page = shownPage();
    loadAndWait(page.get(), s.seriesId);
    QComboBox* combo = page->windowPresetCombo();
    const QStringList system = {"默认", "头窗", "胆管", "脊柱", "骨窗", "肺窗", "腹部", "肝脏", "心脏", "结肠", "软组织"};
    EXPECT_EQ(comboTexts(combo), (system + QStringList{QString(), kSaveItem, kManageItem}));

    const struct
    {
        const char* name;
        int width;
        int center;
    } cases[] = {{"肺窗", 1500, -600}, {"骨窗", 2000, 400}, {"默认", 400, 40}, {"头窗", 80, 40}};
    for (const auto& c : cases) {
        combo->setCurrentIndex(combo->findText(QString::fromUtf8(c.name)));
        for (SlicerView* view : page->main2DView()->getActiveContainer()->getSubViews()) {
            EXPECT_EQ(view->GetWindowWidth(), c.width) << c.name;
            EXPECT_EQ(view->GetWindowCenter(), c.center) << c.name;
        }
    }
}

// The preset box names the window the active view shows after layout changes and after another
// series opens: never a preset the image is no longer at.
TEST_F(PageReading, ThePresetBoxFollowsTheWindowOfTheActiveView)
{
    const PageSeries first = series(QStringLiteral("presetfirst"), 6);
    PageSeriesSpec ownSpec;
    ownSpec.name = QStringLiteral("presetown");
    ownSpec.count = 4;
    ownSpec.windowWidth = "350";
    ownSpec.windowCenter = "35"; // no preset has this window
    const PageSeries own = makePageSeries(ownSpec);
    auto page = shownPage();
    loadAndWait(page.get(), first.seriesId);
    QComboBox* combo = page->windowPresetCombo();
    const auto window = [&] {
        SlicerView* view = activeView(page.get());
        return view ? QPoint(int(view->GetWindowWidth()), int(view->GetWindowCenter())) : QPoint();
    };
    // The name the box shows for the window the active view shows.
    const auto expectedName = [&](QPoint w) {
        for (const Viewer2DPage::WindowPreset& preset : page->systemWindowPresets()) {
            if (preset.width == w.x() && preset.center == w.y())
                return preset.name;
        }
        return QString();
    };
    EXPECT_EQ(window(), QPoint(400, 40));
    EXPECT_EQ(combo->currentText(), QStringLiteral("默认"));

    combo->setCurrentIndex(combo->findText(QStringLiteral("肺窗")));
    EXPECT_EQ(window(), QPoint(1500, -600));
    // "心脏" shares its window with "默认": a chosen preset stays named while the views keep it.
    for (void (Viewer2DPage::*layout)() :
         {&Viewer2DPage::onViewLayout2x2, &Viewer2DPage::onViewLayout1x1, &Viewer2DPage::onViewLayout3x3}) {
        (page.get()->*layout)();
        pumpFor(50);
        EXPECT_EQ(combo->currentText(), expectedName(window()))
            << "W" << window().x() << " L" << window().y();
    }
    combo->setCurrentIndex(combo->findText(QStringLiteral("心脏")));
    page->onViewLayout2x2();
    pumpFor(50);
    EXPECT_EQ(window(), QPoint(400, 40));
    EXPECT_EQ(combo->currentText(), QStringLiteral("心脏"));

    // Two series side by side, then one again.
    combo->setCurrentIndex(combo->findText(QStringLiteral("骨窗")));
    for (int layout : {1, 0}) {
        page->multiSeriesLayoutCombo()->setCurrentIndex(layout);
        pumpFor(100);
        EXPECT_EQ(combo->currentText(), expectedName(window()))
            << "W" << window().x() << " L" << window().y();
    }

    // Another series opens with its own window: the box leaves 肺窗 and names no preset.
    combo->setCurrentIndex(combo->findText(QStringLiteral("肺窗")));
    loadAndWait(page.get(), own.seriesId);
    EXPECT_EQ(window(), QPoint(350, 35));
    EXPECT_EQ(combo->currentIndex(), -1) << combo->currentText().toStdString();
    // Then back to the first series at W400/L40: "默认", and choosing it applies it again.
    combo->setCurrentIndex(combo->findText(QStringLiteral("肺窗")));
    loadAndWait(page.get(), first.seriesId);
    EXPECT_EQ(window(), QPoint(400, 40));
    EXPECT_EQ(combo->currentText(), QStringLiteral("默认"));
}

// A series opened after a sort was chosen starts in the automatic order again, and the sort
// box says so ("自动识别", its first item).
TEST_F(PageReading, OpeningASeriesResetsTheSortBox)
{
    const PageSeries first = series(QStringLiteral("sortfirst"), 6);
    const PageSeries second = series(QStringLiteral("sortsecond"), 5);
    auto page = shownPage();
    loadAndWait(page.get(), first.seriesId);
    QComboBox* sort = page->sortModeCombo();
    ASSERT_TRUE(sort->isEnabled());
    sort->setCurrentIndex(2);
    pumpFor(50);
    ASSERT_EQ(sort->currentIndex(), 2);
    loadAndWait(page.get(), second.seriesId);
    EXPECT_EQ(sort->currentIndex(), 0) << sort->currentText().toStdString();
    EXPECT_TRUE(sort->currentText().startsWith(QStringLiteral("自动识别")));
    EXPECT_EQ(page->main2DView()->getActiveContainer()->getSortMode(), SortAuto);
}

// Saving the active view's window from the combo's action item, finding it again on a new page
// (as after a restart), the name-conflict and overwrite questions, and the order of names.
TEST_F(PageReading, SavedPresetsOutliveThePageAndKeepTheirOrder)
{
    PageSeriesSpec spec;
    spec.name = QStringLiteral("ownwindow");
    spec.count = 4;
    spec.windowWidth = "80.9";
    spec.windowCenter = "-40.5";
    const PageSeries s = makePageSeries(spec);
    auto page = shownPage();
    loadAndWait(page.get(), s.seriesId);
    QComboBox* combo = page->windowPresetCombo();
    const double shownWidth = activeView(page.get())->GetWindowWidth();
    const double shownCenter = activeView(page.get())->GetWindowCenter();
    {
        ModalAnswers answers({ModalAnswers::typeText(QStringLiteral("Mine"))});
        combo->setCurrentIndex(combo->findText(kSaveItem));
        EXPECT_EQ(answers.answered(), 1);
    }
    EXPECT_EQ(combo->currentIndex(), 0) << "the combo shows 默认 again";
    ASSERT_TRUE(page->customWindowPresets().contains(QStringLiteral("Mine")));
    const Viewer2DPage::WindowPreset mine = page->customWindowPresets().value(QStringLiteral("Mine"));
    EXPECT_EQ(mine.width, int(shownWidth));
    EXPECT_EQ(mine.center, int(shownCenter));
    EXPECT_EQ(activeView(page.get())->GetWindowWidth(), mine.width) << "the saved preset was applied";

    // A system name is refused; an existing own name answered No keeps its values.
    {
        ModalAnswers answers({ModalAnswers::typeText(QStringLiteral("肺窗")), ModalAnswers::press(QMessageBox::Ok)});
        combo->setCurrentIndex(combo->findText(kSaveItem));
        EXPECT_EQ(answers.texts(), QStringList{QStringLiteral("该名称与系统预设重复，请使用其他名称！")});
    }
    page->main2DView()->setWindowWidthCenter(999, 99);
    {
        ModalAnswers answers({ModalAnswers::typeText(QStringLiteral("Mine")), ModalAnswers::press(QMessageBox::No)});
        combo->setCurrentIndex(combo->findText(kSaveItem));
        EXPECT_EQ(answers.texts(), QStringList{QStringLiteral("自定义预设 'Mine' 已存在，是否覆盖？")});
    }
    EXPECT_EQ(page->customWindowPresets().value(QStringLiteral("Mine")).width, mine.width);
    EXPECT_EQ(page->customWindowPresets().size(), 1);

    for (const char* name : {"zeta", "中文", "Beta"}) {
        ModalAnswers answers({ModalAnswers::typeText(QString::fromUtf8(name))});
        combo->setCurrentIndex(combo->findText(kSaveItem));
    }
    const QByteArray written = presetsFile();
    page.reset();

    // A new page reads the file: capitals, then lower case, then Chinese.
    auto again = shownPage();
    const QStringList texts = comboTexts(again->windowPresetCombo());
    EXPECT_EQ(texts.mid(11), (QStringList{QString(), "Beta", "Mine", "zeta", "中文", QString(), kSaveItem, kManageItem}));
    ASSERT_TRUE(again->customWindowPresets().contains(QStringLiteral("Mine")));
    EXPECT_EQ(again->customWindowPresets().value(QStringLiteral("Mine")).center, mine.center);
    EXPECT_TRUE(written.contains("\"name\": \"Beta\"")) << written.constData();
}

// Files read at start-up: missing, duplicate names, not an array, a fractional or missing width.
TEST_F(PageReading, PresetFilesAreReadWithTheirFaults)
{
    const struct
    {
        const char* label;
        QByteArray json;
        QStringList names;
        int firstWidth;
    } cases[] = {
        {"none", QByteArray(), {}, 0},
        {"duplicates", R"json([{"name":"A","width":100,"center":1},{"name":"A","width":200,"center":2}])json", {"A"}, 200},
        {"object", R"json({"name":"A","width":100,"center":1})json", {}, 0},
        {"fractional", R"json([{"name":"half","width":400.5,"center":1},{"name":"ok","width":50,"center":-5}])json", {"ok"}, 50},
        {"no width", R"json([{"name":"nowidth","center":1}])json", {}, 0},
        {"not json", "[{\"name\": ", {}, 0},
    };
    for (const auto& c : cases) {
        QFile::remove(Viewer2DPage::customWindowsFilePath());
        if (!c.json.isEmpty())
            writePresets(c.json);
        Viewer2DPage page;
        EXPECT_EQ(page.customWindowPresets().keys(), c.names) << c.label;
        if (!c.names.isEmpty())
            EXPECT_EQ(page.customWindowPresets().first().width, c.firstWidth) << c.label;
    }
}

// A file that is no preset list is kept aside before the first save replaces it.
TEST_F(PageReading, ACorruptPresetsFileIsKeptBeforeItIsReplaced)
{
    const QByteArray corrupt = "{ this is not a preset list";
    writePresets(corrupt);
    auto page = shownPage();
    EXPECT_TRUE(page->customWindowPresets().isEmpty());
    {
        ModalAnswers answers({ModalAnswers::typeText(QStringLiteral("After"))});
        page->windowPresetCombo()->setCurrentIndex(page->windowPresetCombo()->findText(kSaveItem));
    }
    QFile kept(Viewer2DPage::customWindowsFilePath() + QStringLiteral(".bad"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), corrupt);
    EXPECT_TRUE(presetsFile().contains("After"));
}

// Builds a page over the presets file as it lies, saves the preset "After" and answers 0 when
// the page read no preset, the new file holds "After" and what lay there before was moved or
// copied aside (".bad") as the kind it was.
ZEROVA_TEST_CHILD(page_over_hostile_presets)
{
    const QString path = Viewer2DPage::customWindowsFilePath();
    struct stat before
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &before) != 0)
        return 10;
    auto page = shownViewer2DPage();
    if (!page->customWindowPresets().isEmpty())
        return 11;
    {
        ModalAnswers answers({ModalAnswers::typeText(QStringLiteral("After"))});
        page->windowPresetCombo()->setCurrentIndex(
            page->windowPresetCombo()->findText(QStringLiteral("➕ 保存当前为预设...")));
    }
    QFile written(path);
    if (!written.open(QIODevice::ReadOnly) || !written.readAll().contains("After"))
        return 12;
    struct stat kept
    {
    };
    if (::lstat(QFile::encodeName(path + QStringLiteral(".bad")).constData(), &kept) != 0)
        return 13;
    // A plain file is copied aside; anything else (a FIFO, a link) is moved aside as it was.
    const bool plain = S_ISREG(before.st_mode);
    const int result =
        (plain ? S_ISREG(kept.st_mode) : (kept.st_mode & S_IFMT) == (before.st_mode & S_IFMT)) ? 0 : 14;
    // Ended as the application ends: the store's thumbnails still being made (of files the other
    // tests left) are waited for.
    page.reset();
    DataManager::stopBackgroundWork(30000);
    return result;
}

// A presets file that is no plain file of a preset list's size (a FIFO, whose open waits for a
// writer; a link to a device; a file of 20 MiB) leaves the page without custom presets in a
// time-limited child, and the first save keeps what lay there aside.
TEST_F(PageReading, PresetsFilesThatAreNoPlainListAreNeverReadWhole)
{
    const QString path = Viewer2DPage::customWindowsFilePath();
    const QByteArray local = QFile::encodeName(path);
    const struct
    {
        const char* name;
        std::function<bool()> make;
    } cases[] = {
        {"fifo", [&] { return ::mkfifo(local.constData(), 0600) == 0; }},
        {"link to /dev/zero", [&] { return ::symlink("/dev/zero", local.constData()) == 0; }},
        {"20 MiB",
         [&] {
             QFile file(path);
             return file.open(QIODevice::WriteOnly) && file.write("[") == 1 && file.resize(20 << 20);
         }},
    };
    for (const auto& c : cases) {
        QFile::remove(path);
        QFile::remove(path + QStringLiteral(".bad"));
        ASSERT_TRUE(c.make()) << c.name;
        const ChildResult result = runChild(QStringLiteral("page_over_hostile_presets"), {}, {}, 60000);
        EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.stdErr.right(2000).constData();
    }
}

// A write that fails (the file size limit stands in for a full disk) leaves the old file as it
// was; the name holding " (" is really deleted from the management dialog.
TEST_F(PageReading, FailedWritesKeepTheOldFileAndDeletionUsesTheKey)
{
    writePresets(R"json([{"name":"CT (thin)","width":300,"center":30},{"name":"Other","width":90,"center":9}])json");
    const QByteArray before = presetsFile();
    auto page = shownPage();
    ASSERT_EQ(page->customWindowPresets().size(), 2);

    struct rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = old;
    tight.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &tight);
    {
        ModalAnswers answers({ModalAnswers::typeText(QStringLiteral("Lost"))});
        page->windowPresetCombo()->setCurrentIndex(page->windowPresetCombo()->findText(kSaveItem));
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(presetsFile(), before) << "the old file is byte-identical";
    EXPECT_TRUE(page->customWindowPresets().contains(QStringLiteral("Lost"))) << "kept in memory";

    // Delete "CT (thin)" from the management dialog: the first row.
    const auto chooseFirstAndDelete = [](QWidget* w) {
        auto* list = w->findChild<QListWidget*>(QStringLiteral("customWindowList"));
        ASSERT_NE(list, nullptr);
        list->setCurrentRow(0);
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("删除选中"))
                QMetaObject::invokeMethod(b, "click", Qt::QueuedConnection);
    };
    const auto close = [](QWidget* w) {
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("关闭"))
                QMetaObject::invokeMethod(b, "click", Qt::QueuedConnection);
    };
    {
        ModalAnswers answers({chooseFirstAndDelete, ModalAnswers::press(QMessageBox::Yes), close});
        page->windowPresetCombo()->setCurrentIndex(page->windowPresetCombo()->findText(kManageItem));
        EXPECT_EQ(answers.texts(), QStringList{QStringLiteral("确定要删除预设 'CT (thin)' 吗？")});
    }
    EXPECT_FALSE(page->customWindowPresets().contains(QStringLiteral("CT (thin)")));
    EXPECT_FALSE(presetsFile().contains("CT (thin)"));
    EXPECT_TRUE(presetsFile().contains("Other"));
    EXPECT_EQ(page->windowPresetCombo()->currentIndex(), 0);
}

// ---------------------------------------------------------------------------------------------
// Tools across four slots

TEST_F(PageReading, ToolsAcrossFourSlotsAndMeasurementsOnTheirOwnImages)
{
    const PageSeries a = series(QStringLiteral("slotA"), 8, "1\\1");
    const PageSeries b = series(QStringLiteral("slotB"), 8, "0.5\\0.5", a.studyId.toLatin1());
    const PageSeries c = series(QStringLiteral("slotC"), 8, "2\\2", a.studyId.toLatin1());
    auto page = shownPage();
    loadAndWait(page.get(), a.seriesId);
    page->multiSeriesLayoutCombo()->setCurrentIndex(page->multiSeriesLayoutCombo()->findData(3));
    Main2DView* grid = page->main2DView();
    ASSERT_EQ(grid->getContainers().size(), 4);
    ASSERT_TRUE(page->loadSeriesToSlot(b.seriesId, 1));
    ASSERT_TRUE(page->loadSeriesToSlot(c.seriesId, 2));
    ASSERT_TRUE(pumpUntil([&] { return !page->isSlotLoading(1) && !page->isSlotLoading(2); }));
    pumpFor(100);

    LogTail log;
    page->findChild<QPushButton*>(); // the page is built
    page->onLineDistanceToolClicked();
    EXPECT_TRUE(log.contains(QStringLiteral("已激活标注工具: LineDistanceTool (共4个容器)")));
    for (SeriesViewContainer* container : grid->getContainers())
        EXPECT_FALSE(container->getActiveTools().isEmpty()) << "armed also in the empty slot";
    EXPECT_TRUE(page->cancelToolButton()->isEnabled());

    // Slot 2 (2 mm pixels): the bar between columns 10 and 50 of row 20 is 80 mm long.
    SeriesViewContainer* slot2 = grid->getContainer(2);
    SlicerView* view2 = slot2->getSubViews().at(1);
    DBDataset* image2 = view2->GetCurrentDataset();
    ASSERT_NE(image2, nullptr);
    QTest::mouseClick(view2, Qt::LeftButton, {}, at(view2, 10, 20));
    pumpFor(20);
    for (int i : {0, 1, 3})
        EXPECT_TRUE(grid->getContainer(i)->getActiveTools().isEmpty()) << i;
    EXPECT_FALSE(slot2->getActiveTools().isEmpty());
    EXPECT_TRUE(page->cancelToolButton()->isEnabled());
    QTest::mouseClick(view2, Qt::LeftButton, {}, at(view2, 50, 20));
    pumpFor(20);
    ASSERT_EQ(slot2->getAnnotations().size(), 1);
    ImageDrawObj* distance = slot2->getAnnotations().first();
    EXPECT_EQ(slot2->getAnnotationImage(distance), image2);
    EXPECT_NEAR(qobject_cast<LineDistanceTool*>(distance)->GetDistance(), 80.0, 0.5);

    // Slot 1 (0.5 mm pixels): a rectangle of 20 x 20 pixels over the bright half = 100 mm².
    page->onRectROIToolClicked();
    SeriesViewContainer* slot1 = grid->getContainer(1);
    SlicerView* view1 = slot1->getSubViews().at(0);
    DBDataset* image1 = view1->GetCurrentDataset();
    QTest::mousePress(view1, Qt::LeftButton, {}, at(view1, 36, 10));
    QTest::mouseMove(view1, at(view1, 46, 20));
    QTest::mouseMove(view1, at(view1, 56, 30));
    QTest::mouseRelease(view1, Qt::LeftButton, {}, at(view1, 56, 30));
    pumpFor(20);
    ASSERT_EQ(slot1->getAnnotations().size(), 1);
    auto* roi = qobject_cast<RectROITool*>(slot1->getAnnotations().first());
    ASSERT_NE(roi, nullptr);
    EXPECT_NEAR(roi->GetArea(), 100.0, 1.0);
    // The bone window on slot 0 for the picture: slot 0's views only.
    grid->setActiveSlot(0);
    page->windowPresetCombo()->setCurrentIndex(page->windowPresetCombo()->findText(QStringLiteral("骨窗")));
    EXPECT_EQ(grid->getContainer(0)->getSubViews().at(0)->GetWindowWidth(), 2000);
    EXPECT_EQ(grid->getContainer(0)->getSubViews().at(0)->GetWindowCenter(), 400);
    EXPECT_EQ(view2->GetWindowWidth(), 400);
    pumpFor(50);
    saveShot(page.get(), QStringLiteral("viewer2d_page_reading.png"));

    // Page slot 2 forward and back, sort slot 1 in reverse: each annotation stays with its image.
    grid->setActiveSlot(2);
    wheel(slot2->getSubViews().at(0), -120 * 3);
    pumpFor(20);
    EXPECT_NE(view2->GetCurrentDataset(), image2);
    EXPECT_FALSE(view2->GetAnnObjManager()->FindDrawObject(distance));
    wheel(slot2->getSubViews().at(0), 120 * 3);
    pumpFor(20);
    ASSERT_EQ(view2->GetCurrentDataset(), image2);
    EXPECT_TRUE(view2->GetAnnObjManager()->FindDrawObject(distance));
    EXPECT_NEAR(qobject_cast<LineDistanceTool*>(distance)->GetDistance(), 80.0, 0.5);

    page->sortContainerImages(slot1, ::ImageSortMode::SortReverse);
    pumpFor(20);
    EXPECT_EQ(slot1->getAnnotationImage(roi), image1);
    for (SlicerView* view : slot1->getSubViews()) {
        const bool holds = view->GetAnnObjManager()->FindDrawObject(roi);
        EXPECT_EQ(holds, view->GetCurrentDataset() == image1);
        if (holds)
            EXPECT_NEAR(roi->GetArea(), 100.0, 1.0);
    }
    // Its mean is that of its own image's bright half: 3000 plus the row, rows 10 to 30.
    const QString label = roi->GetLabelText();
    const int at = label.indexOf(QStringLiteral("平均值: "));
    ASSERT_GE(at, 0) << label.toStdString();
    EXPECT_NEAR(label.mid(at + 5).section(QLatin1Char('\n'), 0, 0).toDouble(), 3020.0, 1.5) << label.toStdString();

    // The cancel button: stays enabled after a cancel until the next refresh.
    page->onAngleToolClicked();
    EXPECT_TRUE(page->cancelToolButton()->isEnabled());
    page->cancelToolButton()->click();
    for (SeriesViewContainer* container : grid->getContainers())
        EXPECT_TRUE(container->getActiveTools().isEmpty());
    EXPECT_TRUE(page->cancelToolButton()->isEnabled());
    page->onDeleteUninitializedTools();
    EXPECT_FALSE(page->cancelToolButton()->isEnabled());

    LogTail clearLog;
    page->onClearAnnotationsClicked();
    EXPECT_TRUE(clearLog.contains(QStringLiteral("已清除所有标注")));
    EXPECT_TRUE(slot1->getAnnotations().isEmpty());
    EXPECT_TRUE(slot2->getAnnotations().isEmpty());
}

// Colour table on an independent slot, flips, inversion and reset of the active slot.
TEST_F(PageReading, ViewCommandsActOnTheActiveSlot)
{
    const PageSeries a = series(QStringLiteral("commands"), 8);
    auto page = shownPage();
    loadAndWait(page.get(), a.seriesId);
    SeriesViewContainer* c = page->main2DView()->getActiveContainer();
    page->syncModeCombo()->setCurrentIndex(2); // independent
    ASSERT_FALSE(c->isSyncZoomAndCenter());
    SlicerView* active = c->getActiveView();
    QComboBox* luts = page->colorLUTCombo();
    const int hot = luts->count() - 1;
    const auto type = ColorLUT::LUTType(luts->itemData(hot).toInt());
    LogTail log;
    luts->setCurrentIndex(hot);
    EXPECT_TRUE(log.contains(QStringLiteral("颜色映射已切换为: %1").arg(luts->itemText(hot))));
    EXPECT_EQ(active->m_colorLUT, type);
    ASSERT_NE(active->GetCurrentDataset(), nullptr);
    EXPECT_TRUE(active->GetCurrentDataset()->hasLutType);
    EXPECT_EQ(active->GetCurrentDataset()->lutType, int(type));
    for (SlicerView* view : c->getSubViews()) {
        if (view != active) {
            EXPECT_EQ(view->m_colorLUT, ColorLUT::Grayscale);
            EXPECT_FALSE(view->GetCurrentDataset() && view->GetCurrentDataset()->hasLutType);
        }
    }

    const QImage before = active->GetPicture().toImage();
    page->onFlipLRButtonClicked();
    EXPECT_TRUE(c->isFlippedLR());
    for (SlicerView* view : c->getSubViews())
        EXPECT_TRUE(view->m_MirrorHorizontal);
    page->onFlipTLButtonClicked();
    EXPECT_TRUE(c->isFlippedTL());
    page->inversionButton()->click();
    EXPECT_TRUE(active->GetInversion());
    pumpFor(20);
    EXPECT_NE(active->GetPicture().toImage(), before);
    page->onResetViewButtonClicked();
    pumpFor(20);
    EXPECT_FALSE(active->m_MirrorHorizontal);

    // The grid's echo of a colour table selects the box's item without choosing it again; an
    // unlisted type leaves the box alone.
    LogTail echoLog;
    page->onGlobalColorLUTChanged(luts->itemData(0).toInt());
    EXPECT_EQ(luts->currentIndex(), 0);
    page->onGlobalColorLUTChanged(9999);
    EXPECT_EQ(luts->currentIndex(), 0);
    EXPECT_FALSE(echoLog.contains(QStringLiteral("颜色映射已切换为")));
    EXPECT_EQ(active->m_colorLUT, type) << "the views keep their table";

    LogTail modeLog;
    page->interactionModeCombo()->setCurrentIndex(1);
    EXPECT_TRUE(modeLog.contains(QStringLiteral("Viewer2DPage::onInteractionModeChanged: index=1, mode=%1")
                                     .arg(page->interactionModeCombo()->itemData(1).toInt())));
}

// ---------------------------------------------------------------------------------------------
// Hand-over to the 3D page

TEST_F(PageReading, HandsReconstructableSeriesToThe3DPage)
{
    const PageSeries volume = series(QStringLiteral("volume"), 12);
    const PageSeries single = series(QStringLiteral("single"), 1, "1\\1", volume.studyId.toLatin1());
    ViewerHostWindow window;
    window.resize(1920, 1050);
    window.show();
    pumpFor(100);
    window.open2DViewer(single.seriesId);
    Viewer2DPage* page = window.viewer2DPage();
    ASSERT_TRUE(pumpUntil([&] { return !page->isLoading(); }));
    pumpFor(50);
    page->windowPresetCombo()->setCurrentIndex(page->windowPresetCombo()->findText(QStringLiteral("肺窗")));
    EXPECT_EQ(activeView(page)->GetWindowWidth(), 1500);
    EXPECT_EQ(activeView(page)->GetWindowCenter(), -600);
    // The single image cannot be built: the button offers the other series.
    EXPECT_TRUE(page->view3DButton()->isEnabled());
    EXPECT_TRUE(page->view3DButton()->toolTip().contains(QStringLiteral("点击选择其他1个可重建序列")))
        << page->view3DButton()->toolTip().toStdString();

    QSignalSpy handed(page, &Viewer2DPage::switchTo3DViewPage);
    // Cancelled choice: nothing.
    {
        ModalAnswers answers({[](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); }});
        page->view3DButton()->click();
        EXPECT_EQ(answers.answered(), 1);
    }
    EXPECT_EQ(handed.count(), 0);
    QString listed;
    {
        ModalAnswers answers({[&listed](QWidget* w) {
            auto* list = w->findChild<QListWidget*>();
            listed = list && list->currentItem() ? list->currentItem()->text() : QString();
            qobject_cast<QDialog*>(w)->accept();
        }});
        page->view3DButton()->click();
    }
    EXPECT_EQ(listed, QStringLiteral("Page volume (12层)"));
    ASSERT_EQ(handed.count(), 1);
    EXPECT_EQ(handed.first().first().toStringList(), volume.files);

    // The host opens the 3D page with the files, and it builds the volume.
    ASSERT_TRUE(pumpUntil([&] { return window.viewerPage() != nullptr; }));
    Viewer3DPage* viewer = window.viewerPage();
    ASSERT_TRUE(pumpUntil([&] { return !viewer->isLoading() && viewer->volume(); }, 40000));
    ASSERT_NE(viewer->volume()->GetVolumeData(), nullptr);
    int dims[3];
    viewer->volume()->GetVolumeData()->GetDimensions(dims);
    EXPECT_EQ(dims[0], 64);
    EXPECT_EQ(dims[2], 12);
    EXPECT_EQ(window.currentPage(), viewer);
}

TEST_F(PageReading, ThreeDButtonStatesAndDirectHandOver)
{
    const PageSeries volume = series(QStringLiteral("direct"), 10);
    auto page = shownPage();
    loadAndWait(page.get(), volume.seriesId);
    EXPECT_TRUE(page->view3DButton()->isEnabled());
    EXPECT_EQ(page->view3DButton()->toolTip(), QStringLiteral("以「Page direct」启动3D重建 (10层)"));
    QSignalSpy handed(page.get(), &Viewer2DPage::switchTo3DViewPage);
    page->view3DButton()->click();
    ASSERT_EQ(handed.count(), 1);
    EXPECT_EQ(handed.first().first().toStringList(), volume.files);

    // Slices of two sizes, alone in their study: nothing to build.
    PageSeriesSpec mixed;
    mixed.name = QStringLiteral("mixed");
    mixed.count = 6;
    const PageSeries m = makePageSeries(mixed);
    PageSeriesSpec odd = mixed;
    odd.name = QStringLiteral("mixedodd");
    odd.count = 1;
    odd.size = 32;
    odd.studyUid = m.studyId.toLatin1();
    odd.seriesUid = m.seriesId.toLatin1();
    ASSERT_EQ(makePageSeries(odd).files.size(), 7);
    loadAndWait(page.get(), m.seriesId);
    EXPECT_FALSE(page->view3DButton()->isEnabled());
    EXPECT_TRUE(page->view3DButton()->toolTip().startsWith(QStringLiteral("当前检查无可3D重建序列\n原因: ")))
        << page->view3DButton()->toolTip().toStdString();
    {
        ModalAnswers answers({ModalAnswers::press(QMessageBox::Ok)});
        page->onView3DButtonClicked();
        ASSERT_EQ(answers.texts().size(), 1);
        EXPECT_TRUE(answers.texts().first().startsWith(QStringLiteral("当前检查无可3D重建的序列\n\n原因: ")));
    }
    EXPECT_EQ(handed.count(), 1);
}
