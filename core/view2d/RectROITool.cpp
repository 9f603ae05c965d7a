/*
 * Measures a rectangular region given in image coordinates, draws it and tests its outline in
 * window coordinates. Area needs the view's pixel spacing; grey statistics are left to
 * RoiStatistics.
 */
#include "RectROITool.h"

#include "DrawToolSupport.h"
#include "RoiStatistics.h"
#include "SlicerView.h"

#include <QPainter>

using namespace DrawToolSupport;

RectROITool::RectROITool() = default;

RectROITool::~RectROITool() = default;

double RectROITool::GetArea() const
{
    double sx = 0.0, sy = 0.0;
    if (!pixelSpacing(view(), sx, sy) || !hasArea())
        return 0.0;
    return m_region.width() * sx * m_region.height() * sy;
}

void RectROITool::CalculateStatistics(double& mean, double& stdDev, double& minVal, double& maxVal) const
{
    mean = stdDev = minVal = maxVal = 0.0;
    if (!view() || !hasArea())
        return;
    // The rectangle itself is the whole test, so the predicate accepts everything. Columns 2.3 to
    // 4.6 are widened to 2 to 5 here, while GetArea keeps the fractional size.
    RoiStatistics::compute(currentImage(view()), m_region, [](int, int) { return true; })
        .copyTo(mean, stdDev, minVal, maxVal);
}

void RectROITool::GetStatistics(double& mean, double& stdDev, double& minVal, double& maxVal) const
{
    CalculateStatistics(mean, stdDev, minVal, maxVal);
}

// Corners come in rows, 0 and 1 above 2 and 3, so pairing them by plain number would test
// diagonals.
bool RectROITool::hitsOutline(const QPointF& window, const QPointF (&corners)[4]) const
{
    // Edges: top, right, bottom, left.
    const int edges[4][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}};
    for (const auto& edge : edges)
        if (distanceToSegment(window, corners[edge[0]], corners[edge[1]]) < kHitDistance)
            return true;
    return false;
}

void RectROITool::drawFigure(QPainter& painter, const QRectF& shape) const
{
    painter.drawRect(shape);
    drawCornerDots(painter, shape, 4, 6);
}
