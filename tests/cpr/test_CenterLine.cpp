// Centre line of a segmented vessel, end to end: on binary helix tubes (radius 2 to 5 voxels)
// beside a separate blob, labelling keeps the tube's component, thinning reduces it to a
// skeleton, the skeleton path between the voxels nearest two seed points is smoothed into a
// curve, and a straightened lumen along that curve shows the tube as a straight band.
//
// The path search and the lumen resampler are this test's own: the path search belongs to the
// CPR module that uses the toolkit, and the resampler stands in for the CPR image generator
// (rows at equal arc length, each a segment along a direction carried perpendicular to the
// curve from row to row).
#include "ToolkitTestSupport.h"

#include "cpr/Bwlabeln.h"
#include "cpr/CurvePointInterp3d.h"
#include "cpr/Skeletonize3D.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <queue>
#include <unordered_map>

using namespace toolkittest;

namespace {

using Vec = std::array<double, 3>;

Vec operator+(const Vec& a, const Vec& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec operator-(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec operator*(const Vec& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const Vec& a) { return std::sqrt(dot(a, a)); }
Vec unit(const Vec& a) { return a * (1.0 / norm(a)); }

// A helix tube of the given radius around the volume's z axis, with a ball on that axis.
struct HelixPhantom
{
    static constexpr int kWidth = 48, kHeight = 48, kDepth = 44;
    static constexpr double kHelixRadius = 12.0, kRise = 3.0, kTurns = 1.25, kBallRadius = 3.0;

    double tubeRadius;
    Bytes mask = Bytes(std::size_t(kWidth) * kHeight * kDepth, 0);
    std::vector<Vec> centre; // the true centre line, densely sampled

    explicit HelixPhantom(double radius) : tubeRadius(radius)
    {
        const double end = 2.0 * M_PI * kTurns;
        for (double t = 0.0; t <= end + 1e-9; t += 0.002)
            centre.push_back(at(t));
        for (std::size_t i = 0; i < centre.size(); i += 5)
            stampBall(centre[i], tubeRadius);
        stampBall(centre.back(), tubeRadius);
        stampBall({24.0, 24.0, 22.0}, kBallRadius);
    }

    static Vec at(double t) { return {24.0 + kHelixRadius * std::cos(t), 24.0 + kHelixRadius * std::sin(t), 8.0 + kRise * t}; }

    static std::size_t index(int x, int y, int z) { return std::size_t(x) + kWidth * (std::size_t(y) + kHeight * std::size_t(z)); }

    void stampBall(const Vec& c, double r)
    {
        for (int z = int(std::floor(c[2] - r)); z <= int(std::ceil(c[2] + r)); ++z)
            for (int y = int(std::floor(c[1] - r)); y <= int(std::ceil(c[1] + r)); ++y)
                for (int x = int(std::floor(c[0] - r)); x <= int(std::ceil(c[0] + r)); ++x)
                    if (x >= 0 && y >= 0 && z >= 0 && x < kWidth && y < kHeight && z < kDepth &&
                        norm(Vec{double(x), double(y), double(z)} - c) <= r)
                        mask[index(x, y, z)] = 255;
    }

    // Distance to the nearest point of the true centre line: per axis (the largest axis
    // difference) and Euclidean.
    double axisDistance(const Vec& p) const
    {
        double best = 1e9;
        for (const Vec& c : centre)
            best = std::min(best, std::max({std::fabs(p[0] - c[0]), std::fabs(p[1] - c[1]), std::fabs(p[2] - c[2])}));
        return best;
    }
    double distance(const Vec& p) const
    {
        double best = 1e9;
        for (const Vec& c : centre)
            best = std::min(best, norm(p - c));
        return best;
    }

    // Trilinear sample of the mask, 0 outside.
    double sample(const Vec& p) const
    {
        const int x0 = int(std::floor(p[0])), y0 = int(std::floor(p[1])), z0 = int(std::floor(p[2]));
        double value = 0.0;
        for (int k = 0; k < 8; ++k) {
            const int x = x0 + (k & 1), y = y0 + (k >> 1 & 1), z = z0 + (k >> 2 & 1);
            if (x < 0 || y < 0 || z < 0 || x >= kWidth || y >= kHeight || z >= kDepth)
                continue;
            const double w = (1.0 - std::fabs(p[0] - x)) * (1.0 - std::fabs(p[1] - y)) * (1.0 - std::fabs(p[2] - z));
            value += w * mask[index(x, y, z)] / 255.0;
        }
        return value;
    }
};

// The shortest 26-connected path through the skeleton voxels between the voxels nearest the
// two seeds (Dijkstra with Euclidean steps).
std::vector<Vec> skeletonPath(const Bytes& skeleton, const Vec& from, const Vec& to)
{
    using P = HelixPhantom;
    std::vector<std::array<int, 3>> voxels;
    std::unordered_map<std::size_t, int> node;
    for (int z = 0; z < P::kDepth; ++z)
        for (int y = 0; y < P::kHeight; ++y)
            for (int x = 0; x < P::kWidth; ++x)
                if (skeleton[P::index(x, y, z)]) {
                    node[P::index(x, y, z)] = int(voxels.size());
                    voxels.push_back({x, y, z});
                }
    auto nearest = [&](const Vec& seed) {
        int best = -1;
        double bestDistance = 1e9;
        for (std::size_t i = 0; i < voxels.size(); ++i) {
            const double d = norm(Vec{double(voxels[i][0]), double(voxels[i][1]), double(voxels[i][2])} - seed);
            if (d < bestDistance) {
                bestDistance = d;
                best = int(i);
            }
        }
        return best;
    };
    const int start = nearest(from), goal = nearest(to);
    if (start < 0 || goal < 0)
        return {};
    std::vector<double> cost(voxels.size(), 1e18);
    std::vector<int> previous(voxels.size(), -1);
    using Entry = std::pair<double, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    cost[std::size_t(start)] = 0.0;
    open.push({0.0, start});
    while (!open.empty()) {
        const auto [c, n] = open.top();
        open.pop();
        if (c > cost[std::size_t(n)])
            continue;
        const auto& v = voxels[std::size_t(n)];
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = v[0] + dx, y = v[1] + dy, z = v[2] + dz;
                    if ((dx | dy | dz) == 0 || x < 0 || y < 0 || z < 0 || x >= P::kWidth || y >= P::kHeight ||
                        z >= P::kDepth)
                        continue;
                    const auto it = node.find(P::index(x, y, z));
                    if (it == node.end())
                        continue;
                    const double next = c + std::sqrt(double(dx * dx + dy * dy + dz * dz));
                    if (next < cost[std::size_t(it->second)]) {
                        cost[std::size_t(it->second)] = next;
                        previous[std::size_t(it->second)] = n;
                        open.push({next, it->second});
                    }
                }
    }
    if (goal != start && previous[std::size_t(goal)] < 0)
        return {}; // not connected
    std::vector<Vec> path;
    for (int n = goal; n >= 0; n = previous[std::size_t(n)]) {
        const auto& v = voxels[std::size_t(n)];
        path.push_back({double(v[0]), double(v[1]), double(v[2])});
    }
    std::reverse(path.begin(), path.end());
    return path;
}

// Straightened lumen: one row per curve point, 2 halfWidth + 1 columns one voxel apart along a
// direction carried perpendicular to the curve from row to row; values are the mask sampled
// there (0 to 1).
std::vector<std::vector<double>> straightenedLumen(const HelixPhantom& phantom, const std::vector<Vec>& curve,
                                                   int halfWidth)
{
    std::vector<std::vector<double>> rows;
    Vec across = {0.0, 0.0, 1.0};
    for (std::size_t i = 0; i < curve.size(); ++i) {
        const Vec tangent = unit(curve[std::min(i + 1, curve.size() - 1)] - curve[i > 0 ? i - 1 : 0]);
        const Vec side = cross(tangent, across);
        if (norm(side) > 1e-10)
            across = unit(cross(side, tangent));
        std::vector<double> row;
        for (int j = -halfWidth; j <= halfWidth; ++j)
            row.push_back(phantom.sample(curve[i] + across * double(j)));
        rows.push_back(row);
    }
    return rows;
}

} // namespace

class CenterLine : public testing::TestWithParam<double>
{
};

TEST_P(CenterLine, SkeletonPathAndSmoothedCurveFollowTheTubeAndStraightenIt)
{
    using P = HelixPhantom;
    const HelixPhantom phantom(GetParam());
    const Vec seedA = phantom.centre.front(), seedB = phantom.centre.back();

    // Labelling: tube and ball are two components; keep the one under the first seed.
    std::vector<std::uint32_t> labels(phantom.mask.size());
    std::uint32_t count = 0;
    Bwlabeln labelling;
    ASSERT_TRUE(labelling.OperateBwlabel(phantom.mask.data(), labels.data(), P::kWidth, P::kHeight, P::kDepth, count));
    ASSERT_EQ(count, 2u);
    const std::uint32_t tube = labels[P::index(int(std::lround(seedA[0])), int(std::lround(seedA[1])),
                                               int(std::lround(seedA[2])))];
    ASSERT_NE(tube, 0u);
    Bytes vessel(phantom.mask.size(), 0);
    for (std::size_t i = 0; i < labels.size(); ++i)
        vessel[i] = labels[i] == tube ? 1 : 0;

    // Thinning, then the skeleton path between the voxels nearest the seeds.
    Skeletonize3D thinning;
    thinning.run(vessel.data(), P::kWidth, P::kHeight, P::kDepth);
    const std::vector<Vec> path = skeletonPath(vessel, seedA, seedB);
    ASSERT_GT(path.size(), 60u);
    EXPECT_LE(norm(path.front() - seedA), phantom.tubeRadius + 1.0);
    EXPECT_LE(norm(path.back() - seedB), phantom.tubeRadius + 1.0);
    for (const Vec& p : path)
        ASSERT_LE(phantom.axisDistance(p), 1.0) << p[0] << "," << p[1] << "," << p[2];

    // The smoothed curve, one voxel a step.
    std::vector<curvepoint3d> points, smooth;
    for (const Vec& p : path)
        points.push_back({float(p[0]), float(p[1]), float(p[2])});
    CurvePointInterp3d interpolation;
    ASSERT_TRUE(interpolation.OperateCurvePointInterp3dLess(points, smooth, 1.0f));
    ASSERT_GT(smooth.size(), 40u);
    std::vector<Vec> curve;
    for (const curvepoint3d& c : smooth) {
        curve.push_back({c.x, c.y, c.z});
        ASSERT_LE(phantom.distance(curve.back()), 1.0) << c.x << "," << c.y << "," << c.z;
    }

    // The straightened lumen: the middle column runs inside the tube on every row, the columns
    // within radius - 1 of it inside, those beyond radius + 2 outside (rows near the rounded
    // ends left out for the latter two).
    const int r = int(phantom.tubeRadius), half = r + 3;
    const auto lumen = straightenedLumen(phantom, curve, half);
    for (std::size_t i = 0; i < lumen.size(); ++i) {
        EXPECT_GT(lumen[i][std::size_t(half)], 0.5) << "row " << i;
        if (i < std::size_t(r) + 1 || i + std::size_t(r) + 1 >= lumen.size())
            continue;
        for (int j = -half; j <= half; ++j) {
            const double v = lumen[i][std::size_t(j + half)];
            if (std::abs(j) <= r - 1)
                EXPECT_GT(v, 0.5) << "row " << i << " column " << j;
            else if (std::abs(j) >= r + 2)
                EXPECT_LT(v, 0.5) << "row " << i << " column " << j;
        }
    }

    // For a look at the picture: CPR_TEST_IMAGE_DIR=<folder> saves it as a PNG.
    const QString folder = qEnvironmentVariable("CPR_TEST_IMAGE_DIR");
    if (!folder.isEmpty()) {
        const int scale = 4;
        QImage image(int(2 * half + 1) * scale, int(lumen.size()) * scale, QImage::Format_Grayscale8);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.scanLine(y)[x] = uchar(255 * lumen[std::size_t(y / scale)][std::size_t(x / scale)]);
        image.save(QDir(folder).filePath(QString("lumen_r%1.png").arg(r)));
    }
}

INSTANTIATE_TEST_SUITE_P(HelixTubes, CenterLine, testing::Values(2.0, 3.0, 4.0, 5.0),
                         [](const testing::TestParamInfo<double>& info) {
                             return "radius" + std::to_string(int(info.param));
                         });
