// The volume object: point conversions and the index-to-patient matrix of an oblique volume,
// oblique slices that sample every voxel plane, images that own their pixels, the volume kept
// alive by its holder, and deep copies of a DICOM image.
#include "data/DBDataset.h"
#include "data/DBVolume.h"
#include "data/Image2D.h"
#include "data/MaskImage.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <vtkImageData.h>
#include <vtkDataArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>
#include <vtkType.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

namespace {

// A 10 × 10 × 10 volume whose voxel (x, y, z) holds x + 10 y + 100 z.
vtkSmartPointer<vtkImageData> cube(int scalarType = VTK_SHORT)
{
    // The dimensions must be set before AllocateScalars, which sizes the buffer from them. The
    // values run from 0 to 999 and spell out their own position: 321 is the voxel x = 1, y = 2, z
    // = 3.
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(10, 10, 10);
    image->AllocateScalars(scalarType, 1);
    for (int z = 0; z < 10; ++z)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                image->SetScalarComponentFromDouble(x, y, z, 0, x + 10 * y + 100 * z);
    return image;
}

// Spacing (0.7, 0.9, 2.5), origin (-50, 20, 35), rotated 30 degrees about z.
vtkSmartPointer<vtkImageData> obliqueCube()
{
    auto image = cube();
    image->SetSpacing(0.7, 0.9, 2.5);
    image->SetOrigin(-50, 20, 35);
    const double c = std::cos(std::numbers::pi / 6), s = std::sin(std::numbers::pi / 6);
    // The nine numbers are given row by row, so the first column (c, s, 0) is the patient
    // direction of a step along x.
    image->SetDirectionMatrix(c, -s, 0, s, c, 0, 0, 0, 1);
    return image;
}

// Takes the corners in index coordinates, going round the slice: start, end of the first edge, the
// opposite corner, end of the second edge. At least four points are needed, since the loop reads
// four without checking. The result is owned by the returned pointer, which is empty when no slice
// could be made.
std::unique_ptr<Image2D> slice(const DBVolume& volume, std::vector<std::array<double, 3>> points,
                               double stepU, double stepV)
{
    double corners[4][3];
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 3; ++i)
            corners[c][i] = points[std::size_t(c)][std::size_t(i)];
    return std::unique_ptr<Image2D>(volume.GetCornerslice(corners, stepU, stepV));
}

} // namespace

TEST(DBVolume, ConversionsRoundTripOnAnObliqueVolume)
{
    auto image = obliqueCube();
    const DBVolume volume(image, nullptr);
    const double index[3] = {3.25, -1.5, 12.0}; // outside the volume on purpose
    double patient[3], back[3];
    volume.IndexToDevice(index, patient);
    volume.DeviceToIndex(patient, back);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(back[i], index[i], 1e-9);

    // A scaled index is the index times the spacing, without rotation or origin: 3.25 × 0.7 =
    // 2.275, -1.5 × 0.9 = -1.35 and 12 × 2.5 = 30.
    double scaled[3];
    volume.DeviceToScaledIndex(patient, scaled);
    EXPECT_NEAR(scaled[0], 3.25 * 0.7, 1e-9);
    EXPECT_NEAR(scaled[1], -1.5 * 0.9, 1e-9);
    EXPECT_NEAR(scaled[2], 12.0 * 2.5, 1e-9);
    volume.ScaledIndexToDevice(scaled, back);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(back[i], patient[i], 1e-9);

    // Index zero is the centre of the first voxel, so it must land on the volume's origin whatever
    // the rotation.
    const double zero[3] = {0, 0, 0};
    volume.ScaledIndexToDevice(zero, back);
    EXPECT_NEAR(back[0], -50, 1e-12);
    EXPECT_NEAR(back[1], 20, 1e-12);
    EXPECT_NEAR(back[2], 35, 1e-12);
}

TEST(DBVolume, TransMatrixHoldsDirectionTimesSpacingAndTheOrigin)
{
    auto image = obliqueCube();
    const DBVolume volume(image, nullptr);
    double m[16];
    volume.GetTransMatrix(m);
    // Three different factors make swapped columns visible. For row 0 the sum is 0.866 × 0.7 × 2 -
    // 0.5 × 0.9 × 3 + 0 - 50, about -50.138.
    const double index[3] = {2, 3, 4};
    double expected[3];
    volume.IndexToDevice(index, expected);
    for (int row = 0; row < 3; ++row) {
        // Column-major: m[4 × column + row].
        const double value = m[row] * 2 + m[4 + row] * 3 + m[8 + row] * 4 + m[12 + row];
        EXPECT_NEAR(value, expected[row], 1e-9);
    }
    EXPECT_DOUBLE_EQ(m[12], -50);
    EXPECT_DOUBLE_EQ(m[13], 20);
    EXPECT_DOUBLE_EQ(m[14], 35);
    EXPECT_DOUBLE_EQ(m[15], 1);
}

TEST(DBVolume, WithoutVolumeEveryConversionCopiesAndTheMatrixIsTheIdentity)
{
    const DBVolume volume;
    const double in[3] = {1.5, -2, 7};
    double out[3];
    // The four conversions share one signature, so a single loop over member pointers covers them.
    for (auto convert : {&DBVolume::DeviceToIndex, &DBVolume::IndexToDevice, &DBVolume::DeviceToScaledIndex,
                         &DBVolume::ScaledIndexToDevice}) {
        (volume.*convert)(in, out);
        EXPECT_EQ(out[0], 1.5);
        EXPECT_EQ(out[1], -2);
        EXPECT_EQ(out[2], 7);
    }
    double m[16];
    volume.GetTransMatrix(m);
    // In a 4 × 4 matrix stored as 16 numbers the diagonal sits at 0, 5, 10 and 15, the multiples
    // of 5.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], i % 5 == 0 ? 1.0 : 0.0);
    EXPECT_EQ(slice(volume, {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}}}, 1, 1), nullptr);
}

TEST(DBVolume, KeepsItsVolumeAliveAfterTheBuilderLetGo)
{
    DBVolume holder;
    {
        auto image = cube();
        // The same image serves as volume and as mask, so the holder keeps two references to it.
        // The local pointer ends with the block; a count of 3 below would mean that something else
        // still held the image.
        holder.SetVolumeData(image);
        holder.SetMask(image);
    }
    ASSERT_NE(holder.GetVolumeData(), nullptr);
    EXPECT_EQ(holder.GetVolumeData()->GetReferenceCount(), 2); // volume and mask
    EXPECT_EQ(holder.GetVolumeData()->GetScalarComponentAsDouble(9, 9, 9, 0), 999.0);
    // The copy must stay readable after the holder has dropped both of its references. Its voxel
    // (1, 2, 3) holds 1 + 20 + 300 = 321.
    const DBVolume copy = holder;
    holder.SetVolumeData(nullptr);
    holder.SetMask(nullptr);
    EXPECT_EQ(copy.GetVolumeData()->GetScalarComponentAsDouble(1, 2, 3, 0), 321.0);
}

// ---- oblique slices ----

TEST(DBVolume, CornerSliceSamplesTheLastColumnRowAndPlane)
{
    auto image = cube();
    const DBVolume volume(image, nullptr);
    // An edge of 9 at step 1 has 9 intervals and therefore 10 samples, both ends included. Each
    // pixel must hit a voxel exactly, which leaves 500 from z = 5 plus the position in the plane.
    auto axial = slice(volume, {{{0, 0, 5}}, {{9, 0, 5}}, {{9, 9, 5}}, {{0, 9, 5}}}, 1, 1);
    ASSERT_TRUE(axial);
    ASSERT_EQ(axial->width, 10);
    ASSERT_EQ(axial->height, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(axial->GetPt(x, y), x + 10 * y + 500) << x << "," << y;

    // Plane 9 has no next plane to interpolate towards, yet it lies inside the volume and must be
    // read, not zeroed.
    auto last = slice(volume, {{{0, 0, 9}}, {{9, 0, 9}}, {{9, 9, 9}}, {{0, 9, 9}}}, 1, 1);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->GetPt(9, 9), 999);
    EXPECT_EQ(last->GetPt(0, 0), 900);
}

TEST(DBVolume, CornerSliceInterpolatesSignedShortAndZeroesOutside)
{
    auto image = cube();
    // These two voxels held 444 and 445. The new values have an odd sum, so the half-way sample
    // also shows how the result is rounded.
    image->SetScalarComponentFromDouble(4, 4, 4, 0, 100);
    image->SetScalarComponentFromDouble(5, 4, 4, 0, 201);
    const DBVolume volume(image, nullptr);
    // A row from x = -1 to x = 11 along y = z = 4, one sample per voxel.
    auto row = slice(volume, {{{-1, 4, 4}}, {{11, 4, 4}}, {{11, 4, 4}}, {{-1, 4, 4}}}, 0.5, 1);
    ASSERT_TRUE(row);
    // The edge from -1 to 11 is 12 long, which at step 0.5 gives 24 intervals and 25 samples;
    // column i lies at x = -1 + i / 2. The other edge has no length and still gives one row.
    ASSERT_EQ(row->width, 25);
    ASSERT_EQ(row->height, 1);
    EXPECT_EQ(row->GetPt(0, 0), 0);    // x = -1
    EXPECT_EQ(row->GetPt(1, 0), 0);    // x = -0.5: outside, not truncated to 0
    EXPECT_EQ(row->GetPt(2, 0), 440);  // x = 0
    EXPECT_EQ(row->GetPt(10, 0), 100); // x = 4
    EXPECT_EQ(row->GetPt(11, 0), 150); // x = 4.5: (100 + 201) / 2, truncated
    EXPECT_EQ(row->GetPt(12, 0), 201); // x = 5
    EXPECT_EQ(row->GetPt(20, 0), 449); // x = 9, the last column
    EXPECT_EQ(row->GetPt(21, 0), 0);   // x = 9.5
    EXPECT_EQ(row->spacingX, 0.5);
    EXPECT_EQ(row->spacingY, 1.0);
}

TEST(DBVolume, CornerSliceOfOtherTypesTakesTheLowerVoxel)
{
    auto image = cube(VTK_UNSIGNED_SHORT);
    image->SetScalarComponentFromDouble(2, 3, 4, 0, 40000); // above the signed range: clamped
    const DBVolume volume(image, nullptr);
    auto s =
        slice(volume, {{{2.7, 3.2, 4.9}}, {{2.7, 3.2, 4.9}}, {{2.7, 3.2, 4.9}}, {{2.7, 3.2, 4.9}}}, 1, 1);
    ASSERT_TRUE(s);
    // The position (2.7, 3.2, 4.9) goes down to voxel (2, 3, 4). Rounding to the nearest would
    // read (3, 3, 5), and interpolation would mix in its neighbours.
    EXPECT_EQ(s->GetPt(0, 0), 32767);
    auto t =
        slice(volume, {{{7.9, 1.1, 9.0}}, {{7.9, 1.1, 9.0}}, {{7.9, 1.1, 9.0}}, {{7.9, 1.1, 9.0}}}, 1, 1);
    // The position goes down to voxel (7, 1, 9), which holds 917; z = 9.0 is the last plane and
    // still counts as inside.
    EXPECT_EQ(t->GetPt(0, 0), 7 + 10 + 900);
}

TEST(DBVolume, CornerSliceSizesFollowEdgesAndSteps)
{
    auto image = cube();
    const DBVolume volume(image, nullptr);
    struct Case
    {
        double edgeU, edgeV, stepU, stepV;
        int width, height;
    };
    // The size is edge / step rounded to the nearest whole number, plus one. 4 / 3 = 1.33 gives 2,
    // 4 / 2.5 = 1.6 gives 3, 4 / 10 = 0.4 gives 1, and the half in 9 / 2 = 4.5 goes up, giving 6.
    // An edge of length 0 gives 1.
    for (const Case& c : {Case{0, 9, 1, 1, 1, 10}, Case{4, 4, 10, 10, 1, 1}, Case{4, 4, 3, 2.5, 2, 3},
                          Case{9, 9, 0.5, 2, 19, 6}}) {
        auto s = slice(volume, {{{0, 0, 0}}, {{c.edgeU, 0, 0}}, {{c.edgeU, c.edgeV, 0}}, {{0, c.edgeV, 0}}},
                       c.stepU, c.stepV);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->width, c.width) << c.edgeU << "/" << c.stepU;
        EXPECT_EQ(s->height, c.height) << c.edgeV << "/" << c.stepV;
    }
    // A step of 0 has no sample count, and 1e9 / 1e-3 asks for about 1e12 columns, far more than
    // an int can hold. Both must come back as null instead of a slice.
    EXPECT_EQ(slice(volume, {{{0, 0, 0}}, {{9, 0, 0}}, {{9, 9, 0}}, {{0, 9, 0}}}, 0, 1), nullptr);
    EXPECT_EQ(slice(volume, {{{0, 0, 0}}, {{1e9, 0, 0}}, {{9, 9, 0}}, {{0, 9, 0}}}, 1e-3, 1), nullptr);
}

TEST(DBVolume, CornerSliceCornersAreThePatientPointsOfTheGivenCorners)
{
    auto image = obliqueCube();
    const DBVolume volume(image, nullptr);
    const std::vector<std::array<double, 3>> corners{{{1, 2, 3}}, {{8, 2, 3}}, {{8, 7, 3}}, {{1, 7, 3}}};
    auto s = slice(volume, corners, 1, 1);
    ASSERT_TRUE(s);
    // The corners went in as index coordinates and come back in patient coordinates, in the same
    // order.
    double patient[4][3];
    s->GetCorner(patient);
    for (int c = 0; c < 4; ++c) {
        double expected[3];
        volume.IndexToDevice(corners[std::size_t(c)].data(), expected);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(patient[c][i], expected[i], 1e-9);
    }
    double p[3];
    // The last pixel of both directions lies on the corner opposite the start, which is number 2,
    // and not one step short of it.
    ASSERT_TRUE(s->GetPixelDevicePos(s->width - 1, s->height - 1, p));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(p[i], patient[2][i], 1e-9);
    EXPECT_EQ(s->windowWidth, 400);
    EXPECT_EQ(s->windowCenter, 40);
}

// ---- Image2D ----

TEST(Image2D, ReadsOutsideAndWithoutPixelsAsMinus1024)
{
    Image2D empty;
    EXPECT_EQ(empty.GetPt(0, 0), -1024);
    // Starts at 1 so that the zero below proves the output was overwritten even though the call
    // failed.
    double p[3] = {1, 1, 1};
    EXPECT_FALSE(empty.GetPixelDevicePos(0, 0, p));
    EXPECT_EQ(p[0], 0.0);

    Image2D image;
    // The image takes over the array, which has to come from new[]. Pixels lie row by row, so (2,
    // 1) is element 1 × 3 + 2 = 5 and holds 6.
    image.SetPixels(new short[6]{1, 2, 3, 4, 5, 6}, 3, 2);
    EXPECT_EQ(image.GetPt(2, 1), 6);
    EXPECT_EQ(image.GetPt(-1, 0), -1024);
    // Column 3 of row 0 would be element 3, which exists in the array and holds 4. Each coordinate
    // therefore has to be checked by itself, not just the resulting offset.
    EXPECT_EQ(image.GetPt(3, 0), -1024);
    EXPECT_EQ(image.GetPt(0, 2), -1024);
    // Replacing the pixels frees the old ones (the memory check sees a leak otherwise).
    image.SetPixels(new short[1]{9}, 1, 1);
    EXPECT_EQ(image.GetPt(0, 0), 9);
}

TEST(Image2D, PixelPositionsInterpolateTheCorners)
{
    Image2D image;
    image.SetPixels(new short[12](), 4, 3);
    // With 4 × 3 pixels there are 3 steps across and 2 down, the outer pixels lying on the
    // corners. Pixel (1, 1) is a third of the way across and half-way down: x = 30 / 3 = 10 and z
    // = 6 / 2 = 3.
    const double corners[4][3] = {{0, 0, 0}, {30, 0, 0}, {30, 20, 6}, {0, 20, 6}};
    image.SetCorner(corners);
    double p[3];
    ASSERT_TRUE(image.GetPixelDevicePos(0, 0, p));
    EXPECT_DOUBLE_EQ(p[0], 0);
    ASSERT_TRUE(image.GetPixelDevicePos(3, 2, p));
    EXPECT_DOUBLE_EQ(p[0], 30);
    EXPECT_DOUBLE_EQ(p[1], 20);
    ASSERT_TRUE(image.GetPixelDevicePos(1, 1, p));
    EXPECT_DOUBLE_EQ(p[0], 10);
    EXPECT_DOUBLE_EQ(p[2], 3);

    // A single pixel has no steps to divide by. It sits in the middle of the four corners: x = (0
    // + 30 + 30 + 0) / 4 = 15.
    Image2D one;
    one.SetPixels(new short[1](), 1, 1);
    one.SetCorner(corners);
    ASSERT_TRUE(one.GetPixelDevicePos(0, 0, p));
    EXPECT_DOUBLE_EQ(p[0], 15);
    EXPECT_DOUBLE_EQ(p[1], 10);
    EXPECT_DOUBLE_EQ(p[2], 3);
}

// ---- deep copies ----

TEST(DBVolume, DeepCopyOfADatasetIsIndependent)
{
    // Null is the answer both for no image and for an image without a data set.
    EXPECT_EQ(DBVolume::DeepCopyDataset(nullptr), nullptr);
    DBDataset empty;
    EXPECT_EQ(DBVolume::DeepCopyDataset(&empty), nullptr);

    // Handed to the DBDataset below, which deletes it, so the test never does.
    auto* ds = new DcmDataset;
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds->putAndInsertString(DCM_PatientID, "P-1");
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_Rows, 2);
    ds->putAndInsertUint16(DCM_Columns, 2);
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 16);
    ds->putAndInsertUint16(DCM_HighBit, 15);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 1);
    // 2 rows × 2 columns × 1 sample need exactly these 4 values of 16 bits.
    const Uint16 pixels[4] = {1, 2, 3, 4};
    ds->putAndInsertUint16Array(DCM_PixelData, pixels, 4);
    auto source = std::make_unique<DBDataset>(ds, QStringLiteral("memory"));

    std::unique_ptr<DBDataset> copy(DBVolume::DeepCopyDataset(source.get()));
    ASSERT_TRUE(copy);
    ASSERT_NE(copy->GetDataSet(), source->GetDataSet());
    EXPECT_EQ(copy->filePath, QStringLiteral("memory"));
    // Independence is tested both ways: a change in the copy must not reach the source, and the
    // copy must still be readable once the source and its data set are gone.
    copy->GetDataSet()->putAndInsertString(DCM_PatientID, "changed");
    EXPECT_EQ(source->GetPatientID(), QStringLiteral("P-1"));
    source.reset();
    EXPECT_EQ(copy->GetPatientID(), QStringLiteral("changed"));
    EXPECT_EQ(copy->GetModality(), QStringLiteral("CT"));
}

// A mask written after it was handed out: whoever read its voxels before (a view computing its
// label range, a texture made from it) sees them changed, and reads the written values.
TEST(MaskImage, VoxelsWrittenAfterTheyWereReadAreSeenChanged)
{
    // The voxels of this volume are never given a value, so nothing below may depend on them.
    vtkNew<vtkImageData> volume;
    volume->SetDimensions(8, 6, 4);
    volume->AllocateScalars(VTK_SHORT, 1);
    std::function<void()> fill;
    // The work comes in two steps: the mask is returned with its voxel array already allocated,
    // and fill receives the function that writes the voxels later. The mask is held here until
    // after that call.
    const vtkSmartPointer<vtkImageData> mask = MaskImage::createToFill(volume, 1, fill);
    ASSERT_NE(mask, nullptr);
    ASSERT_TRUE(bool(fill));
    vtkDataArray* voxels = mask->GetPointData()->GetScalars();
    ASSERT_NE(voxels, nullptr);
    ASSERT_EQ(voxels->GetNumberOfTuples(), 8 * 6 * 4);
    // VTK keeps a computed range until the array is marked as modified. Without this early call
    // there would be no old range, and the check after fill() would pass even if the array was
    // never marked.
    voxels->GetRange(); // read (and its range kept) before the voxels are written
    const vtkMTimeType readAt = voxels->GetMTime();
    fill();
    // Writing through a raw pointer does not change the modification time by itself, so a greater
    // time shows that the array was marked after the writing.
    EXPECT_GT(voxels->GetMTime(), readAt);
    // Smallest and largest value both being 1 means that every voxel holds the label 1 passed to
    // createToFill.
    const double* range = voxels->GetRange();
    EXPECT_EQ(range[0], 1.0);
    EXPECT_EQ(range[1], 1.0);
}
