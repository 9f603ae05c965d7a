#include "EllipseROITool.h"

#include "DrawToolSupport.h"
#include "RoiStatistics.h"
#include "SlicerView.h"

#include "data/DBDataset.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <cmath>

using namespace DrawToolSupport;

namespace {

constexpr double kPi = 3.14159265358979323846;

} // namespace

EllipseROITool::EllipseROITool() = default;

EllipseROITool::~EllipseROITool()
{
    disposeMenu(m_contextMenu);
}

void EllipseROITool::SetSlicerView(SlicerView* view)
{
    ImageDrawObj::SetSlicerView(view);
    m_view = view;
}

void EllipseROITool::Reset()
{
    m_startPoint = QPointF(0, 0);
    m_endPoint = QPointF(0, 0);
    m_region = QRectF();
    m_drawing = false;
    m_complete = false;
    m_moving = false;
    m_grabbedCorner = -1;
}

double EllipseROITool::GetArea() const
{
    double sx = 0.0, sy = 0.0;
    if (!pixelSpacing(view(), sx, sy) || m_region.width() <= 0.0 || m_region.height() <= 0.0)
        return 0.0;
    return kPi * (m_region.width() / 2.0 * sx) * (m_region.height() / 2.0 * sy);
}

void EllipseROITool::CalculateStatistics(double& mean, double& stdDev, double& minVal, double& maxVal) const
{
    mean = stdDev = minVal = maxVal = 0.0;
    if (!view() || m_region.width() <= 0.0 || m_region.height() <= 0.0)
        return;
    const QPointF centre = m_region.center();
    const double a = m_region.width() / 2.0;
    const double b = m_region.height() / 2.0;
    const RoiStatistics stats = RoiStatistics::compute(currentImage(view()), m_region, [&](int x, int y) {
        const double dx = x - centre.x();
        const double dy = y - centre.y();
        return dx * dx / (a * a) + dy * dy / (b * b) <= 1.0;
    });
    mean = stats.mean;
    stdDev = stats.standardDeviation;
    minVal = stats.minimum;
    maxVal = stats.maximum;
}

void EllipseROITool::GetStatistics(double& mean, double& stdDev, double& minVal, double& maxVal) const
{
    CalculateStatistics(mean, stdDev, minVal, maxVal);
}

QString EllipseROITool::GetLabelText() const
{
    DBDataset* image = currentImage(view());
    if (!m_complete || !image)
        return QString();
    const QString area = QString::number(GetArea(), 'f', 2);
    if (image->get_spp() > 1)
        return QStringLiteral("面积: %1 mm²").arg(area);
    double mean = 0, stdDev = 0, minVal = 0, maxVal = 0;
    CalculateStatistics(mean, stdDev, minVal, maxVal);
    return QStringLiteral("面积: %1 mm²\n平均值: %2\n标准差: %3")
        .arg(area, QString::number(mean, 'f', 1), QString::number(stdDev, 'f', 1));
}

std::optional<int> EllipseROITool::hitTest(const QPointF& window) const
{
    QPointF corners[4];
    for (int k = 0; k < 4; ++k) {
        corners[k] = toWindow(view(), rectCorner(m_region, k));
        if (distance(window, corners[k]) < kHitDistance)
            return k;
    }
    // The outline: the point of the ellipse in the direction of the press, seen from the centre.
    const QRectF box = QRectF(corners[0], corners[3]).normalized();
    const double a = box.width() / 2.0;
    const double b = box.height() / 2.0;
    if (a <= 0.0 || b <= 0.0)
        return std::nullopt;
    const QPointF centre = box.center();
    const double nx = (window.x() - centre.x()) / a;
    const double ny = (window.y() - centre.y()) / b;
    if (std::sqrt(nx * nx + ny * ny) == 0.0)
        return std::nullopt;
    const double theta = std::atan2(ny, nx);
    const QPointF onOutline(centre.x() + a * std::cos(theta), centre.y() + b * std::sin(theta));
    if (distance(window, onOutline) < kHitDistance)
        return -1;
    return std::nullopt;
}

bool EllipseROITool::mousePressEvent(QWidget* widget, QMouseEvent* event)
{
    if (!event)
        return true;
    const QPointF pos = event->position();
    if (event->button() == Qt::RightButton) {
        if (!m_complete || !view() || !widget || !hitTest(pos))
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
        m_grabbedCorner = *hit;
        m_pressX = pos.x();
        m_pressY = pos.y();
        m_regionAtPress = m_region;
        return false;
    }
    m_startPoint = m_endPoint = toImage(view(), pos);
    m_drawing = true;
    if (widget)
        widget->update();
    Q_EMIT annotationStarted();
    return false;
}

bool EllipseROITool::mouseMoveEvent(QWidget* widget, QMouseEvent* event)
{
    if (!event)
        return true;
    const QPointF pos = event->position();
    if (m_moving) {
        m_region = draggedRegion(view(), m_regionAtPress, m_grabbedCorner, pos - QPointF(m_pressX, m_pressY));
        if (widget)
            widget->update();
        return false;
    }
    if (m_drawing) {
        m_endPoint = toImage(view(), pos);
        if (widget)
            widget->update();
        return false;
    }
    return true;
}

bool EllipseROITool::mouseReleaseEvent(QWidget* widget, QMouseEvent* event)
{
    if (!event || event->button() != Qt::LeftButton)
        return true;
    if (m_moving) {
        m_moving = false;
        m_grabbedCorner = -1;
        if (widget)
            widget->update();
        return false;
    }
    if (m_drawing) {
        const QPointF image = toImage(view(), event->position());
        if (distance(image, m_startPoint) < kClickDistance)
            return true;
        m_endPoint = image;
        m_drawing = false;
        m_complete = true;
        m_region = QRectF(m_startPoint, m_endPoint).normalized();
        if (widget)
            widget->update();
        Q_EMIT annotationPicked();
        return false;
    }
    return true;
}

bool EllipseROITool::keyPressEvent(QWidget* widget, QKeyEvent* event)
{
    if (!event || event->key() != Qt::Key_Escape)
        return true;
    Reset();
    if (widget)
        widget->update();
    Q_EMIT annotationDelete(); // the receiver may delete the tool
    return false;
}

bool EllipseROITool::paintEvent(QWidget* widget, QPaintEvent*)
{
    if (!widget || !(m_drawing || m_complete || m_moving))
        return true;
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF shape =
        (m_complete || m_moving)
            ? rectToWindow(view(), m_region)
            : QRectF(toWindow(view(), m_startPoint), toWindow(view(), m_endPoint)).normalized();
    if (m_complete || m_moving)
        painter.setPen(bluePen(2));
    else
        painter.setPen(QPen(QBrush(QColor(0, 255, 0, 128)), 2, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(shape);
    for (int k = 0; k < 4; ++k)
        drawDot(painter, rectCorner(shape, k), 3, 1);
    if (m_moving && m_grabbedCorner >= 0 && m_grabbedCorner <= 3)
        drawDot(painter, rectCorner(shape, m_grabbedCorner), 5, 2);
    if (m_complete) {
        const QPointF centre = shape.center();
        drawDot(painter, centre, 3, 1);
        painter.setPen(QPen(QBrush(QColor(0, 255, 0, 128)), 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawLine(QPointF(shape.left(), centre.y()), QPointF(shape.right(), centre.y()));
        painter.drawLine(QPointF(centre.x(), shape.top()), QPointF(centre.x(), shape.bottom()));
    }
    const QString label = GetLabelText();
    if (!label.isEmpty())
        drawSideLabel(painter, label, QPointF(shape.right() + 5, shape.top()));
    return true;
}
