// Carrying one slice of a volume into model space and model logits back to slice space.
//
// Planes: 0 axial (slice axis z, pixel (c, r) = voxel (c, r, s)), 1 coronal (voxel (c, s, r)),
// 2 sagittal (voxel (s, c, r)). The model input is 3 x S x S floats, channel-major, with the
// resized slice in the top-left corner of every channel and 0.0 elsewhere (padding on the right
// and at the bottom, never centred). All functions are pure and may run on any thread.
#pragma once

#include <vtkSmartPointer.h>

#include <vector>

class vtkImageData;

// Where the slice lies in the model input, travelling with every embedding made from it.
struct SliceModelGeometry {
    float scale = 0.0f;    // S / max(sliceWidth, sliceHeight)
    int resizedWidth = 0;  // sliceWidth * scale, rounded, clamped to [1, S]
    int resizedHeight = 0;
    int sliceWidth = 0;    // slice size in voxels
    int sliceHeight = 0;
};

// Number of slices of a plane (any other plane counts as axial).
int planeSliceCount(const int dims[3], int plane);
// Width and height of a slice of a plane (any other plane counts as axial).
void planeSliceSize(const int dims[3], int plane, int& width, int& height);

// The slice as a row-major float plane of voxel values (component 0 of the active scalars).
// Empty when the image has no scalars or the slice lies outside the volume.
std::vector<float> extractSlice(vtkImageData* image, int plane, int slice, int& width, int& height);

// Bilinear resampling with pixel centres aligned and no smoothing before shrinking.
std::vector<float> resizeBilinear(const std::vector<float>& source, int sourceWidth, int sourceHeight,
                                  int targetWidth, int targetHeight);

// The top-left cropWidth x cropHeight corner of a logit grid (rows rowStride floats apart),
// resized to the target size, as a new 8-bit image of 0 and 1 (1 where the logit is above 0).
vtkSmartPointer<vtkImageData> maskFromLogits(const float* logits, int cropWidth, int cropHeight,
                                             int targetWidth, int targetHeight, int rowStride);

// Which model the input is made for.
enum class SliceModel { LiteMedSAM, MedSAM2 };

// Model side of each family: 256 for LiteMedSAM, 512 for MedSAM2.
int modelInputSide(SliceModel model);

// Windows the slice three times (widths W, 1.5 W, 2 W around the level), resizes it and builds the
// model input. A window width <= 0 stands for level 40, width 400. Empty for an unreadable slice.
std::vector<float> preprocessSliceFor(SliceModel model, vtkImageData* image, int plane, int slice,
                                      int windowLevel, int windowWidth, SliceModelGeometry& geometry);
