/*
 * Places, edits and paints an arrow with an optional text label. The first left press sets
 * m_drawing; a second press, or a release far enough from the start, swaps it for m_complete. On a
 * complete arrow a press starts either a label drag (m_textDragging) or an arrow drag (m_moving),
 * which the release ends. The arrow's ends are kept in image coordinates and converted for
 * painting and hit tests, while the label's place is a fraction of the widget's size and so does
 * not follow the image. Signals go out as the last step of a handler, after the state is settled.
 */
#include "ArrowAnnotation.h"

#include "DrawToolSupport.h"
#include "SlicerView.h"

#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <cmath>

using namespace DrawToolSupport;

namespace {

constexpr double kHeadLength = 10.0;
constexpr double kHeadAngle = 0.5; // radians to each side of the shaft

} // namespace

ArrowAnnotation::ArrowAnnotation() = default;

ArrowAnnotation::~ArrowAnnotation()
{
    disposeMenu(m_contextMenu);
}

void ArrowAnnotation::SetSlicerView(SlicerView* view)
{
    ImageDrawObj::SetSlicerView(view);
    m_view = view;
}

// The press position and the ends saved at the press are left alone, since a move reads them only
// after a new press has written them.
void ArrowAnnotation::Reset()
{
    m_start = QPointF(0, 0);
    m_end = QPointF(0, 0);
    m_drawing = false;
    m_complete = false;
    m_moving = false;
    m_textDragging = false;
    m_handle = -1;
    m_text.clear();
    m_textFx = 0.5;
    m_textFy = 0.5;
    m_textWidth = 0;
    m_textHeight = 0;
}

// Estimates the label's size without font metrics: characters from U+4E00 to U+9FA5 count as two
// units, others as one, at 7.2 pixels a unit. Two letters and one such character make 4 units, so
// 48 x 0.6 = 28.8 gives a width of 28. Empty text still counts as one line, 12 high and 0 wide.
void ArrowAnnotation::ComTextSize(int& width, int& height) const
{
    const QStringList lines = m_text.split(QLatin1Char('\n'));
    int longest = 0;
    for (const QString& line : lines) {
        int units = 0;
        for (const QChar c : line)
            units += (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FA5) ? 2 : 1;
        longest = std::max(longest, units);
    }
    width = int(double(12 * longest) * 0.6);
    height = int(lines.size()) * 12;
}

void ArrowAnnotation::DrawArrow(QPainter& painter, const QPointF& from, const QPointF& to) const
{
    painter.drawLine(from, to);
    // For an arrow pointing right theta is 0, and the two strokes end about 8.8 pixels behind the
    // tip and 4.8 to either side. When both ends coincide atan2() gives 0, so the head points
    // right.
    const double theta = std::atan2(to.y() - from.y(), to.x() - from.x());
    painter.drawLine(to,
                     to - kHeadLength * QPointF(std::cos(theta - kHeadAngle), std::sin(theta - kHeadAngle)));
    painter.drawLine(to,
                     to - kHeadLength * QPointF(std::cos(theta + kHeadAngle), std::sin(theta + kHeadAngle)));
}

// Used for both hit testing and painting, so the text is measured in the font it is drawn in.
QFont ArrowAnnotation::labelFont(const QWidget* widget)
{
    QFont font = widget->font();
    font.setPointSize(12);
    font.setWeight(QFont::Bold);
    return font;
}

QPointF ArrowAnnotation::labelFirstBaseline(const QWidget* widget, const QFont& font) const
{
    const int x0 = int(widget->width() * m_textFx);
    const int y0 = int(widget->height() * m_textFy);
    // Several lines end with the last baseline at the label's baseline.
    const int lines = int(m_text.count(QLatin1Char('\n')));
    // With a line spacing of 20 and y0 = 300, three lines start at baseline 260 and end at 300.
    return QPointF(x0, y0 - lines * QFontMetrics(font).lineSpacing());
}

bool ArrowAnnotation::labelHit(QWidget* widget, const QPointF& window)
{
    if (m_text.isEmpty() || !widget)
        return false;
    ComTextSize(m_textWidth, m_textHeight);
    const int x0 = int(widget->width() * m_textFx);
    const int y0 = int(widget->height() * m_textFy);
    const int halfW = m_textWidth / 2;
    const int halfH = m_textHeight / 2;
    // The label's anchor is its lower left corner, so the centre lies half a width to the right
    // and half a height up.
    const double cx = x0 + halfW;
    const double cy = y0 - halfH;
    if (std::abs(window.x() - cx) < halfW + 5 && std::abs(window.y() - cy) < halfH + 5)
        return true;
    // The measured box counts 12 pixels a line, less than a drawn line takes: the lines as
    // drawn are hit as well, with the same 5-pixel margin.
    const QFont font = labelFont(widget);
    return QRectF(textLinesRect(font, m_text, labelFirstBaseline(widget, font)))
        .adjusted(-5, -5, 5, 5)
        .contains(window);
}

bool ArrowAnnotation::mousePressEvent(QWidget* widget, QMouseEvent* event)
{
    if (!event)
        return true;
    const QPointF pos = event->position();
    if (event->button() == Qt::RightButton) {
        if (!m_complete || !view() || !widget)
            return true;
        // Hit tests compare window positions, so the ends are converted before the distances are
        // taken.
        const QPointF tail = toWindow(view(), m_start);
        const QPointF head = toWindow(view(), m_end);
        const bool hit = distance(pos, tail) < kHitDistance || distance(pos, head) < kHitDistance ||
                         labelHit(widget, pos) || distanceToSegment(pos, tail, head) < kHitDistance;
        if (!hit)
            return true;
        runDeleteMenu(this, widget, m_contextMenu, m_deleteAction, event->globalPosition().toPoint());
        return false; // the arrow may be gone now
    }
    if (event->button() != Qt::LeftButton)
        return true;

    if (m_complete) {
        // Tested before the arrow, so the label wins where the two overlap.
        if (labelHit(widget, pos)) {
            m_textDragging = true;
            m_pressX = pos.x();
            m_pressY = pos.y();
            return false;
        }
        const QPointF tail = toWindow(view(), m_start);
        const QPointF head = toWindow(view(), m_end);
        // 0 is the tail, 1 the head and -1 the whole arrow. The ends are tested before the shaft,
        // because a point near an end is also near the segment.
        int handle = 0;
        if (distance(pos, tail) < kHitDistance)
            handle = 0;
        else if (distance(pos, head) < kHitDistance)
            handle = 1;
        else if (distanceToSegment(pos, tail, head) < kHitDistance)
            handle = -1;
        else
            return true;
        m_moving = true;
        m_handle = handle;
        m_pressX = pos.x();
        m_pressY = pos.y();
        m_startAtPress = m_start;
        m_endAtPress = m_end;
        return false;
    }

    const QPointF image = toImage(view(), pos);
    const QPointer<QWidget> target(widget);
    if (!m_drawing) {
        // Both ends start at the same point, so a paint before the first move has a valid head.
        m_start = m_end = image;
        m_drawing = true;
        if (target)
            target->update();
        Q_EMIT annotationStarted();
        return false;
    }

    // The second click: the head, then the label.
    m_end = image;
    // The state is settled before the prompt, so a paint while it is open shows a finished arrow.
    m_drawing = false;
    m_complete = true;
    if (view() && widget && widget->width() > 0 && widget->height() > 0) {
        const QPointF tail = toWindow(view(), m_start);
        // Starts the label a tenth of the widget right of and below the tail: x = 200 in a width
        // of 800 gives 0.35. The cap at 0.9 keeps a tail near the far edge from pushing it out.
        m_textFx = std::min(tail.x() / widget->width() + 0.1, 0.9);
        m_textFy = std::min(tail.y() / widget->height() + 0.1, 0.9);
    }
    if (widget) {
        const QPointer<ArrowAnnotation> self(this);
        QString typed;
        const bool accepted = askText(widget, QString(), typed);
        // The arrow may be destroyed while the prompt is open; from then on no member may be
        // touched and no signal sent.
        if (!self)
            return false;
        // Cancelled or blank input leaves the text as it was, and the arrow is still kept and
        // announced.
        if (accepted && !typed.trimmed().isEmpty())
            m_text = typed.trimmed();
    }
    if (target)
        target->update();
    Q_EMIT annotationPicked();
    return false;
}

bool ArrowAnnotation::mouseMoveEvent(QWidget* widget, QMouseEvent* event)
{
    if (!event)
        return true;
    const QPointF pos = event->position();
    if (m_textDragging && widget && widget->width() > 0 && widget->height() > 0) {
        ComTextSize(m_textWidth, m_textHeight);
        // Keeps the label centred on the pointer by turning the pointer position back into the
        // lower left anchor. For a 72 pixel wide text in a width of 800, x = 400 gives (400 - 36)
        // / 800 = 0.455.
        m_textFx = std::clamp((pos.x() - m_textWidth / 2) / widget->width(), 0.05, 0.95);
        m_textFy = std::clamp((pos.y() + m_textHeight / 2) / widget->height(), 0.05, 0.95);
        widget->update();
        return false;
    }
    if (m_moving) {
        // The offset is counted from the press and applied to the ends saved then, so rounding in
        // the conversions does not add up from move to move.
        const QPointF delta(pos.x() - m_pressX, pos.y() - m_pressY);
        if (m_handle == 0 || m_handle == -1)
            m_start = toImage(view(), toWindow(view(), m_startAtPress) + delta);
        if (m_handle == 1 || m_handle == -1)
            m_end = toImage(view(), toWindow(view(), m_endAtPress) + delta);
        if (widget)
            widget->update();
        return false;
    }
    if (m_drawing) {
        m_end = toImage(view(), pos);
        if (widget)
            widget->update();
        return false;
    }
    return true;
}

bool ArrowAnnotation::mouseReleaseEvent(QWidget* widget, QMouseEvent* event)
{
    if (!event || event->button() != Qt::LeftButton)
        return true;
    // Either drag ends here, and clearing the handle leaves no end marked as grabbed.
    if (m_textDragging || m_moving) {
        m_textDragging = false;
        m_moving = false;
        m_handle = -1;
        if (widget)
            widget->update();
        return false;
    }
    if (m_drawing) {
        const QPointF image = toImage(view(), event->position());
        if (widget)
            widget->update();
        // A click: the head is placed by the next press.
        if (distance(image, m_start) < kClickDistance)
            return true;
        // A drag completes the arrow without asking for text, unlike the second click.
        m_end = image;
        m_drawing = false;
        m_complete = true;
        Q_EMIT annotationPicked();
        return false;
    }
    return true;
}

bool ArrowAnnotation::keyPressEvent(QWidget* widget, QKeyEvent* event)
{
    if (!event || event->key() != Qt::Key_Escape)
        return true;
    // Escape acts in every state, even before a first point, so the signal can also go out for an
    // empty arrow.
    Reset();
    if (widget)
        widget->update();
    Q_EMIT annotationDelete(); // the receiver may delete the arrow
    return false;
}

bool ArrowAnnotation::paintEvent(QWidget* widget, QPaintEvent*)
{
    if (!widget || !(m_drawing || m_complete || m_moving))
        return true;
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QPointF tail = toWindow(view(), m_start);
    const QPointF head = toWindow(view(), m_end);

    // Half-transparent dashes mark an arrow whose head is not placed yet.
    if (m_complete || m_moving)
        painter.setPen(bluePen(2));
    else
        painter.setPen(bluePen(2, Qt::DashLine, 128));
    DrawArrow(painter, tail, head);

    drawDot(painter, tail, 3, 1);
    drawDot(painter, head, 3, 1);
    // A drag of the whole arrow has handle -1 and enlarges neither end.
    if (m_moving && (m_handle == 0 || m_handle == 1))
        drawDot(painter, m_handle == 0 ? tail : head, 5, 2);

    if (m_complete && !m_text.isEmpty()) {
        ComTextSize(m_textWidth, m_textHeight);
        const int x0 = int(widget->width() * m_textFx);
        const int y0 = int(widget->height() * m_textFy);
        painter.setPen(QPen(QBrush(QColor(255, 128, 0)), 2, Qt::DotLine, Qt::RoundCap, Qt::RoundJoin));
        // The dotted leader runs from the tail to the upper left corner of the estimated text box,
        // y0 being its bottom.
        painter.drawLine(tail, QPointF(x0, y0 - m_textHeight));
        const QFont font = labelFont(widget);
        painter.setFont(font);
        painter.setPen((m_moving || m_textDragging) ? QColor(0, 0, 255) : QColor(255, 128, 0));
        drawTextLines(painter, m_text, labelFirstBaseline(widget, font));
    }
    return true;
}
