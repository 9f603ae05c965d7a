// MetaImage and NRRD: hand-written files load with their direction and origin, and every
// format that writeVolumeToFormat names round-trips.
#include "TestSupport.h"
#include "VolumeTestSupport.h"

#include "data/NiftiHeader.h"
#include "data/NiftiSRowStore.h"
#include "data/VolumeFileMetaImage.h"
#include "data/VolumeFileNrrd.h"
#include "data/VolumeFileReader.h"
#include "data/VolumeFileWriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vtkFieldData.h>
#include <vtkImageData.h>
#include <vtkMatrix3x3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <utility>

using namespace volumetest;

namespace {

// Volume files are either put together byte by byte or made by writeVolumeToFormat, then read back
// and compared with the geometry and voxels they should hold. voxelBytes and hasGeometry both take
// their values from fixtureValue, so a voxel read with the wrong offset or byte order shows up as
// a mismatch. The fixture gives each test its own temporary directory for headers, data files and
// FIFOs. Reads that could wait forever run in a child process through read_volume_either_way,
// which reports by exit code. NiftiSRowStore and the NiftiHeader read counter outlive a single
// read, so tests mark, clear or take differences of them.
const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// An oblique right-handed direction (rows), and the LPS voxel geometry used by the fixtures.
void obliqueDirection(double* d)
{
    // Angles in radians. The product of two rotations stays orthonormal with determinant 1, and
    // column c is the direction of voxel axis c. It is far from symmetric: d[1] is about -0.565
    // and d[3] about 0.530, so a reader that swaps rows and columns fails the comparison.
    const double a = 0.35, b = 0.6;
    const double rx[3][3] = {{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}};
    const double rz[3][3] = {{std::cos(b), -std::sin(b), 0}, {std::sin(b), std::cos(b), 0}, {0, 0, 1}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Callers pass an uninitialised array, and the loop below only adds to it.
            d[3 * r + c] = 0;
            for (int m = 0; m < 3; ++m)
                d[3 * r + c] += rx[r][m] * rz[m][c];
        }
}

// int16 voxels fixtureValue(i, j, k) in file order.
QByteArray voxelBytes(const int dims[3], bool bigEndian)
{
    QByteArray out;
    // i runs fastest, then j, then k, the order in which the formats store voxels. Dimensions 6,
    // 5, 3 give 90 voxels and so 180 bytes.
    for (int k = 0; k < dims[2]; ++k)
        for (int j = 0; j < dims[1]; ++j)
            for (int i = 0; i < dims[0]; ++i) {
                const std::int16_t v = fixtureValue(i, j, k);
                char raw[2];
                std::memcpy(raw, &v, 2);
                // memcpy leaves the bytes in the host's order, so the swap yields big-endian data
                // on a little-endian host. The flag must agree with the byte order that the header
                // declares.
                if (bigEndian)
                    std::swap(raw[0], raw[1]);
                out.append(raw, 2);
            }
    return out;
}

QString num(double v)
{
    // 17 significant digits bring any double back unchanged from text. The default of 6 would
    // already lose more than the 1e-9 that hasGeometry tolerates.
    return QString::number(v, 'g', 17);
}

::testing::AssertionResult hasGeometry(vtkImageData* image, const int dims[3], const double spacing[3],
                                       const double origin[3], const double direction[9])
{
    // Testing for null first lets callers hand over the result of a failed read directly and get a
    // message instead of a crash.
    if (!image)
        return ::testing::AssertionFailure() << "no image";
    const int* d = image->GetDimensions();
    for (int i = 0; i < 3; ++i) {
        if (d[i] != dims[i])
            return ::testing::AssertionFailure() << "dimension " << i << " is " << d[i];
        // Dimensions must match exactly, but spacing, origin and direction get a small tolerance,
        // because a reader may have to compute them, for example spacing as the length of an NRRD
        // direction vector.
        if (std::fabs(image->GetSpacing()[i] - spacing[i]) > 1e-9)
            return ::testing::AssertionFailure() << "spacing " << i << " is " << image->GetSpacing()[i];
        if (std::fabs(image->GetOrigin()[i] - origin[i]) > 1e-9)
            return ::testing::AssertionFailure() << "origin " << i << " is " << image->GetOrigin()[i];
    }
    for (int i = 0; i < 9; ++i) {
        if (std::fabs(image->GetDirectionMatrix()->GetData()[i] - direction[i]) > 1e-9)
            return ::testing::AssertionFailure()
                   << "direction element " << i << " is " << image->GetDirectionMatrix()->GetData()[i];
    }
    // The dimensions have matched by now, so each index is inside the image. Voxels are compared
    // without tolerance, since int16 values are exact as doubles.
    for (int k = 0; k < dims[2]; ++k)
        for (int j = 0; j < dims[1]; ++j)
            for (int i = 0; i < dims[0]; ++i)
                if (image->GetScalarComponentAsDouble(i, j, k, 0) != fixtureValue(i, j, k))
                    return ::testing::AssertionFailure()
                           << "voxel (" << i << "," << j << "," << k << ") differs";
    return ::testing::AssertionSuccess();
}

class VolumeFileFormatsTest : public ::testing::Test
{
protected:
    // The directory and its contents are removed with the fixture object. GoogleTest builds a new
    // fixture for each test, so file names need to be unique only within one test.
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

} // namespace

TEST_F(VolumeFileFormatsTest, MetaImageHeadersGiveDirectionAndOrigin)
{
    const int dims[3] = {6, 5, 3};
    const double spacing[3] = {0.75, 0.5, 2.5};
    const double origin[3] = {-120.5, 33.25, 17};
    double d[9];
    obliqueDirection(d);
    // TransformMatrix lists the direction of axis 0, then axis 1, then axis 2.
    QString transform;
    // Walks d column by column, because its columns are the axis directions. The first three
    // numbers written are d[0], d[3] and d[6], about 0.825, 0.530 and 0.194.
    for (int axis = 0; axis < 3; ++axis)
        for (int r = 0; r < 3; ++r)
            transform += num(d[3 * r + axis]) + ' ';

    auto header = [&](bool msb, bool compressed, const QString& dataFile, const QString& extra = {}) {
        // The first arg call fills %1 to %9 and the second the two that remain. ElementDataFile
        // has to stay the last line: with LOCAL the voxels start right after its newline, so extra
        // fields go in before it.
        return QStringLiteral(
                   "ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = %1\n"
                   "CompressedData = %2\nTransformMatrix = %3\nOffset = %4 %5 %6\n"
                   "CenterOfRotation = 0 0 0\nAnatomicalOrientation = RAI\nElementSpacing = %7 %8 %9\n"
                   "DimSize = 6 5 3\nElementType = MET_SHORT\n%10ElementDataFile = %11\n")
            .arg(msb ? "True" : "False", compressed ? "True" : "False", transform.trimmed(), num(origin[0]),
                 num(origin[1]), num(origin[2]), num(spacing[0]), num(spacing[1]), num(spacing[2]))
            .arg(extra, dataFile)
            .toUtf8();
    };
    struct Row
    {
        // An empty sidecar means that the voxels follow the header in content itself. Otherwise
        // sidecar is the data file's name and must equal the one the header gives.
        const char* name;
        QByteArray content;
        QString sidecar;
        QByteArray sidecarContent;
    };
    // The compressed row swaps the bytes first and compresses them afterwards, so a reader must
    // inflate before it swaps. In the last row HeaderSize = 7 matches the seven filler characters.
    // The odd count would split every 16-bit voxel if the filler were not skipped.
    const Row rows[] = {
        {"local.mha", header(false, false, "LOCAL") + voxelBytes(dims, false), {}, {}},
        {"big_endian_zlib.mha", header(true, true, "LOCAL") + zlibBytes(voxelBytes(dims, true)), {}, {}},
        {"detached.mhd", header(false, false, "detached.raw"), "detached.raw", voxelBytes(dims, false)},
        {"header_size.mhd", header(false, false, "skipped.raw", "HeaderSize = 7\n"), "skipped.raw",
         QByteArray("1234567") + voxelBytes(dims, false)},
    };
    // Leaves a recognisable mark, flip flags of 4, in the store shared by the whole process. The
    // reads below must not change it, which is checked after the loop.
    NiftiSRowStore::instance()->setOriginalSRow(nullptr, 4);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(writeFile(path(row.name), row.content));
        if (!row.sidecar.isEmpty()) {
            ASSERT_TRUE(writeFile(path(row.sidecar), row.sidecarContent));
        }
        vtkSmartPointer<vtkImageData> image = readVolumeFile(path(row.name));
        EXPECT_TRUE(hasGeometry(image, dims, spacing, origin, d));
        // A failed EXPECT does not end the test, so a null image has to be kept away from the
        // field data lookup.
        if (image) {
            EXPECT_EQ(image->GetFieldData()->GetArray("NIfTIOriginalSRow"), nullptr);
        }
    }
    // Reading other formats leaves the record of the last NIfTI file alone.
    EXPECT_EQ(NiftiSRowStore::instance()->getFlipFlags(), 4);
    // The store outlives this test, so the mark is taken out before other tests in the same
    // process can see it.
    NiftiSRowStore::instance()->clear();
}

TEST_F(VolumeFileFormatsTest, NrrdHeadersGiveDirectionAndOriginInLps)
{
    const int dims[3] = {6, 5, 3}; // a short first axis is still a spatial axis
    double d[9];
    obliqueDirection(d);
    const double spacing[3] = {0.75, 0.5, 2.5};
    const double lpsOrigin[3] = {-120.5, 33.25, 17};

    // The same LPS geometry written in three spaces.
    auto header = [&](const char* space, const double sign[3], const QString& encoding, const char* endian,
                      const QString& extra = {}) {
        // Each vector is the unit direction of one axis times its spacing, with the sign of the
        // space applied per world component. In RAS, axis 0 becomes about (-0.619, -0.398, 0.145),
        // whose length is the spacing 0.75.
        QString dirs;
        for (int axis = 0; axis < 3; ++axis)
            dirs +=
                QStringLiteral("(%1,%2,%3) ")
                    .arg(num(sign[0] * d[axis] * spacing[axis]), num(sign[1] * d[3 + axis] * spacing[axis]),
                         num(sign[2] * d[6 + axis] * spacing[axis]));
        // With an empty extra the text ends in two newlines, and that blank line separates the
        // header from attached voxels. An extra field brings its own newline, so the blank line is
        // still there after it.
        return QStringLiteral(
                   "NRRD0004\n# written by hand\ntype: short\ndimension: 3\nspace: %1\nsizes: 6 5 3\n"
                   "space directions: %2\nkinds: domain domain domain\nendian: %3\nencoding: %4\n"
                   "space origin: (%5,%6,%7)\n%8\n")
            .arg(QLatin1String(space), dirs.trimmed(), QLatin1String(endian), encoding,
                 num(sign[0] * lpsOrigin[0]), num(sign[1] * lpsOrigin[1]), num(sign[2] * lpsOrigin[2]), extra)
            .toUtf8();
    };
    // Factors that turn LPS coordinates into the named space. RAS negates x and y, LAS only y, so
    // the origin (-120.5, 33.25, 17) is written as (120.5, -33.25, 17) in RAS and (-120.5, -33.25,
    // 17) in LAS.
    const double lps[3] = {1, 1, 1}, ras[3] = {-1, -1, 1}, las[3] = {1, -1, 1};
    struct Row
    {
        const char* name;
        QByteArray content;
        QString sidecar;
        QByteArray sidecarContent;
    };
    // The cut at byte 61 falls inside the 31st voxel, so the two gzip members decode correctly
    // only when their output is joined before voxels are formed. A byte skip of -1 means that the
    // data are the last bytes of the file: here the final 180 of 280, after 100 filler bytes.
    const Row rows[] = {
        {"ras_raw.nrrd",
         header("right-anterior-superior", ras, "raw", "little") + voxelBytes(dims, false),
         {},
         {}},
        {"lps_gzip_big.nrrd",
         header("left-posterior-superior", lps, "gzip", "big") + gzipBytes(voxelBytes(dims, true)),
         {},
         {}},
        // Two gzip members, as a gzip file written block by block holds them.
        {"lps_gzip_two_members.nrrd",
         header("left-posterior-superior", lps, "gzip", "big") + gzipBytes(voxelBytes(dims, true).left(61)) +
             gzipBytes(voxelBytes(dims, true).mid(61)),
         {},
         {}},
        {"las_detached.nhdr", header("LAS", las, "raw", "little", "data file: las_detached.raw\n"),
         "las_detached.raw", voxelBytes(dims, false)},
        {"ras_byte_skip.nhdr", header("RAS", ras, "raw", "little", "data file: skip.raw\nbyte skip: -1\n"),
         "skip.raw", QByteArray(100, 'z') + voxelBytes(dims, false)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray content = row.content;
        if (QString::fromLatin1(row.name).endsWith(".nhdr"))
            content.chop(1); // a detached header may end without the blank line
        ASSERT_TRUE(writeFile(path(row.name), content));
        if (!row.sidecar.isEmpty()) {
            ASSERT_TRUE(writeFile(path(row.sidecar), row.sidecarContent));
        }
        // One expected geometry serves all rows, because whichever space a header names, the image
        // must come out in LPS.
        EXPECT_TRUE(hasGeometry(readVolumeFile(path(row.name)), dims, spacing, lpsOrigin, d));
    }
}

TEST_F(VolumeFileFormatsTest, NrrdVectorAxisBecomesComponents)
{
    // The axis of size 2 has the direction "none", so it holds components and not positions. The
    // other three give a 3 x 2 x 2 image with spacings 2, 3 and 4, the lengths of their vectors.
    QByteArray content =
        "NRRD0005\ntype: uint8\ndimension: 4\nspace: left-posterior-superior\nsizes: 2 3 2 2\n"
        "space directions: none (2,0,0) (0,3,0) (0,0,4)\nkinds: vector domain domain domain\n"
        "encoding: raw\nspace origin: (1,2,3)\n\n";
    // 2 * 3 * 2 * 2 = 24 values, each equal to its own offset in the data.
    for (int v = 0; v < 24; ++v)
        content.append(char(v));
    ASSERT_TRUE(writeFile(path("vector.nrrd"), content));
    vtkSmartPointer<vtkImageData> image = readVolumeFile(path("vector.nrrd"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetNumberOfScalarComponents(), 2);
    EXPECT_EQ(image->GetDimensions()[0], 3);
    EXPECT_EQ(image->GetDimensions()[2], 2);
    EXPECT_EQ(image->GetSpacing()[2], 4.0);
    // Components vary fastest, so component 1 of voxel (1, 0, 0) is at offset 2 * 1 + 1 = 3.
    EXPECT_EQ(image->GetScalarComponentAsDouble(1, 0, 0, 1), 3.0);
    EXPECT_EQ(image->GetOrigin()[1], 2.0);
}

TEST_F(VolumeFileFormatsTest, BrokenOrAbsurdHeadersAreRefused)
{
    // Declares 10^15 voxels of two bytes with no data behind them. The read has to fail without
    // trying to provide that much memory.
    const QByteArray huge =
        "ObjectType = Image\nNDims = 3\nDimSize = 100000 100000 100000\nElementType = MET_SHORT\n"
        "ElementDataFile = LOCAL\n";
    // The header asks for 64 * 64 * 64 * 2 = 524288 bytes, and only the five letters of "short"
    // follow.
    const QByteArray truncated =
        "ObjectType = Image\nNDims = 3\nDimSize = 64 64 64\nElementType = MET_SHORT\n"
        "ElementDataFile = LOCAL\nshort";
    // 8 * 10^18 voxels still fit in a signed 64-bit number, but four bytes for each make 3.2 *
    // 10^19, which overflows even an unsigned one.
    const QByteArray nrrdHuge =
        "NRRD0004\ntype: float\ndimension: 3\nsizes: 2000000 2000000 2000000\nencoding: raw\n\n";
    // The gzip stream is whole in itself but decodes to 1000 bytes where 524288 are declared, so
    // the shortfall shows only after inflating.
    const QByteArray nrrdShortGzip =
        "NRRD0004\ntype: short\ndimension: 3\nsizes: 64 64 64\nencoding: gzip\nendian: little\n\n" +
        gzipBytes(QByteArray(1000, '\0'));
    // 2 * 2 * 2 * 3 shorts are exactly 48 bytes. The amount of data is right, which leaves the
    // time axis as the reason to refuse.
    const QByteArray nrrdTime =
        "NRRD0004\ntype: short\ndimension: 4\nsizes: 2 2 2 3\nkinds: domain domain domain time\n"
        "encoding: raw\n\n" +
        QByteArray(48, '\0');
    const QByteArray nrrdAscii = "NRRD0004\ntype: short\ndimension: 3\nsizes: 1 1 1\nencoding: ascii\n\n1\n";
    const QByteArray nrrdSpace =
        "NRRD0004\ntype: short\ndimension: 3\nspace: right-anterior-superior-time\nsizes: 1 1 1\n"
        "encoding: raw\n\n\0\0";
    struct Row
    {
        const char* name;
        QByteArray content;
    };
    const Row rows[] = {
        {"huge.mha", huge},
        {"truncated.mha", truncated},
        {"no_data_file.mha", "ObjectType = Image\nNDims = 3\n"},
        {"missing_sidecar.mhd",
         "NDims = 3\nDimSize = 2 2 2\nElementType = MET_UCHAR\nElementDataFile = nowhere.raw\n"},
        {"garbage.mha", QByteArray(3000, '\x01')},
        {"huge.nrrd", nrrdHuge},
        {"short_gzip.nrrd", nrrdShortGzip},
        {"time.nrrd", nrrdTime},
        {"ascii.nrrd", nrrdAscii},
        {"space_time.nrrd", nrrdSpace},
        {"not_nrrd.nrrd", "P5\n2 2\n255\n...."},
        {"empty.nhdr", QByteArray()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(writeFile(path(row.name), row.content));
        // EXPECT lets the remaining rows run after one of them fails, and SCOPED_TRACE names the
        // row.
        EXPECT_FALSE(readVolumeFile(path(row.name)));
    }
}

// Reads args[0] with both readers: exit 0 when both refused it, 1 when either gave an image.
ZEROVA_TEST_CHILD(read_volume_either_way)
{
    // Each reader is called in a statement of its own. Calling both inside the || would skip the
    // second whenever the first returned an image.
    const bool detached = readVolumeFileDetached(args.value(0)) != nullptr;
    const bool whole = readVolumeFile(args.value(0)) != nullptr;
    return detached || whole ? 1 : 0;
}

// Headers whose voxels lie in what is no plain file (a FIFO, whose open waits for a writer; a link
// to an endless device), and files that are themselves FIFOs, are refused by both readers in a
// time-limited child; the same header over a plain data file loads.
TEST_F(VolumeFileFormatsTest, VoxelsInWhatIsNoPlainFileAreNeverRead)
{
    // The POSIX calls need the path as encoded bytes. The returned array lives until the end of
    // the calling statement, so constData() stays valid for the call.
    const auto local = [&](const char* name) { return QFile::encodeName(path(QLatin1String(name))); };
    // Eight bytes fill the 2 x 2 x 2 volume of one-byte voxels that the headers below declare.
    ASSERT_TRUE(writeFile(path(QStringLiteral("plain.raw")), QByteArray(8, '\x01')));
    // Nothing ever opens these FIFOs for writing, so an ordinary blocking open for reading would
    // not return.
    ASSERT_EQ(::mkfifo(local("pipe.raw").constData(), 0600), 0);
    // Reads from this device never reach an end or come up short, so a check for missing data
    // alone would not stop the read.
    ASSERT_EQ(::symlink("/dev/zero", local("zero.raw").constData()), 0);
    ASSERT_EQ(::mkfifo(local("pipe.mha").constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(local("pipe.nii.gz").constData(), 0600), 0);
    const auto mhd = [](const char* data) {
        return "NDims = 3\nDimSize = 2 2 2\nElementType = MET_UCHAR\nElementDataFile = " + QByteArray(data) +
               '\n';
    };
    const auto nhdr = [](const char* data, const char* more = "") {
        return "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 2 2 2\nencoding: raw\n" + QByteArray(more) +
               "data file: " + data + '\n';
    };
    const struct
    {
        const char* name;
        QByteArray header; // none: the file is made above
        // The child's exit code: 1 when an image was read, 0 when both readers refused.
        int expected;
    } cases[] = {
        {"plain.mhd", mhd("plain.raw"), 1},
        {"plain.nhdr", nhdr("plain.raw"), 1},
        {"pipe.mhd", mhd("pipe.raw"), 0},
        {"pipe.nhdr", nhdr("pipe.raw"), 0},
        {"pipe_line_skip.nhdr", nhdr("pipe.raw", "line skip: 1\n"), 0},
        {"zero.mhd", mhd("zero.raw"), 0},
        {"zero.nhdr", nhdr("zero.raw"), 0},
        {"pipe.mha", QByteArray(), 0},
        {"pipe.nii.gz", QByteArray(), 0},
    };
    for (const auto& c : cases) {
        // Rows without a header name a FIFO that already exists. Writing to it here would block
        // this process, because opening a FIFO for writing waits for a reader.
        if (!c.header.isEmpty())
            ASSERT_TRUE(writeFile(path(QLatin1String(c.name)), c.header)) << c.name;
        // The child takes the risk of a read that hangs, and the limit turns such a hang into a
        // failed row instead of a stalled test run.
        const zerova::test::ChildResult result = zerova::test::runChild(
            QStringLiteral("read_volume_either_way"), {path(QLatin1String(c.name))}, {}, 30000);
        EXPECT_EQ(result.exitCode, c.expected) << c.name;
    }
    // This call runs in the test process itself, with no time limit around it, so it has to
    // recognise the FIFO without waiting on it.
    EXPECT_EQ(detectVolumeFileContent(path(QStringLiteral("pipe.mha"))), VolumeFileFormat::Unknown);
}

TEST_F(VolumeFileFormatsTest, WriteVolumeToFormatRoundTripsEveryFormat)
{
    const int dims[3] = {5, 4, 3};
    const double spacing[3] = {0.9, 1.1, 2.75};
    const double origin[3] = {-17.5, 80.25, -3};
    double d[9];
    obliqueDirection(d);
    auto image = newVolume(VTK_SHORT, dims, spacing, origin, d);
    auto twoComponents = newVolume(VTK_FLOAT, dims, spacing, origin, d, 2);

    struct Row
    {
        // format is the name given to the writer, name the path asked for, and written the file
        // that must then exist. They differ for "bare", which gains the suffix .nii.gz.
        const char* format;
        const char* name;
        const char* written;
        QByteArray firstBytes;
        bool vector;
    };
    // The bytes 5c 01 00 00 are 348 in little-endian order, the header size that opens a NIfTI-1
    // file. Their length is passed explicitly because the string would otherwise end at its first
    // zero byte. Format names appear in upper and lower case, and both must be accepted.
    const Row rows[] = {
        {"NIFTI", "plain.nii", "plain.nii", QByteArray("\x5c\x01\x00\x00", 4), false},
        {"nifti", "packed.NII.GZ", "packed.NII.GZ", "\x1f\x8b", false},
        {"nii", "bare", "bare.nii.gz", "\x1f\x8b", false},
        {"mha", "volume.mha", "volume.mha", "ObjectType = Image", false},
        {"mha", "vector.mha", "vector.mha", "ObjectType = Image", true},
        {"MHD", "split.mhd", "split.mhd", "ObjectType = Image", false},
        {"nrrd", "volume.nrrd", "volume.nrrd", "NRRD0004", false},
        {"nrrd", "vector.nrrd", "vector.nrrd", "NRRD0004", true},
        {"nrrd", "split.nhdr", "split.nhdr", "NRRD0004", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        vtkImageData* source = row.vector ? twoComponents.Get() : image.Get();
        ASSERT_TRUE(writeVolumeToFormat(source, path(row.name), row.format));
        const QByteArray bytes = readFile(path(row.written));
        // Looks at the raw start of the file, since a successful round trip alone does not show
        // which format was written.
        EXPECT_TRUE(bytes.startsWith(row.firstBytes));
        vtkSmartPointer<vtkImageData> back = readVolumeFile(path(row.written));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->GetScalarType(), source->GetScalarType());
        EXPECT_TRUE(samePatientPoints(source, back));
        // Ignoring case is needed for packed.NII.GZ. NIfTI rows are held only to the comparison of
        // patient points above, not to an identical direction and origin.
        if (!QString::fromLatin1(row.written).contains(QLatin1String(".nii"), Qt::CaseInsensitive)) {
            // MetaImage and NRRD keep the direction exactly.
            for (int i = 0; i < 9; ++i)
                EXPECT_NEAR(back->GetDirectionMatrix()->GetData()[i], d[i], 1e-12);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(back->GetOrigin()[i], origin[i], 1e-12);
        }
    }
    // A detached header keeps its voxels in a separate file with the same base name.
    EXPECT_TRUE(QFile::exists(path("split.raw")));

    // Unknown formats write nothing.
    const int before = QDir(dir.path()).entryList(QDir::Files).size();
    EXPECT_FALSE(writeVolumeToFormat(image, path("volume.png"), "png"));
    EXPECT_FALSE(writeVolumeToFormat(nullptr, path("null.mha"), "mha"));
    EXPECT_FALSE(writeVolumeToFormat(image, QString(), "nrrd"));
    // Comparing the number of files also catches an empty or partial file left behind by a refused
    // write.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), before);
}

TEST_F(VolumeFileFormatsTest, EachNiftiReadParsesItsHeaderOnce)
{
    const int dims[3] = {5, 4, 3};
    const double spacing[3] = {0.9, 1.1, 2.75};
    const double origin[3] = {-17.5, 80.25, -3};
    double d[9];
    obliqueDirection(d);
    ASSERT_TRUE(writeVolumeToFormat(newVolume(VTK_SHORT, dims, spacing, origin, d), path("once.nii.gz"), "nifti"));
    using Read = vtkSmartPointer<vtkImageData> (*)(const QString&);
    // Default arguments are not part of a function pointer's type, so the detached reader, which
    // takes a further optional parameter, is wrapped in a lambda. Having no captures, the lambda
    // converts to Read.
    const std::pair<const char*, Read> reads[] = {
        {"readVolumeFile", &readVolumeFile},
        {"readVolumeFileDetached", [](const QString& file) { return readVolumeFileDetached(file); }},
    };
    for (const auto& [name, read] : reads) {
        SCOPED_TRACE(name);
        // The counter is a running total, so only the difference across one read counts, whatever
        // was read before.
        const std::uint64_t before = NiftiHeader::readCount();
        EXPECT_TRUE(read(path("once.nii.gz")));
        EXPECT_EQ(NiftiHeader::readCount() - before, 1u);
    }
}
