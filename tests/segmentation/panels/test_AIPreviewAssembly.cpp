// Slice answers merged into the AI preview volume: the voxels each plane maps a pixel to, and
// answers of the wrong size (1 x 1 x 1 from a failed request, wider or taller than the plane,
// slices outside the volume) that must touch nothing outside either image. Built with
// AddressSanitizer.
#include "AIPreviewAssembly.h"

#include <gtest/gtest.h>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <cstring>

namespace {

constexpr int kX = 7, kY = 5, kZ = 4;

// Every pixel starts as 1, so a merge of this image sets exactly the voxels it reaches.
vtkSmartPointer<vtkImageData> sliceImage(int width, int height, int depth = 1)
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(width, height, depth);
    image->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    std::memset(image->GetScalarPointer(), 1, std::size_t(width) * height * depth);
    return image;
}

int countSet(vtkImageData* volume)
{
    const auto* p = static_cast<const unsigned char*>(volume->GetScalarPointer());
    int n = 0;
    for (vtkIdType i = 0; i < volume->GetNumberOfPoints(); ++i)
        n += p[i] != 0;
    return n;
}

bool set(vtkImageData* volume, int x, int y, int z)
{
    return *static_cast<unsigned char*>(volume->GetScalarPointer(x, y, z)) != 0;
}

} // namespace

TEST(AIPreviewAssembly, EachPlaneMapsPixelsToItsVoxels)
{
    // The grid is full of 1, so the zero count below shows that a new preview takes the geometry
    // and not the voxels.
    auto grid = sliceImage(kX, kY, kZ);
    grid->SetSpacing(0.5, 0.7, 2.0);
    struct Case { int plane, width, height, slice, u, v, x, y, z; };
    // The slice number fills the axis the plane leaves out: plane 0 gives (u, v, slice), plane 1
    // (u, slice, v), plane 2 (slice, u, v). So pixel (2, 3) on slice 6 of plane 2 is voxel (6, 2,
    // 3). The unequal sides 7, 5 and 4 make a swapped axis show.
    const Case cases[] = {{0, kX, kY, 2, 5, 3, 5, 3, 2}, {1, kX, kZ, 4, 6, 1, 6, 4, 1}, {2, kY, kZ, 6, 2, 3, 6, 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plane);
        auto volume = newPreviewVolume(grid);
        ASSERT_TRUE(volume);
        EXPECT_DOUBLE_EQ(volume->GetSpacing()[1], 0.7);
        EXPECT_EQ(countSet(volume), 0);
        auto mask = sliceImage(c.width, c.height);
        std::memset(mask->GetScalarPointer(), 0, std::size_t(c.width) * c.height);
        // Rows are c.width long: in the first case pixel (5, 3) is byte 5 + 3 * 7 = 26.
        static_cast<unsigned char*>(mask->GetScalarPointer())[c.u + c.v * c.width] = 1;
        mergeSliceIntoVolume(volume, c.plane, c.slice, mask);
        // One set voxel in total, together with the position check, rules out a stray second
        // write.
        EXPECT_EQ(countSet(volume), 1);
        EXPECT_TRUE(set(volume, c.x, c.y, c.z));
    }
}

TEST(AIPreviewAssembly, AnswersOfAnySizeStayInsideBothImages)
{
    auto grid = sliceImage(kX, kY, kZ);
    struct Case { const char* name; int plane, width, height, slice, expected; };
    // The expected count is the overlap of answer and plane, with no scaling: 40 x 30 on the axial
    // plane leaves 7 * 5 = 35, while 3 x 2 on the coronal one leaves 6. Slice kZ is one past the
    // last, so nothing is written.
    const Case cases[] = {
        {"1x1x1 axial", 0, 1, 1, 0, 1},
        {"1x1x1 sagittal at the last slice", 2, 1, 1, kX - 1, 1},
        {"too wide and tall, axial", 0, 40, 30, 3, kX * kY},
        {"too wide and tall, coronal", 1, 40, 30, kY - 1, kX * kZ},
        {"too wide and tall, sagittal", 2, 40, 30, 0, kY * kZ},
        {"narrow and short, coronal", 1, 3, 2, 1, 6},
        {"slice beyond the volume", 0, kX, kY, kZ, 0},
        {"negative slice", 1, kX, kZ, -1, 0},
        {"sagittal slice beyond x", 2, kY, kZ, kX, 0},
        {"unknown plane", 3, kX, kY, 0, 0},
    };
    for (const Case& c : cases) {
        // A fresh volume for each case keeps the counts independent.
        auto volume = newPreviewVolume(grid);
        mergeSliceIntoVolume(volume, c.plane, c.slice, sliceImage(c.width, c.height));
        EXPECT_EQ(countSet(volume), c.expected) << c.name;
    }
    // Missing or other images change nothing.
    auto volume = newPreviewVolume(grid);
    mergeSliceIntoVolume(volume, 0, 0, nullptr);
    mergeSliceIntoVolume(nullptr, 0, 0, sliceImage(kX, kY));
    auto shorts = vtkSmartPointer<vtkImageData>::New();
    shorts->SetDimensions(kX, kY, 1);
    shorts->AllocateScalars(VTK_SHORT, 1);
    // The size fits the axial plane here, so only the scalar type can be the reason for leaving
    // the volume empty.
    mergeSliceIntoVolume(volume, 0, 0, shorts);
    EXPECT_EQ(countSet(volume), 0);
    EXPECT_FALSE(newPreviewVolume(nullptr));
}
