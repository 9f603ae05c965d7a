// Region editing through the plug-in on a real view container under Xvfb: component picks on
// standard and rotated MPR planes against the test's own component sets, the highlights they
// flash, the 3D edit card's buttons end to end (region pick erase, scalpel with undo and redo
// following the 3D view's history) and a screenshot of lasso and card.
#include "MaskForge.h"

#include "AnalogScalpelObj.h"
#include "CollapsibleSection.h"
#include "MaskManager.h"
#include "PluginHost.h"
#include "RegionTestSupport.h"
#include "SegComponentPickDrawObj.h"
#include "SegmentationViewModel.h"
#include "VREditToolWidget.h"

#include "data/DBVolume.h"
#include "view2d/DrawObjManager.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/MprGeometry.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <vtkImageData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>

using namespace plugintest;
using VM = SegmentationViewModel;
using regiontest::sendMouse;

namespace {

using Voxel = std::array<int, 3>;

// Two boxes on the host's oblique 20 x 16 x 12 grid, four voxels apart along x.
struct Box
{
    // Both corners belong to the box, so each of the two boxes below has 6 x 10 x 8 = 480 voxels.
    Voxel lo, hi;
    bool contains(const Voxel& v) const
    {
        for (int a = 0; a < 3; ++a)
            if (v[a] < lo[a] || v[a] > hi[a])
                return false;
        return true;
    }
    // Distance in voxels to the nearest face: 0 on a face, negative outside. For {4, 7, 5} in
    // kBoxA the smallest gap is 4 - 2 = 2 along x, which is also the largest margin the box
    // offers.
    int margin(const Voxel& v) const
    {
        int m = 1000;
        for (int a = 0; a < 3; ++a)
            m = std::min({m, v[a] - lo[a], hi[a] - v[a]});
        return m;
    }
};
// The boxes differ only along x. A slice across y or z through one also cuts the other, while a
// slice across x through box A misses box B.
const Box kBoxA{{2, 3, 2}, {7, 12, 9}};
const Box kBoxB{{12, 3, 2}, {17, 12, 9}};

class ComponentPicksOnViews : public ::testing::Test
{
protected:
    // The container must exist before the plug-in is attached, and the mask before its colour is
    // set. The index 0 asserted here is the one fillBoxes announces later. A failed ASSERT in
    // SetUp keeps the test body from running.
    void SetUp() override
    {
        host.createContainer();
        plugin = std::make_unique<MaskForge>();
        host.attach(plugin.get());
        model = plugin->getViewModel();
        ASSERT_TRUE(model);
        model->createMask();
        ASSERT_EQ(model->maskManager()->editMaskIndex(), 0);
        // A faint blue overlay: the highlight shows through it in its own colour.
        model->maskManager()->setMaskColor(0, QColor(0, 0, 255));
        model->maskManager()->setMaskOpacity(0, 40);
    }

    // Asks for the buffer at every call, so a comparison after a pick reads the edit mask as it is
    // then. An edit mask must be set.
    unsigned char* voxels() const
    {
        return static_cast<unsigned char*>(model->maskManager()->editMaskData()->GetScalarPointer());
    }

    void fillBoxes()
    {
        unsigned char* p = voxels();
        for (int z = 0; z < kNz; ++z)
            for (int y = 0; y < kNy; ++y)
                for (int x = 0; x < kNx; ++x)
                    p[x + kNx * (y + kNy * z)] = kBoxA.contains({x, y, z}) || kBoxB.contains({x, y, z}) ? 1 : 0;
        // Writing through the raw pointer does not touch VTK's modification time, so Modified()
        // has to be called by hand; the signal then tells the mask manager's listeners that mask 0
        // changed.
        model->maskManager()->editMaskData()->Modified();
        emit model->maskManager()->maskDataModified(0);
    }

    // The voxel under a widget position by the view's public conversions (window -> image ->
    // patient -> index, rounded).
    static bool voxelAt(MPRView* view, QPoint pos, Voxel& out)
    {
        // u and v are converted in place: they enter as window coordinates and hold image
        // coordinates for the second call. If either conversion fails, `out` stays untouched.
        double u = pos.x(), v = pos.y(), device[3], index[3];
        if (!view->MprWindowToImage(u, v) || !view->MprImageToDevice(u, v, device))
            return false;
        view->DeviceToIndex(device, index);
        for (int a = 0; a < 3; ++a)
            out[a] = int(std::lround(index[a]));
        return true;
    }

    // A widget position deep inside box A on the view's current plane.
    static QPoint positionInBoxA(MPRView* view)
    {
        // Scans every third pixel and keeps the first position with the greatest margin. Depth
        // matters because the seed may differ from voxelAt by one voxel and must still lie in the
        // box. (-1, -1) means the plane shows no voxel of box A, so callers test x before
        // clicking.
        QPoint best(-1, -1);
        int bestMargin = -1;
        for (int y = 2; y < view->height() - 2; y += 3)
            for (int x = 2; x < view->width() - 2; x += 3) {
                Voxel v;
                if (voxelAt(view, QPoint(x, y), v) && kBoxA.contains(v) && kBoxA.margin(v) > bestMargin) {
                    bestMargin = kBoxA.margin(v);
                    best = QPoint(x, y);
                }
            }
        return best;
    }

    // Puts the view's plane through the middle of box A, optionally turned out of its axis.
    static void placeThroughBoxA(MPRView* view, bool rotated)
    {
        double m[16];
        view->Getmv(m);
        // Plane modes 0, 1 and 2 map to the axes z, y and x. Integer division gives the middle
        // positions 4, 7 and 5 for x, y and z, all inside box A.
        const int axis = 2 - view->GetPlaneMode();
        m[12 + axis] = (kBoxA.lo[axis] + kBoxA.hi[axis]) / 2;
        view->Setmv(m);
        if (rotated) {
            view->Getmv(m);
            // The turning axis has unit length, 0.36 + 0.64 = 1, and lies oblique to both x and y.
            const double turn[3] = {0.6, 0.8, 0.0};
            mprTurnRows(m, turn, 0.3);
            view->Setmv(m);
        }
        view->update();
        // update() only schedules a repaint; processing events here lets it happen before the
        // position search and the click.
        QApplication::processEvents();
    }

    // The prefix covers both kinds of flash, ComponentHighlight2D and the numbered
    // ComponentHighlight_0 to _2, in the three plane views.
    bool noHighlight() const
    {
        for (int i = 0; i < 3; ++i)
            for (const QString& name : host.names(i))
                if (name.startsWith(QLatin1String("ComponentHighlight")))
                    return false;
        return true;
    }

    // Pixels of `image` that differ in `without` and are red (or green).
    static int countColour(const QImage& image, const QImage& without, bool red)
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                // Unchanged pixels are skipped, which leaves out static red or green parts of the
                // view. If the sizes differ there is no comparison and every pixel is judged by
                // colour alone.
                if (without.size() == image.size() && without.pixel(x, y) == p)
                    continue;
                if (red ? (qRed(p) > 170 && qGreen(p) < 130 && qBlue(p) < 130)
                        : (qGreen(p) > 170 && qRed(p) < 130 && qBlue(p) < 150))
                    ++n;
            }
        return n;
    }

    // Members are destroyed in reverse order, so the plug-in goes before the host it was attached
    // to. `model` is a borrowed pointer obtained from the plug-in.
    PluginHost host;
    std::unique_ptr<MaskForge> plugin;
    SegmentationViewModel* model = nullptr;
};

} // namespace

// Runs 3 views x 2 orientations x 4 tools = 24 rounds. Each round refills both boxes, clicks
// inside box A and compares the whole mask with a set computed from the box bounds. An erase tool
// must clear box A; a keep tool must clear box B, the component that was not clicked.
TEST_F(ComponentPicksOnViews, PicksChangeExactlyThePickedComponentAndFlashIt)
{
    struct Tool
    {
        VM::ToolType tool;
        bool slice; // 2D: only the seed's slice
        bool erase;
    };
    const Tool tools[] = {{VM::TOOL_2D_PICK_ERASE, true, true},
                          {VM::TOOL_2D_PICK_KEEP, true, false},
                          {VM::TOOL_DELETE_COMPONENT, false, true},
                          {VM::TOOL_KEEP_COMPONENT, false, false}};
    const std::size_t n = std::size_t(kNx) * kNy * kNz;
    int grabbed = 0;
    long total = 0;
    for (int viewIndex = 0; viewIndex < 3; ++viewIndex)
        for (bool rotated : {false, true})
            for (const Tool& t : tools) {
                SCOPED_TRACE(testing::Message() << "view " << viewIndex << " rotated " << rotated << " tool "
                                                << int(t.tool));
                MPRView* view = host.mpr(viewIndex);
                ASSERT_TRUE(QTest::qWaitFor([&] { return noHighlight(); }, 3000)); // the previous flash is over
                placeThroughBoxA(view, rotated);
                model->setTool(t.tool);
                fillBoxes();
                // A copy is needed because the comparison below reads the edit mask again after
                // the click.
                const std::vector<unsigned char> before(voxels(), voxels() + n);
                const QPoint pos = positionInBoxA(view);
                ASSERT_GE(pos.x(), 0);
                Voxel clicked;
                ASSERT_TRUE(voxelAt(view, pos, clicked));
                auto* pick = qobject_cast<SegComponentPickDrawObj*>(
                    view->GetDrawObjManager()->FindDrawObject(QStringLiteral("SegComponentPickDrawObj_%1").arg(viewIndex)));
                ASSERT_TRUE(pick);
                // A spy records only what is emitted after its construction, so both must exist
                // before the click. The click is delivered synchronously, so the count can be
                // checked without waiting.
                QSignalSpy seeds(pick, &SegComponentPickDrawObj::componentSeedPicked);
                QSignalSpy flashes3D(model, &VM::componentHighlighted);
                regiontest::click(view, pos);
                ASSERT_EQ(seeds.count(), 1);
                const int axis = 2 - view->GetPlaneMode();
                // The signal carries the seed voxel in arguments 0 to 2 and the slice axis in
                // argument 3.
                EXPECT_EQ(seeds.first().at(3).toInt(), axis);
                // The seed is the voxel under the click (within the rounding of the two mappings).
                const Voxel seed{seeds.first().at(0).toInt(), seeds.first().at(1).toInt(), seeds.first().at(2).toInt()};
                for (int a = 0; a < 3; ++a)
                    EXPECT_LE(std::abs(seed[a] - clicked[a]), 1);
                ASSERT_TRUE(kBoxA.contains(seed));

                int mismatches = 0, cleared = 0;
                for (int z = 0; z < kNz; ++z)
                    for (int y = 0; y < kNy; ++y)
                        for (int x = 0; x < kNx; ++x) {
                            const Voxel v{x, y, z};
                            const std::size_t i = x + std::size_t(kNx) * (y + std::size_t(kNy) * z);
                            const Box& target = t.erase ? kBoxA : kBoxB;
                            // A 2D tool is expected to clear one slice of the voxel grid along the
                            // view's axis, even when the plane is turned. With axis z and seed z =
                            // 5, erase clears 6 x 10 = 60 voxels of box A and keep the same number
                            // in box B. With axis x, keep clears nothing, since box B starts at x
                            // = 12.
                            const bool expectCleared = target.contains(v) && (!t.slice || v[axis] == seed[axis]);
                            const bool wasCleared = before[i] && !voxels()[i];
                            cleared += wasCleared;
                            // A mismatch is a voxel that should have been cleared and was not, one
                            // cleared wrongly, or an empty one that became set.
                            mismatches += wasCleared != expectCleared || (!before[i] && voxels()[i]);
                        }
                EXPECT_EQ(mismatches, 0);
                total += cleared;

                if (t.slice) {
                    EXPECT_TRUE(host.names(viewIndex).contains(QStringLiteral("ComponentHighlight2D")));
                } else {
                    // A 3D tool must announce its component once for the 3D view and flash it in
                    // all three plane views, not just the clicked one.
                    EXPECT_EQ(flashes3D.count(), 1);
                    for (int i = 0; i < 3; ++i)
                        EXPECT_TRUE(host.names(i).contains(QStringLiteral("ComponentHighlight_%1").arg(i)));
                }
                if (t.slice && !rotated) {
                    // Erased regions flash red, kept ones green: the pixels that change when the
                    // flash is taken off the view (both pictures grabbed back to back).
                    DrawObjManager* objects = view->GetDrawObjManager();
                    ImageDrawObj* flash = objects->FindDrawObject(QStringLiteral("ComponentHighlight2D"));
                    ASSERT_TRUE(flash);
                    const QImage shown = view->grab().toImage();
                    // The flash must survive its removal, because the same pointer is pushed back
                    // below. Restoring it under the same name lets noHighlight see it again until
                    // it ends.
                    objects->RemoveDrawObject(flash);
                    const QImage after = view->grab().toImage();
                    objects->PushDrawObject(flash, QStringLiteral("ComponentHighlight2D"));
                    // (The other colour only where the outline crosses a cross line of that colour.)
                    const int own = countColour(shown, after, t.erase);
                    EXPECT_GT(own, 40);
                    // The other colour must stay under a quarter of the expected one: with 200 own
                    // pixels, at most 49.
                    EXPECT_LT(countColour(shown, after, !t.erase) * 4, own);
                    regiontest::saveScreenshot(shown, QStringLiteral("component_%1_view%2").arg(t.erase ? "erase" : "keep").arg(viewIndex));
                    ++grabbed;
                }
            }
    // Three views times the two slice tools, unrotated only, give six pictures; fewer would mean
    // that the colour checks were skipped.
    EXPECT_EQ(grabbed, 6);
    // Guards against rounds that match because nothing was expected to change: the twelve 3D
    // rounds alone should clear 12 x 480 = 5760 voxels.
    EXPECT_GT(total, 1000);
    // Every flash takes itself away after its 400 ms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return noHighlight(); }, 3000));
    // No editable mask: a press passes on without a seed.
    model->maskManager()->setEditMask(-1);
    auto* pick = qobject_cast<SegComponentPickDrawObj*>(
        host.mpr(0)->GetDrawObjManager()->FindDrawObject(QStringLiteral("SegComponentPickDrawObj_0")));
    QSignalSpy seeds(pick, &SegComponentPickDrawObj::componentSeedPicked);
    // positionInBoxA relies on the view's geometry alone, so it still works with no edit mask set,
    // when voxels() could not be used.
    regiontest::click(host.mpr(0), positionInBoxA(host.mpr(0)));
    EXPECT_EQ(seeds.count(), 0);
}

namespace {

class EditCardOnViews : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The host shows the two labelled cubes of the 3D tests.
        host.volumeImage = regiontest::makeCubesVolume();
        // The host's volume and mask are replaced before createContainer, so that the container is
        // built on the cubes.
        host.volume = std::make_unique<DBVolume>(host.volumeImage, nullptr);
        cubes = regiontest::makeCubesMask(host.volumeImage);
        host.volume->SetMask(cubes);
        host.createContainer();
        plugin = std::make_unique<MaskForge>();
        host.attach(plugin.get());
        model = plugin->getViewModel();
        ASSERT_TRUE(model);
        view3D = host.container->GetView3D();
        ASSERT_TRUE(view3D);
        if (view3D->GetMask() != cubes.Get()) {
            view3D->SetMask(cubes);
            view3D->SetupMaskLabelRendering();
        }
        // The tests read edits directly from `cubes`, so the view has to hold this very image; an
        // equal copy would leave their comparisons looking at unedited data.
        ASSERT_EQ(view3D->GetMask(), cubes.Get());
        regiontest::setLabelOpacity(view3D->GetView3DWidgetBase(), 1.0);
        card = std::make_unique<VREditToolWidget>(model);
        card->resize(220, 110);
        card->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(card.get()));
    }

    // The position is projected with the camera as it stands at the call, so compute it anew if
    // the view has moved.
    QPoint onCube(const regiontest::Cube& cube) const
    {
        double centre[3];
        regiontest::cubeCentre(cube, centre);
        return regiontest::screenOf(view3D->GetView3DWidgetBase(), host.volume.get(), centre);
    }

    PluginHost host;
    vtkSmartPointer<vtkImageData> cubes;
    std::unique_ptr<MaskForge> plugin;
    SegmentationViewModel* model = nullptr;
    View3DWidget* view3D = nullptr;
    // Declared last and therefore destroyed first, while the plug-in behind the model pointer it
    // was given still exists.
    std::unique_ptr<VREditToolWidget> card;
};

} // namespace

// Selects the tool through the card's button, clicks the projected centre of cube A and then
// checks each voxel: cube B must keep its label and the background must stay 0.
TEST_F(EditCardOnViews, PickEraseClearsTheClickedCubeAndKeepsTheOther)
{
    EXPECT_EQ(card->section()->title(), QStringLiteral("渲染修改"));
    EXPECT_TRUE(card->section()->isExpanded());
    QTest::mouseClick(card->pickEraseButton(), Qt::LeftButton);
    EXPECT_EQ(model->currentTool(), VM::TOOL_PICK_ERASE);
    EXPECT_TRUE(host.names(-1).contains(QStringLiteral("SegPickFloodFillPoint")));

    regiontest::click(view3D->GetView3DWidgetBase(), onCube(regiontest::kCubeA));
    const std::vector<unsigned char> after = regiontest::maskBytes(cubes);
    int wrong = 0, clearedA = 0;
    for (int z = 0; z < regiontest::kSide; ++z)
        for (int y = 0; y < regiontest::kSide; ++y)
            for (int x = 0; x < regiontest::kSide; ++x) {
                const unsigned char value = after[(std::size_t(z) * regiontest::kSide + y) * regiontest::kSide + x];
                if (regiontest::kCubeA.contains(x, y, z))
                    clearedA += value == 0;
                else if (regiontest::kCubeB.contains(x, y, z))
                    wrong += value != regiontest::kCubeB.label;
                else
                    wrong += value != 0;
            }
    EXPECT_EQ(wrong, 0);
    // Inclusive bounds give 20 - 8 = 12 voxels along x and 34 - 14 = 20 along y and z, so the
    // whole cube of 4800 voxels must be gone.
    EXPECT_EQ(clearedA, 12 * 20 * 20);
    EXPECT_TRUE(view3D->CanClipUndo());
}

// Takes one scalpel cut through its life: start, lasso, cut, undo, redo. The mask is compared
// right after each action, whereas the buttons may lag until the card's timer next reads the
// history, hence the waits of up to 1500 ms, three intervals.
TEST_F(EditCardOnViews, UndoAndRedoFollowTheScalpelHistoryAtTheNextPoll)
{
    EXPECT_FALSE(card->undoButton()->isEnabled());
    EXPECT_FALSE(card->redoButton()->isEnabled());
    EXPECT_EQ(card->pollTimer().interval(), 500);
    EXPECT_TRUE(card->pollTimer().isActive());
    const std::vector<unsigned char> before = regiontest::maskBytes(cubes);

    QTest::mouseClick(card->regionDeleteButton(), Qt::LeftButton);
    DrawObjManager* objects = view3D->GetDrawObjManager();
    ImageDrawObj* scalpel = objects->FindDrawObject(QStringLiteral("AnalogScalpelObj"));
    ASSERT_TRUE(scalpel);
    // Pressing the keep button while a delete scalpel is active must change nothing: same object
    // count, same pointer, still in delete mode.
    const int registered = objects->GetDrawObjectCount();
    QTest::mouseClick(card->regionKeepButton(), Qt::LeftButton); // one scalpel at a time
    EXPECT_EQ(objects->GetDrawObjectCount(), registered);
    EXPECT_EQ(objects->FindDrawObject(QStringLiteral("AnalogScalpelObj")), scalpel);
    EXPECT_TRUE(static_cast<AnalogScalpelObj*>(scalpel)->deleteMode());

    // A lasso around cube B.
    View3DWidgetBase* render = view3D->GetView3DWidgetBase();
    const QPoint b = onCube(regiontest::kCubeB);
    std::vector<QPoint> lasso;
    for (int k = 0; k < 24; ++k) {
        const double angle = 2 * M_PI * k / 24;
        // The points lie on an ellipse with radii 40 and 50, 15 degrees apart: k = 0 gives (b.x +
        // 40, b.y), k = 6 about (b.x, b.y + 50). The last point stops one step short of the first,
        // so the path is not closed by the mouse.
        lasso.emplace_back(b.x() + int(40 * std::cos(angle)), b.y() + int(50 * std::sin(angle)));
    }
    const auto bluePixels = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                // Blue must exceed both red and green by more than 60, so white and grey do not
                // count: (40, 60, 200) does, (200, 200, 200) does not.
                n += qBlue(p) > 100 && qBlue(p) > qRed(p) + 60 && qBlue(p) > qGreen(p) + 60;
            }
        return n;
    };
    // The count before drawing is subtracted later, so blue already in the rendering does not pass
    // for the lasso.
    const int blueBefore = bluePixels(render->grabFramebuffer().convertToFormat(QImage::Format_RGB32));
    sendMouse(render, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, lasso.front());
    for (const QPoint& p : lasso)
        sendMouse(render, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, p);
    // The screenshot: the lasso over the rendering beside the card.
    const QImage rendering = render->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    const QImage cardImage = card->grab().toImage();
    QImage shot(rendering.width() + cardImage.width() + 10, std::max(rendering.height(), cardImage.height()),
                QImage::Format_RGB32);
    // A new QImage has undefined contents, so the gap and the area beside the shorter picture need
    // a fill.
    shot.fill(Qt::black);
    QPainter painter(&shot);
    painter.drawImage(0, 0, rendering);
    painter.drawImage(rendering.width() + 10, 0, cardImage);
    painter.end();
    regiontest::saveScreenshot(shot, QStringLiteral("scalpel_lasso_and_card"));
    // The lasso is drawn in blue over the rendering.
    EXPECT_GT(bluePixels(rendering) - blueBefore, 80);
    sendMouse(render, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, lasso.back());

    const std::vector<unsigned char> cut = regiontest::maskBytes(cubes);
    // The release has already applied the cut, so the mask can be read at once, and the scalpel
    // has removed itself after this single use.
    EXPECT_NE(cut, before);
    EXPECT_FALSE(objects->FindDrawObject(QStringLiteral("AnalogScalpelObj")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return card->undoButton()->isEnabled(); }, 1500));
    EXPECT_FALSE(card->redoButton()->isEnabled());

    QTest::mouseClick(card->undoButton(), Qt::LeftButton);
    EXPECT_EQ(regiontest::maskBytes(cubes), before);
    // The cut was the only history entry, so undoing it leaves nothing more to undo. Redo is
    // checked next without a wait, which requires the same poll to update both buttons.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !card->undoButton()->isEnabled(); }, 1500));
    EXPECT_TRUE(card->redoButton()->isEnabled());
    QTest::mouseClick(card->redoButton(), Qt::LeftButton);
    EXPECT_EQ(regiontest::maskBytes(cubes), cut);

    // Collapsing the section hides the buttons; the poll goes on.
    card->section()->setExpanded(false);
    EXPECT_FALSE(card->undoButton()->isVisible());
    EXPECT_TRUE(card->pollTimer().isActive());
    // Redo was still enabled from the last poll although its entry has been used. Its switching
    // off shows that polling also updates the buttons while they are hidden.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !card->redoButton()->isEnabled(); }, 1500));
}
