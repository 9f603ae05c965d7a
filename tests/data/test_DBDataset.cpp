// DICOM images: decoding every representation and transfer syntax to the same samples as the
// uncompressed twin, the buffer layout and its readers, geometry, windows, tag texts.
#include "DicomFixtures.h"

#include "data/DBDataset.h"
#include "data/DicomCharset.h"
#include "data/PixelBufferLayout.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcvrss.h>
#include <dcmtk/dcmdata/dcvrus.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>
#include <functional>
#include <map>
#include <memory>

using namespace zerova::test;
using Type = PixelBufferLayout::ElementType;

namespace {

// Tags packed into one word, group in the high half and element in the low: 0x00281052 is
// (0028,1052).
constexpr quint32 kModality = 0x00080060;
constexpr quint32 kRescaleIntercept = 0x00281052;
constexpr quint32 kRescaleSlope = 0x00281053;
constexpr quint32 kWindowCenter = 0x00281050;
constexpr quint32 kWindowWidth = 0x00281051;
constexpr quint32 kPixelSpacing = 0x00280030;
constexpr quint32 kImagerPixelSpacing = 0x00181164;
constexpr quint32 kImagePosition = 0x00200032;
constexpr quint32 kImageOrientation = 0x00200037;
constexpr quint32 kSliceLocation = 0x00201041;
// An 8-bit value v as a 32-bit sample that renders back to v.
constexpr std::int64_t kByteTo32 = 0x01010101;

// Takes ownership of the pointer LoadFromFile returns, so each test frees its own images.
std::unique_ptr<DBDataset> load(const QString& path)
{
    return std::unique_ptr<DBDataset>(DBDataset::LoadFromFile(path));
}

// Skips the file: the dataset is handed over in memory, which suits tests that vary a tag or two.
std::unique_ptr<DBDataset> fromSpec(const DicomImageSpec& spec)
{
    return std::make_unique<DBDataset>(makeDataset(spec), QStringLiteral("memory"));
}

// ---- the images every decoder is tried on ----

struct ImageKind
{
    // Serves as key for kindNamed and uncompressedFile, as the file name and as part of the
    // GoogleTest parameter name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // A function rather than a stored spec: each call returns a fresh one that the caller may
    // change without affecting other tests.
    std::function<DicomImageSpec()> spec;
    // Type expected in the decoded buffer, which need not match the stored one: Signed8 expects
    // Int16 and Rgb32 expects UInt8.
    Type elementType;
    // Each entry becomes one CompressedTwin case, and a codec for which compressedCopy gives no
    // file makes that case fail.
    std::vector<Codec> codecs;
    // Rescale applied by expectedSamples, which does not read the tags; slope and intercept must
    // repeat what spec writes into them.
    double slope = 1.0;
    double intercept = 0.0;
};

// A single-sample image of 24 rows and 32 columns, 768 pixels. The fields are set before smooth is
// called because it receives the spec; code that changes the shape later has to draw the samples
// again. Several tests rely on the 32 columns when they turn a column and row into an index.
DicomImageSpec grey(int bitsAllocated, int bitsStored, bool isSigned, std::int64_t low, std::int64_t high)
{
    DicomImageSpec s;
    s.rows = 24;
    s.columns = 32;
    s.bitsAllocated = bitsAllocated;
    s.bitsStored = bitsStored;
    s.isSigned = isSigned;
    s.samples = smooth(s, low, high);
    return s;
}

// Three 8-bit samples per pixel. With planar 0 the three samples of a pixel lie side by side, with
// planar 1 each component has its own plane; expectedSamples handles both.
DicomImageSpec colour(const QByteArray& photometric, int planar)
{
    DicomImageSpec s;
    s.rows = 24;
    s.columns = 32;
    s.bitsAllocated = 8;
    s.bitsStored = 8;
    s.samplesPerPixel = 3;
    s.photometric = photometric;
    s.planarConfiguration = planar;
    s.samples = smooth(s, 0, 255);
    return s;
}

const std::vector<ImageKind>& imageKinds()
{
    using C = Codec;
    // Built once and not changed afterwards, so the references handed out by kindNamed stay valid
    // while the tests run.
    static const std::vector<ImageKind> kinds = {
        {"Grey8",
         [] { return grey(8, 8, false, 0, 255); },
         Type::UInt8,
         {C::JpegBaseline, C::JpegExtended, C::JpegLossless, C::JpegLosslessSV1, C::JpegLs, C::Rle,
          C::Jpeg2000Lossless, C::Jpeg2000}},
        {"Ct12",
         [] {
             // Stored 0 to 4095 with intercept -1024 gives -1024 to 3071, which is why this
             // unsigned image is expected to decode to Int16.
             DicomImageSpec s = grey(16, 12, false, 0, 4095);
             s.tag(kModality, "CT").tag(kRescaleIntercept, "-1024").tag(kRescaleSlope, "1");
             return s;
         },
         Type::Int16,
         {C::JpegExtended, C::JpegLossless, C::JpegLosslessSV1, C::JpegLs, C::Rle, C::Jpeg2000Lossless,
          C::Jpeg2000},
         1.0,
         -1024.0},
        {"Unsigned16",
         [] {
             // Pixels (5, 0) and (6, 0) get values above 32767, which a reader working in signed
             // 16 bits would turn into -25536 and -1. ReadValuesByTheBufferLayout relies on these
             // two.
             DicomImageSpec s = grey(16, 16, false, 0, 65535);
             s.samples[5] = 40000;
             s.samples[6] = 65535;
             return s;
         },
         Type::UInt16,
         {C::JpegLossless, C::JpegLosslessSV1, C::JpegLs, C::Rle, C::Jpeg2000Lossless}},
        {"Signed16",
         [] { return grey(16, 16, true, -2000, 3000); },
         Type::Int16,
         {C::JpegLossless, C::JpegLosslessSV1, C::JpegLs, C::Rle, C::Jpeg2000Lossless}},
        {"Sixteen0to255",
         [] { return grey(16, 16, false, 0, 255); },
         Type::UInt16,
         {C::JpegLosslessSV1, C::Rle, C::Jpeg2000Lossless}},
        {"Signed8",
         [] { return grey(8, 8, true, -128, 127); },
         Type::Int16,
         {C::JpegLosslessSV1, C::Rle, C::Jpeg2000Lossless}},
        {"Unsigned32", [] { return grey(32, 32, false, 0, 200000); }, Type::UInt32, {C::Rle}},
        {"Signed32", [] { return grey(32, 32, true, -100000, 100000); }, Type::Int32, {C::Rle}},
        {"Monochrome1",
         [] {
             // No inversion is expected: expectedSamples ignores the photometric interpretation of
             // single-sample images, so the buffer must hold modality values and not display
             // brightness.
             DicomImageSpec s = grey(16, 12, false, 0, 4095);
             s.photometric = "MONOCHROME1";
             return s;
         },
         Type::UInt16,
         {C::JpegLosslessSV1, C::Rle, C::Jpeg2000Lossless}},
        {"MultiFrame",
         [] {
             DicomImageSpec s = grey(16, 16, false, 0, 1000);
             s.frames = 3;
             // grey drew the samples before frames was set to 3, so they are drawn again for the
             // new shape.
             s.samples = smooth(s, 0, 1000);
             return s;
         },
         Type::UInt16,
         {C::JpegLosslessSV1, C::JpegLs, C::Rle, C::Jpeg2000Lossless}},
        {"Rgb",
         [] { return colour("RGB", 0); },
         Type::UInt8,
         {C::JpegBaseline, C::JpegLosslessSV1, C::JpegLs, C::Rle, C::Jpeg2000Lossless, C::Jpeg2000}},
        {"RgbPlanar", [] { return colour("RGB", 1); }, Type::UInt8, {C::JpegLosslessSV1, C::Rle}},
        {"YbrFull", [] { return colour("YBR_FULL", 0); }, Type::UInt8, {C::JpegLosslessSV1, C::Rle}},
        {"Rgb32",
         [] {
             DicomImageSpec s = colour("RGB", 0);
             s.bitsAllocated = s.bitsStored = 32;
             // Multiplying by 0x01010101 repeats the byte four times: 1 becomes 16843009 and 255
             // becomes 4294967295, the largest unsigned 32-bit value.
             for (auto& v : s.samples)
                 v *= kByteTo32; // renders back to the 8-bit value
             return s;
         },
         Type::UInt8,
         {C::Rle}},
    };
    return kinds;
}

// Throws on an unknown name, so a misspelt parameter fails its test instead of running on some
// other kind.
const ImageKind& kindNamed(const std::string& name)
{
    for (const ImageKind& kind : imageKinds())
        if (name == kind.name)
            return kind;
    throw std::runtime_error("unknown image kind " + name);
}

// One uncompressed file per kind, written once per test process.
QString uncompressedFile(const ImageKind& kind)
{
    // Shared by all tests of the process, since one plain file serves as image under test, as
    // reference and as source of the compressed copies. Whatever writeDicom returns is kept, even
    // an empty path, so a failed write is not tried again.
    static std::map<std::string, QString> files;
    auto it = files.find(kind.name);
    if (it == files.end())
        it = files.emplace(kind.name, writeDicom(QString::fromLatin1(kind.name) + ".dcm", kind.spec())).first;
    return it->second;
}

// The first frame as the decoded buffer should hold it: modality values for grey images,
// interleaved RGB for colour ones.
std::vector<std::int64_t> expectedSamples(const ImageKind& kind)
{
    const DicomImageSpec spec = kind.spec();
    // Counts one frame only, so for MultiFrame just the first 768 samples of the three frames are
    // used.
    const std::size_t pixels = std::size_t(spec.rows) * spec.columns;
    std::vector<std::int64_t> out;
    if (spec.samplesPerPixel == 1) {
        // Applies the modality rescale: in Ct12 a stored 1000 becomes 1000 × 1 - 1024 = -24.
        for (std::size_t i = 0; i < pixels; ++i)
            out.push_back(std::llround(double(spec.samples[i]) * kind.slope + kind.intercept));
        return out;
    }
    for (std::size_t i = 0; i < pixels; ++i) {
        std::int64_t s[3];
        // Finds component c of pixel i in either arrangement: the second component of pixel 100 is
        // sample 768 + 100 = 868 in planes and 300 + 1 = 301 when interleaved.
        for (int c = 0; c < 3; ++c)
            s[c] = spec.planarConfiguration == 1 ? spec.samples[c * pixels + i] : spec.samples[i * 3 + c];
        if (spec.photometric == "YBR_FULL") {
            // Full-range YBR with chroma centred on 128. Y 100, Cb 128 and Cr 178 give R 100 +
            // 70.1, rounded to 170, G 100 - 35.7, rounded to 64, and B 100.
            const double y = double(s[0]), cb = double(s[1]) - 128.0, cr = double(s[2]) - 128.0;
            const double rgb[3] = {y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb};
            // The conversion can leave the 8-bit range: Y 255 with Cr 255 gives R 433, which is
            // clamped to 255.
            for (double v : rgb)
                out.push_back(std::clamp<std::int64_t>(std::llround(v), 0, 255));
        } else {
            // Undoes the byte repetition of Rgb32, as colour is expected with 8 bits per sample.
            for (std::int64_t v : s)
                out.push_back(spec.bitsAllocated == 32 ? v / kByteTo32 : v);
        }
    }
    return out;
}

// Reads the image through its own layout, widening each element to 64 bits so that signed and
// unsigned kinds can be compared alike.
std::vector<std::int64_t> decodedSamples(DBDataset& image)
{
    // GetPointer triggers the decoding that fills the layout, so it comes before the layout is
    // used. A null pointer leads to an empty vector, which compare counts as a mismatch.
    const char* data = image.GetPointer();
    const PixelBufferLayout& layout = image.GetBufferLayout();
    std::vector<std::int64_t> out;
    if (!data)
        return out;
    for (std::size_t i = 0; i < layout.elementCount; ++i)
        out.push_back(layout.sampleAt(data, i));
    return out;
}

// Mean and largest absolute difference between two sample lists. Lossless checks look at max
// alone, lossy ones bound both.
struct Difference
{
    double mean = 0;
    std::int64_t max = 0;
};

Difference compare(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b)
{
    Difference d;
    // Unequal sizes or empty lists count as the largest possible difference. Otherwise two images
    // that both failed to decode would look identical and pass.
    if (a.size() != b.size() || a.empty()) {
        d.mean = d.max = std::numeric_limits<std::int64_t>::max();
        return d;
    }
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::int64_t diff = std::llabs(a[i] - b[i]);
        sum += double(diff);
        d.max = std::max(d.max, diff);
    }
    d.mean = sum / double(a.size());
    return d;
}

} // namespace

// ---- decoding: the uncompressed images ----

class DecodedLayout : public ::testing::TestWithParam<std::string>
{
};

// Checks the decoder against values computed from the spec, not against another decoding. The
// compressed tests build on this, because they use the same uncompressed files as their reference.
TEST_P(DecodedLayout, HoldsTheModalityValuesOfTheFirstFrameInTheirOwnElementType)
{
    const ImageKind& kind = kindNamed(GetParam());
    const QString path = uncompressedFile(kind);
    ASSERT_FALSE(path.isEmpty());
    auto image = load(path);
    ASSERT_TRUE(image);

    // Has to be read before GetPointer, because the question is whether the length is right
    // without decoding. For Signed8 it is 24 × 32 × 2 = 1536 bytes, twice the stored size.
    const unsigned long plannedLength = image->GetBufferLength();
    ASSERT_NE(image->GetPointer(), nullptr);
    const PixelBufferLayout& layout = image->GetBufferLayout();
    const DicomImageSpec spec = kind.spec();
    EXPECT_EQ(layout.elementType, kind.elementType);
    EXPECT_EQ(layout.columns, spec.columns);
    EXPECT_EQ(layout.rows, spec.rows);
    EXPECT_EQ(layout.samplesPerPixel, spec.samplesPerPixel == 1 ? 1 : 3);
    // elementCount counts samples, not pixels: Rgb has 24 × 32 × 3 = 2304.
    EXPECT_EQ(layout.byteLength, layout.elementCount * std::size_t(layout.bytesPerElement()));
    EXPECT_EQ(plannedLength, layout.byteLength) << "length announced before decoding";
    EXPECT_EQ(image->GetBufferLength(), layout.byteLength);

    const Difference d = compare(decodedSamples(*image), expectedSamples(kind));
    // YBR to RGB conversion may round differently by one level.
    EXPECT_LE(d.max, spec.photometric == "YBR_FULL" ? 2 : 0);
}

// The names are listed by hand and must match imageKinds. A kind added there gets its compressed
// cases through twinCases, but no layout test until its name is added here as well.
INSTANTIATE_TEST_SUITE_P(Images, DecodedLayout,
                         ::testing::Values("Grey8", "Ct12", "Unsigned16", "Signed16", "Sixteen0to255",
                                           "Signed8", "Unsigned32", "Signed32", "Monochrome1", "MultiFrame",
                                           "Rgb", "RgbPlanar", "YbrFull", "Rgb32"),
                         [](const auto& testInfo) { return testInfo.param; });

// ---- decoding: every compressed twin ----

struct TwinCase
{
    std::string kind;
    Codec codec;
};

// Named, so that GoogleTest does not print the raw bytes (padding included) of a case.
void PrintTo(const TwinCase& c, std::ostream* os)
{
    *os << c.kind << '/' << codecName(c.codec).toStdString();
}

class CompressedTwin : public ::testing::TestWithParam<TwinCase>
{
};

// Both files go through the same class, and DecodedLayout ties the plain one to the spec, so
// agreement here ties each codec to the expected samples too.
TEST_P(CompressedTwin, DecodesToTheSamplesOfItsUncompressedTwin)
{
    const ImageKind& kind = kindNamed(GetParam().kind);
    const Codec codec = GetParam().codec;
    const QString plain = uncompressedFile(kind);
    ASSERT_FALSE(plain.isEmpty());
    QString message;
    // An empty path means that no compressed file was made, with the reason in message. Stopping
    // here keeps encoding trouble apart from a decoder failure.
    const QString compressed = compressedCopy(plain, codec, &message);
    ASSERT_FALSE(compressed.isEmpty()) << message.toStdString();

    auto reference = load(plain);
    auto image = load(compressed);
    ASSERT_TRUE(reference);
    ASSERT_TRUE(image) << "decoding " << codecName(codec).toStdString() << " failed";
    ASSERT_NE(reference->GetPointer(), nullptr);
    ASSERT_NE(image->GetPointer(), nullptr);
    // The layout must agree as well, since equal values could still arrive in an element type of
    // another width.
    EXPECT_EQ(image->GetBufferLayout().elementType, reference->GetBufferLayout().elementType);
    EXPECT_EQ(image->GetBufferLayout().byteLength, reference->GetBufferLayout().byteLength);

    const std::vector<std::int64_t> expected = decodedSamples(*reference);
    const Difference d = compare(decodedSamples(*image), expected);
    if (!isLossy(codec)) {
        // DCMTK's JPEG decoder turns YBR_FULL into RGB itself, rounding unlike DicomImage.
        const bool ybr = kind.spec().photometric.startsWith("YBR");
        EXPECT_LE(d.max, ybr ? 2 : 0) << "lossless decoding differs";
    } else {
        // The limits scale with the value range of the reference. With a range of 255 the mean may
        // differ by 5.1 and a single sample by 63.75; with 4095 it is 81.9 and 1023.75. The wide
        // maximum tolerates single outliers, while the mean keeps the image as a whole close.
        const auto [low, high] = std::minmax_element(expected.begin(), expected.end());
        const double range = double(*high - *low);
        EXPECT_LE(d.mean, 0.02 * range) << "mean difference " << d.mean;
        EXPECT_LE(double(d.max), 0.25 * range) << "largest difference " << d.max;
    }
}

// One case per pair of kind and codec, for instance eight for Grey8. Only names and codec lists
// are read, so no image is built while GoogleTest registers the tests.
std::vector<TwinCase> twinCases()
{
    std::vector<TwinCase> cases;
    for (const ImageKind& kind : imageKinds())
        for (Codec codec : kind.codecs)
            cases.push_back({kind.name, codec});
    return cases;
}

// Both parts are needed in the name: a codec occurs under several kinds, and test names within a
// suite have to be unique.
INSTANTIATE_TEST_SUITE_P(Codecs, CompressedTwin, ::testing::ValuesIn(twinCases()), [](const auto& testInfo) {
    return testInfo.param.kind + "_" + codecName(testInfo.param.codec).toStdString();
});

// Uses the kind with three frames, because the fragments then have to be assigned to frames and
// not merely joined into one stream.
TEST(Jpeg2000Fragments, FramesSplitOverSeveralFragmentsDecodeWithAndWithoutOffsetTable)
{
    const ImageKind& kind = kindNamed("MultiFrame");
    QString message;
    const QString j2k = compressedCopy(uncompressedFile(kind), Codec::Jpeg2000Lossless, &message);
    ASSERT_FALSE(j2k.isEmpty()) << message.toStdString();
    auto reference = load(uncompressedFile(kind));
    ASSERT_TRUE(reference);
    const std::vector<std::int64_t> expected = decodedSamples(*reference);

    // An offset table tells where each frame begins; without one the decoder has to find the frame
    // borders by other means. Each form has its own file name so that the second does not
    // overwrite the first.
    for (bool withTable : {true, false}) {
        const QString split = withSplitFragments(
            j2k, withTable ? QStringLiteral("j2k-split-table.dcm") : QStringLiteral("j2k-split-scan.dcm"),
            withTable);
        ASSERT_FALSE(split.isEmpty());
        auto image = load(split);
        ASSERT_TRUE(image) << "offset table " << withTable;
        // Lossless coding allows no difference at all. A failed decode also ends up here, as an
        // empty vector that compare reports as a huge difference and not as 0.
        EXPECT_EQ(compare(decodedSamples(*image), expected).max, 0) << "offset table " << withTable;
        // The last frame too, through the rendering path that decodes the whole sequence.
        EXPECT_FALSE(DBDataset::GenerateQImageFromDicom(split, 1000, 500, false).isNull());
    }
}

// ---- readers of the buffer ----

TEST(DBDatasetReaders, ReadValuesByTheBufferLayout)
{
    struct Case
    {
        const char* kind;
        int column, row;
    };
    // Coordinates address a 32-column image: Signed8 at column 3, row 2 is sample 2 × 32 + 3 = 67.
    // The two Unsigned16 entries hit the planted values 40000 and 65535.
    for (const Case& c :
         {Case{"Unsigned16", 5, 0}, Case{"Unsigned16", 6, 0}, Case{"Signed8", 3, 2}, Case{"Grey8", 7, 5},
          Case{"Signed16", 0, 0}, Case{"Unsigned32", 9, 9}, Case{"Ct12", 4, 4}}) {
        SCOPED_TRACE(c.kind);
        const ImageKind& kind = kindNamed(c.kind);
        auto image = load(uncompressedFile(kind));
        ASSERT_TRUE(image);
        // Asked before GetPointer on purpose. Grey text does not start decoding, unlike colour
        // text, so swapping these calls would change the answer.
        EXPECT_EQ(image->GetPixelValueString(c.column, c.row), QStringLiteral("Invalid data"))
            << "grey values are not decoded by the value text";
        ASSERT_NE(image->GetPointer(), nullptr);
        const std::int64_t expected = expectedSamples(kind)[std::size_t(c.row * 32 + c.column)];
        EXPECT_EQ(image->GetPt(c.column, c.row), expected);
        EXPECT_EQ(image->GetPixelValueString(c.column, c.row), QStringLiteral("%1 HU").arg(expected));
    }

    auto unsigned16 = load(uncompressedFile(kindNamed("Unsigned16")));
    ASSERT_NE(unsigned16->GetPointer(), nullptr);
    EXPECT_EQ(unsigned16->GetPt(5, 0), 40000);
    EXPECT_EQ(unsigned16->GetPixelValueString(6, 0), QStringLiteral("65535 HU"));
    // Columns end at 31 and rows at 23, so these are the nearest positions outside. GetPt answers
    // -1024 there, which can also be a real value, such as a stored 0 in Ct12; only the value text
    // tells the two apart.
    EXPECT_EQ(unsigned16->GetPt(0, 24), -1024);
    EXPECT_EQ(unsigned16->GetPt(32, 0), -1024);
    EXPECT_EQ(unsigned16->GetPt(-1, 0), -1024);
    EXPECT_EQ(unsigned16->GetPixelValueString(-1, 0), QStringLiteral("Out of range"));
    EXPECT_EQ(unsigned16->GetPixelValueString(0, 24), QStringLiteral("Out of range"));

    auto signed8 = load(uncompressedFile(kindNamed("Signed8")));
    ASSERT_NE(signed8->GetPointer(), nullptr);
    EXPECT_EQ(signed8->GetBufferLayout().byteLength, std::size_t(2 * 24 * 32)) << "widened to 16 bits";
    const auto signed8Values = expectedSamples(kindNamed("Signed8"));
    // Finds the lowest sample, whose index is turned back into column and row further down.
    // Asserting that it is below 0 keeps the sign check from passing on an image without negative
    // values.
    const auto lowest = std::min_element(signed8Values.begin(), signed8Values.end()) - signed8Values.begin();
    ASSERT_LT(signed8Values[std::size_t(lowest)], 0);
    EXPECT_EQ(signed8->GetPt(int(lowest % 32), int(lowest / 32)), signed8Values[std::size_t(lowest)])
        << "signs kept";
}

// Pixels the image marks as padding (outside the reconstructed field) hold no image: their
// value text is empty, as off the image. The padding is given in stored values (US or SS, as
// the samples are) and reaches the decoded modality values through the rescale.
TEST(DBDatasetReaders, PaddingPixelsHaveNoValueText)
{
    struct Case
    {
        const char* what;
        bool isSigned;
        const char* intercept;  // null: no rescale
        int padding;            // stored
        int rangeLimit;         // stored; -99999 without one
        DcmEVR vr;              // of the padding elements
        double lo, hi;          // modality values marked
    };
    // lo and hi follow from the rescale: -2000 - 1024 = -3024, and the limits 20 and 0 become
    // -1024 to -1004 once put in order. For signed samples 63536 reads as 63536 - 65536 = -2000.
    const Case cases[] = {
        {"signed, no rescale", true, nullptr, -3024, -99999, EVR_SS, -3024, -3024},
        {"signed, rescaled", true, "-1024", -2000, -99999, EVR_SS, -3024, -3024},
        {"unsigned stored 0 with an intercept", false, "-1024", 0, -99999, EVR_US, -1024, -1024},
        {"a range given backwards", false, "-1024", 20, 0, EVR_US, -1024, -1004},
        // Written as US although the samples are signed: the bit pattern of -2000.
        {"signed samples, unsigned element", true, nullptr, 63536, -99999, EVR_US, -2000, -2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DicomImageSpec spec = grey(16, 16, c.isSigned, c.isSigned ? -2000 : 0, 3000);
        // The first pixel holds the padding, the second the value just above it.
        const int stored = c.padding > 32767 && c.isSigned ? c.padding - 65536 : c.padding;
        // In the range case pixel 0 gets 20 and pixel 1 gets max(20, 0) + 1 = 21, just outside the
        // range. Without a limit, -99999 is below the stored values used, so pixel 1 is simply one
        // above the padding.
        spec.samples[0] = stored;
        spec.samples[1] = std::max(stored, c.rangeLimit) + 1;
        if (c.intercept)
            spec.tag(kRescaleSlope, "1").tag(kRescaleIntercept, c.intercept);
        DcmDataset* data = makeDataset(spec);
        // The VR comes from the case and not from the signedness of the samples, so that a signed
        // image with a US padding element can be made. The dataset takes over the inserted
        // element, and true lets it replace one already there.
        const auto put = [&](const DcmTagKey& key, int value) {
            if (c.vr == EVR_SS) {
                auto* e = new DcmSignedShort(DcmTag(key, EVR_SS));
                e->putSint16(Sint16(value));
                data->insert(e, true);
            } else {
                auto* e = new DcmUnsignedShort(DcmTag(key, EVR_US));
                e->putUint16(Uint16(value));
                data->insert(e, true);
            }
        };
        put(DCM_PixelPaddingValue, c.padding);
        if (c.rangeLimit != -99999)
            put(DCM_PixelPaddingRangeLimit, c.rangeLimit);
        DBDataset image(data, QStringLiteral("memory"));
        double lo = 0, hi = 0;
        // Asked before GetPointer, so the range has to be available without decoded samples.
        ASSERT_TRUE(image.GetPaddingRange(lo, hi));
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
        ASSERT_NE(image.GetPointer(), nullptr);
        // Comes to hi in the range case, because pixel 0 holds the upper end: -1024 + 20 = -1004.
        // In the other cases lo and hi are the same.
        EXPECT_EQ(image.GetPt(0, 0), int(c.lo + (c.rangeLimit != -99999 ? c.hi - c.lo : 0)))
            << "the padding pixel's modality value";
        EXPECT_TRUE(image.GetPixelValueString(0, 0).isEmpty()) << image.GetPixelValueString(0, 0).toStdString();
        // One above the upper end has text again, so the range includes hi and stops there.
        EXPECT_EQ(image.GetPixelValueString(1, 0), QStringLiteral("%1 HU").arg(int(c.hi) + 1));
    }
    // Without padding every pixel has its value; a modality table leaves the padding unknown.
    DicomImageSpec plain = grey(16, 16, true, -3024, 3000);
    // The sample range reaches down to -3024, a padding value in the cases above, but without a
    // padding element pixel 0 keeps its text.
    auto image = fromSpec(plain);
    double lo = 0, hi = 0;
    EXPECT_FALSE(image->GetPaddingRange(lo, hi));
    ASSERT_NE(image->GetPointer(), nullptr);
    EXPECT_EQ(image->GetPixelValueString(0, 0), QStringLiteral("%1 HU").arg(plain.samples[0]));
}

TEST(DBDatasetReaders, ColourValuesAreEightBitWhateverBitsAllocatedSays)
{
    auto rgb = load(uncompressedFile(kindNamed("Rgb")));
    ASSERT_TRUE(rgb);
    const auto expected = expectedSamples(kindNamed("Rgb"));
    // Index of the red sample of column 4, row 3: (3 × 32 + 4) × 3 = 300, followed by green at 301
    // and blue at 302.
    const std::size_t i = std::size_t(3 * 32 + 4) * 3;
    EXPECT_EQ(rgb->GetPixelValueString(4, 3),
              QStringLiteral("R:%1 G:%2 B:%3").arg(expected[i]).arg(expected[i + 1]).arg(expected[i + 2]))
        << "colour value text decodes on demand";

    DicomImageSpec spec = colour("RGB", 0);
    spec.bitsAllocated = spec.bitsStored = 16;
    for (auto& v : spec.samples)
        v = v * 257; // 8-bit value v becomes v * 257, which renders back to v
    auto rgb16 = fromSpec(spec);
    ASSERT_NE(rgb16->GetPointer(), nullptr);
    const PixelBufferLayout& layout = rgb16->GetBufferLayout();
    EXPECT_EQ(layout.elementType, Type::UInt8);
    // One byte per sample makes 2304, although 16 bits allocated would suggest 4608.
    EXPECT_EQ(layout.byteLength, std::size_t(24 * 32 * 3));
    // Column 31, row 23 is the last pixel, so its samples are the last three of the spec; one
    // column further is outside.
    EXPECT_EQ(rgb16->GetPixelValueString(31, 23), QStringLiteral("R:%1 G:%2 B:%3")
                                                      .arg(spec.samples.end()[-3] / 257)
                                                      .arg(spec.samples.end()[-2] / 257)
                                                      .arg(spec.samples.end()[-1] / 257));
    EXPECT_EQ(rgb16->GetPixelValueString(32, 23), QStringLiteral("Out of range"));

    // Rgb32 starts from the same colour samples as Rgb, so the values expected for Rgb hold here
    // too. GetPointer is not called, so the text has to start the decoding itself.
    auto rgb32 = load(uncompressedFile(kindNamed("Rgb32")));
    ASSERT_TRUE(rgb32);
    EXPECT_EQ(rgb32->GetPixelValueString(4, 3),
              QStringLiteral("R:%1 G:%2 B:%3").arg(expected[i]).arg(expected[i + 1]).arg(expected[i + 2]))
        << "32 bits allocated: the same three 8-bit samples";
}

TEST(DBDatasetReaders, GetBufferCopiesExactlyTheDecodedLength)
{
    auto image = load(uncompressedFile(kindNamed("Unsigned16")));
    // 1536 bytes of image plus 16 guard bytes filled with 0x7E. The first guard byte is checked
    // after the copy to catch a write past the end.
    std::vector<char> destination(24 * 32 * 2 + 16, char(0x7E));
    EXPECT_FALSE(image->GetBuffer(destination.data())) << "GetBuffer does not decode";
    ASSERT_NE(image->GetPointer(), nullptr);
    ASSERT_TRUE(image->GetBuffer(destination.data()));
    EXPECT_EQ(std::memcmp(destination.data(), image->GetPointer(), 24 * 32 * 2), 0);
    EXPECT_EQ(destination[24 * 32 * 2], char(0x7E)) << "nothing written past the image";

    // Buffers whose length differs from BitsAllocated / 8 × SamplesPerPixel × Rows × Columns are
    // refused by the one-argument copy and copied whole by the one with a capacity.
    DicomImageSpec spec = colour("RGB", 0);
    // By the header formula this image needs 2 × 3 × 24 × 32 = 4608 bytes, while the decoded
    // buffer has 2304, so the two lengths disagree.
    spec.bitsAllocated = spec.bitsStored = 16;
    auto rgb16 = fromSpec(spec);
    ASSERT_NE(rgb16->GetPointer(), nullptr);
    std::vector<char> wide(24 * 32 * 3 * 2, 0);
    EXPECT_FALSE(rgb16->GetBuffer(wide.data()));
    // One byte short of the 2304 decoded bytes is already refused; the next call passes a larger
    // capacity and succeeds.
    EXPECT_FALSE(rgb16->GetBuffer(wide.data(), 24 * 32 * 3 - 1)) << "capacity too small";
    EXPECT_TRUE(rgb16->GetBuffer(wide.data(), wide.size()));
    EXPECT_EQ(std::memcmp(wide.data(), rgb16->GetPointer(), 24 * 32 * 3), 0);

    auto signed8 = load(uncompressedFile(kindNamed("Signed8")));
    ASSERT_NE(signed8->GetPointer(), nullptr);
    // The mismatch goes the other way here: the header formula gives 768 bytes, while the widened
    // buffer holds 1536.
    std::vector<char> small(24 * 32 * 2, 0);
    EXPECT_FALSE(signed8->GetBuffer(small.data())) << "8 bits allocated, 16-bit buffer: no half copy";
    EXPECT_TRUE(signed8->GetBuffer(small.data(), small.size()));
}

// ---- geometry ----

TEST(DBDatasetGeometry, SpacingFallsBackInOrder)
{
    struct Case
    {
        const char* name;
        QByteArray pixelSpacing, imagerSpacing;
        bool colour;
        double x, y;
    };
    // PixelSpacing lists the distance between rows first, so 0.7 followed by 0.8 means y 0.7 and x
    // 0.8. Zero counts as absent and passes on to ImagerPixelSpacing, then to 0.5. Colour images
    // get 0.5 even with a good tag.
    const Case cases[] = {
        {"PixelSpacing", "0.7\\0.8", "0.3\\0.4", false, 0.8, 0.7},
        {"ZeroPixelSpacingUsesImager", "0\\0", "0.3\\0.4", false, 0.4, 0.3},
        {"NeitherGivesHalfMillimetre", "", "", false, 0.5, 0.5},
        {"ZeroEverywhere", "0\\0", "0\\0", false, 0.5, 0.5},
        {"ColourIgnoresTheTags", "0.7\\0.8", "", true, 0.5, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DicomImageSpec spec = c.colour ? colour("RGB", 0) : grey(16, 12, false, 0, 100);
        if (!c.pixelSpacing.isEmpty())
            spec.tag(kPixelSpacing, c.pixelSpacing);
        if (!c.imagerSpacing.isEmpty())
            spec.tag(kImagerPixelSpacing, c.imagerSpacing);
        auto image = fromSpec(spec);
        EXPECT_DOUBLE_EQ(image->spacingx(), c.x);
        EXPECT_DOUBLE_EQ(image->spacingy(), c.y);
    }
    // Without any dataset the spacing is 1.0, unlike a dataset without usable spacing, which gives
    // 0.5.
    DBDataset empty;
    EXPECT_DOUBLE_EQ(empty.spacingx(), 1.0);
    EXPECT_DOUBLE_EQ(empty.spacingy(), 1.0);
}

TEST(DBDatasetGeometry, ValuesThatAreNotFiniteOrDescribeNoPlaneCountAsAbsent)
{
    struct Case
    {
        const char* name;
        quint32 tag;
        QByteArray value;
        bool usable;
    };
    // Each tag also has a good value in the list, so a reader that rejected everything would fail
    // too. Zero or parallel direction vectors are finite numbers, but they span no plane.
    const Case cases[] = {
        {"SpacingInfinite", kPixelSpacing, "1e999\\1e999", false},
        {"SpacingNaN", kPixelSpacing, "nan\\nan", false},
        {"SpacingGood", kPixelSpacing, "0.7\\0.7", true},
        {"PositionInfinite", kImagePosition, "1\\2\\inf", false},
        {"PositionNaN", kImagePosition, "nan\\2\\3", false},
        {"PositionGood", kImagePosition, "1\\2\\3", true},
        {"OrientationZero", kImageOrientation, "0\\0\\0\\0\\0\\0", false},
        {"OrientationParallel", kImageOrientation, "1\\0\\0\\1\\0\\0", false},
        {"OrientationNaN", kImageOrientation, "nan\\0\\0\\0\\1\\0", false},
        {"OrientationGood", kImageOrientation, "0\\1\\0\\0\\0\\-1", true},
        {"WindowCentreNaN", kWindowCenter, "nan", false},
        {"WindowCentreGood", kWindowCenter, "40", true},
        {"SliceLocationNaN", kSliceLocation, "nan", false},
        {"SliceLocationGood", kSliceLocation, "12.5", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DicomImageSpec spec = grey(16, 16, false, 0, 1000);
        // Pins both ends of the value range, 0 and 1000, so the fallback centre is exactly 500.
        spec.samples[0] = 0;
        spec.samples[1] = 1000;
        spec.tag(c.tag, c.value);
        // A window needs a width too. Adding a good one leaves the centre as the only reason to
        // refuse the window.
        if (c.tag == kWindowCenter)
            spec.tag(kWindowWidth, "400");
        auto image = fromSpec(spec);
        double orientation[6];
        double width = 0, center = 0;
        if (c.tag == kPixelSpacing) {
            EXPECT_DOUBLE_EQ(image->spacingx(), c.usable ? 0.7 : 0.5);
            EXPECT_DOUBLE_EQ(image->spacingy(), c.usable ? 0.7 : 0.5);
        } else if (c.tag == kImagePosition) {
            EXPECT_EQ(image->GetOrigin() != nullptr, c.usable);
        } else if (c.tag == kImageOrientation) {
            EXPECT_EQ(image->GetImageOrientation(orientation), c.usable);
        } else if (c.tag == kWindowCenter) {
            EXPECT_EQ(image->GetWindowLevelFromDICOM(width, center), c.usable);
            EXPECT_DOUBLE_EQ(image->GetDefaultWindowCenter(), c.usable ? 40.0 : 500.0) << "range fallback";
        } else {
            // The slice location has no separate sign for absence: an unusable value reads as 0.0,
            // the same as a real location of 0.
            EXPECT_DOUBLE_EQ(image->GetSliceLocation(), c.usable ? 12.5 : 0.0);
        }
    }
}

TEST(DBDatasetGeometry, ARescaleBeyondThirtyTwoBitsIsIgnoredNotClamped)
{
    // With slope 1e6 a stored 60000 would become 6e10, beyond signed and unsigned 32-bit limits.
    // The rescale is then dropped as a whole and the stored values remain; clamping would flatten
    // many different pixels to one value.
    for (const QByteArray& slope : QList<QByteArray>{"1e30", "1e6"}) {
        SCOPED_TRACE(slope.constData());
        DicomImageSpec spec = grey(16, 16, false, 0, 60000);
        spec.tag(kRescaleSlope, slope).tag(kRescaleIntercept, "0");
        auto image = fromSpec(spec);
        ASSERT_NE(image->GetPointer(), nullptr);
        const PixelBufferLayout& layout = image->GetBufferLayout();
        for (std::size_t i : {std::size_t(0), std::size_t(100), layout.elementCount - 1})
            EXPECT_EQ(layout.sampleAt(image->GetPointer(), i), spec.samples[i]) << "stored value kept";
    }
    // A large rescale that still fits is applied.
    DicomImageSpec fits = grey(16, 16, false, 0, 1000);
    // The largest result is 1000 × 1000 - 5 = 999995, which no longer fits 16 bits but is well
    // inside 32.
    fits.tag(kRescaleSlope, "1000").tag(kRescaleIntercept, "-5");
    auto image = fromSpec(fits);
    ASSERT_NE(image->GetPointer(), nullptr);
    EXPECT_EQ(image->GetBufferLayout().sampleAt(image->GetPointer(), 7), fits.samples[7] * 1000 - 5);
}

TEST(DBDatasetGeometry, SizeComesFromTheTagsElseFromTheDecodedImage)
{
    auto image = fromSpec(grey(16, 12, false, 0, 100));
    EXPECT_EQ(image->dimx(), 32);
    EXPECT_EQ(image->dimy(), 24);
    EXPECT_EQ(image->get_bpp(), 16);
    // The high bit is numbered from 0, so 12 stored bits give 11 although 16 are allocated.
    EXPECT_EQ(image->get_highbit(), 11);
    EXPECT_EQ(image->get_spp(), 1);
    // Columns gone after the decoded image was built: its width is used and kept.
    delete image->GetDataSet()->remove(DCM_Columns);
    EXPECT_EQ(image->dimx(), 32);
    EXPECT_EQ(image->dimx(), 32);

    // Without a dataset the dimensions read -1, while the bit depth and sample count give fixed
    // defaults. Code that computes sizes has to test the dimensions first, as -1 × -1 would look
    // like one pixel.
    DBDataset empty;
    EXPECT_EQ(empty.dimx(), -1);
    EXPECT_EQ(empty.dimy(), -1);
    EXPECT_EQ(empty.get_bpp(), 16);
    EXPECT_EQ(empty.get_highbit(), 11);
    EXPECT_EQ(empty.get_spp(), 1);
    EXPECT_EQ(empty.GetPointer(), nullptr);
    EXPECT_EQ(empty.GetBufferLength(), 0u);
    EXPECT_EQ(empty.GetInstanceNumber(), -1);
    EXPECT_DOUBLE_EQ(empty.GetSliceLocation(), 0.0);
}

TEST(DBDatasetGeometry, OriginIsParsedOnceAndOnlyWhenComplete)
{
    DicomImageSpec spec = grey(16, 12, false, 0, 100);
    // The third position value cannot be read, so there is no origin even though two values are
    // good. The orientation is complete and must not suffer from that.
    spec.tag(kImagePosition, "1.5\\2\\abc").tag(kImageOrientation, "1\\0\\0\\0\\1\\0");
    auto image = fromSpec(spec);
    EXPECT_EQ(image->GetOrigin(), nullptr);
    double orientation[6] = {};
    EXPECT_TRUE(image->GetImageOrientation(orientation));
    EXPECT_DOUBLE_EQ(orientation[4], 1.0);
    EXPECT_EQ(image->GetImageOrientationPatient(), QStringLiteral("1\\0\\0\\0\\1\\0"));

    // The failed parse must not be remembered: once the tag is repaired, the same object has to
    // return an origin.
    image->GetDataSet()->putAndInsertString(DCM_ImagePositionPatient, "1\\2\\3");
    const double* origin = image->GetOrigin();
    ASSERT_NE(origin, nullptr);
    EXPECT_DOUBLE_EQ(origin[0], 1.0);
    EXPECT_DOUBLE_EQ(origin[2], 3.0);
    image->GetDataSet()->putAndInsertString(DCM_ImagePositionPatient, "7\\8\\9");
    EXPECT_DOUBLE_EQ(image->GetOrigin()[0], 1.0) << "cached after the first complete parse";

    // Orientation is not cached like the origin. The earlier success must not hide that the tag
    // now has five values instead of six.
    image->GetDataSet()->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1");
    EXPECT_FALSE(image->GetImageOrientation(orientation)) << "five values";
}

TEST(DBDatasetGeometry, OffsetPutsTheCentreColumnInTheMiddleOfTheView)
{
    DicomImageSpec spec = grey(16, 12, false, 0, 100);
    spec.tag(kPixelSpacing, "0.5\\0.25");
    auto image = fromSpec(spec);
    // The scale is fitScale × zoom = 3, and the middle of the 200 × 100 view is (100, 50). These
    // fields start at -1, so they are set before the offset is asked for. The x result of 92.5 has
    // to be cut to 92, not rounded to 93.
    image->fitScale = 2.0;
    image->zoom = 1.5;
    image->centerX = 10.0;
    image->centerY = 4.0;
    // x = trunc(100 - 10 × 3 × 0.25) = 92, y = trunc(50 - 3 × 4 × 0.5) = 44
    EXPECT_EQ(image->CalculateOffset(200, 100), QPoint(92, 44));
}

TEST(DBDatasetGeometry, ReplacingTheDatasetDropsTheOldSamplesAndIgnoresTheSamePointer)
{
    auto image = fromSpec(grey(16, 12, false, 0, 100));
    ASSERT_NE(image->GetPointer(), nullptr);
    // An implementation that freed the old dataset before storing the new one would be left with a
    // dangling pointer after this call.
    image->SetDataset(image->GetDataSet()); // same pointer: harmless
    EXPECT_NE(image->GetPointer(), nullptr);
    EXPECT_EQ(image->dimx(), 32);

    DicomImageSpec other = grey(8, 8, false, 0, 200);
    other.rows = 6;
    other.columns = 7;
    // 6 rows of 7 columns need 42 samples. The last pixel, column 6 and row 5, has index 5 × 7 + 6
    // = 41 and is expected to hold 41.
    other.samples = ramp(42, 0, 1);
    image->SetDataset(makeDataset(other));
    // Checked before GetPointer, which decodes the new dataset and would hide leftovers of the old
    // one.
    EXPECT_EQ(image->GetBufferLayout().elementType, Type::None) << "old samples dropped";
    ASSERT_NE(image->GetPointer(), nullptr);
    EXPECT_EQ(image->GetBufferLayout().columns, 7);
    EXPECT_EQ(image->GetPt(6, 5), 41);
}

// ---- windows ----

TEST(DBDatasetWindow, DefaultWindowChain)
{
    struct Case
    {
        const char* name;
        QByteArray center, width;
        bool flat;
        double expectedCenter, expectedWidth;
    };
    // Values 0..1000 unless flat (all 7).
    const Case cases[] = {
        {"FirstOfSeveralFileWindows", "40\\80", "400\\800", false, 40, 400},
        {"ZeroWidthFallsBackToRange", "0", "0", false, 0, 1000},
        {"UnreadableFileWindowUsesRange", "abc", "400", false, 500, 1000},
        {"NoFileWindowUsesRange", "", "", false, 500, 1000},
        {"FlatImageGetsWidthOne", "", "", true, 7, 1},
    };
    // A zero width replaces the width alone: the file centre 0 is kept and 1000 comes from the
    // range. An unreadable centre discards the file window as a whole, including its good width of
    // 400. A flat image has a range of 0, and width 1 keeps the window from being empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DicomImageSpec spec = grey(16, 16, false, 0, 1000);
        spec.samples[0] = 0;
        spec.samples[1] = 1000;
        if (c.flat)
            std::fill(spec.samples.begin(), spec.samples.end(), 7);
        if (!c.center.isEmpty())
            spec.tag(kWindowCenter, c.center).tag(kWindowWidth, c.width);
        auto image = fromSpec(spec);
        EXPECT_DOUBLE_EQ(image->GetDefaultWindowCenter(), c.expectedCenter);
        EXPECT_DOUBLE_EQ(image->GetDefaultWindowWidth(), c.expectedWidth);
    }

    DicomImageSpec windowed = grey(16, 16, false, 0, 1000);
    // The blanks around 40 must be ignored, and the first window of the two has to be taken.
    windowed.tag(kWindowCenter, " 40 \\80").tag(kWindowWidth, "400\\800");
    auto image = fromSpec(windowed);
    double width = 0, center = 0;
    ASSERT_TRUE(image->GetWindowLevelFromDICOM(width, center));
    EXPECT_DOUBLE_EQ(center, 40);
    EXPECT_DOUBLE_EQ(width, 400);
    auto plain = fromSpec(grey(16, 16, false, 0, 1000));
    // Without window tags the answer is false. The fallback to the value range belongs to
    // GetDefaultWindowCenter and GetDefaultWindowWidth, not to this function.
    EXPECT_FALSE(plain->GetWindowLevelFromDICOM(width, center));
}

TEST(DBDatasetWindow, ModalityTableIsExactAndCaseSensitive)
{
    struct Case
    {
        QByteArray modality;
        double center, width;
    };
    // Lower-case ct does not match CT and gets 300 and 600, the same pair as XA and the values for
    // an unlisted modality.
    const Case cases[] = {{"CT", 40, 400},     {"MR", 1000, 2000}, {"CR", 2048, 4096},
                          {"DX", 2048, 4096},  {"US", 127, 255},   {"PT", 15000, 30000},
                          {"NM", 5000, 10000}, {"ct", 300, 600},   {"XA", 300, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modality.constData());
        DicomImageSpec spec = grey(16, 16, false, 0, 1000);
        spec.withPixelData = false; // no decoded values: the table decides
        spec.tag(kModality, c.modality);
        auto image = fromSpec(spec);
        EXPECT_DOUBLE_EQ(image->GetModalityDefaultWindowCenter(), c.center);
        EXPECT_DOUBLE_EQ(image->GetModalityDefaultWindowWidth(), c.width);
        EXPECT_DOUBLE_EQ(image->GetDefaultWindowCenter(), c.center);
        EXPECT_DOUBLE_EQ(image->GetDefaultWindowWidth(), c.width);
        // Confirms that there are no samples, so the default window above cannot have come from a
        // value range.
        EXPECT_EQ(image->GetPointer(), nullptr);
    }
    DBDataset empty;
    EXPECT_DOUBLE_EQ(empty.GetModalityDefaultWindowWidth(), 600);
}

// ---- tag texts and character sets ----

TEST(DBDatasetText, TextsAreDecodedByTheSpecificCharacterSet)
{
    // 张三 in UTF-8 and in GB18030; the Latin-1, Cyrillic and ISO 2022 examples follow the
    // character set annex of the DICOM standard.
    const QByteArray zhangSanUtf8 = "\xE5\xBC\xA0\xE4\xB8\x89";
    const QByteArray zhangSanGb = "\xD5\xC5\xC8\xFD";
    const QString zhangSan = QString::fromUtf8(zhangSanUtf8);
    struct Case
    {
        const char* name;
        QByteArray characterSet; // empty: element absent
        QByteArray value;
        QString expected;
    };
    // A C++ hex escape swallows every hex digit that follows, so the plain letters c and e after
    // an escape are themselves written as escapes in the Cyrillic case. The two Absent cases show
    // the order without a character set: valid UTF-8 is taken as such, and other bytes are read as
    // GB18030.
    const Case cases[] = {
        {"Utf8", "ISO_IR 192", zhangSanUtf8, zhangSan},
        {"Utf8LowerCase", "iso_ir 192", zhangSanUtf8, zhangSan},
        {"Gb18030", "GB18030", zhangSanGb, zhangSan},
        {"Gbk", "GBK", zhangSanGb, zhangSan},
        {"AbsentUtf8", "", "M\xC3\xBCller^Hans", QStringLiteral("Müller^Hans")},
        {"AbsentFallsBackToGb18030", "", zhangSanGb, zhangSan},
        {"Latin1", "ISO_IR 100", "Buc^J\xE9r\xF4me", QStringLiteral("Buc^Jérôme")},
        {"AsciiSetWithHighBytesKeepsThemAsLatin1", "ISO_IR 6", "Buc^J\xE9r\xF4me", QStringLiteral("Buc^Jérôme")},
        {"SingleByteKatakana", "ISO_IR 13", "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3", QStringLiteral("ﾔﾏﾀﾞ^ﾀﾛｳ")},
        {"Iso2022HalfWidthKatakana", "ISO 2022 IR 13\\ISO 2022 IR 87",
         "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3=\x1B$B;3ED\x1B(J^\x1B$BB@O:\x1B(J=\x1B$B$d$^$@\x1B(J^"
         "\x1B$B$?$m$&\x1B(J",
         QStringLiteral("ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう")},
        {"Iso2022Korean", "\\ISO 2022 IR 149",
         "Hong^Gildong=\x1B$)C\xFB\xF3^\x1B$)C\xD1\xCE\xD4\xD7=\x1B$)C\xC8\xAB^\x1B$)C\xB1\xE6\xB5\xBF",
         QStringLiteral("Hong^Gildong=洪^吉洞=홍^길동")},
        {"Cyrillic", "ISO_IR 144", "\xBB\xEE\xDA\x63\x65\xDC\xD1\x79\x70\xD3", QStringLiteral("Люкceмбypг")},
        {"Iso2022Japanese", "ISO 2022 IR 6\\ISO 2022 IR 87",
         "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B=\x1B$B$d$^$@\x1B(B^\x1B$B$?$m$&\x1B(B",
         QStringLiteral("Yamada^Tarou=山田^太郎=やまだ^たろう")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DicomImageSpec spec = grey(16, 16, false, 0, 10);
        spec.withPixelData = false;
        if (!c.characterSet.isEmpty())
            spec.tag(0x00080005, c.characterSet);
        spec.tag(0x00100010, c.value);                  // PatientName
        spec.tag(0x00080080, c.value + "\\" + c.value); // InstitutionName, two values
        auto image = fromSpec(spec);
        EXPECT_EQ(image->GetPatientName(), c.expected);
        EXPECT_EQ(image->GetInstitutionName(), c.expected) << "first value";
        // GetQStringArray returns both values joined by a backslash, where the getter above gave
        // the first one alone.
        EXPECT_EQ(GetQStringArray(image->GetDataSet(), DCM_InstitutionName),
                  c.expected + QLatin1Char('\\') + c.expected);
    }
}

TEST(DBDatasetText, HeaderRecordsDecodeTheAsciiAndLatin1SetsAsLatin1)
{
    using Order = DicomCharset::RuleOrder;
    for (const QByteArray set : {QByteArray("ISO_IR 6"), QByteArray("ISO_IR 100"), QByteArray("iso_ir 6")}) {
        SCOPED_TRACE(set.constData());
        // The bytes FC and FF do not occur in valid UTF-8, so reading the text that way would lose
        // them. Latin-1 maps each byte to one character, which is why the conversion back can be
        // exact.
        const QString text = DicomCharset::decode("M\xFCller\xFF", set, false, Order::HeaderRecords);
        EXPECT_EQ(text, QStringLiteral("Müllerÿ"));
        EXPECT_FALSE(text.contains(QChar::ReplacementCharacter));
        EXPECT_EQ(text.toLatin1(), QByteArray("M\xFCller\xFF")) << "the original bytes come back";
    }
    // A value naming both a Chinese set and UTF-8: header records take GB18030 first, image texts
    // UTF-8.
    const QByteArray gb = "\xD5\xC5";
    // D5 C5 is a valid GB18030 pair but not valid UTF-8, since C5 is no continuation byte, so the
    // two rule orders must give different texts.
    EXPECT_EQ(DicomCharset::decode(gb, "GB18030 ISO_IR 192", false, Order::HeaderRecords), QStringLiteral("张"));
    EXPECT_NE(DicomCharset::decode(gb, "GB18030 ISO_IR 192", false, Order::ImageTexts), QStringLiteral("张"));
}

TEST(DBDatasetText, GettersOfTheImageTable)
{
    DicomImageSpec spec = grey(16, 16, false, 0, 10);
    spec.withPixelData = false;
    // The values are all different, so a getter that reads a neighbouring tag is noticed, for
    // example the study date in place of the series date. PatientName is left out for the
    // missing-element check.
    spec.tag(0x00100020, "ID42")
        .tag(0x00100040, "F")
        .tag(0x00101010, "042Y")
        .tag(0x00080020, "20240102")
        .tag(0x00080021, "20240103")
        .tag(0x00080030, "101112")
        .tag(0x00080032, "101213")
        .tag(kModality, "MR")
        .tag(0x00080070, "Maker")
        .tag(0x00081040, "Radiology")
        .tag(0x00180015, "HEAD")
        .tag(0x300A000B, "Brain")
        .tag(0x00200013, "17")
        .tag(0x00200012, "3")
        .tag(0x00201041, "-12.5")
        .tag(0x00180050, "2.5");
    auto image = fromSpec(spec);
    EXPECT_EQ(image->GetPatientID(), QStringLiteral("ID42"));
    EXPECT_EQ(image->GetPatientSex(), QStringLiteral("F"));
    EXPECT_EQ(image->GetPatientAge(), QStringLiteral("042Y"));
    EXPECT_EQ(image->GetStudyDate(), QStringLiteral("20240102"));
    EXPECT_EQ(image->GetSeriesDate(), QStringLiteral("20240103"));
    EXPECT_EQ(image->GetStudyTime(), QStringLiteral("101112"));
    EXPECT_EQ(image->GetAcquisitionTime(), QStringLiteral("101213"));
    EXPECT_EQ(image->GetModality(), QStringLiteral("MR"));
    EXPECT_EQ(image->GetManufacturer(), QStringLiteral("Maker"));
    EXPECT_EQ(image->GetDepartmentName(), QStringLiteral("Radiology"));
    EXPECT_EQ(image->GetBodyPartExamined(), QStringLiteral("HEAD"));
    EXPECT_EQ(image->GetTreatmentSites(), QStringLiteral("Brain"));
    EXPECT_EQ(image->GetPhotometricInterpretation(), QStringLiteral("MONOCHROME2"));
    // The test does not choose the UIDs, so only their presence is checked.
    EXPECT_FALSE(image->StudyInstanceUID().isEmpty());
    EXPECT_FALSE(image->SeriesInstanceUID().isEmpty());
    EXPECT_EQ(image->GetInstanceNumber(), 17);
    EXPECT_EQ(image->GetAcquisitionNumber(), 3);
    EXPECT_DOUBLE_EQ(image->GetSliceLocation(), -12.5);
    EXPECT_DOUBLE_EQ(image->GetSliceThickness(), 2.5);
    EXPECT_TRUE(image->GetPatientName().isEmpty()) << "missing element";

    // Both readers accept a null dataset and return empty text, so callers need no check of their
    // own before asking.
    EXPECT_TRUE(DBDataset::GetQString(nullptr, DCM_PatientName).isEmpty());
    EXPECT_TRUE(GetQStringArray(nullptr, DCM_PatientName).isEmpty());
    DBDataset empty;
    EXPECT_TRUE(empty.GetModality().isEmpty());
    EXPECT_TRUE(empty.GetImagePositionPatient().isEmpty());
}

TEST(DBDatasetState, DisplayStateStartsUnsetAndInitResetsAllButOverlaySettings)
{
    auto image = fromSpec(grey(16, 12, false, 0, 100));
    // A negative scale cannot be a real one, so -1 can mark zoom and fitScale as not yet set.
    EXPECT_DOUBLE_EQ(image->zoom, -1.0);
    EXPECT_DOUBLE_EQ(image->fitScale, -1.0);
    EXPECT_FALSE(image->hasWindow);
    EXPECT_TRUE(image->annotationConfig.visible);
    EXPECT_EQ(image->annotationConfig.fontSize, 12);

    // Each field is moved away from its default first, so the checks show what Init resets. The
    // font size of 20 survives because annotationConfig is a setting and not part of the state
    // being reset.
    DBDataset state;
    state.zoom = 2.0;
    state.hasLutType = true;
    state.lutType = 3;
    state.selected = true;
    state.annotationConfig.fontSize = 20;
    state.Init();
    EXPECT_DOUBLE_EQ(state.zoom, -1.0);
    EXPECT_FALSE(state.hasLutType);
    EXPECT_EQ(state.lutType, 0);
    EXPECT_FALSE(state.selected);
    EXPECT_EQ(state.annotationConfig.fontSize, 20);
}
