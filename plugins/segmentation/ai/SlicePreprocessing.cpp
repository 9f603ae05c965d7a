// Slice extraction, windowing, resampling and logit thresholding of the prompt models.
#include "SlicePreprocessing.h"

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Turns one plane of a volume into the three-channel tensor a slice model takes, and a model's
// logit grid back into a byte mask. On the way in, preprocessSliceFor gets raw values from
// extractSlice, windows them once per channel, resizes each result with resizeBilinear and writes
// it to the tensor, scaled as the model needs. On the way back, maskFromLogits cuts a corner out
// of the grid, enlarges or shrinks it with the same resizeBilinear and thresholds it. No state is
// kept between calls; what a caller needs later about the slice's placement is in the
// SliceModelGeometry it passed in.
constexpr int kDefaultWindowLevel = 40;
constexpr int kDefaultWindowWidth = 400;
// Indexed by channel, so each of the three windows is normalised with its own mean and deviation.
constexpr float kImageNetMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kImageNetStd[3] = {0.229f, 0.224f, 0.225f};

// Reads raw memory without bounds checks, so the slice index and tuple count must be checked
// before the call, and out must already hold width * height floats. The steps count voxels;
// multiplying by components skips the other interleaved values.
template <typename T>
void gather(const T* data, int components, std::vector<float>& out, int width, int height,
            vtkIdType origin, vtkIdType columnStep, vtkIdType rowStep)
{
    for (int r = 0; r < height; ++r) {
        vtkIdType voxel = origin + r * rowStep;
        float* row = out.data() + static_cast<size_t>(r) * width;
        for (int c = 0; c < width; ++c, voxel += columnStep)
            row[c] = static_cast<float>(data[voxel * components]);
    }
}

} // namespace

int planeSliceCount(const int dims[3], int plane)
{
    switch (plane) {
    case 1: return dims[1];
    case 2: return dims[0];
    default: return dims[2];
    }
}

void planeSliceSize(const int dims[3], int plane, int& width, int& height)
{
    switch (plane) {
    case 1: width = dims[0]; height = dims[2]; break;
    case 2: width = dims[1]; height = dims[2]; break;
    default: width = dims[0]; height = dims[1]; break;
    }
}

std::vector<float> extractSlice(vtkImageData* image, int plane, int slice, int& width, int& height)
{
    // Zeroed first and set only at the end, so each early return reports a 0 x 0 slice with its
    // empty vector.
    width = height = 0;
    if (!image)
        return {};
    vtkDataArray* scalars = image->GetPointData() ? image->GetPointData()->GetScalars() : nullptr;
    int dims[3];
    image->GetDimensions(dims);
    if (!scalars || dims[0] <= 0 || dims[1] <= 0 || dims[2] <= 0)
        return {};
    if (slice < 0 || slice >= planeSliceCount(dims, plane))
        return {};
    const vtkIdType X = dims[0];
    const vtkIdType XY = static_cast<vtkIdType>(dims[0]) * dims[1];
    // The typed branches below read through a bare pointer, so a scalar array shorter than the
    // dimensions promise is refused here.
    if (scalars->GetNumberOfTuples() < XY * dims[2])
        return {};
    int w = 0, h = 0;
    planeSliceSize(dims, plane, w, h);
    vtkIdType origin = 0, columnStep = 1, rowStep = X;
    // With dims 10 x 20 x 30, coronal slice 5 starts at voxel 50 and steps 1 per column and 200
    // per row; sagittal slice 3 starts at voxel 3 and steps 10 and 200.
    switch (plane) {
    case 1: origin = slice * X; columnStep = 1; rowStep = XY; break;
    case 2: origin = slice; columnStep = X; rowStep = XY; break;
    default: origin = slice * XY; columnStep = 1; rowStep = X; break;
    }
    std::vector<float> out(static_cast<size_t>(w) * h);
    const int components = scalars->GetNumberOfComponents();
    // Three integer types are read directly; any other type goes through GetComponent, which
    // converts each value at the cost of a call per voxel.
    switch (scalars->GetDataType()) {
    case VTK_SHORT:
        gather(static_cast<const int16_t*>(scalars->GetVoidPointer(0)), components, out, w, h, origin,
               columnStep, rowStep);
        break;
    case VTK_UNSIGNED_SHORT:
        gather(static_cast<const uint16_t*>(scalars->GetVoidPointer(0)), components, out, w, h,
               origin, columnStep, rowStep);
        break;
    case VTK_UNSIGNED_CHAR:
        gather(static_cast<const uint8_t*>(scalars->GetVoidPointer(0)), components, out, w, h, origin,
               columnStep, rowStep);
        break;
    default:
        for (int r = 0; r < h; ++r) {
            vtkIdType voxel = origin + r * rowStep;
            for (int c = 0; c < w; ++c, voxel += columnStep)
                out[static_cast<size_t>(r) * w + c] = static_cast<float>(scalars->GetComponent(voxel, 0));
        }
        break;
    }
    width = w;
    height = h;
    return out;
}

// Each target pixel blends four source pixels, first along x in two rows, then along y between
// them. Shrinking by more than two therefore skips source pixels.
std::vector<float> resizeBilinear(const std::vector<float>& source, int sourceWidth, int sourceHeight,
                                  int targetWidth, int targetHeight)
{
    std::vector<float> target(static_cast<size_t>(std::max(0, targetWidth)) * std::max(0, targetHeight));
    // Unusable source data gives a plane of zeros in the requested size, not an empty vector; only
    // a target side of zero or less gives an empty one.
    if (target.empty() || sourceWidth <= 0 || sourceHeight <= 0 ||
        source.size() < static_cast<size_t>(sourceWidth) * sourceHeight)
        return target;
    const float ratioY = static_cast<float>(sourceHeight) / static_cast<float>(targetHeight);
    const float ratioX = static_cast<float>(sourceWidth) / static_cast<float>(targetWidth);
    // Column sampling is the same for every row.
    std::vector<int> x0s(targetWidth), x1s(targetWidth);
    std::vector<float> fxs(targetWidth);
    for (int j = 0; j < targetWidth; ++j) {
        // Going from 4 columns to 2, target column 0 samples at 2 * 0.5 - 0.5 = 0.5, halfway
        // between source columns 0 and 1. When enlarging, the first columns fall below 0 and are
        // held at the edge.
        float sx = ratioX * (static_cast<float>(j) + 0.5f) - 0.5f;
        if (sx < 0.0f)
            sx = 0.0f;
        const int x0 = static_cast<int>(sx);
        x0s[j] = x0;
        // At the last source column both neighbours are the same pixel, which repeats the edge
        // instead of reading past the row.
        x1s[j] = std::min(x0 + 1, sourceWidth - 1);
        fxs[j] = sx - static_cast<float>(x0);
    }
    for (int i = 0; i < targetHeight; ++i) {
        float sy = ratioY * (static_cast<float>(i) + 0.5f) - 0.5f;
        if (sy < 0.0f)
            sy = 0.0f;
        const int y0 = static_cast<int>(sy);
        const int y1 = std::min(y0 + 1, sourceHeight - 1);
        const float fy = sy - static_cast<float>(y0);
        const float* row0 = source.data() + static_cast<size_t>(y0) * sourceWidth;
        const float* row1 = source.data() + static_cast<size_t>(y1) * sourceWidth;
        float* out = target.data() + static_cast<size_t>(i) * targetWidth;
        for (int j = 0; j < targetWidth; ++j) {
            const float fx = fxs[j];
            const float top = (1.0f - fx) * row0[x0s[j]] + fx * row0[x1s[j]];
            const float bottom = (1.0f - fx) * row1[x0s[j]] + fx * row1[x1s[j]];
            out[j] = (1.0f - fy) * top + fy * bottom;
        }
    }
    return target;
}

// Resizes the logits before thresholding, so the outline can fall between grid points: halfway
// between logits -1 and 3 the value is 1, which is inside. The buffer must reach (cropHeight - 1)
// * rowStride + cropWidth floats.
vtkSmartPointer<vtkImageData> maskFromLogits(const float* logits, int cropWidth, int cropHeight,
                                             int targetWidth, int targetHeight, int rowStride)
{
    if (!logits || cropWidth <= 0 || cropHeight <= 0 || targetWidth <= 0 || targetHeight <= 0)
        return nullptr;
    std::vector<float> crop(static_cast<size_t>(cropWidth) * cropHeight);
    // Packs the rows tightly, because resizeBilinear takes the width as the distance between rows.
    for (int r = 0; r < cropHeight; ++r)
        std::memcpy(crop.data() + static_cast<size_t>(r) * cropWidth,
                    logits + static_cast<size_t>(r) * rowStride, sizeof(float) * cropWidth);
    const std::vector<float> resized = resizeBilinear(crop, cropWidth, cropHeight, targetWidth, targetHeight);
    auto mask = vtkSmartPointer<vtkImageData>::New();
    mask->SetDimensions(targetWidth, targetHeight, 1);
    mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    auto* out = static_cast<uint8_t*>(mask->GetScalarPointer());
    // One component and one slice, so the mask's voxels run in the same row-major order as the
    // resized plane.
    for (size_t i = 0; i < resized.size(); ++i)
        out[i] = resized[i] > 0.0f ? 1 : 0;
    return mask;
}

int modelInputSide(SliceModel model)
{
    return model == SliceModel::MedSAM2 ? 512 : 256;
}

std::vector<float> preprocessSliceFor(SliceModel model, vtkImageData* image, int plane, int slice,
                                      int windowLevel, int windowWidth, SliceModelGeometry& geometry)
{
    // Reset before anything can fail, so an empty result never comes with the geometry of an
    // earlier slice.
    geometry = SliceModelGeometry{};
    // Both values are replaced together; the caller's level is dropped when its width is unusable.
    if (windowWidth <= 0) {
        windowLevel = kDefaultWindowLevel;
        windowWidth = kDefaultWindowWidth;
    }
    int width = 0, height = 0;
    const std::vector<float> plainSlice = extractSlice(image, plane, slice, width, height);
    if (plainSlice.empty())
        return {};
    const int side = modelInputSide(model);
    // Fitting the longer side keeps the aspect ratio: 512 x 300 on a side of 256 gives scale 0.5
    // and 256 x 150.
    const float scale = static_cast<float>(side) / static_cast<float>(std::max(width, height));
    // The lower bound matters for thin slices: 1 x 1000 on 256 would round its width of 0.256 to
    // 0. The upper bound keeps each row inside the channel.
    const int resizedWidth =
        std::clamp(static_cast<int>(std::lround(static_cast<float>(width) * scale)), 1, side);
    const int resizedHeight =
        std::clamp(static_cast<int>(std::lround(static_cast<float>(height) * scale)), 1, side);
    geometry = {scale, resizedWidth, resizedHeight, width, height};

    const size_t channelSize = static_cast<size_t>(side) * side;
    // Padding keeps this 0. For MedSAM2 that is not the darkest value, which normalises to about
    // -2.12 in channel 0.
    std::vector<float> tensor(3 * channelSize, 0.0f);
    const float level = static_cast<float>(windowLevel);
    // Level 40 and width 400 give the ranges -160 to 240, -260 to 340 and -360 to 440.
    const float widths[3] = {static_cast<float>(windowWidth), 1.5f * windowWidth, 2.0f * windowWidth};
    std::vector<float> windowed(plainSlice.size());
    for (int c = 0; c < 3; ++c) {
        const float lower = level - widths[c] / 2.0f;
        const float upper = level + widths[c] / 2.0f;
        float range = upper - lower;
        if (model == SliceModel::LiteMedSAM && range <= 0.000001f)
            range = 1.0f;
        const float factor = model == SliceModel::MedSAM2 ? 255.0f : 1.0f;
        for (size_t i = 0; i < plainSlice.size(); ++i) {
            // Clipping comes before resizing, so an extreme voxel such as metal cannot pull its
            // neighbours beyond the window when they are blended.
            const float v = std::max(std::min(plainSlice[i], upper), lower);
            windowed[i] = (v - lower) / range * factor;
        }
        const std::vector<float> resized = resizeBilinear(windowed, width, height, resizedWidth, resizedHeight);
        float* channel = tensor.data() + c * channelSize;
        for (int r = 0; r < resizedHeight; ++r) {
            const float* in = resized.data() + static_cast<size_t>(r) * resizedWidth;
            float* out = channel + static_cast<size_t>(r) * side;
            // LiteMedSAM takes the windowed values from 0 to 1 as they are.
            if (model == SliceModel::LiteMedSAM) {
                std::copy(in, in + resizedWidth, out);
            } else {
                // MedSAM2 values arrive as 0 to 255: 127.5 in channel 0 becomes (0.5 - 0.485) /
                // 0.229, about 0.066.
                const float inverseStd = 1.0f / kImageNetStd[c];
                for (int k = 0; k < resizedWidth; ++k)
                    out[k] = (in[k] / 255.0f - kImageNetMean[c]) * inverseStd;
            }
        }
    }
    return tensor;
}
