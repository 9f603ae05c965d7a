/*
 * Paints the eye by hand and keeps a single flag that decides the colour, the red strike and the
 * tool tip together. A click does not flip the flag here: a new state comes in through
 * setMaskVisible, which schedules the repaint.
 */
#include "EyeButton.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kSide = 28;

} // namespace

EyeButton::EyeButton(bool visible, QWidget* parent)
    : QPushButton(parent), visible(visible)
{
    setFixedSize(kSide, kSide);
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(visible ? QStringLiteral("点击隐藏") : QStringLiteral("点击显示"));
}

void EyeButton::setMaskVisible(bool shown)
{
    if (shown == visible)
        return;
    visible = shown;
    setToolTip(visible ? QStringLiteral("点击隐藏") : QStringLiteral("点击显示"));
    update();
}

QSize EyeButton::sizeHint() const
{
    return {kSide, kSide};
}

QSize EyeButton::minimumSizeHint() const
{
    return {20, 20};
}

void EyeButton::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor eye = visible ? QColor(46, 204, 113) : QColor(120, 120, 120);
    const QColor strike(231, 76, 60);

    painter.save();
    // A logical 28 × 28 box centred on the button.
    painter.translate(width() / 2, height() / 2);
    // At the fixed size of 28 the scale is 1; a 20 × 20 button would give 20 / 28, about 0.71, and
    // the figures below still hold.
    const double scale = std::min(width(), height()) / double(kSide);
    painter.scale(scale, scale);

    QPen pen(eye, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath outline;
    // The lids share the corners at x = ±11; control points at y = ±7 take the curve to 0.75 × 7 =
    // 5.25, which leaves room round the pupil of radius 3.5.
    outline.moveTo(-11, 0);
    outline.cubicTo(-7, -7, 7, -7, 11, 0);
    outline.cubicTo(7, 7, -7, 7, -11, 0);
    painter.drawPath(outline);

    painter.setBrush(eye);
    painter.drawEllipse(QPointF(0, 0), 3.5, 3.5);

    if (!visible) {
        pen.setColor(strike);
        pen.setWidth(2);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(-9, -6), QPointF(9, 6));
    }
    painter.restore();
}
