// The 3D view's region tools on a real 3D view under Xvfb (two labelled cubes in 48³): the point
// pick on the rendered labels and the lasso scalpel, against positions and voxel sets the test
// computes itself through VTK's world-to-display conversion. Also run with QT_SCALE_FACTOR=2.
#include "RegionTestSupport.h"

#include "AnalogScalpelObj.h"
#include "SegPickFloodFillPointObj.h"

#include "data/DBVolume.h"
#include "view2d/DrawObjManager.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <vtkCamera.h>
#include <vtkImageData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace regiontest;

namespace {

// Draws a lasso with the left button on the render widget: press at the first vertex, moves
// every few pixels along the closed outline, release; returns the points the scalpel sees.
std::vector<QPoint> drawLasso(QWidget* widget, const std::vector<QPoint>& vertices, bool release = true)
{
    // The press point opens the list, and each later move is added in the order it is sent.
    std::vector<QPoint> seen{vertices.front()};
    sendMouse(widget, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, vertices.front());
    for (std::size_t k = 1; k < vertices.size(); ++k) {
        const QPoint a = vertices[k - 1], b = vertices[k];
        // At least one step, so an edge shorter than 12 pixels still sends its end vertex and the
        // division below never meets zero. From (4, 4) to (40, 6) the length is about 36.1, which
        // gives 3 steps.
        const int steps = std::max(1, int(std::hypot(b.x() - a.x(), b.y() - a.y()) / 12));
        for (int s = 1; s <= steps; ++s) {
            // Multiplying before dividing keeps the integer rounding small and makes the last step
            // land exactly on the vertex: the edge above passes (16, 4) and (28, 5) and ends at
            // (40, 6).
            const QPoint p(a.x() + (b.x() - a.x()) * s / steps, a.y() + (b.y() - a.y()) * s / steps);
            sendMouse(widget, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, p);
            seen.push_back(p);
        }
    }
    // Without the release the lasso stays open, so a caller can interrupt it with another button.
    if (release)
        sendMouse(widget, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, vertices.back());
    return seen;
}

// A star around (cx, cy): alternating outer and inner radii.
std::vector<QPoint> star(int cx, int cy, int outer, int inner, int points = 7)
{
    std::vector<QPoint> v;
    // Two vertices per point, an angle of pi / points apart: the default 7 gives 14 vertices, even
    // k on the outer radius and odd k on the inner one. The notches make the outline concave.
    for (int k = 0; k < 2 * points; ++k) {
        const double angle = M_PI * k / points;
        const int r = k % 2 ? inner : outer;
        v.emplace_back(cx + int(r * std::cos(angle)), cy + int(r * std::sin(angle)));
    }
    return v;
}

// Counts the edges crossed by a ray from (x, y) towards +x; an odd count means inside. In the
// square (0, 0), (10, 0), (10, 10), (0, 10) the point (5, 5) crosses only the edge at x = 10, so
// it is inside. An empty polygon contains nothing.
bool evenOdd(const std::vector<QPointF>& poly, double x, double y)
{
    bool inside = false;
    for (std::size_t k = 0, n = poly.size(); k < n; ++k) {
        const QPointF a = poly[k], b = poly[(k + 1) % n];
        // An end exactly at height y counts as not above it, so a vertex on the ray is not counted
        // twice. Horizontal edges fail the first test, which keeps the divisor from being zero.
        if ((a.y() > y) != (b.y() > y) && x < (b.x() - a.x()) * (y - a.y()) / (b.y() - a.y()) + a.x())
            inside = !inside;
    }
    return inside;
}

// Shortest distance to the closed outline, taken over its segments rather than their infinite
// lines. For the segment (0, 0) to (10, 0) and the point (13, 4), t is 1.3, clamped to 1, and the
// distance is hypot(3, 4) = 5. An empty outline gives 1e30.
double distanceToOutline(const std::vector<QPointF>& poly, double x, double y)
{
    double best = 1e30;
    for (std::size_t k = 0, n = poly.size(); k < n; ++k) {
        const QPointF a = poly[k], b = poly[(k + 1) % n];
        const double dx = b.x() - a.x(), dy = b.y() - a.y();
        const double len2 = dx * dx + dy * dy;
        // Two equal neighbouring vertices have no direction; t = 0 then measures the distance to
        // that one point.
        double t = len2 > 0 ? ((x - a.x()) * dx + (y - a.y()) * dy) / len2 : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        best = std::min(best, std::hypot(x - a.x() - t * dx, y - a.y() - t * dy));
    }
    return best;
}

// Builds a new scene for each test, so masks, cameras and undo steps do not carry over. A failed
// ASSERT in SetUp keeps the test body from running.
class View3DRegionTools : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scene = showCubes(320, 280);
        ASSERT_TRUE(scene.view);
        if (qgetenv("QT_SCALE_FACTOR") == "2")
            ASSERT_DOUBLE_EQ(scene.base()->devicePixelRatioF(), 2.0);
        // Mouse positions are in widget pixels and VTK works in physical ones. The tests convert
        // by this ratio, so the render window has to match it: a widget 300 wide at ratio 2 needs
        // a window 600 wide.
        const double ratio = scene.base()->devicePixelRatioF();
        const int* size = scene.base()->GetRenderer()->GetRenderWindow()->GetSize();
        ASSERT_EQ(size[0], int(std::lround(scene.base()->width() * ratio)));
        ASSERT_EQ(size[1], int(std::lround(scene.base()->height() * ratio)));
    }

    // The name given here is the one the tests look up to see whether the tool has left the view.
    // The returned pointer is not owned by the caller; the tests hold it in a QPointer because the
    // tool is deleted while they run.
    SegPickFloodFillPointObj* startPick()
    {
        auto* pick = new SegPickFloodFillPointObj;
        pick->setViewWidget(scene.view.get());
        scene.view->GetDrawObjManager()->PushDrawObject(pick, QStringLiteral("SegPickFloodFillPoint"));
        scene.view->GetDrawObjManager()->SetTopDrawObject(pick);
        return pick;
    }

    AnalogScalpelObj* startScalpel(bool deleteMode)
    {
        auto* scalpel = new AnalogScalpelObj;
        scalpel->setViewWidget(scene.view.get());
        scalpel->setDeleteMode(deleteMode);
        scene.view->GetDrawObjManager()->PushDrawObject(scalpel, QStringLiteral("AnalogScalpelObj"));
        return scalpel;
    }

    CubeScene scene;
};

} // namespace

TEST_F(View3DRegionTools, PointPickLandsOnTheFrontFaceOrLogsTheMiss)
{
    QWidget* render = scene.base();
    double centreA[3];
    cubeCentre(kCubeA, centreA);
    // The screen point of the cube's centre, so the ray through it meets the front face close to
    // the centre's x and z.
    const QPoint onA = screenOf(scene.base(), scene.volume.get(), centreA);
    struct Case
    {
        const char* name;
        QPoint position;
        double opacity;
        bool hit;
    };
    const Case cases[] = {
        {"cube A", onA, 1.0, true},
        {"empty corner", QPoint(6, 6), 1.0, false},
        {"between the cubes, below them", QPoint(render->width() / 2, render->height() - 8), 1.0, false},
        {"cube A at zero opacity", onA, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for every row because the rows share one scene. The last row clicks the same spot as
        // the first, so only the opacity can turn the hit into a miss.
        setLabelOpacity(scene.base(), c.opacity);
        // A new tool for each row, since the right click at the end of the row removes the
        // previous one.
        QPointer<SegPickFloodFillPointObj> pick = startPick();
        QSignalSpy picked(pick.data(), &SegPickFloodFillPointObj::PickedPoint);
        MessageLog log;
        sendMouse(render, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, c.position);
        sendMouse(render, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, c.position);
        EXPECT_EQ(picked.count(), c.hit ? 1 : 0);
        EXPECT_EQ(log.count(QStringLiteral("[SegPickFloodFillPointObj] Failed to pick point")), c.hit ? 0 : 1);
        if (c.hit && picked.count() == 1) {
            double index[3];
            // The picked point is in device coordinates; as a voxel index it can be compared with
            // the cube's bounds, to within one voxel.
            scene.volume->DeviceToIndex(pick->pickedPoint(), index);
            // The default camera looks from the front (-y): the ray enters cube A at y = 13.5.
            EXPECT_NEAR(index[1], kCubeA.lo[1] - 0.5, 1.0);
            EXPECT_NEAR(index[0], centreA[0], 1.0);
            EXPECT_NEAR(index[2], centreA[2], 1.0);
        } else {
            // A first coordinate of -1 means that nothing has been picked.
            EXPECT_DOUBLE_EQ(pick->pickedPoint()[0], -1.0);
        }
        // A right click cancels: the pick leaves the view with an arrow cursor and goes.
        sendMouse(render, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, c.position);
        EXPECT_FALSE(scene.view->GetDrawObjManager()->FindDrawObject(QStringLiteral("SegPickFloodFillPoint")));
        EXPECT_EQ(scene.view->cursor().shape(), Qt::ArrowCursor);
        // The tool leaves the manager at once but is deleted later, so the event loop has to run
        // before the pointer becomes null.
        QTest::qWaitFor([&] { return pick.isNull(); }, 1000);
        EXPECT_TRUE(pick.isNull());
    }
}

// Makes six cuts, three cameras by two modes, and compares each with a projection computed voxel
// by voxel. The undo at the end of each round refills the block for the next. The mask is read
// through one raw pointer throughout, so cut and undo have to work in that same buffer.
TEST_F(View3DRegionTools, ScalpelClearsExactlyTheProjectedVoxelsAndOneUndoRestoresThem)
{
    View3DWidgetBase* base = scene.base();
    vtkRenderer* renderer = base->GetRenderer();
    // Every voxel set, so the lasso cuts through the whole depth of a full block.
    unsigned char* voxels = static_cast<unsigned char*>(scene.mask->GetScalarPointer());
    const std::size_t n = std::size_t(kSide) * kSide * kSide;
    std::fill_n(voxels, n, 1);
    scene.view->UpdateMask();

    enum class Camera { Parallel, Perspective, PerspectiveInside };
    const auto place = [&](Camera camera) {
        // The zoom and the rotations below are relative to the current camera, so each placement
        // starts from a reset view.
        base->ResetView();
        if (camera == Camera::Parallel)
            base->SetOrthographicProjection();
        else
            base->SetPerspectiveProjection();
        vtkCamera* cam = renderer->GetActiveCamera();
        EXPECT_EQ(cam->GetParallelProjection() != 0, camera == Camera::Parallel);
        if (camera == Camera::Parallel) {
            cam->Zoom(1.7); // the block reaches past the window's edges
        } else if (camera == Camera::Perspective) {
            cam->Azimuth(35);
            cam->Elevation(25);
            // Elevation tilts the line of sight but leaves the view-up vector alone, so the two
            // have to be made perpendicular again.
            cam->OrthogonalizeViewUp();
        } else {
            const double inside[3] = {24.0, 20.0, 24.0};
            double world[3];
            scene.volume->IndexToDevice(inside, world);
            cam->SetPosition(world);
            cam->SetFocalPoint(world[0] + 5.0, world[1] + 40.0, world[2] - 3.0);
            cam->SetViewUp(0, 0, 1);
            cam->SetViewAngle(60);
        }
        // The camera was moved by hand, so the near and far planes have to be fitted to the scene
        // again before rendering.
        renderer->ResetCameraClippingRange();
        base->updateVTK();
    };

    const double ratio = base->devicePixelRatioF();
    const int physicalWidth = renderer->GetRenderWindow()->GetSize()[0];
    const int physicalHeight = renderer->GetRenderWindow()->GetSize()[1];
    MessageLog log;
    // The log runs across all rounds, so the expected number of undo lines is the number of cuts
    // so far.
    int cuts = 0;
    for (Camera camera : {Camera::Parallel, Camera::Perspective, Camera::PerspectiveInside})
        for (bool deleteMode : {true, false}) {
            SCOPED_TRACE(testing::Message() << "camera " << int(camera) << " delete " << deleteMode << " ratio "
                                            << ratio);
            place(camera);
            // Taken before the cut, both to tell which voxels it cleared and to check the undo
            // byte by byte.
            const std::vector<unsigned char> before(voxels, voxels + n);
            // The lasso as the scalpel collects it (mouse input is covered by the other tests;
            // here the cut alone, without one render per mouse move).
            AnalogScalpelObj scalpel;
            scalpel.setViewWidget(scene.view.get());
            scalpel.setDeleteMode(deleteMode);
            const std::vector<QPoint> lasso =
                star(base->width() / 2 + 10, base->height() / 2 - 5, base->width() / 3, base->width() / 6);
            EXPECT_GT(scalpel.cut(lasso), 0);
            ++cuts;

            // The brute-force set: each set voxel's centre through WorldToDisplay, then even-odd
            // against the lasso in physical pixels. Exempt: voxels within one widget pixel of the
            // lasso (plus the raster's one-row offset) or of the window's edge.
            vtkCamera* cam = renderer->GetActiveCamera();
            double eye[3], direction[3];
            cam->GetPosition(eye);
            cam->GetDirectionOfProjection(direction);
            std::vector<QPointF> outline;
            for (const QPoint& p : lasso)
                outline.emplace_back(p.x() * ratio, p.y() * ratio);
            int mismatches = 0, cleared = 0, exempt = 0, behind = 0;
            for (int z = 0; z < kSide; ++z)
                for (int y = 0; y < kSide; ++y)
                    for (int x = 0; x < kSide; ++x) {
                        // x runs fastest, then y, then z: with a side of 48, voxel (1, 2, 3) is at
                        // (3 * 48 + 2) * 48 + 1 = 7009.
                        const std::size_t i = (std::size_t(z) * kSide + y) * kSide + x;
                        const double index[3] = {double(x), double(y), double(z)};
                        double world[3];
                        scene.volume->IndexToDevice(index, world);
                        bool expectCleared = false;
                        // Signed distance from the eye along the line of sight; zero or less is
                        // beside or behind the camera.
                        const double depth = (world[0] - eye[0]) * direction[0] + (world[1] - eye[1]) * direction[1] +
                                             (world[2] - eye[2]) * direction[2];
                        // In perspective a point behind the eye still projects to a mirrored
                        // position that could fall inside the lasso, so depth is tested first. A
                        // parallel projection has no such flip.
                        if (camera == Camera::Parallel || depth > 1e-6) {
                            renderer->SetWorldPoint(world[0], world[1], world[2], 1.0);
                            renderer->WorldToDisplay();
                            double display[3];
                            renderer->GetDisplayPoint(display);
                            // VTK counts display rows from the bottom and the lasso counts from
                            // the top: at a height of 560, display y 100 becomes 460.
                            const double qx = display[0], qy = physicalHeight - display[1];
                            const bool onScreen = qx >= 0 && qy >= 0 && qx < physicalWidth && qy < physicalHeight;
                            const bool nearEdge = distanceToOutline(outline, qx, qy) < ratio + 1.0 || std::abs(qx) < 2 ||
                                                  std::abs(qy) < 2 || std::abs(qx - physicalWidth) < 2 ||
                                                  std::abs(qy - physicalHeight) < 2;
                            if (nearEdge) {
                                ++exempt;
                                continue;
                            }
                            const bool inside = evenOdd(outline, qx, qy);
                            // Delete mode clears inside the lasso and the other mode outside it,
                            // but a voxel projected off the window is kept in both.
                            expectCleared = onScreen && inside == deleteMode;
                        } else {
                            ++behind;
                        }
                        const bool wasCleared = before[i] && !voxels[i];
                        cleared += wasCleared;
                        // Counts errors both ways: a voxel cleared that should have stayed, and
                        // one left that should have gone.
                        mismatches += wasCleared != expectCleared;
                    }
            EXPECT_EQ(mismatches, 0);
            // These bounds keep the comparison from passing on an empty cut or by exempting most
            // voxels: with 48³ = 110592 voxels, fewer than 11059 may be exempt.
            EXPECT_GT(cleared, 500);
            EXPECT_LT(exempt, int(n / 10));
            if (camera == Camera::PerspectiveInside)
                EXPECT_GT(behind, 10000); // the voxels behind the camera were spared (counted above)
            EXPECT_EQ(log.count(QStringLiteral("[AnalogScalpelObj] Undo recorded, step:")), cuts);

            // One undo brings back every byte.
            ASSERT_TRUE(scene.view->ClipUndo());
            EXPECT_TRUE(std::equal(before.begin(), before.end(), voxels));
            // Leaves no older step behind, so the next round's undo can only reach its own cut.
            scene.view->ClearUndoRedoHistory();
        }
}

// Covers the two ways a scalpel ends without a cut, a lasso that meets no voxel and a right click.
// In both the mask keeps its bytes, there is nothing to undo, and the tool leaves the view with
// the arrow cursor back.
TEST_F(View3DRegionTools, ScalpelWithoutChangeRecordsNothingAndARightClickCancels)
{
    View3DWidgetBase* base = scene.base();
    base->SetOrthographicProjection();
    base->ResetView();
    base->GetRenderer()->GetActiveCamera()->Zoom(0.5); // the cubes sit in the middle
    base->updateVTK();
    const std::vector<unsigned char> before = maskBytes(scene.mask);
    MessageLog log;

    // A lasso over empty space in the corner: no voxel changes, no step, no log line.
    QPointer<AnalogScalpelObj> scalpel = startScalpel(true);
    drawLasso(base, {QPoint(4, 4), QPoint(40, 6), QPoint(30, 30), QPoint(6, 36)});
    EXPECT_EQ(maskBytes(scene.mask), before);
    EXPECT_FALSE(scene.view->CanClipUndo());
    // Matches the tag alone, so any message carrying it would fail the test, not just the undo
    // line.
    EXPECT_EQ(log.count(QStringLiteral("[AnalogScalpelObj]")), 0);
    EXPECT_FALSE(scene.view->GetDrawObjManager()->FindDrawObject(QStringLiteral("AnalogScalpelObj")));
    EXPECT_EQ(scene.view->cursor().shape(), Qt::ArrowCursor);

    // A right click during the lasso cancels without cutting.
    scalpel = startScalpel(true);
    EXPECT_EQ(scene.view->cursor().shape(), Qt::BitmapCursor); // the knife
    // This star lies over the middle, where the cubes are, so the unchanged mask below shows that
    // the cancel worked and not that the lasso missed.
    drawLasso(base, star(base->width() / 2, base->height() / 2, 100, 60), false);
    EXPECT_TRUE(scalpel->isDrawing());
    sendMouse(base, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, QPoint(50, 50));
    // The left button is still held when the right click cancels; its late release must not finish
    // the lasso.
    sendMouse(base, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPoint(50, 50));
    EXPECT_EQ(maskBytes(scene.mask), before);
    EXPECT_FALSE(scene.view->GetDrawObjManager()->FindDrawObject(QStringLiteral("AnalogScalpelObj")));
    EXPECT_EQ(scene.view->cursor().shape(), Qt::ArrowCursor);
    QTest::qWaitFor([&] { return scalpel.isNull(); }, 1000);
    EXPECT_TRUE(scalpel.isNull());
    EXPECT_FALSE(scene.view->CanClipUndo());
}
