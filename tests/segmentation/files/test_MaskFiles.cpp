// The view model's mask and label-map files on an oblique grid: label maps written by nibabel
// become masks on the right voxels, files on another grid or with content that belies their
// name are refused without touching the masks, and exported masks and label maps keep their
// format, geometry and values (read back by nibabel, the headers and the importers).
#include "SegmentationViewModel.h"

#include "FileTestSupport.h"
#include "MaskManager.h"
#include "PluginTestSupport.h"

#include "data/DBVolume.h"
#include "data/VolumeFileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>

#include <gtest/gtest.h>

#include <vtkImageData.h>
#include <vtkMatrix3x3.h>

#include <cmath>
#include <memory>

using namespace filetest;

namespace {

// Each test gets its own volume, model and folder, so mask indices start at 0 and no test can pass
// on files left by another. The tests put known voxels in through addMask or a file, act on the
// model, then compare masks, log text and files read back. The results of importMaskFile carry
// meaning: 0 or more is the index of the new mask, -1 stands for a file that is missing or whose
// content does not fit its name, and -2 for one on another grid than the volume.
class MaskFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        grid = obliqueGrid();
        // The volume only supplies the grid that masks and files are checked against; no test here
        // reads its voxel values.
        volumeImage = makeImage(grid, VTK_SHORT);
        volume = std::make_unique<DBVolume>(volumeImage, nullptr);
        model.setDBVolume(volume.get());
        // The folder takes the name of the running test, so fixed file names such as
        // label_map.json cannot meet those of another test.
        folder = freshFolder(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }

    int voxels() const { return grid.dims[0] * grid.dims[1] * grid.dims[2]; }
    QString path(const QString& name) const { return QDir(folder).filePath(name); }
    MaskManager* masks() { return model.maskManager(); }

    // Two blocks: label 7 (18 voxels) and label 3 (24 voxels).
    std::vector<double> twoLabels() const
    {
        std::vector<double> values(voxels(), 0.0);
        // The block spans 3 x 3 x 2 voxels in x, y and z. All three start at different offsets and
        // the second block has another shape, so a swapped or flipped axis moves voxels and shows
        // up in the comparisons.
        for (int z = 1; z <= 2; ++z)
            for (int y = 3; y <= 5; ++y)
                for (int x = 2; x <= 4; ++x)
                    values[voxelIndex(grid, x, y, z)] = 7;
        for (int z = 4; z <= 7; ++z)
            for (int y = 1; y <= 2; ++y)
                for (int x = 6; x <= 8; ++x)
                    values[voxelIndex(grid, x, y, z)] = 3;
        return values;
    }

    // A mask of the volume's grid with the voxels of `values` equal to `label` set to 1.
    int addMask(const QString& name, const std::vector<double>& values, double label)
    {
        std::vector<double> bits(values.size());
        // Exact comparison works because the labels are small whole numbers, which a double holds
        // without rounding. With label 7 the result has 18 ones, with label 3 it has 24.
        for (std::size_t i = 0; i < values.size(); ++i)
            bits[i] = values[i] == label ? 1.0 : 0.0;
        return masks()->addMaskFromImage(name, makeImage(grid, VTK_UNSIGNED_CHAR, bits), QColor());
    }

    // Origin and spacing alone would not reveal a lost rotation, so the nine direction values are
    // compared too. The tolerance allows for the rounding of geometry that has gone through a
    // file.
    void expectVolumeGrid(vtkImageData* image)
    {
        double spacing[3], origin[3];
        image->GetSpacing(spacing);
        image->GetOrigin(origin);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(spacing[i], grid.spacing[i], 1e-6);
            EXPECT_NEAR(origin[i], grid.origin[i], 1e-6);
        }
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(image->GetDirectionMatrix()->GetData()[i], grid.direction[i], 1e-6);
    }

    void expectAffine(const QJsonObject& read, const Grid& g)
    {
        // NIfTI affines map voxels to RAS coordinates while the grid is kept in LPS, so the
        // expected matrix comes from rasAffine and not straight from the grid's origin and
        // direction.
        const std::array<double, 16> want = rasAffine(g);
        const QJsonArray rows = read.value(QStringLiteral("affine")).toArray();
        // A failed read has no "affine" key and gives an empty array, which stops here before any
        // row is indexed. An ASSERT in a helper leaves only the helper; the calling test goes on.
        ASSERT_EQ(rows.size(), 4);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(rows[r].toArray()[c].toDouble(), want[r * 4 + c], 1e-4) << "affine " << r << "," << c;
    }

    // Callers compare the result index by index with arrays filled through voxelIndex or taken
    // from bytesOf, so the file reader must list voxels in that same order. A missing "values" key
    // gives an empty vector, which callers can catch by checking the size.
    static std::vector<double> valuesOf(const QJsonObject& read)
    {
        std::vector<double> values;
        for (const QJsonValue& v : read.value(QStringLiteral("values")).toArray())
            values.push_back(v.toDouble());
        return values;
    }

    Grid grid;
    vtkSmartPointer<vtkImageData> volumeImage;
    // Members are destroyed in reverse order, so the model goes before the volume whose raw
    // pointer it was given in SetUp. Keep volume declared above model.
    std::unique_ptr<DBVolume> volume;
    SegmentationViewModel model;
    QString folder;
};

} // namespace

TEST_F(MaskFiles, LabelMapFromNibabelOnTheObliqueGridBecomesNamedMasksOnTheSameVoxels)
{
    const std::vector<double> values = twoLabels();
    const QString file = path(QStringLiteral("organs.nii.gz"));
    ASSERT_TRUE(writeNiftiWithNibabel(file, grid, rasAffine(grid), "int16", values));
    // The side file has the fixed name label_map.json and lies next to the image. It lists 7
    // before 3 on purpose, so the order of the labels read below cannot simply be the order of
    // this list.
    QFile json(path(QStringLiteral("label_map.json")));
    ASSERT_TRUE(json.open(QIODevice::WriteOnly));
    json.write(R"({"labels":[{"id":7,"name":"liver"},{"id":3,"name":"spleen"}]})");
    json.close();

    const QList<LabelMapLabel> labels = model.readLabelMapInfo(file);
    ASSERT_EQ(labels.size(), 2);
    // Labels come back in ascending value, not in side file order: 3 (spleen) first, then 7
    // (liver).
    EXPECT_EQ(labels[0].labelValue, 3);
    EXPECT_EQ(labels[0].name, QStringLiteral("spleen"));
    EXPECT_EQ(labels[0].voxelCount, 24);
    // One voxel is 0.8 x 0.6 x 1.5 = 0.72 cubic millimetres, so 24 voxels make 17.28 cubic
    // millimetres, or 0.01728 ml.
    EXPECT_NEAR(labels[0].volumeMl, 24 * 0.8 * 0.6 * 1.5 / 1000.0, 1e-9);
    EXPECT_EQ(labels[1].name, QStringLiteral("liver"));

    // The masks follow the order of the requested values, here 7 then 3, which is the reverse of
    // the order readLabelMapInfo gave.
    ASSERT_EQ(model.importLabelMapAsMasks(file, {7, 3}, false), 2);
    ASSERT_EQ(masks()->maskCount(), 2);
    EXPECT_EQ(masks()->maskAt(0)->name, QStringLiteral("liver"));
    EXPECT_EQ(masks()->maskAt(1)->name, QStringLiteral("spleen"));
    // After a label map import the first new mask is the edit mask, whereas the single-file
    // imports tested further down leave the index at -1.
    EXPECT_EQ(masks()->editMaskIndex(), 0);
    const int wanted[2] = {7, 3};
    for (int m = 0; m < 2; ++m) {
        vtkImageData* mask = masks()->maskAt(m)->image;
        expectVolumeGrid(mask);
        const auto bytes = bytesOf(mask);
        // Every voxel is checked in both directions: those of the wanted label must be set, and
        // the background and the other label must be clear.
        for (int i = 0; i < voxels(); ++i)
            ASSERT_EQ(bytes[i] != 0, values[i] == wanted[m]) << "mask " << m << " voxel " << i;
    }
}

TEST_F(MaskFiles, FilesOnAnotherGridAreRefusedAndTheMasksStay)
{
    // This mask must survive all the refused imports below with its name and position unchanged.
    ASSERT_GE(addMask(QStringLiteral("kept"), twoLabels(), 7), 0);
    struct WrongGrid
    {
        const char* name;
        Grid grid;
        std::array<double, 16> affine;
    };
    // Each wrong grid differs from the volume's in one property only, so a check that skips that
    // property lets its case through.
    Grid shifted = grid;
    shifted.origin[1] += 5.0;
    Grid thicker = grid;
    thicker.spacing[2] = 2.0;
    Grid mirrored = grid;
    // The direction matrix is stored row by row, so indices 0, 3 and 6 form its first column, the
    // direction of the x axis. Negating them reverses that axis while size, spacing and origin
    // stay equal.
    for (int row = 0; row < 3; ++row)
        mirrored.direction[row * 3] = -grid.direction[row * 3];
    Grid longer = grid;
    longer.dims[2] = 9;
    const std::vector<WrongGrid> cases = {
        {"origin 5 mm away", shifted, rasAffine(shifted)},
        {"other slice spacing", thicker, rasAffine(thicker)},
        {"first axis mirrored", mirrored, rasAffine(mirrored)},
        {"one slice more", longer, rasAffine(longer)},
    };
    for (const WrongGrid& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = c.grid.dims[0] * c.grid.dims[1] * c.grid.dims[2];
        std::vector<double> values(n, 0.0);
        // Two different labels matter here: a file holding just 0 and 1 gives an empty label list
        // even on the right grid, and the emptiness check below would then prove nothing.
        for (int i = 0; i < n; ++i)
            values[i] = i % 3; // labels 1 and 2
        const QString file = path(QStringLiteral("wrong.nii.gz"));
        ASSERT_TRUE(writeNiftiWithNibabel(file, c.grid, c.affine, "uint8", values));
        // The cursor is created inside the loop, after the file is written, so the message looked
        // for belongs to this case and not to an earlier one. The file name is the same in each
        // case.
        plugintest::LogCursor log;
        EXPECT_TRUE(model.readLabelMapInfo(file).isEmpty());
        EXPECT_EQ(model.importLabelMapAsMasks(file, {1, 2}, true), 0);
        // -2 tells a readable file on the wrong grid apart from an unreadable one, which gives -1.
        EXPECT_EQ(model.importMaskFile(file), -2);
        EXPECT_EQ(masks()->maskCount(), 1);
        EXPECT_EQ(masks()->maskAt(0)->name, QStringLiteral("kept"));
        // A different size is reported with both sets of dimensions, 12,10,8 against 12,10,9. The
        // other three cases have equal dimensions, so printing them would explain nothing; they
        // get the general grid message instead.
        if (c.grid.dims[2] != grid.dims[2])
            EXPECT_TRUE(log.newText().contains(QStringLiteral("[MaskForge] Mask dims mismatch: volume=[12,10,8] "
                                                              "mask=[12,10,9] file=%1").arg(file)));
        else
            EXPECT_TRUE(log.newText().contains(QStringLiteral("lies on another grid than the volume")));
    }
}

TEST_F(MaskFiles, ContentThatBeliesItsNameIsRefusedWithAClearMessage)
{
    ASSERT_GE(addMask(QStringLiteral("organ"), twoLabels(), 7), 0);
    // Both source files are real exports, and only the copies bear a wrong suffix. The refusals
    // below therefore come from the clash of name and content, not from damaged data.
    const QString metaImage = path(QStringLiteral("organ.mha"));
    ASSERT_TRUE(model.exportMask(0, metaImage));
    const QString named = path(QStringLiteral("organ.nii.gz"));
    // QFile::copy does not overwrite and returns false if the target exists, so this relies on the
    // folder starting empty.
    ASSERT_TRUE(QFile::copy(metaImage, named));
    const QString nifti = path(QStringLiteral("real.nii"));
    ASSERT_TRUE(model.exportMask(0, nifti));
    const QString nrrdName = path(QStringLiteral("real.nrrd"));
    ASSERT_TRUE(QFile::copy(nifti, nrrdName));

    plugintest::LogCursor log;
    EXPECT_EQ(model.importMaskFile(named), -1);
    EXPECT_EQ(model.importMaskFile(nrrdName), -1);
    EXPECT_TRUE(model.readLabelMapInfo(named).isEmpty());
    // Neither failed import may leave a half-made mask behind; just the mask added at the start
    // remains.
    EXPECT_EQ(masks()->maskCount(), 1);
    const QString text = log.newText();
    EXPECT_TRUE(text.contains(QStringLiteral("[MaskForge] Failed to import mask file: %1").arg(named)));
    EXPECT_TRUE(text.contains(QStringLiteral("%1 is named as NIfTI but its content is MetaImage").arg(named)));
    EXPECT_TRUE(text.contains(QStringLiteral("%1 is named as NRRD but its content is NIfTI").arg(nrrdName)));
    // The genuine files still import.
    EXPECT_EQ(model.importMaskFile(metaImage), 1);
    // The indices 1 and 2 also show that the refused files used up no place in the list.
    EXPECT_EQ(model.importMaskFile(nifti), 2);
}

TEST_F(MaskFiles, ExportedMasksKeepFormatGeometryAndValuesForEverySuffix)
{
    const std::vector<double> values = twoLabels();
    ASSERT_EQ(addMask(QStringLiteral("organ"), values, 7), 0);
    // Taken before the loop, since each pass imports another mask into the same manager; index 0
    // stays the source of every export.
    const std::vector<unsigned char> original = bytesOf(masks()->maskAt(0)->image);
    struct Case
    {
        const char* file;
        QByteArray start; // what the file begins with
        // Set for the NIfTI names only, which are the ones that nibabel reads back in this test.
        // The others are checked through the importer and, for d.mha and f.nrrd, through their
        // header text.
        bool nibabel;
    };
    // The length has to be given: the bytes include zeros, and without it QByteArray would stop at
    // the first one and keep two bytes. Read as little-endian, 0x5c + 0x01 x 256 = 92 + 256 = 348.
    const QByteArray niftiStart("\x5c\x01\x00\x00", 4); // sizeof_hdr 348, little-endian
    // The upper-case names check that the suffix is matched without regard to case. The two gzip
    // entries start with the gzip magic bytes, so a plain NIfTI file under a .gz name would fail.
    const std::vector<Case> cases = {
        {"a.nii.gz", "\x1f\x8b", true},
        {"b.NII.GZ", "\x1f\x8b", true},
        {"c.nii", niftiStart, true},
        {"d.mha", "ObjectType", false},
        {"e.mhd", "ObjectType", false},
        {"f.nrrd", "NRRD000", false},
        {"g.NHDR", "NRRD000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = path(QString::fromLatin1(c.file));
        ASSERT_TRUE(model.exportMask(0, file));
        EXPECT_TRUE(fileStart(file, c.start.size()) == c.start);
        // An independent reader confirms the affine and the values, so an error made alike by this
        // program's writer and importer cannot cancel itself out.
        if (c.nibabel) {
            const QJsonObject read = readWithNibabel(file);
            expectAffine(read, grid);
            const std::vector<double> back = valuesOf(read);
            ASSERT_EQ(back.size(), original.size());
            for (std::size_t i = 0; i < back.size(); ++i)
                ASSERT_EQ(back[i], double(original[i])) << i;
        }
        // The exported mask sits at 0 and each import is appended, so a good result is above 0.
        // The assertion also stops -1 or -2 from being used as an index in the next lines.
        const int index = model.importMaskFile(file);
        ASSERT_GT(index, 0);
        // The bytes must match exactly, not just as set or clear: a mask value of 1 has to come
        // back as 1.
        EXPECT_EQ(bytesOf(masks()->maskAt(index)->image), original);
        expectVolumeGrid(masks()->maskAt(index)->image);
    }
    // The headers place the voxels in patient space (LPS): MetaImage lists the direction of each
    // voxel axis in turn, NRRD gives each axis' step vector and the origin.
    const QString meta = QString::fromLatin1(fileStart(path(QStringLiteral("d.mha")), 2048));
    // Finds the first occurrence of the key and returns the numbers on the rest of that line.
    // Blanks, commas and parentheses all separate, so "(1,0,0) (0,1,0)" gives six numbers, and the
    // plain MetaImage lists go through the same code. A missing key gives an empty list, which
    // then fails the size check in expectNear.
    const auto numbersAfter = [](const QString& text, const QString& key) {
        QList<double> numbers;
        const int at = text.indexOf(key);
        if (at < 0)
            return numbers;
        const QString line = text.mid(at + key.size()).section(QLatin1Char('\n'), 0, 0);
        for (QString field : line.split(QRegularExpression(QStringLiteral("[\\s,()]+")), Qt::SkipEmptyParts))
            numbers << field.toDouble();
        return numbers;
    };
    // Each axis is a column of the direction matrix, hence row * 3 + axis with the row running
    // fastest. MetaImage keeps unit directions and a separate spacing; NRRD multiplies the two, so
    // the z direction is scaled by 1.5 there.
    QList<double> wantTransform, wantSteps;
    for (int axis = 0; axis < 3; ++axis)
        for (int row = 0; row < 3; ++row) {
            wantTransform << grid.direction[row * 3 + axis];
            wantSteps << grid.direction[row * 3 + axis] * grid.spacing[axis];
        }
    // The sizes are compared first because the loop indexes got by the length of want. The
    // assertion leaves only this lambda, so the later header fields are still checked.
    const auto expectNear = [](const QList<double>& got, const QList<double>& want, const char* what) {
        ASSERT_EQ(got.size(), want.size()) << what;
        for (int i = 0; i < want.size(); ++i)
            EXPECT_NEAR(got[i], want[i], 1e-5) << what << " " << i;
    };
    expectNear(numbersAfter(meta, QStringLiteral("TransformMatrix =")), wantTransform, "TransformMatrix");
    expectNear(numbersAfter(meta, QStringLiteral("Offset =")), {grid.origin[0], grid.origin[1], grid.origin[2]},
               "Offset");
    expectNear(numbersAfter(meta, QStringLiteral("ElementSpacing =")),
               {grid.spacing[0], grid.spacing[1], grid.spacing[2]}, "ElementSpacing");
    const QString nrrd = QString::fromLatin1(fileStart(path(QStringLiteral("f.nrrd")), 2048));
    expectNear(numbersAfter(nrrd, QStringLiteral("space directions:")), wantSteps, "space directions");
    expectNear(numbersAfter(nrrd, QStringLiteral("space origin:")), {grid.origin[0], grid.origin[1], grid.origin[2]},
               "space origin");
    EXPECT_TRUE(nrrd.contains(QStringLiteral("space: left-posterior-superior")));
    // Names that promise no format get nothing.
    for (const char* name : {"h.png", "i", "j.nii.bak"}) {
        // "j.nii.bak" shows that only the end of the name counts, not a known suffix in the
        // middle. A refused export must not leave an empty file either.
        EXPECT_FALSE(model.exportMask(0, path(QString::fromLatin1(name))));
        EXPECT_FALSE(QFileInfo::exists(path(QString::fromLatin1(name))));
    }
    // The name is valid here, so the refusal comes from the mask index alone.
    EXPECT_FALSE(model.exportMask(99, path(QStringLiteral("none.nii"))));
}

TEST_F(MaskFiles, ImportedMasksAreNamedAfterTheFileAndChecked)
{
    const std::vector<double> values = twoLabels();
    // The same 24 voxels go into all three files, so one loop below can compare every imported
    // mask with this array, whatever its file format and number type.
    std::vector<double> binary(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        binary[i] = values[i] == 3 ? 1.0 : 0.0;
    ASSERT_TRUE(writeNiftiWithNibabel(path(QStringLiteral("liver.nii.gz")), grid, rasAffine(grid), "uint8", binary));
    ASSERT_TRUE(writeNiftiWithNibabel(path(QStringLiteral("soft.nii")), grid, rasAffine(grid), "float32", binary));
    ASSERT_TRUE(writeVolumeFileBySuffix(makeImage(grid, VTK_UNSIGNED_CHAR, binary), path(QStringLiteral("kidney.mha"))));

    // A 0/1 file is no label map: it goes in as one mask.
    EXPECT_TRUE(model.readLabelMapInfo(path(QStringLiteral("liver.nii.gz"))).isEmpty());
    EXPECT_EQ(model.importMaskFile(path(QStringLiteral("liver.nii.gz"))), 0);
    // Only the last suffix is removed: liver.nii.gz becomes "liver.nii", and kidney.mha becomes
    // "kidney".
    EXPECT_EQ(masks()->maskAt(0)->name, QStringLiteral("liver.nii"));
    EXPECT_EQ(model.importMaskFile(path(QStringLiteral("kidney.mha"))), 1);
    EXPECT_EQ(masks()->maskAt(1)->name, QStringLiteral("kidney"));
    // Masks saved as floats by other tools come in as 8-bit masks.
    EXPECT_EQ(model.importMaskFile(path(QStringLiteral("soft.nii"))), 2);
    for (int m = 0; m < 3; ++m) {
        const auto bytes = bytesOf(masks()->maskAt(m)->image);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            ASSERT_EQ(bytes[i] != 0, binary[i] != 0.0) << "mask " << m << " voxel " << i;
    }
    // Three imports in a row have not selected a mask for editing.
    EXPECT_EQ(masks()->editMaskIndex(), -1);
    // A missing file and an empty path both count as unreadable, -1, not as a grid mismatch.
    EXPECT_EQ(model.importMaskFile(path(QStringLiteral("missing.nii.gz"))), -1);
    EXPECT_EQ(model.importMaskFile(QString()), -1);

    // Without a volume any size is accepted.
    Grid small;
    // 5 x 5 x 5 gives the 125 values written below.
    small.dims[0] = small.dims[1] = small.dims[2] = 5;
    ASSERT_TRUE(writeVolumeFileBySuffix(makeImage(small, VTK_UNSIGNED_CHAR, std::vector<double>(125, 1.0)),
                                        path(QStringLiteral("small.nrrd"))));
    // The same file is tried twice: the model with the 12 x 10 x 8 volume refuses it, while one
    // without a volume has nothing to compare it with and takes it as mask 0.
    EXPECT_EQ(model.importMaskFile(path(QStringLiteral("small.nrrd"))), -2);
    SegmentationViewModel bare;
    EXPECT_EQ(bare.importMaskFile(path(QStringLiteral("small.nrrd"))), 0);
}

TEST_F(MaskFiles, LabelMapExportWritesImageAndSideFileThatAgree)
{
    const std::vector<double> values = twoLabels();
    // Four voxels (x 2 to 3, y 4, z 1 to 2) lie inside the 18 of the liver block, so after the
    // export 14 voxels should hold 1 and four should hold 2.
    std::vector<double> overlap(values.size(), 0.0);
    for (int z = 1; z <= 2; ++z)
        for (int x = 2; x <= 3; ++x)
            overlap[voxelIndex(grid, x, 4, z)] = 1; // inside the first block
    ASSERT_EQ(addMask(QStringLiteral("liver"), values, 7), 0);
    ASSERT_EQ(addMask(QStringLiteral("tumour"), overlap, 1), 1);
    ASSERT_EQ(addMask(QStringLiteral("spleen"), values, 3), 2);
    masks()->setMaskColor(0, QColor(255, 0, 0));
    // An invalid colour is set on purpose: the side file must still name a usable one, and the
    // check below expects #888888.
    masks()->setMaskColor(1, QColor());

    const QString file = path(QStringLiteral("labels.nii.gz"));
    // The two lists are paired by position: mask 0 is written with id 1, mask 1 with id 2 and mask
    // 2 with id 3. The flag after the file name asks for the side file.
    ASSERT_TRUE(model.exportLabelMap({0, 1, 2}, {1, 2, 3}, file, true, QStringLiteral("nifti")));
    const QJsonObject read = readWithNibabel(file);
    expectAffine(read, grid);
    const std::vector<double> labels = valuesOf(read);
    ASSERT_EQ(labels.size(), values.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // The overlap is tested first because the tumour comes after the liver in the list and
        // overwrites it where both are set. The spleen touches neither, so its order does not
        // matter.
        const double want = overlap[i] != 0 ? 2 : values[i] == 7 ? 1 : values[i] == 3 ? 3 : 0; // later wins
        ASSERT_EQ(labels[i], want) << i;
    }
    QFile json(path(QStringLiteral("label_map.json")));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QByteArray text = json.readAll();
    // The text is compared literally, which fixes the layout as well as the content. QJsonObject
    // keeps its keys sorted, which is why color comes before id and name, and format before labels
    // and source.
    EXPECT_TRUE(text.startsWith("{\n    \"format\": \"label_map\",\n    \"labels\": [\n        {\n"
                                "            \"color\": \"#ff0000\",\n            \"id\": 1,\n"
                                "            \"name\": \"liver\"\n        },"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("\"color\": \"#888888\",\n            \"id\": 2,"));
    EXPECT_TRUE(text.endsWith("    ],\n    \"source\": \"Quorvel\"\n}\n"));
    // Read back: the side file names the labels of the image.
    const QList<LabelMapLabel> back = model.readLabelMapInfo(file);
    ASSERT_EQ(back.size(), 3);
    // Collected by value, so this check does not depend on the order in which the labels are
    // returned.
    QMap<int, QString> names;
    for (const LabelMapLabel& label : back)
        names.insert(label.labelValue, label.name);
    EXPECT_EQ(names, (QMap<int, QString>{{1, "liver"}, {2, "tumour"}, {3, "spleen"}}));
}

TEST_F(MaskFiles, LabelMapExportRefusesBadIdsAndDropsMissingMasksWithTheirIds)
{
    const std::vector<double> values = twoLabels();
    ASSERT_EQ(addMask(QStringLiteral("liver"), values, 7), 0);
    ASSERT_EQ(addMask(QStringLiteral("spleen"), values, 3), 1);

    // Ids are stored in 8 bits, where 0 is the background. Cut to a byte, 300 would become 44, 256
    // would become 0 and -1 would become 255, so each must be refused and not converted.
    for (const int bad : {300, 256, 0, -1}) {
        SCOPED_TRACE(bad);
        const QString file = path(QStringLiteral("bad.nii.gz"));
        plugintest::LogCursor log;
        // One bad id refuses the whole export, even though mask 0 has a valid one, and neither the
        // image nor the side file is left behind.
        EXPECT_FALSE(model.exportLabelMap({0, 1}, {1, bad}, file, true, QStringLiteral("nifti")));
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("label_map.json"))));
        EXPECT_TRUE(log.newText().contains(QStringLiteral("is outside 1-255")));
    }

    // Index 99 names no mask: it leaves with its id 2, and spleen keeps 3.
    const QString file = path(QStringLiteral("gap.nii.gz"));
    // If only the mask index were dropped, the lists would slip against each other and spleen
    // would get id 2. Dropping the pair keeps 3 for spleen.
    ASSERT_TRUE(model.exportLabelMap({0, 99, 1}, {1, 2, 3}, file, true, QStringLiteral("nifti")));
    const std::vector<double> labels = valuesOf(readWithNibabel(file));
    for (std::size_t i = 0; i < labels.size(); ++i)
        ASSERT_EQ(labels[i], values[i] == 7 ? 1 : values[i] == 3 ? 3 : 0) << i;
    QFile json(path(QStringLiteral("label_map.json")));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QJsonArray entries = QJsonDocument::fromJson(json.readAll()).object().value(QStringLiteral("labels")).toArray();
    // The side file must leave out id 2 as well, or it would name a label that the image does not
    // contain.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].toObject().value(QStringLiteral("id")).toInt(), 1);
    EXPECT_EQ(entries[1].toObject().value(QStringLiteral("id")).toInt(), 3);
    EXPECT_EQ(entries[1].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("spleen"));
    // When no mask is left after dropping the missing ones, the export fails instead of writing an
    // empty label map.
    EXPECT_FALSE(model.exportLabelMap({42}, {1}, path(QStringLiteral("none.nii.gz")), true, QStringLiteral("nifti")));
}

TEST_F(MaskFiles, LabelMapFormatYieldsToTheNameAndSideFileFailuresAreLogged)
{
    ASSERT_EQ(addMask(QStringLiteral("liver"), twoLabels(), 7), 0);
    plugintest::LogCursor log;
    // The suffix decides: the file is MetaImage although "nifti" was asked for. The export still
    // succeeds and the log mentions the difference.
    ASSERT_TRUE(model.exportLabelMap({0}, {5}, path(QStringLiteral("a.mha")), false, QStringLiteral("nifti")));
    EXPECT_TRUE(fileStart(path(QStringLiteral("a.mha")), 10) == "ObjectType");
    EXPECT_TRUE(log.newText().contains(QStringLiteral("Label map format \"nifti\" differs from the file name")));
    ASSERT_TRUE(model.exportLabelMap({0}, {5}, path(QStringLiteral("b.nii.gz")), false, QStringLiteral("mha")));
    EXPECT_TRUE(fileStart(path(QStringLiteral("b.nii.gz")), 2) == "\x1f\x8b");
    // Both exports so far passed false for the side file, so none may exist. This also leaves the
    // name free for the folder made below.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("label_map.json"))));
    // A valid format argument does not rescue a suffix that stands for no format.
    EXPECT_FALSE(model.exportLabelMap({0}, {5}, path(QStringLiteral("c.png")), false, QStringLiteral("mha")));

    // The side file cannot be written (a folder holds its name): the label map still counts.
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("label_map.json")));
    plugintest::LogCursor sideLog;
    EXPECT_TRUE(model.exportLabelMap({0}, {5}, path(QStringLiteral("d.nrrd")), true, QStringLiteral("nrrd")));
    // The failed write must not have removed or replaced the folder that holds the name.
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("label_map.json"))).isDir());
    EXPECT_TRUE(sideLog.newText().contains(QStringLiteral("[MaskForge] Could not write")));
}

TEST_F(MaskFiles, LabelMapExportListsOnlyTheMasksItWroteAndNamesThoseLeftOut)
{
    ASSERT_EQ(addMask(QStringLiteral("liver"), twoLabels(), 7), 0);
    Grid other = grid;
    // Three more columns make the grid 15 x 10 x 8, or 1200 voxels against 960. The manager
    // accepts such a mask; it is the export that has to leave it out.
    other.dims[0] += 3;
    const std::vector<double> ones(std::size_t(other.dims[0]) * other.dims[1] * other.dims[2], 1.0);
    ASSERT_EQ(masks()->addMaskFromImage(QStringLiteral("elsewhere"), makeImage(other, VTK_UNSIGNED_CHAR, ones), QColor()), 1);
    ASSERT_EQ(addMask(QStringLiteral("spleen"), twoLabels(), 3), 2);

    plugintest::LogCursor log;
    const QString file = path(QStringLiteral("mixed.nii.gz"));
    // A mask that does not fit does not fail the export: the two that fit are written and the call
    // returns true.
    ASSERT_TRUE(model.exportLabelMap({0, 1, 2}, {1, 2, 3}, file, true, QStringLiteral("nifti")));
    QFile json(path(QStringLiteral("label_map.json")));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QJsonArray entries = QJsonDocument::fromJson(json.readAll()).object().value(QStringLiteral("labels")).toArray();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("liver"));
    EXPECT_EQ(entries[1].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("spleen"));
    const std::vector<double> labels = valuesOf(readWithNibabel(file));
    // Id 2 belonged to the mask left out. It may not appear in the image, and spleen must not have
    // moved down into it.
    EXPECT_EQ(std::count(labels.begin(), labels.end(), 2.0), 0) << "nothing of the left-out mask is in the image";
    const QString text = log.newText();
    // The log gives the number written, not the three requested, and the next check wants the
    // missing mask named, so the user can tell what is absent.
    EXPECT_TRUE(text.contains(QStringLiteral("Exported label map with 2 masks"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Left out of the label map (1): elsewhere"))) << text.toStdString();
}
