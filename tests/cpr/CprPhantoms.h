// Tube phantoms in patient space for the curved-reformation tests: a volume whose direction
// matrix is tilted and whose voxels are anisotropic, centred on the patient origin, with the
// value kTube inside a tube of radius kRadius around a centre line and kBackground elsewhere.
#pragma once

#include "cpr/CurveImage.h"
#include "data/DBVolume.h"

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <functional>
#include <memory>

namespace cprtest {

constexpr short kTube = 1000;
constexpr short kBackground = 0;
constexpr short kThreshold = 500;
constexpr double kRadius = 3.0;

// A 72 × 80 × 56 volume, spacing (0.7, 0.6, 0.9) mm, its axes turned 25° about z and 15°
// about x, voxel values from `value` at each voxel centre's patient position.
vtkSmartPointer<vtkImageData> tiltedVolume(const std::function<short(const double p[3])>& value);

// A tube of radius kRadius around the polyline.
vtkSmartPointer<vtkImageData> tubeVolume(const QList<Point3D>& centreLine);

double distanceToPolyline(const QList<Point3D>& line, const double p[3]);
double polylineLength(const QList<Point3D>& line);

// Points of an arc of the given radius about `centre` in the plane z = centre.z, from angle
// `from` to `to` (degrees), `step` mm apart along the arc.
QList<Point3D> arc(const Point3D& centre, double radius, double from, double to, double step);
// A straight line from a to b in `count` equal steps.
QList<Point3D> line(const Point3D& a, const Point3D& b, int count);
// A helix about the z axis: radius, rise per turn, turns, centred on the origin, points
// about `step` mm apart.
QList<Point3D> helix(double radius, double pitch, double turns, double step);

// Holder of a volume for the generators.
struct PhantomVolume
{
    explicit PhantomVolume(vtkSmartPointer<vtkImageData> data) : image(data), volume(new DBVolume(data, nullptr)) {}
    vtkSmartPointer<vtkImageData> image;
    std::unique_ptr<DBVolume> volume;
};

} // namespace cprtest
