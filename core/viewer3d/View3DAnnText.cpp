/*
 * Places, draws, drags and edits one multi-line text label on an MPR or CPR view. The press, move,
 * double-click and paint handlers first refresh the typed view pointers, then branch on m_placed:
 * before it is set, a left press stores the position and asks for the text; afterwards, events are
 * hit-tested against the label. m_position holds patient coordinates on an MPR view but image
 * pixels on a CPR view, and LabelAnchor turns either into the window point that painting and hit
 * tests share. Dialogs, menus and delete signals can end the tool's life, so handlers return
 * straight after them.
 */
#include "viewer3d/View3DAnnText.h"

#include "cpr/CPRView.h"
#include "view2d/DrawToolSupport.h"
#include "view3d/MPRView.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <cmath>

namespace {

constexpr double kCprRotationTolerance = 0.01;
// Has no part in deciding whether a label shows: the CPR branch of LabelAnchor compares the
// sampling angle and rotation instead, so this value is only seen through GetPlaneTolerance.
constexpr double kCprPlaneTolerance = 999999.0;

} // namespace

View3DAnnText::View3DAnnText() = default;

View3DAnnText::~View3DAnnText() = default;

void View3DAnnText::Init(double* position, QString text)
{
    // A null position leaves m_position and m_placed as they are, so a new label still waits for
    // its first press, and the text given here presets the dialog.
    if (position) {
        std::copy(position, position + 3, m_position);
        m_placed = true;
    }
    m_text = text;
}

void View3DAnnText::SetVisualObject(CVisualObject* view)
{
    // The base must bind first, because refreshViews derives both typed pointers from
    // m_visualObject. With a null view they become null and the function stops there.
    View3DAnnotationBase::SetVisualObject(view);
    refreshViews();
    if (!view)
        return;
    // The window flags are passed along because setParent with a parent alone resets them, which
    // would turn the popup into an embedded child widget.
    if (m_menu && m_menu->parent() != view)
        m_menu->setParent(view, m_menu->windowFlags());
    buildKeptMenu();
}

bool View3DAnnText::refreshViews()
{
    // The typed pointers are raw, so they are derived afresh from the guarded m_visualObject on
    // each call; a destroyed view then gives null instead of a dangling pointer. A slab of 5 mm
    // gives a tolerance of 2.5 mm, while a thickness of zero keeps the previous tolerance, 0.5 at
    // first.
    m_mprView = boundMprView();
    m_cprView = qobject_cast<CPRView*>(m_visualObject.data());
    if (m_mprView && m_mprView->GetSlabThickness() > 0.0)
        m_planeTolerance = 0.5 * m_mprView->GetSlabThickness();
    else if (m_cprView)
        m_planeTolerance = kCprPlaneTolerance;
    return m_mprView || m_cprView;
}

QWidget* View3DAnnText::viewWidget() const
{
    return m_mprView ? static_cast<QWidget*>(m_mprView) : static_cast<QWidget*>(m_cprView);
}

bool View3DAnnText::cprSettingMatches() const
{
    return m_cprView && m_cprView->GetSamplingAngleIndex() == m_cprSamplingAngle &&
           std::fabs(m_cprView->GetRotate() - m_cprRotation) <= kCprRotationTolerance;
}

int View3DAnnText::CalculateTextLength(const QList<QString>& lines)
{
    return WidthUnits(lines);
}

bool View3DAnnText::IsMouseInTextArea(double mouseX, double mouseY, double anchorX, double anchorY) const
{
    // Each width unit counts as 15 * 0.7 = 10.5 pixels, so "AB" (2 units) gives a box 21 pixels
    // wide and 15 high. The box is an estimate from WidthUnits, not a font measurement. Its
    // borders count as outside, and an empty text has width 0 and is never hit.
    const QList<QString> lines = m_text.split(QLatin1Char('\n'));
    const double width = CalculateTextLength(lines) * m_lineStep * 0.7;
    const double height = double(lines.size()) * m_lineStep;
    return anchorX < mouseX && mouseX < anchorX + width && anchorY < mouseY && mouseY < anchorY + height;
}

void View3DAnnText::ShowTextInputDialog(QWidget* parent)
{
    // The dialog can process events that delete this tool, so the answer goes to a local variable
    // and m_text is written only if the tool still exists. A cancelled dialog leaves m_text
    // unchanged.
    const QPointer<View3DAnnText> self(this);
    QString answer;
    const bool accepted = DrawToolSupport::askText(parent, m_text, answer);
    if (self && accepted)
        m_text = answer.trimmed();
}

bool View3DAnnText::LabelAnchor(QPointF& anchor, bool checkCprSetting) const
{
    // Callers must check the result before using the anchor: mprOnPlane fills it even for a point
    // off the plane, while the CPR branch leaves it untouched on failure.
    if (m_mprView) {
        return mprOnPlane(m_mprView, m_position, m_planeTolerance, anchor);
    }
    if (!m_cprView || (checkCprSetting && !cprSettingMatches()))
        return false;
    QPoint window;
    m_cprView->ShowImageToWindow(QPoint(int(m_position[0]), int(m_position[1])), window);
    anchor = window;
    return true;
}

bool View3DAnnText::mousePressEvent(QWidget*, QMouseEvent* event)
{
    if (!refreshViews() || !event)
        return true;
    const QPoint mouse = event->position().toPoint();
    if (!m_placed) {
        if (event->button() == Qt::RightButton) {
            Q_EMIT AnnotationDelete();
            return false;
        }
        if (event->button() != Qt::LeftButton)
            return true;
        if (m_mprView) {
            // A press outside the slice image is passed on and the tool stays armed, so the user
            // can try again.
            if (!mprWindowToDevice(m_mprView, event->position(), true, m_position))
                return true;
        } else {
            QPoint image;
            m_cprView->WindowToShowImage(mouse, image);
            m_position[0] = image.x();
            m_position[1] = image.y();
            m_position[2] = 0.0;
            // The setting is stored together with the pixel, since the pixel is only shown again
            // while cprSettingMatches finds the same angle index and rotation.
            m_cprSamplingAngle = m_cprView->GetSamplingAngleIndex();
            m_cprRotation = m_cprView->GetRotate();
        }
        const QPointer<View3DAnnText> self(this);
        ShowTextInputDialog(viewWidget());
        if (!self)
            return false;
        if (m_text.isEmpty()) {
            Q_EMIT AnnotationDelete();
            return false;
        }
        // Set before AnnotationPicked, so whoever answers the signal already sees a placed label.
        m_placed = true;
        setViewCursor(Qt::ArrowCursor);
        Q_EMIT AnnotationPicked();
        return false;
    }
    QPointF anchor;
    if (!LabelAnchor(anchor) || !IsMouseInTextArea(mouse.x(), mouse.y(), anchor.x(), anchor.y()))
        return true;
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        // The first move measures its delta from here.
        m_lastMouse = mouse;
        return false;
    }
    if (event->button() == Qt::RightButton) {
        execKeptMenu();
        return false; // the label may be gone
    }
    return true;
}

bool View3DAnnText::mouseMoveEvent(QWidget*, QMouseEvent* event)
{
    if (!refreshViews() || !event)
        return true;
    if (!m_placed) {
        setViewCursor(Qt::CrossCursor);
        return false;
    }
    if (!m_dragging)
        return true;
    const QPoint mouse = event->position().toPoint();
    // Dragging is incremental: the anchor moves by the mouse's step since the last event, so the
    // label keeps its offset from the cursor. With the anchor at (100, 50) and the mouse going
    // from (110, 60) to (113, 58), the new anchor is (103, 48).
    const QPoint delta(int(mouse.x() - m_lastMouse.x()), int(mouse.y() - m_lastMouse.y()));
    if (m_mprView) {
        QPointF anchor;
        mprDeviceToWindow(m_mprView, m_position, anchor);
        double moved[3];
        // Without insideOnly the label may be dragged beyond the slice image. The result goes
        // through a temporary so that a failed conversion leaves m_position intact.
        if (mprWindowToDevice(m_mprView, anchor + QPointF(delta), false, moved))
            std::copy(moved, moved + 3, m_position);
    } else {
        QPointF anchor;
        if (!LabelAnchor(anchor))
            return true;
        QPoint image;
        m_cprView->WindowToShowImage(anchor.toPoint() + delta, image);
        m_position[0] = image.x();
        m_position[1] = image.y();
    }
    m_lastMouse = mouse;
    viewWidget()->update();
    return false;
}

bool View3DAnnText::mouseReleaseEvent(QWidget*, QMouseEvent*)
{
    if (m_visualObject)
        m_dragging = false;
    return true;
}

bool View3DAnnText::mouseDoubleClickEvent(QWidget*, QMouseEvent* event)
{
    if (!refreshViews() || !event || !m_placed)
        return true;
    QPointF anchor;
    if (!LabelAnchor(anchor, false))
        return true;
    const QPointF mouse = event->position();
    if (!IsMouseInTextArea(mouse.x(), mouse.y(), anchor.x(), anchor.y()))
        return true;
    const QPointer<View3DAnnText> self(this);
    ShowTextInputDialog(viewWidget());
    if (!self)
        return false;
    if (m_text.isEmpty()) {
        // Emptied: deleted as from its menu; nothing of it is touched afterwards.
        Q_EMIT OneAnnotationDelete();
        return false;
    }
    // Clears a drag that may still be pending, so that moves after the dialog do not carry the
    // label along.
    m_dragging = false;
    viewWidget()->update();
    return false;
}

bool View3DAnnText::paintEvent(QWidget* widget, QPaintEvent*)
{
    if (!refreshViews() || !m_placed || m_text.isEmpty())
        return true;
    QPointF anchor;
    if (!LabelAnchor(anchor))
        return true;
    QPainter painter(widget ? widget : viewWidget());
    QFont font(QStringLiteral("楷体_GB2312"));
    font.setPointSize(m_lineStep);
    painter.setFont(font);
    painter.setPen(labelPen());
    const QList<QString> lines = m_text.split(QLatin1Char('\n'));
    // drawText takes the baseline, so the first line sits one step below the anchor, which is the
    // top left corner. An anchor at y = 40 gives baselines at 55 and 70, matching the 15 pixels
    // per line of IsMouseInTextArea.
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(QPoint(int(anchor.x()), int(anchor.y() + m_lineStep) + m_lineStep * i), lines.at(i));
    return true;
}

// ---- bookmark record ----

QList<View3DAnnotationRecord::Field> View3DAnnText::RecordFields() const
{
    using F = View3DAnnotationRecord::Field;
    return {F::First, F::Text};
}

bool View3DAnnText::WriteRecord(View3DAnnotationRecord& record)
{
    record.kind = QStringLiteral("View3DAnnText");
    record.first = View3DAnnotationRecord::point(GetPosition());
    record.text = GetText();
    return true;
}

void View3DAnnText::ReadRecord(const View3DAnnotationRecord& record)
{
    // Init takes a non-const pointer, so a local copy supplies it. Init copies the three values
    // out, and the copy can go when this returns.
    View3DAnnotationRecord r = record;
    Init(r.first.data(), r.text);
}
