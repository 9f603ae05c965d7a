/*
 * An angle figure made of a vertex and two arm ends, placed, dragged, painted and measured on
 * either an MPR view or a 3D view. The state counts the placed points from 0 to 3, and while it is
 * below 3 it also selects the point the next press fills. Presses advance it and set one drag flag
 * at a time, moves act on that flag, and a release clears the flags. MPR views are painted through
 * paintEvent and 3D views through paintGL, both using the same window projection and label anchor.
 * The label anchor is kept as fractions of the widget's size.
 */
#include "viewer3d/View3DAnnAngle.h"

#include "view2d/CVisualObject.h"
#include "view3d/MPRView.h"
#include "view3d/View3DWidgetBase.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

double norm3(const double v[3])
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

void difference(const double a[3], const double b[3], double out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = a[i] - b[i];
}

} // namespace

View3DAnnAngle::View3DAnnAngle() = default;

View3DAnnAngle::~View3DAnnAngle() = default;

void View3DAnnAngle::SetVisualObject(CVisualObject* view)
{
    View3DAnnotationBase::SetVisualObject(view);
    // Half a pixel spacing is how far a point may lie from the displayed plane and still be shown:
    // a spacing of 0.5 gives 0.25. It is read once, when the view is bound.
    if (MPRView* mpr = boundMprView())
        m_planeTolerance = 0.5 * mpr->GetPixelSpacingX();
    buildKeptMenu();
}

// Restores a finished figure in one step. Points are arrays of three values and the label anchor
// has two; a null argument keeps the present value, yet the state becomes 3 regardless, so a
// caller leaving one out relies on the value already held.
void View3DAnnAngle::Init(double* vertex, double* pointB, double* pointC, double* textPointWindow)
{
    if (vertex)
        std::copy(vertex, vertex + 3, m_vertex);
    if (pointB)
        std::copy(pointB, pointB + 3, m_pointB);
    if (pointC)
        std::copy(pointC, pointC + 3, m_pointC);
    if (textPointWindow)
        std::copy(textPointWindow, textPointWindow + 2, m_textPointWindow);
    m_state = 3;
    m_placing = false;
}

bool View3DAnnAngle::IndexPosToWindowPos(double* index, int* window)
{
    View3DWidgetBase* widget = boundRenderWidget();
    return widget && index && window && widget->IndexPosToWindowPosFor3D(index, window);
}

// Normalises copies of both arms, so the caller's vectors stay unchanged, and takes the arc cosine
// of their dot product. Arms (1,0,0) and (1,1,0) give 45 degrees. A zero-length arm is not divided
// and stays zero, which makes the dot product 0 and the result 90, so callers wanting another
// answer must test the lengths first.
double View3DAnnAngle::AngleDegrees(const double u[3], const double w[3])
{
    double a[3] = {u[0], u[1], u[2]};
    double b[3] = {w[0], w[1], w[2]};
    for (double* v : {a, b}) {
        const double length = norm3(v);
        if (length > 0.0)
            for (int i = 0; i < 3; ++i)
                v[i] /= length;
    }
    // Rounding can push the product of two parallel unit vectors slightly above 1, where acos
    // would return NaN.
    const double dot = std::clamp(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], -1.0, 1.0);
    return std::acos(dot) * 180.0 / std::numbers::pi;
}

QString View3DAnnAngle::AngleText(double degrees)
{
    return QString::number(degrees, 'f', 1) + QStringLiteral(" °");
}

// The arm ends are parameters because paintEvent passes the cursor's position as the third point
// before it is placed. On an MPR view the stored coordinates are measured directly.
double View3DAnnAngle::spaceAngle(const double b[3], const double c[3]) const
{
    double u[3], w[3];
    if (boundMprView()) {
        difference(b, m_vertex, u);
        difference(c, m_vertex, w);
        return AngleDegrees(u, w);
    }
    // On a 3D view the points are converted first and the arms measured between the converted
    // positions. A failed conversion or an arm no longer than 1e-4 gives 0, not the 90 that
    // AngleDegrees would report.
    double a[3], pb[3], pc[3];
    View3DWidgetBase* widget = boundRenderWidget();
    if (!indexToDevice3D(widget, m_vertex, a) || !indexToDevice3D(widget, b, pb) || !indexToDevice3D(widget, c, pc))
        return 0.0;
    difference(pb, a, u);
    difference(pc, a, w);
    if (norm3(u) <= 1e-4 || norm3(w) <= 1e-4)
        return 0.0;
    return AngleDegrees(u, w);
}

QString View3DAnnAngle::MeasureText() const
{
    if (m_state != 3 || !m_visualObject)
        return QString();
    return AngleText(spaceAngle(m_pointB, m_pointC));
}

double* View3DAnnAngle::point(int which)
{
    // Anything other than 0 or 1 selects the third point. The press handlers pass the state
    // itself: 0 fills the vertex, 1 the second point and 2 the third.
    return which == 0 ? m_vertex : which == 1 ? m_pointB : m_pointC;
}

// False means the point has no place on the view at present, and callers then neither draw nor hit
// it. On MPR views that depends on the plane tolerance set at binding.
bool View3DAnnAngle::pointWindow(int which, QPointF& window) const
{
    const double* p = which == 0 ? m_vertex : which == 1 ? m_pointB : m_pointC;
    if (MPRView* view = boundMprView())
        return mprOnPlane(view, p, m_planeTolerance, window);
    QPoint projected;
    if (!indexToWindow3D(boundRenderWidget(), p, projected))
        return false;
    window = projected;
    return true;
}

int View3DAnnAngle::hitPoint(const QPoint& mouse) const
{
    // The test area is a square around each point, and the vertex is tried first, so it wins when
    // points overlap on the screen.
    for (int which = 0; which < 3; ++which) {
        QPointF p;
        if (pointWindow(which, p) && std::fabs(p.x() - mouse.x()) < m_hitDistance &&
            std::fabs(p.y() - mouse.y()) < m_hitDistance)
            return which;
    }
    return -1;
}

bool View3DAnnAngle::hitLabel(const QWidget* widget, const QPoint& mouse) const
{
    // On MPR views the label is there only while the figure is shown.
    QPointF unused;
    if (boundMprView() && !(pointWindow(0, unused) && pointWindow(1, unused) && pointWindow(2, unused)))
        return false;
    // The anchor is the lower left corner of the text box, so the centre lies half a width right
    // and half a height up. With a widget 800 wide, an anchor of 0.5 and a box 56 wide, the centre
    // is at 428 and x from 401 to 455 hits. The box size comes from the last drawLabel call.
    const int halfWidth = m_labelBoxWidth / 2;
    const int halfHeight = m_labelBoxHeight / 2;
    return std::abs(mouse.x() - int(widget->width() * m_textPointWindow[0] + halfWidth)) < halfWidth &&
           std::abs(mouse.y() - int(widget->height() * m_textPointWindow[1] - halfHeight)) < halfHeight;
}

// ---- press ------------------------------------------------------------------------------------

bool View3DAnnAngle::mousePressEvent(QWidget*, QMouseEvent* event)
{
    return routePress(
        event, m_state == 0, [&](MPRView* view) { return pressOnMpr(view, event); },
        [&](View3DWidgetBase* widget) { return pressOn3D(widget, event); });
}

bool View3DAnnAngle::pressOnMpr(MPRView* view, QMouseEvent* event)
{
    const QPoint mouse = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        if (m_state == 3 && (hitPoint(mouse) >= 0 || hitLabel(view, mouse))) {
            execKeptMenu();
            return false; // this tool may be gone: nothing more here
        }
        return true;
    }
    if (event->button() != Qt::LeftButton)
        return true;
    m_pressed = true;
    if (m_state < 3) {
        // The position of the first press is kept so that the release can tell a drag from a
        // click.
        if (m_state == 0)
            m_lastMouse = mouse;
        // The position is written straight into the point being placed. On failure the state does
        // not advance, so the next press fills the same point again.
        if (!mprWindowToDevice(view, event->position(), true, point(m_state)))
            return false;
        ++m_state;
        m_placing = m_state < 3;
        if (m_state == 1) {
            initLabelAnchor(mouse, view, m_textPointWindow);
            Q_EMIT AnnotationPicked();
            return false;
        }
        setViewCursor(Qt::ArrowCursor);
        view->update();
        return false;
    }
    // The order decides overlaps: points come before the label, and the label before the arms.
    // Each branch returns, so one press starts at most one kind of drag.
    const int hit = hitPoint(mouse);
    if (hit >= 0) {
        (hit == 0 ? m_aDragged : hit == 1 ? m_bDragged : m_cDragged) = true;
        view->update();
        return false;
    }
    if (hitLabel(view, mouse)) {
        m_labelDragged = true;
        return false;
    }
    QPointF a, b, c;
    // Both arms start at the vertex, so neither can be hit while it is not shown; each arm also
    // needs its own end shown.
    const bool aShown = pointWindow(0, a);
    if (aShown && ((pointWindow(1, b) && segmentHit(mouse, a, b, m_hitDistance)) ||
                   (pointWindow(2, c) && segmentHit(mouse, a, c, m_hitDistance)))) {
        m_figureDragged = true;
        m_lastMouse = mouse;
        view->update();
        return false;
    }
    return true;
}

bool View3DAnnAngle::pressOn3D(View3DWidgetBase* widget, QMouseEvent* event)
{
    const QPoint mouse = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        if (m_state == 3 && (hitPoint(mouse) >= 0 || hitLabel(widget, mouse))) {
            execKeptMenu();
            return false; // this tool may be gone: nothing more here
        }
        return true;
    }
    if (event->button() != Qt::LeftButton)
        return true;
    if (m_state < 3) {
        double picked[3];
        // A pick that misses returns before anything changes, so the figure keeps its state and
        // the press is not recorded.
        if (!pickOn3D(widget, mouse, picked))
            return true;
        m_pressed = true;
        std::copy(picked, picked + 3, point(m_state));
        ++m_state;
        m_placing = m_state < 3;
        if (m_state == 1) {
            m_lastMouse = mouse;
            initLabelAnchor(mouse, widget, m_textPointWindow);
            Q_EMIT AnnotationPicked();
            return false;
        }
        setViewCursor(Qt::ArrowCursor);
        widget->update();
        return false;
    }
    // Only points and the label can be dragged here; the arms are not tested as they are on MPR
    // views.
    const int hit = hitPoint(mouse);
    if (hit >= 0) {
        m_pressed = true;
        (hit == 0 ? m_aDragged : hit == 1 ? m_bDragged : m_cDragged) = true;
        m_lastMouse = mouse;
        widget->update();
        return false;
    }
    if (hitLabel(widget, mouse)) {
        m_pressed = true;
        m_labelDragged = true;
        return false;
    }
    return true;
}

// ---- move and release -------------------------------------------------------------------------

bool View3DAnnAngle::mouseMoveEvent(QWidget*, QMouseEvent* event)
{
    if (!onMeasurableView() || !m_enabled || !event)
        return true;
    const QPoint mouse = event->position().toPoint();
    MPRView* view = boundMprView();
    View3DWidgetBase* widget = boundRenderWidget();
    // This repaint on every move makes the unfinished arm follow the cursor in paintGL, and it
    // also serves the 3D point drag below, which requests none itself.
    if (!view && widget)
        widget->update();
    if (m_state == 0) {
        setViewCursor(Qt::CrossCursor);
        return !view;
    }
    if (m_state < 3) {
        if (view)
            view->update(); // the arm follows the cursor
        return true;
    }
    QWidget* target = view ? static_cast<QWidget*>(view) : widget;
    if (!target)
        return true;
    if (m_labelDragged) {
        // Puts the centre of the label box under the pointer, the inverse of the offsets in
        // hitLabel. Storing fractions keeps the label in proportion when the widget is resized.
        m_textPointWindow[0] = (mouse.x() - m_labelBoxWidth / 2) / widthOf(target);
        m_textPointWindow[1] = (mouse.y() + m_labelBoxHeight / 2) / heightOf(target);
        target->update();
        return false;
    }
    const int dragged = m_aDragged ? 0 : m_bDragged ? 1 : m_cDragged ? 2 : -1;
    if (view && dragged >= 0) {
        mprWindowToDevice(view, event->position(), false, point(dragged));
        view->update();
        return false;
    }
    if (view && m_figureDragged) {
        // The whole figure is moved by shifting the vertex in window pixels and converting it
        // back: if the mouse went from x 100 to 104, a vertex at 50 is converted from 54. The
        // resulting change is then added to the other two points, so arm lengths and angle stay
        // the same.
        QPointF a;
        mprDeviceToWindow(view, m_vertex, a);
        a += QPointF(mouse.x() - m_lastMouse.x(), mouse.y() - m_lastMouse.y());
        double moved[3];
        if (mprWindowToDevice(view, a, false, moved)) {
            for (int i = 0; i < 3; ++i) {
                // The difference must be taken before the vertex is overwritten, or the other
                // points would not move.
                const double delta = moved[i] - m_vertex[i];
                m_vertex[i] = moved[i];
                m_pointB[i] += delta;
                m_pointC[i] += delta;
            }
        }
        // Each move adds only the step since the previous one; without this the earlier distance
        // would be added again.
        m_lastMouse = mouse;
        view->update();
        return false;
    }
    if (!view && dragged >= 0) {
        double picked[3];
        // When the cursor leaves anything that can be picked, the point stays at its last picked
        // position.
        if (pickOn3D(widget, mouse, picked))
            std::copy(picked, picked + 3, point(dragged));
        m_lastMouse = mouse;
        return false;
    }
    return true;
}

bool View3DAnnAngle::mouseReleaseEvent(QWidget*, QMouseEvent* event)
{
    if (!onMeasurableView() || !m_enabled || !event)
        return true;
    if (MPRView* view = boundMprView()) {
        const QPoint mouse = event->position().toPoint();
        // Pressing, dragging and releasing places the vertex and the second point in one gesture.
        // The distance is the sum of both axes and must exceed 1: from (10,10) to (11,11) is 2 and
        // counts, while a one-pixel jitter remains a click and the second point waits for its own
        // press.
        const int moved = std::abs(mouse.x() - m_lastMouse.x()) + std::abs(mouse.y() - m_lastMouse.y());
        if (m_pressed && m_state == 1 && moved > 1 && mprWindowToDevice(view, event->position(), true, m_pointB)) {
            m_state = 2;
            m_placing = true;
            setViewCursor(Qt::ArrowCursor);
            view->update();
        }
    }
    // Cleared only after the test above, which still needs to know that the button was down.
    m_pressed = false;
    m_aDragged = m_bDragged = m_cDragged = m_figureDragged = m_labelDragged = false;
    if (View3DWidgetBase* widget = boundRenderWidget())
        widget->update();
    return true;
}

// ---- painting ---------------------------------------------------------------------------------

void View3DAnnAngle::drawLabel(QPainter& painter, const QWidget* widget, const QPointF& vertex, const QString& text)
{
    // Adding 0.5 before the cut to int rounds to the nearest pixel.
    const QPoint label(int(widget->width() * m_textPointWindow[0] + 0.5), int(widget->height() * m_textPointWindow[1] + 0.5));
    // The width is an estimate of 0.7 of the font size per character: six characters at size 16
    // give 67. hitLabel and the label drag work with this box, so it must be refreshed whenever
    // the text is drawn.
    m_labelBoxWidth = int(m_labelFontSize * text.size() * 0.7);
    m_labelBoxHeight = m_labelFontSize;
    painter.setPen(labelPen());
    // The connecting line ends at the upper left corner of the text box.
    painter.drawLine(vertex, QPointF(label.x(), label.y() - m_labelBoxHeight));
    // On a 3D view only the line is drawn here; paintGL adds the text afterwards.
    if (boundMprView()) {
        QFont font(QStringLiteral("Arial"));
        font.setPointSize(m_labelFontSize);
        painter.setFont(font);
        painter.drawText(label, text);
    }
}

bool View3DAnnAngle::paintEvent(QWidget* widget, QPaintEvent*)
{
    MPRView* view = boundMprView();
    if (!view || !m_enabled || m_state == 0)
        return true;
    QWidget* target = widget ? widget : view;
    QPointF a, b, c;
    if (!pointWindow(0, a))
        return true;
    const bool dragging = m_aDragged || m_bDragged || m_cDragged || m_figureDragged;
    QPainter painter(target);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (m_state == 1) {
        painter.setPen(shapePen(false));
        painter.drawLine(a, cursorIn(target));
        return true;
    }
    if (!pointWindow(1, b))
        return true;
    double third[3];
    // Until the third point is placed, the cursor stands in for it, converted to the stored
    // coordinates so that the live angle is measured the same way as the final one.
    if (m_state == 2) {
        c = cursorIn(target);
        if (!mprWindowToDevice(view, c, false, third))
            return true;
    } else {
        if (!pointWindow(2, c))
            return true;
        std::copy(m_pointC, m_pointC + 3, third);
    }
    painter.setPen(shapePen(dragging));
    painter.drawLine(a, b);
    painter.drawLine(a, c);
    drawLabel(painter, target, a, AngleText(spaceAngle(m_pointB, third)));
    return true;
}

bool View3DAnnAngle::paintGL(QWidget* widget)
{
    View3DWidgetBase* render = boundRenderWidget();
    if (!render || !m_enabled || m_state == 0)
        return true;
    QWidget* target = widget ? widget : render;
    QPointF a, b, c;
    if (!pointWindow(0, a))
        return true;
    const bool dragging = m_aDragged || m_bDragged || m_cDragged || m_labelDragged;
    {
        // The inner block ends the painter before the raster label is drawn. The early returns
        // inside it also skip that label.
        QPainter painter(target);
        beginOverlayPainting(painter);
        painter.setPen(shapePen(dragging));
        if (m_state == 1) {
            painter.drawLine(a, cursorIn(target));
            return true;
        }
        if (!pointWindow(1, b))
            return true;
        if (m_state == 2) {
            c = cursorIn(target);
            painter.drawLine(a, b);
            painter.drawLine(a, c);
            // The cursor has no picked position yet, so the live angle is measured between the
            // arms in window pixels. The value can therefore change when the third point is placed
            // and MeasureText takes over.
            const double u[3] = {b.x() - a.x(), b.y() - a.y(), 0.0};
            const double w[3] = {c.x() - a.x(), c.y() - a.y(), 0.0};
            if (norm3(u) <= 1e-4 || norm3(w) <= 1e-4)
                return true;
            m_labelText = AngleText(AngleDegrees(u, w));
        } else {
            if (!pointWindow(2, c))
                return true;
            painter.drawLine(a, b);
            painter.drawLine(a, c);
            m_labelText = MeasureText();
        }
        drawLabel(painter, target, a, m_labelText);
    }
    // Uses the same rounding as drawLabel, so the text meets the end of its connecting line.
    const QPointF label(int(target->width() * m_textPointWindow[0] + 0.5), int(target->height() * m_textPointWindow[1] + 0.5));
    drawRasterLabel(render, label, m_labelText);
    return true;
}

// ---- bookmark record ----

QList<View3DAnnotationRecord::Field> View3DAnnAngle::RecordFields() const
{
    using F = View3DAnnotationRecord::Field;
    // These entries must match the fields that WriteRecord fills and ReadRecord takes back.
    return {F::First, F::Second, F::Third, F::Label};
}

bool View3DAnnAngle::WriteRecord(View3DAnnotationRecord& record)
{
    record.kind = QStringLiteral("View3DAnnAngle");
    record.first = View3DAnnotationRecord::point(GetVertex());
    record.second = View3DAnnotationRecord::point(GetPointB());
    record.third = View3DAnnotationRecord::point(GetPointC());
    record.label = View3DAnnotationRecord::pair(GetTextPointWindow());
    return true;
}

void View3DAnnAngle::ReadRecord(const View3DAnnotationRecord& record)
{
    // Init takes pointers to non-const data, so it is given a copy of the constant record. It also
    // sets the state to 3, which makes the restored figure complete at once.
    View3DAnnotationRecord r = record;
    Init(r.first.data(), r.second.data(), r.third.data(), r.label.data());
}
