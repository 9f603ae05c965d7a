// The result texts of the circle and rectangle regions on an MPR slice: area, mean, standard
// deviation and perimeter, from image coordinates (pixel (col, row) at whole numbers, rows as the
// slice stores them) and the pixel spacing in millimetres.
//
// Lines: "面积:<area, 2 decimals> mm^2", "平均值: <mean, 1 decimal>", "标准差: <population
// deviation, 1 decimal>", "周长:<perimeter, 2 decimals> mm". Mean and deviation read "***" when
// the shape's bounding range leaves the slice, "--" without an image or without a pixel in the
// shape. A circle's pixel set is every pixel of its bounding range whose centre lies within the
// radius; its perimeter is the ellipse's that the circle becomes with unequal spacings. A
// rectangle's pixel set spans from the floor of its smaller to the ceiling of its larger
// coordinates, both ends included.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QPointF>
#include <QString>

class Image2D;

namespace RegionStatistics {

// The constant the area and perimeter texts use.
constexpr double kPi = 3.1415926;

ZEROVACORE_EXPORT QList<QString> circleTexts(const Image2D* image, double sx, double sy, int width, int height,
                                             double x1, double y1, double x2, double y2);
ZEROVACORE_EXPORT QList<QString> rectangleTexts(const Image2D* image, double sx, double sy, int width, int height,
                                                double x1, double y1, double x2, double y2);
// A free-hand polygon (image coordinates, in drawing order, closed implicitly): the area is the
// polygon's own area and the perimeter the closed outline's length, both through the two
// spacings; mean and deviation over the pixels `pointInPoly2` places inside.
ZEROVACORE_EXPORT QList<QString> polygonTexts(const Image2D* image, double sx, double sy, int width, int height,
                                              const QList<QPointF>& polygon);
// Even-odd test of the free-hand region: an edge from vertex j to vertex i (j the one before i)
// flips the flag when y lies in (yi, yj] or (yj, yi] and x lies strictly left of the edge at y.
// An empty polygon is outside.
ZEROVACORE_EXPORT bool pointInPoly2(double x, double y, const QList<QPointF>& polygon);
// Pixels the circle's statistics count (for tests and overlays).
ZEROVACORE_EXPORT long long circlePixelCount(int width, int height, double x1, double y1, double x2, double y2);
// Pixels of a width × height slice the free-hand polygon's statistics count, the bounding range
// leaving the slice or not (for tests and overlays).
ZEROVACORE_EXPORT long long polygonPixelCount(int width, int height, const QList<QPointF>& polygon);

} // namespace RegionStatistics
