/*
 * Implements the ownership and the bounds-checked reads of a generated image, the distance from a
 * point to a line, and the clean-up of vessel records.
 */
#include "cpr/CurveImage.h"

#include <cmath>
#include <limits>

double Point3D::distLine(Point3D a, Point3D b) const
{
    double d[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    const double length = double(float(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2])));
    // When a == b the direction stays (0, 0, 0), so the cross product and the distance come out as
    // 0 instead of dividing by zero.
    if (length > 0.0)
        for (double& c : d)
            c /= length;
    const double w[3] = {x - a.x, y - a.y, z - a.z};
    const double c[3] = {w[1] * d[2] - w[2] * d[1], w[2] * d[0] - w[0] * d[2], w[0] * d[1] - w[1] * d[0]};
    return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}

CurveImage::~CurveImage()
{
    centres.clear();
    delete[] pixels;
    delete[] positions;
}

void CurveImage::SetGrayHuImageBits(short* data, int columns, int rows)
{
    // Handing in the array already held must not free it, or the image would keep a dangling
    // pointer.
    if (data != pixels)
        delete[] pixels;
    pixels = data;
    width = columns;
    height = rows;
}

void CurveImage::SetImagePos(float* data)
{
    if (data != positions)
        delete[] positions;
    positions = data;
}

short CurveImage::GetPt(int column, int row) const
{
    if (column < 0 || column >= width || row < 0 || row >= height)
        return -1024;
    // Widening the row before multiplying keeps the index from overflowing int in large images.
    return pixels[column + qsizetype(row) * width];
}

Point3D CurveImage::GetPtPos(int column, int row) const
{
    if (column < 0 || column >= width || row < 0 || row >= height) {
        const double low = std::numeric_limits<double>::lowest();
        return Point3D{low, low, low};
    }
    if (!positions)
        return Point3D{};
    const float* p = positions + 3 * (column + qsizetype(row) * width);
    return Point3D{p[0], p[1], p[2]};
}

int CurveImage::GetCenter(int row) const
{
    // The list of centres may be shorter than the image, so both limits are checked.
    if (row < 0 || row >= height || row >= centres.size())
        return -1;
    return centres.at(row);
}

VesselLine::~VesselLine()
{
    points.clear();
    name.clear();
}

VesselNode::~VesselNode()
{
    qDeleteAll(children);
    children.clear();
    points.clear();
}
