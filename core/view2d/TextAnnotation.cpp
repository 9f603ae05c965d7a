/*
 * Places, edits, drags and paints one text on a slice view. The anchor is stored in image
 * coordinates and converted through the view for each hit test and paint. A press, double click or
 * Escape that is acted on returns false, and an event left alone returns true. Both text dialogs
 * may outlive the annotation, so guarded pointers are checked before members are touched again.
 */
#include "TextAnnotation.h"

#include "DrawToolSupport.h"
#include "SlicerView.h"

#include <QFont>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <cmath>

using namespace DrawToolSupport;

TextAnnotation::TextAnnotation() = default;

TextAnnotation::~TextAnnotation()
{
    disposeMenu(m_contextMenu);
}

void TextAnnotation::SetSlicerView(SlicerView* view)
{
    ImageDrawObj::SetSlicerView(view);
    // The guarded pointer turns null when the view is destroyed; canBeHit() then fails and
    // GetHitRect() returns an empty rectangle.
    m_view = view;
}

// Leaves m_text as it is: clearing m_placed is enough to stop hit tests and painting.
void TextAnnotation::Reset()
{
    m_anchor = QPointF(0, 0);
    m_placed = false;
    m_moving = false;
}

QRect TextAnnotation::GetHitRect() const
{
    if (!view() || m_text.isEmpty())
        return QRect();
    // Point size and weight repeat those in paintEvent; change both places together, or the
    // clickable area drifts from the drawn text.
    QFont font;
    font.setPointSize(m_fontPointSize);
    font.setWeight(QFont::Bold);
    return textHitRect(font, m_text, toWindow(view(), m_anchor));
}

bool TextAnnotation::mousePressEvent(QWidget* widget, QMouseEvent* event)
{
    if (!event)
        return true;
    const QPointF pos = event->position();
    // QRect tests whole pixels, so round to the nearest: 10.6 becomes 11, where a plain cast would
    // give 10.
    const QPoint rounded(int(std::lround(pos.x())), int(std::lround(pos.y())));
    if (event->button() == Qt::RightButton) {
        if (!canBeHit() || !widget || !GetHitRect().adjusted(-10, -10, 10, 10).contains(rounded))
            return true;
        runDeleteMenu(this, widget, m_contextMenu, m_deleteAction, event->globalPosition().toPoint());
        return false; // the annotation may be gone now
    }
    if (event->button() != Qt::LeftButton)
        return true;

    if (canBeHit()) {
        if (!GetHitRect().contains(rounded))
            return true;
        m_moving = true;
        m_pressX = pos.x();
        m_pressY = pos.y();
        // A drag is measured from this saved start, so rounding does not build up from move to
        // move.
        m_anchorAtPress = m_anchor;
        return false;
    }

    const QPointer<QWidget> target(widget);
    if (!m_placed) {
        // Fixed before the dialog opens, so the text lands where the press was; Reset() clears it
        // again if no text is given.
        m_anchor = toImage(view(), pos);
        const QPointer<TextAnnotation> self(this);
        QString typed;
        const bool accepted = askText(widget, QString(), typed);
        if (!self)
            return false;
        if (target)
            target->update();
        // Trimming first makes an answer of blanks alone count as empty.
        if (accepted && !typed.trimmed().isEmpty()) {
            m_text = typed.trimmed();
            m_placed = true;
            Q_EMIT annotationPicked();
        } else {
            // Reset comes before the signal because no member may be touched once a receiver has
            // had the chance to delete this object.
            Reset();
            Q_EMIT annotationDelete(); // the receiver may delete the annotation
        }
        return false;
    }
    if (target)
        target->update();
    return false;
}

bool TextAnnotation::mouseDoubleClickEvent(QWidget* widget, QMouseEvent* event)
{
    if (!event || event->button() != Qt::LeftButton || !canBeHit())
        return true;
    const QPointF pos = event->position();
    const QPoint rounded(int(std::lround(pos.x())), int(std::lround(pos.y())));
    if (!GetHitRect().adjusted(-3, -3, 3, 3).contains(rounded))
        return true;
    const QPointer<TextAnnotation> self(this);
    const QPointer<QWidget> target(widget);
    QString typed;
    const bool accepted = askText(widget, m_text, typed);
    if (!self)
        return false;
    if (target)
        target->update();
    if (accepted) {
        if (typed.trimmed().isEmpty()) {
            Reset();
            Q_EMIT annotationDelete(); // the receiver may delete the annotation
            return false;
        }
        m_text = typed.trimmed();
    }
    return false;
}

bool TextAnnotation::mouseMoveEvent(QWidget* widget, QMouseEvent* event)
{
    if (!event || !m_moving)
        return true;
    const QPointF delta = event->position() - QPointF(m_pressX, m_pressY);
    // The pointer's travel is in window pixels, so it is added in window space and the sum
    // converted back: a press at (100, 50) now at (110, 45) shifts the anchor by (10, -5) pixels
    // at any zoom.
    m_anchor = toImage(view(), toWindow(view(), m_anchorAtPress) + delta);
    if (widget)
        widget->update();
    return false;
}

bool TextAnnotation::mouseReleaseEvent(QWidget* widget, QMouseEvent* event)
{
    // Releasing another button during a drag does not end it.
    if (!event || event->button() != Qt::LeftButton || !m_moving)
        return true;
    m_moving = false;
    if (widget)
        widget->update();
    return false;
}

bool TextAnnotation::keyPressEvent(QWidget* widget, QKeyEvent* event)
{
    if (!event || event->key() != Qt::Key_Escape)
        return true;
    Reset();
    if (widget)
        widget->update();
    Q_EMIT annotationDelete(); // the receiver may delete the annotation
    return false;
}

bool TextAnnotation::paintEvent(QWidget* widget, QPaintEvent*)
{
    if (!widget || !m_placed || m_text.isEmpty())
        return true;
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    QFont font = painter.font();
    font.setPointSize(m_fontPointSize);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(m_moving ? QColor(0, 0, 255) : QColor(255, 128, 0));
    drawTextLines(painter, m_text, toWindow(view(), m_anchor));
    // True even after drawing, unlike the input handlers.
    return true;
}
