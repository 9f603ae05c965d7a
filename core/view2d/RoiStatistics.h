// RoiStatistics: pixel statistics of a region of interest over one image, and the even-odd
// point-in-polygon test of the polygon tool.
//
// The samples are read by the image's decoded buffer layout (8, 16 or 32 bits, signed or
// unsigned, as decoded), never by BitsAllocated, so unsigned values above 32767 and 8-bit
// buffers are read as they are. Colour images are measured on their luminance.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <functional>

class DBDataset;

struct ZEROVACORE_EXPORT RoiStatistics
{
    double mean = 0.0;
    // Population standard deviation (divided by the count).
    double standardDeviation = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;
    long long count = 0;

    // Statistics of the pixels (integer column x, row y) inside `bounds` (image coordinates,
    // widened to whole pixels and cut to the image) for which `contains(x, y)` is true. All 0
    // without an image, without decoded samples or for bounds outside the image; with bounds
    // inside the image but no pixel contained, mean and deviation are 0 and minimum and maximum
    // keep their start values (the largest finite double and its negative).
    // The four values through the tools' statistics references.
    void copyTo(double& meanOut, double& stdDevOut, double& minOut, double& maxOut) const
    {
        meanOut = mean;
        stdDevOut = standardDeviation;
        minOut = minimum;
        maxOut = maximum;
    }

    static RoiStatistics compute(DBDataset* image, const QRectF& bounds,
                                 const std::function<bool(int x, int y)>& contains);
    // The pixels inside the closed polygon (image coordinates) by isPointInPolygon, over the
    // polygon's bounding range. Decided row by row from the edges' crossings: the result is that
    // of compute(image, bounds, isPointInPolygon) at a cost of rows × edges instead of pixels ×
    // edges for the inside test.
    static RoiStatistics computePolygon(DBDataset* image, const QList<QPointF>& vertices);
    // The same over any grid of width × height samples read through `valueAt` (column x, row y).
    static RoiStatistics compute(int width, int height, const std::function<std::int64_t(int x, int y)>& valueAt,
                                 const QRectF& bounds, const std::function<bool(int x, int y)>& contains);
};

// Even-odd crossing test; false for fewer than 3 vertices. Points on the lower or left edges
// of a square count as outside, those on the upper or right edges as inside.
ZEROVACORE_EXPORT bool isPointInPolygon(const QPointF& point, const QList<QPointF>& vertices);
