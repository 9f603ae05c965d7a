// Mask snapshots: copies of masks as they were at one instant, taken later on another thread,
// while writes to the masks made meanwhile wait at the write and land once the copy is taken;
// and every other memory fault still ends the program as before.
#include "data/MaskImage.h"
#include "data/WriteHold.h"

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
#include <csignal>
#include <cstdlib>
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
    bool held; // large enough to be held rather than copied at once
};

class SnapshotTable : public ::testing::TestWithParam<SnapshotCase>
{
};

// Writes made on another thread after the instant (first, middle and last voxel) wait for a held
// mask's copy; the copy holds the voxels of the instant, geometry included, and the writes land.
TEST_P(SnapshotTable, CopiesHoldTheInstantWhileLaterWritesWaitAndThenLand)
{
    const SnapshotCase& c = GetParam();
    const vtkSmartPointer<vtkImageData> mask = patternMask(c.dims, c.volumeAllocated);
    const vtkIdType n = mask->GetNumberOfPoints();
    const std::vector<std::uint8_t> before(voxelsOf(mask), voxelsOf(mask) + n);

    MaskImage::Snapshot snapshot({mask.Get()});
    ASSERT_EQ(snapshot.size(), 1u);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        std::uint8_t* voxels = voxelsOf(mask);
        voxels[n / 2] = 0xEE;
        voxels[0] = 0xEE;
        voxels[n - 1] = 0xEE;
        written = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(written.load(), !c.held) << (c.held ? "a write went into a held mask" : "a small mask was held");

    const std::vector<vtkSmartPointer<vtkImageData>> copies = snapshot.takeCopies();
    writer.join();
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
    EXPECT_EQ(voxelsOf(mask)[0], 0xEE);
    EXPECT_EQ(voxelsOf(mask)[n / 2], 0xEE);
    EXPECT_EQ(voxelsOf(mask)[n - 1], 0xEE);
    // Once only.
    EXPECT_TRUE(snapshot.takeCopies().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Masks, SnapshotTable,
    ::testing::Values(SnapshotCase{"small", {64, 64, 8}, true, false},
                      SnapshotCase{"large_on_huge_pages", {256, 256, 80}, true, true},
                      SnapshotCase{"large_not_page_aligned", {255, 257, 81}, false, true}),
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

    MaskImage::Snapshot snapshot({mask.Get()});
    const auto copies = snapshot.takeCopies({wrongSize, prepared});
    ASSERT_EQ(copies.size(), 1u);
    ASSERT_NE(copies[0], nullptr);
    EXPECT_EQ(voxelsOf(copies[0]), voxelsOf(prepared));
    EXPECT_EQ(std::memcmp(voxelsOf(copies[0]), voxelsOf(mask), std::size_t(mask->GetNumberOfPoints())), 0);
}

// A snapshot dropped without its copies taken lets its masks go; a mask held by two snapshots
// stays held until both let it go.
TEST(MaskSnapshot, DroppingASnapshotLetsItsMasksBeWritten)
{
    const int dims[3] = {256, 256, 80};
    const vtkSmartPointer<vtkImageData> mask = patternMask(dims, true);
    std::optional<MaskImage::Snapshot> first(std::in_place, std::vector<vtkImageData*>{mask.Get()});
    std::optional<MaskImage::Snapshot> second(std::in_place, std::vector<vtkImageData*>{mask.Get()});
    std::atomic<bool> written{false};
    std::thread writer([&] {
        voxelsOf(mask)[12345] = 1;
        written = true;
    });
    ASSERT_EQ(first->takeCopies().size(), 1u);
    first.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(written.load()) << "the second hold was let go with the first";
    second.reset();
    writer.join();
    EXPECT_EQ(voxelsOf(mask)[12345], 1);
}

// Holds a mask (which puts the fault handler in place), then writes to memory that is
// read-only for reasons of its own.
void writeToReadOnlyMemoryWhileAMaskIsHeld()
{
    const int dims[3] = {256, 256, 80};
    const vtkSmartPointer<vtkImageData> mask = patternMask(dims, true);
    MaskImage::Snapshot snapshot({mask.Get()});
    const long page = sysconf(_SC_PAGESIZE);
    void* readOnly = mmap(nullptr, std::size_t(page), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    static_cast<volatile char*>(readOnly)[0] = 1;
    std::exit(0);
}

// With the handler in place, every other fault still ends the program with SIGSEGV.
TEST(MaskSnapshotDeathTest, OtherFaultsStillEndTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(writeToReadOnlyMemoryWhileAMaskIsHeld(), ::testing::KilledBySignal(SIGSEGV), "");
}

} // namespace
