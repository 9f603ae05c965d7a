/*
 * Draws and edits an arrow with a text label on an MPR, volume-rendering or CPR view. viewKind()
 * picks the branch for each conversion, so the meaning of the stored tail and tip depends on the
 * bound view, while the label anchor is a fraction of the widget size. Mouse presses take m_state
 * from 0 to 1 (tail placed) and on to 2 through completeAt(), which also asks for the text; Init()
 * can set 2 directly. Painting measures the label, and hit testing and label dragging then use
 * that size. The text dialog can outlive the arrow, so code after it checks that the object still
 * exists.
 */
#include "viewer3d/View3DAnnArrowWithText.h"

#include "cpr/CPRView.h"
#include "view2d/DrawToolSupport.h"
#include "view3d/MPRView.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

// Largest difference between the current CPR rotation and the recorded one at which both count as
// equal; an exact comparison of doubles would be too strict.
constexpr double kCprRotationTolerance = 0.01;
constexpr double kCprPlaneTolerance = 999999.0;
// Length of each head stroke in window pixels; it does not grow or shrink with the arrow.
constexpr double kHeadLength = 10.0;
// Radians between the shaft and each head stroke, about 28.6 degrees, so the head opens to roughly
// 57 degrees.
constexpr double kHeadAngle = 0.5;

} // namespace

View3DAnnArrowWithText::View3DAnnArrowWithText() = default;

View3DAnnArrowWithText::~View3DAnnArrowWithText() = default;

// The base call comes first because the bound view lookups below depend on the new binding.
void View3DAnnArrowWithText::SetVisualObject(CVisualObject* view)
{
    View3DAnnotationBase::SetVisualObject(view);
    if (MPRView* mpr = boundMprView()) {
        // Half the slab lies on either side of the plane, so a thickness of 3 gives a tolerance of
        // 1.5. A thickness of 0 leaves the tolerance as it was.
        if (mpr->GetSlabThickness() > 0.0)
            m_planeTolerance = 0.5 * mpr->GetSlabThickness();
    } else if (boundCprView()) {
        m_planeTolerance = kCprPlaneTolerance;
    }
    if (!view)
        return;
    // Reparenting a widget without passing its flags drops its window type, and the menu would
    // turn into an embedded child instead of a popup. Handing back the current flags keeps it a
    // popup.
    if (m_menu && m_menu->parent() != view)
        m_menu->setParent(view, m_menu->windowFlags());
    buildKeptMenu();
}

void View3DAnnArrowWithText::DeleteAnnObj()
{
    View3DAnnotationBase::DeleteAnnObj();
}

// These accessors return the arrow's own arrays, three doubles for each point and two for the
// label, so writing through the pointer moves the arrow. The pointers are valid only as long as
// the arrow lives.
double* View3DAnnArrowWithText::GetStartPoint() { return m_tail; }
double* View3DAnnArrowWithText::GetEndPoint() { return m_tip; }
double* View3DAnnArrowWithText::GetTextPointWindow() { return m_textPointWindow; }
QString View3DAnnArrowWithText::GetDrawText() { return m_text; }

// Null pointers leave the matching array unchanged, but the text is always replaced. Only when
// both points are given does the arrow become complete. The coordinates must be in the form
// windowToPoint() yields for the bound view kind.
void View3DAnnArrowWithText::Init(double* StartPoint, double* EndPoint, double* TextPointWindow, QString DrawText)
{
    if (StartPoint)
        std::copy(StartPoint, StartPoint + 3, m_tail);
    if (EndPoint)
        std::copy(EndPoint, EndPoint + 3, m_tip);
    if (TextPointWindow)
        std::copy(TextPointWindow, TextPointWindow + 2, m_textPointWindow);
    m_text = DrawText;
    if (StartPoint && EndPoint) {
        m_state = 2;
        m_placing = false;
    }
}

// Steps back from the tip (x2, y2) along the shaft direction turned by the head angle to either
// side. For (0, 0) to (100, 0) the stroke ends are about (91.2, 4.8) and (91.2, -4.8). With both
// points equal atan2 gives 0, so the head points right.
void View3DAnnArrowWithText::calcVertexes(double x1, double y1, double x2, double y2, double& ax, double& ay,
                                          double& bx, double& by)
{
    const double theta = std::atan2(y2 - y1, x2 - x1);
    ax = x2 - kHeadLength * std::cos(theta - kHeadAngle);
    ay = y2 - kHeadLength * std::sin(theta - kHeadAngle);
    bx = x2 - kHeadLength * std::cos(theta + kHeadAngle);
    by = y2 - kHeadLength * std::sin(theta + kHeadAngle);
}

// Estimates the label size from the text and font size instead of font metrics, and stores it for
// labelHit(), the leader line and label dragging. Two lines at font size 20 give a height of 40.
// The painting code calls it, so the hit box follows the text last drawn.
void View3DAnnArrowWithText::ComTextSize(int& wi, int& he)
{
    const QList<QString> lines = m_text.split(QLatin1Char('\n'));
    wi = int(WidthUnits(lines) * m_fontSize * 0.6);
    he = int(lines.size()) * m_fontSize;
    m_labelWidth = wi;
    m_labelHeight = he;
}

// Cancelling keeps the old text; accepting stores the trimmed answer, which may be empty. The
// arrow can be destroyed while the dialog is open, hence the guard before m_text is written.
void View3DAnnArrowWithText::ShowTextDialog()
{
    const QPointer<View3DAnnArrowWithText> self(this);
    QString answer;
    const bool accepted = DrawToolSupport::askText(m_visualObject.data(), m_text, answer);
    if (self && accepted)
        m_text = answer.trimmed();
}

// ---- views and positions ----------------------------------------------------------------------

CPRView* View3DAnnArrowWithText::boundCprView() const
{
    return qobject_cast<CPRView*>(m_visualObject.data());
}

View3DAnnArrowWithText::ViewKind View3DAnnArrowWithText::viewKind() const
{
    if (boundMprView())
        return ViewKind::Mpr;
    if (boundRenderWidget())
        return ViewKind::Render;
    if (boundCprView())
        return ViewKind::Cpr;
    return ViewKind::None;
}

// The widget that the label fractions, and the tail fractions on the volume-rendering view, are
// measured against. Null when nothing is bound.
QWidget* View3DAnnArrowWithText::surface() const
{
    if (View3DWidgetBase* widget = boundRenderWidget())
        return widget;
    return m_visualObject.data();
}

bool View3DAnnArrowWithText::cprSettingMatches() const
{
    const CPRView* view = boundCprView();
    return view && view->GetSamplingAngleIndex() == m_cprSamplingAngle &&
           std::fabs(view->GetRotate() - m_cprRotation) <= kCprRotationTolerance;
}

bool View3DAnnArrowWithText::TailWindow(QPointF& window) const
{
    switch (viewKind()) {
    // A result that is not finite means the point could not be projected. The distance from the
    // plane is not judged here.
    case ViewKind::Mpr: return std::isfinite(mprDeviceToWindow(boundMprView(), m_tail, window));
    case ViewKind::Render: {
        const QWidget* widget = surface();
        // On the volume-rendering view the tail is a fraction of the widget, so it stays put on
        // the screen while the volume turns and the tip follows its picked position. A stored 0.25
        // on an 800 pixel wide widget gives x = 200.
        window = QPointF(widget->width() * m_tail[0], widget->height() * m_tail[1]);
        return true;
    }
    case ViewKind::Cpr: {
        QPoint out;
        boundCprView()->ShowImageToWindow(QPoint(int(m_tail[0]), int(m_tail[1])), out);
        window = out;
        return true;
    }
    case ViewKind::None: break;
    }
    return false;
}

bool View3DAnnArrowWithText::TipWindow(QPointF& window) const
{
    switch (viewKind()) {
    case ViewKind::Mpr: return std::isfinite(mprDeviceToWindow(boundMprView(), m_tip, window));
    case ViewKind::Render: {
        QPoint out;
        if (!indexToWindow3D(boundRenderWidget(), m_tip, out))
            return false;
        window = out;
        return true;
    }
    case ViewKind::Cpr: {
        QPoint out;
        boundCprView()->ShowImageToWindow(QPoint(int(m_tip[0]), int(m_tip[1])), out);
        window = out;
        return true;
    }
    case ViewKind::None: break;
    }
    return false;
}

// Pixel position of the label anchor, the left end of the last line's baseline. Adding 0.5 rounds
// instead of truncating: 0.3 of 333 pixels is 99.9 and becomes 100.
QPoint View3DAnnArrowWithText::LabelWindow() const
{
    const QWidget* widget = surface();
    if (!widget)
        return QPoint();
    return QPoint(int(widget->width() * m_textPointWindow[0] + 0.5), int(widget->height() * m_textPointWindow[1] + 0.5));
}

// Only a complete arrow counts as shown. On MPR views the tip alone decides, so an arrow whose
// tail lies off the plane is still drawn and can still be grabbed.
bool View3DAnnArrowWithText::IsShown() const
{
    QPointF window;
    switch (viewKind()) {
    case ViewKind::Mpr: return m_state == 2 && mprOnPlane(boundMprView(), m_tip, m_planeTolerance, window);
    case ViewKind::Render: return m_state == 2 && TipWindow(window);
    case ViewKind::Cpr: return m_state == 2 && cprSettingMatches();
    case ViewKind::None: break;
    }
    return false;
}

// Inverse of TailWindow() and TipWindow(). `tail` matters only on the volume-rendering view, where
// the tail becomes a widget fraction but the tip must be picked on the volume, which can fail.
// `insideOnly` is passed on only for MPR views.
bool View3DAnnArrowWithText::windowToPoint(const QPoint& window, bool tail, bool insideOnly, double out[3]) const
{
    switch (viewKind()) {
    case ViewKind::Mpr: return mprWindowToDevice(boundMprView(), QPointF(window), insideOnly, out);
    case ViewKind::Render: {
        View3DWidgetBase* widget = boundRenderWidget();
        if (tail) {
            out[0] = window.x() / widthOf(widget);
            out[1] = window.y() / heightOf(widget);
            out[2] = 0.0;
            return true;
        }
        return pickOn3D(widget, window, out);
    }
    case ViewKind::Cpr: {
        QPoint image;
        boundCprView()->WindowToShowImage(window, image);
        out[0] = image.x();
        out[1] = image.y();
        out[2] = 0.0;
        return true;
    }
    case ViewKind::None: break;
    }
    return false;
}

// Tests a square around the handle with its edge excluded: at a radius of 5, an offset of 4 hits
// and 5 misses.
bool View3DAnnArrowWithText::handleHit(const QPointF& handle, const QPoint& mouse) const
{
    return std::fabs(mouse.x() - handle.x()) < m_handleRadius && std::fabs(mouse.y() - handle.y()) < m_handleRadius;
}

// The box extends right and up from the anchor, as the text does. With the anchor at (100, 200)
// and a label of 60 by 30 the centre is (130, 185), so x from 101 to 159 and y from 171 to 199
// hit. A label of size zero is never hit.
bool View3DAnnArrowWithText::labelHit(const QPoint& mouse) const
{
    const QWidget* widget = surface();
    if (!widget)
        return false;
    const int lx = int(widget->width() * m_textPointWindow[0]);
    const int ly = int(widget->height() * m_textPointWindow[1]);
    const int halfW = m_labelWidth / 2;
    const int halfH = m_labelHeight / 2;
    return std::abs(mouse.x() - (lx + halfW)) < halfW && std::abs(mouse.y() - (ly - halfH)) < halfH;
}

// Returns 1 for the tail, 2 for the tip, 3 for the label and 0 for none. Where they overlap the
// earlier one wins, so a handle under the label can still be grabbed. A hidden arrow takes no
// clicks.
int View3DAnnArrowWithText::partAt(const QPoint& mouse) const
{
    if (!IsShown())
        return 0;
    QPointF tail, tip;
    if (TailWindow(tail) && handleHit(tail, mouse))
        return 1;
    if (TipWindow(tip) && handleHit(tip, mouse))
        return 2;
    if (labelHit(mouse))
        return 3;
    return 0;
}

// ---- mouse ------------------------------------------------------------------------------------

bool View3DAnnArrowWithText::completeAt(const double tip[3], const QPoint& labelFrom)
{
    std::copy(tip, tip + 3, m_tip);
    // The anchor is kept as a fraction of the widget, so the label keeps its relative place when
    // the widget is resized.
    initLabelAnchor(labelFrom, surface(), m_textPointWindow);
    const QPointer<View3DAnnArrowWithText> self(this);
    ShowTextDialog();
    if (!self)
        return false;
    // The state changes only after the dialog, so repaints while it is open still treat the arrow
    // as being placed. A false return above tells the caller that the object is gone and no member
    // may be touched.
    m_state = 2;
    m_placing = false;
    setViewCursor(Qt::ArrowCursor);
    repaintView();
    return true;
}

// Returning true lets the view handle the event as well; false means the arrow has used it. A
// press on no part of a complete arrow therefore still reaches the view.
bool View3DAnnArrowWithText::mousePressEvent(QWidget*, QMouseEvent* event)
{
    const ViewKind kind = viewKind();
    if (kind == ViewKind::None || !m_enabled || !event)
        return true;
    const QPoint mouse = event->position().toPoint();
    if (m_state == 0) {
        if (event->button() == Qt::RightButton) {
            Q_EMIT AnnotationDelete();
            return false; // the tool may be gone
        }
        if (event->button() != Qt::LeftButton)
            return true;
        m_buttonDown = 1;
        m_pressPosition = mouse;
        if (!windowToPoint(mouse, true, true, m_tail))
            return true;
        // Records the setting the tail's pixels belong to; cprSettingMatches() compares against it
        // from then on.
        if (kind == ViewKind::Cpr) {
            m_cprSamplingAngle = boundCprView()->GetSamplingAngleIndex();
            m_cprRotation = boundCprView()->GetRotate();
        }
        m_state = 1;
        m_placing = true;
        Q_EMIT AnnotationPicked();
        return false;
    }
    if (m_state == 1) {
        if (event->button() != Qt::LeftButton)
            return true;
        m_buttonDown = 1;
        m_pressPosition = mouse;
        // Converted into a local so that a failed pick leaves m_tip and the state alone and the
        // user can click again.
        double tip[3];
        if (!windowToPoint(mouse, false, true, tip))
            return false; // outside the image, or nothing picked: nothing changes
        QPointF tail;
        TailWindow(tail);
        // The result can be ignored because nothing after this call touches the object.
        completeAt(tip, tail.toPoint());
        return false;
    }
    if (kind == ViewKind::Cpr && !cprSettingMatches())
        return true;
    const int part = partAt(mouse);
    if (event->button() == Qt::LeftButton) {
        m_buttonDown = 1;
        if (part == 0)
            return true;
        m_tailDragged = part == 1;
        m_tipDragged = part == 2;
        m_labelDragged = part == 3;
        repaintView();
        return false;
    }
    if (event->button() == Qt::RightButton && part != 0) {
        execKeptMenu();
        return false; // the arrow may be gone: nothing more here
    }
    return true;
}

bool View3DAnnArrowWithText::mouseMoveEvent(QWidget*, QMouseEvent* event)
{
    const ViewKind kind = viewKind();
    if (kind == ViewKind::None || !m_enabled || !event)
        return true;
    const QPoint mouse = event->position().toPoint();
    if (kind == ViewKind::Render)
        boundRenderWidget()->update();
    if (m_state == 0) {
        setViewCursor(Qt::CrossCursor);
        return false;
    }
    if (m_state == 1) {
        if (kind != ViewKind::Render)
            m_visualObject->update(); // the rubber band follows the cursor
        return false;
    }
    if (m_tailDragged || m_tipDragged) {
        // Under another CPR setting the mouse position refers to a different image, so the point
        // must not be overwritten.
        if (kind != ViewKind::Cpr || cprSettingMatches()) {
            double moved[3];
            // A failed conversion, such as a pick that misses the volume, leaves the point at its
            // last good position. On MPR views a drag may leave the image, unlike the placing
            // clicks.
            if (windowToPoint(mouse, m_tailDragged, false, moved))
                std::copy(moved, moved + 3, m_tailDragged ? m_tail : m_tip);
        }
        repaintView();
        return false;
    }
    if (m_labelDragged) {
        const QWidget* widget = surface();
        // Reverses the offsets in labelHit(), so the label's centre follows the mouse. With a 60
        // by 30 label on an 800 by 600 widget, the mouse at (430, 285) gives the anchor (0.5,
        // 0.5). The fractions are not clamped.
        m_textPointWindow[0] = (mouse.x() - m_labelWidth / 2) / widthOf(widget);
        m_textPointWindow[1] = (mouse.y() + m_labelHeight / 2) / heightOf(widget);
        repaintView();
        return false;
    }
    return true;
}

bool View3DAnnArrowWithText::mouseReleaseEvent(QWidget*, QMouseEvent* event)
{
    const ViewKind kind = viewKind();
    if (kind == ViewKind::None || !m_enabled)
        return true;
    // Lets the arrow be drawn in one press, drag and release on MPR and CPR views. On the
    // volume-rendering view the tip always needs its own press.
    if (event && m_buttonDown == 1 && m_state == 1 && kind != ViewKind::Render) {
        const QPoint mouse = event->position().toPoint();
        const int moved = int(std::abs(m_pressPosition.y() - mouse.y()) + std::abs(m_pressPosition.x() - mouse.x()));
        double tip[3];
        // Movement is the sum of both axis distances. One pixel of jitter still counts as a click
        // and leaves the arrow waiting for its second press; two pixels count as a drag.
        if (moved > 1 && windowToPoint(mouse, false, true, tip)) {
            QPoint labelFrom = mouse;
            // After a drag the label starts from the tail on MPR views and from the release point
            // on CPR views.
            if (kind == ViewKind::Mpr) {
                QPointF tail;
                TailWindow(tail);
                labelFrom = tail.toPoint();
            }
            // The arrow was destroyed during the dialog, so the resets below must not run.
            if (!completeAt(tip, labelFrom))
                return true;
        }
    }
    m_buttonDown = 0;
    m_tailDragged = m_tipDragged = m_thirdDragged = m_labelDragged = false;
    if (View3DWidgetBase* widget = boundRenderWidget())
        widget->update();
    return true;
}

bool View3DAnnArrowWithText::mouseDoubleClickEvent(QWidget*, QMouseEvent* event)
{
    if (viewKind() == ViewKind::None || !m_enabled || !event || m_state != 2)
        return true;
    // Only a double click on this arrow edits it: of several arrows on a view each keeps its own
    // text, and a double click elsewhere still reaches the view.
    if (partAt(event->position().toPoint()) == 0)
        return true;
    const QPointer<View3DAnnArrowWithText> self(this);
    ShowTextDialog();
    if (!self)
        return false;
    // The dialog may have taken the mouse release, and a drag flag left set would make a part
    // follow the mouse afterwards.
    m_tailDragged = m_tipDragged = m_labelDragged = false;
    repaintView();
    return false;
}

// ---- painting ---------------------------------------------------------------------------------

void View3DAnnArrowWithText::drawArrow(QPainter& painter, const QPointF& from, const QPointF& to) const
{
    painter.setPen(shapePen(m_tailDragged || m_tipDragged));
    painter.drawLine(from, to);
    double ax = 0.0, ay = 0.0, bx = 0.0, by = 0.0;
    calcVertexes(from.x(), from.y(), to.x(), to.y(), ax, ay, bx, by);
    painter.drawLine(to, QPointF(ax, ay));
    painter.drawLine(to, QPointF(bx, by));
}

void View3DAnnArrowWithText::drawLabelLines(QPainter& painter, const QPoint& baseline)
{
    const QList<QString> lines = m_text.split(QLatin1Char('\n'));
    // The last line sits on the baseline and earlier ones stack upwards. Three lines at font size
    // 15 on baseline 200 are drawn at 170, 185 and 200.
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(QPoint(baseline.x(), baseline.y() - m_fontSize * int(lines.size() - 1 - i)), lines.at(i));
}

// Paints on MPR and CPR views only; the volume-rendering view is painted by paintGL().
bool View3DAnnArrowWithText::paintEvent(QWidget* QImageWidget, QPaintEvent*)
{
    const ViewKind kind = viewKind();
    if ((kind != ViewKind::Mpr && kind != ViewKind::Cpr) || !m_enabled || m_state == 0)
        return true;
    QWidget* target = QImageWidget ? QImageWidget : m_visualObject.data();
    QPointF tail, tip;
    if (m_state == 1) {
        // The rubber band appears only while the tail's own plane or CPR setting is shown. The
        // test also fills in `tail`, which the drawing below uses.
        if (kind == ViewKind::Mpr ? !mprOnPlane(boundMprView(), m_tail, m_planeTolerance, tail)
                                  : !(cprSettingMatches() && TailWindow(tail)))
            return true;
        QPainter painter(target);
        painter.setRenderHint(QPainter::Antialiasing, true);
        drawArrow(painter, tail, cursorIn(target));
        return true;
    }
    if (!IsShown() || !TailWindow(tail) || !TipWindow(tip))
        return true;
    QPainter painter(target);
    painter.setRenderHint(QPainter::Antialiasing, true);
    drawArrow(painter, tail, tip);
    if (m_text.isEmpty())
        return true;
    QFont font(QStringLiteral("宋体_GB2312"));
    font.setPointSize(m_fontSize);
    painter.setFont(font);
    painter.setPen(labelPen());
    const QPoint label = LabelWindow();
    drawLabelLines(painter, label);
    int width = 0, height = 0;
    ComTextSize(width, height);
    // The leader runs from the tail to the top left corner of the label. It needs the height that
    // ComTextSize() has just stored; an older one would miss the corner after a text change.
    painter.drawLine(tail, QPointF(label.x(), label.y() - m_labelHeight));
    return true;
}

bool View3DAnnArrowWithText::paintGL(QWidget* QImageWidget)
{
    View3DWidgetBase* widget = boundRenderWidget();
    if (!widget || !m_enabled || m_state == 0)
        return true;
    QWidget* target = QImageWidget ? QImageWidget : widget;
    QPointF tail;
    TailWindow(tail);
    if (m_state == 1) {
        QPainter painter(target);
        beginOverlayPainting(painter);
        drawArrow(painter, tail, cursorIn(target));
        return true;
    }
    QPointF tip;
    // If the tip cannot be projected, the whole arrow and its label are left out, even though the
    // tail has a valid screen position.
    if (!TipWindow(tip))
        return true;
    const QPoint label(int(widget->width() * m_textPointWindow[0]), int(widget->height() * m_textPointWindow[1]));
    {
        // The enclosing block destroys the painter before drawRasterLabel() draws on the same
        // widget, so the two never overlap.
        QPainter painter(target);
        beginOverlayPainting(painter);
        drawArrow(painter, tail, tip);
        if (m_text.isEmpty())
            return true;
        int width = 0, height = 0;
        ComTextSize(width, height);
        painter.setPen(labelPen());
        painter.drawLine(tail, QPointF(label.x(), label.y() - m_labelHeight));
    }
    // Raster text draws one line a call: the lines go upwards from the baseline, one cell apart.
    const QList<QString> lines = m_text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i)
        drawRasterLabel(widget, QPointF(label.x(), label.y() - kRasterFontHeight * (lines.size() - 1 - i)), lines.at(i));
    return true;
}

// ---- bookmark record ----

QList<View3DAnnotationRecord::Field> View3DAnnArrowWithText::RecordFields() const
{
    using F = View3DAnnotationRecord::Field;
    // Must stay in step with WriteRecord() and ReadRecord(), which use these same four fields.
    return {F::First, F::Second, F::Label, F::Text};
}

bool View3DAnnArrowWithText::WriteRecord(View3DAnnotationRecord& record)
{
    // Names the type of the record; changing the string would stop records written earlier from
    // carrying the same kind.
    record.kind = QStringLiteral("View3DAnnArrowWithText");
    record.first = View3DAnnotationRecord::point(GetStartPoint());
    record.second = View3DAnnotationRecord::point(GetEndPoint());
    record.label = View3DAnnotationRecord::pair(GetTextPointWindow());
    record.text = GetDrawText();
    return true;
}

void View3DAnnArrowWithText::ReadRecord(const View3DAnnotationRecord& record)
{
    // Init() takes non-const pointers, so it is given a working copy. Going through Init()
    // completes the arrow without opening the text dialog.
    View3DAnnotationRecord r = record;
    Init(r.first.data(), r.second.data(), r.label.data(), r.text);
}
