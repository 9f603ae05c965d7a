/*
 * Supplies the matrix arithmetic and plane and line intersections for MPR views. The matrix
 * functions share one layout, rows of four with the translation in the last row, and mprTurnRows
 * builds its turn on matrixMult. The geometry helpers are independent of one another and keep no
 * state; degenerate input is answered by a false result or a zero distance, whereas inverseMatrix
 * divides without a check.
 */
#include "MprGeometry.h"

#include "data/VolumeGeometry.h"

#include <algorithm>
#include <cmath>

void inverseMatrix(double dst[16], const double src[16])
{
    const double a = src[0], b = src[1], c = src[2];
    const double d = src[4], e = src[5], f = src[6];
    const double g = src[8], h = src[9], i = src[10];
    // These cofactors serve twice: for the determinant and, divided by it, as the first column of
    // the inverse.
    const double c00 = e * i - f * h, c01 = f * g - d * i, c02 = d * h - e * g;
    const double det = double(float(a * c00 + b * c01 + c * c02));
    dst[0] = c00 / det;
    dst[1] = (c * h - b * i) / det;
    dst[2] = (b * f - c * e) / det;
    dst[4] = c01 / det;
    dst[5] = (a * i - c * g) / det;
    dst[6] = (c * d - a * f) / det;
    dst[8] = c02 / det;
    dst[9] = (b * g - a * h) / det;
    dst[10] = (a * e - b * d) / det;
    // Uses the inverted block just written to dst, so it must come after it. A scale of 2 with
    // translation (5, 0, 0) gives dst[0] = 0.5 and dst[12] = -2.5.
    const double t[3] = {src[12], src[13], src[14]};
    for (int col = 0; col < 3; ++col)
        dst[12 + col] = -(t[0] * dst[col] + t[1] * dst[4 + col] + t[2] * dst[8 + col]);
    dst[3] = dst[7] = dst[11] = 0.0;
    dst[15] = 1.0;
}

void matrixMult(double out[16], const double a[16], const double b[16])
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += b[4 * r + k] * a[4 * k + c];
            out[4 * r + c] = sum;
        }
}

void mprTurnRows(double m[16], const double axis[3], double theta)
{
    const double* n = axis;
    const double c = std::cos(theta), s = std::sin(theta), k = 1.0 - c;
    // Rodrigues' rotation laid out for row vectors, valid only for a unit axis. About (0, 0, 1) by
    // 90 degrees the first row is (0, 1, 0), so (1, 0, 0) turns to (0, 1, 0).
    const double r[16] = {n[0] * n[0] * k + c,        n[0] * n[1] * k + n[2] * s, n[0] * n[2] * k - n[1] * s, 0,
                          n[1] * n[0] * k - n[2] * s, n[1] * n[1] * k + c,        n[1] * n[2] * k + n[0] * s, 0,
                          n[2] * n[0] * k + n[1] * s, n[2] * n[1] * k - n[0] * s, n[2] * n[2] * k + c,        0,
                          0,                          0,                          0,                          1};
    double rows[16], turned[16];
    std::copy(m, m + 16, rows);
    rows[12] = rows[13] = rows[14] = 0.0;
    matrixMult(turned, r, rows);
    // Only the first twelve elements are copied back, which leaves the last row of m, with its
    // translation, as it was.
    for (int i = 0; i < 12; ++i)
        m[i] = turned[i];
}

double mprRotationDeterminant(const double m[16])
{
    return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
           m[2] * (m[4] * m[9] - m[5] * m[8]);
}

bool GeometryUtils::CornerIntersection(double out[][2], const double plane[4][3], const double rect[4][3])
{
    // The plane normal is the cross product of the two diagonals of the plane's corners.
    double a[3], b[3], n[3];
    for (int i = 0; i < 3; ++i) {
        a[i] = plane[0][i] - plane[2][i];
        b[i] = plane[3][i] - plane[1][i];
    }
    VolumeGeometry::cross(a, b, n);
    normalizeV3(n);
    int hits = 0;
    for (int edge = 0; edge < 4; ++edge) {
        const double* s = rect[edge];
        const double* e = rect[(edge + 1) % 4];
        double dir[3] = {e[0] - s[0], e[1] - s[1], e[2] - s[2]};
        const double length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
        // With a unit direction, t below is a distance along the edge and can be compared with its
        // length.
        normalizeV3(dir);
        const double denom = VolumeGeometry::dot(dir, n);
        // An edge parallel to the plane gives no hit, even when it lies in it; its two neighbours
        // then report the shared corners.
        if (denom == 0.0)
            continue;
        const double toPlane[3] = {plane[0][0] - s[0], plane[0][1] - s[1], plane[0][2] - s[2]};
        const double t = VolumeGeometry::dot(toPlane, n) / denom;
        // Written as a negated test so that a NaN t is rejected too. The tolerance keeps hits that
        // rounding puts just outside a corner.
        if (!(t >= -1e-6 && std::fabs(t) <= length + 1e-6))
            continue;
        const double f = std::fabs(t) / length;
        double* hit = out[hits];
        // Edges 2 and 3 run against the axes, hence 1 - f: a hit 2.5 along an edge of length 10 is
        // (0.25, 0) on edge 0 but (0.75, 1) on edge 2.
        switch (edge) {
        case 0: hit[0] = f; hit[1] = 0.0; break;
        case 1: hit[0] = 1.0; hit[1] = f; break;
        case 2: hit[0] = 1.0 - f; hit[1] = 1.0; break;
        default: hit[0] = 0.0; hit[1] = 1.0 - f; break;
        }
        if (++hits == 2)
            return true;
    }
    return false;
}

bool GeometryUtils::GetCrossPoint(double out[2], const double p1[2], const double p2[2], const double p3[2],
                                  const double p4[2])
{
    // Each line is put as a*x + b*y = c and the pair solved by Cramer's rule. The diagonals
    // (0,0)-(2,2) and (0,2)-(2,0) give det = -8 and the crossing (1, 1).
    const double a1 = p2[1] - p1[1], b1 = p1[0] - p2[0], c1 = a1 * p1[0] + b1 * p1[1];
    const double a2 = p4[1] - p3[1], b2 = p3[0] - p4[0], c2 = a2 * p3[0] + b2 * p3[1];
    const double det = a1 * b2 - a2 * b1;
    if (det == 0.0)
        return false;
    out[0] = (b2 * c1 - b1 * c2) / det;
    out[1] = (a1 * c2 - a2 * c1) / det;
    return true;
}

double GeometryUtils::PointToLineDistance(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay;
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length < 1e-10)
        return 0.0;
    // The cross product of AB and AP is the area of their parallelogram; divided by the base it
    // leaves the height. For A (0, 0), B (4, 0) and the point (1, 3) that is 12 / 4 = 3.
    return std::fabs(dx * (py - ay) - dy * (px - ax)) / length;
}
