// OrganExtraction: the volume arithmetic of the whole-volume organ extraction, free of the runtime
// and of Qt's objects so that tests reach every step on its own.
//
// The organ network sees a CT volume on an isotropic grid, oriented as an identity-direction
// DICOM volume (LPS) is after reversing its x and y axes: model x runs towards the patient's
// right, y towards the anterior, z towards the head. `orientationFor` derives from a volume's
// direction matrix which array axis feeds each model axis and whether it is reversed, so a volume
// stored mirrored (or with its axes exchanged) reaches the network in the same orientation and
// left and right organs never swap.
//
// The pipeline: copy into model orientation (float), resample with cubic B-spline weights to the
// target grid, normalise (clip and standardise), cut into overlapping patches, accumulate the
// network's outputs with a Gaussian weight per patch element, vote one class per voxel, map back
// onto the volume's own grid (nearest neighbour, corners aligned) and undo the orientation.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class vtkImageData;

namespace organ {

constexpr int kClasses = 118;
constexpr int kPatchZ = 112;
constexpr int kPatchY = 112;
constexpr int kPatchX = 128;
constexpr int kStepZ = 56;
constexpr int kStepY = 56;
constexpr int kStepX = 64;
constexpr float kClipLow = -1004.0f;
constexpr float kClipHigh = 1588.0f;
constexpr float kMean = -50.39f;
constexpr float kStd = 503.39f;
constexpr size_t kPatchVoxels = size_t(kPatchZ) * kPatchY * kPatchX;

// Patch in resampled voxels, ends exclusive.
struct Patch {
    int z0, y0, x0, z1, y1, x1;
    bool operator==(const Patch& o) const
    {
        return z0 == o.z0 && y0 == o.y0 && x0 == o.x0 && z1 == o.z1 && y1 == o.y1 && x1 == o.x1;
    }
};

// Which array axis feeds model axis m, and whether it is read backwards.
struct Orientation {
    int axis[3] = {0, 1, 2};
    bool flip[3] = {true, true, false};
};

// Orientation from a direction matrix d(r, c) = direction[3 r + c] (columns: the array axes in
// patient LPS coordinates). Each model axis takes the array axis whose column points most
// strongly along it; an identity matrix gives x and y reversed, z kept.
Orientation orientationFor(const double direction[9]);

// Dimensions and spacing in model order.
void modelGeometry(const Orientation& o, const int dims[3], const double spacing[3], int modelDims[3],
                   double modelSpacing[3]);

// Target grid: trunc(n s / t + 0.5) per axis, at least 4. False for a spacing that is not a
// positive finite number or a grid that does not fit in int.
bool targetGrid(const int dims[3], const double spacing[3], double targetSpacing, int target[3]);

// Copies the first component of every scalar as float into model order (x fastest). False for a
// volume without scalars.
bool copyToModelOrder(vtkImageData* image, const Orientation& o, std::vector<float>& out);

// Writes labels given in model order back onto the volume's own voxel order.
void labelsToVolumeOrder(const std::vector<uint8_t>& model, const Orientation& o, const int dims[3],
                         std::vector<uint8_t>& out);

// Cubic B-spline interpolation weight (no prefilter).
float bsplineWeight(float t);

// Tricubic resampling, corners aligned, neighbour indices clamped to the volume. Stops early
// (returns false) when `cancel` is raised; it is read once per target slice.
bool resample(const std::vector<float>& source, const int dims[3], std::vector<float>& target,
              const int targetDims[3], const std::atomic<bool>* cancel = nullptr);

// Clips to the intensity window and standardises in place; returns min, max and mean after.
void normalise(std::vector<float>& values, float& minimum, float& maximum, double& mean);

// Windows of one axis: nominal starts 0, step, 2 step ... below n; end = min(start + size, n),
// start = max(end - size, 0). Duplicates are kept.
std::vector<std::pair<int, int>> axisWindows(int n, int size, int step);
// Patches, z outermost, then y, then x.
std::vector<Patch> planPatches(const int targetDims[3]);

// Gaussian weight of a patch element: g(dz, 55.5, 14) g(dy, 55.5, 14) g(dx, 63.5, 16).
struct GaussianWeights {
    GaussianWeights();
    float at(int dz, int dy, int dx) const { return gz[dz] * gy[dy] * gx[dx]; }
    std::vector<float> gz, gy, gx;
};

// One class per voxel: background where no patch contributed (weight 0), else the first class
// whose accumulated value is strictly above the running maximum (which starts at 0). A voxel in a
// patch's corner has a Gaussian weight near 1e-10 and still takes the class voted there.
void vote(const float* accumulation, const float* weight, size_t voxels, uint8_t* labels);

// Nearest-neighbour source index of `index` on an axis of n voxels in a grid of m; an axis of
// one voxel maps to 0.
int mapBackIndex(int index, int n, int m);
void mapBack(const std::vector<uint8_t>& resampled, const int targetDims[3], const int dims[3],
             std::vector<uint8_t>& out);

// Memory the extraction needs, in bytes: the arrays shared by all threads at the peak (before
// inference: raw and resampled volume; during: resampled volume, accumulation and weight
// buffers) and what each inference thread adds (input patch, output of all classes, session).
struct MemoryEstimate {
    double shared = 0.0;
    double perThread = 0.0;
    double accumulation = 0.0;
    double total(int threads) const { return shared + perThread * threads; }
};
MemoryEstimate estimateMemory(const int dims[3], const int targetDims[3], double sessionBytes);

// An uninitialised float buffer for the patch threads' large arrays, aligned to 2 MB and marked for
// transparent huge pages where the system allows them on request, so that first touching it
// costs one page fault per 2 MB instead of one per 4 kB. Throws std::bad_alloc.
class LargeBuffer {
public:
    explicit LargeBuffer(size_t count);
    ~LargeBuffer();
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    float* data() const { return values; }
    size_t size() const { return count; }

private:
    float* values = nullptr;
    size_t count = 0;
};

// Threads that fit into `available` bytes, at most `wanted`; 0 when not even one fits.
int threadsThatFit(const MemoryEstimate& estimate, double available, int wanted);

// Voxels per value of a label map, counted by the extraction as it makes the map and kept with
// it (in its field data): whoever lists the organs then needs no pass of its own over the map.
using LabelCounts = std::array<int64_t, 256>;
LabelCounts countLabels(const std::vector<uint8_t>& labels);
void attachLabelCounts(vtkImageData* labels, const LabelCounts& counts);
// The counts kept with `labels` when they are there and fit it: an 8-bit map whose voxels they
// sum to, none negative.
std::optional<LabelCounts> attachedLabelCounts(vtkImageData* labels);

} // namespace organ
