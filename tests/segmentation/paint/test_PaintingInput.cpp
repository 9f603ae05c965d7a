// The painting tools' mouse input through the MPR view's own event routing: contours drawn by
// drags (zoomed in and out, partly off the widget, adding and removing), the double click that
// abandons a contour and swallows the next press, right-button presses and releases, the brush
// ring's 2-pixel minimum, and the overlay following its view (slice and plane changes, another
// view bound).
#include "PaintingFixture.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cstring>
#include <functional>

using namespace paintingtest;

namespace {

// A drag through `corners` (widget positions): a press at the first, moves every few pixels
// along the closed outline, a release at the first corner. Returns the positions the view got
// a press or a move at, in order: the vertices a contour records.
std::vector<QPoint> dragOutline(MPRView* view, const std::vector<QPoint>& corners)
{
    std::vector<QPoint> sent{corners.front()};
    QTest::mousePress(view, Qt::LeftButton, {}, corners.front());
    for (std::size_t k = 1; k <= corners.size(); ++k) {
        const QPoint a = corners[k - 1], b = corners[k % corners.size()];
        const int steps = std::max(1, int(std::hypot(b.x() - a.x(), b.y() - a.y()) / 7.0));
        for (int s = 1; s <= steps; ++s) {
            const QPoint p = a + (b - a) * s / steps;
            QTest::mouseMove(view, p);
            sent.push_back(p);
        }
    }
    QTest::mouseRelease(view, Qt::LeftButton, {}, corners.front());
    return sent;
}

// The widget position of the fraction (fu, fv) of the view's slice image; a fraction beyond
// +-10 stands for a point 300 pixels outside the widget on that side.
QPoint onSlice(MPRView* view, double fu, double fv)
{
    double u = fu * view->GetSliceWidth(), v = fv * view->GetSliceHeight();
    view->MprImageToWindow(u, v);
    const auto outside = [](double f, double at, int size) {
        return f >= 10 ? double(size + 300) : f <= -10 ? -300.0 : at;
    };
    return QPoint(int(std::lround(outside(fu, u, view->width()))), int(std::lround(outside(fv, v, view->height()))));
}

// Sends one mouse event of `type` to `object` alone (the view's draw objects when null);
// true when it was not consumed.
bool deliver(ImageDrawObj* object, MPRView* view, QEvent::Type type, Qt::MouseButton button, QPoint at,
             Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(at), QPointF(view->mapToGlobal(at)), button, held, Qt::NoModifier);
    if (!object) {
        DrawObjManager* manager = view->GetDrawObjManager();
        switch (type) {
        case QEvent::MouseButtonPress: return manager->mousePressEvent(&event);
        case QEvent::MouseButtonRelease: return manager->mouseReleaseEvent(&event);
        case QEvent::MouseMove: return manager->mouseMoveEvent(&event);
        default: return manager->mouseDoubleClickEvent(&event);
        }
    }
    switch (type) {
    case QEvent::MouseButtonPress: return object->mousePressEvent(view, &event);
    case QEvent::MouseButtonRelease: return object->mouseReleaseEvent(view, &event);
    case QEvent::MouseMove: return object->mouseMoveEvent(view, &event);
    default: return object->mouseDoubleClickEvent(view, &event);
    }
}

bool route(MPRView* view, QEvent::Type type, Qt::MouseButton button, QPoint at, Qt::MouseButtons held)
{
    return deliver(nullptr, view, type, button, at, held);
}

} // namespace

TEST_P(Painting, ContoursDrawnByMouseDragsFillTheirInside)
{
    plugin->getViewModel()->createMask();
    // Corners as fractions of the slice image; at zoom 1 a voxel is smaller than a pixel.
    struct Case { const char* name; int view; double zoom; bool subtract; std::vector<QPointF> corners; };
    const std::vector<Case> cases = {
        {"square", 0, 4.0, false, {{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}}},
        {"concave, zoomed in", 1, 8.0, false, {{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.5}, {0.5, 0.5}, {0.5, 0.9}, {0.1, 0.9}}},
        {"triangle, zoomed out", 2, 1.0, false, {{0.1, 0.9}, {0.5, 0.05}, {0.9, 0.9}}},
        {"partly off the widget", 0, 6.0, false, {{0.4, 0.3}, {20, 0.3}, {20, 20}, {0.4, 20}}},
        {"removing, zoomed in", 0, 8.0, true, {{0.1, 0.3}, {0.7, 0.1}, {0.6, 0.9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plugin->getViewModel()->setTool(c.subtract ? SegmentationViewModel::TOOL_CONTOUR_SUBTRACT
                                                   : SegmentationViewModel::TOOL_CONTOUR_ADD);
        MPRView* view = host.mpr(c.view);
        zoomAboutMiddle(view, c.zoom);
        std::memset(editVoxels(), c.subtract ? 1 : 0, voxelCount());
        const std::set<Voxel> before = setVoxels();
        std::vector<QPoint> corners;
        for (const QPointF& f : c.corners)
            corners.push_back(onSlice(view, f.x(), f.y()));
        ContourRoiDrawObj* contour = object<ContourRoiDrawObj>("ContourRoiDrawObj_", c.view);
        QSignalSpy finished(contour, &ContourRoiDrawObj::contourFinished);
        const std::vector<QPoint> sent = dragOutline(view, corners);
        EXPECT_EQ(finished.count(), 1);
        EXPECT_FALSE(contour->isDrawing());
        std::set<Voxel> expected, uncertain;
        contourVoxels(view, sent, expected, uncertain);
        ASSERT_FALSE(expected.empty());
        const std::set<Voxel> after = setVoxels();
        std::set<Voxel> written;
        for (const Voxel& v : c.subtract ? before : after)
            if (!(c.subtract ? after : before).count(v) && !uncertain.count(v))
                written.insert(v);
        for (const Voxel& v : uncertain)
            expected.erase(v);
        EXPECT_EQ(written, expected);
        EXPECT_TRUE(masks->undo());
        EXPECT_EQ(setVoxels(), before);
        zoomAboutMiddle(view, 1.0);
    }
}

TEST_P(Painting, ADoubleClickAbandonsTheContourAndSwallowsTheNextPress)
{
    plugin->getViewModel()->createMask();
    plugin->getViewModel()->setTool(SegmentationViewModel::TOOL_CONTOUR_ADD);
    MPRView* view = host.mpr(0);
    ContourRoiDrawObj* contour = object<ContourRoiDrawObj>("ContourRoiDrawObj_", 0);
    zoomAboutMiddle(view, 5.0);
    const std::vector<QPoint> square = {onSlice(view, 0.2, 0.2), onSlice(view, 0.8, 0.2), onSlice(view, 0.8, 0.8),
                                        onSlice(view, 0.2, 0.8)};
    // A double click as the window system delivers it: press, release, double click, release;
    // the drag that follows starts with a swallowed press and writes nothing.
    struct Case { const char* name; bool midContour; };
    for (const Case& k : {Case{"idle", false}, Case{"in the middle of a contour", true}}) {
        SCOPED_TRACE(k.name);
        std::memset(editVoxels(), 0, voxelCount());
        masks->clearUndoStack();
        if (k.midContour) {
            QTest::mousePress(view, Qt::LeftButton, {}, square[0]);
            for (const QPoint& p : square)
                QTest::mouseMove(view, p);
            QTest::mouseRelease(view, Qt::LeftButton, {}, square[3]); // the outline so far is filled
            ASSERT_FALSE(setVoxels().empty());
            std::memset(editVoxels(), 0, voxelCount());
            masks->clearUndoStack();
            QTest::mousePress(view, Qt::LeftButton, {}, square[0]);
            QTest::mouseMove(view, square[1]);
            QTest::mouseMove(view, square[2]);
            ASSERT_TRUE(contour->isDrawing());
        } else {
            QTest::mousePress(view, Qt::LeftButton, {}, square[0]);
            QTest::mouseRelease(view, Qt::LeftButton, {}, square[0]);
        }
        QTest::mouseDClick(view, Qt::LeftButton, {}, square[2]);
        EXPECT_FALSE(contour->isDrawing());
        EXPECT_TRUE(contour->points().empty());
        QTest::mouseRelease(view, Qt::LeftButton, {}, square[2]);
        EXPECT_TRUE(setVoxels().empty());
        // The next press is let through (not consumed; the view's own objects may take it) and
        // starts nothing, so its drag writes nothing; the press after it draws again.
        EXPECT_TRUE(deliver(contour, view, QEvent::MouseButtonPress, Qt::LeftButton, square[0], Qt::LeftButton));
        EXPECT_FALSE(contour->isDrawing());
        for (const QPoint& p : square)
            EXPECT_TRUE(deliver(contour, view, QEvent::MouseMove, Qt::NoButton, p, Qt::LeftButton));
        EXPECT_TRUE(deliver(contour, view, QEvent::MouseButtonRelease, Qt::LeftButton, square[3], Qt::NoButton));
        EXPECT_TRUE(setVoxels().empty());
        EXPECT_EQ(masks->historyPosition(masks->editMaskIndex()), 0); // no voxel step left (the tool's own new mask is a step of the list)
        dragOutline(view, square);
        EXPECT_FALSE(setVoxels().empty());
        EXPECT_TRUE(masks->canUndo());
    }
}

TEST_P(Painting, RightButtonsNeitherStartNorEndAStrokeOrContour)
{
    plugin->getViewModel()->createMask();
    MPRView* view = host.mpr(0);
    zoomAboutMiddle(view, 5.0);
    const QPoint a = onSlice(view, 0.2, 0.2), b = onSlice(view, 0.8, 0.2), d = onSlice(view, 0.8, 0.8);
    BrushDrawObj* brush = object<BrushDrawObj>("BrushDrawObj_", 0);
    ContourRoiDrawObj* contour = object<ContourRoiDrawObj>("ContourRoiDrawObj_", 0);
    for (const auto tool : {SegmentationViewModel::TOOL_BRUSH_ADD, SegmentationViewModel::TOOL_CONTOUR_ADD}) {
        SCOPED_TRACE(int(tool));
        plugin->getViewModel()->setTool(tool);
        std::memset(editVoxels(), 0, voxelCount());
        masks->clearUndoStack();
        const auto busy = [&] { return tool == SegmentationViewModel::TOOL_BRUSH_ADD ? brush->isStroking()
                                                                                       : contour->isDrawing(); };
        // A right press is not consumed and starts nothing.
        EXPECT_TRUE(route(view, QEvent::MouseButtonPress, Qt::RightButton, a, Qt::RightButton));
        EXPECT_FALSE(busy());
        EXPECT_TRUE(setVoxels().empty());
        route(view, QEvent::MouseButtonRelease, Qt::RightButton, a, Qt::NoButton);
        // A right release in the middle of a left drag does not end it.
        EXPECT_FALSE(route(view, QEvent::MouseButtonPress, Qt::LeftButton, a, Qt::LeftButton));
        route(view, QEvent::MouseButtonPress, Qt::RightButton, a, Qt::LeftButton | Qt::RightButton);
        route(view, QEvent::MouseMove, Qt::NoButton, b, Qt::LeftButton | Qt::RightButton);
        route(view, QEvent::MouseButtonRelease, Qt::RightButton, b, Qt::LeftButton);
        EXPECT_TRUE(busy());
        route(view, QEvent::MouseMove, Qt::NoButton, d, Qt::LeftButton);
        EXPECT_FALSE(route(view, QEvent::MouseButtonRelease, Qt::LeftButton, d, Qt::NoButton));
        EXPECT_FALSE(busy());
        EXPECT_FALSE(setVoxels().empty());
        // One undo step for the whole drag.
        EXPECT_TRUE(masks->undo());
        EXPECT_TRUE(setVoxels().empty());
        EXPECT_EQ(masks->historyPosition(masks->editMaskIndex()), 0); // no voxel step left (the tool's own new mask is a step of the list)
    }
}

TEST_P(Painting, TheBrushRingIsNeverSmallerThanTwoPixels)
{
    plugin->getViewModel()->createMask();
    plugin->getViewModel()->setTool(SegmentationViewModel::TOOL_BRUSH_ADD);
    MPRView* view = host.mpr(0);
    BrushDrawObj* brush = object<BrushDrawObj>("BrushDrawObj_", 0);
    struct Case { int size; double zoom; };
    for (const Case& c : {Case{1, 0.3}, Case{1, 1.0}, Case{8, 2.0}}) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " zoom " << c.zoom);
        plugin->getViewModel()->setBrushSize(c.size);
        zoomAboutMiddle(view, c.zoom);
        const QPoint at(view->width() / 2 + 5, view->height() / 2 + 3);
        route(view, QEvent::MouseMove, Qt::NoButton, at, Qt::NoButton);
        brush->leaveEvent(view, nullptr);
        const QImage without = view->grab().toImage();
        brush->enterEvent(view, nullptr);
        const QImage with = view->grab().toImage();
        ASSERT_EQ(with.size(), without.size());
        // The ring's radius from the view's conversions, as the ring is drawn.
        double u = at.x(), v = at.y();
        ASSERT_TRUE(view->MprWindowToImage(u, v));
        double cx = u, cy = v, ex = u + c.size * 0.5 / view->GetSlicePixelSpacingX(), ey = v;
        view->MprImageToWindow(cx, cy);
        view->MprImageToWindow(ex, ey);
        const double radius = std::max(std::fabs(ex - cx), 2.0);
        // The changed pixels' extent around the cursor.
        int x0 = with.width(), x1 = -1, y0 = with.height(), y1 = -1;
        const int reach = int(radius) + 6;
        for (int y = std::max(0, at.y() - reach); y < std::min(with.height(), at.y() + reach); ++y)
            for (int x = std::max(0, at.x() - reach); x < std::min(with.width(), at.x() + reach); ++x)
                if (with.pixel(x, y) != without.pixel(x, y)) {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                    y0 = std::min(y0, y);
                    y1 = std::max(y1, y);
                }
        ASSERT_GE(x1, x0) << "no ring drawn";
        const double drawn = (x1 - x0) * 0.5;
        EXPECT_NEAR(drawn, radius, 1.0);
        EXPECT_NEAR((y1 - y0) * 0.5, drawn, 1.0); // round in millimetres, square pixels
        EXPECT_GE(drawn, 1.9);
    }
    zoomAboutMiddle(view, 1.0);
}

TEST_P(Painting, TheOverlayFollowsItsViewAndTheViewItIsBoundTo)
{
    masks->addMaskFromImage(QStringLiteral("L"), maskOfL(host.volumeImage, grid), QColor(255, 0, 0));
    QApplication::processEvents();
    SegMaskDrawObj* overlay = object<SegMaskDrawObj>("SegMaskDrawObj_", 0);
    std::uint8_t* voxels = maskforge::maskVoxels(masks->maskAt(0)->image);
    const std::vector<std::uint8_t> stored(voxels, voxels + voxelCount());
    // The mask's voxels change without any notice; the view's signal alone rebuilds the overlay.
    const auto silently = [&](bool on) {
        if (on)
            std::memcpy(voxels, stored.data(), stored.size());
        else
            std::memset(voxels, 0, stored.size());
    };
    MPRView* axial = host.mpr(0);
    MPRView* coronal = host.mpr(1);
    const std::vector<std::pair<const char*, std::function<void(MPRView*)>>> signalsOfView = {
        {"corner changed", [](MPRView* v) { emit v->EmitMprCornerChanged(); }},
        {"slice changed", [](MPRView* v) { emit v->EmitSliceChanged(v->GetCurSliceNum()); }},
    };
    for (const auto& [name, send] : signalsOfView) {
        SCOPED_TRACE(name);
        ASSERT_GT(litPixels(0), 0);
        silently(false);
        EXPECT_GT(litPixels(0), 0);
        send(axial);
        EXPECT_EQ(litPixels(0), 0);
        silently(true);
        send(axial);
        EXPECT_GT(litPixels(0), 0);
    }
    // Bound to the coronal view: rebuilt at once on its plane, and only its signals count.
    overlay->setMprView(coronal);
    // (On planes off the voxel centres, as those of the oblique volume, sub-pixel cells.)
    EXPECT_EQ(overlay->overlayImage().width(), coronal->GetSliceWidth() * overlay->overlayRefinement());
    EXPECT_EQ(overlay->overlayImage().height(), coronal->GetSliceHeight() * overlay->overlayRefinement());
    const int onCoronal = litPixels(0);
    EXPECT_GT(onCoronal, 0);
    silently(false);
    emit axial->EmitMprCornerChanged();
    EXPECT_EQ(litPixels(0), onCoronal);
    emit coronal->EmitMprCornerChanged();
    EXPECT_EQ(litPixels(0), 0);
    silently(true);
    overlay->setMprView(axial);
    EXPECT_EQ(overlay->overlayImage().width(), axial->GetSliceWidth() * overlay->overlayRefinement());
    emit coronal->EmitSliceChanged(0);
    silently(false);
    emit coronal->EmitMprCornerChanged();
    EXPECT_GT(litPixels(0), 0);
    emit axial->EmitSliceChanged(axial->GetCurSliceNum());
    EXPECT_EQ(litPixels(0), 0);
    // Unbound: the signals of either view are no longer heard, and nothing breaks.
    silently(true);
    overlay->setMprView(nullptr);
    emit axial->EmitMprCornerChanged();
    overlay->FullRefresh();
    overlay->setMprView(axial);
    EXPECT_GT(litPixels(0), 0);
}

TEST_P(Painting, PagingDuringAStrokePaintsOnTheShownSlice)
{
    plugin->getViewModel()->createMask();
    plugin->getViewModel()->setTool(SegmentationViewModel::TOOL_BRUSH_ADD);
    plugin->getViewModel()->setBrushSize(1);
    MPRView* view = host.mpr(0);
    zoomAboutMiddle(view, 5.0);
    const QPoint a = onSlice(view, 0.3, 0.5), b = onSlice(view, 0.7, 0.5);
    QTest::mousePress(view, Qt::LeftButton, {}, a);
    const std::set<Voxel> first = setVoxels();
    ASSERT_FALSE(first.empty());
    QWheelEvent wheel(QPointF(a), QPointF(view->mapToGlobal(a)), QPoint(), QPoint(0, 120), Qt::LeftButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    QTest::mouseMove(view, b);
    QTest::mouseRelease(view, Qt::LeftButton, {}, b);
    // Every voxel painted after the page change lies where the view now shows it: under a
    // sample of the half-pixel image grid of the shown plane.
    std::set<Voxel> later, shown;
    for (const Voxel& v : setVoxels())
        if (!first.count(v))
            later.insert(v);
    ASSERT_FALSE(later.empty());
    const MprVoxelMap map = mprVoxelMapOf(view);
    for (int l = 0; l < 2 * map.height; ++l)
        for (int k = 0; k < 2 * map.width; ++k) {
            int voxel[3];
            map.toVoxel(k * 0.5, l * 0.5, voxel);
            shown.insert({voxel[0], voxel[1], voxel[2]});
        }
    for (const Voxel& v : later)
        EXPECT_TRUE(shown.count(v)) << v[0] << " " << v[1] << " " << v[2];
}
