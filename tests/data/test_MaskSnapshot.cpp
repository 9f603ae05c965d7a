// Mask snapshots: copies of masks as they were at one instant, taken later on another thread,
// while writes to the masks made meanwhile land at once (copy on write); and every other memory
// fault still ends the program as before.
#include "data/MaskImage.h"

#include "TestSupport.h"

#include <QElapsedTimer>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace {

std::uint8_t* voxelsOf(vtkImageData* image)
{
    return static_cast<std::uint8_t*>(image->GetPointData()->GetScalars()->GetVoidPointer(0));
}

// A mask of `dims` whose voxel i holds i * 7 + 3 (mod 256).
vtkSmartPointer<vtkImageData> patternMask(const int dims[3], bool volumeAllocated)
{
    vtkNew<vtkImageData> volume;
    volume->SetDimensions(dims[0], dims[1], dims[2]);
    volume->SetSpacing(0.5, 0.75, 2.0);
    volume->SetOrigin(-10, 20, 5);
    vtkSmartPointer<vtkImageData> mask;
    if (volumeAllocated) {
        mask = MaskImage::createFilled(volume, 0); // memory from the huge-page blocks
    } else {
        mask = vtkSmartPointer<vtkImageData>::New(); // memory from VTK's own allocation, not page aligned
        mask->CopyStructure(volume);
        mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    }
    std::uint8_t* voxels = voxelsOf(mask);
    const vtkIdType n = mask->GetNumberOfPoints();
    for (vtkIdType i = 0; i < n; ++i)
        voxels[i] = std::uint8_t(i * 7 + 3);
    return mask;
}

struct SnapshotCase
{
    const char* name;
    int dims[3];
    bool volumeAllocated;
};

class SnapshotTable : public ::testing::TestWithParam<SnapshotCase>
{
};

// Writes made after the instant on another thread, before and while the copies are taken (every
// 4 KiB, and the first and last voxel), land at once; the copy holds the voxels of the instant,
// geometry included.
TEST_P(SnapshotTable, CopiesHoldTheInstantWhileLaterWritesLandAtOnce)
{
    const SnapshotCase& c = GetParam();
    const vtkSmartPointer<vtkImageData> mask = patternMask(c.dims, c.volumeAllocated);
    const vtkIdType n = mask->GetNumberOfPoints();
    const std::vector<std::uint8_t> before(voxelsOf(mask), voxelsOf(mask) + n);

    MaskImage::Snapshot snapshot({mask.Get()});
    ASSERT_EQ(snapshot.size(), 1u);
    const auto writeAll = [&](std::uint8_t value) {
        std::uint8_t* voxels = voxelsOf(mask);
        voxels[n - 1] = value;
        for (vtkIdType i = n / 2; i < n; i += 4096)
            voxels[i] = value;
        for (vtkIdType i = 0; i < n / 2; i += 4096)
            voxels[i] = value;
    };
    std::atomic<bool> written{false};
    std::thread writer([&] {
        writeAll(0xEE);
        written = true;
    });
    const auto start = std::chrono::steady_clock::now();
    while (!written && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(written.load()) << "a write waited for the copy";
    writer.join();
    // More writes while the copy is being taken.
    std::thread racer([&] {
        for (int round = 0; round < 4; ++round)
            writeAll(std::uint8_t(0xA0 + round));
    });
    const std::vector<vtkSmartPointer<vtkImageData>> copies = snapshot.takeCopies();
    racer.join();
    ASSERT_EQ(copies.size(), 1u);
    ASSERT_NE(copies[0], nullptr);
    ASSERT_EQ(copies[0]->GetNumberOfPoints(), n);
    EXPECT_EQ(std::memcmp(voxelsOf(copies[0]), before.data(), std::size_t(n)), 0);
    EXPECT_NE(voxelsOf(copies[0]), voxelsOf(mask));
    EXPECT_EQ(copies[0]->GetSpacing()[1], 0.75);
    EXPECT_EQ(copies[0]->GetOrigin()[0], -10.0);
    int dims[3];
    copies[0]->GetDimensions(dims);
    EXPECT_EQ(dims[2], c.dims[2]);
    EXPECT_EQ(voxelsOf(mask)[0], 0xA3);
    EXPECT_EQ(voxelsOf(mask)[n - 1], 0xA3);
    // Written as usual once the copy is taken.
    voxelsOf(mask)[n / 3] = 0x11;
    EXPECT_EQ(voxelsOf(mask)[n / 3], 0x11);
    // Once only.
    EXPECT_TRUE(snapshot.takeCopies().empty());
}

INSTANTIATE_TEST_SUITE_P(Masks, SnapshotTable,
                         ::testing::Values(SnapshotCase{"small", {64, 64, 8}, true},
                                           SnapshotCase{"large_on_huge_pages", {256, 256, 80}, true},
                                           SnapshotCase{"large_not_page_aligned", {255, 257, 81}, false}),
                         [](const ::testing::TestParamInfo<SnapshotCase>& info) { return std::string(info.param.name); });

// A prepared image of the mask's size takes the copy; one of another size is left alone.
TEST(MaskSnapshot, APreparedImageOfTheMasksSizeTakesTheCopy)
{
    const int dims[3] = {256, 256, 80};
    const vtkSmartPointer<vtkImageData> mask = patternMask(dims, true);
    vtkNew<vtkImageData> other;
    other->SetDimensions(16, 16, 16);
    const vtkSmartPointer<vtkImageData> wrongSize = MaskImage::createFilled(other, 0);
    const vtkSmartPointer<vtkImageData> prepared = MaskImage::createFilled(mask, 9);
    ASSERT_TRUE(wrongSize && prepared);

    MaskImage::Snapshot snapshot({mask.Get()}, {wrongSize, prepared});
    const auto copies = snapshot.takeCopies();
    ASSERT_EQ(copies.size(), 1u);
    ASSERT_NE(copies[0], nullptr);
    EXPECT_EQ(voxelsOf(copies[0]), voxelsOf(prepared));
    EXPECT_EQ(std::memcmp(voxelsOf(copies[0]), voxelsOf(mask), std::size_t(mask->GetNumberOfPoints())), 0);
}

// A mask in two snapshots at once (the second copies it at its own instant), and a snapshot
// dropped without its copies taken: every copy holds its instant, and the mask is written as
// usual afterwards.
TEST(MaskSnapshot, OverlappingAndDroppedSnapshotsKeepTheirInstants)
{
    const int dims[3] = {256, 256, 80};
    const vtkSmartPointer<vtkImageData> mask = patternMask(dims, true);
    const vtkIdType n = mask->GetNumberOfPoints();
    const std::vector<std::uint8_t> first(voxelsOf(mask), voxelsOf(mask) + n);
    std::optional<MaskImage::Snapshot> one(std::in_place, std::vector<vtkImageData*>{mask.Get()});
    voxelsOf(mask)[100] = 0x55;
    const std::vector<std::uint8_t> second(voxelsOf(mask), voxelsOf(mask) + n);
    std::optional<MaskImage::Snapshot> two(std::in_place, std::vector<vtkImageData*>{mask.Get()});
    voxelsOf(mask)[200] = 0x66;
    std::optional<MaskImage::Snapshot> dropped(std::in_place, std::vector<vtkImageData*>{mask.Get()});
    voxelsOf(mask)[300] = 0x77;

    const auto twoCopies = two->takeCopies();
    const auto oneCopies = one->takeCopies();
    dropped.reset();
    ASSERT_EQ(oneCopies.size(), 1u);
    ASSERT_EQ(twoCopies.size(), 1u);
    EXPECT_EQ(std::memcmp(voxelsOf(oneCopies[0]), first.data(), std::size_t(n)), 0);
    EXPECT_EQ(std::memcmp(voxelsOf(twoCopies[0]), second.data(), std::size_t(n)), 0);
    voxelsOf(mask)[400] = 0x88;
    EXPECT_EQ(voxelsOf(mask)[100], 0x55);
    EXPECT_EQ(voxelsOf(mask)[300], 0x77);
    EXPECT_EQ(voxelsOf(mask)[400], 0x88);
}

// A mask taken again right after its previous copy was taken (its pages given back a moment
// ago): a write lands at once and the new copy holds the new instant.
TEST(MaskSnapshot, AMaskTakenAgainRightAfterItsLastCopyIsWrittenAtOnce)
{
    const int dims[3] = {256, 256, 80};
    const vtkSmartPointer<vtkImageData> mask = patternMask(dims, true);
    const vtkIdType n = mask->GetNumberOfPoints();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::vector<std::uint8_t> before(voxelsOf(mask), voxelsOf(mask) + n);
        MaskImage::Snapshot snapshot({mask.Get()});
        const auto start = std::chrono::steady_clock::now();
        voxelsOf(mask)[n / 2] = std::uint8_t(0xC0 + round);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        const auto copies = snapshot.takeCopies();
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(std::memcmp(voxelsOf(copies[0]), before.data(), std::size_t(n)), 0);
    }
}

} // namespace

// Takes a snapshot of a mask (which puts the fault handler in place), then writes to memory that
// is read-only for reasons of its own.
ZEROVA_TEST_CHILD(writeToReadOnlyMemoryWhileAMaskIsCopied)
{
    const int dims[3] = {256, 256, 80};
    const vtkSmartPointer<vtkImageData> mask = patternMask(dims, true);
    MaskImage::Snapshot snapshot({mask.Get()});
    const long page = sysconf(_SC_PAGESIZE);
    void* readOnly = mmap(nullptr, std::size_t(page), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    std::printf("writing\n");
    std::fflush(stdout);
    static_cast<volatile char*>(readOnly)[0] = 1;
    std::printf("survived\n");
    return 0;
}

namespace {

// With the handler in place, every other fault still ends the program at once (a crash, not a
// write that goes through or a fault retried for ever).
TEST(MaskSnapshot, OtherFaultsStillEndTheProgram)
{
    QElapsedTimer clock;
    clock.start();
    const zerova::test::ChildResult child =
        zerova::test::runChild(QStringLiteral("writeToReadOnlyMemoryWhileAMaskIsCopied"), {}, {}, 30000);
    EXPECT_LT(clock.elapsed(), 25000) << "the fault was retried";
    EXPECT_EQ(child.exitCode, -1) << "the program did not crash";
    EXPECT_TRUE(child.stdOut.contains("writing")) << child.stdErr.constData();
    EXPECT_FALSE(child.stdOut.contains("survived"));
}

} // namespace
