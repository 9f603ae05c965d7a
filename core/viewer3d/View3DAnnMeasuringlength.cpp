/*
 * Measures the straight distance between two points on an MPR view or on the 3D render widget. A
 * first left press takes state 0 to 1 and a second to 2, after which the ends and the label can be
 * dragged. On an MPR view the ends are device positions, on the 3D widget volume index points, so
 * each kind of view has its own press, hit and paint path. The label is kept in fractions of the
 * view size. Painting computes the length anew and stores the label's box size, which the hit
 * tests of later presses use.
 */
#include "viewer3d/View3DAnnMeasuringlength.h"

#include "view2d/CVisualObject.h"
#include "view3d/MPRView.h"
#include "view3d/View3DWidgetBase.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

View3DAnnMeasuringlength::View3DAnnMeasuringlength() = default;

View3DAnnMeasuringlength::~View3DAnnMeasuringlength() = default;

void View3DAnnMeasuringlength::SetVisualObject(CVisualObject* view)
{
    View3DAnnotationBase::SetVisualObject(view);
    buildKeptMenu();
}

void View3DAnnMeasuringlength::DeleteAnnObj()
{
    View3DAnnotationBase::DeleteAnnObj();
}

// These getters hand out the object's own arrays, not copies: a write through them changes the
// measurement, and the pointers end with the object.
double* View3DAnnMeasuringlength::GetStartPoint() { return m_startPoint; }
double* View3DAnnMeasuringlength::GetEndPoint() { return m_endPoint; }
double* View3DAnnMeasuringlength::GetTextPointWindow() { return m_textPointWindow; }

void View3DAnnMeasuringlength::Init(double* StartPoint, double* EndPoint, double* TextPointWindow)
{
    if (StartPoint)
        std::copy(StartPoint, StartPoint + 3, m_startPoint);
    if (EndPoint)
        std::copy(EndPoint, EndPoint + 3, m_endPoint);
    if (TextPointWindow)
        std::copy(TextPointWindow, TextPointWindow + 2, m_textPointWindow);
    // Only both ends together complete the measurement. With one of them null the other is still
    // copied, but the state stays as it was.
    if (StartPoint && EndPoint) {
        m_state = 2;
        m_placing = false;
    }
}

bool View3DAnnMeasuringlength::IsPointNearText(int x, int y, int labelX, int labelY) const
{
    // The label point is the left end of the baseline, so the box runs right and up, borders
    // excluded. For a label at (100, 50) and a box of 60 by 15, x from 101 to 159 and y from 36 to
    // 49 hit.
    return labelX < x && x < labelX + m_labelBoxWidth && labelY - m_labelBoxHeight < y && y < labelY;
}

QPoint View3DAnnMeasuringlength::labelPoint(const QWidget* widget, bool rounded) const
{
    // Hit tests and the finished label both truncate, so they agree to the pixel; only the label
    // that follows the cursor is rounded.
    const double add = rounded ? 0.5 : 0.0;
    return QPoint(int(widget->width() * m_textPointWindow[0] + add), int(widget->height() * m_textPointWindow[1] + add));
}

bool View3DAnnMeasuringlength::IsStartShown() const
{
    QPointF window;
    return mprOnPlane(boundMprView(), m_startPoint, m_planeTolerance, window);
}

bool View3DAnnMeasuringlength::IsEndShown() const
{
    QPointF window;
    return mprOnPlane(boundMprView(), m_endPoint, m_planeTolerance, window);
}

// Works in image columns and rows scaled by the pixel spacing, so a difference in depth between
// the points does not count. 30 columns and 40 rows at 0.5 mm give 15 and 20 mm, hence a length of
// 25 mm.
double View3DAnnMeasuringlength::mprLength(MPRView* view, const double a[3], const double b[3]) const
{
    double c1 = 0.0, r1 = 0.0, c2 = 0.0, r2 = 0.0;
    view->DeviceToMprImage(a, c1, r1);
    view->DeviceToMprImage(b, c2, r2);
    const double dx = std::fabs(c2 - c1) * view->GetPixelSpacingX();
    const double dy = std::fabs(r2 - r1) * view->GetPixelSpacingY();
    return std::sqrt(dx * dx + dy * dy);
}

QString View3DAnnMeasuringlength::MeasureText() const
{
    // The text is empty until both ends are placed, and also when an end cannot be converted on
    // the 3D widget.
    if (m_state != 2)
        return QString();
    // QString::number without a format gives up to six significant digits, the 3D branch below two
    // decimals: 12.345678 reads "12.3457 mm" here and "12.35 mm" there.
    if (MPRView* view = boundMprView())
        return QString::number(mprLength(view, m_startPoint, m_endPoint)) + QStringLiteral(" mm");
    // Index points count voxels, so both ends go to device space first and the length is taken
    // there in three dimensions.
    double a[3], b[3];
    View3DWidgetBase* widget = boundRenderWidget();
    if (!indexToDevice3D(widget, m_startPoint, a) || !indexToDevice3D(widget, m_endPoint, b))
        return QString();
    const double length = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                    (a[2] - b[2]) * (a[2] - b[2]));
    return QString::number(length, 'f', 2) + QStringLiteral(" mm");
}

// ---- press ------------------------------------------------------------------------------------

bool View3DAnnMeasuringlength::mousePressEvent(QWidget*, QMouseEvent* event)
{
    return routePress(
        event, m_state == 0, [&](MPRView* view) { return pressOnMpr(view, event); },
        [&](View3DWidgetBase* widget) { return pressOn3D(widget, event); });
}

// Returns false for a press it has used and true to pass it on. A first press that yields no point
// is passed on, while a second one is consumed and leaves state 1, so the next press can try
// again.
bool View3DAnnMeasuringlength::pressOnMpr(MPRView* view, QMouseEvent* event)
{
    const QPoint mouse = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        if (m_state == 0) {
            if (!mprWindowToDevice(view, event->position(), true, m_startPoint))
                return true;
            // This anchor is provisional; the second press replaces it.
            initLabelAnchor(mouse, view, m_textPointWindow);
            m_state = 1;
            m_placing = true;
            Q_EMIT AnnotationPicked();
            return false;
        }
        if (m_state == 1) {
            if (mprWindowToDevice(view, event->position(), true, m_endPoint)) {
                QPointF a, b;
                mprDeviceToWindow(view, m_startPoint, a);
                mprDeviceToWindow(view, m_endPoint, b);
                // Puts the label 50 pixels right of and below the middle of the line. Ends at
                // (100, 100) and (200, 140) in a view of 500 by 400 give (150 + 50) / 500 = 0.4
                // and (120 + 50) / 400 = 0.425.
                m_textPointWindow[0] = ((a.x() + b.x()) / 2.0 + 50.0) / widthOf(view);
                m_textPointWindow[1] = ((a.y() + b.y()) / 2.0 + 50.0) / heightOf(view);
                m_state = 2;
                m_placing = false;
                setViewCursor(Qt::ArrowCursor);
                view->update();
            }
            return false;
        }
        // An end can be grabbed while it alone is on the shown plane. The label needs both,
        // because the finished line and its label are painted only then.
        QPointF a, b;
        const bool startShown = mprOnPlane(view, m_startPoint, m_planeTolerance, a);
        const bool endShown = mprOnPlane(view, m_endPoint, m_planeTolerance, b);
        auto near = [&](const QPointF& p) {
            return std::fabs(p.x() - mouse.x()) < m_hitDistance && std::fabs(p.y() - mouse.y()) < m_hitDistance;
        };
        // The start is tested first, so it is the one dragged where both ends lie under the mouse.
        if (startShown && near(a)) {
            m_startDragged = true;
            view->update();
            return false;
        }
        if (endShown && near(b)) {
            m_endDragged = true;
            view->update();
            return false;
        }
        const QPoint label = labelPoint(view, false);
        if (startShown && endShown && IsPointNearText(mouse.x(), mouse.y(), label.x(), label.y())) {
            m_labelDragged = true;
            return false;
        }
        return true;
    }
    if (event->button() == Qt::RightButton && m_state == 2 && mprMenuHit(view, mouse)) {
        execKeptMenu();
        return false; // this tool may be gone: nothing more here
    }
    return true;
}

// Reacts to the same places as a left press and also to the line between the ends. Label and line
// count only with both ends on the plane, as otherwise neither is drawn.
bool View3DAnnMeasuringlength::mprMenuHit(MPRView* view, const QPoint& mouse)
{
    QPointF a, b;
    const bool startShown = mprOnPlane(view, m_startPoint, m_planeTolerance, a);
    const bool endShown = mprOnPlane(view, m_endPoint, m_planeTolerance, b);
    auto near = [&](const QPointF& p) {
        return std::fabs(p.x() - mouse.x()) < m_hitDistance && std::fabs(p.y() - mouse.y()) < m_hitDistance;
    };
    if ((startShown && near(a)) || (endShown && near(b)))
        return true;
    if (!startShown || !endShown)
        return false;
    const QPoint label = labelPoint(view, false);
    return IsPointNearText(mouse.x(), mouse.y(), label.x(), label.y()) || segmentHit(mouse, a, b, m_hitDistance);
}

bool View3DAnnMeasuringlength::pressOn3D(View3DWidgetBase* widget, QMouseEvent* event)
{
    const QPoint mouse = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        if (m_state == 0) {
            if (!pickOn3D(widget, mouse, m_startPoint))
                return true;
            initLabelAnchor(mouse, widget, m_textPointWindow);
            m_state = 1;
            m_placing = true;
            Q_EMIT AnnotationPicked();
            return false;
        }
        if (m_state == 1) {
            // A press that picks nothing is passed on and leaves state 1, so the start stays and
            // the end can still be placed.
            if (!pickOn3D(widget, mouse, m_endPoint))
                return true;
            QPoint a, b;
            if (indexToWindow3D(widget, m_startPoint, a) && indexToWindow3D(widget, m_endPoint, b)) {
                m_textPointWindow[0] = ((a.x() + b.x()) / 2.0 + 50.0) / widthOf(widget);
                m_textPointWindow[1] = ((a.y() + b.y()) / 2.0 + 50.0) / heightOf(widget);
            } else {
                // Without window positions for both ends there is no middle to use, so the label
                // goes beside the mouse: a press at (200, 100) in a widget of 400 by 400 gives
                // 0.525 and 0.225.
                m_textPointWindow[0] = (mouse.x() + 10.0) / widthOf(widget);
                m_textPointWindow[1] = (mouse.y() - 10.0) / heightOf(widget);
            }
            m_state = 2;
            m_placing = false;
            setViewCursor(Qt::ArrowCursor);
            widget->update();
            return false;
        }
        QPoint a, b;
        auto near = [&](const QPoint& p) {
            return std::abs(p.x() - mouse.x()) < m_hitDistance && std::abs(p.y() - mouse.y()) < m_hitDistance;
        };
        if (indexToWindow3D(widget, m_startPoint, a) && near(a)) {
            m_startDragged = true;
            widget->update();
            return false;
        }
        if (indexToWindow3D(widget, m_endPoint, b) && near(b)) {
            m_endDragged = true;
            widget->update();
            return false;
        }
        const QPoint label = labelPoint(widget, false);
        // Here the hit area is centred on the label point, unlike the MPR box. With the 100 by 10
        // that paintGL stores, the mouse must be less than 70 pixels away sideways and less than
        // 25 up or down.
        if (std::abs(mouse.x() - label.x()) < m_labelBoxWidth / 2 + 20 &&
            std::abs(mouse.y() - label.y()) < m_labelBoxHeight / 2 + 20) {
            m_labelDragged = true;
            // The label point jumps to the mouse at once, and the moves that follow keep it there.
            m_textPointWindow[0] = mouse.x() / widthOf(widget);
            m_textPointWindow[1] = mouse.y() / heightOf(widget);
            widget->update();
            return false;
        }
        return true;
    }
    if (event->button() == Qt::RightButton && m_state == 2 && vrMenuHit(widget, mouse)) {
        execKeptMenu();
        return false; // this tool may be gone: nothing more here
    }
    return true;
}

bool View3DAnnMeasuringlength::vrMenuHit(View3DWidgetBase* widget, const QPoint& mouse)
{
    QPoint a, b;
    const bool startShown = indexToWindow3D(widget, m_startPoint, a);
    const bool endShown = indexToWindow3D(widget, m_endPoint, b);
    auto near = [&](const QPoint& p) {
        return std::abs(p.x() - mouse.x()) < m_hitDistance && std::abs(p.y() - mouse.y()) < m_hitDistance;
    };
    // The window position of an end is looked at only if its projection succeeded; likewise the
    // line below needs both.
    if ((startShown && near(a)) || (endShown && near(b)))
        return true;
    const QPoint label = labelPoint(widget, false);
    if (std::abs(mouse.x() - label.x()) < m_labelBoxWidth / 2 + 20 &&
        std::abs(mouse.y() - label.y()) < m_labelBoxHeight / 2 + 20)
        return true;
    return startShown && endShown && segmentHit(mouse, a, b, m_hitDistance);
}

// ---- move and release -------------------------------------------------------------------------

bool View3DAnnMeasuringlength::mouseMoveEvent(QWidget*, QMouseEvent* event)
{
    if (!onMeasurableView() || !m_enabled || !event)
        return true;
    const QPoint mouse = event->position().toPoint();
    // Before the first point every move just shows the cross cursor and is consumed, on either
    // kind of view.
    if (m_state == 0) {
        setViewCursor(Qt::CrossCursor);
        return false;
    }
    if (MPRView* view = boundMprView()) {
        if (m_state == 1) {
            view->update(); // the rubber band follows the cursor
            return true;
        }
        if (m_startDragged || m_endDragged) {
            // Unlike placing, dragging does not demand a position inside the slice. One drag flag
            // at a time is set by a press, so the end is chosen by the start's flag alone.
            mprWindowToDevice(view, event->position(), false, m_startDragged ? m_startPoint : m_endPoint);
            view->update();
            return false;
        }
        if (m_labelDragged) {
            m_textPointWindow[0] = mouse.x() / widthOf(view);
            m_textPointWindow[1] = mouse.y() / heightOf(view);
            view->update();
            return false;
        }
        return true;
    }
    View3DWidgetBase* widget = boundRenderWidget();
    if (!widget)
        return true;
    if (m_state == 1) {
        widget->update();
        return false;
    }
    if (m_startDragged || m_endDragged) {
        // The pick goes into a local array first, so that a mouse position that hits nothing
        // leaves the end where it was.
        double picked[3];
        if (pickOn3D(widget, mouse, picked))
            std::copy(picked, picked + 3, m_startDragged ? m_startPoint : m_endPoint);
        widget->update();
        return false;
    }
    if (m_labelDragged) {
        m_textPointWindow[0] = mouse.x() / widthOf(widget);
        m_textPointWindow[1] = mouse.y() / heightOf(widget);
        widget->update();
        return false;
    }
    return true;
}

bool View3DAnnMeasuringlength::mouseReleaseEvent(QWidget*, QMouseEvent*)
{
    if (!onMeasurableView() || !m_enabled)
        return true;
    // Ends whatever drag was running. The 3D widget is then repainted, since the line's pen
    // depends on the drag flags, and the release is passed on in any case.
    m_startDragged = m_endDragged = m_labelDragged = false;
    if (View3DWidgetBase* widget = boundRenderWidget())
        widget->update();
    return true;
}

// ---- painting ---------------------------------------------------------------------------------

void View3DAnnMeasuringlength::drawMprLabel(QPainter& painter, const QWidget* widget, const QPointF& from,
                                            double length, bool live)
{
    const QString text = QString::number(length) + QStringLiteral(" mm");
    const QPoint label = labelPoint(widget, live);
    // The box size is stored for the hit tests. For font size 10 and 8 characters the finished
    // label gets 56 by 10 pixels, the live one 160 by 20.
    if (live) {
        m_labelBoxWidth = int(m_labelFontSize * text.size() * 2.0);
        m_labelBoxHeight = int(m_labelFontSize * 2.0);
    } else {
        m_labelBoxWidth = int(m_labelFontSize * text.size() * 0.7);
        m_labelBoxHeight = m_labelFontSize;
    }
    QFont font(QStringLiteral("宋体_GB2312"));
    font.setPointSize(m_labelFontSize);
    painter.setFont(font);
    painter.setPen(labelPen());
    painter.drawText(label, text);
    // The connector ends half a box height above the baseline, at about the middle of the text's
    // left edge.
    painter.drawLine(from, QPointF(label.x(), label.y() - m_labelBoxHeight / 2));
}

bool View3DAnnMeasuringlength::paintEvent(QWidget* QImageWidget, QPaintEvent*)
{
    MPRView* view = boundMprView();
    if (!view || !m_enabled || m_state == 0)
        return true;
    QWidget* target = QImageWidget ? QImageWidget : view;
    QPointF a, b;
    // With only the start placed, the cursor stands in for the end: the line runs to it and the
    // label shows the length so far. If the cursor has no device position, nothing is drawn.
    if (m_state == 1) {
        if (!mprOnPlane(view, m_startPoint, m_planeTolerance, a))
            return true;
        const QPointF cursor = cursorIn(target);
        double cursorDevice[3];
        if (!mprWindowToDevice(view, cursor, false, cursorDevice))
            return true;
        QPainter painter(target);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(shapePen(false));
        painter.drawLine(a, cursor);
        drawMprLabel(painter, target, a, mprLength(view, m_startPoint, cursorDevice), true);
        return true;
    }
    // One end off the shown plane hides the whole measurement.
    if (!mprOnPlane(view, m_startPoint, m_planeTolerance, a) || !mprOnPlane(view, m_endPoint, m_planeTolerance, b))
        return true;
    QPainter painter(target);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(shapePen(m_startDragged || m_endDragged));
    painter.drawLine(a, b);
    drawMprLabel(painter, target, a, mprLength(view, m_startPoint, m_endPoint), false);
    return true;
}

bool View3DAnnMeasuringlength::paintGL(QWidget* QImageWidget)
{
    View3DWidgetBase* widget = boundRenderWidget();
    if (!widget || !m_enabled || m_state == 0)
        return true;
    QWidget* target = QImageWidget ? QImageWidget : widget;
    QPoint a, b;
    if (!indexToWindow3D(widget, m_startPoint, a))
        return true;
    // On the 3D widget the pending line is drawn without a length, which appears once the end is
    // placed.
    if (m_state == 1) {
        QPainter painter(target);
        beginOverlayPainting(painter);
        painter.setPen(shapePen(m_startDragged));
        painter.drawLine(QPointF(a), cursorIn(target));
        return true;
    }
    if (!indexToWindow3D(widget, m_endPoint, b))
        return true;
    const QPoint label = labelPoint(target, false);
    {
        // The block destroys this painter before drawRasterLabel runs, because Qt allows just one
        // active painter on a paint device.
        QPainter painter(target);
        beginOverlayPainting(painter);
        painter.setPen(shapePen(m_startDragged || m_endDragged));
        painter.drawLine(a, b);
        m_labelText = MeasureText();
        // A fixed box, whatever the text's length, for the label tests in pressOn3D and vrMenuHit.
        m_labelBoxWidth = 100;
        m_labelBoxHeight = 10;
        painter.setPen(labelPen());
        painter.drawLine(a, label);
    }
    drawRasterLabel(widget, label, m_labelText);
    return true;
}

// ---- bookmark record ----

QList<View3DAnnotationRecord::Field> View3DAnnMeasuringlength::RecordFields() const
{
    using F = View3DAnnotationRecord::Field;
    // The length is not a field of the record, as it is computed from the two points whenever it
    // is shown.
    return {F::First, F::Second, F::Label};
}

bool View3DAnnMeasuringlength::WriteRecord(View3DAnnotationRecord& record)
{
    record.kind = QStringLiteral("View3DAnnMeasuringlength");
    record.first = View3DAnnotationRecord::point(GetStartPoint());
    record.second = View3DAnnotationRecord::point(GetEndPoint());
    record.label = View3DAnnotationRecord::pair(GetTextPointWindow());
    return true;
}

void View3DAnnMeasuringlength::ReadRecord(const View3DAnnotationRecord& record)
{
    // The copy supplies the non-const pointers Init asks for. Init copies the values and, given
    // both ends, sets state 2, so a restored measurement can be dragged at once.
    View3DAnnotationRecord r = record;
    Init(r.first.data(), r.second.data(), r.label.data());
}
