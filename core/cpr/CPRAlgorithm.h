// CPRAlgorithm: the geometry of vessel centre lines and the images generated along them
// (static operations only, no state; no widget code).
//
// Generators (each returns a new image owned by the caller, or null):
//  - GenerateCPRImage: the curved planar reformation. Every row is a straight segment through
//    a point of the centre line, parallel to one sampling direction d; consecutive rows follow
//    the line at the row spacing measured across d, and advances along d shift the centre
//    column. The rows of each segment are the change of the rounded total advance across d,
//    so (rows - 1) × row spacing equals the line's advance across d within half a row.
//  - GenerateCPRImageThickness: the same layout, each pixel the maximum, minimum or average of
//    a slab of samples taken across the CPR surface.
//  - GenerateLumenImage: the straightened lumen, rows at equal arc length along the line.
//  - GenerateXSectionImage: a square plane perpendicular to the line.
// Samples that cannot be taken (no volume, outside it) read -1024. Spacings that are not
// positive and finite, or negative column counts, give null. Pixel rows are sampled by an
// OpenMP team in the calling thread; the volume must not change meanwhile.
#pragma once

#include "cpr/CPRInterpolation.h"
#include "cpr/CurveImage.h"
#include "foundation/ZerovaCoreExport.h"

#include <QList>

class DBVolume;
class Image2D;

// Slab mode of the thick CPR.
enum ThicknessType { ThicknessType_Slice = 0, ThicknessType_Max = 1, ThicknessType_Min = 2, ThicknessType_Average = 3 };

// Single-precision normalisation in place; a zero vector stays zero.
ZEROVACORE_EXPORT void normalizeV3(float* vector);

class ZEROVACORE_EXPORT CPRAlgorithm
{
public:
    CPRAlgorithm() = delete;

    // Geometry ------------------------------------------------------------------------------

    // Local frame at a point of the line (forward difference, backward at the last point); the
    // fallback frame T (0,0,1), N (0,1,0), B (1,0,0) for bad indices or a segment <= 1e-5 mm.
    static void CalculateFrenetFrame(const QList<Point3D>& line, int index, double* tangent, double* normal,
                                     double* binormal);
    // Direction of the CPR columns for an angle in degrees about the line's chord.
    static void ComputeSamplingDirection(const QList<Point3D>& line, double angle, double* direction);
    // Unit chord direction; (0, 0, 1) for a degenerate line.
    static void ComputeTrend(const QList<Point3D>& line, double* direction);
    // Mean point and unit chord direction (six doubles); untouched for fewer than two points.
    static void GenerateFitLine(QList<Point3D>& line, double* fit);
    // The line prolonged straight beyond both ends by round(length / step) points of `step`.
    static void ExtendCenterline(const QList<Point3D>& line, double step, double startLength, double endLength,
                                 QList<Point3D>& out);
    // Two unit vectors perpendicular to the axis and to each other, turned by `angle` radians;
    // either output may be null.
    static void Perpendiculars(const double* axis, double* first, double* second, double angle);

    // Generators ----------------------------------------------------------------------------

    static CurveImage* GenerateCPRImage(DBVolume* volume, QList<Point3D>& line, double* direction, int positive,
                                        int negative, double columnSpacing, double rowSpacing,
                                        CPRInterpolation::InterpolationMode mode, double startLength,
                                        double endLength);
    // `thickness`: half-thickness of the slab in millimetres.
    static CurveImage* GenerateCPRImageThickness(DBVolume* volume, QList<Point3D>& line, double* direction,
                                                 double thickness, ThicknessType type, int positive, int negative,
                                                 double columnSpacing, double rowSpacing,
                                                 CPRInterpolation::InterpolationMode mode, double startLength,
                                                 double endLength);
    // a + b + 1 columns, b the centre column of every row; `angle` in degrees.
    static CurveImage* GenerateLumenImage(DBVolume* volume, QList<Point3D>& line, double angle, int a, int b,
                                          double columnSpacing, double rowSpacing,
                                          CPRInterpolation::InterpolationMode mode, double startLength,
                                          double endLength);
    // A size × size plane at a fraction of the line's length (0 first point, 1 last; outside
    // extrapolates along the end segments); `centre` receives the section's centre.
    static Image2D* GenerateXSectionImage(DBVolume* volume, const QList<Point3D>& line, double fraction, int size,
                                          double spacing, double* centre);

private:
    static void ResampleCenterline(const QList<Point3D>& line, double spacing, QList<Point3D>& out);
    static void RotateVectorByQuaternion(const double* vector, const double* axis, double angle, double* out);
    static CurveImage* GenerateLumenImageInternal(DBVolume* volume, QList<Point3D>& line, double* direction,
                                                  double angle, int a, int b, double columnSpacing,
                                                  double rowSpacing, CPRInterpolation::InterpolationMode mode);
    static short GetVoxelValueWithInterpolation(DBVolume* volume, double* position,
                                                CPRInterpolation::InterpolationMode mode);
    static short GetVoxelValue(DBVolume* volume, double* index);

    friend class CPRAlgorithmTestAccess;
};
