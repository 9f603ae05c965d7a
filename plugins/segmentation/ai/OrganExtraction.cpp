// OrganExtraction: orientation, resampling, normalisation, patch plan, vote, map back and the
// memory estimate of the organ extraction.
#include "OrganExtraction.h"

#include "OrtPoolAllocator.h"

#include <vtkDataArray.h>
#include <vtkFieldData.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>
#include <vtkType.h>
#include <vtkTypeInt64Array.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace organ {

namespace {

// Source offset of model voxel (0, 0, 0) and the step of each model axis in the source.
struct Walk {
    // Offsets are signed because a flipped axis is walked backwards with a negative step.
    long long start = 0;
    long long step[3] = {0, 0, 0};
    int modelDims[3] = {0, 0, 0};
};

// Turns an orientation into one start offset and three steps. For dims 4 x 3 x 2 the strides are
// 1, 4 and 12; if source axis 0 is flipped, its step is -1 and the walk starts 3 voxels in.
Walk walkFor(const Orientation& o, const int dims[3])
{
    const long long stride[3] = {1, dims[0], static_cast<long long>(dims[0]) * dims[1]};
    Walk w;
    for (int m = 0; m < 3; ++m) {
        const int a = o.axis[m];
        w.modelDims[m] = dims[a];
        w.step[m] = o.flip[m] ? -stride[a] : stride[a];
        if (o.flip[m])
            w.start += (dims[a] - 1) * stride[a];
    }
    return w;
}

// Calls f(modelIndex, sourceOffset) for every voxel in model order.
template <typename F>
void forEachVoxel(const Walk& w, F&& f)
{
    size_t i = 0;
    for (int k = 0; k < w.modelDims[2]; ++k)
        for (int j = 0; j < w.modelDims[1]; ++j) {
            // The offset is computed anew for each row, and only the step along the first model
            // axis is added up inside it.
            long long src = w.start + k * w.step[2] + j * w.step[1];
            for (int x = 0; x < w.modelDims[0]; ++x, ++i, src += w.step[0])
                f(i, static_cast<size_t>(src));
        }
}

template <typename T>
void copyTyped(const T* data, int components, const Walk& w, float* out)
{
    // Multiplying by the component count picks the first component of each voxel. The step through
    // double gives the same rounding as the GetComponent path in copyToModelOrder.
    forEachVoxel(w, [&](size_t i, size_t src) { out[i] = static_cast<float>(static_cast<double>(data[src * components])); });
}

// Index and weights of the 4 neighbours of every target coordinate of one axis.
struct AxisTaps {
    std::vector<int> index;   // 4 per coordinate
    std::vector<float> weight; // 4 per coordinate
};

// Prepares one axis of the resampling from n source to m target samples, with first and last
// samples aligned. For n = 5, m = 9 and i = 3, p = 4 * 3 / 8 = 1.5, so samples 0 to 3 get the
// weights 0.021, 0.479, 0.479 and 0.021.
AxisTaps axisTaps(int n, int m)
{
    AxisTaps taps;
    taps.index.resize(size_t(m) * 4);
    taps.weight.resize(size_t(m) * 4);
    for (int i = 0; i < m; ++i) {
        const float p = m > 1 ? static_cast<float>(n - 1) * static_cast<float>(i) / static_cast<float>(m - 1) : 0.0f;
        const float f = std::floor(p);
        const float t = p - f;
        for (int o = -1; o <= 2; ++o) {
            // Beyond the border the edge sample is repeated, so the four weights still sum to 1
            // there.
            const int idx = std::clamp(static_cast<int>(f) + o, 0, n - 1);
            taps.index[size_t(i) * 4 + size_t(o + 1)] = idx;
            taps.weight[size_t(i) * 4 + size_t(o + 1)] = bsplineWeight(std::fabs(static_cast<float>(o) - t));
        }
    }
    return taps;
}

// The peak is 1 at the centre; the curve is not normalised to a sum of 1.
float gaussian(int d, float centre, float sigma)
{
    const float u = (static_cast<float>(d) - centre) / sigma;
    return std::exp(-0.5f * u * u);
}

} // namespace

// Gives each model axis in turn the unused source axis that points most along it, so the result is
// a permutation even for oblique volumes. Row m of the matrix holds patient component m, column a
// the source axis. The identity matrix yields axes 0, 1, 2 with the first two flipped.
Orientation orientationFor(const double direction[9])
{
    Orientation o;
    bool used[3] = {false, false, false};
    // Model axis m wants the patient direction -x, -y and +z (LPS) respectively.
    const double wanted[3] = {-1.0, -1.0, 1.0};
    for (int m = 0; m < 3; ++m) {
        int best = -1;
        // Starting below zero lets a free axis be chosen even when its component is 0.
        double bestValue = -1.0;
        for (int a = 0; a < 3; ++a) {
            if (used[a])
                continue;
            const double v = std::fabs(direction[3 * m + a]);
            if (v > bestValue) {
                bestValue = v;
                best = a;
            }
        }
        used[best] = true;
        o.axis[m] = best;
        o.flip[m] = direction[3 * m + best] * wanted[m] < 0.0;
    }
    return o;
}

// Reorders sizes and spacing only; flips change neither.
void modelGeometry(const Orientation& o, const int dims[3], const double spacing[3], int modelDims[3],
                   double modelSpacing[3])
{
    for (int m = 0; m < 3; ++m) {
        modelDims[m] = dims[o.axis[m]];
        modelSpacing[m] = spacing[o.axis[m]];
    }
}

// Computes the grid that covers the same extent at the target spacing: 512 voxels of 0.8 at a
// target of 1.5 give 273.07, hence 273. On false, the target may be partly written.
bool targetGrid(const int dims[3], const double spacing[3], double targetSpacing, int target[3])
{
    if (!std::isfinite(targetSpacing) || targetSpacing <= 0.0)
        return false;
    double voxels = 1.0;
    for (int a = 0; a < 3; ++a) {
        const double n = std::trunc(dims[a] * spacing[a] / targetSpacing + 0.5);
        // Checked before the cast, since converting a double outside the range of int is
        // undefined.
        if (!std::isfinite(n) || n > INT_MAX / 2 || n < 0.0)
            return false;
        // At least 4 samples per axis, so even a single slice becomes four.
        target[a] = std::max(4, static_cast<int>(n));
        voxels *= target[a];
    }
    // The limit lies just below 2^53, up to which a double holds every whole number.
    return voxels < 9.0e15; // the index arithmetic stays exact
}

// Copies the first component of the scalars as floats, reordered to model axes. It returns false
// only when there is no image or no scalars.
bool copyToModelOrder(vtkImageData* image, const Orientation& o, std::vector<float>& out)
{
    vtkDataArray* scalars = image ? image->GetPointData()->GetScalars() : nullptr;
    if (!scalars)
        return false;
    int dims[3];
    image->GetDimensions(dims);
    const Walk w = walkFor(o, dims);
    // The leading size_t keeps the whole product out of int arithmetic.
    out.resize(size_t(dims[0]) * dims[1] * dims[2]);
    const int c = scalars->GetNumberOfComponents();
    void* raw = scalars->GetVoidPointer(0);
    switch (scalars->GetDataType()) {
    case VTK_SHORT: copyTyped(static_cast<const short*>(raw), c, w, out.data()); break;
    case VTK_UNSIGNED_SHORT: copyTyped(static_cast<const unsigned short*>(raw), c, w, out.data()); break;
    case VTK_INT: copyTyped(static_cast<const int*>(raw), c, w, out.data()); break;
    case VTK_UNSIGNED_CHAR: copyTyped(static_cast<const unsigned char*>(raw), c, w, out.data()); break;
    case VTK_SIGNED_CHAR: copyTyped(static_cast<const signed char*>(raw), c, w, out.data()); break;
    case VTK_FLOAT: copyTyped(static_cast<const float*>(raw), c, w, out.data()); break;
    case VTK_DOUBLE: copyTyped(static_cast<const double*>(raw), c, w, out.data()); break;
    // Scalar types without a case of their own are read through the slower GetComponent call.
    default:
        forEachVoxel(w, [&](size_t i, size_t src) {
            out[i] = static_cast<float>(scalars->GetComponent(static_cast<vtkIdType>(src), 0));
        });
    }
    return true;
}

// Undoes copyToModelOrder by taking the same walk with reading and writing swapped. It therefore
// needs the same orientation and the source dims, not the model dims, and one label per voxel.
void labelsToVolumeOrder(const std::vector<uint8_t>& model, const Orientation& o, const int dims[3],
                         std::vector<uint8_t>& out)
{
    const Walk w = walkFor(o, dims);
    out.assign(size_t(dims[0]) * dims[1] * dims[2], 0);
    forEachVoxel(w, [&](size_t i, size_t src) { out[src] = model[i]; });
}

// Cubic B-spline kernel for a distance t >= 0: 2/3 at 0, 1/6 at 1 and 0 from 2 on. A sample that
// falls exactly on a source voxel is thus still blended with its neighbours.
float bsplineWeight(float t)
{
    if (t <= 1.0f)
        return 2.0f / 3.0f - t * t + t * t * t / 2.0f;
    if (t <= 2.0f) {
        const float u = 2.0f - t;
        return u * u * u / 6.0f;
    }
    return 0.0f;
}

// Sums 4 x 4 x 4 weighted neighbours for each target voxel, using tables built once per axis. When
// cancelled it returns false and leaves the target partly filled.
bool resample(const std::vector<float>& source, const int dims[3], std::vector<float>& target,
              const int targetDims[3], const std::atomic<bool>* cancel)
{
    const AxisTaps tx = axisTaps(dims[0], targetDims[0]);
    const AxisTaps ty = axisTaps(dims[1], targetDims[1]);
    const AxisTaps tz = axisTaps(dims[2], targetDims[2]);
    const size_t sliceSize = size_t(dims[0]) * dims[1];
    const size_t targetSlice = size_t(targetDims[0]) * targetDims[1];
    target.resize(targetSlice * targetDims[2]);
    // An OpenMP loop cannot be left with break, so this flag turns the remaining slices into empty
    // iterations.
    std::atomic<bool> stopped{false};
#pragma omp parallel for schedule(dynamic, 1)
    for (int k = 0; k < targetDims[2]; ++k) {
        if (stopped.load(std::memory_order_relaxed))
            continue;
        if (cancel && cancel->load()) {
            stopped = true;
            continue;
        }
        // Each iteration writes only its own target slice, so the threads need no lock.
        float* out = target.data() + targetSlice * k;
        for (int j = 0; j < targetDims[1]; ++j)
            for (int i = 0; i < targetDims[0]; ++i) {
                float sum = 0.0f;
                for (int c = 0; c < 4; ++c) {
                    const float wz = tz.weight[size_t(k) * 4 + c];
                    const float* plane = source.data() + sliceSize * tz.index[size_t(k) * 4 + c];
                    for (int b = 0; b < 4; ++b) {
                        const float wzy = wz * ty.weight[size_t(j) * 4 + b];
                        const float* row = plane + size_t(dims[0]) * ty.index[size_t(j) * 4 + b];
                        for (int a = 0; a < 4; ++a)
                            sum += wzy * tx.weight[size_t(i) * 4 + a] * row[tx.index[size_t(i) * 4 + a]];
                    }
                }
                out[size_t(j) * targetDims[0] + i] = sum;
            }
    }
    return !stopped.load();
}

// Clips and standardises in place. Minimum, maximum and mean describe the values after both steps,
// not the input.
void normalise(std::vector<float>& values, float& minimum, float& maximum, double& mean)
{
    // The extremes start inverted so that the first value sets both; empty input is reset to 0 at
    // the end.
    minimum = std::numeric_limits<float>::max();
    maximum = std::numeric_limits<float>::lowest();
    double sum = 0.0;
    for (float& v : values) {
        v = std::max(std::min(v, kClipHigh), kClipLow);
        v = (v - kMean) / kStd;
        minimum = std::min(minimum, v);
        maximum = std::max(maximum, v);
        sum += v;
    }
    mean = values.empty() ? 0.0 : sum / static_cast<double>(values.size());
    if (values.empty())
        minimum = maximum = 0.0f;
}

// Covers 0 to n with half-open windows, moving those that would overrun back to the end. For n =
// 100, size 64 and step 32 the result is (0, 64), (32, 96), (36, 100) and (36, 100) again; repeats
// stay in the list. An axis shorter than the size gives windows of length n. The step must be
// positive.
std::vector<std::pair<int, int>> axisWindows(int n, int size, int step)
{
    std::vector<std::pair<int, int>> windows;
    for (int nominal = 0; nominal < n; nominal += step) {
        const int end = std::min(nominal + size, n);
        windows.emplace_back(std::max(end - size, 0), end);
    }
    return windows;
}

// Combines the windows of the three axes, z outermost. A patch lists its starts as z, y, x and
// then its ends in the same order.
std::vector<Patch> planPatches(const int targetDims[3])
{
    std::vector<Patch> patches;
    for (const auto& z : axisWindows(targetDims[2], kPatchZ, kStepZ))
        for (const auto& y : axisWindows(targetDims[1], kPatchY, kStepY))
            for (const auto& x : axisWindows(targetDims[0], kPatchX, kStepX))
                patches.push_back({z.first, y.first, x.first, z.second, y.second, x.second});
    return patches;
}

// Keeps one curve per axis instead of a full volume of weights. For a size of 64 the centre is
// 31.5 and sigma 8, so the outermost samples weigh about 0.0004: small, but above 0.
GaussianWeights::GaussianWeights()
{
    auto axis = [](int size) {
        std::vector<float> g(static_cast<size_t>(size));
        const float centre = static_cast<float>(size - 1) / 2.0f, sigma = static_cast<float>(size) / 8.0f;
        for (int d = 0; d < size; ++d)
            g[size_t(d)] = gaussian(d, centre, sigma);
        return g;
    };
    gz = axis(kPatchZ);
    gy = axis(kPatchY);
    gx = axis(kPatchX);
}

// Picks the class with the largest sum for each voxel; the values of one class lie together,
// voxels apart from the next class. The sums are not divided by the weight, since one divisor for
// all classes would not change the winner. Voxels without weight get label 0.
void vote(const float* accumulation, const float* weight, size_t voxels, uint8_t* labels)
{
#pragma omp parallel for schedule(static)
    for (long long v = 0; v < static_cast<long long>(voxels); ++v) {
        uint8_t label = 0;
        if (weight[v] > 0.0f) {
            float best = 0.0f;
            for (int c = 0; c < kClasses; ++c) {
                const float value = accumulation[size_t(c) * voxels + size_t(v)];
                // Strictly greater, so a tie goes to the lower class: sums 0, 2.5, 2.5 give label
                // 1. With no positive sum the label stays 0.
                if (value > best) {
                    best = value;
                    label = static_cast<uint8_t>(c);
                }
            }
        }
        labels[v] = label;
    }
}

// Finds the nearest of m resampled positions for an index on an original axis of n, with the ends
// aligned as in axisTaps. For n = 4, m = 6 and index 1, 1 * 5 / 3 + 0.5 = 2.17 gives 2.
int mapBackIndex(int index, int n, int m)
{
    // Also keeps n - 1 from being a zero divisor.
    if (n <= 1 || m <= 1)
        return 0;
    const int source = static_cast<int>(static_cast<float>(index) * static_cast<float>(m - 1) / static_cast<float>(n - 1) + 0.5f);
    return std::clamp(source, 0, m - 1);
}

// Takes the nearest label because labels are class numbers and must not be blended. The result has
// the given dims, still in the axis order of the resampled volume.
void mapBack(const std::vector<uint8_t>& resampled, const int targetDims[3], const int dims[3],
             std::vector<uint8_t>& out)
{
    // One index table per axis avoids repeating the division for every voxel.
    std::vector<int> sx(static_cast<size_t>(dims[0])), sy(static_cast<size_t>(dims[1])), sz(static_cast<size_t>(dims[2]));
    for (int i = 0; i < dims[0]; ++i)
        sx[size_t(i)] = mapBackIndex(i, dims[0], targetDims[0]);
    for (int i = 0; i < dims[1]; ++i)
        sy[size_t(i)] = mapBackIndex(i, dims[1], targetDims[1]);
    for (int i = 0; i < dims[2]; ++i)
        sz[size_t(i)] = mapBackIndex(i, dims[2], targetDims[2]);
    out.resize(size_t(dims[0]) * dims[1] * dims[2]);
    size_t i = 0;
    for (int z = 0; z < dims[2]; ++z)
        for (int y = 0; y < dims[1]; ++y) {
            const uint8_t* row = resampled.data() + (size_t(sz[size_t(z)]) * targetDims[1] + size_t(sy[size_t(y)])) * targetDims[0];
            for (int x = 0; x < dims[0]; ++x)
                out[i++] = row[sx[size_t(x)]];
        }
}

// Estimates bytes, shared and per thread. The phases follow one another, so the shared part is the
// largest of the three and not their sum. Doubles keep large volumes from overflowing.
MemoryEstimate estimateMemory(const int dims[3], const int targetDims[3], double sessionBytes)
{
    const double source = double(dims[0]) * dims[1] * dims[2];
    const double target = double(targetDims[0]) * targetDims[1] * targetDims[2];
    MemoryEstimate e;
    e.accumulation = double(kClasses) * target * 4.0;
    // Before inference: raw and resampled volume. During: resampled volume, accumulation,
    // weight. After (the buffers freed): resampled labels, labels in model and volume order and
    // the result image.
    const double preparing = source * 4.0 + target * 4.0;
    const double inferring = target * 4.0 + e.accumulation + target * 4.0;
    const double finishing = target + source * 3.0;
    e.shared = std::max({preparing, inferring, finishing});
    // Per thread: the input patch, the network's output and, beside the session, the runtime's
    // working memory during a run (measured at about 15 % of the output with the stand-in).
    const double output = double(kClasses) * double(kPatchVoxels) * 4.0;
    // The factor 1.15 covers the output itself plus the runtime's working share. The session is
    // charged to every thread.
    e.perThread = double(kPatchVoxels) * 4.0 + output * 1.15 + sessionBytes;
    return e;
}

// The count is in floats, not bytes. The constructor does not set the values.
LargeBuffer::LargeBuffer(size_t n)
    : count(n)
{
    size_t bytes = n * sizeof(float);
    values = static_cast<float*>(ort::allocateHugePages(bytes));
}

LargeBuffer::~LargeBuffer()
{
    // The memory comes from ort::allocateHugePages and is released with std::free, not delete[].
    std::free(values);
}

// With 16 GB available, 6 GB shared and 3 GB per thread, 10 / 3 allows 3 threads, or fewer if
// fewer are wanted. The result is 0 when not even one fits.
int threadsThatFit(const MemoryEstimate& estimate, double available, int wanted)
{
    // Without a cost per thread there is nothing to divide by, so the wanted number stands.
    if (estimate.perThread <= 0.0)
        return std::max(0, wanted);
    const double room = available - estimate.shared;
    if (room < estimate.perThread)
        return 0;
    return static_cast<int>(std::min<double>(wanted, std::floor(room / estimate.perThread)));
}

namespace {
// Writer and reader below find the array by this one name.
constexpr const char* kLabelCountsName = "LabelVoxelCounts";
}

LabelCounts countLabels(const std::vector<uint8_t>& labels)
{
    // Four histograms in turn: runs of one value (most of a label map) do not wait on the same
    // counter's last increment.
    std::array<LabelCounts, 4> part{};
    const size_t n = labels.size(), quads = n / 4;
    const uint8_t* v = labels.data();
    for (size_t q = 0; q < quads; ++q) {
        ++part[0][v[4 * q]];
        ++part[1][v[4 * q + 1]];
        ++part[2][v[4 * q + 2]];
        ++part[3][v[4 * q + 3]];
    }
    // The last one to three labels go to the first histogram: of 10 labels, numbers 8 and 9 are
    // counted here.
    for (size_t i = 4 * quads; i < n; ++i)
        ++part[0][v[i]];
    LabelCounts counts{};
    for (size_t value = 0; value < counts.size(); ++value)
        counts[value] = part[0][value] + part[1][value] + part[2][value] + part[3][value];
    return counts;
}

// Stores the histogram in the image's field data, whose arrays need not have one value per voxel.
// A null image is ignored.
void attachLabelCounts(vtkImageData* labels, const LabelCounts& counts)
{
    if (!labels)
        return;
    auto array = vtkSmartPointer<vtkTypeInt64Array>::New();
    array->SetName(kLabelCountsName);
    array->SetNumberOfValues(vtkIdType(counts.size()));
    for (size_t value = 0; value < counts.size(); ++value)
        array->SetValue(vtkIdType(value), counts[value]);
    // Counts attached earlier are taken out first, so the name stays unique.
    labels->GetFieldData()->RemoveArray(kLabelCountsName);
    labels->GetFieldData()->AddArray(array);
}

// Reads the histogram back only if it fits the image: one-component unsigned char scalars, the
// expected array type and length, and a matching total. Anything else gives no value.
std::optional<LabelCounts> attachedLabelCounts(vtkImageData* labels)
{
    if (!labels || labels->GetScalarType() != VTK_UNSIGNED_CHAR ||
        labels->GetNumberOfScalarComponents() != 1 || !labels->GetFieldData())
        return std::nullopt;
    // The cast gives null both for a missing array and for one of another type.
    auto* array = vtkTypeInt64Array::SafeDownCast(labels->GetFieldData()->GetAbstractArray(kLabelCountsName));
    if (!array || array->GetNumberOfComponents() != 1 ||
        array->GetNumberOfTuples() != vtkIdType(LabelCounts().size()))
        return std::nullopt;
    LabelCounts counts{};
    int64_t sum = 0;
    for (size_t value = 0; value < counts.size(); ++value) {
        counts[value] = array->GetValue(vtkIdType(value));
        // Comparing with the room left before adding keeps the sum from overflowing.
        if (counts[value] < 0 || counts[value] > std::numeric_limits<int64_t>::max() - sum)
            return std::nullopt;
        sum += counts[value];
    }
    // Every voxel is counted once, so a 4 x 4 x 2 image needs a total of 32. Counts carried over
    // to an image of another size fail here.
    if (sum != int64_t(labels->GetNumberOfPoints()))
        return std::nullopt;
    return counts;
}

} // namespace organ
