// Rendering DICOM files to RGB pictures: the window rules, and agreement with DCMTK's own
// renderer (dcmj2pnm) within one grey level.
#include "DicomFixtures.h"

#include "data/DBDataset.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>

#include <cstdlib>

using namespace zerova::test;

namespace {

// Synthetic DICOM files are written from a DicomImageSpec, rendered by
// DBDataset::GenerateQImageFromDicom and checked in one of two ways. The table test and the JPEG
// 2000 test compare whole pictures with a reference made by DCMTK's command line tools. The other
// tests use images of a few pixels, whose expected greys follow from the window arithmetic by
// hand. A spec has to be complete before writeDicom() turns it into a file, because both renderers
// work from that file. The constants are DICOM tags, with the group in the upper 16 bits and the
// element in the lower.
constexpr quint32 kModality = 0x00080060;
constexpr quint32 kRescaleIntercept = 0x00281052;
constexpr quint32 kRescaleSlope = 0x00281053;

// smooth() is handed the spec itself, so size, depth and sign are set before it runs. A caller
// that changes the frame count or the samples per pixel afterwards has to call smooth() again.
DicomImageSpec greyImage(int bitsAllocated, int bitsStored, bool isSigned, std::int64_t low,
                         std::int64_t high)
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

// DCMTK's rendering of a file at a window (or without one), as an RGB picture.
QImage dcmtkRendering(const QString& path, const QString& name, double width, double center)
{
    const QString out = fixtureDir() + QLatin1Char('/') + name + QStringLiteral(".pnm");
    QStringList arguments;
    // A width of zero or less means no window option at all. The option takes the centre first and
    // then the width, the reverse of this function's parameters, and 17 significant digits carry a
    // double through text unchanged.
    if (width > 0)
        arguments << QStringLiteral("+Ww") << QString::number(center, 'g', 17)
                  << QString::number(width, 'g', 17);
    arguments << path << out;
    // dcmj2pnm has no JPEG-LS decoder; its sibling dcml2pnm has.
    const QString program = storedTransferSyntax(path).startsWith(QLatin1String("1.2.840.10008.1.2.4.8"))
                                ? QStringLiteral("dcml2pnm")
                                : QStringLiteral("dcmj2pnm");
    QString message;
    // ADD_FAILURE records the error without ending the test; the null image returned here then
    // makes largestDifference() fail the comparison as well.
    if (!runTool(program, arguments, &message)) {
        ADD_FAILURE() << message.toStdString();
        return QImage();
    }
    // A grey PNM may load as a one-byte format, while largestDifference() reads three bytes per
    // pixel, so the picture is brought to RGB888 first.
    return QImage(out).convertToFormat(QImage::Format_RGB888);
}

int largestDifference(const QImage& a, const QImage& b)
{
    // Two bytes differ by 255 at most, so 1000 can't be mistaken for a real difference. A null b
    // is caught by the size check once a is not null.
    if (a.size() != b.size() || a.isNull())
        return 1000;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        // QImage pads its rows to a multiple of four bytes, so rows are fetched one by one and
        // only the first width * 3 bytes are compared; padding may hold anything.
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int i = 0; i < a.width() * 3; ++i)
            largest = std::max(largest, std::abs(int(p[i]) - int(q[i])));
    }
    return largest;
}

// The image is taken by value, so the caller's picture keeps its pixels.
QImage inverted(QImage image)
{
    image.invertPixels();
    return image;
}

// Reading red alone is enough for a grey picture, where the three channels are equal.
int grey(const QImage& image, int x, int y)
{
    return qRed(image.pixel(x, y));
}

} // namespace

TEST(DicomRender, AgreesWithDcmtkWithinOneGreyLevel)
{
    struct Case
    {
        const char* name;
        DicomImageSpec spec;
        // Negative values stand for no window, both for the renderer under test and for
        // dcmtkRendering().
        double width, center;
        bool invert;
        Codec codec; // applied when `compress` is set
        bool compress;
    };
    DicomImageSpec ct = greyImage(16, 12, false, 0, 4095);
    // With slope 1 and intercept -1024 the stored 0 to 4095 become -1024 to 3071. Windows apply to
    // these rescaled values, so 400 at 40 covers stored values 864 to 1264.
    ct.tag(kModality, "CT").tag(kRescaleIntercept, "-1024").tag(kRescaleSlope, "1");
    DicomImageSpec mono1 = greyImage(16, 12, false, 0, 4095);
    mono1.photometric = "MONOCHROME1";
    DicomImageSpec multi = greyImage(16, 16, false, 0, 1000);
    multi.frames = 2;
    // greyImage() made samples for a single frame, so they are made again now that the spec has
    // two.
    multi.samples = smooth(multi, 0, 1000);
    DicomImageSpec rgb = greyImage(8, 8, false, 0, 255);
    rgb.samplesPerPixel = 3;
    rgb.photometric = "RGB";
    rgb.samples = smooth(rgb, 0, 255);
    DicomImageSpec ybr = rgb;
    // Only the label changes: the same sample bytes are now to be read as luminance and colour
    // differences, so a renderer that skips the colour conversion gives a different picture.
    ybr.photometric = "YBR_FULL";

    const Case cases[] = {
        {"CtSoftTissue", ct, 400, 40, false, Codec::Rle, false},
        {"CtBone", ct, 2000, 500, false, Codec::Rle, false},
        {"CtJpegLossless", ct, 400, 40, false, Codec::JpegLosslessSV1, true},
        {"CtJpegLs", ct, 400, 40, false, Codec::JpegLs, true},
        {"CtRle", ct, 400, 40, false, Codec::Rle, true},
        {"Unsigned16BeyondSignedRange", greyImage(16, 16, false, 0, 65535), 40000, 40000, false, Codec::Rle,
         false},
        {"Unsigned16WholeRange", greyImage(16, 16, false, 0, 65535), 65536, 32768, false, Codec::Rle, false},
        {"Signed16", greyImage(16, 16, true, -2000, 3000), 3000, 500, false, Codec::Rle, false},
        {"Sixteen0to255", greyImage(16, 16, false, 0, 255), 256, 128, false, Codec::Rle, false},
        {"Signed8", greyImage(8, 8, true, -128, 127), 256, 0, false, Codec::Rle, false},
        {"Unsigned32", greyImage(32, 32, false, 0, 200000), 200000, 100000, false, Codec::Rle, false},
        {"Monochrome1", mono1, 4096, 2048, false, Codec::Rle, false},
        {"Monochrome1Inverted", mono1, 4096, 2048, true, Codec::Rle, false},
        {"Monochrome2Inverted", ct, 400, 40, true, Codec::Rle, false},
        {"MultiFrameFirstFrame", multi, 1000, 500, false, Codec::Rle, false},
        {"Grey8IgnoresTheWindow", greyImage(8, 8, false, 0, 255), -1, -1, false, Codec::Rle, false},
        {"Rgb", rgb, -1, -1, false, Codec::Rle, false},
        {"RgbInverted", rgb, -1, -1, true, Codec::Rle, false},
        {"RgbJpegBaseline", rgb, -1, -1, false, Codec::JpegBaseline, true},
        {"YbrFull", ybr, -1, -1, false, Codec::Rle, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString path = writeDicom(QStringLiteral("render-%1.dcm").arg(QLatin1String(c.name)), c.spec);
        ASSERT_FALSE(path.isEmpty());
        if (c.compress) {
            QString message;
            // From here on path names the compressed copy, so both renderers decode the same
            // compressed data, and loss from baseline JPEG is in both pictures.
            path = compressedCopy(path, c.codec, &message);
            ASSERT_FALSE(path.isEmpty()) << message.toStdString();
        }
        // The 8-bit grey case is rendered at a window it must ignore.
        const bool ignoresWindow = QByteArray(c.name) == "Grey8IgnoresTheWindow";
        const QImage ours = DBDataset::GenerateQImageFromDicom(path, ignoresWindow ? 400 : c.width,
                                                               ignoresWindow ? 40 : c.center, c.invert);
        ASSERT_FALSE(ours.isNull());
        EXPECT_EQ(ours.format(), QImage::Format_RGB888);
        QImage reference;
        // Grey and colour inversions need different references: a grey image has an opposite
        // MONOCHROME interpretation to render, while RGB has none and its reference is inverted
        // byte by byte.
        if (c.invert && c.spec.samplesPerPixel == 1) {
            // DCMTK's own rendering of the opposite grey scale: the twin with the other
            // MONOCHROME interpretation.
            DicomImageSpec twin = c.spec;
            twin.photometric = twin.photometric == "MONOCHROME1" ? "MONOCHROME2" : "MONOCHROME1";
            const QString twinPath =
                writeDicom(QStringLiteral("render-%1-twin.dcm").arg(QLatin1String(c.name)), twin);
            reference =
                dcmtkRendering(twinPath, QLatin1String(c.name) + QStringLiteral("-twin"), c.width, c.center);
        } else {
            // For Grey8IgnoresTheWindow c.width is -1, so DCMTK gets no window although the call
            // above passed 400 and 40; agreement shows that the window had no effect.
            reference = dcmtkRendering(path, QLatin1String(c.name), c.width, c.center);
            if (c.invert)
                reference = inverted(reference);
        }
        EXPECT_LE(largestDifference(ours, reference), 1);
    }
}

TEST(DicomRender, JpegTwoThousandRendersLikeItsUncompressedTwin)
{
    DicomImageSpec ct = greyImage(16, 12, false, 0, 4095);
    ct.tag(kModality, "CT").tag(kRescaleIntercept, "-1024").tag(kRescaleSlope, "1");
    const QString plain = writeDicom(QStringLiteral("render-j2k-ct.dcm"), ct);
    QString message;
    const QString j2k = compressedCopy(plain, Codec::Jpeg2000Lossless, &message);
    ASSERT_FALSE(j2k.isEmpty()) << message.toStdString();
    const QImage ours = DBDataset::GenerateQImageFromDicom(j2k, 400, 40, false);
    ASSERT_FALSE(ours.isNull());
    // The reference comes from the uncompressed file, since DCMTK's own tools don't decode JPEG
    // 2000. This works only because the codec is lossless and both files hold the same samples.
    EXPECT_LE(largestDifference(ours, dcmtkRendering(plain, QStringLiteral("j2k-ct"), 400, 40)), 1);
}

TEST(DicomRender, SoftTissueWindowBoundaries)
{
    // CT values (stored + intercept): -161, -160, 40, 240, 241
    DicomImageSpec spec;
    spec.rows = 1;
    spec.columns = 5;
    spec.bitsStored = 12;
    // The window runs from 40 - 200 = -160 to 40 + 200 = 240, so the samples sit just below, on
    // and just above its bounds, with one at the centre.
    spec.samples = {863, 864, 1064, 1264, 1265};
    spec.tag(kModality, "CT").tag(kRescaleIntercept, "-1024").tag(kRescaleSlope, "1");
    const QString path = writeDicom(QStringLiteral("window-bounds.dcm"), spec);
    const QImage image = DBDataset::GenerateQImageFromDicom(path, 400, 40, false);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(grey(image, 0, 0), 0);
    EXPECT_EQ(grey(image, 1, 0), 0);
    // (40 + 160) / 400 × 255 = 127.5, and the fraction is dropped, not rounded up.
    EXPECT_EQ(grey(image, 2, 0), 127);
    EXPECT_EQ(grey(image, 3, 0), 255);
    EXPECT_EQ(grey(image, 4, 0), 255);
}

TEST(DicomRender, WindowsNeitherWrapNorCollapse)
{
    DicomImageSpec spec;
    spec.rows = 1;
    spec.columns = 4;
    spec.samples = {0, 30000, 40000, 65535};
    const QString path = writeDicom(QStringLiteral("window-wide.dcm"), spec);
    // Bounds 20000 and 60000 lie outside signed 16-bit values.
    const QImage wide = DBDataset::GenerateQImageFromDicom(path, 40000, 40000, false);
    ASSERT_FALSE(wide.isNull());
    EXPECT_EQ(grey(wide, 0, 0), 0);
    // (30000 - 20000) / 40000 × 255 = 63.75, cut to 63; the next pixel gives 127.5, cut to 127.
    EXPECT_EQ(grey(wide, 1, 0), 63);
    EXPECT_EQ(grey(wide, 2, 0), 127);
    EXPECT_EQ(grey(wide, 3, 0), 255);

    // A width below one counts as one: a hard threshold around the centre.
    const QImage narrow = DBDataset::GenerateQImageFromDicom(path, 0.25, 35000, false);
    ASSERT_FALSE(narrow.isNull());
    // With the width raised to 1 the window spans 34999.5 to 35000.5, so 30000 falls below it and
    // 40000 above.
    EXPECT_EQ(grey(narrow, 1, 0), 0);
    EXPECT_EQ(grey(narrow, 2, 0), 255);
}

TEST(DicomRender, MissingWindowComesFromTheValueRange)
{
    DicomImageSpec spec;
    spec.rows = 1;
    spec.columns = 3;
    spec.isSigned = true;
    // The values span -1000 to 3000, which gives a width of 4000 and a centre of 1000 when neither
    // is passed.
    spec.samples = {-1000, 0, 3000};
    const QString path = writeDicom(QStringLiteral("window-range.dcm"), spec);
    const QImage image = DBDataset::GenerateQImageFromDicom(path, -1, -1, false);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(grey(image, 0, 0), 0);
    EXPECT_EQ(grey(image, 1, 0), 63); // (0 + 1000) / 4000 × 255
    EXPECT_EQ(grey(image, 2, 0), 255);
    // Only the missing half is taken from the image.
    const QImage centred = DBDataset::GenerateQImageFromDicom(path, 2000, -1, false); // centre 1000
    // The given width of 2000 around the derived centre 1000 makes the window 0 to 2000: -1000
    // lies below it, 0 on its lower bound and 3000 above.
    EXPECT_EQ(grey(centred, 0, 0), 0);
    EXPECT_EQ(grey(centred, 1, 0), 0);
    EXPECT_EQ(grey(centred, 2, 0), 255);
}

TEST(DicomRender, FlatImageWithoutWindowStillRenders)
{
    DicomImageSpec spec;
    spec.rows = 2;
    spec.columns = 2;
    // Equal samples give a value range of zero, which can't serve as a divisor when greys are
    // scaled. The test asks only for a picture of the right size and leaves the grey level open.
    spec.samples = {500, 500, 500, 500};
    const QString path = writeDicom(QStringLiteral("window-flat.dcm"), spec);
    const QImage image = DBDataset::GenerateQImageFromDicom(path, -1, -1, false);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(2, 2));
}
