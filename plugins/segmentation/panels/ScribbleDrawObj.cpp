/*
 * Collects mouse strokes into a positive and a negative point list and sends them as slice images.
 * A press fixes the plane and slice, moves add points, and the release starts a single-shot timer
 * that ends in emitScribbleNow(). Both lists belong to that one held plane and slice. Mouse
 * handlers return false for events they consume and true for those they pass on.
 */
#include "ScribbleDrawObj.h"

#include "view3d/MPRView.h"

#include <QMouseEvent>
#include <QPainter>

#include <vtkImageData.h>

#include <algorithm>
#include <cmath>

ScribbleDrawObj::ScribbleDrawObj(QObject* plugin)
    : AIPromptDrawObj(plugin)
{
    timer.setSingleShot(true);
    timer.setInterval(kDebounceMs);
    connect(&timer, &QTimer::timeout, this, [this] {
        if (active && view && hasStrokes())
            emitScribbleNow();
    });
}

ScribbleDrawObj::~ScribbleDrawObj() = default;

void ScribbleDrawObj::setActive(bool on)
{
    setActiveFlag(on);
    if (!on)
        clearScribbles();
    updateView();
}

void ScribbleDrawObj::append(Strokes& strokes, const QPointF& position)
{
    if (strokes.points.isEmpty()) {
        // The brush of 12 widget pixels in slice pixels at the present zoom.
        double x0 = position.x(), y0 = position.y();
        double x1 = x0 + kBrushRadius, y1 = y0 + kBrushRadius;
        // This radius stands when the view cannot map the two points. Otherwise, at 5 widget
        // pixels per slice pixel, 12 / 5 = 2.4 is rounded up to 3. The differences are taken
        // absolute because an axis may run the other way in the image.
        strokes.rx = strokes.ry = int(kBrushRadius);
        if (view && view->MprWindowToImage(x0, y0) && view->MprWindowToImage(x1, y1)) {
            strokes.rx = std::max(1, int(std::ceil(std::fabs(x1 - x0))));
            strokes.ry = std::max(1, int(std::ceil(std::fabs(y1 - y0))));
        }
    }
    StrokePoint point;
    point.widget = position;
    int voxel[3];
    // A point without a voxel is still kept and painted on screen, but rasterizeStrokes() skips
    // it. The mapping uses heldPlane, which the press must therefore set before the first
    // append().
    if (widgetToVoxel(position, false, voxel)) {
        point.mapped = true;
        inPlane(heldPlane, voxel, point.u, point.v);
    }
    strokes.points.append(point);
}

bool ScribbleDrawObj::mousePressEvent(QWidget* widget, QMouseEvent* event)
{
    Q_UNUSED(widget);
    const Qt::MouseButton button = event->button();
    if (!active || !view || (button != Qt::LeftButton && button != Qt::RightButton))
        return true;
    if (painting)
        return false; // the other button during a stroke
    timer.stop();
    const int plane = viewPlane(), slice = viewSlice();
    // This has to come before the fields below are set: sending through emitScribbleNow() reads
    // the old plane and slice, then resets them together with the painting state.
    sendHeldInputIfElsewhere(plane, slice);
    heldPlane = plane;
    heldSlice = slice;
    painting = true;
    strokeButton = button;
    strokePositive = button == Qt::LeftButton;
    // Both sizes are noted before the first point goes in, so removeLastStroke() can cut back to
    // them.
    strokeStarts.append({int(positive.points.size()), int(negative.points.size())});
    append(strokePositive ? positive : negative, event->position());
    updateView();
    return false;
}

bool ScribbleDrawObj::mouseMoveEvent(QWidget* widget, QMouseEvent* event)
{
    Q_UNUSED(widget);
    if (!active || !painting || !view)
        return true;
    Strokes& strokes = strokePositive ? positive : negative;
    const QPointF mouse = event->position();
    if (strokes.points.isEmpty()) {
        append(strokes, mouse);
    } else {
        const QPointF last = strokes.points.last().widget;
        const QPointF delta = mouse - last;
        // One point per 4 widget pixels keeps a fast stroke closed: a move of 10 pixels gives n =
        // 2, with points at 5 and 10. Below 4 pixels n is 0 and the mouse position alone is added.
        const int n = int(std::hypot(delta.x(), delta.y()) * 0.25);
        if (n > 0)
            for (int i = 1; i <= n; ++i)
                append(strokes, last + delta * (double(i) / n));
        else
            append(strokes, mouse);
    }
    updateView();
    return false;
}

bool ScribbleDrawObj::mouseReleaseEvent(QWidget* widget, QMouseEvent* event)
{
    Q_UNUSED(widget);
    if (!active || !painting || event->button() != strokeButton)
        return true;
    painting = false;
    strokeButton = Qt::NoButton;
    if (hasStrokes()) {
        // Each finished stroke starts the wait again, so strokes drawn in quick succession go out
        // together.
        timer.stop();
        timer.start(kDebounceMs);
    }
    return false;
}

QImage ScribbleDrawObj::rasterizeStrokes(const Strokes& strokes, int plane, const int dims[3])
{
    if (strokes.points.isEmpty())
        return {};
    // For dims 512 x 400 x 100, plane 0 gives an image of 512 x 400, plane 1 one of 512 x 100 and
    // plane 2 one of 400 x 100.
    const int width = plane == 2 ? dims[1] : dims[0];
    const int height = plane == 0 ? dims[1] : dims[2];
    if (width < 1 || height < 1)
        return {};
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(0);
    const int rx = std::max(1, strokes.rx), ry = std::max(1, strokes.ry);
    for (const StrokePoint& point : strokes.points) {
        if (!point.mapped)
            continue;
        for (int i = -ry; i <= ry; ++i) {
            const int row = point.v + i;
            if (row < 0 || row >= height)
                continue;
            uchar* line = image.scanLine(row);
            for (int k = -rx; k <= rx; ++k) {
                const int column = point.u + k;
                // Ellipse test around the point: with both radii 3, offset (2, 2) gives 8/9 and is
                // painted, while (3, 1) gives 10/9 and is not. Radii of at least 1 keep the
                // divisions valid.
                const double a = double(i) / ry, b = double(k) / rx;
                if (column >= 0 && column < width && a * a + b * b <= 1.0)
                    line[column] = 255;
            }
        }
    }
    return image;
}

void ScribbleDrawObj::emitScribbleNow()
{
    if (!active || !view || !hasStrokes())
        return;
    timer.stop();
    vtkImageData* volume = view->GetVolume();
    int dims[3] = {0, 0, 0};
    if (volume)
        volume->GetDimensions(dims);
    // Copied because clearScribbles() sets both to -1. Clearing before the emit lets a directly
    // connected slot find the tool already empty.
    const int plane = heldPlane, slice = heldSlice;
    const QImage pos = rasterizeStrokes(positive, plane, dims);
    const QImage neg = rasterizeStrokes(negative, plane, dims);
    clearScribbles();
    emit scribbleReady(plane, slice, pos, neg);
}

void ScribbleDrawObj::removeLastStroke()
{
    if (painting || strokeStarts.isEmpty())
        return;
    const QPair<int, int> start = strokeStarts.takeLast();
    // With sizes (40, 0) noted before a negative stroke of 15 points, the positive list keeps its
    // 40 and the negative one returns to 0.
    positive.points.resize(std::min<qsizetype>(start.first, positive.points.size()));
    negative.points.resize(std::min<qsizetype>(start.second, negative.points.size()));
    timer.stop();
    updateView();
}

void ScribbleDrawObj::clearScribbles()
{
    positive.points.clear();
    negative.points.clear();
    strokeStarts.clear();
    painting = false;
    strokeButton = Qt::NoButton;
    heldPlane = heldSlice = -1;
    timer.stop();
    updateView();
}

bool ScribbleDrawObj::paintEvent(QWidget* widget, QPaintEvent* event)
{
    Q_UNUSED(event);
    if (!active || !view || !widget || !hasStrokes())
        return true;
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    // All fills are drawn before the outlines, so no later fill covers the outline of an earlier
    // point.
    const auto draw = [&painter](const Strokes& strokes, const QColor& fill, const QColor& outline) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        for (const StrokePoint& point : strokes.points)
            painter.drawEllipse(point.widget, kBrushRadius, kBrushRadius);
        painter.setPen(QPen(outline, 1));
        painter.setBrush(Qt::NoBrush);
        for (const StrokePoint& point : strokes.points)
            painter.drawEllipse(point.widget, kBrushRadius, kBrushRadius);
    };
    draw(positive, QColor(40, 120, 255, 80), QColor(40, 100, 220, 180));
    draw(negative, QColor(230, 70, 70, 80), QColor(200, 40, 40, 180));
    return true;
}
