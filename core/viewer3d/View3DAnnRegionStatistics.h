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
#include <QString>

class Image2D;

namespace RegionStatistics {

// The constant the area and perimeter texts use.
constexpr double kPi = 3.1415926;

ZEROVACORE_EXPORT QList<QString> circleTexts(const Image2D* image, double sx, double sy, int width, int height,
                                             double x1, double y1, double x2, double y2);
ZEROVACORE_EXPORT QList<QString> rectangleTexts(const Image2D* image, double sx, double sy, int width, int height,
                                                double x1, double y1, double x2, double y2);
// Pixels the circle's statistics count (for tests and overlays).
ZEROVACORE_EXPORT long long circlePixelCount(int width, int height, double x1, double y1, double x2, double y2);

} // namespace RegionStatistics
