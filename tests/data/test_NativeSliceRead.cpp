// Native grey slices read straight from their pixel data against the toolkit's decoding: the
// volume the worker loads from a series written in each transfer syntax (uncompressed ones read
// directly, compressed ones decoded) is voxel for voxel, and in scalar type, the volume the
// toolkit's decoding gives of the same series; and damaged pixel data end in a clear error.
#include "SeriesFixtures.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "data/DBSlicerTovtkImageDataFilter.h"
#include "data/VolumeLoadWorker.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <vtkImageData.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

using namespace seriestest;

namespace {

// Each enumerator's number ends the series UID that writeSeries builds, from 0 for ExplicitLittle
// to 6 for Jpeg2000Lossless. Cases of one syntax therefore share a series UID, which does no harm
// because each case has its own folder and is loaded by itself.
enum class Syntax { ExplicitLittle, ImplicitLittle, ExplicitBig, Deflated, JpegLossless, Rle, Jpeg2000Lossless };

// The table at the end of the test fills this struct by position, so a new field belongs at the
// end with a default value, as narrowValues has; put elsewhere it would shift the meaning of the
// rows.
struct SyntaxCase
{
    // Becomes both the test's name and part of its folder's name, so it must be unique in the
    // table and hold just letters, digits and underscores, as GoogleTest demands of parameter
    // names.
    const char* name;
    Syntax syntax;
    int bitsAllocated;
    int bitsStored;
    bool isSigned;
    // Rescale written when set.
    bool rescale;
    // Slope and intercept reach the file only when rescale is set; rows without it carry 1 and 0
    // as placeholders.
    double slope;
    double intercept;
    // Bits above BitsStored set in every stored word (the toolkit ignores them).
    bool dirtyHighBits;
    // The slices are expected to be read straight from their pixel data.
    bool direct;
    // Only a few stored values near zero are used, not the whole stored range: the element type
    // then follows from what the stored bits allow, or from the values, as the toolkit's does.
    bool narrowValues = false;
};

// GoogleTest finds this function through the argument's namespace and prints the case's name in
// messages; without it the struct would be shown as raw bytes.
void PrintTo(const SyntaxCase& c, std::ostream* os)
{
    *os << c.name;
}

// Odd sizes on purpose of coverage: an 8-bit slice has 15 * 11 = 165 bytes, and since DICOM values
// have even length, its pixel data need a padding byte in the file.
constexpr int kColumns = 15;
constexpr int kRows = 11;
constexpr int kSlices = 4;

// Stored word of pixel (x, y) of slice k: values spread over the whole stored range, its ends
// included, in two's complement for signed images.
std::uint32_t storedWord(const SyntaxCase& c, int x, int y, int k)
{
    // Number of distinct stored values, 4096 for 12 bits, so a signed image starts at -2048. The
    // 64-bit type keeps the shift and the product below from overflowing.
    const std::int64_t span = std::int64_t(1) << c.bitsStored;
    const std::int64_t low = c.isSigned ? -(span / 2) : 0;
    // Running number of the voxel through the whole series, from 0 to 14 + 15 * (10 + 11 * 3) =
    // 659, so slices differ from each other and a swapped slice or row shows up.
    const std::int64_t index = std::int64_t(x) + std::int64_t(kColumns) * (y + std::int64_t(kRows) * k);
    // 7919 is odd and the span is a power of two, so no value repeats before the index has run
    // through the whole span. With 12 unsigned bits, index 3 gives 23757 % 4096 = 3277; signed, it
    // gives 3277 - 2048 = 1229.
    std::int64_t value = low + (index * 7919) % span;
    if (index == 1)
        value = low;
    // The top of the range is pinned to one voxel, since 660 voxels cannot cover the 65536 values
    // of a 16-bit span: 4095 for 12 unsigned bits, 2047 for signed ones.
    if (index == 2)
        value = low + span - 1;
    // Comes after the pinned ends so that it replaces them too: unsigned images then hold just 0
    // to 4, signed ones -2 to 2.
    if (c.narrowValues)
        value = index % 5 - (c.isSigned ? 2 : 0);
    // Masking keeps the two's complement bits that fit in BitsStored: with 12 bits, -1 becomes
    // 0xFFF and -2048 becomes 0x800.
    std::uint32_t word = std::uint32_t(value) & std::uint32_t(span - 1);
    // Fills the bits between BitsStored and BitsAllocated with a fixed pattern. With 12 of 16 bits
    // the addition is 0x5000, so 0xFFF is written as 0x5FFF; a reader that does not mask the word
    // gets a wrong value.
    if (c.dirtyHighBits && c.bitsStored < c.bitsAllocated)
        word |= ((0xA5A5u << c.bitsStored) & ((1u << c.bitsAllocated) - 1u));
    return word;
}

// Runs an external program to its end and returns whether it succeeded. The message is written on
// failure alone, with the program's own output attached.
bool runTool(const QString& program, const QStringList& arguments, QString* message)
{
    QProcess process;
    // Joins the error stream to the standard output, so that the one readAll below returns both.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // The wait comes first because the exit status and code mean nothing before the process has
    // ended. It gives up after 300000 ms, five minutes, and also returns false when the program
    // could not be started.
    const bool ok = process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit &&
                    process.exitCode() == 0;
    if (!ok)
        *message = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll());
    return ok;
}

// Slice k of the series, uncompressed, explicit little endian.
DcmFileFormat sliceFile(const SyntaxCase& c, int k, const QByteArray& seriesUid, int columns = kColumns,
                        int rows = kRows)
{
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    char uid[100];
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    // A fresh instance UID for each call keeps the slices distinct, while the series UID comes
    // from the caller and must be the same for the whole series.
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1125.77.1");
    ds->putAndInsertString(DCM_SeriesInstanceUID, seriesUid.constData());
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertString(DCM_InstanceNumber, QByteArray::number(k + 1).constData());
    // Slices lie 2.5 mm apart along z, at 0, 2.5, 5 and 7.5 for four of them. With the axial
    // orientation below, the order by position is thus the order of k, which the voxel comparison
    // relies on.
    ds->putAndInsertString(DCM_ImagePositionPatient, ("-20\\-30\\" + QByteArray::number(2.5 * k)).constData());
    ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    ds->putAndInsertString(DCM_PixelSpacing, "0.7\\0.9");
    ds->putAndInsertString(DCM_SliceThickness, "2.5");
    // Without a rescale both attributes are absent from the file, which is a different input from
    // an explicit slope 1 and intercept 0 as in the ImplicitLittle_S12_Identity row.
    if (c.rescale) {
        ds->putAndInsertString(DCM_RescaleSlope, QByteArray::number(c.slope, 'g', 12).constData());
        ds->putAndInsertString(DCM_RescaleIntercept, QByteArray::number(c.intercept, 'g', 12).constData());
    }
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_Rows, Uint16(rows));
    ds->putAndInsertUint16(DCM_Columns, Uint16(columns));
    ds->putAndInsertUint16(DCM_BitsAllocated, Uint16(c.bitsAllocated));
    ds->putAndInsertUint16(DCM_BitsStored, Uint16(c.bitsStored));
    // Places the stored value in the low bits of the word, the layout storedWord produces; the
    // bits above it are the ones dirtyHighBits fills.
    ds->putAndInsertUint16(DCM_HighBit, Uint16(c.bitsStored - 1));
    ds->putAndInsertUint16(DCM_PixelRepresentation, c.isSigned ? 1 : 0);
    // The element is filled through the call that matches its word size, and the count is in units
    // of that size: 165 bytes here, 165 words in the other branch. The pixels run row after row
    // with x fastest.
    if (c.bitsAllocated == 8) {
        std::vector<Uint8> pixels(std::size_t(columns) * rows);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                pixels[std::size_t(y) * columns + x] = Uint8(storedWord(c, x, y, k));
        ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
    } else {
        std::vector<Uint16> pixels(std::size_t(columns) * rows);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                pixels[std::size_t(y) * columns + x] = Uint16(storedWord(c, x, y, k));
        ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
    }
    return file;
}

// The two lists run in parallel, one entry for each slice. After a failure both are empty, which
// the test notices by the count.
struct WrittenSeries
{
    QStringList source; // explicit little endian
    QStringList files;  // in the case's transfer syntax
};

WrittenSeries writeSeries(const SyntaxCase& c, QString* message)
{
    WrittenSeries written;
    const QString folder = QDir::current().absoluteFilePath(QStringLiteral("native_%1").arg(c.name));
    // Files left by an earlier run have to go first, because QFile::copy refuses to overwrite an
    // existing target.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QByteArray seriesUid = QByteArray("1.2.826.0.1.3680043.2.1125.77.2.") + QByteArray::number(int(c.syntax));
    for (int k = 0; k < kSlices; ++k) {
        DcmFileFormat file = sliceFile(c, k, seriesUid);
        const QString source = folder + QStringLiteral("/source%1.dcm").arg(k);
        const QString target = folder + QStringLiteral("/slice%1.dcm").arg(k);
        // The explicit little endian file is written for every syntax: it is the input of the copy
        // and of the external encoders, and later the reference that the toolkit decodes.
        if (file.saveFile(QFile::encodeName(source).constData(), EXS_LittleEndianExplicit).bad()) {
            *message = QStringLiteral("cannot write ") + source;
            return {};
        }
        bool ok = true;
        switch (c.syntax) {
        case Syntax::ExplicitLittle: ok = QFile::copy(source, target); break;
        case Syntax::ImplicitLittle:
        case Syntax::ExplicitBig:
        case Syntax::Deflated: {
            const E_TransferSyntax xfer = c.syntax == Syntax::ImplicitLittle ? EXS_LittleEndianImplicit
                                          : c.syntax == Syntax::ExplicitBig  ? EXS_BigEndianExplicit
                                                                             : EXS_DeflatedLittleEndianExplicit;
            // The same dataset in memory is saved again in the other syntax, so the toolkit does
            // the byte swapping or deflating and no outside program is needed.
            ok = file.saveFile(QFile::encodeName(target).constData(), xfer).good();
            if (!ok)
                *message = QStringLiteral("cannot write ") + target;
            break;
        }
        // This encoder and the two below are command line programs that must be found on the
        // search path; if one is missing, the case fails with the tool's name in the message. The
        // encodings are lossless, as an exact voxel comparison requires.
        case Syntax::JpegLossless: ok = runTool(QStringLiteral("dcmcjpeg"), {"+el", source, target}, message); break;
        case Syntax::Rle: ok = runTool(QStringLiteral("dcmcrle"), {source, target}, message); break;
        case Syntax::Jpeg2000Lossless:
            ok = runTool(QStringLiteral("gdcmconv"), {"--j2k", source, target}, message);
            break;
        }
        // Gives up at the first slice that fails; the message has been set by then.
        if (!ok)
            return {};
        written.source << source;
        written.files << target;
    }
    return written;
}

DcmDataset* readDataset(const QString& path)
{
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData()).bad())
        return nullptr;
    // Detaches the dataset from the file object, which would otherwise delete it on return. The
    // caller receives it as its own.
    return file.getAndRemoveDataset();
}

// The volume of `files` with every slice decoded by the toolkit's image.
vtkSmartPointer<vtkImageData> toolkitVolume(const QStringList& files)
{
    // Declared before the filter, which is given its address, so that it is destroyed after the
    // filter.
    DBSlicer slicer;
    for (const QString& path : files) {
        DBDataset::SliceDecode outcome;
        DBDataset* slice =
            DBDataset::DecodeSlice(readDataset(path), path, nullptr, 0, PixelBufferLayout(), &outcome, false);
        // The last argument of DecodeSlice is false here, and a slice reported as read directly is
        // refused all the same: a reference made by the path under test would prove nothing.
        if (!slice || outcome.direct)
            return nullptr;
        slicer.AddSlicer(slice);
    }
    DBSlicerTovtkImageDataFilter filter;
    filter.SetInputSlicers(&slicer);
    if (!filter.BuildVolumeData() || !filter.GetOutput())
        return nullptr;
    return filter.GetOutput();
}

::testing::AssertionResult sameVolume(vtkImageData* actual, vtkImageData* expected)
{
    // Both pointers are checked before use, so a failed load becomes a readable test failure
    // instead of a crash. Origin, spacing and direction are not part of this comparison.
    if (!actual || !expected)
        return ::testing::AssertionFailure() << "missing volume";
    // Equal dimensions are established first, because the voxel loop below takes its bounds from
    // the expected volume alone.
    for (int axis = 0; axis < 3; ++axis) {
        if (actual->GetDimensions()[axis] != expected->GetDimensions()[axis])
            return ::testing::AssertionFailure() << "dimension " << axis << ": " << actual->GetDimensions()[axis]
                                                 << " vs " << expected->GetDimensions()[axis];
    }
    // Needs its own check: the voxels are compared as doubles, so a short volume and a float
    // volume with equal values would otherwise pass as the same.
    if (actual->GetScalarType() != expected->GetScalarType())
        return ::testing::AssertionFailure() << "scalar type " << actual->GetScalarTypeAsString() << " vs "
                                             << expected->GetScalarTypeAsString();
    const int* d = expected->GetDimensions();
    for (int z = 0; z < d[2]; ++z)
        for (int y = 0; y < d[1]; ++y)
            for (int x = 0; x < d[0]; ++x) {
                const double a = actual->GetScalarComponentAsDouble(x, y, z, 0);
                const double e = expected->GetScalarComponentAsDouble(x, y, z, 0);
                // Exact comparison without a tolerance: by now both volumes have the same scalar
                // type, and the direct read has to give the very number that the toolkit's
                // decoding gives.
                if (a != e)
                    return ::testing::AssertionFailure()
                           << "voxel (" << x << ", " << y << ", " << z << "): " << a << " vs " << e;
            }
    return ::testing::AssertionSuccess();
}

// Adds nothing to the GoogleTest base; it gives the suite its name and binds the parameter type.
class NativeSliceRead : public ::testing::TestWithParam<SyntaxCase>
{
};

TEST_P(NativeSliceRead, GivesTheVolumeOfTheToolkitsDecoding)
{
    const SyntaxCase& c = GetParam();
    QString message;
    const WrittenSeries series = writeSeries(c, &message);
    // A failed write leaves the list empty, so this line also reports a missing encoder, with the
    // tool's output as the message.
    ASSERT_EQ(series.files.size(), kSlices) << message.toStdString();

    // Which way each slice goes.
    for (const QString& path : series.files) {
        DBDataset::SliceDecode outcome;
        // The last argument is left at its default here, unlike in toolkitVolume, so the decoder
        // makes its own choice and reports it in outcome.direct.
        std::unique_ptr<DBDataset> slice(
            DBDataset::DecodeSlice(readDataset(path), path, nullptr, 0, PixelBufferLayout(), &outcome));
        ASSERT_TRUE(slice) << path.toStdString();
        EXPECT_EQ(outcome.direct, c.direct) << path.toStdString();
    }

    // The reference comes from the uncompressed source files, not from the case's own files, so an
    // error in reading the tested syntax cannot appear on both sides.
    const vtkSmartPointer<vtkImageData> expected = toolkitVolume(series.source);
    ASSERT_TRUE(expected);
    // Makes sure that the reference holds all four slices; otherwise two volumes short of the same
    // slice would count as equal.
    ASSERT_EQ(expected->GetDimensions()[2], kSlices);
    LoadOutcome outcome = runWorker(new VolumeLoadWorker(series.files));
    ASSERT_TRUE(outcome.volume) << outcome.failures.join(';').toStdString();
    EXPECT_TRUE(sameVolume(outcome.volume, expected));
}

// The rows span the ranges after rescale that decide the scalar type. 12 unsigned bits with
// intercept -1024 give -1024 to 3071, which fits a short; 16 bits with intercept 40000 give 40000
// to 105535, which does not; slope 0.5 with -0.25 gives fractions. The Narrow rows repeat such
// settings with values near zero. The last column but narrowValues is the expected path:
// compressed syntaxes are decoded, and so is 8-bit big endian.
INSTANTIATE_TEST_SUITE_P(
    Table, NativeSliceRead,
    ::testing::Values(
        SyntaxCase{"ExplicitLittle_U12_Ct", Syntax::ExplicitLittle, 16, 12, false, true, 1, -1024, true, true},
        SyntaxCase{"ExplicitLittle_U16_Plain", Syntax::ExplicitLittle, 16, 16, false, false, 1, 0, false, true},
        SyntaxCase{"ExplicitLittle_U16_OffsetBeyondShort", Syntax::ExplicitLittle, 16, 16, false, true, 1, 40000,
                   false, true},
        SyntaxCase{"ExplicitLittle_U16_FractionalRescale", Syntax::ExplicitLittle, 16, 16, false, true, 0.5, -0.25,
                   false, true},
        SyntaxCase{"ExplicitLittle_U8_Plain", Syntax::ExplicitLittle, 8, 8, false, false, 1, 0, false, true},
        SyntaxCase{"ExplicitLittle_U16_NegativeSlope", Syntax::ExplicitLittle, 16, 14, false, true, -1.5, 100.5,
                   true, true},
        SyntaxCase{"ImplicitLittle_S16", Syntax::ImplicitLittle, 16, 16, true, false, 1, 0, false, true},
        SyntaxCase{"ImplicitLittle_S8_Ct", Syntax::ImplicitLittle, 8, 8, true, true, 1, -1024, false, true},
        SyntaxCase{"ImplicitLittle_S12_Identity", Syntax::ImplicitLittle, 16, 12, true, true, 1, 0, true, true},
        SyntaxCase{"ExplicitBig_U16_Slope", Syntax::ExplicitBig, 16, 16, false, true, 2.5, -3000.25, false, true},
        SyntaxCase{"ExplicitBig_S12_Ct", Syntax::ExplicitBig, 16, 12, true, true, 1, -1024, true, true},
        SyntaxCase{"ExplicitBig_U8", Syntax::ExplicitBig, 8, 8, false, false, 1, 0, false, false},
        SyntaxCase{"Deflated_S12_Ct", Syntax::Deflated, 16, 12, true, true, 1, -1024, true, true},
        SyntaxCase{"Deflated_U8_Slope", Syntax::Deflated, 8, 8, false, true, 3, -7, false, true},
        SyntaxCase{"JpegLossless_S16_Ct", Syntax::JpegLossless, 16, 16, true, true, 1, -1024, false, false},
        SyntaxCase{"JpegLossless_U12", Syntax::JpegLossless, 16, 12, false, false, 1, 0, false, false},
        SyntaxCase{"JpegLossless_U8", Syntax::JpegLossless, 8, 8, false, false, 1, 0, false, false},
        SyntaxCase{"Rle_U16_Slope", Syntax::Rle, 16, 16, false, true, 2, -1000, false, false},
        SyntaxCase{"Rle_U8", Syntax::Rle, 8, 8, false, false, 1, 0, false, false},
        SyntaxCase{"Jpeg2000Lossless_S16_Ct", Syntax::Jpeg2000Lossless, 16, 16, true, true, 1, -1024, false, false},
        SyntaxCase{"Narrow_U12_Ct", Syntax::ExplicitLittle, 16, 12, false, true, 1, -1024, true, true, true},
        SyntaxCase{"Narrow_U16_Plain", Syntax::ExplicitLittle, 16, 16, false, false, 1, 0, false, true, true},
        SyntaxCase{"Narrow_U16_CtOffset", Syntax::ExplicitLittle, 16, 16, false, true, 1, -1024, false, true, true},
        SyntaxCase{"Narrow_U16_OffsetBeyondShort", Syntax::ExplicitLittle, 16, 16, false, true, 1, 40000, false, true,
                   true},
        SyntaxCase{"Narrow_S16", Syntax::ExplicitLittle, 16, 16, true, false, 1, 0, false, true, true},
        SyntaxCase{"Narrow_U8_Plain", Syntax::ExplicitLittle, 8, 8, false, false, 1, 0, false, true, true},
        SyntaxCase{"Narrow_U8_Slope", Syntax::ExplicitLittle, 8, 8, false, true, 3, -7, false, true, true},
        SyntaxCase{"Narrow_U16_FractionalRescale", Syntax::ExplicitLittle, 16, 16, false, true, 0.5, -0.25, false,
                   true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- damaged pixel data ----

struct DamageCase
{
    // Serves as the test's name and the end of its folder's name, with the same limits on
    // characters as for SyntaxCase.
    const char* name;
    // Writes a damaged copy of the explicit little endian slice `file` to `path`.
    bool (*damage)(DcmFileFormat& file, const QString& path);
    // The load's failure text; whether a log line names each damaged file (the slice scan
    // passes over unreadable files silently).
    const char* failure;
    // False merely skips the check of the log; the test does not demand that the log be silent.
    bool logged;
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

// Pixel data of a quarter of the image.
bool shortElement(DcmFileFormat& file, const QString& path)
{
    DcmDataset* ds = file.getDataset();
    const Uint16* words = nullptr;
    unsigned long count = 0;
    if (ds->findAndGetUint16Array(DCM_PixelData, words, &count).bad())
        return false;
    // Copied out before the insertion below, since the words belong to the element that is about
    // to be replaced. A 256 x 200 slice keeps 12800 of its 51200 words.
    std::vector<Uint16> quarter(words, words + count / 4);
    // Replaces the element but leaves Rows and Columns alone, so the file is well formed and only
    // the length of its pixel data disagrees with the image size.
    ds->putAndInsertUint16Array(DCM_PixelData, quarter.data(), unsigned(quarter.size()));
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

// A file that ends halfway through its pixel data (the element still declares the whole image).
bool endsInsideThePixelData(DcmFileFormat& file, const QString& path)
{
    if (file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).bad())
        return false;
    QFile written(path);
    // Cuts off the last quarter of the file. The 102400 bytes of pixel data stand at the end and
    // far outweigh the header, so the cut falls inside them.
    return written.resize(written.size() - written.size() / 4);
}

class DamagedPixelData : public ::testing::TestWithParam<DamageCase>
{
};

TEST_P(DamagedPixelData, EndsInAClearError)
{
    // Large enough that the slice scan leaves the pixel data on disk.
    constexpr int columns = 256, rows = 200;
    // An ordinary CT slice that would be read directly, so the damage is the only thing that can
    // stop the load.
    const SyntaxCase c{"damaged", Syntax::ExplicitLittle, 16, 12, false, true, 1, -1024, false, true};
    const QString folder = QDir::current().absoluteFilePath(QStringLiteral("damaged_%1").arg(GetParam().name));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QStringList files;
    QStringList damaged;
    for (int k = 0; k < 3; ++k) {
        DcmFileFormat file = sliceFile(c, k, "1.2.826.0.1.3680043.2.1125.77.3", columns, rows);
        const QString path = folder + QStringLiteral("/slice%1.dcm").arg(k);
        // Slice 0 stays whole. One usable file out of three is one short of the two that both
        // expected failure texts ask for.
        if (k == 0) {
            ASSERT_TRUE(file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good());
        } else {
            ASSERT_TRUE(GetParam().damage(file, path));
            damaged << path;
        }
        files << path;
    }

    LoadOutcome outcome = runWorker(new VolumeLoadWorker(files));
    // The worker has to come to its end and report, with no volume and exactly one failure, rather
    // than hang or deliver a partial volume.
    EXPECT_TRUE(outcome.finished);
    EXPECT_FALSE(outcome.volume);
    ASSERT_EQ(outcome.failures.size(), 1);
    EXPECT_EQ(outcome.failures.first(), QString::fromUtf8(GetParam().failure));
    const QString log = logText();
    for (const QString& path : damaged) {
        if (GetParam().logged)
            EXPECT_TRUE(log.contains(path)) << "no log line names " << path.toStdString();
    }
}

// The two texts tell the stages apart: the short element passes the scan and is rejected when its
// slice is loaded, while the cut file is already missing from the files the scan accepts.
INSTANTIATE_TEST_SUITE_P(Table, DamagedPixelData,
                         ::testing::Values(DamageCase{"ShortElement", shortElement,
                                                      "加载的有效DICOM文件少于2个，无法构建3D体积", true},
                                           DamageCase{"FileEndsInsideThePixelData", endsInsideThePixelData,
                                                      "扫描到的有效DICOM文件少于2个，无法构建3D体积", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
