// The AI preview after the preview drawer's post-processing, built from the unprocessed preview
// and the slices a propagation collected.
//
// Every step works on one slice of the preview's plane: the source slice is cleaned (largest
// region kept, holes filled, as chosen), each propagated slice in ascending order is merged
// (mergeSliceIntoVolume) and cleaned, then the source slice is dilated and eroded with a 3 x 3
// square the given number of times. The preview therefore differs from zero only on the slices
// the steps touch and the slice the unprocessed preview was written on: those are computed one
// by one and written into a new image whose other voxels are memory the system hands out zeroed,
// so neither the computation nor the new image costs a pass over the volume. The result is the
// one the mask algorithms give when run on a copy of the whole preview.
#pragma once

#include "MaskImageSupport.h"

#include <QMap>

#include <vtkSmartPointer.h>

#include <memory>
#include <vector>

class vtkImageData;

struct PreviewPostProcessing
{
    bool keepLargest = false;
    bool fillHoles = false;
    int dilateSteps = 0;
    int erodeSteps = 0;

    bool operator==(const PreviewPostProcessing& other) const
    {
        return keepLargest == other.keepLargest && fillHoles == other.fillHoles &&
               dilateSteps == other.dilateSteps && erodeSteps == other.erodeSteps;
    }
};

// One slice of a post-processed preview as a pass computed it: its pixels (in copySliceOut's
// order) and what they were computed from. The results of successive passes share the slices
// whose inputs did not change, so a pass computes, and writes into an image, only the slices
// that did.
struct PreviewSlab
{
    // The preview the slice belongs to (0: none, never shared).
    quint64 preview = 0;
    // The propagated answer merged in (null: none), whether the slice holds the unprocessed
    // preview's voxels (its written slice) and whether it is the source slice.
    vtkSmartPointer<vtkImageData> answer;
    bool base = false;
    bool source = false;
    PreviewPostProcessing steps;
    std::vector<std::uint8_t> pixels;

    bool sameInputs(const PreviewSlab& other) const
    {
        return preview != 0 && preview == other.preview && answer == other.answer && base == other.base &&
               source == other.source && steps == other.steps;
    }
};

struct PostProcessedPreview
{
    // A new image on the unprocessed preview's grid (one reference, the caller's); null for a
    // null preview.
    vtkSmartPointer<vtkImageData> image;
    // Slices of `plane` outside which `image` holds no set voxel, ascending; unused when `whole`
    // (the image was made as a whole copy, its set voxels may lie anywhere).
    std::vector<int> slices;
    int plane = -1;
    bool whole = false;
    // The pixels of each of `slices`, in the same order (none when `whole`).
    std::vector<std::shared_ptr<const PreviewSlab>> slabs;
};

// `base`: the unprocessed preview, read only; `baseSlice`: the one slice of `plane` that holds
// its set voxels, or -1 when they may lie anywhere. `propagated`: answered slice images by slice
// index. When the plane, the base slice, the source slice or a propagated slice lies outside the
// preview's grid (the algorithms then work on the whole volume), or `base` is no 8-bit mask, the
// steps run on a whole copy of `base`, as the algorithms define them.
//
// `recycled`: an earlier result nobody else holds any more (the image and its voxels referenced
// by `recycled` alone). When it lies on the base's grid and its slices are known, the result is
// written into it (its old slices cleared) instead of new memory: a propagation's answers then
// meet pages already backed rather than faulting in fresh ones. Otherwise it is let go. Its
// slices that already hold what this pass computes for them are left as they are.
//
// `previewId` (not 0) names the preview: a slice whose inputs are those of a slab of `latest` or
// `recycled` made for the same preview takes that slab instead of being computed again (the
// unprocessed preview must then be the same on that slice, as it is for one preview).
PostProcessedPreview postProcessPreview(vtkImageData* base, int baseSlice, int plane, int sourceSlice,
                                        const QMap<int, vtkSmartPointer<vtkImageData>>& propagated,
                                        const PreviewPostProcessing& steps,
                                        PostProcessedPreview recycled = {},
                                        const PostProcessedPreview* latest = nullptr, quint64 previewId = 0);

// Whether postProcessPreview, given `recycled`, writes its result into `recycled.image` on
// `base`'s grid rather than into new memory.
bool writesInto(const PostProcessedPreview& recycled, vtkImageData* base);

// The slices of `preview` that may hold set voxels (anywhere when `whole` or without an image).
maskforge::WrittenSlices writtenSlicesOf(const PostProcessedPreview& preview);

// The facts of `preview.image` (its set voxels, their extent, the slices of constant z holding
// them), from its slabs alone; not known when it was made as a whole copy or has no slabs.
maskforge::MaskFacts factsOf(const PostProcessedPreview& preview);

// A new image with the voxels of `preview.image`, written only on its slices (a whole copy when
// `whole`); null for a null image.
vtkSmartPointer<vtkImageData> copyPostProcessedPreview(const PostProcessedPreview& preview);

// Makes `target`'s voxels those of `preview.image` in place, as `copyPostProcessedPreview` would
// in a new image: the slices `targetWritten` names are cleared, the preview's slices written.
// Only when `target` lies on the preview's grid (extent, spacing, origin, direction), alone holds its voxels
// (no other image shares them), `targetWritten` names its slices and the preview's slices are known; false,
// `target` untouched, otherwise.
//
// `targetHolds` (indexed by slice, may be shorter): slabs whose pixels `target` is known to hold
// exactly on that slice of the preview's plane; such a slice of the preview is not written again.
bool writePostProcessedPreviewInto(const PostProcessedPreview& preview, vtkImageData* target,
                                   const maskforge::WrittenSlices& targetWritten,
                                   const std::vector<const PreviewSlab*>& targetHolds = {});
