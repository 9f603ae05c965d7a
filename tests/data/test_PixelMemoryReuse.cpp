// Reuse of large voxel memory: a volume and a mask freed together are both reused by the next
// volume and mask of about their sizes, a mask handed out before it is written never shows
// what reused memory held, and freed memory is left for the kernel to take back only once it has
// waited unused for a while (never while it is in use again).
#include "data/MaskImage.h"
#include "data/SharedPixelBlock.h"

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

vtkSmartPointer<vtkImageData> gridOf(int slices)
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(512, 512, slices);
    image->SetSpacing(0.5, 0.5, 1.0);
    return image;
}

bool allEqual(vtkImageData* mask, unsigned char value)
{
    const auto* voxels = static_cast<const unsigned char*>(mask->GetScalarPointer());
    const std::size_t count = std::size_t(mask->GetNumberOfPoints());
    return std::all_of(voxels, voxels + count, [value](unsigned char v) { return v == value; });
}

// The bytes of the mapping holding `address` whose pages the kernel may take back (marked free
// and not written since), from /proc/self/smaps; -1 when no mapping holds it.
std::int64_t lazyFreeBytesAt(const void* address)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = begin <= at && at < end;
            continue;
        }
        if (inside && line.rfind("LazyFree:", 0) == 0)
            return std::stoll(line.substr(9)) * 1024;
    }
    return -1;
}

// Polls `lazyFreeBytesAt(address)` until it reaches `atLeast`, for at most `limitMs`.
std::int64_t lazyFreeOnceAtLeast(const void* address, std::int64_t atLeast, int limitMs)
{
    QElapsedTimer waited;
    waited.start();
    std::int64_t bytes = lazyFreeBytesAt(address);
    while (bytes < atLeast && waited.elapsed() < limitMs) {
        QThread::msleep(50);
        bytes = lazyFreeBytesAt(address);
    }
    return bytes;
}

} // namespace

TEST(PixelMemoryReuse, FreedMemoryIsLeftToTheKernelOnlyAfterWaitingUnused)
{
    // A size no other test of this program asks for.
    const std::size_t bytes = 70 * kMiB;
    char* block = SharedPixelBlock::overwritableMemory(bytes);
    ASSERT_TRUE(block);
    std::memset(block, 5, bytes);
    const std::int64_t before = lazyFreeBytesAt(block);
    ASSERT_GE(before, 0) << "no mapping holds the block";

    // Freed and taken again at once, as by the next load: nothing was marked, and nothing is
    // while it is in use, however long that is.
    SharedPixelBlock::recycle(block);
    EXPECT_LT(lazyFreeBytesAt(block) - before, std::int64_t(bytes / 2)) << "marked when it was freed";
    char* again = SharedPixelBlock::overwritableMemory(bytes);
    ASSERT_EQ(again, block);
    QThread::msleep(3000);
    EXPECT_LT(lazyFreeBytesAt(block) - before, std::int64_t(bytes / 2)) << "marked while in use";

    // Freed and left: marked within a few seconds, and still reused after that.
    SharedPixelBlock::recycle(again);
    EXPECT_GE(lazyFreeOnceAtLeast(block, before + std::int64_t(bytes * 9 / 10), 10000) - before,
              std::int64_t(bytes * 9 / 10))
        << "a block left unused was never marked free";
    char* later = SharedPixelBlock::overwritableMemory(bytes);
    ASSERT_EQ(later, block);
    std::memset(later, 7, bytes);
    EXPECT_LT(lazyFreeBytesAt(later) - before, std::int64_t(bytes / 10)) << "written pages still marked free";
    EXPECT_TRUE(std::all_of(later, later + bytes, [](char c) { return c == 7; }));
    SharedPixelBlock::recycle(later);
}

// A load that asks for memory while the block it would reuse is out for its marking waits for
// the marking instead of faulting in fresh memory.
TEST(PixelMemoryReuse, ARequestDuringTheMarkingWaitsForTheBlock)
{
    const std::size_t bytes = 58 * kMiB; // a size no other test of this program asks for
    char* block = SharedPixelBlock::overwritableMemory(bytes);
    ASSERT_TRUE(block);
    std::memset(block, 9, bytes);

    QSemaphore markingStarted, markingMayGoOn;
    std::atomic<bool> held{false};
    SharedPixelBlock::setMarkingHook([&] {
        if (held.exchange(true))
            return; // only the first marking is held
        markingStarted.release();
        markingMayGoOn.tryAcquire(1, 30000);
    });
    SharedPixelBlock::recycle(block);
    const bool marking = markingStarted.tryAcquire(1, 20000);
    if (!marking)
        SharedPixelBlock::setMarkingHook(nullptr);
    ASSERT_TRUE(marking) << "the freed block was never marked";

    // Taken on another thread, while the marking is held.
    std::atomic<char*> taken{nullptr};
    std::thread asker([&] { taken = SharedPixelBlock::overwritableMemory(bytes); });
    QThread::msleep(300);
    const char* duringMarking = taken.load();
    markingMayGoOn.release();
    asker.join();
    SharedPixelBlock::setMarkingHook(nullptr);
    EXPECT_EQ(duringMarking, nullptr) << "the request did not wait for the block being marked";
    EXPECT_EQ(taken.load(), block) << "fresh memory was faulted in while the freed block was marked";
    std::memset(taken.load(), 4, bytes);
    EXPECT_TRUE(std::all_of(taken.load(), taken.load() + bytes, [](char c) { return c == 4; }));
    SharedPixelBlock::recycle(taken.load());
}

TEST(PixelMemoryReuse, AVolumeAndAMaskFreedTogetherAreBothReused)
{
    // Sizes no other test of this program asks for, so that only these blocks can serve them.
    const std::size_t volumeBytes = 94 * kMiB, maskBytes = 46 * kMiB;
    char* volume = SharedPixelBlock::overwritableMemory(volumeBytes);
    char* mask = SharedPixelBlock::overwritableMemory(maskBytes);
    ASSERT_TRUE(volume && mask);
    std::memset(volume, 3, volumeBytes);
    std::memset(mask, 1, maskBytes);
    SharedPixelBlock::recycle(volume);
    SharedPixelBlock::recycle(mask);

    char* nextVolume = SharedPixelBlock::overwritableMemory(volumeBytes);
    char* nextMask = SharedPixelBlock::overwritableMemory(maskBytes);
    EXPECT_EQ(nextVolume, volume) << "the volume's memory was given away when the mask's came back";
    EXPECT_EQ(nextMask, mask);
    SharedPixelBlock::recycle(nextVolume);
    SharedPixelBlock::recycle(nextMask);
}

TEST(PixelMemoryReuse, AFilledMaskReusesMemoryAndHoldsOnlyItsValue)
{
    const vtkSmartPointer<vtkImageData> like = gridOf(200); // 50 MiB of voxels
    const std::size_t bytes = std::size_t(like->GetNumberOfPoints());
    char* old = SharedPixelBlock::overwritableMemory(bytes);
    ASSERT_TRUE(old);
    std::memset(old, 0xAB, bytes);
    SharedPixelBlock::recycle(old);

    vtkSmartPointer<vtkImageData> mask = MaskImage::createFilled(like, 1);
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->GetScalarPointer(), static_cast<void*>(old)) << "a mask written at once reuses memory";
    EXPECT_TRUE(allEqual(mask, 1));
    mask = nullptr; // its memory goes back for reuse

    // The same memory is there again, but a mask handed out before its fill must read as empty.
    std::function<void()> fill;
    vtkSmartPointer<vtkImageData> later = MaskImage::createToFill(like, 1, fill);
    ASSERT_TRUE(later && fill);
    EXPECT_NE(later->GetScalarPointer(), static_cast<void*>(old));
    EXPECT_TRUE(allEqual(later, 0)) << "an unwritten mask shows what its memory held before";
    fill();
    EXPECT_TRUE(allEqual(later, 1));

    vtkSmartPointer<vtkImageData> copy = MaskImage::deepCopy(later);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetScalarPointer(), static_cast<void*>(old)) << "a copy written at once reuses memory";
    EXPECT_TRUE(allEqual(copy, 1));
}

// A mask noted blank right after it was cleared is known blank, without being read, until
// anything changes it; its copy reads as zeros even where the memory held other voxels before.
TEST(MaskImageCopy, ANotedBlankIsKnownUntilChangedAndItsCopyReadsAsZeros)
{
    const vtkSmartPointer<vtkImageData> like = gridOf(64);
    const std::size_t bytes = std::size_t(like->GetNumberOfPoints());
    char* old = SharedPixelBlock::overwritableMemory(bytes);
    ASSERT_TRUE(old);
    std::memset(old, 0xAB, bytes);
    SharedPixelBlock::recycle(old);

    const struct
    {
        const char* what;
        std::function<void(vtkImageData*)> change;
        bool blank;
    } cases[] = {
        {"as noted", [](vtkImageData*) {}, true},
        {"a voxel written",
         [](vtkImageData* m) {
             static_cast<unsigned char*>(m->GetScalarPointer())[5] = 1;
             m->Modified();
         },
         false},
        {"its voxels written back to zero",
         [](vtkImageData* m) { m->GetPointData()->GetScalars()->Modified(); }, false},
        {"new voxels", [](vtkImageData* m) { m->AllocateScalars(VTK_UNSIGNED_CHAR, 1); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vtkSmartPointer<vtkImageData> mask = MaskImage::createFilled(like, 0);
        ASSERT_TRUE(mask);
        EXPECT_FALSE(MaskImage::knownBlank(mask)) << "known before it was noted";
        MaskImage::noteBlank(mask);
        c.change(mask);
        EXPECT_EQ(MaskImage::knownBlank(mask), c.blank);
        const vtkSmartPointer<vtkImageData> copy = MaskImage::blankCopy(mask);
        EXPECT_EQ(bool(copy), c.blank);
        if (!copy)
            continue;
        EXPECT_NE(copy->GetScalarPointer(), mask->GetScalarPointer());
        EXPECT_TRUE(allEqual(copy, 0));
        int dims[3], expected[3];
        copy->GetDimensions(dims);
        mask->GetDimensions(expected);
        EXPECT_TRUE(std::equal(dims, dims + 3, expected));
        EXPECT_STREQ(copy->GetPointData()->GetScalars()->GetName(),
                     mask->GetPointData()->GetScalars()->GetName());
        EXPECT_FALSE(MaskImage::knownBlank(copy)) << "a copy is no noted blank";
    }
    // A volume's worth of other memory is never taken for a blank.
    vtkSmartPointer<vtkImageData> filled = MaskImage::createFilled(like, 1);
    EXPECT_FALSE(MaskImage::knownBlank(filled));
    EXPECT_FALSE(MaskImage::blankCopy(filled));
}

// Copies are split into chunks shared by the calling thread and helper threads that join late
// or never: every size around the chunk edges comes out exact, also with copies run from
// several threads at once (helpers of one copy arriving while another runs).
TEST(MaskImageCopy, EverySizeAroundTheChunkEdgesIsCopiedExactly)
{
    const std::size_t chunk = 4 * kMiB;
    const std::size_t sizes[] = {1, 4095, chunk - 1, chunk, chunk + 1, 3 * chunk + 7, 9 * chunk};
    const auto copyAndCheck = [](std::size_t size, unsigned seed) {
        auto source = vtkSmartPointer<vtkImageData>::New();
        source->SetDimensions(int(size), 1, 1);
        source->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
        auto* voxels = static_cast<unsigned char*>(source->GetScalarPointer());
        for (std::size_t i = 0; i < size; ++i)
            voxels[i] = static_cast<unsigned char>((i * 2654435761u + seed) >> 13);
        const vtkSmartPointer<vtkImageData> copy = MaskImage::deepCopy(source);
        return copy && std::memcmp(copy->GetScalarPointer(), voxels, size) == 0;
    };
    for (const std::size_t size : sizes)
        EXPECT_TRUE(copyAndCheck(size, 7)) << size;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (unsigned t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (const std::size_t size : sizes)
                if (!copyAndCheck(size, t))
                    ++wrong;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
