// Pixel arithmetic and painting shared by the two transfer-function curve editors.
//
// The editors keep their points in normalised coordinates of their drawing area and convert
// to pixels only to draw, hit-test and drag. Conversions truncate after adding 0.5; the grey
// value read-out maps a pixel column onto the editor's grey range.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

#include <algorithm>

class QPainter;

namespace TransferEditorSupport {

// int(value) with the result held inside the int range; NaN gives 0.
ZEROVACORE_EXPORT int saturatedInt(double value);

// Pixel of a normalised position, int(extent·position + 0.5), formed in double precision.
inline int pixelOf(int extent, double position)
{
    return saturatedInt(extent * position + 0.5);
}

// Column of a colour stop: the product is formed in single precision before 0.5 is added.
inline int columnOfStop(int width, float position)
{
    return saturatedInt(double(float(width) * position) + 0.5);
}

// Normalised position of a pixel, float(pixel) / float(extent).
inline float unitOf(int pixel, int extent)
{
    return float(pixel) / float(extent);
}

// Grey value shown for a pixel column: int(float(column) / width · (maxGray − minGray) + minGray),
// in single precision.
ZEROVACORE_EXPORT int grayAtColumn(int column, int width, int minGray, int maxGray);

// The title at (10, 15), minGray at (10, h − 10) and maxGray at (w − 40, h − 10), white,
// "Arial" 9 points (positions are baselines).
void drawAxisTexts(QPainter& painter, const QString& title, int minGray, int maxGray, int width, int height);

// Index before the first point whose x is strictly greater than `x`, or the count: where a new
// point goes so that points of equal x stay in the order they were added.
// The points are kept sorted, so the place is found by bisection.
template <typename Points, typename XOf> qsizetype insertionIndex(const Points& points, double x, XOf xOf)
{
    const auto at = std::upper_bound(points.begin(), points.end(), x,
                                     [&xOf](double value, const auto& point) { return value < double(xOf(point)); });
    return qsizetype(at - points.begin());
}

// Inserts a point made with the mouse in its sorted place and selects it. True when the list
// held other points before: that change is announced, while the first point of an empty editor
// is not (its owner takes it over with the next change).
template <typename Points, typename Point, typename XOf>
bool insertAndSelect(Points& points, const Point& point, XOf xOf, int& selectedIndex)
{
    const bool hadPoints = !points.isEmpty();
    const qsizetype index = insertionIndex(points, double(xOf(point)), xOf);
    points.insert(index, point);
    selectedIndex = int(index);
    return hadPoints;
}

// Position of point `index` dragged to pixel `column` of an editor `width` pixels wide: the
// column is kept one pixel inside the neighbours' columns (`columnOf(i)`; a missing neighbour
// stands at column 0 on the left and at the width on the right), so the first point stays at
// column 1 or more and the last at width − 1 or less. Where neighbours share a column and leave
// no such room, the position is also held between theirs (`xOf(point)`), so the list stays sorted.
template <typename Points, typename ColumnOf, typename XOf>
double draggedPosition(const Points& points, qsizetype index, int column, int width, ColumnOf columnOf,
                       XOf xOf)
{
    const bool hasPrevious = index > 0;
    const bool hasNext = index + 1 < points.size();
    const int left = hasPrevious ? columnOf(index - 1) : 0;
    const int right = hasNext ? columnOf(index + 1) : width;
    column = std::max(std::min(column, right - 1), left + 1);
    double position = unitOf(column, width);
    if (hasPrevious)
        position = std::max(position, double(xOf(points[index - 1])));
    if (hasNext)
        position = std::min(position, double(xOf(points[index + 1])));
    return position;
}

} // namespace TransferEditorSupport
