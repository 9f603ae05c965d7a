// Matrix and 2D helpers of the MPR views and their crosshair overlay.
//
// MPR matrices are 16 doubles read row by row (element (r, c) at 4r + c) in the row-vector
// convention: a point p maps to p·M, the translation sits in elements 12 to 14.
#pragma once

#include "foundation/ZerovaCoreExport.h"

// dst = affine inverse of src: the 3×3 block inverted by cofactors (the determinant rounded to
// single precision first), the translation −t·R⁻¹, elements 3, 7, 11 = 0 and 15 = 1. A singular
// block gives infinities or NaN; callers that take matrices from outside check
// `mprRotationDeterminant` first. dst may not alias src.
ZEROVACORE_EXPORT void inverseMatrix(double dst[16], const double src[16]);

// out = b × a: in the row-vector convention out applies b first and a second. out must be a
// third array.
ZEROVACORE_EXPORT void matrixMult(double out[16], const double a[16], const double b[16]);

// Turns the rows U, V, N of a plane matrix by theta (radians), right-handed about the unit axis
// (m := m × R with p·R turning p); the translation is kept.
ZEROVACORE_EXPORT void mprTurnRows(double m[16], const double axis[3], double theta);

// Determinant of the 3×3 rotation block (elements 0–2, 4–6, 8–10).
ZEROVACORE_EXPORT double mprRotationDeterminant(const double m[16]);

class ZEROVACORE_EXPORT GeometryUtils
{
public:
    // Where the plane through plane[0..3] cuts the border of the rectangle rect[0..3] (both in
    // corner order (0,0), (1,0), (1,1), (0,1)). Hits are written as unit-square coordinates of
    // the rectangle, edges visited 0→1, 1→2, 2→3, 3→0; true as soon as two are stored. A plane
    // through a corner reports it once from each adjoining edge.
    static bool CornerIntersection(double out[][2], const double plane[4][3], const double rect[4][3]);
    // Crossing of the infinite lines p1p2 and p3p4; false (out untouched) for parallel lines.
    static bool GetCrossPoint(double out[2], const double p1[2], const double p2[2], const double p3[2],
                              const double p4[2]);
    // Distance from (px, py) to the infinite line through A and B; 0 when A and B coincide.
    static double PointToLineDistance(double px, double py, double ax, double ay, double bx, double by);
};
