/*
 * Builds a synthetic CT volume of an aorta with two coronary-like tubes, and checks a
 * segmentation's labels against the same geometry. makePhantom lays out the tube centre lines,
 * then gives each voxel a value by its distance to the aorta's axis and to those lines. The lines,
 * the centre and the seed stay in the Phantom, and expectPhantomLabels measures against them
 * again, so a change of the geometry reaches both sides. Lengths are in millimetres; label 2 means
 * aorta and 1 means tube.
 */
#include "CoronaryPhantom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace coronarytest {

namespace {

// Projects p onto the segment and clamps the position to its ends. For a = (0,0,0), b = (10,0,0)
// and p = (13,4,0), t is 1.3, cut to 1, and the distance is 5. A segment of no length counts as
// the point a.
double segmentDistance(const Point& a, const Point& b, const Point& p)
{
    const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double ap[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    const double len2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    double t = len2 > 0 ? (ab[0] * ap[0] + ab[1] * ap[1] + ab[2] * ap[2]) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double d[3] = {ap[0] - t * ab[0], ap[1] - t * ab[1], ap[2] - t * ab[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// From the aorta's axis out along side (+1 or -1) in y, a quarter bend of 12.5 mm down, then
// straight down to zEnd.
std::vector<Point> tubeLine(double cx, double cy, double zRoot, double zEnd, int side)
{
    std::vector<Point> line;
    const double out = 27.5, bend = 12.5;
    line.push_back({cx, cy, zRoot});
    for (int i = 0; i <= 16; ++i) {
        const double a = M_PI / 2 * i / 16.0;
        // At i = 0 the point lies 27.5 mm out at zRoot, which makes the first piece level; at i =
        // 16 it lies 40 mm out and 12.5 mm lower. zEnd therefore has to be below zRoot - 12.5.
        line.push_back({cx, cy + side * (out + bend * std::sin(a)), zRoot - bend + bend * std::cos(a)});
    }
    line.push_back({cx, cy + side * (out + bend), zEnd});
    return line;
}

} // namespace

double distanceToPolyline(const std::vector<Point>& line, const Point& p)
{
    // A line of fewer than two points has no segment and gives this huge value, so nothing counts
    // as near it.
    double best = 1e300;
    for (std::size_t i = 0; i + 1 < line.size(); ++i)
        best = std::min(best, segmentDistance(line[i], line[i + 1], p));
    return best;
}

Point voxelPoint(vtkImageData* image, int x, int y, int z)
{
    const double index[3] = {double(x), double(y), double(z)};
    Point p;
    image->TransformContinuousIndexToPhysicalPoint(index, p.data());
    return p;
}

Phantom makePhantom(int nx, int ny, int nz)
{
    Phantom phantom;
    const double sx = 0.7, sy = 0.7, sz = 1.0;
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(nx, ny, nz);
    image->SetSpacing(sx, sy, sz);
    image->SetOrigin(0, 0, 0);
    image->AllocateScalars(VTK_SHORT, 1);
    phantom.image = image;
    // The integer division puts the axis on a voxel column: nx = 101 gives 50 * 0.7 = 35 mm.
    phantom.centreX = (nx / 2) * sx;
    phantom.centreY = (ny / 2) * sy;
    const double top = (nz - 1) * sz;
    // With nz = 200 the seed is at z = 165. The tubes then leave the axis at 175, finish their
    // bend at 162.5 and run down to 10, so nz must be large enough to keep that order.
    const double seedZ = std::floor((nz - int(35.0 / sz)) * sz);
    phantom.seed = {phantom.centreX, phantom.centreY, seedZ};
    for (int side : {1, -1})
        phantom.tubes.push_back(tubeLine(phantom.centreX, phantom.centreY, seedZ + 10.0, 10.0, side));
    (void)top;

    auto* v = static_cast<std::int16_t*>(image->GetScalarPointer());
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const Point p = {x * sx, y * sy, z * sz};
                const double dx = p[0] - phantom.centreX, dy = p[1] - phantom.centreY;
                // The aorta is tested before the tubes and wins where they overlap. Both tubes lie
                // in the plane x = centreX, so the check on dx spares distant voxels the costly
                // distance without losing one.
                short value = std::fabs(dx) > 32.5 ? kLung : kTissue;
                if (std::hypot(dx, dy) <= kAortaRadius)
                    value = kAorta;
                else if (std::fabs(dx) <= kTubeRadius + 1)
                    for (const auto& tube : phantom.tubes)
                        if (distanceToPolyline(tube, p) <= kTubeRadius)
                            value = kTube;
                // x runs fastest, then y, then z, as VTK stores its scalars; the labels checked
                // below use the same order.
                v[std::size_t(x) + std::size_t(nx) * (std::size_t(y) + std::size_t(ny) * z)] = value;
            }
    return phantom;
}

// What the phantom's labels must be: every aorta voxel 3 mm or more above the plane is 2, no 2 lies
// outside the aorta's smoothed border, every tube voxel clear of that border is 1 (each tube
// down to its lower end), and every 1 lies on a tube.
void expectPhantomLabels(const Phantom& phantom, const std::vector<std::uint8_t>& labels, const char* what)
{
    SCOPED_TRACE(what);
    int d[3];
    phantom.image->GetDimensions(d);
    long long tubeVoxels[2] = {0, 0}, tubeOnes[2] = {0, 0}, strayOnes = 0, strayTwos = 0, aortaMissing = 0;
    for (int z = 0; z < d[2]; ++z)
        for (int y = 0; y < d[1]; ++y)
            for (int x = 0; x < d[0]; ++x) {
                const Point p = voxelPoint(phantom.image, x, y, z);
                const std::uint8_t l = labels[std::size_t(x) + std::size_t(d[0]) * (std::size_t(y) + std::size_t(d[1]) * std::size_t(z))];
                const double r = std::hypot(p[0] - phantom.centreX, p[1] - phantom.centreY);
                // Height above the tilted plane through the seed (direction (-0.7, 0, 1)).
                const double height = (-(p[0] - phantom.seed[0]) * 0.7 + (p[2] - phantom.seed[2])) / std::sqrt(1.49);
                if (r <= kAortaRadius && height >= 3.0 && l != 2)
                    ++aortaMissing;
                if (l == 2 && r > kAortaRadius + 4.0)
                    ++strayTwos;
                bool onTube = false;
                // Both tubes run in the plane x = centreX: only voxels near it can be on one.
                for (int t = 0; t < 2 && std::fabs(p[0] - phantom.centreX) <= kTubeRadius + 2.0; ++t) {
                    const double dt = distanceToPolyline(phantom.tubes[std::size_t(t)], p);
                    // The two tolerances differ on purpose: a 1 is allowed up to 1.5 mm outside
                    // the tube but demanded only 0.3 mm or more inside it. Voxels between may have
                    // either label. The loop's 2 mm margin is wider than 1.5, so it skips no voxel
                    // that could count.
                    onTube = onTube || dt <= kTubeRadius + 1.5;
                    if (dt <= kTubeRadius - 0.3 && r > kAortaRadius + 4.0) {
                        ++tubeVoxels[t];
                        tubeOnes[t] += l == 1;
                    }
                }
                if (l == 1 && !onTube)
                    ++strayOnes;
            }
    EXPECT_EQ(aortaMissing, 0);
    EXPECT_EQ(strayTwos, 0);
    EXPECT_EQ(strayOnes, 0);
    for (int t = 0; t < 2; ++t) {
        // Without a minimum, a tube with no voxels to check would pass the next line as 0 == 0.
        EXPECT_GT(tubeVoxels[t], 3000);
        EXPECT_EQ(tubeOnes[t], tubeVoxels[t]) << "tube " << t;
    }
}

} // namespace coronarytest
