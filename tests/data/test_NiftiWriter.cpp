// NIfTI writer: header fields, refusals, safe replacement and round trips checked with nibabel.
#include "VolumeTestSupport.h"

#include "data/NiftiOrientation.h"
#include "data/NiftiWriter.h"
#include "data/VolumeFileReader.h"

#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkMatrix3x3.h>
#include <vtkNIFTIImageReader.h>
#include <vtkNew.h>
#include <vtkPointData.h>

#include <zlib.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

using namespace volumetest;

namespace {

// Row-major direction matrix whose voxel axes run along the patient axes.
const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Decompresses through zlib in 64 KiB pieces until gzread returns 0 (end) or a negative value
// (error). A file that cannot be opened gives an empty array and a damaged one gives what was
// decoded before the error, so callers compare the size. gzread hands plain files through
// unchanged, which is why compression itself has to be checked with isGzip.
QByteArray gunzip(const QString& path)
{
    gzFile file = gzopen(QFile::encodeName(path).constData(), "rb");
    QByteArray out;
    if (!file)
        return out;
    char buffer[65536];
    int n;
    while ((n = gzread(file, buffer, sizeof(buffer))) > 0)
        out.append(buffer, n);
    gzclose(file);
    return out;
}

// Looks at the two gzip magic bytes. The casts matter where char is signed: 0x8b would otherwise
// compare as a negative number and not match.
bool isGzip(const QByteArray& bytes)
{
    return bytes.size() > 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
           static_cast<unsigned char>(bytes[1]) == 0x8b;
}

// Reads a header value in the host's byte order. memcpy avoids an unaligned access, and nothing
// checks the offset, so the caller must first make sure that the header is long enough.
template <typename T> T field(const QByteArray& header, int offset)
{
    T value;
    std::memcpy(&value, header.constData() + offset, sizeof(T));
    return value;
}

// A rotation with off-diagonal elements and a positive determinant.
void rotation(double* d)
{
    // Angles in radians: first about z by 0.4, then about y by -0.25. The product ry * rz mixes
    // all three axes, which a turn about a single axis would not do.
    const double a = 0.4, b = -0.25;
    const double rz[3][3] = {{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}};
    const double ry[3][3] = {{std::cos(b), 0, std::sin(b)}, {0, 1, 0}, {-std::sin(b), 0, std::cos(b)}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // The sum below accumulates into the caller's array, which may be uninitialised.
            d[3 * r + c] = 0;
            for (int m = 0; m < 3; ++m)
                d[3 * r + c] += ry[r][m] * rz[m][c];
        }
}

// Reads with VTK's own NIfTI reader and then applies the project's orientation correction. The
// correction works on a deep copy, so the result does not depend on the reader, which is gone
// after the return.
vtkSmartPointer<vtkImageData> readBack(const QString& file)
{
    vtkNew<vtkNIFTIImageReader> reader;
    reader->SetFileName(QFile::encodeName(file).constData());
    reader->Update();
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->DeepCopy(reader->GetOutput());
    fixNiftiOrientationAfterVtkRead(image, file);
    return image;
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty directory of its
// own. The tests that list the directory's files rely on that.
class NiftiWriterTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

} // namespace

TEST_F(NiftiWriterTest, HeaderCarriesTheSFormInRasAndReadsBackUnchanged)
{
    // Three different sizes, so that swapped axes would show up in the header and in the byte
    // offsets.
    const int dims[3] = {6, 5, 4};
    const double spacing[3] = {0.7, 0.7, 2.5};
    const double origin[3] = {-100, -120, 50};
    auto image = newVolume(VTK_SHORT, dims, spacing, origin, kIdentity);
    const QString file = path("mask_1_2.nii.gz");
    ASSERT_TRUE(writeMaskToNiiGzFast(image, file));

    ASSERT_TRUE(isGzip(readFile(file)));
    const QByteArray bytes = gunzip(file);
    // 348 header bytes and 4 extension bytes come before the voxels: 352 + 120 shorts of 2 bytes =
    // 592. This has to be an ASSERT because the field reads below do not check the length.
    ASSERT_EQ(bytes.size(), 352 + 6 * 5 * 4 * 2);
    EXPECT_EQ(field<std::int32_t>(bytes, 0), 348);
    // dim[0] holds the number of dimensions, and the sizes follow it as 16-bit values: offset 42
    // is the x size and offset 46 the z size.
    EXPECT_EQ(field<std::int16_t>(bytes, 40), 3);
    EXPECT_EQ(field<std::int16_t>(bytes, 42), 6);
    EXPECT_EQ(field<std::int16_t>(bytes, 46), 4);
    // Datatype code 4 is a signed 16-bit integer, and the bits per voxel at offset 72 must agree
    // with it.
    EXPECT_EQ(field<std::int16_t>(bytes, 70), 4);
    EXPECT_EQ(field<std::int16_t>(bytes, 72), 16);
    EXPECT_EQ(field<float>(bytes, 76), 1.0f);
    // vox_offset is stored as a float and must point just behind the header and the extension
    // bytes.
    EXPECT_EQ(field<float>(bytes, 108), 352.0f);
    // The q-form code is 0 and the s-form code is 2, so readers have to take the geometry from the
    // srow values checked below.
    EXPECT_EQ(field<std::int16_t>(bytes, 252), 0);
    EXPECT_EQ(field<std::int16_t>(bytes, 254), 2);
    // VTK images here use LPS patient axes while NIfTI uses RAS, so the x and y rows change sign
    // and the z row does not: spacing 0.7 becomes -0.7 and origin -100 becomes 100.
    const float expected[12] = {-0.7f, 0, 0, 100, 0, -0.7f, 0, 120, 0, 0, 2.5f, 50};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(field<float>(bytes, 280 + 4 * i), expected[i]) << "srow value " << i;
    // The explicit length of 4 brings the terminating zero byte into the comparison, as it is part
    // of the magic.
    EXPECT_EQ(QByteArray(bytes.constData() + 344, 4), QByteArray("n+1\0", 4));

    vtkSmartPointer<vtkImageData> back = readBack(file);
    EXPECT_TRUE(back->GetDirectionMatrix()->IsIdentity());
    EXPECT_NEAR(back->GetOrigin()[0], -100, 1e-4);
    EXPECT_NEAR(back->GetOrigin()[1], -120, 1e-4);
    EXPECT_NEAR(back->GetOrigin()[2], 50, 1e-4);
    EXPECT_TRUE(samePatientPoints(image, back));
    // The far corner voxel, one below each dimension. A shifted or reversed axis would put another
    // voxel there.
    EXPECT_EQ(back->GetScalarComponentAsDouble(5, 4, 3, 0), fixtureValue(5, 4, 3));
}

TEST_F(NiftiWriterTest, RotatedAndMirroredImagesKeepTheirPatientPoints)
{
    const int dims[3] = {7, 5, 4};
    const double spacing[3] = {0.8, 1.2, 2.0};
    const double origin[3] = {-31.5, 12.25, 80};
    double rotated[9];
    rotation(rotated);
    const double mirrored[9] = {1, 0, 0, 0, -1, 0, 0, 0, 1};
    const double permuted[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1}; // negative determinant, no axis reversed

    struct Row
    {
        const char* name;
        const double* direction;
        // True when the direction matrix itself must survive the round trip. Otherwise the axes
        // may come back different, as long as the patient points agree.
        bool sameDirection;
    };
    const Row rows[] = {
        {"rotated", rotated, true}, {"mirrored", mirrored, false}, {"permuted", permuted, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto image = newVolume(VTK_FLOAT, dims, spacing, origin, row.direction);
        const QString file = path(QString::fromLatin1(row.name) + ".nii.gz");
        ASSERT_TRUE(writeMaskToNiiGzFast(image, file));
        // The patient points are compared for each row, since they must hold whichever axes the
        // reader chooses.
        vtkSmartPointer<vtkImageData> back = readBack(file);
        EXPECT_TRUE(samePatientPoints(image, back));
        if (row.sameDirection) {
            for (int i = 0; i < 9; ++i)
                EXPECT_NEAR(back->GetDirectionMatrix()->GetData()[i], row.direction[i], 1e-6);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(back->GetOrigin()[i], origin[i], 1e-4);
        } else {
            // The mirrored input has determinant -1 and is expected back right-handed. The
            // permuted input has determinant -1 too, yet has to keep its matrix, so the sign alone
            // does not decide this.
            EXPECT_GT(back->GetDirectionMatrix()->Determinant(), 0.0);
        }
    }
}

TEST_F(NiftiWriterTest, MaskDrawnOnAVolumeLandsOnTheVolumesVoxelsInNibabel)
{
    // Volumes in the file orientations that need every correction: reversed slices, mirrored
    // rows on an oblique axis, a q-form only.
    struct Row
    {
        const char* name;
        NiftiFixture fixture;
    };
    std::vector<Row> rows(3);
    rows[0].name = "both_flipped";
    rows[0].fixture.qformCode = 1;
    rows[0].fixture.qfac = -1;
    rows[0].fixture.sformCode = 1;
    {
        // Row-major 3 × 4 matrix in RAS: voxel (0, 0, 0) lies at (90, -126, -72), and x falls by 2
        // mm per column. The pixdim values below match the length of the matrix columns.
        const double s[12] = {-2, 0, 0, 90, 0, 2, 0, -126, 0, 0, 2, -72};
        std::copy(s, s + 12, rows[0].fixture.srow);
        rows[0].fixture.pixdim[0] = rows[0].fixture.pixdim[1] = rows[0].fixture.pixdim[2] = 2;
    }
    rows[1].name = "oblique";
    rows[1].fixture.sformCode = 2;
    {
        const double c = std::cos(0.5), s = std::sin(0.5);
        // The in-plane columns have lengths 0.8 and 0.9 and are turned by 0.5 rad. The slice
        // column (0, 0.2, 2.5) leans towards y, so it is not perpendicular to the second column.
        const double srow[12] = {-0.8 * c, -0.9 * s, 0, 12, 0.8 * s * -1, 0.9 * c, 0.2, -30, 0, 0, 2.5, 7};
        std::copy(srow, srow + 12, rows[1].fixture.srow);
    }
    rows[2].name = "qform_only";
    rows[2].fixture.qformCode = 1;
    rows[2].fixture.qfac = -1;
    rows[2].fixture.quatern[0] = 0.2;
    rows[2].fixture.quatern[2] = -0.1;
    rows[2].fixture.qoffset[0] = 4;

    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.fixture.name = row.name;
        const QString volumeFile = path(QString::fromLatin1(row.name) + ".nii");
        ASSERT_TRUE(writeNiftiFixture(volumeFile, row.fixture));
        vtkSmartPointer<vtkImageData> volume = readVolumeFile(volumeFile);
        ASSERT_TRUE(volume);
        // The mask is a copy of the volume as the application reads it, so it has the corrected
        // grid rather than the one stored in the file.
        auto mask = vtkSmartPointer<vtkImageData>::New();
        mask->DeepCopy(volume);
        const QString maskFile = path(QString::fromLatin1(row.name) + "_mask.nii.gz");
        ASSERT_TRUE(writeMaskToNiiGzFast(mask, maskFile));
        // nibabel reads both files on its own. A mistake made alike by this program's reader and
        // writer would cancel out in a round trip, but not here.
        EXPECT_EQ(runNibabel({"same-points", volumeFile, maskFile}).trimmed(), QByteArray("OK"));
    }
}

TEST_F(NiftiWriterTest, UnsupportedImagesAreRefusedWithoutAFile)
{
    const int dims[3] = {3, 3, 3};
    const double spacing[3] = {1, 1, 1};
    const double origin[3] = {0, 0, 0};
    struct Row
    {
        const char* name;
        int type;
        int components;
        int width;
    };
    // 40000 voxels do not fit the signed 16-bit dimension of a NIfTI-1 header, whose largest value
    // is 32767. VTK_CHAR is a type of its own, distinct from VTK_SIGNED_CHAR, which the writer
    // accepts.
    const Row rows[] = {
        {"three_components", VTK_UNSIGNED_CHAR, 3, 3},
        {"unsigned_int", VTK_UNSIGNED_INT, 1, 3},
        {"char", VTK_CHAR, 1, 3},
        {"too_wide", VTK_UNSIGNED_CHAR, 1, 40000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int size[3] = {row.width, dims[1], dims[2]};
        auto image = newVolume(row.type, size, spacing, origin, kIdentity, row.components);
        const QString file = path(QString::fromLatin1(row.name) + ".nii.gz");
        EXPECT_FALSE(writeMaskToNiiGzFast(image, file));
        EXPECT_FALSE(QFile::exists(file));
    }
    auto empty = vtkSmartPointer<vtkImageData>::New();
    EXPECT_FALSE(writeMaskToNiiGzFast(empty, path("empty.nii.gz")));
    EXPECT_FALSE(writeMaskToNiiGzFast(nullptr, path("null.nii.gz")));
    // A writable image, so that only the empty path can be the reason for the refusal.
    auto image = newVolume(VTK_UNSIGNED_CHAR, dims, spacing, origin, kIdentity);
    EXPECT_FALSE(writeMaskToNiiGzFast(image, QString()));
    // Counts the files left by all the cases together, including any under a name that the checks
    // above did not ask for.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 0);
}

TEST_F(NiftiWriterTest, EveryWritableScalarTypeRoundTrips)
{
    const int dims[3] = {4, 3, 2};
    const double spacing[3] = {1, 2, 3};
    const double origin[3] = {1, 2, 3};
    const int types[] = {VTK_UNSIGNED_CHAR, VTK_SIGNED_CHAR, VTK_SHORT, VTK_UNSIGNED_SHORT,
                         VTK_INT,           VTK_FLOAT,       VTK_DOUBLE};
    for (int type : types) {
        SCOPED_TRACE(type);
        auto image = newVolume(type, dims, spacing, origin, kIdentity);
        const QString file = path(QStringLiteral("type_%1.nii").arg(type));
        ASSERT_TRUE(writeMaskToNiiGzFast(image, file));
        EXPECT_FALSE(isGzip(readFile(file))); // ".nii" is written plain
        // Goes through the application's general volume reader, not VTK's reader plus the
        // correction as in readBack.
        vtkSmartPointer<vtkImageData> back = readVolumeFile(file);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->GetScalarType(), type);
        EXPECT_TRUE(samePatientPoints(image, back));
    }
}

TEST_F(NiftiWriterTest, AMaskCompressedOnAllCoresReadsBackByteForByteInEveryReader)
{
    // Several compression blocks, the header in the first: 256 × 256 × 64 labels.
    const int dims[3] = {256, 256, 64};
    const double spacing[3] = {0.5, 0.5, 2.0};
    const double origin[3] = {-64, -64, 10};
    auto image = newVolume(VTK_UNSIGNED_CHAR, dims, spacing, origin, kIdentity);
    auto* voxels = static_cast<unsigned char*>(image->GetScalarPointer());
    // 4,194,304 voxels of one byte. Labels appear only in the first quarter, in one of every five
    // runs of 97 voxels, so the data holds both hard and easy parts for the compressor.
    const std::size_t count = std::size_t(dims[0]) * dims[1] * dims[2];
    // Scattered labels in the first 16 slices, then whole blocks of zeros.
    for (std::size_t i = 0; i < count; ++i)
        voxels[i] = (i / 97) % 5 == 0 && i < count / 4 ? static_cast<unsigned char>((i * 2654435761u) >> 29) : 0;
    // Copies the voxels before the write, as the reference for all readers below.
    const QByteArray voxelBytes(reinterpret_cast<const char*>(voxels), qsizetype(count));
    const QString file = path(QStringLiteral("mask_7_1.nii.gz"));
    ASSERT_TRUE(writeMaskToNiiGzFast(image, file));

    const QByteArray content = gunzip(file);
    ASSERT_EQ(content.size(), 352 + qsizetype(count));
    EXPECT_EQ(content.mid(352), voxelBytes) << "zlib's reader";
    // gzip -t also verifies the checksum and length in the trailer. Where the gzip program cannot
    // be started, execute returns a negative value and the check fails.
    EXPECT_EQ(QProcess::execute(QStringLiteral("gzip"), {QStringLiteral("-t"), file}), 0) << "gzip -t";
    const QByteArray md5 = QCryptographicHash::hash(voxelBytes, QCryptographicHash::Md5).toHex();
    EXPECT_EQ(runNibabel({QStringLiteral("digest"), file}).trimmed(), md5) << "nibabel";
    vtkSmartPointer<vtkImageData> back = readBack(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(QByteArray(static_cast<const char*>(back->GetScalarPointer()), qsizetype(count)), voxelBytes)
        << "VTK's reader";
    EXPECT_TRUE(samePatientPoints(image, back));
    // No larger than one zlib level-1 stream of the same bytes, give or take 5 %.
    uLongf level1 = compressBound(uLong(content.size()));
    std::vector<Bytef> stream(level1);
    ASSERT_EQ(compress2(stream.data(), &level1, reinterpret_cast<const Bytef*>(content.constData()),
                        uLong(content.size()), 1),
              Z_OK);
    // compress2 wraps its data in 6 bytes (2 header, 4 checksum) and gzip in at least 18, hence
    // the 12. For a stream of 100,000 bytes the limit is 1.05 × 100,012, about 105,012 bytes.
    EXPECT_LE(double(readFile(file).size()), 1.05 * double(level1 + 12));
}

// Runs in a child process: the file size limit makes the write fail part-way.
ZEROVA_TEST_CHILD(write_with_file_size_limit)
{
    const QString target = args.value(0);
    // By default this signal ends the process. Once ignored, a write beyond the limit returns an
    // error that the writer can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{65536, 65536};
    // Exit codes: 0 when the writer reported the failure, 1 when it claimed success, 10 when the
    // limit could not be set and nothing was tested.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 10;
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(64, 64, 64);
    image->AllocateScalars(VTK_INT, 1);
    // Unsigned access to the int voxels, because the generator below relies on wrapping at 32
    // bits, which is undefined for signed integers.
    auto* p = static_cast<std::uint32_t*>(image->GetScalarPointer());
    // The fixed seed gives the same content in each run: 64³ values of 4 bytes, 1 MiB, well past
    // the 64 KiB limit even after compression.
    std::uint32_t x = 12345;
    for (int i = 0; i < 64 * 64 * 64; ++i) {
        x = x * 1664525u + 1013904223u; // incompressible content
        p[i] = x;
    }
    return writeMaskToNiiGzFast(image, target) ? 1 : 0;
}

TEST_F(NiftiWriterTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    // One compressed and one plain target, as the suffix selects how the file is written.
    for (const QString& name : {QStringLiteral("old_mask.nii.gz"), QStringLiteral("old_volume.nii")}) {
        SCOPED_TRACE(name.toStdString());
        const QString target = path(name);
        ASSERT_TRUE(writeFile(target, "previous content"));
        // The limit applies to a whole process and cannot be raised again without privileges, so
        // the write runs in a child and this process keeps its own limits.
        const zerova::test::ChildResult result =
            zerova::test::runChild("write_with_file_size_limit", {target});
        EXPECT_EQ(result.exitCode, 0) << result.stdErr.toStdString();
        EXPECT_EQ(readFile(target), QByteArray("previous content"));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{name});
        // Clears the directory for the second name, whose listing must contain that file alone.
        QFile::remove(target);
    }
}

TEST_F(NiftiWriterTest, ASuccessfulWriteReplacesTheOldFile)
{
    const int dims[3] = {4, 3, 2};
    const double spacing[3] = {1, 1, 1};
    const double origin[3] = {0, 0, 0};
    const QString target = path("mask.nii.gz");
    ASSERT_TRUE(writeFile(target, "previous content"));
    auto image = newVolume(VTK_UNSIGNED_CHAR, dims, spacing, origin, kIdentity);
    ASSERT_TRUE(writeMaskToNiiGzFast(image, target));
    // The header block plus 4 × 3 × 2 one-byte voxels, 376 bytes. The exact size also shows that
    // nothing of the old content was kept.
    EXPECT_EQ(gunzip(target).size(), 352 + 24);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"mask.nii.gz"});
}
