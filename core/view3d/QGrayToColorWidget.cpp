/*
 * Edits a colour ramp with the mouse and paints it. A press selects, inserts or removes a stop,
 * and selectedIndex and dragging carry the result to the move handler, which shifts the selected
 * stop until the release. Handlers that use the selection test it first, because code outside can
 * change the public list at any time. Stops are stored in normalised x and turned into pixel
 * columns for picking and painting, so they follow a resize.
 */
#include "QGrayToColorWidget.h"

#include "TransferEditorSupport.h"
#include "VRTransferCurves.h"

#include <QColorDialog>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace TransferEditorSupport;

namespace {

constexpr QRgb opaqueRed = 0xFFFF0000u;

// Handed to the shared editor helpers as the accessor for the value the stops are sorted by.
float xOf(const PointTFColor& stop)
{
    return stop.x;
}

// One channel of a stop between two others, weighted by distance, in single precision and
// truncated toward zero.
int blendChannel(int left, int right, float x0, float x1, float x)
{
    // Needs x1 > x0, which colorForNewStop checks before the call. Blending 0 at 0.25 with 200 at
    // 0.75 gives 100 at x = 0.5, since each end weighs one half.
    const float span = x1 - x0;
    const float value = float(left) * (x1 - x) / span + float(right) * (x - x0) / span;
    return std::clamp(saturatedInt(double(value)), 0, 255);
}

} // namespace

QGrayToColorWidget::QGrayToColorWidget(QWidget* parent) : QWidget(parent) {}

void QGrayToColorWidget::Init()
{
    points.clear();
    selectedIndex = -1;
    minGray = -1024;
    maxGray = 1024;
    pointRadius = 3;
    hitTolerance = 8;
    dragging = false;
}

void QGrayToColorWidget::addPoint(const PointTFColor& point)
{
    points.insert(insertionIndex(points, point.x, xOf), point);
}

bool QGrayToColorWidget::removePoint(int index)
{
    if (index < 0 || index >= points.size())
        return false;
    points.removeAt(index);
    return true;
}

int QGrayToColorWidget::columnOf(int index) const
{
    return columnOfStop(width(), points[index].x);
}

// The colour a new stop at `x` takes in a non-empty ramp: the end stops' colours outside them,
// otherwise the blend of the two stops around it (opaque).
QRgb QGrayToColorWidget::colorForNewStop(float x) const
{
    // next is the first stop strictly to the right of x. With stops at 0, 0.5 and 1, x = 0.5 gives
    // 2, so the blend runs between the stops at 0.5 and 1 and yields the colour of the one at 0.5.
    const qsizetype next = insertionIndex(points, x, xOf);
    if (next == 0)
        return points.first().rgb;
    if (next == points.size())
        return points.last().rgb;
    const PointTFColor& a = points[next - 1];
    const PointTFColor& b = points[next];
    if (!(b.x > a.x)) // only an unsorted list set from code gets here
        return b.rgb;
    return qRgba(blendChannel(qRed(a.rgb), qRed(b.rgb), a.x, b.x, x),
                 blendChannel(qGreen(a.rgb), qGreen(b.rgb), a.x, b.x, x),
                 blendChannel(qBlue(a.rgb), qBlue(b.rgb), a.x, b.x, x), 255);
}

void QGrayToColorWidget::mousePressEvent(QMouseEvent* event)
{
    const int w = width();
    const int px = event->position().toPoint().x();
    if (w <= 0)
        return;

    if (event->button() == Qt::RightButton) {
        // Ends a running drag, so that later moves do not shift a stop whose index the removal may
        // have changed.
        dragging = false;
        for (int i = 0; i < points.size(); ++i) {
            // Subtracted in 64 bits, because stops may lie far outside the widget and an int
            // difference could overflow.
            if (std::llabs((long long)columnOf(i) - px) < hitTolerance) {
                if (points.size() >= 2) {
                    points.removeAt(i);
                    emit TFColorChanged();
                }
                // One press removes at most one stop, and the loop also ends here when the stop
                // hit is the last one left.
                break;
            }
        }
    } else if (event->button() == Qt::LeftButton) {
        dragging = true;
        int nearest = -1;
        long long nearestDistance = 0;
        for (int i = 0; i < points.size(); ++i) {
            const long long distance = std::llabs((long long)columnOf(i) - px);
            if (nearest < 0 || distance < nearestDistance) {
                nearest = i;
                nearestDistance = distance;
            }
        }
        // With a tolerance of 8, a stop 7 pixels away is selected, while at 8 pixels a new one is
        // inserted.
        if (nearest >= 0 && nearestDistance < hitTolerance) {
            selectedIndex = nearest;
        } else if (points.size() >= kMaxTransferPoints) {
            selectedIndex = -1; // a full editor takes no further stop (and the press drags none)
        } else {
            PointTFColor stop;
            stop.x = unitOf(px, w);
            // The colour is worked out before the stop enters the list, so it depends only on the
            // stops already there.
            stop.rgb = points.isEmpty() ? opaqueRed : colorForNewStop(stop.x);
            if (insertAndSelect(points, stop, xOf, selectedIndex))
                emit TFColorChanged();
        }
    }
    update();
}

void QGrayToColorWidget::mouseReleaseEvent(QMouseEvent*)
{
    dragging = false;
    update();
}

void QGrayToColorWidget::mouseDoubleClickEvent(QMouseEvent*)
{
    // Qt delivers a press and a release before the double click, so the selection comes from that
    // first press, which may also have inserted the stop.
    if (!hasValidSelection())
        return;
    // The dialog runs its own event loop, in which this widget can be deleted. The guarded pointer
    // is then null, and it is tested before any member is read.
    const QPointer<QGrayToColorWidget> alive(this);
    const QColor chosen = QColorDialog::getColor(QColor(points[selectedIndex].rgb), nullptr);
    // The editor may have been refilled or closed while the dialog ran.
    if (!alive || !chosen.isValid() || !hasValidSelection())
        return;
    // rgb() returns an opaque colour, so the stop's alpha becomes 255. A cancelled dialog gives an
    // invalid colour and never gets here.
    points[selectedIndex].rgb = chosen.rgb();
    emit TFColorChanged();
    update();
}

void QGrayToColorWidget::mouseMoveEvent(QMouseEvent* event)
{
    const int w = width();
    // A press on a full editor sets dragging but selects nothing, so the selection has to be
    // tested as well.
    if (!dragging || !hasValidSelection() || w <= 0)
        return;
    const auto column = [this](qsizetype i) { return columnOf(int(i)); };
    const int px = event->position().toPoint().x();
    points[selectedIndex].x = float(draggedPosition(points, selectedIndex, px, w, column, xOf));
    emit TFColorChanged();
    update();
}

void QGrayToColorWidget::paintEvent(QPaintEvent*)
{
    const int w = width();
    const int h = height();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    // The gradient spans exactly the widget's width, so a stop's normalised x serves directly as
    // its gradient position.
    QLinearGradient ramp(0, 0, w, 0);
    for (const PointTFColor& stop : points)
        if (stop.x >= 0.0f && stop.x <= 1.0f) // the gradient takes positions in 0 ... 1 only
            ramp.setColorAt(stop.x, QColor::fromRgba(stop.rgb));
    const QPen outline(QColor(0, 160, 230), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(outline);
    painter.setBrush(ramp);
    // The filled rectangle covers the whole widget and must be painted before markers and texts.
    painter.drawRect(0, 0, w, h);

    for (int i = 0; i < points.size(); ++i) {
        painter.setBrush(i == selectedIndex ? Qt::red : Qt::black);
        painter.drawEllipse(QRect(saturatedInt(double(float(w) * points[i].x)), 0, 2 * pointRadius, h));
    }

    drawAxisTexts(painter, QStringLiteral("灰度->颜色"), minGray, maxGray, w, h);

    if (dragging && hasValidSelection() && w > 0) {
        const int column = saturatedInt(double(float(w) * points[selectedIndex].x));
        // Keeps the start of the number at least 50 pixels from the right edge: at width 300 and
        // column 280 it is drawn at 250, not 300.
        painter.drawText(std::min(column + 20, w - 50), h / 2,
                         QString::number(grayAtColumn(column, w, minGray, maxGray)));
    }
}
