// A synthetic contrast CT for the coronary extraction: spacing 0.7 x 0.7 x 1 mm, 40 HU tissue,
// lungs of -800 HU beyond 32.5 mm left and right of the aorta, a vertical aorta of 36 mm
// diameter and 350 HU through the whole height, and two tubes of 5 mm diameter and 300 HU that
// leave the aorta sideways (+y and -y) 10 mm above the seed level, bend down and run 40 mm
// beside the aorta to 10 mm above the bottom. The seed level lies 35 mm below the top.
#pragma once

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <array>
#include <cstdint>
#include <vector>

namespace coronarytest {

using Point = std::array<double, 3>;

constexpr double kAortaRadius = 18.0;
constexpr double kTubeRadius = 2.5;
constexpr short kAorta = 350;
constexpr short kTube = 300;
constexpr short kTissue = 40;
constexpr short kLung = -800;

struct Phantom
{
    vtkSmartPointer<vtkImageData> image;
    Point seed;                         // in the aorta, mm
    double centreX = 0, centreY = 0;    // the aorta's axis, mm
    std::vector<std::vector<Point>> tubes; // centre lines (segment end points), mm
};

// A phantom of nx x ny x nz voxels (the default is small enough for the tests).
Phantom makePhantom(int nx = 150, int ny = 150, int nz = 130);

double distanceToPolyline(const std::vector<Point>& line, const Point& p);
// Physical point of voxel (x, y, z).
Point voxelPoint(vtkImageData* image, int x, int y, int z);

// Checks the extracted labels against the phantom: every aorta voxel 3 mm or more above the tilted
// plane through the seed is 2, no 2 lies beyond the aorta's smoothed border, every tube voxel clear of it is 1 and every
// 1 lies on a tube.
void expectPhantomLabels(const Phantom& phantom, const std::vector<std::uint8_t>& labels, const char* what);

} // namespace coronarytest
