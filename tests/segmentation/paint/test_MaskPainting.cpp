// The overlay and the painting tools on a real view container under Xvfb, made by the plug-in
// object: overlay pixels against the MPR image on every plane (standard, paged, rotated) of an
// anisotropic identity volume and an oblique one, both read from DICOM files by the volume
// loader; brush dabs and contours against brute-force voxel sets from the view's public
// conversions; undo; and a screenshot of a painted CT.
#include "PaintingFixture.h"

#include "AIPreviewDrawer.h"
#include "BottomToolDock.h"
#include "ContourFill.h"
#include "SegmentationPanel.h"
#include "foundation/BackgroundPool.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <cstring>
#include <functional>
#include <future>

using namespace paintingtest;

namespace {

TEST_P(Painting, OverlayShowsExactlyTheStoredVoxelsOnEveryPlane)
{
    masks->addMaskFromImage(QStringLiteral("L"), maskOfL(host.volumeImage, grid), QColor(255, 0, 0));
    QApplication::processEvents();
    for (int i = 0; i < 3; ++i) {
        EXPECT_GT(compareOverlayWithImage(i), 20) << i;
        MPRView* view = host.mpr(i);
        view->SetCurSliceNum(view->GetCurSliceNum() + 1);
        QApplication::processEvents();
        EXPECT_GT(compareOverlayWithImage(i), 20) << "paged " << i;
        rotate(view, 0.35);
        EXPECT_FALSE(mprVoxelMapOf(view).axisAligned);
        EXPECT_GT(compareOverlayWithImage(i), 20) << "rotated " << i;
    }
    // A data change shows 100 ms later; hiding the mask empties the overlay at once.
    SegMaskDrawObj* overlay = object<SegMaskDrawObj>("SegMaskDrawObj_", 0);
    const auto lit = [overlay] {
        int n = 0;
        const QImage& image = overlay->overlayImage();
        for (int j = 0; j < image.height(); ++j)
            for (int i = 0; i < image.width(); ++i)
                n += image.constScanLine(j)[4 * i + 3] != 0;
        return n;
    };
    const int before = lit();
    std::memset(maskforge::maskVoxels(masks->maskAt(0)->image), 0,
                std::size_t(grid.dims[0]) * grid.dims[1] * grid.dims[2]);
    emit masks->maskDataModified(0);
    EXPECT_EQ(lit(), before);
    EXPECT_TRUE(QTest::qWaitFor([&] { return lit() == 0; }, 5000)) << lit();
    masks->mergeIntoEditMask(maskOfL(host.volumeImage, grid)); // no editable mask: refused
    masks->setEditMask(0);
    ASSERT_TRUE(masks->mergeIntoEditMask(maskOfL(host.volumeImage, grid)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return lit() > 0; }, 5000));
    masks->setMaskVisible(0, false);
    EXPECT_EQ(lit(), 0);

    // Painting never changes a geometry.
    double spacing[3];
    masks->maskAt(0)->image->GetSpacing(spacing);
    EXPECT_DOUBLE_EQ(spacing[2], host.volumeImage->GetSpacing()[2]);
}

TEST_P(Painting, ANewEmptyMaskShowsWhatIsWrittenIntoIt)
{
    SegMaskDrawObj* overlay = object<SegMaskDrawObj>("SegMaskDrawObj_", 0);
    const auto lit = [overlay] {
        int n = 0;
        const QImage& image = overlay->overlayImage();
        for (int j = 0; j < image.height(); ++j)
            for (int i = 0; i < image.width(); ++i)
                n += image.constScanLine(j)[4 * i + 3] != 0;
        return n;
    };
    const std::size_t count = std::size_t(grid.dims[0]) * grid.dims[1] * grid.dims[2];
    // Written with notice only (its modification time unchanged), then marked modified and shown
    // through a property change, then stroke by stroke into the overlay built without it while
    // another mask stays shown. Removed, it leaves nothing behind: the overlay is a whole build of
    // what is left.
    for (const int way : {0, 1, 2}) {
        if (way == 2) {
            ASSERT_GE(
                masks->takeMask(QStringLiteral("Other"), maskOfL(host.volumeImage, grid), QColor(255, 0, 0)),
                0);
            QApplication::processEvents();
        }
        const int before = lit();
        plugin->getViewModel()->createMask();
        const int index = masks->editMaskIndex();
        ASSERT_GE(index, 0);
        QApplication::processEvents();
        EXPECT_EQ(lit(), before) << way;
        vtkImageData* image = masks->maskAt(index)->image;
        std::memset(maskforge::maskVoxels(image), 1, count);
        if (way == 0) {
            emit masks->maskDataModified(index);
            QTest::qWaitFor([&] { return lit() > before + 20; }, 5000);
        } else if (way == 2) {
            for (int z = 0; z < grid.dims[2]; ++z)
                for (int y = 0; y < grid.dims[1]; ++y)
                    for (int x = 0; x < grid.dims[0]; ++x)
                        overlay->IncrementalUpdate(index, x, y, z, true);
            overlay->FlushIncrementalUpdates();
        } else {
            image->Modified();
            masks->setMaskColor(index, QColor(0, 255, 0));
            QApplication::processEvents();
        }
        EXPECT_GT(lit(), before + 20) << way;
        masks->removeMask(index);
        EXPECT_TRUE(QTest::qWaitFor([&] { return lit() == before; }, 5000)) << way << ": " << lit();
        const QImage shown = overlay->overlayImage().copy();
        if (masks->maskCount() > 0) {
            ASSERT_TRUE(overlay->rebuildOverlay());
            EXPECT_EQ(shown, overlay->overlayImage()) << way;
        }
    }
}

TEST_P(Painting, AStrokeIntoTheFirstEmptyMaskShowsWhatAWholeBuildShows)
{
    // The first mask is made empty: its overlays are built (twice: added, then the tool) on the
    // same pixels and show nothing. A stroke then composes its region into those pixels; a whole
    // build of the same slice must give the same picture.
    SegMaskDrawObj* overlay = object<SegMaskDrawObj>("SegMaskDrawObj_", 0);
    plugin->getViewModel()->createMask();
    const int index = masks->editMaskIndex();
    ASSERT_GE(index, 0);
    QApplication::processEvents();
    ASSERT_FALSE(overlay->overlayImage().isNull());
    EXPECT_EQ(litPixels(0), 0);
    const uchar* pixels = overlay->overlayImage().constBits();
    overlay->FullRefresh();
    EXPECT_EQ(overlay->overlayImage().constBits(), pixels); // written over, not made anew
    EXPECT_EQ(litPixels(0), 0);

    std::uint8_t* voxels = maskforge::maskVoxels(masks->maskAt(index)->image);
    const int x0 = grid.dims[0] / 4, y0 = grid.dims[1] / 4;
    for (int z = 0; z < grid.dims[2]; ++z)
        for (int y = y0; y < y0 + 6; ++y)
            for (int x = x0; x < x0 + 8; ++x) {
                voxels[x + grid.dims[0] * (y + grid.dims[1] * z)] = 1;
                overlay->IncrementalUpdate(index, x, y, z, true);
            }
    overlay->FlushIncrementalUpdates();
    const QImage stroked = overlay->overlayImage().copy();
    EXPECT_GT(litPixels(0), 20);
    overlay->rebuildOverlay();
    EXPECT_EQ(stroked, overlay->overlayImage());
}

TEST_P(Painting, MasksChangedInARowAreComposedOnceAndShownAsAWholeBuild)
{
    // A series reopened with its masks adds them one after another, an undone list step removes
    // several, a property is set on every mask in turn: each view composes its overlay once for
    // all of them, one view per turn of the event loop, and what it shows equals a whole build. A new
    // empty mask (新建) adds nothing to what is shown, nor does recolouring or removing a mask
    // that shows nothing (empty or hidden) change anything: no view composes anything for it.
    const std::size_t count = std::size_t(grid.dims[0]) * grid.dims[1] * grid.dims[2];
    const auto addFive = [&] {
        for (int k = 0; k < 5; ++k) {
            vtkSmartPointer<vtkImageData> image = maskOfL(host.volumeImage, grid);
            std::uint8_t* voxels = maskforge::maskVoxels(image);
            if (k > 0) { // a block of its own per mask, across every slice
                std::memset(voxels, 0, count);
                for (int z = 0; z < grid.dims[2]; ++z)
                    for (int y = k; y < k + 4; ++y)
                        for (int x = 2 * k; x < 2 * k + 5; ++x)
                            voxels[x + grid.dims[0] * (y + grid.dims[1] * z)] = 1;
            }
            ASSERT_GE(masks->takeMask(QStringLiteral("Mask_%1").arg(k), image, QColor::fromHsv(60 * k, 255, 255)), 0);
        }
    };
    const struct
    {
        const char* what;
        std::function<void()> change;
        int builds = 1; // at most, per view
    } changes[] = {{"five masks added", addFive},
                   {"a new empty mask", [&] { plugin->getViewModel()->createMask(); }, 0},
                   {"the new empty mask recoloured",
                    [&] { masks->setMaskColor(masks->maskCount() - 1, QColor(0, 0, 255)); }, 0},
                   {"the new empty mask removed", [&] { masks->removeMask(masks->maskCount() - 1); }, 0},
                   {"a mask hidden", [&] { masks->setMaskVisible(1, false); }},
                   {"the hidden mask recoloured", [&] { masks->setMaskColor(1, QColor(0, 0, 255)); }, 0},
                   {"a mask with what its reader knows of it added and removed, then the hidden mask removed",
                    [&] {
                        // Composed where it lies, and taken away there: the hidden mask was
                        // still never composed.
                        vtkSmartPointer<vtkImageData> image = maskOfL(host.volumeImage, grid);
                        const int read = masks->takeMask(QStringLiteral("read"), image, QColor(255, 0, 255),
                                                         maskforge::factsOfMask(image));
                        ASSERT_GE(read, 0);
                        for (int view = 0; view < 3; ++view)
                            host.mpr(view)->repaint();
                        masks->removeMask(read);
                        for (int view = 0; view < 3; ++view)
                            host.mpr(view)->repaint();
                        masks->removeMask(1);
                    },
                    0},
                   {"every mask recoloured",
                    [&] {
                        for (int k = 0; k < masks->maskCount(); ++k)
                            masks->setMaskColor(k, QColor::fromHsv(60 * k + 30, 200, 255));
                    }},
                   {"three masks removed", [&] {
                        for (int k = 0; k < 3; ++k)
                            masks->removeMask(masks->maskCount() - 1);
                    }}};
    const auto waiting = [&] {
        for (int view = 0; view < 3; ++view)
            if (object<SegMaskDrawObj>("SegMaskDrawObj_", view)->waitsToCompose())
                return true;
        return false;
    };
    for (const auto& change : changes) {
        std::array<int, 3> before{};
        for (int view = 0; view < 3; ++view)
            before[view] = object<SegMaskDrawObj>("SegMaskDrawObj_", view)->overlayBuildCount();
        change.change();
        QCoreApplication::sendPostedEvents(); // a turn of the event loop
        const auto builds = [&] {
            int n = 0;
            for (int view = 0; view < 3; ++view)
                n += object<SegMaskDrawObj>("SegMaskDrawObj_", view)->overlayBuildCount() - before[view];
            return n;
        };
        EXPECT_LE(builds(), 1) << change.what << ": whole overlays composed in the first turn";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !waiting(); }, 2000)) << change.what;
        for (int view = 0; view < 3; ++view)
            host.mpr(view)->repaint();
        QApplication::processEvents();
        for (int view = 0; view < 3; ++view) {
            SegMaskDrawObj* overlay = object<SegMaskDrawObj>("SegMaskDrawObj_", view);
            EXPECT_LE(overlay->overlayBuildCount() - before[view], change.builds)
                << change.what << ", view " << view;
            const QImage shown = overlay->overlayImage().copy();
            EXPECT_GT(litPixels(view), 20) << change.what << ", view " << view;
            ASSERT_TRUE(overlay->rebuildOverlay());
            EXPECT_EQ(shown, overlay->overlayImage()) << change.what << ", view " << view;
        }
    }

    // A mask added with what its reader knows of it: each view composes the pixels over it alone,
    // one view per turn as well.
    QApplication::processEvents();
    std::array<int, 3> whole{}, regions{};
    const auto composed = [&](const std::array<int, 3>& counts, int (SegMaskDrawObj::*count)() const) {
        int n = 0;
        for (int view = 0; view < 3; ++view)
            n += (object<SegMaskDrawObj>("SegMaskDrawObj_", view)->*count)() - counts[std::size_t(view)];
        return n;
    };
    // Each view shows what a whole build shows.
    const auto expectWholeBuilds = [&](const char* when) {
        for (int view = 0; view < 3; ++view) {
            SegMaskDrawObj* overlay = object<SegMaskDrawObj>("SegMaskDrawObj_", view);
            const QImage shown = overlay->overlayImage().copy();
            ASSERT_TRUE(overlay->rebuildOverlay());
            EXPECT_EQ(shown, overlay->overlayImage()) << when << ", view " << view;
        }
    };
    for (int view = 0; view < 3; ++view) {
        whole[std::size_t(view)] = object<SegMaskDrawObj>("SegMaskDrawObj_", view)->overlayBuildCount();
        regions[std::size_t(view)] = object<SegMaskDrawObj>("SegMaskDrawObj_", view)->regionBuildCount();
    }
    vtkSmartPointer<vtkImageData> image = maskOfL(host.volumeImage, grid);
    const int read =
        masks->takeMask(QStringLiteral("read"), image, QColor(255, 0, 255), maskforge::factsOfMask(image));
    ASSERT_GE(read, 0);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(composed(regions, &SegMaskDrawObj::regionBuildCount), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !waiting(); }, 2000));
    EXPECT_EQ(composed(regions, &SegMaskDrawObj::regionBuildCount), 3);
    EXPECT_EQ(composed(whole, &SegMaskDrawObj::overlayBuildCount), 0);
    expectWholeBuilds("after the addition");

    // A write of that mask announced without saying where (an edit of the whole mask): each
    // view's refresh after the edit's pause composes the whole overlay, one view per turn too.
    for (int view = 0; view < 3; ++view)
        whole[std::size_t(view)] = object<SegMaskDrawObj>("SegMaskDrawObj_", view)->overlayBuildCount();
    std::memset(maskforge::maskVoxels(image), 1, count / 2);
    image->Modified();
    emit masks->maskDataModified(read);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return composed(whole, &SegMaskDrawObj::overlayBuildCount) > 0; }, 2000));
    EXPECT_EQ(composed(whole, &SegMaskDrawObj::overlayBuildCount), 1)
        << "at the first composition after the pause";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !waiting(); }, 2000));
    EXPECT_EQ(composed(whole, &SegMaskDrawObj::overlayBuildCount), 3);
    expectWholeBuilds("after the write");
}

TEST_P(Painting, BrushDabsWriteTheBruteForceVoxelSet)
{
    struct Case { int view; bool rotated; double zoom; int mode; };
    std::vector<Case> cases;
    for (int view = 0; view < 3; ++view)
        for (bool rotated : {false, true})
            cases.push_back({view, rotated, rotated ? 0.6 : 3.0, view == 1 ? 1 : 0});
    plugin->getViewModel()->createMask();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "view " << c.view << " rotated " << c.rotated << " mode " << c.mode);
        MPRView* view = host.mpr(c.view);
        if (c.rotated)
            rotate(view, 0.3);
        zoomAboutMiddle(view, c.zoom);
        plugin->getViewModel()->setTool(c.mode == 0 ? SegmentationViewModel::TOOL_BRUSH_ADD
                                                    : SegmentationViewModel::TOOL_BRUSH_SUBTRACT);
        plugin->getViewModel()->setBrushSize(3);
        std::uint8_t* voxels = editVoxels();
        std::memset(voxels, c.mode == 0 ? 0 : 1, std::size_t(grid.dims[0]) * grid.dims[1] * grid.dims[2]);
        const std::set<Voxel> before = setVoxels();
        // A press in the middle of the view, through the view's own event routing.
        const QPoint press(view->width() / 2 + 3, view->height() / 2 - 2);
        QTest::mousePress(view, Qt::LeftButton, {}, press);
        QTest::mouseRelease(view, Qt::LeftButton, {}, press);
        double u = press.x(), v = press.y();
        view->MprWindowToImage(u, v);
        const MprVoxelMap map = mprVoxelMapOf(view);
        std::set<Voxel> expected;
        const double r = 1.5;
        if (map.axisAligned) {
            int centre[3];
            ASSERT_TRUE(mprImageToVoxel(view, u, v, centre));
            const int n = map.sliceAxis;
            for (int z = 0; z < grid.dims[2]; ++z)
                for (int y = 0; y < grid.dims[1]; ++y)
                    for (int x = 0; x < grid.dims[0]; ++x) {
                        const int p[3] = {x, y, z};
                        if (p[n] != centre[n])
                            continue;
                        double d2 = 0;
                        for (int a = 0; a < 3; ++a)
                            d2 += std::pow((p[a] - centre[a]) * grid.spacing[a], 2);
                        if (d2 <= r * r + 1e-9)
                            expected.insert({x, y, z});
                    }
        } else {
            for (int l = 0; l < 2 * map.height; ++l)
                for (int k = 0; k < 2 * map.width; ++k) {
                    const double dx = (k * 0.5 - u) * map.pixelSpacingX, dy = (l * 0.5 - v) * map.pixelSpacingY;
                    int voxel[3];
                    if (dx * dx + dy * dy <= r * r && mprImageToVoxel(view, k * 0.5, l * 0.5, voxel) &&
                        insideGrid({voxel[0], voxel[1], voxel[2]}))
                        expected.insert({voxel[0], voxel[1], voxel[2]});
                }
        }
        ASSERT_FALSE(expected.empty());
        const std::set<Voxel> after = setVoxels();
        std::set<Voxel> written;
        if (c.mode == 0)
            written = after;
        else
            for (const Voxel& voxel : before)
                if (!after.count(voxel))
                    written.insert(voxel);
        EXPECT_EQ(written, expected);
        zoomAboutMiddle(view, 1.0);
    }
}

TEST_P(Painting, ContoursFillTheirInsideOnTheShownSlice)
{
    plugin->getViewModel()->createMask();
    plugin->getViewModel()->setTool(SegmentationViewModel::TOOL_CONTOUR_ADD);
    struct Case { const char* name; int view; bool rotated; std::vector<QPoint> points; };
    const std::vector<Case> cases = {
        {"square", 0, false, {{-60, -60}, {60, -60}, {60, 60}, {-60, 60}}},
        {"concave", 1, false, {{-70, -50}, {70, -50}, {70, 0}, {0, 0}, {0, 60}, {-70, 60}}},
        {"figure eight", 2, true, {{-60, -60}, {60, 60}, {60, -60}, {-60, 60}}},
        {"off widget", 0, true, {{-2000, -40}, {40, -40}, {40, 2000}, {-2000, 2000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MPRView* view = host.mpr(c.view);
        if (c.rotated)
            rotate(view, 0.3);
        std::memset(editVoxels(), 0, std::size_t(grid.dims[0]) * grid.dims[1] * grid.dims[2]);
        std::vector<QPoint> points;
        const QPoint centre(view->width() / 2, view->height() / 2);
        for (const QPoint& p : c.points)
            points.push_back(centre + p);
        object<ContourRoiDrawObj>("ContourRoiDrawObj_", c.view)->fillContour(points, 1);
        std::set<Voxel> expected, uncertain;
        contourVoxels(view, points, expected, uncertain);
        ASSERT_FALSE(expected.empty());
        std::set<Voxel> written = setVoxels();
        for (const Voxel& v : uncertain) {
            written.erase(v);
            expected.erase(v);
        }
        EXPECT_EQ(written, expected);
    }
}

TEST_P(Painting, StrokesAndContoursAreSingleByteExactUndoSteps)
{
    plugin->getViewModel()->createMask();
    plugin->getViewModel()->setTool(SegmentationViewModel::TOOL_BRUSH_ADD);
    plugin->getViewModel()->setBrushSize(2);
    MPRView* view = host.mpr(0);
    BrushDrawObj* brush = object<BrushDrawObj>("BrushDrawObj_", 0);
    SegMaskDrawObj* overlay = object<SegMaskDrawObj>("SegMaskDrawObj_", 0);
    const std::size_t n = std::size_t(grid.dims[0]) * grid.dims[1] * grid.dims[2];
    const std::vector<std::uint8_t> empty(editVoxels(), editVoxels() + n);

    // A stroke of many dabs: one step; the overlay patched during the stroke equals a rebuild.
    ASSERT_TRUE(brush->beginStroke(5.5, 5.5));
    for (int s = 1; s <= 10; ++s)
        brush->continueStroke(5.5 + s, 5.5 + 0.5 * s);
    const QImage patched = overlay->overlayImage().copy();
    ASSERT_TRUE(overlay->rebuildOverlay());
    EXPECT_EQ(patched, overlay->overlayImage());
    brush->endStroke();
    const std::vector<std::uint8_t> stroked(editVoxels(), editVoxels() + n);
    EXPECT_NE(stroked, empty);
    EXPECT_TRUE(masks->canUndo());
    EXPECT_TRUE(overlaysSettle());
    const QImage settled = overlay->overlayImage().copy();
    overlay->rebuildOverlay();
    EXPECT_EQ(settled, overlay->overlayImage());

    ASSERT_TRUE(masks->undo());
    EXPECT_EQ(std::vector<std::uint8_t>(editVoxels(), editVoxels() + n), empty);
    EXPECT_EQ(masks->historyPosition(masks->editMaskIndex()), 0); // no voxel step left (the tool's own new mask is a step of the list)
    ASSERT_TRUE(masks->redo());
    EXPECT_EQ(std::vector<std::uint8_t>(editVoxels(), editVoxels() + n), stroked);

    // An erase where nothing is set records nothing.
    ASSERT_TRUE(masks->undo());
    brush->mode = 1;
    ASSERT_TRUE(brush->beginStroke(20.5, 20.5));
    brush->endStroke();
    EXPECT_EQ(masks->historyPosition(masks->editMaskIndex()), 0); // no voxel step left (the tool's own new mask is a step of the list)
    EXPECT_TRUE(masks->canRedo());

    // A contour after the undo: one step, and the redo of the stroke is gone.
    const QPoint c(view->width() / 2, view->height() / 2);
    object<ContourRoiDrawObj>("ContourRoiDrawObj_", 0)
        ->fillContour({c + QPoint(-40, -40), c + QPoint(40, -40), c + QPoint(40, 40), c + QPoint(-40, 40)}, 1);
    const std::vector<std::uint8_t> contoured(editVoxels(), editVoxels() + n);
    EXPECT_NE(contoured, empty);
    EXPECT_FALSE(masks->canRedo());
    ASSERT_TRUE(masks->undo());
    EXPECT_EQ(std::vector<std::uint8_t>(editVoxels(), editVoxels() + n), empty);
    EXPECT_EQ(masks->historyPosition(masks->editMaskIndex()), 0); // no voxel step left (the tool's own new mask is a step of the list)
}

// A contour and an edit of the whole mask say where they wrote: the next proposal's scan reads
// again only the slices of constant z they changed (a contour its slices, the edit the slices
// from its first changed voxel to its last), and finds the key slices a scan of the whole mask
// finds. A new mask is known to be empty: its first scan, too, reads only what was written; a
// mask an edit emptied is known empty once the mask list counted it, and is not read at all.
TEST_P(Painting, ContoursAndMaskEditsHaveOnlyTheirSlicesScannedAgain)
{
    plugin->getViewModel()->createMask();
    plugin->getViewModel()->setTool(SegmentationViewModel::TOOL_CONTOUR_ADD);
    ASSERT_TRUE(masks->isInterpolationEnabled());
    const int nx = grid.dims[0], ny = grid.dims[1], nz = grid.dims[2];
    const std::size_t n = std::size_t(nx) * ny * nz;
    const auto voxels = [&] { return std::vector<std::uint8_t>(editVoxels(), editVoxels() + n); };
    // The slices of constant z where two states of the mask differ.
    const auto changedSlices = [&](const std::vector<std::uint8_t>& before,
                                   const std::vector<std::uint8_t>& after) {
        std::vector<int> slices;
        for (int z = 0; z < nz; ++z)
            for (std::size_t i = std::size_t(z) * nx * ny; i < std::size_t(z + 1) * nx * ny; ++i)
                if (before[i] != after[i]) {
                    slices.push_back(z);
                    break;
                }
        return slices;
    };
    const auto keySlicesOfWholeMask = [&] {
        const int axis = masks->interpolationAxis();
        std::vector<int> keys;
        const std::vector<std::uint8_t> now = voxels();
        for (int s = 0; s < grid.dims[axis]; ++s) {
            bool set = false;
            for (int z = 0; z < nz && !set; ++z)
                for (int y = 0; y < ny && !set; ++y)
                    for (int x = 0; x < nx && !set; ++x)
                        set = (axis == 0   ? x
                               : axis == 1 ? y
                                           : z) == s &&
                              now[(std::size_t(z) * ny + y) * nx + x];
            if (set)
                keys.push_back(s);
        }
        return keys;
    };
    // The slices the scan after a change reads.
    const auto scanAfter = [&](const std::function<void()>& change) -> qint64 {
        const qint64 before = masks->keySliceScanSlicesRead();
        change();
        if (!QTest::qWaitFor(
                [&] { return masks->keySliceScanSlicesRead() != before && !masks->isInterpolationBusy(); },
                5000))
            return -1;
        return masks->keySliceScanSlicesRead() - before;
    };
    MPRView* view = host.mpr(0);
    const QPoint c(view->width() / 2, view->height() / 2);
    const auto contour = [&](int half) {
        object<ContourRoiDrawObj>("ContourRoiDrawObj_", 0)
            ->fillContour({c + QPoint(-half, -half), c + QPoint(half, -half), c + QPoint(half, half),
                           c + QPoint(-half, half)},
                          1);
    };

    // The new mask is known to be empty: its first scan reads only the slices the contour wrote.
    std::vector<std::uint8_t> before = voxels();
    const qint64 firstRead = scanAfter([&] { contour(60); });
    std::vector<int> changed = changedSlices(before, voxels());
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(firstRead, qint64(changed.size()));
    EXPECT_LT(firstRead, nz);
    EXPECT_EQ(masks->lastKeySlices(), keySlicesOfWholeMask());

    view->SetCurSliceNum(view->GetCurSliceNum() + 3);
    before = voxels();
    const qint64 contourRead = scanAfter([&] { contour(50); });
    changed = changedSlices(before, voxels());
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(contourRead, qint64(changed.size()));
    EXPECT_EQ(masks->lastKeySlices(), keySlicesOfWholeMask());

    // The erosion empties the contours (each one slice thick). The mask list's count of the
    // eroded mask knows it empty: the interpolation reads none of it, and the slices the erosion
    // wrote wait for the next scan.
    before = voxels();
    const qint64 readBeforeErosion = masks->keySliceScanSlicesRead();
    plugin->getViewModel()->erodeEditMask(3);
    changed = changedSlices(before, voxels());
    ASSERT_FALSE(changed.empty()) << "the erosion changed nothing";
    ASSERT_TRUE(keySlicesOfWholeMask().empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !masks->isInterpolationBusy(); }, 5000));
    QTest::qWait(300); // past the proposal's debounce
    EXPECT_TRUE(masks->maskAt(masks->editMaskIndex())->knownEmpty());
    EXPECT_EQ(masks->keySliceScanSlicesRead(), readBeforeErosion);
    const std::vector<int> eroded = changed;

    // The undo writes the slices back: the scan reads those, the ones the erosion wrote.
    before = voxels();
    const qint64 undoRead = scanAfter([&] { ASSERT_TRUE(masks->undo()); });
    changed = changedSlices(before, voxels());
    EXPECT_EQ(changed, eroded);
    EXPECT_EQ(undoRead, qint64(changed.back() - changed.front() + 1));
    EXPECT_LT(undoRead, nz);
    EXPECT_EQ(masks->lastKeySlices(), keySlicesOfWholeMask());
}

// A mask written in this session is read, on each view, only where the manager's summaries of its
// slices say it may hold voxels: an axial slice away from every slice it wrote is not read at all,
// a sagittal slice only across the slices it wrote. After each edit of a table (contours and a
// stroke on each view, an edit of the whole mask, its undo and redo, a write announced without
// saying where, a merge) every view, paged as well, shows exactly the voxels under its pixels.
TEST_P(Painting, AMaskWrittenHereIsReadOnlyWhereItsSlicesMayHoldIt)
{
    plugin->getViewModel()->createMask();
    plugin->getViewModel()->setTool(SegmentationViewModel::TOOL_CONTOUR_ADD);
    const auto overlayOf = [&](int view) { return object<SegMaskDrawObj>("SegMaskDrawObj_", view); };
    const auto settle = [&] {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !masks->isInterpolationBusy(); }, 5000));
        ASSERT_TRUE(overlaysSettle()); // past the refresh after an edit
    };
    // Every overlay pixel is lit exactly where the mask's voxel under its centre is set (the
    // only mask), on the view's slice and two slices either side of it.
    const auto expectShownExactly = [&](const char* what) {
        for (int index = 0; index < 3; ++index) {
            MPRView* view = host.mpr(index);
            const int shownSlice = view->GetCurSliceNum();
            for (int delta : {0, 2, -2}) {
                view->SetCurSliceNum(shownSlice + delta);
                QApplication::processEvents();
                SegMaskDrawObj* overlay = overlayOf(index);
                const QImage& image = overlay->overlayImage();
                const MprVoxelMap map = mprVoxelMapOf(view).refined(overlay->overlayRefinement());
                ASSERT_EQ(image.width(), map.width);
                ASSERT_EQ(image.height(), map.height);
                std::vector<std::uint8_t> under(std::size_t(map.width) * map.height);
                map.sampleRegion(editVoxels(), 0, 0, map.width - 1, map.height - 1, under.data());
                int wrong = 0, lit = 0;
                for (int j = 0; j < map.height; ++j)
                    for (int i = 0; i < map.width; ++i) {
                        const bool on = image.constScanLine(j)[4 * i + 3] != 0;
                        lit += on;
                        wrong += on != (under[std::size_t(i) + std::size_t(j) * map.width] != 0);
                    }
                EXPECT_EQ(wrong, 0) << what << ", view " << index << ", slice " << view->GetCurSliceNum();
                if (delta == 0)
                    EXPECT_GT(lit, 0) << what << ", view " << index;
            }
            view->SetCurSliceNum(shownSlice);
            QApplication::processEvents();
        }
    };
    const auto pixelsOf = [&](int index) {
        const QImage& image = overlayOf(index)->overlayImage();
        return qint64(image.width()) * image.height();
    };
    const auto contourOn = [&](int index, int half) {
        MPRView* view = host.mpr(index);
        const QPoint c(view->width() / 2, view->height() / 2);
        object<ContourRoiDrawObj>("ContourRoiDrawObj_", index)
            ->fillContour({c + QPoint(-half, -half), c + QPoint(half, -half), c + QPoint(half, half),
                           c + QPoint(-half, half)},
                          1);
    };

    // A contour on the axial view: two slices on, the axial overlay reads nothing of the mask; the
    // sagittal and coronal ones read it across that one slice alone.
    MPRView* axial = host.mpr(0);
    contourOn(0, 30);
    settle();
    const int contourSlice = axial->GetCurSliceNum();
    axial->SetCurSliceNum(contourSlice + 2);
    QApplication::processEvents();
    overlayOf(0)->overlayImage();
    EXPECT_EQ(overlayOf(0)->maskPixelsRead(), 0);
    for (int index : {1, 2}) {
        ASSERT_TRUE(overlayOf(index)->rebuildOverlay());
        EXPECT_GT(overlayOf(index)->maskPixelsRead(), 0) << "view " << index;
        EXPECT_LT(overlayOf(index)->maskPixelsRead(), pixelsOf(index) / 2) << "view " << index;
    }
    axial->SetCurSliceNum(contourSlice);
    QApplication::processEvents();
    expectShownExactly("a contour on the axial view");

    BrushDrawObj* brush = object<BrushDrawObj>("BrushDrawObj_", 2);
    const struct
    {
        const char* what;
        std::function<void()> edit;
    } edits[] = {
        {"a contour on the sagittal view", [&] { contourOn(1, 20); }},
        {"a brush stroke on the coronal view",
         [&] {
             plugin->getViewModel()->setTool(SegmentationViewModel::TOOL_BRUSH_ADD);
             plugin->getViewModel()->setBrushSize(2);
             ASSERT_TRUE(brush->beginStroke(3.5, 3.5));
             for (int s = 1; s <= 8; ++s)
                 brush->continueStroke(3.5 + s, 3.5 + 0.5 * s);
             brush->endStroke();
         }},
        {"a dilation of the whole mask", [&] { plugin->getViewModel()->dilateEditMask(3); }},
        {"its undo", [&] { ASSERT_TRUE(masks->undo()); }},
        {"its redo", [&] { ASSERT_TRUE(masks->redo()); }},
        {"a write announced without saying where",
         [&] {
             std::uint8_t* voxels = editVoxels();
             for (std::size_t i = voxelCount() - 7; i < voxelCount(); ++i)
                 voxels[i] = 1;
             masks->editMaskData()->Modified();
             emit masks->maskDataModified(masks->editMaskIndex());
         }},
        {"the L merged in", [&] { ASSERT_TRUE(masks->mergeIntoEditMask(maskOfL(host.volumeImage, grid))); }},
    };
    for (const auto& edit : edits) {
        edit.edit();
        settle();
        expectShownExactly(edit.what);
    }
}

// A study large enough for a worker to bring its masks' pages in, its views, and an AI preview
// in fresh zeroed memory written on the slice x = 128 (a block), whose pages a worker brings in
// while every other thread of the pool is held: they stay missing until `release`.
struct UnbackedPreview
{
    static constexpr int dims[3] = {256, 256, 136};
    PluginHost host;
    std::unique_ptr<MaskForge> plugin;
    vtkSmartPointer<vtkImageData> preview;
    maskforge::WrittenSlices written;
    std::promise<void> held;

    UnbackedPreview()
    {
        auto ct = vtkSmartPointer<vtkImageData>::New();
        ct->SetDimensions(dims);
        ct->SetSpacing(0.8, 0.8, 1.0);
        ct->AllocateScalars(VTK_SHORT, 1);
        std::memset(ct->GetScalarPointer(), 0, std::size_t(dims[0]) * dims[1] * dims[2] * sizeof(short));
        host.volumeImage = ct;
        host.volume = std::make_unique<DBVolume>(ct, nullptr);
        plugin = std::make_unique<MaskForge>();
        host.attach(plugin.get());
        preview = vtkSmartPointer<vtkImageData>::New();
        preview->SetDimensions(dims);
        preview->SetSpacing(ct->GetSpacing());
        EXPECT_TRUE(maskforge::allocateZeroedMaskScalars(preview));
        std::uint8_t* voxels = maskforge::maskVoxels(preview);
        for (int z = 50; z < 90; ++z)
            for (int y = 100; y < 160; ++y)
                voxels[128 + std::size_t(dims[0]) * (y + std::size_t(dims[1]) * z)] = 1;
        written.reset(0, dims[0]);
        written.mark(128);
        QThreadPool* pool = BackgroundPool::instance();
        const std::shared_future<void> released = held.get_future().share();
        for (int i = 0; i < pool->maxThreadCount(); ++i)
            pool->start([released] { released.wait(); });
        maskforge::backVoxelsInBackground(preview);
        EXPECT_TRUE(maskforge::voxelsBeingBacked(preview));
    }
    ~UnbackedPreview()
    {
        release();
        BackgroundPool::instance()->waitForDone();
    }
    void release()
    {
        if (!released) {
            released = true;
            held.set_value();
        }
    }
    bool released = false;
};

// Its outline is drawn at once on the axial view (which reads one slice of constant z of it) but
// waits for the worker on the sagittal and coronal views, whose planes cross every page; once
// the worker is done the outline shows there too.
TEST(UnbackedPreviewOnTheViews, TheOutlineWaitsForThePagesWhereThePlaneCrossesThemAll)
{
    UnbackedPreview study;
    PluginHost& host = study.host;
    // Each view through the block.
    host.mpr(0)->SetCurSliceNum(70);
    for (int i = 1; i < 3; ++i) {
        MPRView* view = host.mpr(i);
        view->SetCurSliceNum(view->GetPlaneMode() == MPRView::Sagittal ? 128 : 130);
    }
    QApplication::processEvents();
    const auto outlinePixels = [&](int i) {
        const QImage shot = host.mpr(i)->grab().toImage();
        int count = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                count += std::abs(c.red() - 80) < 12 && std::abs(c.green() - 140) < 12 &&
                         std::abs(c.blue() - 255) < 12;
            }
        return count;
    };
    for (int i = 0; i < 3; ++i)
        qobject_cast<SegMaskDrawObj*>(
            host.mpr(i)->GetDrawObjManager()->FindDrawObject(QStringLiteral("SegMaskDrawObj_%1").arg(i)))
            ->showAIPreview(study.preview, study.written);
    QApplication::processEvents();
    EXPECT_GT(outlinePixels(0), 20) << "the axial view";
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(outlinePixels(i), 0) << "view " << i << " drew before the pages were there";

    study.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !maskforge::voxelsBeingBacked(study.preview); }, 10000));
    QTest::qWaitFor([&] { return outlinePixels(1) > 20 && outlinePixels(2) > 20; }, 5000);
    for (int i = 1; i < 3; ++i)
        EXPECT_GT(outlinePixels(i), 20) << "view " << i;
}

// Kept (保留为新) or merged into the editable mask, the preview is read on its written slices: the
// decision waits for the worker, then takes exactly the preview's voxels. A second click meanwhile
// decides nothing more.
TEST(UnbackedPreviewOnTheViews, TheDecisionWaitsForThePagesAndThenTakesThePreview)
{
    for (const bool merge : {false, true}) {
        SCOPED_TRACE(merge ? "merged" : "kept");
        UnbackedPreview study;
        MaskManager* masks = study.plugin->getViewModel()->maskManager();
        if (merge)
            study.plugin->getViewModel()->createMask();
        const int before = masks->maskCount();
        const int id = masks->takePreviewMask(study.preview, 128);
        ASSERT_GE(id, 0);
        AIPreviewDrawer* drawer = study.plugin->getPanel()->previewDrawer();
        const auto decide = [&] {
            if (merge)
                emit drawer->decisionMergeIntoCurrent(id);
            else
                emit drawer->decisionKeepAsNew(id);
        };
        decide();
        decide();
        QTest::qWait(100);
        EXPECT_TRUE(masks->hasPreviewMask()) << "decided before the pages were there";
        EXPECT_EQ(masks->maskCount(), before);

        study.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !masks->hasPreviewMask(); }, 10000));
        QTest::qWait(100);
        ASSERT_EQ(masks->maskCount(), merge ? before : before + 1);
        const MaskEntry* taken = masks->maskAt(masks->editMaskIndex());
        ASSERT_TRUE(taken && taken->image);
        const std::uint8_t* voxels = maskforge::maskVoxels(taken->image);
        std::size_t set = 0, wrong = 0;
        for (int z = 0; z < UnbackedPreview::dims[2]; ++z)
            for (int y = 0; y < UnbackedPreview::dims[1]; ++y)
                for (int x = 0; x < UnbackedPreview::dims[0]; ++x) {
                    const bool on = voxels[x + std::size_t(UnbackedPreview::dims[0]) *
                                                   (y + std::size_t(UnbackedPreview::dims[1]) * z)] != 0;
                    set += on;
                    wrong += on != (x == 128 && y >= 100 && y < 160 && z >= 50 && z < 90);
                }
        EXPECT_EQ(set, std::size_t(40 * 60));
        EXPECT_EQ(wrong, 0u);
    }
}

// A stroke over a mask that already holds values (not only 0 and 1) and that passes over its own
// dabs, then an eraser stroke back over part of it: each undo gives back exactly the voxels before
// the stroke, each redo exactly those after it.
TEST_P(Painting, StrokesOverHeldValuesUndoAndRedoExactly)
{
    plugin->getViewModel()->createMask();
    plugin->getViewModel()->setTool(SegmentationViewModel::TOOL_BRUSH_ADD);
    plugin->getViewModel()->setBrushSize(3);
    BrushDrawObj* brush = object<BrushDrawObj>("BrushDrawObj_", 0);
    const std::size_t n = std::size_t(grid.dims[0]) * grid.dims[1] * grid.dims[2];
    auto voxelsNow = [&] { return std::vector<std::uint8_t>(editVoxels(), editVoxels() + n); };
    for (std::size_t i = 0; i < n; ++i)
        editVoxels()[i] = std::uint8_t(i % 5 == 0 ? 1 : i % 7 == 0 ? 3 : 0);
    const std::vector<std::uint8_t> held = voxelsNow();

    ASSERT_TRUE(brush->beginStroke(5.5, 5.5));
    for (int s = 1; s <= 12; ++s)
        brush->continueStroke(5.5 + s, 5.5 + 0.5 * s);
    for (int s = 11; s >= 0; --s) // back over the same dabs
        brush->continueStroke(5.5 + s, 7.5);
    brush->endStroke();
    const std::vector<std::uint8_t> added = voxelsNow();
    ASSERT_NE(added, held);

    brush->mode = 1;
    ASSERT_TRUE(brush->beginStroke(3.5, 6.5));
    for (int s = 1; s <= 8; ++s)
        brush->continueStroke(3.5 + s, 6.5);
    brush->endStroke();
    const std::vector<std::uint8_t> erased = voxelsNow();
    ASSERT_NE(erased, added);

    ASSERT_TRUE(masks->undo());
    EXPECT_EQ(voxelsNow(), added);
    ASSERT_TRUE(masks->undo());
    EXPECT_EQ(voxelsNow(), held);
    EXPECT_EQ(masks->historyPosition(masks->editMaskIndex()), 0); // no voxel step left (the tool's own new mask is a step of the list)
    ASSERT_TRUE(masks->redo());
    EXPECT_EQ(voxelsNow(), added);
    ASSERT_TRUE(masks->redo());
    EXPECT_EQ(voxelsNow(), erased);
}

TEST_P(Painting, WithoutAnEditableMaskTheToolsAskForOne)
{
    BrushDrawObj* brush = object<BrushDrawObj>("BrushDrawObj_", 0);
    brush->enabled = true;
    QSignalSpy warned(brush, &BrushDrawObj::noEditableMaskWarning);
    EXPECT_FALSE(brush->beginStroke(5, 5));
    EXPECT_EQ(warned.count(), 1);
    EXPECT_TRUE(host.statuses.contains(QStringLiteral("请先选中或显示一个Mask再进行绘制")));
    ContourRoiDrawObj* contour = object<ContourRoiDrawObj>("ContourRoiDrawObj_", 0);
    contour->enabled = true;
    MPRView* view = host.mpr(0);
    host.mpr(0)->GetDrawObjManager()->SetTopDrawObject(contour);
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseMove(view, QPoint(120, 50));
    QTest::mouseMove(view, QPoint(120, 120));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(50, 120));
    EXPECT_TRUE(host.statuses.contains(QStringLiteral("请先选中或显示一个Mask再进行勾画")));
}

INSTANTIATE_TEST_SUITE_P(Volumes, Painting, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Oblique" : "Identity"); });

// A synthetic chest CT: body, lungs, spine. Two masks (one painted with the brush), organ
// labels from three bands of the colour table, an AI preview outline and the brush ring; saved
// as build/test-screenshots/mask_painting_*.png to be looked at.
TEST(PaintingScreenshot, PaintedMasksOverASyntheticCt)
{
    const Grid g = {{128, 128, 40}, {0.7, 0.7, 2.5}, 0.0, 0.0};
    auto ct = vtkSmartPointer<vtkImageData>::New();
    ct->SetDimensions(g.dims[0], g.dims[1], g.dims[2]);
    ct->SetSpacing(g.spacing[0], g.spacing[1], g.spacing[2]);
    ct->AllocateScalars(VTK_SHORT, 1);
    auto* v = static_cast<short*>(ct->GetScalarPointer());
    const auto inEllipse = [](double x, double y, double cx, double cy, double rx, double ry) {
        return (x - cx) * (x - cx) / (rx * rx) + (y - cy) * (y - cy) / (ry * ry) <= 1.0;
    };
    for (int z = 0; z < g.dims[2]; ++z)
        for (int y = 0; y < g.dims[1]; ++y)
            for (int x = 0; x < g.dims[0]; ++x) {
                short value = -1000;
                if (inEllipse(x, y, 64, 64, 58, 44))
                    value = short(40 + (x * 7 + y * 3) % 20);
                if (inEllipse(x, y, 40, 58, 18, 26) || inEllipse(x, y, 88, 58, 18, 26))
                    value = -820;
                if (inEllipse(x, y, 64, 96, 8, 8))
                    value = 700;
                *v++ = value;
            }
    PluginHost host;
    host.volumeImage = ct;
    host.volume = std::make_unique<DBVolume>(ct, nullptr);
    auto plugin = std::make_unique<MaskForge>();
    host.attach(plugin.get());
    MaskManager* masks = plugin->getViewModel()->maskManager();

    // Mask 1: the right lung, red.
    auto lung = makeMask(ct, 0, -1, 0, -1, 0, -1);
    auto* p = maskforge::maskVoxels(lung);
    for (int z = 0; z < g.dims[2]; ++z)
        for (int y = 0; y < g.dims[1]; ++y)
            for (int x = 0; x < g.dims[0]; ++x)
                p[x + g.dims[0] * (y + g.dims[1] * z)] = inEllipse(x, y, 40, 58, 18, 26);
    masks->addMaskFromImage(QStringLiteral("Lung"), lung, QColor(230, 40, 40));
    // Mask 2: painted with the brush across the left lung.
    plugin->getViewModel()->createMask();
    plugin->getViewModel()->setTool(SegmentationViewModel::TOOL_BRUSH_ADD);
    plugin->getViewModel()->setBrushSize(6);
    MPRView* axial = host.mpr(0);
    auto* brush = qobject_cast<BrushDrawObj*>(axial->GetDrawObjManager()->FindDrawObject(QStringLiteral("BrushDrawObj_0")));
    ASSERT_TRUE(brush);
    ASSERT_TRUE(brush->beginStroke(80.5, 75.5));
    for (int s = 1; s <= 20; ++s)
        brush->continueStroke(80.5 + s * 0.8, 75.5 - s * 1.2);
    brush->endStroke();
    // Organ labels 1, 21 and 114 in three blocks near the spine.
    auto labels = makeMask(ct, 0, -1, 0, -1, 0, -1);
    auto* l = maskforge::maskVoxels(labels);
    for (int z = 0; z < g.dims[2]; ++z)
        for (int y = 100; y < 110; ++y)
            for (int x = 30; x < 100; ++x)
                l[x + g.dims[0] * (y + g.dims[1] * z)] = x < 52 ? 1 : x < 76 ? 21 : 114;
    masks->setOrganLabelMap(labels);
    emit plugin->getViewModel()->updateOrganLabelDisplay(masks->organLabelMap(), {1, 21, 114});
    // An AI preview outline around the spine.
    auto preview = makeMask(ct, 56, 72, 86, 104, 0, g.dims[2] - 1);
    for (int i = 0; i < 3; ++i) {
        auto* overlay = qobject_cast<SegMaskDrawObj*>(
            host.mpr(i)->GetDrawObjManager()->FindDrawObject(QStringLiteral("SegMaskDrawObj_%1").arg(i)));
        ASSERT_TRUE(overlay);
        overlay->setAIPreviewMask(preview);
        overlay->FullRefresh();
    }
    // The brush ring where the mouse hovers.
    brush->enterEvent(axial, nullptr);
    double wx = 95.5, wy = 40.5;
    axial->MprImageToWindow(wx, wy);
    QTest::mouseMove(axial, QPoint(int(wx), int(wy)));
    QTest::qWait(150);

    const QString folder = QStringLiteral(ZEROVA_OUTPUT_DIR "/../test-screenshots");
    QDir().mkpath(folder);
    for (int i = 0; i < 3; ++i) {
        const QImage shot = host.mpr(i)->grab().toImage();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(folder + QStringLiteral("/mask_painting_%1.png").arg(i)));
        if (i != 0)
            continue;
        const auto windowOf = [axial](double x, double y) {
            const double index[3] = {x, y, double(axial->GetCurSliceNum())};
            double device[3], u = 0, w = 0;
            axial->IndexToDevice(index, device);
            axial->DeviceToMprImage(device, u, w);
            axial->MprImageToWindow(u, w);
            return QPoint(int(u), int(w));
        };
        // The red lung mask over the dark lung: red clearly above green and blue.
        const QColor lungPixel = shot.pixelColor(windowOf(40, 58));
        EXPECT_GT(lungPixel.red(), lungPixel.green() + 40);
        // Label 21 (HSV hue 79: yellow-green) over the body.
        const QColor labelPixel = shot.pixelColor(windowOf(74, 107));
        EXPECT_GT(labelPixel.green(), labelPixel.blue());
    }
}

} // namespace
