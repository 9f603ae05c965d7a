// The image menu on every kind of view, told apart by the interfaces the views implement
// (stand-ins for the MPR, CPR and 3D views), the 2D page's global colour and filter mode, the
// DICOM tag entry, and saving screenshots as PNG files, including a save that fails.
#include "ToolTestSupport.h"

#include "view2d/DicomTagDialog.h"
#include "view2d/ImageMenuManager.h"
#include "view2d/SlicerView.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"

#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace zerova::test;

namespace {

// Gives null when the window entry is missing or has no submenu, so callers must check the result
// before triggering it.
QAction* preset(ImageMenuManager* menu, const QString& name)
{
    QAction* presets = entry(menu->menu(), "窗宽/窗位");
    return presets && presets->menu() ? entry(presets->menu(), name) : nullptr;
}

SliceSpec ctImage()
{
    // 256 pixels of value 40 fill the 16 by 16 image exactly; the two numbers must be changed
    // together. The texts set window centre 40, width 400 and the patient name, which the DICOM
    // tag test reads back.
    SliceSpec spec = ctSpec(16, 16, std::vector<std::int64_t>(256, 40));
    spec.text(0x00281050, "40").text(0x00281051, "400").text(0x00100010, "Test^Patient");
    return spec;
}

// A slice view with its own (real) menu inside an optional container and page.
struct PagedSliceView
{
    // The page matters only together with a container: with mode -1 the inPage argument has no
    // effect.
    explicit PagedSliceView(int containerMode /* -1 none, 0 independent, 1 global */, bool inPage)
    {
        image = makeSlice(ctImage());
        slicer.AddSlicer(image);
        if (containerMode >= 0) {
            container = new FakeSeriesContainer(containerMode == 1, inPage ? &page : nullptr);
            view = new SlicerView(container);
        } else {
            view = new SlicerView;
            // Ownership is taken here just for a view without a container. In the other branch
            // ownView stays empty, so the view is not deleted from two sides.
            ownView.reset(view);
        }
        view->resize(100, 100);
        view->InitSlicer(&slicer, 0);
    }
    ~PagedSliceView()
    {
        // Members are destroyed in reverse order, so slicer goes before ownView and before page,
        // which is declared first. The view may therefore outlive the slicer and has to drop its
        // references now.
        view->ClearDataReferences();
        // A container that has a parent is left to that parent; deleting it is this fixture's job
        // only when it has none.
        if (container && !container->parent())
            delete container;
    }
    FakeMain2DView page;
    FakeSeriesContainer* container = nullptr;
    SlicerView* view = nullptr;
    std::unique_ptr<SlicerView> ownView;
    DBSlicer slicer;
    DBDataset* image = nullptr;
};

} // namespace

TEST(ImageMenuKinds, EachKindOfViewGetsItsEntriesInOrder)
{
    PagedSliceView slice(-1, false);
    FakeMprView mpr;
    FakeCprView cpr;
    Fake3DView volume;
    PagedSliceView film(-1, false);
    // The film menu belongs to the same kind of slice view, switched by type. Compared with the 2D
    // list it lacks just the first entry, the screenshot export.
    film.view->GetMenuManager()->SetMenuTypeToFilm();

    const struct
    {
        const char* kind;
        ImageMenuManager* menu;
        QStringList entries;
    } cases[] = {
        {"2D slice view",
         slice.view->GetMenuManager(),
         {"导出截屏...", "暂存截屏图像", "暂存原始数据", "DICOM信息", "窗宽/窗位", "图像滤波", "颜色映射"}},
        {"MPR view", mpr.menu, {"导出截屏...", "暂存截屏图像", "暂存原始数据", "窗宽/窗位"}},
        {"CPR view", cpr.menu, {"导出截屏...", "暂存截屏图像", "暂存原始数据", "窗宽/窗位"}},
        {"3D view", volume.menu, {"导出截屏...", "暂存截屏图像", "恢复默认"}},
        {"film",
         film.view->GetMenuManager(),
         {"暂存截屏图像", "暂存原始数据", "DICOM信息", "窗宽/窗位", "图像滤波", "颜色映射"}},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.menu, nullptr) << c.kind;
        ASSERT_NE(c.menu->menu(), nullptr) << c.kind;
        EXPECT_EQ(entryTexts(c.menu->menu()), c.entries) << c.kind;
        // The preset list has 11 items for the 3D view too, although its menu offers no window
        // entry.
        EXPECT_EQ(c.menu->windowPresets().size(), 11) << c.kind;
    }
}

TEST(ImageMenuKinds, APresetSetsTheWindowOfMprAndCprViewsAndAnnouncesIt)
{
    FakeMprView mpr;
    FakeCprView cpr;
    const struct
    {
        const char* kind;
        ImageMenuManager* menu;
        CVisualObject* view;
        QList<QPair<int, int>>* calls;
    } cases[] = {{"MPR", mpr.menu, &mpr, &mpr.windowCalls}, {"CPR", cpr.menu, &cpr, &cpr.windowCalls}};
    for (const auto& c : cases) {
        QSignalSpy announced(c.view, &CVisualObject::EmitWindowWiCcChanged);
        QAction* lung = preset(c.menu, "肺窗");
        ASSERT_NE(lung, nullptr) << c.kind;
        lung->trigger();
        ASSERT_EQ(c.calls->size(), 1) << c.kind;
        // The pair is width, then centre: 1500 and -600. The signal carries them in the same
        // order, and the width check at the end confirms which is which.
        EXPECT_EQ(c.calls->at(0), qMakePair(1500, -600)) << c.kind;
        ASSERT_EQ(announced.count(), 1) << c.kind;
        EXPECT_EQ(announced.at(0).at(0).toInt(), 1500);
        EXPECT_EQ(announced.at(0).at(1).toInt(), -600);
    }
    EXPECT_DOUBLE_EQ(mpr.GetWindowWidth(), 1500.0);
}

TEST(ImageMenuKinds, ResettingThe3DViewResetsItAndRestoresTheDefaultRendering)
{
    Fake3DView volume;
    entry(volume.menu->menu(), "恢复默认")->trigger();
    // The order counts: the view is reset first, then the default rendering is restored.
    EXPECT_EQ(volume.calls, QStringList({"ResetView", "RestoreDefaultRendering"}));
}

TEST(ImageMenuKinds, ColourTablesAndFiltersGoThroughThePageInGlobalMode)
{
    // The page takes over only when the container is global and lies in a page; the view's own
    // table and filter then stay as they were. A global container without a page falls back to the
    // view but leaves no mark on the image. In the other two cases the view changes and the image
    // records the choice.
    const struct
    {
        const char* name;
        int containerMode;
        bool inPage;
        bool toPage;
        bool onView;
        bool recorded;
    } cases[] = {
        {"global container in the page", 1, true, true, false, false},
        {"global container outside a page", 1, false, false, true, false},
        {"independent container", 0, true, false, true, true},
        {"no container", -1, false, false, true, true},
    };
    for (const auto& c : cases) {
        PagedSliceView s(c.containerMode, c.inPage);
        ImageMenuManager* menu = s.view->GetMenuManager();
        // The enum value serves as an index into the submenu, so the actions must stand in the
        // order of the colour tables.
        QAction* jet = entry(menu->menu(), "颜色映射")->menu()->actions().at(ColorLUT::Jet);
        jet->trigger();
        QAction* smooth = entry(entry(menu->menu(), "图像滤波")->menu(), "平滑");
        ASSERT_NE(smooth, nullptr);
        smooth->trigger();

        const QStringList expectedCalls =
            c.toPage
                ? QStringList({QStringLiteral("lut:%1").arg(int(ColorLUT::Jet)),
                               QStringLiteral("filter:%1").arg(int(ImageFilterKernel::FilterType::SMOOTH))})
                : QStringList();
        EXPECT_EQ(s.page.calls, expectedCalls) << c.name;
        // Comparing two booleans checks both directions: the view must take the setting where
        // expected and must not take it where the page did.
        EXPECT_EQ(s.view->m_colorLUT == ColorLUT::Jet, c.onView) << c.name;
        EXPECT_EQ(s.view->m_filterType == ImageFilterKernel::FilterType::SMOOTH, c.onView) << c.name;
        EXPECT_EQ(s.image->hasLutType, c.recorded) << c.name;
        EXPECT_EQ(s.image->hasFilterType, c.recorded) << c.name;
    }
}

TEST(ImageMenuKinds, TheDicomEntryShowsTheTagsOfTheShownImageWithoutBlocking)
{
    PagedSliceView s(-1, false);
    s.view->show();
    entry(s.view->GetMenuManager()->menu(), "DICOM信息")->trigger();
    // Finding the dialog below the view shows that the view is its parent. The QPointer turns null
    // on deletion, which the end of this check relies on.
    QPointer<DicomTagDialog> dialog = s.view->findChild<DicomTagDialog*>();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    bool foundName = false;
    for (const DicomTagDialog::TagRowData& row : dialog->rowData())
        if (row.tagText == "(0010,0010)")
            foundName = row.valueText == "Test^Patient";
    EXPECT_TRUE(foundName);
    dialog->close();
    // Closing only schedules the deletion, and no event loop runs here, so the deferred delete has
    // to be delivered by hand before the pointer is tested.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());

    // Without an image there is nothing to show.
    SlicerView empty;
    entry(empty.GetMenuManager()->menu(), "DICOM信息")->trigger();
    EXPECT_EQ(empty.findChild<DicomTagDialog*>(), nullptr);
}

// ---------------------------------------------------------------------------------------------

namespace {

// Answers the save dialog with `file`, then records and closes any message box.
struct SaveAnswer
{
    // The object must exist before the menu entry is triggered, because the save dialog holds up
    // the caller until it is answered. The callback keeps a pointer to this object, so it must not
    // be copied or moved.
    explicit SaveAnswer(QString file)
        : responder(false, [this, file](QWidget* modal) {
              if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                  dialogTitle = dialog->windowTitle();
                  zerova::test::typeIntoFileDialog(dialog, file);
                  // QFileDialog declares accept() as protected, so the call goes through the
                  // public QDialog one and still lands in the override.
                  static_cast<QDialog*>(dialog)->accept(); // QFileDialog's own accept()
              } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                  messages.append(box->text());
                  box->accept();
              } else if (auto* other = qobject_cast<QDialog*>(modal)) {
                  // Any other dialog is dismissed, as an unanswered one would hang the test.
                  other->reject();
              }
          })
    {
        // A failed save opens two modal windows in turn, the file dialog and then the message box,
        // so one answer is not enough.
        responder.setRepeating(true);
    }
    QString dialogTitle;
    QStringList messages;
    // Declared last, so it is built after the title and message list that its callback fills, and
    // destroyed before them.
    ModalResponder responder;
};

// Image equality depends on the pixel format as well, and a loaded PNG need not have the format of
// its source. Both sides are brought to one format first.
QImage rgb(const QImage& image)
{
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(ImageMenuScreenshot, TheSavedPngIsTheViewsOwnRendering)
{
    PagedSliceView s(-1, false);
    s.view->show();
    const QString file = QDir(testRoot()).filePath("work/slice.png");
    SaveAnswer answer(file);
    entry(s.view->GetMenuManager()->menu(), "导出截屏...")->trigger();
    EXPECT_EQ(answer.dialogTitle, "保存截屏");
    EXPECT_TRUE(answer.messages.isEmpty());
    const QImage saved(file);
    ASSERT_FALSE(saved.isNull());
    // The value line under the mouse belongs to the hovered view only; the menu that saved the
    // picture took the mouse off the view, as it is now.
    s.view->setAttribute(Qt::WA_UnderMouse, false);
    EXPECT_EQ(rgb(saved), rgb(s.view->grab().toImage()));
}

TEST(ImageMenuScreenshot, AFailedSaveIsReportedAndWritesNothing)
{
    PagedSliceView s(-1, false);
    // A path below a regular file cannot be created, not even by root.
    const QString blocker = QDir(testRoot()).filePath("work/not-a-folder");
    {
        QFile plain(blocker);
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        plain.write("x");
    }
    // The parent of this path is the one-byte file written above, so the save has to fail whatever
    // rights the test runs with.
    const QString file = blocker + "/shot.png";
    SaveAnswer answer(file);
    entry(s.view->GetMenuManager()->menu(), "导出截屏...")->trigger();
    ASSERT_EQ(answer.messages.size(), 1);
    EXPECT_EQ(answer.messages.at(0), QStringLiteral("截屏保存失败: %1").arg(file));
    EXPECT_FALSE(QFile::exists(file));
}

TEST(ImageMenuScreenshot, The3DViewIsSavedFromItsOwnRenderingWithoutItsOuterPixels)
{
    Fake3DView volume;
    volume.resize(120, 90);
    volume.show();
    const QString file = QDir(testRoot()).filePath("work/volume.png");
    SaveAnswer answer(file);
    entry(volume.menu->menu(), "导出截屏...")->trigger();
    const QImage saved(file);
    ASSERT_FALSE(saved.isNull());
    // The saved size follows the rendering, not the 120 by 90 widget. The cut starts at (1,1), so
    // the first row and column of the rendering must be missing from the file.
    EXPECT_EQ(saved.size(), QSize(38, 28));
    EXPECT_EQ(rgb(saved), rgb(volume.rendering.copy(1, 1, 38, 28)));
}
