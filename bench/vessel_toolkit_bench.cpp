// Vessel toolkit against references measured in the same run (Debian's /usr/bin/python3, run
// once per benchmark, median of its repetitions):
//  - Skeletonize3D on a 256^3 vessel-tree mask with 8 OpenMP threads against scikit-image's
//    skeletonize_3d (the same thinning method, single-threaded); target ratio <= 0.5. The
//    skeletons are compared voxel by voxel ("skeleton_voxels_differing").
//  - Bwlabeln on a 512 x 512 x 400 mask with 10 % foreground (balls of radius 3 to 12) against
//    scipy.ndimage.label with a 3 x 3 x 3 structure; target ratio <= 1. The labels are compared
//    voxel by voxel, numbering included ("labels_agree").
// Counters: medians in milliseconds and ratio (ours / reference).
#include "cpr/Bwlabeln.h"
#include "cpr/Skeletonize3D.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <omp.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Edge of the cubic tree volume, 256^3 = 16,777,216 voxels. The two volumes are stored with x
// running fastest, then y, then z.
constexpr int kTree = 256;
// The labelling volume has 512 x 512 x 400 = 104,857,600 voxels, one byte each in the mask and
// four in the label array.
constexpr int kLx = 512, kLy = 512, kLz = 400;

// Sorts its own copy. For an even count it takes the upper of the two middle values, so 1, 2, 3, 4
// gives 3; the Python script picks its median by the same index.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Relies on a steady clock, so a change of the system time cannot distort a measurement.
double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sets the voxels within `radius` of the segment a-b (a capsule).
void stampCapsule(Bytes& mask, int n, const double* a, const double* b, double radius)
{
    int lo[3], hi[3];
    double ab[3], length2 = 0.0;
    // Bounds the capsule by a box widened by the radius and clipped to the volume. The loops below
    // visit only this box, and the clipping keeps their indices inside the mask.
    for (int k = 0; k < 3; ++k) {
        lo[k] = std::max(0, int(std::floor(std::min(a[k], b[k]) - radius)));
        hi[k] = std::min(n - 1, int(std::ceil(std::max(a[k], b[k]) + radius)));
        ab[k] = b[k] - a[k];
        length2 += ab[k] * ab[k];
    }
    for (int z = lo[2]; z <= hi[2]; ++z)
        for (int y = lo[1]; y <= hi[1]; ++y)
            for (int x = lo[0]; x <= hi[0]; ++x) {
                const double p[3] = {double(x), double(y), double(z)};
                // Projects the voxel on the segment and clamps to its ends. With a = (0,0,0), b =
                // (10,0,0) and p = (13,4,0), t = 130 / 100 becomes 1, the nearest point is b and
                // the squared distance 9 + 16 = 25, so p is set from radius 5 on. If a equals b, t
                // stays 0 and the shape is a ball.
                double t = 0.0;
                for (int k = 0; k < 3; ++k)
                    t += (p[k] - a[k]) * ab[k];
                t = length2 > 0.0 ? std::clamp(t / length2, 0.0, 1.0) : 0.0;
                double d2 = 0.0;
                for (int k = 0; k < 3; ++k)
                    d2 += (a[k] + t * ab[k] - p[k]) * (a[k] + t * ab[k] - p[k]);
                if (d2 <= radius * radius)
                    mask[std::size_t(x) + std::size_t(n) * (std::size_t(y) + std::size_t(n) * z)] = 1;
            }
}

// A branch and, below `levels`, its two thinner children turned at random.
void stampBranch(Bytes& mask, std::mt19937& rng, const double* start, const double* direction, double length,
                 double radius, int levels)
{
    double end[3];
    // The end is held between 2 and 253 on each axis, so the children start inside the volume; a
    // branch that would leave it is shortened or bent.
    for (int k = 0; k < 3; ++k)
        end[k] = std::clamp(start[k] + direction[k] * length, 2.0, kTree - 3.0);
    stampCapsule(mask, kTree, start, end, radius);
    // Tested after stamping, so the last generation is still drawn. From radius 12, eight steps of
    // 0.75 lead to about 1.2, where the level count and the radius limit both stop the recursion.
    if (levels == 0 || radius < 1.5)
        return;
    std::uniform_real_distribution<double> turn(-0.9, 0.9);
    for (int child = 0; child < 2; ++child) {
        double d[3], norm = 0.0;
        for (int k = 0; k < 3; ++k) {
            // The generator is shared by reference and the first child's whole subtree draws from
            // it before the second child turns, so changing the order of the calls changes the
            // tree.
            d[k] = direction[k] + turn(rng);
            norm += d[k] * d[k];
        }
        // Back to unit length, so that the length passed on is the real distance to the end point.
        for (double& c : d)
            c /= std::sqrt(norm);
        stampBranch(mask, rng, end, d, length * 0.8, radius * 0.75, levels - 1);
    }
}

// A vessel tree: a trunk of radius 12 along z that splits eight times into thinner branches.
const Bytes& vesselTree()
{
    // Built once with a fixed seed, so repeats and the Python reference see the same tree.
    static const Bytes mask = [] {
        Bytes m(std::size_t(kTree) * kTree * kTree, 0);
        std::mt19937 rng(7);
        // The trunk starts at the middle of x and y and runs from z = 8 to z = 88.
        const double start[3] = {kTree / 2.0, kTree / 2.0, 8.0}, up[3] = {0.0, 0.0, 1.0};
        stampBranch(m, rng, start, up, 80.0, 12.0, 8);
        return m;
    }();
    return mask;
}

// Balls of radius 3 to 12 at random until 10 % of the voxels are set.
const Bytes& labelMask()
{
    static const Bytes mask = [] {
        Bytes m(std::size_t(kLx) * kLy * kLz, 0);
        std::mt19937 rng(12345);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::size_t set = 0;
        // Ends at 10,485,760 set voxels or slightly above, since the ball that reaches the limit
        // is finished.
        while (set < m.size() / 10) {
            // The four draws happen in the order written, centre first and then the radius;
            // reordering them gives another mask from the same seed.
            const double cx = u(rng) * kLx, cy = u(rng) * kLy, cz = u(rng) * kLz, r = 3.0 + u(rng) * 9.0;
            for (int z = std::max(0, int(cz - r)); z <= std::min(kLz - 1, int(cz + r)); ++z)
                for (int y = std::max(0, int(cy - r)); y <= std::min(kLy - 1, int(cy + r)); ++y)
                    for (int x = std::max(0, int(cx - r)); x <= std::min(kLx - 1, int(cx + r)); ++x) {
                        auto& v = m[std::size_t(x) + kLx * (std::size_t(y) + std::size_t(kLy) * z)];
                        // Balls may overlap. Skipping voxels already set makes "set" the true
                        // number of foreground voxels and not the sum of the ball volumes.
                        if (!v && (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= r * r) {
                            v = 1;
                            ++set;
                        }
                    }
        }
        return m;
    }();
    return mask;
}

// Runs `body` (Python, given the input file and an output file) on `mask` of shape (z, y, x);
// returns its printed median milliseconds (-1 on failure) and its output file's bytes.
double python(const Bytes& mask, int nx, int ny, int nz, const QString& body, int repeats, QByteArray& result)
{
    // Holds the input and output files and is deleted on return, so the output has to be read into
    // "result" before that.
    QTemporaryDir folder;
    QFile in(folder.filePath("mask.raw"));
    if (!in.open(QIODevice::WriteOnly))
        return -1;
    in.write(reinterpret_cast<const char*>(mask.data()), qint64(mask.size()));
    // Closing writes out what is still buffered, so the script finds the complete mask.
    in.close();
    // The loading of the mask stays outside the timed span. The body lands inside the for loop and
    // must bring its own indent of four spaces. An import in the body is timed too, but costs much
    // only in the first pass, which the median of three can leave out.
    const QString script = QStringLiteral("import sys, time\n"
                                          "import numpy as np\n"
                                          "a = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(%1, %2, %3)\n"
                                          "times = []\n"
                                          "for i in range(%4):\n"
                                          "    t = time.perf_counter()\n"
                                          "%5\n"
                                          "    times.append(time.perf_counter() - t)\n"
                                          "out.tofile(sys.argv[2])\n"
                                          "print(sorted(times)[len(times) // 2] * 1000.0)\n")
                               .arg(nz)
                               .arg(ny)
                               .arg(nx)
                               .arg(repeats)
                               .arg(body);
    QProcess process;
    process.start("/usr/bin/python3", {"-c", script, in.fileName(), folder.filePath("out.raw")});
    // Allows 30 minutes. On a timeout or an error exit the callers get -1 and report a ratio of
    // -1.
    if (!process.waitForFinished(1800000) || process.exitCode() != 0)
        return -1;
    QFile out(folder.filePath("out.raw"));
    if (out.open(QIODevice::ReadOnly))
        result = out.readAll();
    return process.readAllStandardOutput().trimmed().toDouble();
}

// Times our thinning on eight threads, then runs the reference once on the same tree and compares
// the last skeleton with it.
void BM_Skeletonize3DAgainstScikitImage(benchmark::State& state)
{
    const Bytes& tree = vesselTree();
    // The thread count is global to the process, so it is saved here and put back after the loop;
    // otherwise the next benchmark would inherit the eight threads.
    const int threads = omp_get_max_threads();
    omp_set_num_threads(8);
    std::vector<double> ours;
    Bytes skeleton;
    for (auto _ : state) {
        // The thinning works in place, so each repeat needs a fresh copy of the tree. The copy is
        // made before the clock starts.
        skeleton = tree;
        const Clock::time_point start = Clock::now();
        Skeletonize3D().run(skeleton.data(), kTree, kTree, kTree);
        const double ms = millisecondsSince(start);
        ours.push_back(ms);
        // The benchmark is registered with manual time, so the library counts only what is handed
        // over here, in seconds.
        state.SetIterationTime(ms / 1000.0);
    }
    omp_set_num_threads(threads);
    QByteArray reference;
    const double skimageMs =
        python(tree, kTree, kTree, kTree,
               "    from skimage.morphology import skeletonize_3d\n    out = skeletonize_3d(a)", 3, reference);
    // Starts at the full voxel count: if the reference gave no output or one of another size, the
    // counter shows 16,777,216 differences instead of a false match.
    std::size_t differing = skeleton.size(), set = 0;
    if (std::size_t(reference.size()) == skeleton.size()) {
        differing = 0;
        for (std::size_t i = 0; i < skeleton.size(); ++i) {
            // Compares foreground with background only, so the two skeletons may use different
            // nonzero values. Each mismatch adds 1.
            differing += (reference[qsizetype(i)] != 0) != (skeleton[i] != 0);
            set += skeleton[i] != 0;
        }
    }
    const double oursMs = median(ours);
    state.counters["ours_8threads_ms"] = oursMs;
    state.counters["skimage_ms"] = skimageMs;
    state.counters["ratio_to_skimage"] = skimageMs > 0 ? oursMs / skimageMs : -1;
    state.counters["skeleton_voxels"] = double(set);
    state.counters["skeleton_voxels_differing"] = double(differing);
}

// Times the labelling, with the labelling object built inside the measured span, and then checks
// the last labels against the reference.
void BM_BwlabelnAgainstScipy(benchmark::State& state)
{
    const Bytes& mask = labelMask();
    std::vector<double> ours;
    // Allocated once before the loop, so the 400 MB label array is not part of the measured time.
    std::vector<std::uint32_t> labels(mask.size());
    std::uint32_t count = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        Bwlabeln labelling;
        if (!labelling.OperateBwlabel(mask.data(), labels.data(), kLx, kLy, kLz, count)) {
            state.SkipWithError("labelling failed");
            return;
        }
        const double ms = millisecondsSince(start);
        ours.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    QByteArray reference;
    // The structure of ones joins voxels that touch by a face, an edge or a corner. The cast to
    // uint32 gives the output the same four bytes per label as ours, which the byte comparison
    // below needs.
    const double scipyMs = python(mask, kLx, kLy, kLz,
                                  "    from scipy import ndimage\n"
                                  "    out, n = ndimage.label(a, structure=np.ones((3, 3, 3), dtype=bool))\n"
                                  "    out = out.astype(np.uint32)",
                                  3, reference);
    const double oursMs = median(ours);
    state.counters["ours_ms"] = oursMs;
    state.counters["scipy_ms"] = scipyMs;
    state.counters["ratio_to_scipy"] = scipyMs > 0 ? oursMs / scipyMs : -1;
    state.counters["components"] = count;
    // The size test comes first, so memcmp never reads past a short or empty reference. The
    // counter is 1 only if each label has the same number in both, not merely the same regions.
    state.counters["labels_agree"] = std::size_t(reference.size()) == labels.size() * 4 &&
                                     std::memcmp(reference.constData(), labels.data(), labels.size() * 4) == 0;
}

// Three repeats let the median drop the slowest and the fastest run, as in the three passes of the
// Python side.
BENCHMARK(BM_Skeletonize3DAgainstScikitImage)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BwlabelnAgainstScipy)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
