#include "AIPreviewPostProcessing.h"

#include "AIPreviewAssembly.h"
#include "MaskComponents.h"
#include "MaskImageSupport.h"
#include "MaskMorphology.h"

#include "data/OrderedParallel.h"

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkMatrix3x3.h>
#include <vtkPointData.h>

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>

using maskforge::isMaskImage;
using maskforge::maskVoxels;

namespace {

constexpr int kKernel = 3;

// Replaces `work` with the result of a mask algorithm (a new image owned by the caller); a null
// result leaves `work` as it is.
void replaceWith(vtkSmartPointer<vtkImageData>& work, vtkImageData* result)
{
    if (result)
        work.TakeReference(result);
}

// The steps of one slice (`slice` of the image's `plane`, or the whole volume when the slice is
// outside the grid), applied to `work` in the drawer's order.
struct SliceSteps
{
    const PreviewPostProcessing& steps;
    int plane;

    void clean(vtkSmartPointer<vtkImageData>& work, int slice) const
    {
        if (steps.keepLargest)
            replaceWith(work, keepLargestMaskComponent(work, plane, slice));
        if (steps.fillHoles)
            replaceWith(work, fillMaskHoles(work, plane, slice));
    }
    void morph(vtkSmartPointer<vtkImageData>& work, int slice) const
    {
        for (int i = 0; i < steps.dilateSteps; ++i)
            replaceWith(work, dilateMask(work, kKernel, plane, slice));
        for (int i = 0; i < steps.erodeSteps; ++i)
            replaceWith(work, erodeMask(work, kKernel, plane, slice));
    }
};

// The parallel passes started on this thread while it lives (OpenMP teams and shared runs) run on
// this thread alone. A slice is small work: waking threads for each pass of the algorithms would
// cost more than the passes (and far more while the AI engine's threads hold the cores).
class OnThisThreadAlone
{
public:
    OnThisThreadAlone() { omp_set_num_threads(1); }
    ~OnThisThreadAlone() { omp_set_num_threads(team); }
    OnThisThreadAlone(const OnThisThreadAlone&) = delete;
    OnThisThreadAlone& operator=(const OnThisThreadAlone&) = delete;

private:
    const int team = omp_get_max_threads();
    const OrderedParallel::AloneOnThisThread sharedRunsAlone;
};

PostProcessedPreview onWholeCopy(vtkImageData* base, int plane, int sourceSlice,
                                 const QMap<int, vtkSmartPointer<vtkImageData>>& propagated, const SliceSteps& run)
{
    PostProcessedPreview out;
    out.whole = true;
    vtkSmartPointer<vtkImageData> work = maskforge::copyOfImage(base);
    run.clean(work, sourceSlice);
    for (auto it = propagated.cbegin(); it != propagated.cend(); ++it) { // ascending slices
        mergeSliceIntoVolume(work, plane, it.key(), it.value());
        run.clean(work, it.key());
    }
    run.morph(work, sourceSlice);
    out.image = work;
    return out;
}

// True when `a` and `b` have the same extent, spacing, origin and direction matrix.
bool sameGrid(vtkImageData* a, vtkImageData* b)
{
    const int* ea = a->GetExtent();
    const int* eb = b->GetExtent();
    if (!std::equal(ea, ea + 6, eb))
        return false;
    for (int i = 0; i < 3; ++i)
        if (a->GetSpacing()[i] != b->GetSpacing()[i] || a->GetOrigin()[i] != b->GetOrigin()[i])
            return false;
    const double* da = a->GetDirectionMatrix()->GetData();
    const double* db = b->GetDirectionMatrix()->GetData();
    return std::equal(da, da + 9, db);
}

// Clears slices `slices` along `axis` of a mask, except those `keep` names (the caller writes
// them whole next).
void clearSlices(vtkImageData* mask, int axis, const std::vector<int>& slices, int keepAxis, const std::set<int>& keep)
{
    int dims[3];
    mask->GetDimensions(dims);
    int width = 0, height = 0;
    maskforge::sliceExtent(dims, axis, width, height);
    const std::vector<std::uint8_t> zeros(std::size_t(width) * std::size_t(height), 0);
    for (const int slice : slices)
        if (axis != keepAxis || !keep.count(slice))
            maskforge::copySliceIn(maskVoxels(mask), dims, slice, axis, zeros.data());
}

// The slices `written` marks, ascending.
std::vector<int> markedSlices(const maskforge::WrittenSlices& written)
{
    std::vector<int> slices;
    for (std::size_t i = 0; i < written.marks.size(); ++i)
        if (written.marks[i])
            slices.push_back(int(i));
    return slices;
}

// `recycled.image` with its known slices cleared (but those of `keep` along `axis`), to be
// written on `base`'s grid; null when it cannot serve.
vtkSmartPointer<vtkImageData> reusedImage(PostProcessedPreview recycled, vtkImageData* base, int axis,
                                          const std::set<int>& keep)
{
    if (!writesInto(recycled, base))
        return nullptr;
    vtkSmartPointer<vtkImageData> image = std::move(recycled.image);
    clearSlices(image, 2 - recycled.plane, recycled.slices, axis, keep);
    return image;
}

// Copies the slices of `preview` (its slices known) into `target` on the same grid, but those
// `holds` (indexed by slice) says it holds already.
void copyPreviewSlices(const PostProcessedPreview& preview, vtkImageData* target,
                       const std::vector<const PreviewSlab*>& holds = {})
{
    int dims[3];
    preview.image->GetDimensions(dims);
    const int axis = 2 - preview.plane;
    int width = 0, height = 0;
    maskforge::sliceExtent(dims, axis, width, height);
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    std::vector<std::uint8_t> buffer;
    for (std::size_t i = 0; i < preview.slices.size(); ++i) {
        const int slice = preview.slices[i];
        const PreviewSlab* slab = i < preview.slabs.size() ? preview.slabs[i].get() : nullptr;
        if (slab && std::size_t(slice) < holds.size() && holds[std::size_t(slice)] == slab)
            continue;
        if (slab && slab->pixels.size() == pixels) {
            maskforge::copySliceIn(maskVoxels(target), dims, slice, axis, slab->pixels.data());
            continue;
        }
        buffer.resize(pixels);
        maskforge::copySliceOut(maskVoxels(preview.image), dims, slice, axis, buffer.data());
        maskforge::copySliceIn(maskVoxels(target), dims, slice, axis, buffer.data());
    }
    target->Modified();
}

} // namespace

PostProcessedPreview postProcessPreview(vtkImageData* base, int baseSlice, int plane, int sourceSlice,
                                        const QMap<int, vtkSmartPointer<vtkImageData>>& propagated,
                                        const PreviewPostProcessing& steps, PostProcessedPreview recycled,
                                        const PostProcessedPreview* latest, quint64 previewId)
{
    if (!base)
        return {};
    const SliceSteps run{steps, plane};
    if (!isMaskImage(base) || plane < 0 || plane > 2)
        return onWholeCopy(base, plane, sourceSlice, propagated, run);
    int dims[3];
    base->GetDimensions(dims);
    const int axis = 2 - plane;
    const int count = maskforge::sliceCount(dims, axis);
    const auto inside = [count](int slice) { return slice >= 0 && slice < count; };
    if (!inside(baseSlice) || !inside(sourceSlice))
        return onWholeCopy(base, plane, sourceSlice, propagated, run);
    std::set<int> slices{baseSlice, sourceSlice};
    for (auto it = propagated.cbegin(); it != propagated.cend(); ++it) {
        if (!inside(it.key()))
            return onWholeCopy(base, plane, sourceSlice, propagated, run);
        slices.insert(it.key());
    }

    // Slabs computed for this preview before, by slice: those of the latest result first.
    std::map<int, std::vector<std::shared_ptr<const PreviewSlab>>> earlier;
    for (const PostProcessedPreview* result :
         std::initializer_list<const PostProcessedPreview*>{latest, &recycled})
        if (previewId != 0 && result && result->plane == plane &&
            result->slabs.size() == result->slices.size())
            for (std::size_t i = 0; i < result->slices.size(); ++i)
                earlier[result->slices[i]].push_back(result->slabs[i]);
    // What the recycled image holds on each slice of this plane, when it is written into. Its
    // slabs are held for the whole pass: one freed while the pass runs could be followed by a new
    // slab at the same address, which would then seem held already.
    const std::vector<std::shared_ptr<const PreviewSlab>> recycledSlabs = recycled.slabs;
    std::map<int, const PreviewSlab*> held;
    if (recycled.plane == plane && recycledSlabs.size() == recycled.slices.size())
        for (std::size_t i = 0; i < recycled.slices.size(); ++i)
            held[recycled.slices[i]] = recycledSlabs[i].get();

    PostProcessedPreview out;
    out.plane = plane;
    out.image = reusedImage(std::move(recycled), base, axis, slices);
    if (!out.image) {
        held.clear();
        out.image = newPreviewVolume(base);
    }
    if (!isMaskImage(out.image))
        return onWholeCopy(base, plane, sourceSlice, propagated, run);
    int width = 0, height = 0;
    maskforge::sliceExtent(dims, axis, width, height);
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    // A volume one voxel thick along the slice axis: its voxels are the slice's pixels in the
    // order copySliceOut gives them, and the algorithms treat its slice 0 as they treat any
    // slice of the preview (the steps of a slice never look at another).
    int slabDims[3] = {dims[0], dims[1], dims[2]};
    slabDims[axis] = 1;
    const OnThisThreadAlone alone;
    for (const int slice : slices) {
        PreviewSlab wanted;
        wanted.preview = previewId;
        wanted.answer = propagated.value(slice);
        wanted.base = slice == baseSlice;
        wanted.source = slice == sourceSlice;
        wanted.steps = steps;
        std::shared_ptr<const PreviewSlab> slab;
        for (const std::shared_ptr<const PreviewSlab>& candidate : earlier[slice])
            if (candidate && candidate->sameInputs(wanted) && candidate->pixels.size() == pixels) {
                slab = candidate;
                break;
            }
        if (!slab) {
            auto image = vtkSmartPointer<vtkImageData>::New();
            image->SetDimensions(slabDims);
            image->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
            if (wanted.base)
                maskforge::copySliceOut(maskVoxels(base), dims, slice, axis, maskVoxels(image));
            else
                std::memset(maskVoxels(image), 0, pixels);
            vtkSmartPointer<vtkImageData> work = image;
            if (wanted.source)
                run.clean(work, 0);
            if (propagated.contains(slice)) {
                mergeSliceIntoVolume(work, plane, 0, wanted.answer);
                run.clean(work, 0);
            }
            if (wanted.source)
                run.morph(work, 0);
            wanted.pixels.assign(maskVoxels(work), maskVoxels(work) + pixels);
            slab = std::make_shared<const PreviewSlab>(std::move(wanted));
        }
        // The recycled image holds that very slab there already (from the pass that wrote it).
        if (held[slice] != slab.get())
            maskforge::copySliceIn(maskVoxels(out.image), dims, slice, axis, slab->pixels.data());
        out.slices.push_back(slice);
        out.slabs.push_back(std::move(slab));
    }
    out.image->Modified();
    return out;
}

bool writesInto(const PostProcessedPreview& recycled, vtkImageData* base)
{
    vtkImageData* image = recycled.image;
    // The caller's reference is the only one (it hands it over).
    if (!image || !base || recycled.whole || image->GetReferenceCount() != 1 ||
        !maskforge::voxelsHeldAlone(image) || !isMaskImage(image) || !sameGrid(image, base) ||
        recycled.plane < 0 || recycled.plane > 2)
        return false;
    int dims[3];
    image->GetDimensions(dims);
    const int count = maskforge::sliceCount(dims, 2 - recycled.plane);
    return std::none_of(recycled.slices.begin(), recycled.slices.end(),
                        [count](int s) { return s < 0 || s >= count; });
}

maskforge::WrittenSlices writtenSlicesOf(const PostProcessedPreview& preview)
{
    maskforge::WrittenSlices written;
    if (!preview.image || preview.whole)
        return written;
    int dims[3];
    preview.image->GetDimensions(dims);
    const int axis = 2 - preview.plane;
    if (axis < 0 || axis > 2)
        return written;
    written.reset(axis, dims[axis]);
    for (const int slice : preview.slices)
        written.mark(slice);
    return written;
}

maskforge::MaskFacts factsOf(const PostProcessedPreview& preview)
{
    if (!preview.image || preview.whole || preview.slabs.size() != preview.slices.size())
        return {};
    int dims[3];
    preview.image->GetDimensions(dims);
    int width = 0, height = 0;
    maskforge::sliceExtent(dims, 2 - preview.plane, width, height);
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    return maskforge::factsOfSlicePixels(
        dims, writtenSlicesOf(preview), [&](int slice) -> const std::uint8_t* {
            const auto at = std::find(preview.slices.begin(), preview.slices.end(), slice);
            const PreviewSlab* slab = at == preview.slices.end()
                                          ? nullptr
                                          : preview.slabs[std::size_t(at - preview.slices.begin())].get();
            return slab && slab->pixels.size() == pixels ? slab->pixels.data() : nullptr;
        });
}

vtkSmartPointer<vtkImageData> copyPostProcessedPreview(const PostProcessedPreview& preview)
{
    if (!preview.image)
        return nullptr;
    if (preview.whole)
        return maskforge::copyOfImage(preview.image);
    vtkSmartPointer<vtkImageData> copy = newPreviewVolume(preview.image);
    if (!isMaskImage(copy) || !isMaskImage(preview.image))
        return maskforge::copyOfImage(preview.image);
    copyPreviewSlices(preview, copy);
    return copy;
}

bool writePostProcessedPreviewInto(const PostProcessedPreview& preview, vtkImageData* target,
                                   const maskforge::WrittenSlices& targetWritten,
                                   const std::vector<const PreviewSlab*>& targetHolds)
{
    if (!target || !preview.image || preview.whole || preview.plane < 0 || preview.plane > 2 ||
        !isMaskImage(target) || !isMaskImage(preview.image) || !sameGrid(target, preview.image) ||
        !maskforge::voxelsHeldAlone(target) || targetWritten.anywhere())
        return false;
    int dims[3];
    target->GetDimensions(dims);
    if (targetWritten.marks.size() != std::size_t(maskforge::sliceCount(dims, targetWritten.axis)))
        return false;
    clearSlices(target, targetWritten.axis, markedSlices(targetWritten), 2 - preview.plane,
                std::set<int>(preview.slices.begin(), preview.slices.end()));
    // What the target holds is known on slices of the preview's plane, left uncleared above.
    copyPreviewSlices(preview, target,
                      targetWritten.axis == 2 - preview.plane ? targetHolds
                                                              : std::vector<const PreviewSlab*>());
    return true;
}
