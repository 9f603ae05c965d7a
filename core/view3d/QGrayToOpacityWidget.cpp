/*
 * Edits an opacity curve with the mouse and paints it. A press selects, inserts or removes a
 * point, and selectedIndex and dragging carry the result to the move handler, which shifts the
 * selected point until the release. Points keep normalised coordinates with y counted downward, so
 * opacity is 1 − y and is formed only for the readout. Picking and painting convert through the
 * same pixelOf, so a point is hit where it is drawn.
 */
#include "QGrayToOpacityWidget.h"

#include "TransferEditorSupport.h"
#include "VRTransferCurves.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPolygon>

#include <algorithm>
#include <cstdlib>

using namespace TransferEditorSupport;

namespace {

// Handed to the shared editor helpers as the accessor for the value the points are sorted by.
double xOf(const QPointF& point)
{
    return point.x();
}

} // namespace

QGrayToOpacityWidget::QGrayToOpacityWidget(QWidget* parent) : QWidget(parent)
{
    // paintEvent draws no background of its own; Qt fills the widget with the palette's Window
    // colour before it runs.
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::All, QPalette::Window, QColor(230, 230, 230));
    setPalette(background);
}

void QGrayToOpacityWidget::Init()
{
    points.clear();
    selectedIndex = -1;
    minGray = -1024;
    maxGray = 1024;
    pointRadius = 3;
    hitTolerance = 6;
}

void QGrayToOpacityWidget::addPoint(const QPointF& point)
{
    points.insert(insertionIndex(points, point.x(), xOf), point);
}

bool QGrayToOpacityWidget::removePoint(int index)
{
    if (index < 0 || index >= points.size())
        return false;
    points.removeAt(index);
    return true;
}

// The first point (in list order, not the nearest) within hitTolerance pixels, Manhattan
// distance; −1 for none.
int QGrayToOpacityWidget::hitPoint(int px, int py) const
{
    const int w = width();
    const int h = height();
    for (int i = 0; i < points.size(); ++i) {
        // For a point drawn at (100, 50), a press at (103, 53) is 3 + 3 = 6 pixels away and hits
        // with the default tolerance; (104, 53) is 7 away and misses. The 64-bit terms avoid
        // overflow for points far outside.
        const long long distance = std::llabs((long long)pixelOf(h, points[i].y()) - py) +
                                   std::llabs((long long)pixelOf(w, points[i].x()) - px);
        if (distance <= hitTolerance)
            return i;
    }
    return -1;
}

void QGrayToOpacityWidget::mousePressEvent(QMouseEvent* event)
{
    const int w = width();
    const int h = height();
    const QPoint position = event->position().toPoint();
    if (w <= 0 || h <= 0)
        return;

    if (event->button() == Qt::RightButton) {
        // Stops a running drag even when the press hits no point.
        dragging = false;
        const int hit = hitPoint(position.x(), position.y());
        if (hit >= 0 && points.size() > 1) {
            points.removeAt(hit);
            // The points behind the removed one move down by one index, so the old selection could
            // name another point. It is cleared before the signal, so receivers see a consistent
            // state.
            selectedIndex = -1;
            emit TFFunctionsChanged();
        }
    } else if (event->button() == Qt::LeftButton) {
        dragging = true;
        const int hit = hitPoint(position.x(), position.y());
        if (hit >= 0) {
            selectedIndex = hit;
        } else if (points.size() >= kMaxTransferPoints) {
            selectedIndex = -1; // a full editor takes no further point (and the press drags none)
        } else {
            // y goes in as measured from the top, so a press near the top edge makes a nearly
            // opaque point.
            const QPointF point(unitOf(position.x(), w), unitOf(position.y(), h));
            if (insertAndSelect(points, point, xOf, selectedIndex))
                emit TFFunctionsChanged();
        }
    }
    update();
}

void QGrayToOpacityWidget::mouseReleaseEvent(QMouseEvent*)
{
    dragging = false;
    update();
}

void QGrayToOpacityWidget::mouseMoveEvent(QMouseEvent* event)
{
    const int w = width();
    const int h = height();
    if (!dragging || !hasValidSelection() || w <= 0 || h <= 0)
        return;
    const QPoint position = event->position().toPoint();
    const auto columnOf = [this, w](qsizetype i) { return pixelOf(w, points[i].x()); };
    // Only x is limited by the neighbours. As the point does not pass them, the list stays sorted
    // and selectedIndex keeps naming the dragged point.
    const double x = draggedPosition(points, selectedIndex, position.x(), w, columnOf, xOf);
    // Moves keep arriving while the button is held outside the widget, so the row is clamped: at
    // height 100, a cursor at −15 counts as 0, which is full opacity.
    points[selectedIndex] = QPointF(x, unitOf(std::clamp(position.y(), 0, h), h));
    emit TFFunctionsChanged();
    update();
}

void QGrayToOpacityWidget::paintEvent(QPaintEvent*)
{
    const int w = width();
    const int h = height();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    painter.setPen(Qt::NoPen);
    const int r = pointRadius;
    for (int i = 0; i < points.size(); ++i) {
        painter.setBrush(i == selectedIndex ? Qt::red : Qt::white);
        // The box starts one radius before the point and is two wide, which centres the marker on
        // it: column 50 with radius 3 covers 47 to 53.
        painter.drawEllipse(
            QRect(pixelOf(w, points[i].x()) - r, pixelOf(h, points[i].y()) - r, 2 * r, 2 * r));
    }

    if (!points.isEmpty()) {
        QPolygon line;
        // The line starts at the bottom left corner, zero opacity, and after the last point runs
        // level to the right edge. A single point thus still gives a rise and a plateau.
        line << QPoint(0, h);
        for (const QPointF& point : points)
            line << QPoint(pixelOf(w, point.x()), pixelOf(h, point.y()));
        line << QPoint(w, pixelOf(h, points.last().y()));
        painter.setPen(QPen(Qt::white, 1, Qt::SolidLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(line);
    }

    drawAxisTexts(painter, QStringLiteral("灰度->透明度"), minGray, maxGray, w, h);

    if (dragging && hasValidSelection() && w > 0) {
        const QPointF& point = points[selectedIndex];
        const int column = saturatedInt(double(float(w) * float(point.x())));
        // Turns y back into opacity: y = 0.25 is shown as 0.75.
        const QString readout = QStringLiteral("%1, %2")
                                    .arg(grayAtColumn(column, w, minGray, maxGray))
                                    .arg(1.0 - point.y(), 0, 'f', 2);
        const int row = saturatedInt(double(float(h) * float(point.y())));
        // Keeps the readout inside the widget: at 300 × 200, column 270 and row 195 put it at
        // (240, 180). Below a height of 40 the outer max wins and the row is 20.
        painter.drawText(std::min(column + 20, w - 60), std::max(20, std::min(h - 20, row)), readout);
    }
}
