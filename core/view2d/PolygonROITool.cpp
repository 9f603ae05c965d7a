/*
 * Builds a polygon from left presses, then measures it, labels it and lets it be reshaped.
 * Vertices are kept in image coordinates; while m_drawing is set they form an open chain followed
 * by a preview point, and close() turns them into a finished figure that presses can grab. Area,
 * perimeter and label are worked out from the vertices whenever asked, while the costlier pixel
 * statistics go through a cache. Handlers that emit a signal or run the menu do so last, because
 * the tool may be deleted meanwhile.
 */
#include "PolygonROITool.h"

#include "DrawToolSupport.h"
#include "SlicerView.h"

#include "data/DBDataset.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QWidget>

#include <algorithm>
#include <cmath>

using namespace DrawToolSupport;

PolygonROITool::PolygonROITool() = default;

PolygonROITool::~PolygonROITool()
{
    // The menu is not the tool's child, so it has to be disposed of explicitly here.
    disposeMenu(m_contextMenu);
}

void PolygonROITool::SetSlicerView(SlicerView* view)
{
    ImageDrawObj::SetSlicerView(view);
    m_view = view;
}

void PolygonROITool::Reset()
{
    // The statistics cache is deliberately absent from this list of resets: it is looked up by
    // image and exact vertices, so an old entry does not match a different polygon.
    m_vertices.clear();
    m_verticesAtPress.clear();
    m_previewPoint = QPointF(0, 0);
    m_drawing = false;
    m_complete = false;
    m_moving = false;
    m_grabbedVertex = -1;
}

double PolygonROITool::GetArea() const
{
    double sx = 0.0, sy = 0.0;
    const qsizetype n = m_vertices.size();
    if (n < 3 || !pixelSpacing(view(), sx, sy))
        return 0.0;
    double twice = 0.0;
    // Shoelace sum over all edges, with the modulo joining the last vertex to the first. For
    // (0,0), (4,0), (4,3) the terms are 0, 12 and 0, so the area is 6 square pixels, or 1.5 mm² at
    // a spacing of 0.5 mm.
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF& a = m_vertices[i];
        const QPointF& b = m_vertices[(i + 1) % n];
        twice += a.x() * b.y() - a.y() * b.x();
    }
    // The sum is negative for one drawing direction, hence the absolute value. An area scales by
    // the product of both spacings, so they can be applied once at the end.
    return 0.5 * std::abs(twice) * sx * sy;
}

double PolygonROITool::GetPerimeter() const
{
    double sx = 0.0, sy = 0.0;
    const qsizetype n = m_vertices.size();
    if (n < 2 || !pixelSpacing(view(), sx, sy))
        return 0.0;
    double length = 0.0;
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF& a = m_vertices[i];
        const QPointF& b = m_vertices[(i + 1) % n];
        // Lengths must be scaled edge by edge, since the effect of unequal spacings depends on the
        // direction of the edge. With only two vertices the edge counts there and back: (0,0) and
        // (3,4) at 1 mm give 10 mm.
        length += std::hypot((b.x() - a.x()) * sx, (b.y() - a.y()) * sy);
    }
    return length;
}

void PolygonROITool::CalculateStatistics(double& mean, double& stdDev, double& minVal, double& maxVal) const
{
    // The results are zeroed first so that the early return below leaves defined values.
    mean = stdDev = minVal = maxVal = 0.0;
    if (!view() || m_vertices.size() < 3)
        return;
    DBDataset* image = currentImage(view());
    std::vector<double> vertices;
    vertices.reserve(std::size_t(m_vertices.size()) * 2);
    // The vertices are flattened to plain doubles because QPointF compares approximately, and a
    // very small drag could otherwise pass as unchanged.
    for (const QPointF& v : m_vertices) {
        vertices.push_back(v.x());
        vertices.push_back(v.y());
    }
    const char* pixels = image ? image->GetPointer() : nullptr;
    // The buffer address is compared as well as the image, so a dataset that now points to another
    // buffer is computed again. The key holds addresses, not pixel values.
    if (!m_statisticsCache || m_statisticsCache->image != image || m_statisticsCache->pixels != pixels ||
        m_statisticsCache->vertices != vertices) {
        ++m_statisticsComputations;
        // The local list is moved into the cache, while computePolygon reads m_vertices, so it
        // does not depend on the moved vector.
        m_statisticsCache = StatisticsCache{image, pixels, std::move(vertices),
                                            RoiStatistics::computePolygon(image, m_vertices)};
    }
    m_statisticsCache->statistics.copyTo(mean, stdDev, minVal, maxVal);
}

void PolygonROITool::GetStatistics(double& mean, double& stdDev, double& minVal, double& maxVal) const
{
    CalculateStatistics(mean, stdDev, minVal, maxVal);
}

QString PolygonROITool::GetLabelText() const
{
    DBDataset* image = currentImage(view());
    if (!m_complete || !image)
        return QString();
    const QString area = QString::number(GetArea(), 'f', 2);
    const QString perimeter = QString::number(GetPerimeter(), 'f', 2);
    // With more than one sample per pixel the label ends after the perimeter and the pixel
    // statistics are not computed at all.
    if (image->get_spp() > 1)
        return QStringLiteral("面积: %1 mm²\n周长: %2 mm").arg(area, perimeter);
    double mean = 0, stdDev = 0, minVal = 0, maxVal = 0;
    CalculateStatistics(mean, stdDev, minVal, maxVal);
    return QStringLiteral("面积: %1 mm²\n周长: %2 mm\n平均值: %3")
        .arg(area, perimeter, QString::number(mean, 'f', 1));
}

std::optional<int> PolygonROITool::hitTest(const QPointF& window) const
{
    // The last argument makes the closing edge count too, so it can be grabbed like the others.
    return hitPolyline(window, toWindow(view(), m_vertices), true);
}

void PolygonROITool::close(QWidget* widget)
{
    // The state is final before the signal goes out, and no member may be touched after it, since
    // the receiver may act on the tool.
    m_drawing = false;
    m_complete = true;
    if (widget)
        widget->update();
    Q_EMIT annotationPicked();
}

bool PolygonROITool::mousePressEvent(QWidget* widget, QMouseEvent* event)
{
    if (!event)
        return true;
    const QPointF pos = event->position();
    if (event->button() == Qt::RightButton) {
        // A right press while vertices are still being placed is not consumed and opens no menu.
        if (!m_complete || !view() || m_vertices.isEmpty() || !widget || !hitTest(pos))
            return true;
        runDeleteMenu(this, widget, m_contextMenu, m_deleteAction, event->globalPosition().toPoint());
        return false; // the tool may be gone now
    }
    if (event->button() != Qt::LeftButton)
        return true;
    if (m_complete) {
        const std::optional<int> hit = hitTest(pos);
        if (!hit)
            return true;
        m_moving = true;
        // A vertex index reshapes the polygon, whereas -1, for a hit on an edge, moves it as a
        // whole.
        m_grabbedVertex = *hit;
        m_pressX = pos.x();
        m_pressY = pos.y();
        m_verticesAtPress = m_vertices;
        return false;
    }
    const QPointF image = toImage(view(), pos);
    if (m_drawing) {
        // Both points are compared in widget pixels, so the closing radius looks the same at every
        // zoom. The closing press itself adds no vertex.
        if (m_vertices.size() >= 3 &&
            distance(toWindow(view(), image), toWindow(view(), m_vertices.constFirst())) < kHitDistance) {
            close(widget);
            return false;
        }
        m_vertices.append(image);
        if (widget)
            widget->update();
        return false;
    }
    // Neither complete nor drawing: this press starts a new polygon, so anything left in the list
    // is dropped.
    m_vertices.clear();
    m_vertices.append(image);
    m_previewPoint = image;
    m_drawing = true;
    if (widget)
        widget->update();
    Q_EMIT annotationStarted();
    return false;
}

bool PolygonROITool::mouseDoubleClickEvent(QWidget* widget, QMouseEvent* event)
{
    // Qt delivers the first half of a double click as an ordinary press, which may already have
    // added a vertex or closed the polygon. In the second case m_drawing is false here, which
    // prevents a second annotationPicked().
    if (!event || !m_drawing || m_vertices.size() < 3)
        return true;
    close(widget);
    return false;
}

bool PolygonROITool::mouseMoveEvent(QWidget* widget, QMouseEvent* event)
{
    if (!event)
        return true;
    const QPointF pos = event->position();
    if (m_moving) {
        dragPoints(view(), m_vertices, m_verticesAtPress, m_grabbedVertex,
                   QPointF(pos.x() - m_pressX, pos.y() - m_pressY));
        if (widget)
            widget->update();
        return false;
    }
    if (m_drawing) {
        // The preview is kept in image coordinates like the vertices and mapped back when
        // painting.
        m_previewPoint = toImage(view(), pos);
        if (widget)
            widget->update();
        return false;
    }
    return true;
}

bool PolygonROITool::mouseReleaseEvent(QWidget* widget, QMouseEvent* event)
{
    // Releases matter only at the end of a drag; while placing, vertices come from presses alone.
    if (!event || event->button() != Qt::LeftButton || !m_moving)
        return true;
    m_moving = false;
    m_grabbedVertex = -1;
    if (widget)
        widget->update();
    return false;
}

bool PolygonROITool::keyPressEvent(QWidget* widget, QKeyEvent* event)
{
    if (!event)
        return true;
    const int key = event->key();
    const bool removeLast = key == Qt::Key_Backspace || key == Qt::Key_Delete;
    if (key != Qt::Key_Escape && !removeLast)
        return true;
    if (removeLast) {
        // On a finished polygon these keys are consumed but change nothing; only Escape clears it
        // from the keyboard.
        if (m_vertices.isEmpty() || !m_drawing)
            return false;
        if (m_vertices.size() > 1) {
            m_vertices.removeLast();
            // Back at one vertex, the preview is put on that vertex, so the rubber line has no
            // length until the mouse moves again. With one vertex to begin with, the code instead
            // falls through to the full reset below.
            if (m_vertices.size() == 1)
                m_previewPoint = m_vertices.constFirst();
            if (widget)
                widget->update();
            return false;
        }
    }
    Reset();
    if (widget)
        widget->update();
    Q_EMIT annotationDelete(); // the receiver may delete the tool
    return false;
}

bool PolygonROITool::paintEvent(QWidget* widget, QPaintEvent*)
{
    if (!widget || !(m_drawing || m_complete || m_moving) || m_vertices.isEmpty())
        return true;
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing, true);

    QPolygonF shape;
    for (const QPointF& v : m_vertices)
        shape.append(toWindow(view(), v));
    QPointF preview;
    // The point (0, 0) stands for no preview yet, as set by Reset(). A mapped result of (0, 0) is
    // likewise taken as no mapping, and the stored coordinates are used directly.
    if (m_previewPoint != QPointF(0, 0)) {
        preview = toWindow(view(), m_previewPoint);
        if (preview == QPointF(0, 0))
            preview = m_previewPoint;
    }

    if (m_complete || m_moving) {
        painter.setPen(bluePen(2));
        painter.setBrush(QColor(0, 0, 255, 30));
        // Odd-even filling matches the rule by which pixels count as inside for the statistics, so
        // the tinted area of a self-crossing polygon is the one that is averaged.
        painter.drawPolygon(shape, Qt::OddEvenFill);
    } else {
        painter.setPen(bluePen(2));
        painter.setBrush(Qt::NoBrush);
        if (shape.size() >= 2)
            painter.drawPolyline(shape);
        painter.setPen(QPen(QBrush(QColor(0, 255, 0, 128)), 2, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
        // Dashed lines show what the next press would add: one from the last vertex to the mouse
        // and, from three vertices on, one back to the first.
        painter.drawLine(shape.constLast(), preview);
        if (shape.size() >= 3) {
            // This is the same distance test as in the press handler, so the change to blue tells
            // the user that a press here closes the polygon.
            if (distance(preview, shape.constFirst()) < kHitDistance)
                painter.setPen(bluePen(2, Qt::DashLine));
            painter.drawLine(preview, shape.constFirst());
        }
    }

    for (const QPointF& v : std::as_const(shape))
        drawDot(painter, v, 3, 1);
    // The larger dot marks the first vertex as the closing target once there are enough vertices.
    if (m_drawing && shape.size() >= 3)
        drawDot(painter, shape.constFirst(), 5, 1);
    // The index is -1 while the whole polygon moves, so no vertex is emphasised then.
    if (m_moving && m_grabbedVertex >= 0 && m_grabbedVertex < shape.size())
        drawDot(painter, shape[m_grabbedVertex], 5, 2);

    // The label is rebuilt on each paint. During a drag the vertices change, so a grey image has
    // its statistics computed again; other repaints take them from the cache.
    const QString label = GetLabelText();
    if (!label.isEmpty()) {
        const QRectF box = shape.boundingRect();
        // The label is anchored 5 widget pixels to the right of the bounding box, level with its
        // top, so it follows the polygon as it is dragged.
        drawSideLabel(painter, label, QPointF(box.right() + 5, box.top()));
    }
    return true;
}
