/*
 * Builds the synthetic volumes and centre lines of the curved-reformation tests. The curve
 * functions produce point lists in patient millimetres, and tubeVolume turns such a list into
 * voxels by asking distanceToPolyline at each voxel centre. tiltedVolume owns the geometry: it
 * maps voxel indices to patient positions through spacing, direction matrix and origin, and leaves
 * the value at each position to a callback. Nothing is kept between calls.
 */
#include "CprPhantoms.h"

#include <vtkMatrix3x3.h>
#include <vtkPointData.h>

#include <algorithm>
#include <cmath>

namespace cprtest {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

vtkSmartPointer<vtkImageData> tiltedVolume(const std::function<short(const double p[3])>& value)
{
    const int dims[3] = {72, 80, 56};
    const double spacing[3] = {0.7, 0.6, 0.9};
    const double a = 25.0 * kPi / 180.0, b = 15.0 * kPi / 180.0;
    // Rz(a) · Rx(b), row-major.
    const double rz[9] = {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
    const double rx[9] = {1, 0, 0, 0, std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b)};
    double d[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            d[3 * r + c] = rz[3 * r] * rx[c] + rz[3 * r + 1] * rx[3 + c] + rz[3 * r + 2] * rx[6 + c];
    // Places the middle of the voxel grid, index (dims - 1) / 2 on each axis, at patient position
    // 0. The offset is rotated by d first because the origin is given in patient axes.
    double origin[3];
    for (int r = 0; r < 3; ++r) {
        origin[r] = 0.0;
        for (int c = 0; c < 3; ++c)
            origin[r] -= d[3 * r + c] * spacing[c] * (dims[c] - 1) / 2.0;
    }
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(dims);
    image->SetSpacing(spacing);
    image->SetOrigin(origin);
    image->SetDirectionMatrix(d);
    image->AllocateScalars(VTK_SHORT, 1);
    auto* data = static_cast<short*>(image->GetScalarPointer());
#pragma omp parallel for
    // The slices are shared out among threads, so value is called concurrently and must not change
    // shared state. Each voxel is written by one iteration only.
    for (int z = 0; z < dims[2]; ++z)
        for (int y = 0; y < dims[1]; ++y)
            for (int x = 0; x < dims[0]; ++x) {
                const double s[3] = {x * spacing[0], y * spacing[1], z * spacing[2]};
                double p[3];
                for (int r = 0; r < 3; ++r)
                    p[r] = origin[r] + d[3 * r] * s[0] + d[3 * r + 1] * s[1] + d[3 * r + 2] * s[2];
                data[x + dims[0] * (y + dims[1] * std::size_t(z))] = value(p);
            }
    return image;
}

double distanceToPolyline(const QList<Point3D>& line, const double p[3])
{
    // Squared distances are compared and the root is taken once at the end. A line of fewer than
    // two points has no segment and yields 1e150, which tubeVolume turns into background
    // everywhere.
    double best = 1e300;
    for (int i = 0; i + 1 < line.size(); ++i) {
        const double a[3] = {line[i].x, line[i].y, line[i].z};
        const double u[3] = {line[i + 1].x - a[0], line[i + 1].y - a[1], line[i + 1].z - a[2]};
        const double w[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
        const double uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
        // The clamp keeps the foot point on the segment, which gives a tube rounded ends. Two
        // equal points make uu zero, and t = 0 then measures to that point.
        const double t = uu > 0 ? std::clamp((w[0] * u[0] + w[1] * u[1] + w[2] * u[2]) / uu, 0.0, 1.0) : 0.0;
        const double e[3] = {w[0] - t * u[0], w[1] - t * u[1], w[2] - t * u[2]};
        best = std::min(best, e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    }
    return std::sqrt(best);
}

double polylineLength(const QList<Point3D>& line)
{
    double total = 0.0;
    for (int i = 0; i + 1 < line.size(); ++i)
        total += std::hypot(line[i + 1].x - line[i].x, line[i + 1].y - line[i].y, line[i + 1].z - line[i].z);
    return total;
}

vtkSmartPointer<vtkImageData> tubeVolume(const QList<Point3D>& centreLine)
{
    return tiltedVolume([&centreLine](const double p[3]) {
        return distanceToPolyline(centreLine, p) <= kRadius ? kTube : kBackground;
    });
}

QList<Point3D> arc(const Point3D& centre, double radius, double from, double to, double step)
{
    const double length = radius * (to - from) * kPi / 180.0;
    // The step is adjusted so that both end angles are hit exactly: radius 20 from 0 to 90 degrees
    // is 31.4 mm, so step 1 gives 31 steps and 32 points. At least one step is made.
    const int count = std::max(1, int(std::round(length / step)));
    QList<Point3D> out;
    for (int i = 0; i <= count; ++i) {
        const double a = (from + (to - from) * i / count) * kPi / 180.0;
        out.append(Point3D{centre.x + radius * std::cos(a), centre.y + radius * std::sin(a), centre.z});
    }
    return out;
}

QList<Point3D> line(const Point3D& a, const Point3D& b, int count)
{
    QList<Point3D> out;
    for (int i = 0; i <= count; ++i) {
        // Dividing by count requires it to be positive; count + 1 points come out, both ends
        // included.
        const double t = double(i) / count;
        out.append(Point3D{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)});
    }
    return out;
}

QList<Point3D> helix(double radius, double pitch, double turns, double step)
{
    // One turn unrolled is the hypotenuse of circumference and pitch, so step is measured along
    // the curve.
    const double perTurn = std::hypot(2 * kPi * radius, pitch);
    const int count = int(std::round(turns * perTurn / step));
    QList<Point3D> out;
    for (int i = 0; i <= count; ++i) {
        const double t = turns * double(i) / count; // turns so far
        const double a = 2 * kPi * t;
        // Subtracting half the turns centres the height: 2 turns of pitch 10 run from z = -10 to
        // 10.
        out.append(Point3D{radius * std::cos(a), radius * std::sin(a), pitch * (t - turns / 2.0)});
    }
    return out;
}

} // namespace cprtest
