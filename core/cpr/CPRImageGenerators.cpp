// The image generators of CPRAlgorithm: the CPR and thick CPR layouts, the straightened lumen
// and the cross-section, and the voxel lookups behind them.
#include "cpr/CPRAlgorithm.h"

#include "cpr/CprVolumeSampler.h"
#include "data/DBVolume.h"
#include "data/OrderedParallel.h"
#include "data/Image2D.h"
#include "data/VolumeGeometry.h"
#include "foundation/LogManager.h"

#include <vtkImageData.h>
#include <vtkImageReslice.h>
#include <vtkMatrix3x3.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Largest generated image: positions take 12 bytes per pixel.
constexpr std::int64_t kMaxPixels = std::int64_t(1) << 25;

// NaN fails the comparison and infinity the second test, so what passes can be divided by.
bool usableSpacing(double spacing) { return spacing > 0.0 && std::isfinite(spacing); }

void refuse(const QString& why)
{
    LogManager::instance()->log(LogManager::Warning, QStringLiteral("[CPRAlgorithm] %1").arg(why), false);
}

// The working line: the line itself, or prolonged by the given lengths at the row step.
QList<Point3D> workingLine(const QList<Point3D>& line, double step, double startLength, double endLength)
{
    // With one positive length the line grows at that end only, since ExtendCenterline adds no
    // points for a length of zero or less.
    if (startLength > 0.0 || endLength > 0.0) {
        QList<Point3D> out;
        CPRAlgorithm::ExtendCenterline(line, step, startLength, endLength, out);
        return out;
    }
    return line;
}

// The CPR layout along a line: which rows follow which segment, the centre column of each
// row, the sampling position of every pixel and (for the thick CPR) the slab step of each row.
struct CprLayout
{
    int height = 0;
    // Whole column numbers for the image; the pixel positions are computed from the unrounded
    // centre.
    QList<int> centres;
    float* positions = nullptr; // width × height × 3, handed to the image
    std::vector<float> slabSteps; // 3 per row
};

// A stretch of the line that yields at least one row. It may span several points of the line, in
// which case it is the straight chord from its start to its end.
struct CprSegment
{
    float start[3];
    float end[3];
    float along;
    std::int64_t rows;
    float slab[3];
};

// Works in two passes: the first cuts the line into segments and counts their rows, so that the
// size is known and checked before anything is allocated; the second writes one row after the
// other. `d` must have unit length, since the dot and cross products with it are used as
// distances, and the line must not be empty.
bool layoutCpr(const QList<Point3D>& line, const float d[3], int width, int negative, double columnSpacing,
               double rowSpacing, CprLayout& out)
{
    std::vector<CprSegment> segments;
    Point3D prev = line.first();
    // The rows of a segment are the change of the rounded total advance across d: rounding
    // remainders carry on instead of adding up.
    double total = 0.0;
    std::int64_t rounded = 0;
    std::int64_t rowSum = 0;
    const float cs = float(columnSpacing);
    for (int i = 1; i < line.size(); ++i) {
        const Point3D& p = line.at(i);
        const float s[3] = {float(p.x - prev.x), float(p.y - prev.y), float(p.z - prev.z)};
        // The step is split against d: `along` is its part parallel to d, which moves the centre
        // column, and the length of s × d is its part across d, which makes rows.
        const float along = d[0] * s[0] + d[1] * s[1] + d[2] * s[2];
        const float sxd[3] = {s[1] * d[2] - s[2] * d[1], s[2] * d[0] - s[0] * d[2], s[0] * d[1] - s[1] * d[0]};
        const float across = std::sqrt(sxd[0] * sxd[0] + sxd[1] * sxd[1] + sxd[2] * sxd[2]);
        // With a row spacing of 1 and points 0.4 apart across d, the first point gives floor(0.9)
        // = 0 rows and is passed over. The second, now 0.8 from the start, gives floor(1.3) = 1
        // row.
        const double next = std::floor((total + double(across)) / rowSpacing + 0.5);
        // Checked before the cast, because a NaN or a huge value has no defined conversion to an
        // integer.
        if (!std::isfinite(next) || next > double(kMaxPixels)) {
            refuse(QStringLiteral("centre line too long for the row spacing"));
            return false;
        }
        const std::int64_t rows = std::int64_t(next) - rounded;
        if (rows <= 0)
            continue; // measured again from the same start with the next point
        CprSegment segment{};
        segment.start[0] = float(prev.x);
        segment.start[1] = float(prev.y);
        segment.start[2] = float(prev.z);
        segment.end[0] = float(p.x);
        segment.end[1] = float(p.y);
        segment.end[2] = float(p.z);
        segment.along = along;
        segment.rows = rows;
        // s × d is perpendicular to both the segment and d, hence normal to the CPR surface.
        // Scaled to one column spacing, it is the step from one slab sample to the next.
        for (int k = 0; k < 3; ++k)
            segment.slab[k] = across > 0.0f ? cs * sxd[k] / across : 0.0f;
        segments.push_back(segment);
        // Total, rounded count and start point move on together, and only for an accepted segment.
        // If one of them advanced for a skipped point, that point's advance would be lost or
        // counted twice.
        total += double(across);
        rounded = std::int64_t(next);
        rowSum += rows;
        prev = p;
    }
    // One more row than the segments hold, for the closing row. Both factors are bounded by about
    // kMaxPixels, so the 64-bit product below cannot overflow.
    const std::int64_t height = rowSum + 1;
    if (height * std::int64_t(width) > kMaxPixels) {
        refuse(QStringLiteral("CPR image of %1 × %2 pixels refused").arg(width).arg(height));
        return false;
    }
    out.height = int(height);
    // Allocated after the last refusal, so a false return leaves no buffer behind. On success the
    // caller has to pass it on, as CprLayout has no destructor that frees it.
    out.positions = new float[std::size_t(height) * std::size_t(width) * 3];
    out.slabSteps.assign(std::size_t(height) * 3, 0.0f);
    out.centres.reserve(out.height);
    int r = 0;
    // Writes row r and steps r on. `m` is the point of the line for this row and `c` its
    // fractional centre column, so pixel j lies at m + (j - c) × column spacing along d.
    auto layRow = [&](const float m[3], float c, const float slab[3]) {
        out.centres.append(int(c + 0.5f));
        float* row = out.positions + std::size_t(r) * std::size_t(width) * 3;
        for (int j = 0; j < width; ++j) {
            const float offset = cs * (float(j) - c);
            for (int k = 0; k < 3; ++k)
                row[3 * j + k] = m[k] + offset * d[k];
        }
        std::copy(slab, slab + 3, out.slabSteps.begin() + 3 * r);
        ++r;
    };
    // The first point of the line sits in column `negative`, with `negative` columns before it and
    // the positive ones after it.
    float c = float(negative);
    float m[3] = {float(line.first().x), float(line.first().y), float(line.first().z)};
    const float none[3] = {0.0f, 0.0f, 0.0f};
    // Stays in use when no segment was accepted, for example when the line runs parallel to d. The
    // image then has a single row at the first point, with a slab step of zero.
    const float* lastSlab = none;
    for (const CprSegment& segment : segments) {
        const float c0 = c;
        // Columns by which the centre moves per row. It cancels the line's own advance along d, so
        // a column keeps its place along d from row to row. A segment of 3 rows that advances 2 mm
        // along d at a column spacing of 0.5 mm moves the centre by 2 / 3 / 0.5 = 1.33 columns per
        // row.
        const float dc = segment.along / float(segment.rows) / cs;
        // t stays below 1: the segment's end point is laid as the first row of the next segment or
        // as the closing row, and would appear twice otherwise.
        for (std::int64_t k = 0; k < segment.rows; ++k) {
            const float t = float(double(k) / double(segment.rows));
            float mk[3];
            for (int a = 0; a < 3; ++a)
                mk[a] = segment.start[a] + t * (segment.end[a] - segment.start[a]);
            layRow(mk, c0 + float(k) * dc, segment.slab);
        }
        // Taken from c0 in one step instead of summed row by row, so that rounding errors do not
        // pile up along a segment.
        c = c0 + float(segment.rows) * dc;
        std::copy(segment.end, segment.end + 3, m);
        lastSlab = segment.slab;
    }
    layRow(m, c, lastSlab); // the closing row at the end of the last accepted segment
    return true;
}

// fn(r) for every row of a width × height image: on this thread alone up to `threshold` pixels,
// above it row by row by this thread (the view's, as it regenerates) and by helpers as they come,
// so the view never waits for a helper that has no core yet.
template <typename Fn> void forEachRow(int width, int height, std::int64_t threshold, Fn&& fn)
{
    // Above the threshold, fn runs on several threads at once and in no fixed order, so it may
    // write to nothing but its own row.
    if (std::int64_t(width) * height <= threshold) {
        for (int r = 0; r < height; ++r)
            fn(r);
        return;
    }
    OrderedParallel::runShared(height, fn);
}

// Pixels sampled at their positions, rows shared with helpers above `threshold` pixels.
short* samplePositions(const CprVolumeSampler& sampler, const float* positions, int width, int height,
                       CPRInterpolation::InterpolationMode mode, std::int64_t threshold)
{
    // Allocated with new[] and passed to the caller, who has to hand it on to an image or delete
    // it.
    short* pixels = new short[std::size_t(width) * std::size_t(height)]();
    forEachRow(width, height, threshold, [&](int r) {
        const std::size_t base = std::size_t(r) * std::size_t(width);
        for (int j = 0; j < width; ++j)
            pixels[base + j] = sampler.sample(positions + 3 * (base + j), mode);
    });
    return pixels;
}

} // namespace

short CPRAlgorithm::GetVoxelValueWithInterpolation(DBVolume* volume, double* position,
                                                   CPRInterpolation::InterpolationMode mode)
{
    // A sampler is set up for this one lookup; the generators build one per image and use it for
    // all pixels.
    const CprVolumeSampler sampler(volume);
    return sampler.sample(position, mode);
}

short CPRAlgorithm::GetVoxelValue(DBVolume* volume, double* index)
{
    vtkImageData* image = volume ? volume->GetVolumeData() : nullptr;
    // The voxels are read through a short pointer, so a volume of another scalar type counts as
    // outside.
    if (!image || image->GetScalarType() != VTK_SHORT || !image->GetScalarPointer())
        return CprVolumeSampler::kOutside;
    int dims[3];
    image->GetDimensions(dims);
    const short* data = static_cast<const short*>(image->GetScalarPointer());
    const double x = index[0], y = index[1], z = index[2];
    // Interpolation needs a neighbour above on each axis, hence the strict bound at dims - 1. With
    // 512 columns, x = 510.9 is interpolated, while x = 511 takes the nearest voxel on all three
    // axes.
    if (x >= 0 && x < dims[0] - 1 && y >= 0 && y < dims[1] - 1 && z >= 0 && z < dims[2] - 1)
        return CPRInterpolation::GetTrilinearSmoothPixelValue(x, y, z, dims[0] * dims[1], data, dims[0],
                                                              dims[0] - 1, dims[1] - 1, dims[2] - 1,
                                                              CprVolumeSampler::kOutside);
    int nearest[3];
    // An index beyond the volume is clamped to the border, so it reads the border voxel and not
    // the outside value: x = -3 reads column 0. A NaN or infinite coordinate becomes 0 before the
    // conversion to int.
    for (int a = 0; a < 3; ++a) {
        const double c = std::isfinite(index[a]) ? std::floor(index[a] + 0.5) : 0.0;
        nearest[a] = int(std::clamp(c, 0.0, double(dims[a] - 1)));
    }
    return data[nearest[0] + std::size_t(nearest[1]) * dims[0] + std::size_t(nearest[2]) * dims[0] * dims[1]];
}

CurveImage* CPRAlgorithm::GenerateCPRImage(DBVolume* volume, QList<Point3D>& line, double* direction, int positive,
                                           int negative, double columnSpacing, double rowSpacing,
                                           CPRInterpolation::InterpolationMode mode, double startLength,
                                           double endLength)
{
    // The zero thickness is accepted because the slice type skips the thickness check.
    return GenerateCPRImageThickness(volume, line, direction, 0.0, ThicknessType_Slice, positive, negative,
                                     columnSpacing, rowSpacing, mode, startLength, endLength);
}

CurveImage* CPRAlgorithm::GenerateCPRImageThickness(DBVolume* volume, QList<Point3D>& line, double* direction,
                                                    double thickness, ThicknessType type, int positive,
                                                    int negative, double columnSpacing, double rowSpacing,
                                                    CPRInterpolation::InterpolationMode mode, double startLength,
                                                    double endLength)
{
    const bool slice = type == ThicknessType_Slice;
    if (line.size() < 2 || !volume || !volume->GetVolumeData() || !direction)
        return nullptr;
    if (!slice && !(thickness > 0.0 && std::isfinite(thickness)))
        return nullptr;
    // The columns are added up in 64 bits, as two large int counts could overflow. Once this test
    // has passed, the int width computed below is in range.
    if (!usableSpacing(columnSpacing) || !usableSpacing(rowSpacing) || positive < 0 || negative < 0 ||
        std::int64_t(positive) + negative + 1 > kMaxPixels) {
        refuse(QStringLiteral("CPR layout refused (spacings %1, %2; columns %3, %4)")
                   .arg(columnSpacing)
                   .arg(rowSpacing)
                   .arg(positive)
                   .arg(negative));
        return nullptr;
    }
    const QList<Point3D> working = workingLine(line, rowSpacing, startLength, endLength);
    const int width = positive + negative + 1;
    float d[3] = {float(direction[0]), float(direction[1]), float(direction[2])};
    // layoutCpr needs a unit direction; without this, the length the caller gave it would scale
    // both the rows and the columns.
    normalizeV3(d);
    CprLayout layout;
    if (!layoutCpr(working, d, width, negative, columnSpacing, rowSpacing, layout))
        return nullptr;
    const int height = layout.height;
    const CprVolumeSampler sampler(volume);
    short* pixels = nullptr;
    // A slab pixel costs 2n + 1 samples against one for a slice, and its rows are shared with
    // helpers from a smaller image size on.
    if (slice) {
        pixels = samplePositions(sampler, layout.positions, width, height, mode, 10000);
    } else {
        pixels = new short[std::size_t(width) * std::size_t(height)]();
        // Samples on each side of the surface, one column spacing apart. A half-thickness of 2 mm
        // at 0.5 mm gives n = 4, so 9 samples from -2 to +2 mm; less than half a column spacing
        // gives n = 0, the surface sample alone. The cap is applied to the double, before the
        // conversion to int.
        const double steps = std::floor(thickness / columnSpacing + 0.5);
        const int n = int(std::min(steps, 32767.0));
        forEachRow(width, height, 5000, [&](int r) {
            const float* slab = layout.slabSteps.data() + 3 * r;
            const std::size_t base = std::size_t(r) * std::size_t(width);
            for (int j = 0; j < width; ++j) {
                const float* p = layout.positions + 3 * (base + j);
                // Starting values for the search. As the maximum starts at -1024, it cannot come
                // out lower than that, even where the volume holds smaller values.
                int best = type == ThicknessType_Max ? -1024 : 32767;
                std::int64_t sum = 0;
                for (int k = -n; k <= n; ++k) {
                    const double q[3] = {double(p[0]) + double(k) * slab[0], double(p[1]) + double(k) * slab[1],
                                         double(p[2]) + double(k) * slab[2]};
                    const short v = sampler.sample(q, mode);
                    if (type == ThicknessType_Max)
                        best = std::max<int>(best, v);
                    else if (type == ThicknessType_Min)
                        best = std::min<int>(best, v);
                    else
                        sum += v;
                }
                // The average divides by the full 2n + 1, so samples outside the volume count with
                // their -1024 and pull it down near the border. A type value that matches none of
                // the cases leaves the pixel at 0.
                short value = 0;
                if (type == ThicknessType_Max || type == ThicknessType_Min)
                    value = short(best);
                else if (type == ThicknessType_Average)
                    value = CPRInterpolation::roundToShort(double(sum) / double(2 * n + 1));
                pixels[base + j] = value;
            }
        });
    }
    // Both buffers go to the image from here on, and nothing in this method deletes them.
    auto* image = new CurveImage;
    image->SetGrayHuImageBits(pixels, width, height);
    image->SetImagePos(layout.positions);
    image->centres = layout.centres;
    image->columnSpacing = columnSpacing;
    image->rowSpacing = rowSpacing;
    return image;
}

CurveImage* CPRAlgorithm::GenerateLumenImage(DBVolume* volume, QList<Point3D>& line, double angle, int a, int b,
                                             double columnSpacing, double rowSpacing,
                                             CPRInterpolation::InterpolationMode mode, double startLength,
                                             double endLength)
{
    if (line.size() < 2 || !volume)
        return nullptr;
    // Tested before the line is prolonged, because the row spacing is the step of the added
    // points. The column spacing and counts are tested in GenerateLumenImageInternal.
    if (!usableSpacing(rowSpacing))
        return nullptr;
    QList<Point3D> working = workingLine(line, rowSpacing, startLength, endLength);
    double chord[3] = {working.last().x - working.first().x, working.last().y - working.first().y,
                       working.last().z - working.first().z};
    const double l = std::sqrt(chord[0] * chord[0] + chord[1] * chord[1] + chord[2] * chord[2]);
    // Kept when the line ends where it began, since a chord of zero length has no direction.
    double dir[3] = {0, 0, 1};
    if (l > 0.0)
        for (int i = 0; i < 3; ++i)
            dir[i] = chord[i] / l;
    double u[3];
    Perpendiculars(dir, u, nullptr, angle * kPi / 180.0);
    double du[3], v[3];
    // The two products give (dir × u) × dir, which is u with any part along dir removed, so v
    // starts out perpendicular to the chord.
    VolumeGeometry::cross(dir, u, du);
    VolumeGeometry::cross(du, dir, v);
    normalizeV3(v);
    return GenerateLumenImageInternal(volume, working, v, angle, a, b, columnSpacing, rowSpacing, mode);
}

CurveImage* CPRAlgorithm::GenerateLumenImageInternal(DBVolume* volume, QList<Point3D>& line, double* direction,
                                                     double angle, int a, int b, double columnSpacing,
                                                     double rowSpacing, CPRInterpolation::InterpolationMode mode)
{
    if (line.size() < 2 || !volume)
        return nullptr;
    if (!usableSpacing(columnSpacing) || !usableSpacing(rowSpacing) || a < 0 || b < 0 ||
        std::int64_t(a) + b + 1 > kMaxPixels)
        return nullptr;
    QList<Point3D> samples;
    // Each sample becomes one row, so the height follows from the arc length: 50 mm at a row
    // spacing of 0.5 mm gives 101 rows. A line shorter than one row spacing comes back as it was,
    // with one row per point.
    ResampleCenterline(line, rowSpacing, samples);
    if (samples.size() < 2)
        return nullptr;
    const int width = a + b + 1;
    const int height = int(samples.size());
    if (std::int64_t(width) * height > kMaxPixels) {
        refuse(QStringLiteral("lumen image of %1 × %2 pixels refused").arg(width).arg(height));
        return nullptr;
    }
    auto* positions = new float[std::size_t(width) * std::size_t(height) * 3];
    double v[3] = {direction[0], direction[1], direction[2]};
    const int middle = width / 2;
    // Carries the row direction on to the next tangent: (t × v) × t is the part of v perpendicular
    // to t. Starting from the previous v keeps neighbouring rows from twisting against each other.
    // With v = (1, 0, 0) and t = (0.6, 0, 0.8) it is (0.64, 0, -0.48), normalised to (0.8, 0,
    // -0.6). If v is parallel to t, nothing is left to normalise and the old v stays.
    auto carry = [&v](const double t[3]) {
        double x[3];
        VolumeGeometry::cross(t, v, x);
        if (std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]) > 1e-10) {
            VolumeGeometry::cross(x, t, v);
            normalizeV3(v);
        }
    };
    for (int i = 0; i < height; ++i) {
        // The last row has no next sample and keeps the direction of the row before it, as does a
        // row whose next sample coincides with it.
        if (i < height - 1) {
            double t[3] = {samples[i + 1].x - samples[i].x, samples[i + 1].y - samples[i].y,
                           samples[i + 1].z - samples[i].z};
            if (std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]) > 1e-10) {
                normalizeV3(t);
                carry(t);
                if (i == 0) {
                    RotateVectorByQuaternion(v, t, angle * kPi / 180.0, v);
                    normalizeV3(v);
                }
            }
        }
        float* row = positions + std::size_t(i) * std::size_t(width) * 3;
        for (int j = 0; j < width; ++j) {
            const double o = double(j - middle) * columnSpacing;
            row[3 * j] = float(samples[i].x + v[0] * o);
            row[3 * j + 1] = float(samples[i].y + v[1] * o);
            row[3 * j + 2] = float(samples[i].z + v[2] * o);
        }
    }
    const CprVolumeSampler sampler(volume);
    short* pixels = samplePositions(sampler, positions, width, height, mode, 10000);
    auto* image = new CurveImage;
    image->SetGrayHuImageBits(pixels, width, height);
    image->SetImagePos(positions);
    image->centres = QList<int>(height, b);
    image->columnSpacing = columnSpacing;
    image->rowSpacing = rowSpacing;
    return image;
}

Image2D* CPRAlgorithm::GenerateXSectionImage(DBVolume* volume, const QList<Point3D>& line, double fraction, int size,
                                             double spacing, double* centre)
{
    // Refused input leaves a defined centre of (0, 0, 0) instead of whatever the caller's array
    // held.
    auto clearCentre = [centre] {
        if (centre)
            centre[0] = centre[1] = centre[2] = 0.0;
    };
    vtkImageData* data = volume ? volume->GetVolumeData() : nullptr;
    // The upper limit on the size keeps size × size at 2^30 or less, which still fits an int.
    if (!data || line.size() < 2 || size < 1 || size > 32768 || !usableSpacing(spacing) || !std::isfinite(fraction)) {
        clearCentre();
        return nullptr;
    }
    const int n = int(line.size());
    QList<double> lengths(n, 0.0);
    for (int i = 1; i < n; ++i) {
        const double d[3] = {line[i].x - line[i - 1].x, line[i].y - line[i - 1].y, line[i].z - line[i - 1].z};
        lengths[i] = lengths[i - 1] + std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    }
    const double target = lengths[n - 1] * fraction;
    int i = 0;
    // Finds the segment that holds the target length. With points at lengths 0, 10 and 30, a
    // fraction of 0.5 gives target 15, segment 1 and t = 5 / 20 = 0.25. A negative fraction stays
    // on the first segment with t < 0, and one above 1 ends on the last with t > 1, which
    // extrapolates.
    while (i < n - 2 && target > lengths[i + 1])
        ++i;
    const double span = lengths[i + 1] - lengths[i];
    const double t = span > 1e-10 ? (target - lengths[i]) / span : 0.0;
    const double c[3] = {line[i].x + t * (line[i + 1].x - line[i].x), line[i].y + t * (line[i + 1].y - line[i].y),
                         line[i].z + t * (line[i + 1].z - line[i].z)};
    if (centre)
        std::copy(c, c + 3, centre);
    double T[3], N[3], B[3];
    // i is the start of the segment that holds the centre, so the tangent is that segment's own
    // direction and the plane stands perpendicular to it.
    CalculateFrenetFrame(line, i, T, N, B);
    // Half the span between the first and last pixel centres: the section's centre falls on
    // the middle pixel (odd sizes) and the corners are the corner pixels' centres, as Image2D
    // records them.
    const double h = (size - 1) * spacing / 2.0;
    // The centre of pixel (0, 0): columns run along B and rows along N. For size 5 at spacing 0.5,
    // h is 1.0 and pixel (2, 2) falls on the centre.
    const double origin[3] = {c[0] - N[0] * h - B[0] * h, c[1] - N[1] * h - B[1] * h, c[2] - N[2] * h - B[2] * h};

    // vtkImageReslice works in the input's data coordinates (origin + spacing ∘ index), which
    // leave out the direction matrix: the plane is turned into them, so that oblique volumes
    // are cut where the patient positions lie. data = o + Dᵀ (patient - o).
    const double* volumeOrigin = data->GetOrigin();
    const double* dm = data->GetDirectionMatrix()->GetData(); // row-major
    // Multiplies by the transpose, which undoes the direction matrix because its columns are
    // orthonormal. It only rotates, so a position must be taken relative to the volume's origin
    // first and have the origin added back afterwards.
    auto toData = [dm](const double v[3], double out[3]) {
        for (int r = 0; r < 3; ++r)
            out[r] = dm[r] * v[0] + dm[3 + r] * v[1] + dm[6 + r] * v[2];
    };
    double axes[3][3];
    toData(B, axes[0]);
    toData(N, axes[1]);
    toData(T, axes[2]);
    const double relative[3] = {origin[0] - volumeOrigin[0], origin[1] - volumeOrigin[1], origin[2] - volumeOrigin[2]};
    double translation[3];
    toData(relative, translation);
    vtkNew<vtkMatrix4x4> matrix;
    matrix->Identity();
    // The first three columns of the reslice axes are the directions of the output's x, y and
    // normal; the fourth is the point where the output's own origin lies.
    for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 3; ++col)
            matrix->SetElement(r, col, axes[col][r]);
        matrix->SetElement(r, 3, volumeOrigin[r] + translation[r]);
    }
    vtkNew<vtkImageReslice> reslice;
    reslice->SetInputData(data);
    reslice->SetInterpolationModeToLinear();
    reslice->SetOutputDimensionality(2);
    // Places pixel (0, 0) exactly at the matrix's fourth column. Without an explicit origin,
    // extent and spacing, the filter would derive them from the input volume.
    reslice->SetOutputOrigin(0.0, 0.0, 0.0);
    reslice->SetOutputExtent(0, size - 1, 0, size - 1, 0, 0);
    reslice->SetOutputSpacing(spacing, spacing, 1.0);
    reslice->SetBackgroundLevel(-1024.0);
    reslice->InterpolateOn();
    reslice->SetResliceAxes(matrix);
    reslice->Update();
    vtkImageData* output = reslice->GetOutput();
    if (!output)
        return nullptr;
    int dims[3];
    output->GetDimensions(dims);
    auto* image = new Image2D;
    const std::size_t count = std::size_t(std::max(dims[0], 0)) * std::size_t(std::max(dims[1], 0));
    // The pixels are copied because the filter's output goes away with the filter at the end of
    // this method. The buffer is zeroed first, so output of another scalar type leaves an image of
    // zeros.
    auto* pixels = new short[count]();
    if (output->GetScalarType() == VTK_SHORT && output->GetScalarPointer())
        std::memcpy(pixels, output->GetScalarPointer(), count * sizeof(short));
    image->SetPixels(pixels, dims[0], dims[1]);
    image->spacingX = spacing;
    image->spacingY = spacing;
    // Corners go round the square from pixel (0, 0): along B, then along N, then back. They are
    // patient positions, built from the untransformed frame and not from the data-space axes used
    // for the cut.
    double corners[4][3];
    for (int k = 0; k < 3; ++k) {
        corners[0][k] = c[k] - B[k] * h - N[k] * h;
        corners[1][k] = c[k] + B[k] * h - N[k] * h;
        corners[2][k] = c[k] + B[k] * h + N[k] * h;
        corners[3][k] = c[k] - B[k] * h + N[k] * h;
    }
    image->SetCorner(corners);
    return image;
}
