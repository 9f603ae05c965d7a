// NIfTI reads: every q-form/s-form/byte-order/version combination lands on nibabel's points.
#include "VolumeTestSupport.h"

#include "data/NiftiHeader.h"
#include "data/NiftiOrientation.h"
#include "data/NiftiSRowStore.h"
#include "data/VolumeFileReader.h"

#include "foundation/LogManager.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkImageData.h>
#include <vtkMatrix3x3.h>
#include <vtkMatrix4x4.h>
#include <vtkNIFTIImageReader.h>
#include <vtkNew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace volumetest;

namespace {

// Chooses the nibabel matrix that serves as reference. Its best affine is the s-form whenever the
// s-form code is set, even if that matrix is unusable, so the fallback cases have to ask for the
// q-form by name.
enum class Expect { BestAffine, QForm };

// A file to write and the reference its voxels must land on; the s-form or q-form choice of
// nibabel is right for cases that do not say otherwise.
struct Case
{
    NiftiFixture fixture;
    Expect expect = Expect::BestAffine;
};

// s-form columns: rotation by `degrees` about z applied to diag(sx, sy, sz), then a tilt about x.
void obliqueSForm(double* srow, double degrees, double sx, double sy, double sz, const double offset[3])
{
    // The angle about z is given in degrees, the tilt about x is fixed at 0.3 radians. Both are
    // pure rotations, so the sign of the determinant is the sign of sx * sy * sz.
    const double a = degrees * M_PI / 180.0, t = 0.3;
    const double rz[3][3] = {{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}};
    const double rx[3][3] = {{1, 0, 0}, {0, std::cos(t), -std::sin(t)}, {0, std::sin(t), std::cos(t)}};
    const double s[3] = {sx, sy, sz};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double v = 0;
            for (int m = 0; m < 3; ++m)
                v += rx[r][m] * rz[m][c];
            // Scaling after the rotation multiplies whole columns, so column c has length |s[c]|,
            // the voxel spacing of that axis, and a negative factor reverses the axis.
            srow[4 * r + c] = v * s[c];
        }
        // The twelve numbers are three rows of four, so the offset lands at indexes 3, 7 and 11.
        srow[4 * r + 3] = offset[r];
    }
}

// Builds the table for the combined test. The names double as file names and as keys to the
// reference, so they must differ from each other.
std::vector<Case> cases()
{
    std::vector<Case> list;
    // Each case starts from a default fixture, and the configure function changes just what the
    // case is about. The auto parameter lets every lambda, each of its own type, be passed in.
    auto add = [&list](const char* name, auto configure, Expect expect = Expect::BestAffine) {
        Case c;
        c.fixture.name = name;
        configure(c.fixture);
        c.expect = expect;
        list.push_back(c);
    };
    // The matrix is diag(-2, 2, 2) with determinant -8: an s-form that mirrors the volume and has
    // no rotation.
    auto sformNegativeAxisAligned = [](NiftiFixture& f) {
        f.pixdim[0] = f.pixdim[1] = f.pixdim[2] = 2;
        f.sformCode = 1;
        const double s[12] = {-2, 0, 0, 90, 0, 2, 0, -126, 0, 0, 2, -72};
        std::copy(s, s + 12, f.srow);
    };
    auto sformNegativeOblique = [](NiftiFixture& f) {
        f.sformCode = 2; // pixdim stays (1, 1, 1): the s-form's columns give the true spacing
        const double offset[3] = {12.5, -30, 7};
        // The factor -0.8 makes the determinant negative; the true spacing is 0.8, 0.9 and 2.5.
        obliqueSForm(f.srow, 30, -0.8, 0.9, 2.5, offset);
    };
    // A turn of 30 degrees about the axis (1, 2, 3). The header stores only b, c and d, here
    // sin(15 degrees) times the unit axis, about 0.069, 0.138 and 0.208; the reader derives a =
    // cos(15 degrees) from the unit length.
    auto qformRotated = [](NiftiFixture& f) {
        f.qformCode = 1;
        const double half = 15 * M_PI / 180.0, n = std::sqrt(14.0);
        f.quatern[0] = std::sin(half) * 1 / n;
        f.quatern[1] = std::sin(half) * 2 / n;
        f.quatern[2] = std::sin(half) * 3 / n;
        f.qoffset[0] = -5;
        f.qoffset[1] = 7;
        f.qoffset[2] = 11;
        f.pixdim[0] = 0.9f;
        f.pixdim[1] = 1.1f;
        f.pixdim[2] = 1.7f;
    };

    add("sform_only_negative_det", sformNegativeAxisAligned);
    add("sform_only_oblique_negative_det", sformNegativeOblique);
    add("sform_only_oblique_positive_det", [](NiftiFixture& f) {
        f.sformCode = 1;
        const double offset[3] = {-40, 25, -3};
        obliqueSForm(f.srow, -20, 0.7, 0.7, 3.0, offset);
        f.pixdim[0] = f.pixdim[1] = 0.7f;
        f.pixdim[2] = 3.0f;
    });
    // With no rotation, qfac -1 negates the third column alone, giving diag(2, 3, -4) with offset
    // (10, 20, 30).
    add("qform_only_qfac_minus_one", [](NiftiFixture& f) {
        f.qformCode = 1;
        f.qfac = -1;
        f.qoffset[0] = 10;
        f.qoffset[1] = 20;
        f.qoffset[2] = 30;
        f.pixdim[0] = 2;
        f.pixdim[1] = 3;
        f.pixdim[2] = 4;
    });
    add("qform_only_rotated", qformRotated);
    // The half turn is diag(1, -1, -1); qfac -1 negates its third column, which leaves diag(1, -1,
    // 1) before scaling. It also takes the derived quaternion part to the edge, where the value
    // under the root is zero.
    add("qform_only_half_turn_qfac_minus_one", [](NiftiFixture& f) {
        f.qformCode = 1;
        f.qfac = -1;
        f.quatern[0] = 1; // 180 degrees about x: a = 0
        f.qoffset[0] = 3;
        f.qoffset[1] = -4;
        f.qoffset[2] = 5;
        f.pixdim[0] = f.pixdim[1] = 1.5f;
        f.pixdim[2] = 2;
    });
    // The two forms disagree in rotation, spacing and offset, so a reader that picks the wrong
    // one, or mixes them, puts the voxels in the wrong place.
    auto bothFlipped = [=](NiftiFixture& f) {
        qformRotated(f);
        f.qfac = -1;
        f.sformCode = 1;
        const double s[12] = {-2, 0, 0, 90, 0, 2, 0, -126, 0, 0, 2, -72};
        std::copy(s, s + 12, f.srow);
    };
    add("both_qfac_minus_one_sform_negative_det", bothFlipped);
    // The oblique s-form leaves pixdim alone, so here pixdim holds the q-form's 0.9, 1.1 and 1.7
    // while the s-form's columns have lengths 0.8, 0.9 and 2.5. Spacing taken from pixdim would be
    // wrong.
    add("both_qfac_plus_one_sform_negative_det", [=](NiftiFixture& f) {
        qformRotated(f);
        sformNegativeOblique(f);
    });
    add("big_endian_both_qfac_minus_one", [=](NiftiFixture& f) {
        bothFlipped(f);
        f.bigEndian = true;
    });
    add("big_endian_sform_only_negative_det", [=](NiftiFixture& f) {
        sformNegativeAxisAligned(f);
        f.bigEndian = true;
    });
    // The same geometry as above in a version 2 header, whose fields have other sizes and places.
    add("nifti2_both_qfac_minus_one", [=](NiftiFixture& f) {
        bothFlipped(f);
        f.version = 2;
    });
    add("nifti2_big_endian_sform_oblique", [=](NiftiFixture& f) {
        sformNegativeOblique(f);
        f.version = 2;
        f.bigEndian = true;
    });
    add("gzip_qform_only_qfac_minus_one", [](NiftiFixture& f) {
        f.gzip = true;
        f.qformCode = 1;
        f.qfac = -1;
        f.qoffset[2] = -50;
        f.pixdim[0] = f.pixdim[1] = f.pixdim[2] = 1.25f;
    });
    // A single NaN in the matrix has to disqualify the whole s-form, although its code is set.
    add(
        "non_finite_sform_falls_back_to_qform",
        [=](NiftiFixture& f) {
            qformRotated(f);
            f.sformCode = 1;
            f.srow[0] = std::nan("");
        },
        Expect::QForm);
    // Columns of length zero give neither a direction nor a spacing, so the q-form has to take
    // over.
    add(
        "zero_sform_falls_back_to_qform",
        [=](NiftiFixture& f) {
            qformRotated(f);
            f.sformCode = 1;
            std::fill(f.srow, f.srow + 12, 0.0);
        },
        Expect::QForm);
    // Every entry is finite, so a test for NaN or infinity lets this matrix through; it is the
    // size of the spacing that has to rule it out.
    add(
        "absurd_sform_spacing_falls_back_to_qform",
        [=](NiftiFixture& f) {
            qformRotated(f);
            f.sformCode = 2;
            const double s[12] = {1e30, 0, 0, 0, 0, 1e30, 0, 0, 0, 0, 1e30, 0};
            std::copy(s, s + 12, f.srow);
        },
        Expect::QForm);
    return list;
}

// GoogleTest makes a new object for each test, so each one works in an empty temporary directory
// that is removed when the test ends.
class NiftiOrientationTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

vtkSmartPointer<vtkImageData> readWithVtkAndFix(const QString& file, double* qfac = nullptr)
{
    vtkNew<vtkNIFTIImageReader> reader;
    reader->SetFileName(QFile::encodeName(file).constData());
    reader->Update();
    auto image = vtkSmartPointer<vtkImageData>::New();
    // A deep copy separates the image from the reader's output, because the correction below
    // changes it in place.
    image->DeepCopy(reader->GetOutput());
    if (qfac)
        *qfac = reader->GetQFac();
    // The correction gets the file's name as well as the image, since it needs the header of the
    // same file that was read.
    fixNiftiOrientationAfterVtkRead(image, file);
    return image;
}

} // namespace

TEST_F(NiftiOrientationTest, EveryHeaderCombinationLandsOnNibabelsPoints)
{
    // All files are written before any is checked, so that nibabel is asked once for the whole
    // table instead of once for each case.
    const std::vector<Case> table = cases();
    QStringList files;
    for (const Case& c : table) {
        const QString file =
            path(QString::fromLatin1(c.fixture.name) + (c.fixture.gzip ? ".nii.gz" : ".nii"));
        ASSERT_TRUE(writeNiftiFixture(file, c.fixture));
        files << file;
    }
    const QJsonObject reference = nibabelAffines(files);
    // Catches a file nibabel did not answer for; looking it up below would quietly yield an empty
    // object.
    ASSERT_EQ(reference.size(), files.size());

    for (std::size_t n = 0; n < table.size(); ++n) {
        const Case& c = table[n];
        SCOPED_TRACE(c.fixture.name);
        const QJsonObject entry = reference.value(files[n]).toObject();
        const Matrix4 ras = matrixFromJson(entry, c.expect == Expect::QForm ? "qform" : "affine");

        // The volume loader's read.
        vtkSmartPointer<vtkImageData> loaded = readVolumeFile(files[n]);
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(landsOnFileVoxels(loaded, ras, c.fixture.dims));
        // Spacing has to be positive even for mirrored matrices; a reversed axis must show in the
        // direction or the voxel order instead.
        const double* spacing = loaded->GetSpacing();
        EXPECT_TRUE(spacing[0] > 0 && spacing[1] > 0 && spacing[2] > 0);

        // The workstation's path: its own reader, then the correction.
        double qfac = 0;
        vtkSmartPointer<vtkImageData> fixed = readWithVtkAndFix(files[n], &qfac);
        EXPECT_TRUE(landsOnFileVoxels(fixed, ras, c.fixture.dims));

        // Its "NIfTISFormMatrix" is the matrix of VTK's reader (s-form, else q-form).
        vtkNew<vtkNIFTIImageReader> reader;
        reader->SetFileName(QFile::encodeName(files[n]).constData());
        reader->Update();
        // The matrix belongs to the reader, so the reader has to stay alive until the loop below
        // is done.
        vtkMatrix4x4* vtkMatrix = reader->GetSFormMatrix() ? reader->GetSFormMatrix() : reader->GetQFormMatrix();
        auto* matrix = vtkDoubleArray::SafeDownCast(loaded->GetFieldData()->GetArray("NIfTISFormMatrix"));
        // The array must be there exactly when VTK has a matrix; the loop below relies on this
        // when it tests only one of the two pointers.
        ASSERT_EQ(matrix != nullptr, vtkMatrix != nullptr);
        for (int i = 0; matrix && i < 16; ++i) {
            // The sixteen values are stored row after row: index 7 is row 1, column 3, the y
            // offset.
            const double ours = matrix->GetValue(i), vtks = vtkMatrix->GetElement(i / 4, i % 4);
            // NaN is unequal to itself, so the case with a NaN in its s-form would fail the
            // comparison although both sides agree.
            if (!(std::isnan(ours) && std::isnan(vtks)))
                EXPECT_NEAR(ours, vtks, 1e-12) << i;
        }

        // The detached read (the masks' read, voxels read without VTK's reader) gives the same.
        vtkSmartPointer<vtkImageData> detached = readVolumeFileDetached(files[n]);
        ASSERT_TRUE(detached);
        EXPECT_TRUE(landsOnFileVoxels(detached, ras, c.fixture.dims));
        EXPECT_TRUE(samePatientPoints(detached, fixed));

        // The header's rule predicts the reader's slice reversal exactly.
        EXPECT_EQ(NiftiHeader::read(files[n]).readerReversesSlices(), qfac < 0);
    }
}

TEST_F(NiftiOrientationTest, SFormOnlyNegativeDeterminantMirrorsRowsIntoARightHandedVolume)
{
    // sform_code 1, qform_code 0, srow_x (-2,0,0,90), srow_y (0,2,0,-126), srow_z (0,0,2,-72).
    NiftiFixture f;
    f.name = "edge";
    f.pixdim[0] = f.pixdim[1] = f.pixdim[2] = 2;
    f.sformCode = 1;
    const double s[12] = {-2, 0, 0, 90, 0, 2, 0, -126, 0, 0, 2, -72};
    std::copy(s, s + 12, f.srow);
    const QString file = path("edge.nii");
    ASSERT_TRUE(writeNiftiFixture(file, f));

    vtkSmartPointer<vtkImageData> image = readVolumeFile(file);
    ASSERT_TRUE(image);
    // The file's RAS coordinates are x = 90 - 2i, y = 2j - 126 and z = 2k - 72. In LPS x and y
    // change sign, giving x = 2i - 90 and y = 126 - 2j, so only the rows run backwards; mirroring
    // them leaves the identity as direction.
    vtkMatrix3x3* d = image->GetDirectionMatrix();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(d->GetElement(r, c), r == c ? 1.0 : 0.0, 1e-12);
    const double* origin = image->GetOrigin();
    EXPECT_NEAR(origin[0], -90, 1e-9);
    // After the mirroring, the first row is the file's last one, j = dims[1] - 1. With 5 rows its
    // y would be 126 - 8 = 118.
    EXPECT_NEAR(origin[1], 126 - 2 * (f.dims[1] - 1), 1e-9);
    EXPECT_NEAR(origin[2], -72, 1e-9);
    // Slices are in file order (the reader's reversal is undone), rows mirrored.
    EXPECT_EQ(image->GetScalarComponentAsDouble(1, 0, 0, 0), fixtureValue(1, f.dims[1] - 1, 0));
    EXPECT_EQ(image->GetScalarComponentAsDouble(1, 0, 2, 0), fixtureValue(1, f.dims[1] - 1, 2));
}

TEST_F(NiftiOrientationTest, UnusableHeadersGiveIdentityGeometryInFileOrder)
{
    // A file with neither form, and a header of unknown size handed to the correction.
    NiftiFixture f;
    f.name = "plain";
    const QString file = path("plain.nii");
    ASSERT_TRUE(writeNiftiFixture(file, f));
    vtkSmartPointer<vtkImageData> image = readVolumeFile(file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetOrigin()[0], 0.0);
    EXPECT_EQ(image->GetOrigin()[2], 0.0);
    EXPECT_TRUE(image->GetDirectionMatrix()->IsIdentity());
    // The voxel sits at its file position, so nothing was mirrored or reversed.
    EXPECT_EQ(image->GetScalarComponentAsDouble(4, 3, 2, 0), fixtureValue(4, 3, 2));
    EXPECT_EQ(image->GetFieldData()->GetArray("NIfTISFormMatrix"), nullptr);

    auto copy = vtkSmartPointer<vtkImageData>::New();
    copy->DeepCopy(image);
    // Moves the origin away from zero, so that the zero found after the correction must have been
    // set by it and not left over from the first read.
    copy->SetOrigin(5, 5, 5);
    const QString junk = path("junk.nii");
    // The first four bytes, 0x78787878, are the header's size field. They read the same in both
    // byte orders and match neither 348 nor 540, the sizes of the two NIfTI versions.
    ASSERT_TRUE(writeFile(junk, QByteArray(400, 'x')));
    fixNiftiOrientationAfterVtkRead(copy, junk);
    EXPECT_EQ(copy->GetOrigin()[0], 0.0);
    EXPECT_EQ(copy->GetScalarComponentAsDouble(0, 0, 0, 0), fixtureValue(0, 0, 0));
    EXPECT_FALSE(NiftiHeader::read(junk).usable());

    fixNiftiOrientationAfterVtkRead(nullptr, file); // no crash
    // An empty file name with a valid image is the other half of the check: neither call has a
    // result to compare, they merely have to return.
    fixNiftiOrientationAfterVtkRead(copy, QString());
}

TEST_F(NiftiOrientationTest, AnUnusableSFormIsNamedToTheUser)
{
    // The log goes into the temporary directory, so the test leaves no files behind.
    LogManager::instance()->initialize(path(QStringLiteral("logs")));
    struct Warned
    {
        const char* name;
        bool withQForm;
        const char* warning;
    };
    // Both cases set the s-form code; they differ in whether a q-form exists to fall back on, and
    // the warning has to say which way was taken.
    for (const Warned& c : {Warned{"zero_sform_with_qform", true, "the q-form is used"},
                            Warned{"zero_sform_alone", false, "identity orientation"}}) {
        SCOPED_TRACE(c.name);
        NiftiFixture f;
        f.name = c.name;
        f.sformCode = 1;
        if (c.withQForm) {
            f.qformCode = 1;
            f.qoffset[0] = 10;
        }
        const QString file = path(QString::fromLatin1(c.name) + ".nii");
        ASSERT_TRUE(writeNiftiFixture(file, f));
        // Created before the read, since a spy records only signals sent during its lifetime, and
        // anew in each round, so that its first entry belongs to this file.
        QSignalSpy warnings(LogManager::instance(), &LogManager::uiWarningMessage);
        vtkSmartPointer<vtkImageData> image = readVolumeFile(file);
        ASSERT_TRUE(image);
        // Stops the test here when no warning came, because taking the first entry of an empty
        // list below is not allowed.
        ASSERT_GE(warnings.size(), 1);
        EXPECT_TRUE(warnings.first().first().toString().contains(QLatin1String(c.warning)));
        EXPECT_TRUE(warnings.first().first().toString().contains(file));
        EXPECT_DOUBLE_EQ(image->GetOrigin()[0], c.withQForm ? -10.0 : 0.0) << "RAS x 10 is LPS x -10";
        // The identity q-form in RAS is diag(-1, -1, 1) in LPS.
        EXPECT_DOUBLE_EQ(image->GetDirectionMatrix()->GetElement(0, 0), c.withQForm ? -1.0 : 1.0);
    }
}

TEST_F(NiftiOrientationTest, WorkerReadRecordsFieldArraysAndTheStore)
{
    NiftiFixture f;
    f.name = "worker";
    f.qformCode = 1;
    f.qfac = -1;
    f.sformCode = 1;
    const double s[12] = {-2, 0, 0, 90, 0, 2, 0, -126, 0, 0, 2, -72};
    std::copy(s, s + 12, f.srow);
    const QString file = path("worker.nii");
    ASSERT_TRUE(writeNiftiFixture(file, f));

    // The store is one object for the whole process, so it is emptied first; what the end of the
    // test finds there must come from this read.
    NiftiSRowStore::instance()->clear();
    vtkSmartPointer<vtkImageData> image = readVolumeFile(file);
    ASSERT_TRUE(image);

    auto* srow = vtkDoubleArray::SafeDownCast(image->GetFieldData()->GetArray("NIfTIOriginalSRow"));
    ASSERT_TRUE(srow);
    ASSERT_EQ(srow->GetNumberOfTuples(), 12);
    // The twelve values have to be the header's own, without the sign changes and mirroring that
    // the image geometry goes through.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(srow->GetValue(i), s[i]);
    auto* flags = vtkDoubleArray::SafeDownCast(image->GetFieldData()->GetArray("NIfTIFlipFlags"));
    ASSERT_TRUE(flags);
    ASSERT_EQ(flags->GetNumberOfTuples(), 1);
    EXPECT_EQ(flags->GetValue(0), 0.0);

    // The reader's s-form (with its own slice-order adjustment), row after row.
    vtkNew<vtkNIFTIImageReader> reader;
    reader->SetFileName(QFile::encodeName(file).constData());
    reader->Update();
    auto* matrix = vtkDoubleArray::SafeDownCast(image->GetFieldData()->GetArray("NIfTISFormMatrix"));
    ASSERT_TRUE(matrix);
    ASSERT_EQ(matrix->GetNumberOfTuples(), 16);
    // Exact equality is possible here because both sides hold the reader's matrix as doubles.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(matrix->GetValue(i), reader->GetSFormMatrix()->GetElement(i / 4, i % 4));

    NiftiSRowStore* store = NiftiSRowStore::instance();
    EXPECT_TRUE(store->hasOriginalSRow());
    EXPECT_EQ(store->getFlipFlags(), 0);
    // The store keeps floats where the field array keeps doubles, hence the conversion before
    // comparing.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(store->getOriginalSRow()[i], float(s[i]));
}

TEST(NiftiSRowStoreTest, SetClearAndCopy)
{
    NiftiSRowStore* store = NiftiSRowStore::instance();
    // Repeated calls return the same object, which lets a reader and a later user share it without
    // passing it around.
    EXPECT_EQ(store, NiftiSRowStore::instance());
    float values[12];
    // Values run from -3.5 to 7.5 in steps of one, all exact in a float, so the last one can be
    // compared with 7.5 directly.
    for (int i = 0; i < 12; ++i)
        values[i] = float(i) - 3.5f;
    store->setOriginalSRow(values, 4);
    EXPECT_TRUE(store->hasOriginalSRow());
    EXPECT_EQ(store->getFlipFlags(), 4);
    EXPECT_EQ(store->originalSRow()[11], 7.5f);
    // Clearing has to reset the flag, the flip flags and the values together, and it leaves the
    // shared object empty for whatever test runs next.
    store->clear();
    EXPECT_FALSE(store->hasOriginalSRow());
    EXPECT_EQ(store->getFlipFlags(), 0);
    EXPECT_EQ(store->getOriginalSRow()[0], 0.0f);
}

TEST_F(NiftiOrientationTest, AbsurdOrTruncatedHeadersAreRefusedBeforeAllocation)
{
    NiftiFixture f;
    f.name = "small";
    const QString good = path("small.nii");
    ASSERT_TRUE(writeNiftiFixture(good, f));
    QByteArray bytes = readFile(good);

    // 32767 x 32767 x 32767 voxels announced by a tiny file, plain and compressed.
    QByteArray huge = bytes;
    // The image dimensions are 16-bit numbers from byte 40 on, the first being their count, so
    // this overwrites bytes 42, 44 and 46. The product is about 3.5e13 voxels, which must be
    // refused from the header alone.
    for (int i = 1; i <= 3; ++i) {
        const std::int16_t d = 32767;
        std::memcpy(huge.data() + 40 + 2 * i, &d, 2);
    }
    ASSERT_TRUE(writeFile(path("huge.nii"), huge));
    // For the compressed copy, the file's size on disk does not tell how many voxel bytes it
    // holds, so a plain comparison of sizes is not enough to refuse it.
    ASSERT_TRUE(writeFile(path("huge.nii.gz"), gzipBytes(huge)));
    EXPECT_FALSE(readVolumeFile(path("huge.nii")));
    EXPECT_FALSE(readVolumeFile(path("huge.nii.gz")));

    // A plain file shorter than its voxel block.
    ASSERT_TRUE(writeFile(path("short.nii"), bytes.left(bytes.size() - 10)));
    EXPECT_FALSE(readVolumeFile(path("short.nii")));
    // Cutting before compressing gives a complete gzip stream whose content is ten bytes short, so
    // decompression succeeds and the shortage shows only when the voxels are counted.
    ASSERT_TRUE(writeFile(path("short.nii.gz"), gzipBytes(bytes.left(bytes.size() - 10))));
    EXPECT_FALSE(readVolumeFile(path("short.nii.gz")));

    // Negative and zero dimensions, garbage, an empty file, a missing file.
    QByteArray negative = bytes;
    const std::int16_t minusOne = -1;
    // Byte 44 holds the second image dimension, the number of rows, which becomes -1 while the
    // rest of the header stays valid.
    std::memcpy(negative.data() + 44, &minusOne, 2);
    ASSERT_TRUE(writeFile(path("negative.nii"), negative));
    EXPECT_FALSE(readVolumeFile(path("negative.nii")));
    // Repeated 0x7f bytes give a header size that is the same in both byte orders and valid in
    // neither.
    ASSERT_TRUE(writeFile(path("garbage.nii"), QByteArray(5000, '\x7f')));
    EXPECT_FALSE(readVolumeFile(path("garbage.nii")));
    ASSERT_TRUE(writeFile(path("empty.nii.gz"), QByteArray()));
    EXPECT_FALSE(readVolumeFile(path("empty.nii.gz")));
    EXPECT_FALSE(readVolumeFile(path("missing.nii")));

    // The original still reads, also under a name in capitals; other extensions have no reader.
    ASSERT_TRUE(writeFile(path("CAPS.NII.GZ"), gzipBytes(bytes)));
    EXPECT_TRUE(readVolumeFile(path("CAPS.NII.GZ")));
    EXPECT_TRUE(readVolumeFile(good));
    // The content is the same valid NIfTI file that was just read, so the refusal can only come
    // from the name's ending.
    ASSERT_TRUE(writeFile(path("image.dcm"), bytes));
    EXPECT_FALSE(readVolumeFile(path("image.dcm")));
    // The format follows from the path alone, in any mix of capitals; none of these files exists.
    // A bare .gz is not enough, it takes the full .nii.gz.
    EXPECT_EQ(volumeFileFormatForPath("a/B.NhDr"), VolumeFileFormat::Nrrd);
    EXPECT_EQ(volumeFileFormatForPath("a/b.MHD"), VolumeFileFormat::MetaImage);
    EXPECT_EQ(volumeFileFormatForPath("a/b.nii.gz"), VolumeFileFormat::Nifti);
    EXPECT_EQ(volumeFileFormatForPath("a/b.gz"), VolumeFileFormat::Unknown);
}
