/*
 * Works out the vector and polyline geometry needed to cut images along a centre line. Nothing is
 * kept between calls: results go into arrays or lists that the caller supplies, and degenerate
 * input leads to a fixed fallback, a plain copy or an untouched output instead of an error. A line
 * is prolonged by ExtendCenterline before it is resampled, so the added ends get evenly spaced
 * samples too. Directions start from a cross product with a coordinate axis far enough from the
 * given one, and RotateVectorByQuaternion then turns them where an angle is asked for.
 */
#include "cpr/CPRAlgorithm.h"

#include "cpr/CprVolumeSampler.h"
#include "data/DBVolume.h"
#include "data/Image2D.h"
#include "data/VolumeGeometry.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

inline double length3(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The result is built in a local array first, so `out` may be one of the operands.
inline void cross3(const double a[3], const double b[3], double out[3])
{
    const double r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
}

inline void setFallbackFrame(double* tangent, double* normal, double* binormal)
{
    const double t[3] = {0, 0, 1}, n[3] = {0, 1, 0}, b[3] = {1, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (tangent)
            tangent[i] = t[i];
        if (normal)
            normal[i] = n[i];
        if (binormal)
            binormal[i] = b[i];
    }
}

} // namespace

void normalizeV3(float* vector)
{
    const float length = std::sqrt(vector[0] * vector[0] + vector[1] * vector[1] + vector[2] * vector[2]);
    if (length > 0.0f)
        for (int i = 0; i < 3; ++i)
            vector[i] /= length;
}

void CPRAlgorithm::CalculateFrenetFrame(const QList<Point3D>& line, int index, double* tangent, double* normal,
                                        double* binormal)
{
    const int n = int(line.size());
    if (n < 2 || index < 0 || index >= n) {
        setFallbackFrame(tangent, normal, binormal);
        return;
    }
    // The last point has no successor and takes the segment before it, so the last two points
    // share one frame.
    const Point3D& a = index < n - 1 ? line.at(index) : line.at(index - 1);
    const Point3D& b = index < n - 1 ? line.at(index + 1) : line.at(index);
    double t[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    if (tangent)
        std::copy(t, t + 3, tangent);
    if (length3(t) <= 1e-5) {
        setFallbackFrame(tangent, normal, binormal);
        return;
    }
    normalizeV3(t);
    double bn[3];
    // The binormal is x × t for a tangent close to the y axis and t × y otherwise, which keeps the
    // product well away from zero. For t = (1, 0, 0) it is (0, 0, 1), and the normal t × b becomes
    // (0, -1, 0).
    if (std::fabs(t[1]) > 0.99) {
        bn[0] = 0.0;
        bn[1] = -t[2];
        bn[2] = t[1];
    } else {
        bn[0] = -t[2];
        bn[1] = 0.0;
        bn[2] = t[0];
    }
    normalizeV3(bn);
    double nm[3];
    cross3(t, bn, nm);
    normalizeV3(nm);
    for (int i = 0; i < 3; ++i) {
        if (tangent)
            tangent[i] = t[i];
        if (binormal)
            binormal[i] = bn[i];
        if (normal)
            normal[i] = nm[i];
    }
}

void CPRAlgorithm::ComputeSamplingDirection(const QList<Point3D>& line, double angle, double* direction)
{
    double d[3] = {0, 0, 1};
    if (line.size() >= 2) {
        const Point3D& a = line.first();
        const Point3D& b = line.last();
        const double c[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
        const double l = length3(c);
        if (l > 1e-10)
            for (int i = 0; i < 3; ++i)
                d[i] = c[i] / l;
    }
    // The helper axis is y, or x when the chord runs nearly along y, so that r × d cannot vanish.
    // For a chord along z, y × z gives (1, 0, 0) at angle 0, and 90 degrees turns it to (0, 1, 0).
    const double r[3] = {std::fabs(d[1]) > 0.99 ? 1.0 : 0.0, std::fabs(d[1]) > 0.99 ? 0.0 : 1.0, 0.0};
    double p[3];
    cross3(r, d, p);
    const double lp = length3(p);
    if (lp > 1e-10)
        for (double& c : p)
            c /= lp;
    RotateVectorByQuaternion(p, d, angle * kPi / 180.0, p);
    const double lr = length3(p);
    if (lr > 1e-10) {
        for (int i = 0; i < 3; ++i)
            direction[i] = p[i] / lr;
    } else {
        direction[0] = 1.0;
        direction[1] = 0.0;
        direction[2] = 0.0;
    }
}

void CPRAlgorithm::ComputeTrend(const QList<Point3D>& line, double* direction)
{
    direction[0] = 0.0;
    direction[1] = 0.0;
    direction[2] = 1.0;
    if (line.size() < 2)
        return;
    const double c[3] = {line.last().x - line.first().x, line.last().y - line.first().y,
                         line.last().z - line.first().z};
    const double l = length3(c);
    if (l > 1e-10)
        for (int i = 0; i < 3; ++i)
            direction[i] = c[i] / l;
}

// No least-squares fit: the direction depends on the first and last points alone, while the mean
// counts every point. Points at z = 0, 4 and 5 give a mean of z = 3 and the direction (0, 0, 1).
void CPRAlgorithm::GenerateFitLine(QList<Point3D>& line, double* fit)
{
    if (line.size() < 2)
        return;
    double sum[3] = {0, 0, 0};
    for (const Point3D& p : line) {
        sum[0] += p.x;
        sum[1] += p.y;
        sum[2] += p.z;
    }
    for (int i = 0; i < 3; ++i)
        fit[i] = sum[i] / double(line.size());
    const double c[3] = {line.last().x - line.first().x, line.last().y - line.first().y,
                         line.last().z - line.first().z};
    const double l = length3(c);
    for (int i = 0; i < 3; ++i)
        fit[3 + i] = l > 0.0 ? c[i] / l : (i == 2 ? 1.0 : 0.0);
}

void CPRAlgorithm::ExtendCenterline(const QList<Point3D>& line, double step, double startLength, double endLength,
                                    QList<Point3D>& out)
{
    // `out` must be another list than `line`, because it is emptied before the line is read.
    out.clear();
    const int n = int(line.size());
    if (n < 2) {
        out = line;
        return;
    }
    // A step that is not positive and finite adds nothing (the counts would be unbounded).
    const bool usable = step > 0.0 && std::isfinite(step);
    // Lengths are rounded to whole steps: 1.2 at a step of 0.5 gives int(2.9) = 2 points, so the
    // line grows by 1.0.
    const int before = usable && startLength > 0.0 && std::isfinite(startLength) ? int(startLength / step + 0.5) : 0;
    const int after = usable && endLength > 0.0 && std::isfinite(endLength) ? int(endLength / step + 0.5) : 0;
    auto direction = [](const Point3D& from, const Point3D& to, double out3[3]) {
        out3[0] = to.x - from.x;
        out3[1] = to.y - from.y;
        out3[2] = to.z - from.z;
        const double l = length3(out3);
        if (l > 1e-10)
            for (int i = 0; i < 3; ++i)
                out3[i] /= l;
    };
    double s[3], e[3];
    direction(line.at(1), line.at(0), s);
    direction(line.at(n - 2), line.at(n - 1), e);
    out.reserve(before + n + after);
    const Point3D& first = line.first();
    // The farthest point goes in first, so that the finished list runs in order from the new start
    // to the old first point.
    for (int k = before; k >= 1; --k)
        out.append(Point3D{first.x + k * step * s[0], first.y + k * step * s[1], first.z + k * step * s[2]});
    out.append(line);
    const Point3D& last = line.last();
    for (int k = 1; k <= after; ++k)
        out.append(Point3D{last.x + k * step * e[0], last.y + k * step * e[1], last.z + k * step * e[2]});
}

void CPRAlgorithm::ResampleCenterline(const QList<Point3D>& line, double spacing, QList<Point3D>& out)
{
    out.clear();
    const int n = int(line.size());
    if (n < 2 || !(spacing > 0.0) || !std::isfinite(spacing)) {
        out = line;
        return;
    }
    QList<double> lengths(n, 0.0);
    for (int i = 1; i < n; ++i) {
        const double d[3] = {line[i].x - line[i - 1].x, line[i].y - line[i - 1].y, line[i].z - line[i - 1].z};
        lengths[i] = lengths[i - 1] + length3(d);
    }
    const double total = lengths[n - 1];
    // Samples lie at 0, spacing, 2 × spacing and so on, and a remainder at the end gets none: a
    // length of 10 at spacing 3 gives 4 samples, the last at 9. A line shorter than one spacing,
    // or one needing more than 1e8 samples, is copied as it is; the negated test also catches NaN.
    const double count = std::floor(total / spacing) + 1.0;
    if (!(count >= 2.0) || count > 1e8) {
        out = line;
        return;
    }
    const int samples = int(count);
    out.reserve(samples);
    int j = 0;
    for (int i = 0; i < samples; ++i) {
        const double s = i * spacing;
        // Since s only grows, j never has to go back. Stopping at n - 2 keeps j + 1 a valid index
        // even when rounding puts s just past the total length.
        while (j < n - 2 && lengths[j + 1] < s)
            ++j;
        const double span = lengths[j + 1] - lengths[j];
        const double t = span > 1e-10 ? (s - lengths[j]) / span : 0.0;
        const Point3D& a = line[j];
        const Point3D& b = line[j + 1];
        out.append(Point3D{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)});
    }
}

void CPRAlgorithm::Perpendiculars(const double* axis, double* first, double* second, double angle)
{
    const double l = length3(axis);
    if (l < 1e-10) {
        if (first) {
            first[0] = 1.0;
            first[1] = 0.0;
            first[2] = 0.0;
        }
        if (second) {
            second[0] = 0.0;
            second[1] = 1.0;
            second[2] = 0.0;
        }
        return;
    }
    const double u[3] = {axis[0] / l, axis[1] / l, axis[2] / l};
    // The helper is the coordinate axis on which u has its smallest component. That component is
    // at most 1/√3, so r × u has a length of at least √(2/3) and the division by lp needs no zero
    // test.
    double r[3] = {0, 0, 0};
    const double ax = std::fabs(u[0]), ay = std::fabs(u[1]), az = std::fabs(u[2]);
    if (ay > ax && az > ax)
        r[0] = 1.0;
    else if (az > ay)
        r[1] = 1.0;
    else
        r[2] = 1.0;
    double p[3];
    cross3(r, u, p);
    const double lp = length3(p);
    for (double& c : p)
        c /= lp;
    double q[3];
    cross3(u, p, q);
    const double c = std::cos(angle), s = std::sin(angle);
    for (int i = 0; i < 3; ++i) {
        if (first)
            first[i] = c * p[i] + s * q[i];
        if (second)
            second[i] = c * q[i] - s * p[i];
    }
}

// Expands q v q* for the quaternion (w, a) as v + w t + a × t with t = 2 (a × v). The axis must
// have unit length, as it is not normalised here. Turning x about z by 90 degrees gives t = (0,
// 1.414, 0), w t = (0, 1, 0) and a × t = (-1, 0, 0), which add up to (0, 1, 0).
void CPRAlgorithm::RotateVectorByQuaternion(const double* vector, const double* axis, double angle, double* out)
{
    const double h = angle / 2.0;
    const double w = std::cos(h);
    const double a[3] = {std::sin(h) * axis[0], std::sin(h) * axis[1], std::sin(h) * axis[2]};
    const double v[3] = {vector[0], vector[1], vector[2]}; // out may be the vector itself
    double t[3];
    cross3(a, v, t);
    for (double& c : t)
        c *= 2.0;
    double at[3];
    cross3(a, t, at);
    for (int i = 0; i < 3; ++i)
        out[i] = v[i] + w * t[i] + at[i];
}
