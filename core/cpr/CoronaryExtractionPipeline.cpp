// CoronaryExtractionSimple: the extraction pipeline behind both public operations.
#include "cpr/CoronaryExtractionSimple.h"

#include "cpr/CoronaryRegionGrowth.h"
#include "cpr/ToolkitSizes.h"

#include <vtkImageData.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {

// Normal of the cutting plane, of unit length, so a dot product with a millimetre offset gives the
// distance from the plane in millimetres. Its y component is 0, so the plane runs parallel to the
// y axis.
constexpr float kPlaneDirection[3] = {-0.5734623f, 0.f, 0.8192319f};
constexpr std::int16_t kBlank = -1024;
// Both limits are inclusive: regions of 3001 to 499999 voxels qualify.
constexpr int kMinCoronaryVoxels = 3001;
constexpr int kMaxCoronaryVoxels = 499999;
constexpr float kAortaInMap = -10000.f;

using coronary::clamp16;

// Returns null instead of throwing when memory runs out, so the caller can give up with false. The
// memset restricts T to plain types for which zero bytes mean zero.
template <typename T> std::unique_ptr<T[]> tryZeroed(std::size_t n)
{
    std::unique_ptr<T[]> p(new (std::nothrow) T[n]);
    if (p)
        std::memset(p.get(), 0, n * sizeof(T));
    return p;
}

} // namespace

// Finds the aorta in a filtered copy of the volume, collects voxels touching it as candidates,
// grows vessels from them and writes the marks last. A false return, from a failed step or from
// report, leaves output and vesselnessMap untouched, though lastCandidates may have changed. The
// image scalars must be 16-bit signed, one per voxel, and output must hold as many voxels.
bool CoronaryExtractionSimple::extract(vtkImageData* image, std::uint8_t* output, const double* seedPoint)
{
    lastCandidates.clear();
    const auto* ct = static_cast<const std::int16_t*>(image->GetScalarPointer());
    int dims[3];
    double spacing[3];
    image->GetDimensions(dims);
    image->GetSpacing(spacing);
    const int nx = dims[0], ny = dims[1], nz = dims[2];
    const std::size_t n = toolkit::pixelCount(nx, ny, nz);
    const std::size_t slice = toolkit::pixelCount(nx, ny);
    const std::int64_t count = std::int64_t(n);
    if (!report(0))
        return false;

    // Seed as a continuous index; it must lie inside the volume.
    double s[3];
    image->TransformPhysicalPointToContinuousIndex(seedPoint, s);
    // Written as a negated range test so that NaN is rejected as well.
    for (int a = 0; a < 3; ++a)
        if (!(s[a] >= 0.0 && s[a] < double(dims[a])))
            return false;

    auto w = std::unique_ptr<std::int16_t[]>(new (std::nothrow) std::int16_t[n]);
    auto labels = tryZeroed<std::uint8_t>(n);
    auto bestRegion = tryZeroed<std::uint8_t>(n);
    if (!w || !labels || !bestRegion)
        return false;
    std::memcpy(w.get(), ct, n * sizeof(std::int16_t));
    std::uint8_t* L = labels.get();

    // Blank the half space below the tilted plane through the seed.
    const float si = float(s[0]), sj = float(s[1]), sk = float(s[2]);
#pragma omp parallel for schedule(static)
    // Distances here are in voxel index units and their sign decides. With the seed at (100, 100,
    // 50), voxel (100, 100, 49) gives -0.82 and is blanked; (90, 100, 45) gives 5.73 - 4.10 = 1.64
    // and stays.
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                if ((float(x) - si) * kPlaneDirection[0] + (float(y) - sj) * kPlaneDirection[1] +
                        (float(z) - sk) * kPlaneDirection[2] <
                    0.f)
                    w[std::size_t(x) + std::size_t(nx) * (std::size_t(y) + std::size_t(ny) * std::size_t(z))] = kBlank;
    // Eroding before dilating removes thin bright structures and roughly restores thick ones,
    // which cuts narrow bridges through which the aorta growth could leak.
    for (int i = 0; i < 3; ++i)
        MorphErode3DShort(w.get(), nx, ny, nz);
    for (int i = 0; i < 3; ++i)
        MorphDilate3DShort(w.get(), nx, ny, nz);
    if (!report(10))
        return false;

    // Aorta start and its reference value.
    const double startPoint[3] = {seedPoint[0] - 10.0, seedPoint[1], seedPoint[2] + 10.0};
    // The start lies about 13.9 mm above the plane (10 × 0.573 + 10 × 0.819), on the side that was
    // not blanked.
    double startIndex[3];
    image->TransformPhysicalPointToContinuousIndex(startPoint, startIndex);
    const int a[3] = {int(startIndex[0]), int(startIndex[1]), int(startIndex[2])};
    long long sum = 0;
    int neighbours = 0;
    // The callback returns false so that the search does not stop at the first neighbour and the
    // sum covers the whole neighbourhood. It reads the filtered copy, the same data the growth
    // uses.
    coronary::anyNeighbour(dims, a[0], a[1], a[2], [&](std::size_t i) {
        sum += w[i];
        ++neighbours;
        return false;
    });
    const int m = neighbours ? clamp16(int(sum / neighbours)) : 0;
    // The shifted start can fall outside the volume when the seed is near a border, so the growth
    // seed is clamped to valid indices.
    const int growthSeed[3] = {std::clamp(a[0], 0, nx - 1), std::clamp(a[1], 0, ny - 1), std::clamp(a[2], 0, nz - 1)};

    // Grow the aorta with a narrowing window until it is compact in the top slice.
    int bestCount = 0;
    bool compact = false;
    // At most 17 rounds, reporting 10 to 42. With m = 300 the window narrows from 100..500 to
    // 260..340. The loop ends with the compact region still in L.
    for (int tol = 200, step = 0; tol >= 40 && !compact; tol -= 10, ++step) {
        std::memset(L, 0, n);
        const int grown = RegionGrow(w.get(), L, dims, growthSeed, clamp16(m + tol), clamp16(m - tol));
        // Strictly greater, so on equal counts the region from the earlier, wider window is kept.
        if (grown > bestCount) {
            bestCount = grown;
            std::memcpy(bestRegion.get(), L, n);
        }
        if (grown > 100) {
            // The box starts inverted. If the region misses the top slice, the extents stay at or
            // below zero (nx = 512 gives -511), so the extent test fails and the window narrows
            // further.
            int xmin = nx - 1, xmax = 0, ymin = ny - 1, ymax = 0;
            const std::uint8_t* top = L + std::size_t(nz - 1) * slice;
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x)
                    if (top[std::size_t(y) * nx + x]) {
                        xmin = std::min(xmin, x);
                        xmax = std::max(xmax, x);
                        ymin = std::min(ymin, y);
                        ymax = std::max(ymax, y);
                    }
            const double extent = std::max((ymax - ymin) * spacing[1], (xmax - xmin) * spacing[0]);
            compact = extent > 0.0 && extent < 50.0;
        }
        if (!report(10 + 2 * step))
            return false;
    }
    // Without a compact round, L holds the last and narrowest attempt, so the largest region
    // replaces it; 50 voxels or fewer count as failure.
    if (!compact) {
        if (bestCount <= 50)
            return false;
        std::memcpy(L, bestRegion.get(), n);
    }
    // Both buffers are finished with; freeing them now lowers the peak memory before the next
    // allocations.
    bestRegion.reset();
    w.reset();

    // Smooth the aorta.
    for (int i = 0; i < 2; ++i)
        MorphDilate3DUChar(L, nx, ny, nz);
    for (int i = 0; i < 7; ++i)
        MorphErode3DUChar(L, nx, ny, nz);
    for (int i = 0; i < 8; ++i)
        MorphDilate3DUChar(L, nx, ny, nz);
    if (!report(50))
        return false;

    // Aorta marks (kept in a working buffer until the call succeeds) and the mean aorta value.
    auto marks = tryZeroed<std::uint8_t>(n);
    auto lung = tryZeroed<std::uint8_t>(n);
    if (!marks || !lung)
        return false;
    double aortaSum = 0.0;
    std::int64_t aortaCount = 0;
#pragma omp parallel for schedule(static) reduction(+ : aortaSum, aortaCount)
    // The mean comes from the original voxels, not the blanked copy. The reduction gives each
    // thread private sums, and the other writes touch index i alone, so the threads do not
    // collide.
    for (std::int64_t i = 0; i < count; ++i) {
        if (L[i]) {
            marks[i] = 2;
            aortaSum += ct[i];
            ++aortaCount;
        }
        lung[i] = ct[i] < -500 ? 1 : 0;
    }
    const float mean = aortaCount ? float(aortaSum / double(aortaCount)) : 300.f;
    // Widening the low-density mask also shuts out the voxels bordering it, both as candidates
    // and, when there is no map, during growth.
    for (int i = 0; i < 3; ++i)
        MorphDilate3DUChar(lung.get(), nx, ny, nz);
    const std::uint8_t* K = lung.get();
    if (!report(60))
        return false;

    // Candidate box and coronary window.
    const auto boxRange = [](double centre, double half, int size, int& from, int& to) {
        // Half widths arrive in voxels: 25 mm at 0.5 mm spacing is 50, so a centre of 200 gives
        // 150..250, cut to the volume.
        from = std::max(0, int(centre - half));
        to = std::min(size - 1, int(centre + half));
    };
    int x0, x1, y0, y1, z0, z1;
    boxRange(s[0], 25.0 / spacing[0], nx, x0, x1);
    boxRange(s[1], 25.0 / spacing[1], ny, y0, y1);
    boxRange(s[2], 25.0 / spacing[2], nz, z0, z1);
    // A mean of 350 gives 200..450. The fixed limits take over at the ends: a mean of 200 gives
    // 100..300, and 450 gives 300..500.
    const std::int16_t lower = clamp16(std::max(100, int(mean - 150.f)));
    const std::int16_t upper = clamp16(std::min(500, int(mean + 100.f)));
    const float* map = vesselnessMap;

    // Candidates: unlabelled voxels 3 to 20 mm above the plane that touch the aorta.
    std::vector<Candidate> candidates;
    for (int z = z0; z <= z1; ++z)
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const std::size_t i = std::size_t(x) + std::size_t(nx) * (std::size_t(y) + std::size_t(ny) * z);
                if (L[i] || K[i])
                    continue;
                // A vesselness map replaces the intensity window; the low-density exclusion above
                // applies either way.
                const bool inWindow = map ? map[i] >= vesselnessThreshold : (ct[i] >= lower && ct[i] <= upper);
                if (!inWindow)
                    continue;
                const double index[3] = {double(x), double(y), double(z)};
                double q[3];
                image->TransformContinuousIndexToPhysicalPoint(index, q);
                const double t = (q[0] - seedPoint[0]) * kPlaneDirection[0] +
                                 (q[1] - seedPoint[1]) * kPlaneDirection[1] +
                                 (q[2] - seedPoint[2]) * kPlaneDirection[2];
                // A point 10 mm above the seed along z has t = 8.19 and passes; at 3 mm it has
                // 2.46 and is dropped.
                if (t < 3.0 || t > 20.0)
                    continue;
                const bool touches =
                    coronary::anyNeighbour(dims, x, y, z, [&](std::size_t j) { return marks[j] == 2; });
                if (touches)
                    candidates.push_back({z, y, x});
            }
    // Stored before the growth, so the candidates remain available if a later step fails.
    lastCandidates = candidates;
    if (!report(65))
        return false;

    // Grow each candidate with a label of its own (32-bit working labels: aorta 1, candidate k
    // k + 3) and keep the two largest qualifying regions.
    auto wide = std::unique_ptr<std::uint32_t[]>(new (std::nothrow) std::uint32_t[n]);
    if (!wide)
        return false;
#pragma omp parallel for schedule(static)
    // Labels reach candidates.size() + 2, which can exceed 255 and would wrap in the 8-bit buffer.
    for (std::int64_t i = 0; i < count; ++i)
        wide[i] = L[i] ? 1u : 0u;
    std::uint32_t firstLabel = 0, secondLabel = 0;
    long long firstCount = -1, secondCount = -1;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const Candidate& c = candidates[k];
        const std::size_t i = std::size_t(c.x) + std::size_t(nx) * (std::size_t(c.y) + std::size_t(ny) * c.z);
        // A candidate already covered by an earlier region would grow the same region again, so it
        // is skipped. Rejected regions keep their label for the same reason.
        if (wide[i] != 0 || K[i] != 0)
            continue;
        const std::uint32_t label = std::uint32_t(k) + 3u;
        const int seed[3] = {c.x, c.y, c.z};
        const int grown = map ? coronary::grow<std::uint32_t>(wide.get(), dims, seed, label, [&](std::size_t j) {
            return map[j] >= vesselnessThreshold && map[j] <= 10000.f;
        })
                              : coronary::grow<std::uint32_t>(wide.get(), dims, seed, label, [&](std::size_t j) {
                                    return K[j] == 0 && ct[j] >= lower && ct[j] <= upper;
                                });
        if (grown >= kMinCoronaryVoxels && grown <= kMaxCoronaryVoxels) {
            // Keeps a running top two. Counts of 5000, 9000 and 7000 first set 5000, then move it
            // to second behind 9000, then replace it with 7000.
            if (grown > firstCount) {
                if (firstCount > secondCount) {
                    secondCount = firstCount;
                    secondLabel = firstLabel;
                }
                firstCount = grown;
                firstLabel = label;
            } else if (grown > secondCount) {
                secondCount = grown;
                secondLabel = label;
            }
        }
        // Reports once per 64 candidates, from 65 up to at most 95. With 130 candidates, k = 64
        // gives 65 + 30 × 65 / 130 = 80.
        if (k % 64 == 0 && !report(65 + int(30 * (k + 1) / candidates.size())))
            return false;
    }

    // Kept regions become 2, other regions 0; one dilation spreads 2 by a voxel.
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint32_t v = wide[i];
        // The count tests keep the initial labels from matching when fewer than two regions
        // qualified. Having none is not a failure: just the aorta is written and the call
        // succeeds.
        const bool kept = v > 2 && ((firstCount > 0 && v == firstLabel) || (secondCount > 0 && v == secondLabel));
        L[i] = kept ? 2 : (v <= 2 ? std::uint8_t(v) : 0);
    }
    wide.reset();
    MorphDilate3DUChar(L, nx, ny, nz);
    if (!report(99))
        return false;

    // Success: write the marks.
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < count; ++i) {
        // The aorta is tested first, so a dilated vessel cannot overwrite it. The dilated aorta
        // rim, label 1 in L, is not written, and voxels in neither group keep what output held
        // before.
        if (marks[i] == 2) {
            output[i] = 2;
            if (map)
                vesselnessMap[i] = kAortaInMap;
        } else if (L[i] == 2) {
            output[i] = 1;
        }
    }
    // The marks are already written, so the answer to this last report is ignored.
    report(100);
    return true;
}
