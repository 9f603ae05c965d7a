// Whole masks made or replaced by the actions of the segmentation plug-in without a pass over the
// volume: the AI preview's post-processing (on every propagated answer) computed slice by slice
// against the same steps on a whole copy, voxel for voxel; and, on a study-sized grid, how much
// of each new mask's memory the action touched (pages the system has mapped, read by mincore):
// an empty mask ("新建"), a kept preview ("保留为新"), a post-processed preview and its shown copy,
// a Boolean result, an imported mask and an organ label map handed over.
#include "MaskTestSupport.h"
#include "PageResidency.h"
#include "TestSupport.h"

#include "AIPreviewAssembly.h"
#include "AIPreviewPostProcessing.h"
#include "MaskBoolean.h"
#include "MaskImageSupport.h"
#include "MaskComponents.h"
#include "MaskManager.h"
#include "MaskMorphology.h"

#include "data/DBVolume.h"
#include "foundation/BackgroundPool.h"

#include <QMap>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <vtkDataArray.h>
#include <vtkMatrix3x3.h>
#include <vtkPointData.h>
#include <vtkUnsignedCharArray.h>
#include <vtkWeakPointer.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace masktest;

namespace {

using Slices = QMap<int, vtkSmartPointer<vtkImageData>>;

// The post-processing as the algorithms define it, on a whole copy of the preview.
Image wholeVolumeSteps(vtkImageData* base, int plane, int source, const Slices& propagated,
                       const PreviewPostProcessing& steps)
{
    Image work = copyOf(base);
    const auto take = [&work](vtkImageData* result) {
        if (result)
            work = adopt(result);
    };
    const auto clean = [&](int slice) {
        if (steps.keepLargest)
            take(keepLargestMaskComponent(work, plane, slice));
        if (steps.fillHoles)
            take(fillMaskHoles(work, plane, slice));
    };
    clean(source);
    for (auto it = propagated.cbegin(); it != propagated.cend(); ++it) {
        mergeSliceIntoVolume(work, plane, it.key(), it.value());
        clean(it.key());
    }
    for (int i = 0; i < steps.dilateSteps; ++i)
        take(dilateMask(work, 3, plane, source));
    for (int i = 0; i < steps.erodeSteps; ++i)
        take(erodeMask(work, 3, plane, source));
    return work;
}

// Noise of 1s and 255s: at this density a large region with holes, and islands around it.
void scatter(std::uint8_t* pixels, std::size_t count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uniform(0, 1);
    for (std::size_t i = 0; i < count; ++i)
        pixels[i] = uniform(rng) < 0.56 ? (uniform(rng) < 0.5 ? 1 : 255) : 0;
}

// An answered slice of `width` x `height` pixels.
vtkSmartPointer<vtkImageData> answer(int width, int height, unsigned seed)
{
    Image image = makeMask(width, height, 1);
    scatter(voxels(image), std::size_t(width) * height, seed);
    return image;
}

void planeSize(const int dims[3], int plane, int& width, int& height)
{
    width = plane == 2 ? dims[1] : dims[0];
    height = plane == 0 ? dims[1] : dims[2];
}

// A preview on `dims` written on slice `slice` of `plane` (as an answer is), or everywhere for -1.
Image preview(const int dims[3], int plane, int slice, unsigned seed)
{
    Image image = makeMask(dims[0], dims[1], dims[2]);
    image->SetSpacing(0.7, 0.8, 2.5);
    image->SetOrigin(-3.0, 4.0, 5.0);
    if (slice < 0) {
        scatter(voxels(image), std::size_t(image->GetNumberOfPoints()), seed);
        return image;
    }
    int width = 0, height = 0;
    planeSize(dims, plane, width, height);
    mergeSliceIntoVolume(image, plane, slice, answer(width, height, seed));
    return image;
}

struct PostProcessingCase
{
    const char* name;
    int plane;
    int baseSlice; // -1: the preview is written everywhere
    int source;
    std::vector<int> propagated;
    PreviewPostProcessing steps;
    bool whole; // the steps need the whole volume
};

} // namespace

TEST(PreviewPostProcessing, sliceBySliceEqualsTheStepsOnAWholeCopy)
{
    const int dims[3] = {23, 19, 17};
    const PostProcessingCase cases[] = {
        {"axial, no step chosen", 0, 5, 5, {}, {false, false, 0, 0}, false},
        {"axial, every step, neighbours answered", 0, 5, 5, {3, 4, 6, 7}, {true, true, 2, 1}, false},
        {"axial, an answer for the source slice itself", 0, 8, 8, {7, 8, 9}, {true, true, 1, 1}, false},
        {"coronal, largest region and a dilation", 1, 9, 9, {0, 8, 10, 18}, {true, false, 1, 0}, false},
        {"sagittal, holes filled and two erosions", 2, 11, 11, {0, 10, 22}, {false, true, 0, 2}, false},
        {"written slice other than the source slice", 0, 4, 6, {5}, {true, true, 1, 1}, false},
        {"source slice outside the grid", 0, 5, -1, {4}, {true, false, 1, 0}, true},
        {"answer outside the grid", 0, 5, 5, {4, 17}, {true, true, 0, 0}, true},
        {"preview written anywhere", 1, -1, 9, {8}, {true, true, 1, 1}, true},
        {"plane outside 0..2", 3, 5, 5, {4}, {true, false, 0, 0}, true},
    };
    unsigned seed = 1;
    for (const PostProcessingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int plane = std::clamp(c.plane, 0, 2);
        Image base = preview(dims, plane, c.baseSlice, seed++);
        const std::vector<std::uint8_t> baseBytes = bytes(base);
        int width = 0, height = 0;
        planeSize(dims, plane, width, height);
        Slices propagated;
        for (int slice : c.propagated) { // some answers larger or smaller than the plane
            const int w = width + int(seed % 3) - 1, h = height - int(seed % 2);
            propagated.insert(slice, answer(w, h, seed++));
        }
        const Image expected = wholeVolumeSteps(base, c.plane, c.source, propagated, c.steps);

        const PostProcessedPreview processed =
            postProcessPreview(base, c.baseSlice, c.plane, c.source, propagated, c.steps);
        ASSERT_TRUE(processed.image);
        EXPECT_EQ(processed.whole, c.whole);
        EXPECT_EQ(bytes(processed.image), bytes(expected));
        EXPECT_EQ(bytes(base), baseBytes) << "the unprocessed preview is only read";
        int got[3];
        processed.image->GetDimensions(got);
        EXPECT_TRUE(std::equal(got, got + 3, dims));
        for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(processed.image->GetSpacing()[i], base->GetSpacing()[i]);
            EXPECT_DOUBLE_EQ(processed.image->GetOrigin()[i], base->GetOrigin()[i]);
        }
        const Image shown = copyPostProcessedPreview(processed);
        ASSERT_TRUE(shown);
        EXPECT_NE(shown.Get(), processed.image.Get());
        EXPECT_NE(voxels(shown), voxels(processed.image));
        EXPECT_EQ(bytes(shown), bytes(expected));
    }
    EXPECT_FALSE(postProcessPreview(nullptr, 0, 0, 0, {}, {}).image);
}

// A pass handed an earlier result writes into it (its old slices cleared) only when that image
// lies on the preview's grid, its slices are known and nothing else holds it or its voxels; the
// result is the same either way. The shown copy is rewritten in place on the same terms.
TEST(PreviewPostProcessing, anEarlierResultIsWrittenIntoOnlyWhenItCanServe)
{
    const int dims[3] = {23, 19, 17};
    const PreviewPostProcessing steps{true, true, 1, 1};
    struct Earlier
    {
        const char* name;
        int dims[3];
        int plane;
        std::vector<int> propagated;
        int baseSlice; // -1: a result made as a whole copy
        enum Hold { Alone, AnotherReference, SharedVoxels, OtherSpacing } hold;
        bool reused;
    };
    const Earlier earlier[] = {
        {"the pass before last of the same propagation", {23, 19, 17}, 0, {4, 6}, 5, Earlier::Alone, true},
        {"a superseded propagation on another plane", {23, 19, 17}, 1, {0, 8, 10, 18}, 9, Earlier::Alone, true},
        {"a cancelled propagation with far slices", {23, 19, 17}, 0, {0, 1, 15, 16}, 8, Earlier::Alone, true},
        {"a series of another size", {21, 19, 17}, 0, {4, 6}, 5, Earlier::Alone, false},
        {"the same size on another spacing", {23, 19, 17}, 0, {4, 6}, 5, Earlier::OtherSpacing, false},
        {"still held by someone else", {23, 19, 17}, 0, {4, 6}, 5, Earlier::AnotherReference, false},
        {"voxels shared with another image", {23, 19, 17}, 0, {4, 6}, 5, Earlier::SharedVoxels, false},
        {"made as a whole copy", {23, 19, 17}, 0, {4}, -1, Earlier::Alone, false},
    };
    unsigned seed = 100;
    const auto answers = [&seed](const int grid[3], int plane, const std::vector<int>& slices) {
        int width = 0, height = 0;
        planeSize(grid, plane, width, height);
        Slices out;
        for (int slice : slices)
            out.insert(slice, answer(width, height, seed++));
        return out;
    };
    for (const Earlier& e : earlier) {
        SCOPED_TRACE(e.name);
        Image oldBase = preview(e.dims, e.plane, e.baseSlice, seed++);
        if (e.hold == Earlier::OtherSpacing)
            oldBase->SetSpacing(0.7, 0.8, 3.0);
        const int oldSource = e.baseSlice >= 0 ? e.baseSlice : 5;
        PostProcessedPreview old =
            postProcessPreview(oldBase, e.baseSlice, e.plane, oldSource, answers(e.dims, e.plane, e.propagated), steps);
        ASSERT_TRUE(old.image);
        Image shown = copyPostProcessedPreview(old); // the view's copy, recorded as the view model does
        maskforge::WrittenSlices shownWritten = writtenSlicesOf(old);
        const vtkWeakPointer<vtkImageData> oldImage = old.image.Get(); // null once freed
        Image otherHolder, sharer;
        if (e.hold == Earlier::AnotherReference)
            otherHolder = old.image;
        if (e.hold == Earlier::SharedVoxels) {
            sharer = Image::New();
            sharer->ShallowCopy(old.image);
        }
        const std::vector<std::uint8_t> oldBytes = bytes(old.image);

        // The next pass: axial, the source slice answered around.
        Image base = preview(dims, 0, 9, seed++);
        const Slices propagated = answers(dims, 0, {7, 8, 10, 11});
        const Image expected = wholeVolumeSteps(base, 0, 9, propagated, steps);
        const PostProcessedPreview processed = postProcessPreview(base, 9, 0, 9, propagated, steps, std::move(old));
        ASSERT_TRUE(processed.image);
        EXPECT_FALSE(processed.whole);
        EXPECT_EQ(oldImage && processed.image.Get() == oldImage, e.reused);
        EXPECT_EQ(bytes(processed.image), bytes(expected));
        if (otherHolder)
            EXPECT_EQ(bytes(otherHolder), oldBytes) << "an image held elsewhere is left as it was";
        if (sharer)
            EXPECT_EQ(bytes(sharer), oldBytes) << "shared voxels are left as they were";

        // The shown copy: rewritten in place when it lies on the grid and its slices are known.
        const bool onGrid = e.reused || e.hold == Earlier::AnotherReference || e.hold == Earlier::SharedVoxels;
        const bool inPlace = onGrid && e.baseSlice >= 0;
        const std::uint8_t* shownVoxels = voxels(shown);
        const std::vector<std::uint8_t> shownBefore = bytes(shown);
        EXPECT_EQ(writePostProcessedPreviewInto(processed, shown, shownWritten), inPlace);
        EXPECT_EQ(voxels(shown), shownVoxels);
        EXPECT_EQ(bytes(shown), inPlace ? bytes(expected) : shownBefore);
    }

    // The shown copy is left alone when what it holds is not known, or another image shares it.
    Image base = preview(dims, 0, 9, seed++);
    const PostProcessedPreview processed = postProcessPreview(base, 9, 0, 9, answers(dims, 0, {8, 10}), steps);
    Image shown = copyPostProcessedPreview(processed);
    EXPECT_FALSE(writePostProcessedPreviewInto(processed, shown, maskforge::WrittenSlices{}));
    Image sharer = Image::New();
    sharer->ShallowCopy(shown);
    EXPECT_FALSE(writePostProcessedPreviewInto(processed, shown, writtenSlicesOf(processed)));
    sharer = nullptr;
    // A record on another axis (answers the view model wrote itself) is cleared there.
    shown = newPreviewVolume(base);
    maskforge::WrittenSlices sideways;
    sideways.reset(1, dims[1]);
    for (int y : {0, 3, 18}) {
        sideways.mark(y);
        for (int z = 0; z < dims[2]; ++z)
            for (int x = 0; x < dims[0]; ++x)
                at(shown, x, y, z) = 1;
    }
    EXPECT_TRUE(writePostProcessedPreviewInto(processed, shown, sideways));
    EXPECT_EQ(bytes(shown), bytes(processed.image));
}

// The passes of one preview as its drawer drives them: answers of a propagation arriving one by
// one (each also written raw into the shown copy, as the view model does), an answer replaced,
// steps changed. Each pass writes into the image of the pass before last and rewrites the shown
// copy where it does not hold the result already; each gives what the algorithms give on a whole
// copy, and shares with the pass before it every slice whose inputs did not change.
TEST(PreviewPostProcessing, aPassComputesAndWritesOnlyTheSlicesWhoseInputsChanged)
{
    const int dims[3] = {23, 19, 17};
    struct Event
    {
        const char* name;
        int answered; // -1: none
        PreviewPostProcessing steps;
    };
    const PreviewPostProcessing none{false, false, 0, 0}, clean{true, true, 0, 0}, grown{true, true, 1, 0};
    const Event events[] = {
        {"the answer itself", -1, none},
        {"largest region kept, holes filled", -1, clean},
        {"a propagated answer", 9, clean},
        {"one on the other side", 7, clean},
        {"one for the source slice itself", 8, clean},
        {"a dilation", -1, grown},
        {"another answer", 10, grown},
        {"a slice answered again", 9, grown},
        {"steps back to none", -1, none},
        {"one more answer", 6, none},
    };
    unsigned seed = 500;
    for (const int plane : {0, 2}) {
        SCOPED_TRACE(plane == 0 ? "axial" : "sagittal");
        const quint64 previewId = quint64(plane) + 1;
        const Image base = preview(dims, plane, 8, seed++);
        int width = 0, height = 0;
        planeSize(dims, plane, width, height);
        const int count = plane == 0 ? dims[2] : dims[0];
        // The shown copy as the view model makes it: the raw answer, its slice recorded.
        Image shown = copyOf(base);
        maskforge::WrittenSlices shownWritten;
        shownWritten.reset(2 - plane, count);
        shownWritten.mark(8);
        std::vector<const PreviewSlab*> shownHolds(std::size_t(count), nullptr);
        Slices propagated;
        PostProcessedPreview latest, spare;
        for (const Event& event : events) {
            SCOPED_TRACE(event.name);
            if (event.answered >= 0) {
                const Image raw = answer(width, height, seed++);
                propagated.insert(event.answered, raw);
                mergeSliceIntoVolume(shown, plane, event.answered, raw);
                shownWritten.mark(event.answered);
                shownHolds[std::size_t(event.answered)] = nullptr;
            }
            const vtkWeakPointer<vtkImageData> spareImage = spare.image.Get();
            const PostProcessedPreview processed = postProcessPreview(
                base, 8, plane, 8, propagated, event.steps, std::exchange(spare, {}), &latest, previewId);
            ASSERT_TRUE(processed.image);
            ASSERT_EQ(processed.slabs.size(), processed.slices.size());
            const Image expected = wholeVolumeSteps(base, plane, 8, propagated, event.steps);
            EXPECT_EQ(bytes(processed.image), bytes(expected));
            if (spareImage)
                EXPECT_EQ(processed.image.Get(), spareImage.Get())
                    << "the pass before last's image written into";
            // The slabs of the slices whose inputs stayed are the last pass's; the others are new.
            int shared = 0, fresh = 0;
            for (std::size_t i = 0; i < processed.slices.size(); ++i) {
                const int slice = processed.slices[i];
                const auto was = std::find(latest.slices.begin(), latest.slices.end(), slice);
                const bool same =
                    was != latest.slices.end() &&
                    latest.slabs[std::size_t(was - latest.slices.begin())] == processed.slabs[i];
                const bool changed = event.answered == slice ||
                                     !(latest.slabs.empty() || latest.slabs.front()->steps == event.steps);
                EXPECT_EQ(same, !changed && was != latest.slices.end()) << "slice " << slice;
                (same ? shared : fresh) += 1;
            }
            EXPECT_EQ(fresh, event.answered >= 0 ? 1 : int(processed.slices.size()));

            ASSERT_TRUE(writePostProcessedPreviewInto(processed, shown, shownWritten, shownHolds));
            EXPECT_EQ(bytes(shown), bytes(expected)) << "the shown copy";
            shownWritten = writtenSlicesOf(processed);
            std::fill(shownHolds.begin(), shownHolds.end(), nullptr);
            for (std::size_t i = 0; i < processed.slices.size(); ++i)
                shownHolds[std::size_t(processed.slices[i])] = processed.slabs[i].get();
            spare = std::exchange(latest, processed);
        }
    }
}

// The image of the pass before last is written into again while a worker still backs its memory
// (a busy machine: the worker has not even started): the worker's hold shares no voxels. A second
// image sharing the voxels still keeps it from being written.
// Backing a preview's memory leaves every voxel as it is: those written before the worker gets
// to their page keep their values, and afterwards every page is in.
TEST(PreviewPostProcessing, backingVoxelsInTheBackgroundKeepsWhatWasWritten)
{
    auto grid = Image::New();
    grid->SetDimensions(256, 256, 160);
    Image image = newPreviewVolume(grid);
    ASSERT_TRUE(image);
    std::uint8_t* data = voxels(image);
    const std::size_t count = std::size_t(image->GetNumberOfPoints());
    {
        zerova::test::PoolHold workers(BackgroundPool::instance(), 60000);
        maskforge::backVoxelsInBackground(image);
        for (std::size_t i = 0; i < count; i += 997)
            data[i] = std::uint8_t(1 + i % 251);
        workers.release();
        EXPECT_FALSE(workers.letGoByWatchdog());
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return image->GetPointData()->GetScalars()->GetReferenceCount() == 1; },
                                10000));
    std::size_t changed = 0;
    for (std::size_t i = 0; i < count; ++i)
        changed += data[i] != (i % 997 == 0 ? std::uint8_t(1 + i % 251) : 0);
    EXPECT_EQ(changed, 0u);
    EXPECT_GE(touchedShare(image), 0.99);

    // An array given new voxels before the worker runs: the memory it held is gone (unmapped),
    // and the worker writes nothing, there or in the new voxels.
    Image other = newPreviewVolume(grid);
    ASSERT_TRUE(other);
    {
        zerova::test::PoolHold workers(BackgroundPool::instance(), 60000);
        maskforge::backVoxelsInBackground(other);
        auto* values = vtkUnsignedCharArray::SafeDownCast(other->GetPointData()->GetScalars());
        ASSERT_NE(values, nullptr);
        auto* replacement = static_cast<unsigned char*>(std::malloc(count));
        ASSERT_NE(replacement, nullptr);
        std::memset(replacement, 7, count);
        values->SetArray(replacement, vtkIdType(count), 0, vtkAbstractArray::VTK_DATA_ARRAY_FREE);
        workers.release();
        EXPECT_FALSE(workers.letGoByWatchdog());
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return other->GetPointData()->GetScalars()->GetReferenceCount() == 1; },
                                10000));
    const std::uint8_t* now = voxels(other);
    EXPECT_EQ(std::count(now, now + count, std::uint8_t(7)), std::ptrdiff_t(count));
}

TEST(PreviewPostProcessing, anEarlierResultBeingBackedByAWorkerIsStillWrittenInto)
{
    const int dims[3] = {256, 256, 160}; // 10 MiB: large enough to be backed by a worker
    const PreviewPostProcessing steps{true, true, 0, 0};
    unsigned seed = 500;
    const auto answers = [&](const std::vector<int>& slices) {
        Slices out;
        for (int slice : slices)
            out.insert(slice, answer(dims[0], dims[1], seed++));
        return out;
    };
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "its voxels shared with another image" : "held by the worker alone");
        zerova::test::PoolHold workers(BackgroundPool::instance(), 60000);
        Image oldBase = preview(dims, 0, 80, seed++);
        PostProcessedPreview old = postProcessPreview(oldBase, 80, 0, 80, answers({79, 81}), steps);
        ASSERT_TRUE(old.image);
        maskforge::backVoxelsInBackground(old.image);
        vtkDataArray* oldVoxels = old.image->GetPointData()->GetScalars();
        ASSERT_EQ(oldVoxels->GetReferenceCount(), 2) << "the worker holds the voxels until it has run";
        EXPECT_TRUE(maskforge::voxelsHeldAlone(old.image));
        Image sharer;
        if (shared) {
            sharer = Image::New();
            sharer->ShallowCopy(old.image);
            EXPECT_FALSE(maskforge::voxelsHeldAlone(old.image));
        }
        const std::vector<std::uint8_t> oldBytes = bytes(old.image);
        const vtkWeakPointer<vtkImageData> oldImage = old.image.Get();

        Image base = preview(dims, 0, 80, seed++);
        const Slices propagated = answers({78, 79, 81, 82});
        const PostProcessedPreview processed =
            postProcessPreview(base, 80, 0, 80, propagated, steps, std::move(old));
        ASSERT_TRUE(processed.image);
        EXPECT_EQ(processed.image.Get() == oldImage, !shared);
        EXPECT_EQ(bytes(processed.image), bytes(wholeVolumeSteps(base, 0, 80, propagated, steps)));
        if (sharer)
            EXPECT_EQ(bytes(sharer), oldBytes) << "shared voxels are left as they were";
        workers.release();
        EXPECT_FALSE(workers.letGoByWatchdog());
        vtkImageData* holder = sharer ? sharer.Get() : processed.image.Get();
        ASSERT_EQ(holder->GetPointData()->GetScalars(), oldVoxels);
        EXPECT_EQ(oldVoxels->GetReferenceCount(), 1) << "the worker let the voxels go";
    }
}

namespace {

// A study-sized grid: blocks this large come fresh from the system (above the allocator's
// largest mapping threshold), so untouched pages are not mapped.
constexpr int kNx = 512, kNy = 512, kNz = 300;

struct HandOver : testing::Test
{
    HandOver()
    {
        volumeImage = Image::New();
        volumeImage->SetDimensions(kNx, kNy, kNz);
        volumeImage->SetSpacing(0.7, 0.7, 1.25);
        volume = std::make_unique<DBVolume>(volumeImage, nullptr);
        manager.setVolumeGeometry(volume.get());
    }
    // A preview volume as the panel makes it: written on axial slice `slice` only.
    Image answeredPreview(int slice, unsigned seed)
    {
        Image image = newPreviewVolume(volumeImage);
        mergeSliceIntoVolume(image, 0, slice, answer(kNx, kNy, seed));
        return image;
    }
    // Axial slice `z` of the grid, the one slice a preview was written on.
    static maskforge::WrittenSlices axialSlice(int z)
    {
        maskforge::WrittenSlices written;
        written.reset(2, kNz);
        written.mark(z);
        return written;
    }
    // A small mask with a slab of set voxels (hand-overs are checked by identity).
    static Image writtenMask(int z0, int z1)
    {
        Image image = makeMask(12, 10, 8);
        std::memset(voxels(image) + std::size_t(12 * 10) * z0, 1, std::size_t(12 * 10) * (z1 - z0));
        return image;
    }
    Image volumeImage; // its voxels are never read: geometry only
    std::unique_ptr<DBVolume> volume;
    MaskManager manager;
};

} // namespace

// The work the plug-in hands to the background runs while every thread of Qt's global pool is
// busy: the GUI thread's paints wait for that pool's threads (Qt splits large fills across
// them), so work of ours must never hold them, nor wait for them.
TEST_F(HandOver, backgroundWorkRunsWhileQtsGlobalPoolIsBusy)
{
    // Let go after a minute at the latest, so that each row fails on its own should its work
    // wait for the pool after all.
    zerova::test::PoolHold qtPool(QThreadPool::globalInstance(), 60000);
    auto otherGrid = Image::New();
    otherGrid->SetDimensions(kNx, kNy, kNz - 100);
    DBVolume otherVolume(otherGrid, nullptr);
    Image preview;
    struct Row
    {
        const char* work;
        std::function<void()> start;
        std::function<bool()> done;
    };
    const std::vector<Row> rows = {
        {"the empty mask made ahead for the next new mask, on a volume of another size",
         [&] { manager.setVolumeGeometry(&otherVolume); },
         [&] {
             vtkImageData* blank = manager.preparedBlankMask();
             return blank && blank->GetDimensions()[2] == kNz - 100;
         }},
        {"the image for an interpolation run's copy",
         [&] {
             manager.setEditMask(manager.addMaskFromImage("m", makeMask(kNx, kNy, kNz - 100), QColor()));
             manager.scheduleInterpolation();
         },
         [&] { return manager.interpolationCopyPrepared(); }},
        {"the memory of an AI preview",
         [&] {
             preview = newPreviewVolume(otherGrid);
             maskforge::backVoxelsInBackground(preview);
         },
         [&] { return touchedShare(preview) >= 0.99; }},
    };
    for (const Row& row : rows) {
        row.start();
        EXPECT_TRUE(QTest::qWaitFor(row.done, 10000)) << row.work;
    }
    EXPECT_FALSE(qtPool.letGoByWatchdog()) << "background work waited for Qt's global pool";
}

// What each action leaves touched of the whole mask it creates (limits well above the slices
// written, well below a pass over the volume), and the undo history of the new mask afterwards.
TEST_F(HandOver, actionsTouchOnlyWhatTheyWrite)
{
    struct Row
    {
        const char* action;
        std::function<vtkImageData*()> act; // the new whole mask
        double touchedAtMost;
    };
    Image previewBase, kept, keptBacked, processedShown, mergedInto, mergedPreview, keptLate, organMap,
        slabPreview;
    PostProcessedPreview processed;
    Image booleanResult, imported, organs;
    const Row rows[] = {
        {"新建: the empty mask the pool made ahead is handed over",
         [&]() -> vtkImageData* {
             EXPECT_TRUE(QTest::qWaitFor([&] { return manager.preparedBlankMask() != nullptr; }, 20000));
             vtkImageData* madeAhead = manager.preparedBlankMask();
             vtkImageData* made = manager.maskAt(manager.addMask(QString(), QColor()))->image.Get();
             EXPECT_EQ(made, madeAhead) << "no pass over a new mask here";
             EXPECT_EQ(touchedShare(made), 1.0) << "its pages were written ahead";
             return nullptr;
         },
         0.0},
        {"保留为新",
         [&]() -> vtkImageData* {
             kept = answeredPreview(80, 7);
             const int id = manager.takePreviewMask(kept, 80);
             EXPECT_TRUE(manager.commitPreviewAsNewMask(id, QString(), axialSlice(80)));
             EXPECT_EQ(manager.editMaskData(), kept.Get()) << "the preview's voxels became the mask's";
             return manager.editMaskData();
         },
         0.1},
        {"保留为新 while the preview's memory is being backed: its slice goes into the empty mask made ahead",
         [&]() -> vtkImageData* {
             EXPECT_TRUE(QTest::qWaitFor([&] { return manager.preparedBlankMask() != nullptr; }, 20000));
             vtkImageData* madeAhead = manager.preparedBlankMask();
             zerova::test::PoolHold backing(BackgroundPool::instance(), 60000);
             keptBacked = answeredPreview(85, 9);
             maskforge::backVoxelsInBackground(keptBacked);
             const int id = manager.takePreviewMask(keptBacked, 85);
             EXPECT_TRUE(manager.commitPreviewAsNewMask(id, QString(), axialSlice(85)));
             EXPECT_EQ(manager.editMaskData(), madeAhead) << "the slice copied into the mask made ahead";
             EXPECT_EQ(touchedShare(madeAhead), 1.0) << "its pages were written ahead";
             EXPECT_LE(touchedShare(keptBacked), 0.1) << "the preview read on its slice alone";
             return nullptr;
         },
         0.0},
        {"合入当前 of a preview written on twenty slices, most of them set (compared with a copy)",
         [&]() -> vtkImageData* {
             manager.setEditMask(
                 manager.takeMask(QStringLiteral("merged into whole"), makeMask(kNx, kNy, kNz), QColor()));
             slabPreview = newPreviewVolume(volumeImage);
             maskforge::WrittenSlices slab;
             slab.reset(2, kNz);
             for (int z = 200; z < 220; ++z) {
                 mergeSliceIntoVolume(slabPreview, 0, z, answer(kNx, kNy, unsigned(z)));
                 slab.mark(z);
             }
             const int id = manager.takePreviewMask(slabPreview, 210);
             EXPECT_TRUE(manager.mergePreviewIntoCurrent(id, slab));
             EXPECT_TRUE(manager.canUndo());
             return slabPreview;
         },
         0.2}, // 20 of 300 slices, in whole huge pages
        {"an organ extracted from the label map: written into the empty mask made ahead",
         [&]() -> vtkImageData* {
             EXPECT_TRUE(QTest::qWaitFor([&] { return manager.preparedBlankMask() != nullptr; }, 20000));
             vtkImageData* madeAhead = manager.preparedBlankMask();
             organMap = makeMask(kNx, kNy, kNz);
             for (int z = 100; z < 110; ++z)
                 std::memset(voxels(organMap) + std::size_t(kNx) * kNy * z, z < 105 ? 3 : 4,
                             std::size_t(kNx) * kNy);
             manager.setOrganLabelMap(organMap);
             const int index = manager.addMaskFromOrganLabel(3, QStringLiteral("organ"), QColor());
             EXPECT_EQ(manager.maskAt(index)->image.Get(), madeAhead) << "no pages faulted in here";
             return nullptr;
         },
         0.0},
        {"合入当前 of a preview written on one slice (the preview's touched share)",
         [&]() -> vtkImageData* {
             mergedInto = makeMask(kNx, kNy, kNz);
             manager.setEditMask(manager.takeMask(QStringLiteral("merged into"), mergedInto, QColor()));
             mergedPreview = answeredPreview(120, 11);
             const int id = manager.takePreviewMask(mergedPreview, 120);
             EXPECT_TRUE(manager.mergePreviewIntoCurrent(id, axialSlice(120)));
             return mergedPreview;
         },
         0.1},
        {"AI preview post-processed with ten answered neighbours",
         [&]() -> vtkImageData* {
             previewBase = answeredPreview(80, 8);
             Slices propagated;
             for (int z = 75; z <= 85; ++z)
                 if (z != 80)
                     propagated.insert(z, answer(kNx, kNy, unsigned(z)));
             processed = postProcessPreview(previewBase, 80, 0, 80, propagated, {true, true, 2, 1});
             EXPECT_FALSE(processed.whole);
             return processed.image;
         },
         0.2},
        {"its shown copy",
         [&]() -> vtkImageData* {
             processedShown = copyPostProcessedPreview(processed);
             return processedShown;
         },
         0.2},
        {"Boolean result kept as a new mask",
         [&]() -> vtkImageData* {
             Image a = writtenMask(1, 4), b = writtenMask(3, 6);
             booleanResult = adopt(combineMasks(a, b, 0));
             const int index = manager.takeMask(QStringLiteral("并集_a_b"), booleanResult, QColor());
             EXPECT_EQ(manager.maskAt(index)->image.Get(), booleanResult.Get()) << "handed over, not copied";
             return nullptr;
         },
         0.0},
        {"imported mask kept",
         [&]() -> vtkImageData* {
             imported = writtenMask(2, 3);
             const int index = manager.takeMask(QStringLiteral("imported"), imported, QColor());
             EXPECT_EQ(manager.maskAt(index)->image.Get(), imported.Get());
             return nullptr;
         },
         0.0},
        {"organ label map kept",
         [&]() -> vtkImageData* {
             organs = writtenMask(5, 7);
             manager.takeOrganLabelMap(organs);
             EXPECT_EQ(manager.organLabelMap(), organs.Get());
             return nullptr;
         },
         0.0},
        {"新建 before the pool has made the next empty mask",
         [&]() -> vtkImageData* {
             // The pool is held: the one made anew cannot be ready yet, however the test's
             // thread is scheduled.
             zerova::test::PoolHold making(BackgroundPool::instance(), 60000);
             manager.setVolumeGeometry(volume.get()); // the one made ahead is dropped, made anew
             EXPECT_EQ(manager.preparedBlankMask(), nullptr) << "a 75 MB mask made in no time";
             return manager.maskAt(manager.addMask(QString(), QColor()))->image.Get();
         },
         0.02},
        {"保留为新 while the preview is being backed, before the pool has made the next empty mask: the "
         "preview becomes the mask, uncopied",
         [&]() -> vtkImageData* {
             zerova::test::PoolHold making(BackgroundPool::instance(), 60000);
             manager.setVolumeGeometry(volume.get());
             EXPECT_EQ(manager.preparedBlankMask(), nullptr);
             keptLate = answeredPreview(90, 12);
             maskforge::backVoxelsInBackground(keptLate);
             const int id = manager.takePreviewMask(keptLate, 90);
             EXPECT_TRUE(manager.commitPreviewAsNewMask(id, QString(), axialSlice(90)));
             EXPECT_EQ(manager.editMaskData(), keptLate.Get()) << "the preview's voxels became the mask's";
             EXPECT_LE(touchedShare(keptLate), 0.1);
             return nullptr;
         },
         0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action);
        vtkImageData* made = row.act();
        if (!made)
            continue;
        const double share = touchedShare(made);
        ASSERT_GE(share, 0.0) << "mincore failed";
        EXPECT_LE(share, row.touchedAtMost);
    }

    // The new masks are what they should be, and one edit of each is undone and redone exactly.
    const int empty = 0, fromPreview = 1, fromBackedPreview = 2, mergedWhole = 3, organ = 4, merged = 5;
    EXPECT_EQ(manager.maskAt(empty)->name, QStringLiteral("Mask_0"));
    EXPECT_EQ(countSet(manager.maskAt(empty)->image), 0);
    EXPECT_EQ(manager.maskAt(fromPreview)->name, QStringLiteral("AI_分割"));
    EXPECT_EQ(manager.maskAt(fromBackedPreview)->name, QStringLiteral("AI_分割_2"));
    EXPECT_EQ(bytes(manager.maskAt(fromBackedPreview)->image), bytes(keptBacked));
    EXPECT_EQ(manager.maskAt(fromBackedPreview)->image->GetPointData()->GetScalars()->GetName(),
              std::string(keptBacked->GetPointData()->GetScalars()->GetName()));
    EXPECT_EQ(manager.maskAt(fromBackedPreview)->known.setVoxels, countSet(keptBacked))
        << "counted on the written slice";
    std::vector<std::uint8_t> organExpected(bytes(organMap).size(), 0);
    std::fill(organExpected.begin() + std::ptrdiff_t(kNx) * kNy * 100,
              organExpected.begin() + std::ptrdiff_t(kNx) * kNy * 105, std::uint8_t(255));
    EXPECT_EQ(bytes(manager.maskAt(organ)->image), organExpected);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(manager.maskAt(organ)->image->GetSpacing()[i], organMap->GetSpacing()[i]);
    std::vector<std::uint8_t> slabExpected = bytes(slabPreview);
    for (std::uint8_t& v : slabExpected)
        v = v ? 1 : 0;
    EXPECT_EQ(bytes(manager.maskAt(mergedWhole)->image), slabExpected);
    std::vector<std::uint8_t> mergedExpected = bytes(mergedPreview);
    for (std::uint8_t& v : mergedExpected)
        v = v ? 1 : 0;
    EXPECT_EQ(bytes(manager.maskAt(merged)->image), mergedExpected);
    EXPECT_GT(countSet(mergedPreview), 1000);
    for (int index : {empty, fromPreview, fromBackedPreview}) {
        manager.setEditMask(index);
        vtkImageData* image = manager.editMaskData();
        const std::vector<std::uint8_t> before = bytes(image);
        for (int x = 100; x < 140; ++x)
            at(image, x, 200, 81) = 1;
        const std::vector<std::uint8_t> after = bytes(image);
        manager.pushUndo(before.data(), after.data());
        ASSERT_TRUE(manager.undo());
        EXPECT_EQ(bytes(image), before);
        ASSERT_TRUE(manager.redo());
        EXPECT_EQ(bytes(image), after);
    }
}

// "合入当前", an accepted interpolation and a saved 3D mask write 1 wherever the merged image is
// set: one undo step (listed by what was overwritten; on a study's mask, compared with a copy when
// many voxels change; 255s and 0s under the image, 1s stay), undone and redone byte for byte; a
// merge that changes nothing still announces the undo stack, as before.
TEST(MaskMerge, mergedVoxelsAreOneUndoStepRecordedByWhatTheyOverwrote)
{
    struct Row
    {
        int nx, ny, nz;
        double density;
    };
    for (const Row& row : {Row{40, 30, 20, 0.3}, Row{256, 256, 80, 0.3}, Row{256, 256, 80, 0.002}}) {
        SCOPED_TRACE(testing::Message() << row.nz << " slices, " << row.density);
        Image volumeImage = makeMask(row.nx, row.ny, row.nz);
        DBVolume volume(volumeImage, nullptr);
        MaskManager manager;
        manager.setVolumeGeometry(&volume);
        manager.setEditMask(manager.addMaskFromImage(QStringLiteral("edited"),
                                                     randomMask(row.nx, row.ny, row.nz, 0.4, 3), QColor()));
        vtkImageData* edited = manager.editMaskData();
        voxels(edited)[7] = 255;
        const std::vector<std::uint8_t> before = bytes(edited);
        Image merged = randomMask(row.nx, row.ny, row.nz, row.density, 4);
        voxels(merged)[7] = 1;
        std::vector<std::uint8_t> expected = before;
        for (std::size_t i = 0; i < expected.size(); ++i)
            if (voxels(merged)[i])
                expected[i] = 1;
        int undoSignals = 0;
        QObject::connect(&manager, &MaskManager::maskUndoStackChanged, [&] { ++undoSignals; });
        ASSERT_TRUE(manager.mergeIntoEditMask(merged));
        EXPECT_EQ(bytes(edited), expected);
        EXPECT_EQ(undoSignals, 1);
        ASSERT_TRUE(manager.undo());
        EXPECT_EQ(bytes(edited), before);
        ASSERT_TRUE(manager.redo());
        EXPECT_EQ(bytes(edited), expected);
        EXPECT_FALSE(manager.canRedo());
        // Merged again: nothing changes, no step, the stack announced all the same.
        const int position = manager.historyPosition(0);
        undoSignals = 0;
        ASSERT_TRUE(manager.mergeIntoEditMask(merged));
        EXPECT_EQ(bytes(edited), expected);
        EXPECT_EQ(manager.historyPosition(0), position);
        EXPECT_EQ(undoSignals, 1);
    }
}

// A slice of an accepted interpolation, on each axis, is written and recorded by what it
// overwrote (not by copies of the whole mask before and after): the voxels are those of a write
// through a copied-out slice, the list names exactly the changed voxels in ascending order with
// their former values, and nothing off the slice changes.
TEST(MaskMerge, aSliceIsWrittenAndRecordedByWhatItOverwrote)
{
    const int dims[3] = {23, 17, 11};
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        Image mask = randomMask(dims[0], dims[1], dims[2], 0.4, 7 + axis);
        voxels(mask)[5] = 255;
        const std::vector<std::uint8_t> before = bytes(mask);
        const int slice = maskforge::sliceCount(dims, axis) / 2;
        int width = 0, height = 0;
        maskforge::sliceExtent(dims, axis, width, height);
        Image proposal = randomMask(dims[0], dims[1], dims[2], 0.5, 20 + axis);
        std::vector<std::uint8_t> pixels(std::size_t(width) * height), reference(pixels.size());
        maskforge::copySliceOut(voxels(proposal), dims, slice, axis, pixels.data());

        std::vector<std::uint8_t> expected = before;
        maskforge::copySliceOut(expected.data(), dims, slice, axis, reference.data());
        maskforge::setWhereNonZero(reference.data(), pixels.data(), qint64(reference.size()));
        maskforge::copySliceIn(expected.data(), dims, slice, axis, reference.data());

        const maskforge::Overwrites changed =
            maskforge::setSliceWhereNonZero(voxels(mask), dims, slice, axis, pixels.data());
        ASSERT_EQ(bytes(mask), expected);
        std::vector<std::int32_t> differing;
        for (std::size_t i = 0; i < expected.size(); ++i)
            if (expected[i] != before[i])
                differing.push_back(std::int32_t(i));
        ASSERT_FALSE(differing.empty());
        EXPECT_EQ(changed.indices, differing);
        ASSERT_EQ(changed.oldValues.size(), differing.size());
        for (std::size_t k = 0; k < differing.size(); ++k)
            ASSERT_EQ(changed.oldValues[k], before[std::size_t(differing[k])]) << k;
    }
}

// The copy of a mask that an edit's undo step compares with, small and study-sized (taken from
// a block freed before, and again from the block it left): byte for byte the voxels.
TEST(MaskMerge, theVoxelsBeforeAnEditAreAnExactCopy)
{
    for (const int slices : {3, 80, 80}) {
        SCOPED_TRACE(slices);
        Image mask = randomMask(256, 256, slices, 0.3, slices);
        const maskforge::VoxelsBefore before(voxels(mask), maskforge::maskVoxelCount(mask));
        ASSERT_NE(before.data(), nullptr);
        EXPECT_EQ(std::memcmp(before.data(), voxels(mask), bytes(mask).size()), 0);
    }
    EXPECT_EQ(maskforge::VoxelsBefore(nullptr, 10).data(), nullptr);
}

// An AI preview whose set voxels lie on known slices, along each axis, is kept as a new mask while
// its memory is being backed (its slices copied into the empty mask made ahead, its grid and
// array name kept) and merged into
// the editable mask (read from its first written slice of constant z to its last) with the
// result of the whole image: voxel for voxel, undone and redone. Rows without slices along z,
// with a gap between them, and with none written.
TEST(MaskMerge, aPreviewWrittenOnKnownSlicesIsKeptAndMergedAsAWhole)
{
    // Large enough (9 MB) for its memory to be backed by a worker.
    const int dims[3] = {256, 160, 220};
    struct Row
    {
        int axis;
        std::vector<int> slices;
    };
    std::vector<int> slab(20);
    std::iota(slab.begin(), slab.end(), 100); // changes enough to be compared with a copy
    const Row rows[] = {{2, {3}}, {2, {3, 4, 5}}, {2, {2, 90}}, {2, {0, 219}},
                        {2, {}},  {2, slab},      {1, {4}},     {0, {0, 255}}};
    unsigned seed = 40;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "axis " << row.axis << ", " << row.slices.size() << " slices");
        Image volumeImage = makeMask(dims[0], dims[1], dims[2]);
        DBVolume volume(volumeImage, nullptr);
        MaskManager manager;
        manager.setVolumeGeometry(&volume);
        const auto written = [&] {
            maskforge::WrittenSlices slices;
            slices.reset(row.axis, maskforge::sliceCount(dims, row.axis));
            for (int slice : row.slices)
                slices.mark(slice);
            return slices;
        }();
        const auto writtenPreview = [&] {
            Image image = makeMask(dims[0], dims[1], dims[2]);
            image->SetSpacing(0.7, 0.8, 2.5);
            image->SetOrigin(-3.0, 4.0, 5.0);
            const Image noise = randomMask(dims[0], dims[1], dims[2], 0.5, seed++);
            int width = 0, height = 0;
            maskforge::sliceExtent(dims, row.axis, width, height);
            std::vector<std::uint8_t> pixels(std::size_t(width) * height);
            for (int slice : row.slices) {
                maskforge::copySliceOut(voxels(noise), dims, slice, row.axis, pixels.data());
                pixels[0] = 255;
                maskforge::copySliceIn(voxels(image), dims, slice, row.axis, pixels.data());
            }
            return image;
        };

        // 保留为新 while a worker waits to back the preview, once the empty mask is made ahead.
        ASSERT_TRUE(QTest::qWaitFor([&] { return manager.preparedBlankMask() != nullptr; }, 20000));
        Image kept = writtenPreview();
        {
            zerova::test::PoolHold backing(BackgroundPool::instance(), 60000);
            maskforge::backVoxelsInBackground(kept);
            const int keptId = manager.takePreviewMask(kept, row.slices.empty() ? 0 : row.slices.front());
            ASSERT_TRUE(manager.commitPreviewAsNewMask(keptId, QString(), written));
        }
        vtkImageData* made = manager.editMaskData();
        ASSERT_NE(made, nullptr);
        EXPECT_NE(made, kept.Get()) << "the mask made ahead took the slices";
        EXPECT_EQ(bytes(made), bytes(kept));
        EXPECT_EQ(manager.maskAt(manager.editMaskIndex())->known.setVoxels, countSet(kept));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(made->GetSpacing()[i], kept->GetSpacing()[i]);
            EXPECT_EQ(made->GetOrigin()[i], kept->GetOrigin()[i]);
        }
        EXPECT_STREQ(made->GetPointData()->GetScalars()->GetName(),
                     kept->GetPointData()->GetScalars()->GetName());

        // 合入当前 into a mask of 0s, 1s and a 255.
        manager.setEditMask(manager.addMaskFromImage(
            QStringLiteral("edited"), randomMask(dims[0], dims[1], dims[2], 0.4, seed++), QColor()));
        vtkImageData* edited = manager.editMaskData();
        voxels(edited)[7] = 255;
        const std::vector<std::uint8_t> before = bytes(edited);
        Image merged = writtenPreview();
        std::vector<std::uint8_t> expected = before;
        for (std::size_t i = 0; i < expected.size(); ++i)
            if (voxels(merged)[i])
                expected[i] = 1;
        const int mergedId = manager.takePreviewMask(merged, 0);
        ASSERT_TRUE(manager.mergePreviewIntoCurrent(mergedId, written));
        EXPECT_EQ(bytes(edited), expected);
        if (row.slices.empty())
            continue; // nothing changed: no step
        ASSERT_TRUE(manager.undo());
        EXPECT_EQ(bytes(edited), before);
        ASSERT_TRUE(manager.redo());
        EXPECT_EQ(bytes(edited), expected);
    }
}

// A preview written on slices of constant x or y is merged into the editable mask on those slices
// alone: its voxels elsewhere (none in an answer; noise here) are never read, and the step undoes
// and redoes exactly.
TEST(MergeOnSlices, slicesOfConstantXOrYAreVisitedAlone)
{
    const int dims[3] = {40, 30, 20};
    unsigned seed = 70;
    for (const int axis : {0, 1}) {
        SCOPED_TRACE(axis == 0 ? "slices of constant x" : "slices of constant y");
        Image volumeImage = makeMask(dims[0], dims[1], dims[2]);
        DBVolume volume(volumeImage, nullptr);
        MaskManager manager;
        manager.setVolumeGeometry(&volume);
        manager.setEditMask(manager.addMaskFromImage(
            QStringLiteral("edited"), randomMask(dims[0], dims[1], dims[2], 0.3, seed++), QColor()));
        vtkImageData* edited = manager.editMaskData();
        ASSERT_TRUE(edited);
        voxels(edited)[5] = 255;
        const std::vector<std::uint8_t> before = bytes(edited);
        const Image preview = randomMask(dims[0], dims[1], dims[2], 0.5, seed++);
        maskforge::WrittenSlices written;
        written.reset(axis, maskforge::sliceCount(dims, axis));
        for (const int slice : {3, 17, 18})
            written.mark(slice);
        std::vector<std::uint8_t> expected = before;
        for (int z = 0; z < dims[2]; ++z)
            for (int y = 0; y < dims[1]; ++y)
                for (int x = 0; x < dims[0]; ++x) {
                    const std::size_t i =
                        std::size_t(x) + std::size_t(dims[0]) * (y + std::size_t(dims[1]) * z);
                    if (written.marks[std::size_t(axis == 0 ? x : y)] && voxels(preview)[i])
                        expected[i] = 1;
                }
        ASSERT_NE(expected, before);
        const int id = manager.takePreviewMask(preview, 3);
        ASSERT_GE(id, 0);
        ASSERT_TRUE(manager.mergePreviewIntoCurrent(id, written));
        EXPECT_EQ(bytes(edited), expected);
        ASSERT_TRUE(manager.undo());
        EXPECT_EQ(bytes(edited), before);
        ASSERT_TRUE(manager.redo());
        EXPECT_EQ(bytes(edited), expected);
    }
}

// What is read of a mask's set voxels, on the slices an AI answer wrote or over the whole mask
// (an import), is their count, their index bounds and the slices of constant z holding them
// exactly: the views compose a new mask over those bounds alone, and its first key-slice scan
// reads those slices alone, so bounds or slices too small would lose voxels on the screen.
TEST(MaskFacts, readOnWrittenSlicesOrWholeTheyAreThoseOfEveryVoxel)
{
    const int dims[3] = {23, 17, 13};
    struct Row
    {
        const char* name;
        std::vector<std::array<int, 3>> voxels;
    };
    const Row rows[] = {
        {"none", {}},
        {"one voxel inside", {{7, 9, 4}}},
        {"the grid's corners", {{0, 0, 0}, {22, 16, 12}}},
        {"the other corners", {{22, 0, 12}, {0, 16, 0}}},
        {"a row's ends on one slice", {{0, 5, 6}, {22, 5, 6}}},
        {"scattered", {{3, 2, 1}, {19, 15, 2}, {11, 1, 11}, {12, 8, 7}, {4, 16, 12}}},
    };
    std::mt19937 random(7);
    std::vector<Row> all(std::begin(rows), std::end(rows));
    for (int r = 0; r < 20; ++r) { // random sparse masks
        Row row{"random", {}};
        const int count = int(random() % 12);
        for (int i = 0; i < count; ++i)
            row.voxels.push_back({int(random() % 23), int(random() % 17), int(random() % 13)});
        all.push_back(row);
    }
    for (const Row& row : all) {
        SCOPED_TRACE(row.name);
        Image mask = makeMask(dims[0], dims[1], dims[2]);
        maskforge::VoxelBounds expectedExtent;
        std::vector<std::uint8_t> expectedZ(std::size_t(dims[2]), 0);
        for (const auto& v : row.voxels) {
            voxels(mask)[v[0] + dims[0] * (v[1] + dims[1] * v[2])] = v[0] % 2 ? 1 : 255;
            expectedExtent.add(v[0], v[1], v[2]);
            expectedZ[std::size_t(v[2])] = 1;
        }
        const auto expectFacts = [&](const maskforge::MaskFacts& facts) {
            ASSERT_TRUE(facts.known());
            EXPECT_EQ(facts.setVoxels, countSet(mask));
            EXPECT_EQ(facts.extent.empty(), expectedExtent.empty());
            if (!expectedExtent.empty()) {
                const int got[6] = {facts.extent.x0, facts.extent.x1, facts.extent.y0,
                                    facts.extent.y1, facts.extent.z0, facts.extent.z1};
                const int want[6] = {expectedExtent.x0, expectedExtent.x1, expectedExtent.y0,
                                     expectedExtent.y1, expectedExtent.z0, expectedExtent.z1};
                EXPECT_TRUE(std::equal(got, got + 6, want));
            }
            EXPECT_EQ(facts.zSlices, expectedZ);
        };
        {
            SCOPED_TRACE("whole");
            expectFacts(maskforge::factsOfMask(mask));
        }
        {
            SCOPED_TRACE("whole, from the voxel buffer alone (a counting worker's)");
            expectFacts(maskforge::factsOfVoxels(voxels(mask), dims));
        }
        for (int axis = 0; axis < 3; ++axis) {
            SCOPED_TRACE(testing::Message() << "written along axis " << axis);
            // The slices holding voxels and two empty ones besides.
            maskforge::WrittenSlices written;
            written.reset(axis, maskforge::sliceCount(dims, axis));
            for (const auto& v : row.voxels)
                written.mark(v[std::size_t(axis)]);
            written.mark(1);
            written.mark(maskforge::sliceCount(dims, axis) - 2);
            expectFacts(maskforge::factsOnSlices(mask, written));
        }
        maskforge::WrittenSlices wrongCount;
        wrongCount.reset(2, dims[2] + 1);
        EXPECT_FALSE(maskforge::factsOnSlices(mask, wrongCount).known());
        EXPECT_FALSE(maskforge::factsOnSlices(mask, maskforge::WrittenSlices()).known());
    }
    EXPECT_FALSE(maskforge::factsOfMask(nullptr).known());
    const int noGrid[3] = {0, 4, 4};
    const std::uint8_t byte = 1;
    EXPECT_FALSE(maskforge::factsOfVoxels(&byte, noGrid).known());
    EXPECT_FALSE(maskforge::factsOfVoxels(nullptr, noGrid).known());
}
