// The thumbnail cache: sizes, refresh rules, names of the PNG files, the memory cache and the
// JPEG 2000 path.
#include "DatabaseFixtures.h"
#include "TestSupport.h"

#include "database/ImageStorePath.h"
#include "database/ThumbnailManager.h"
#include "database/ThumbnailPng.h"

#include "data/DBDataset.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QDir>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

using namespace zerova::test;

namespace {

// Drives thumbnail making from DICOM file to picture: files are written into a folder named after
// the running test, a ThumbnailManager turns them into pictures by its cached, generated and
// temporary routes, and the results are judged by size, path, pixels or file time. The fixture
// supplies the folder and a cache directory inside it, and the parameterised suites derive from it
// to add bounding sizes, JPEG 2000 input and multi-frame input. The PNG encoder is tested apart
// from the fixture, by decoding its output through Qt. For memory use, a child process makes the
// pictures, saves them and prints a growth figure that the parent parses.
class Thumbnails : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Parameterised tests have a slash in their name, such as FollowsTheBoundingRules/square.
        // Left in, it would add a folder level, so the folder becomes
        // thumbs_FollowsTheBoundingRules_square.
        const QString name =
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())
                .replace(QLatin1Char('/'), QLatin1Char('_'));
        folder = sourceFolder(QStringLiteral("thumbs_") + name);
        manager.setCacheDirectory(folder + QStringLiteral("/cache"));
    }

    // A spec whose SOP UID still equals the default gets three fresh UIDs, so two default files
    // written by one test do not describe the same image. A spec with another SOP UID is written
    // with the UIDs it came with, which the tests on names rely on.
    QString write(const QString& relative, DicomFileSpec spec = {})
    {
        if (spec.sopUid == DicomFileSpec().sopUid) {
            spec.studyUid = uniqueUid();
            spec.seriesUid = uniqueUid();
            spec.sopUid = uniqueUid();
        }
        const QString path = folder + QLatin1Char('/') + relative;
        // EXPECT, because a fatal assertion can be used in void functions alone. The path is
        // returned even when the write failed.
        EXPECT_TRUE(writeDicomFile(path, spec));
        return path;
    }

    // Sets the UIDs at once, so a test can read them from the spec and build a path out of them
    // before the file is written.
    static DicomFileSpec sized(int rows, int columns)
    {
        DicomFileSpec spec;
        spec.studyUid = uniqueUid();
        spec.seriesUid = uniqueUid();
        spec.sopUid = uniqueUid();
        spec.rows = rows;
        spec.columns = columns;
        return spec;
    }

    ThumbnailManager manager;
    QString folder;
};

TEST_F(Thumbnails, DefaultFolderIsInTheUsersCache)
{
    ThumbnailManager fresh;
    EXPECT_EQ(fresh.getCacheDirectory(),
              QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/') +
                  QCoreApplication::applicationName() + QStringLiteral("/thumbnails"));
    // The folder must be there although no picture has been requested from this manager.
    EXPECT_TRUE(QFileInfo(fresh.getCacheDirectory()).isDir());
}

// One source size and the sizes expected from two routes, which part ways for an image smaller
// than the box: 60 rows by 80 columns stays 80 × 60 when cached, but is enlarged to 100 × 75 when
// generated, as 60 × 100 / 80 = 75. Mind the order: rows come first here, while QSize takes the
// width first.
struct SizeCase
{
    const char* name;
    int rows;
    int columns;
    QSize cached;    // getThumbnail: longer side at most 100, never enlarged
    QSize generated; // generateThumbnail into a 100 × 100 box: fits and fills it
};

class ThumbnailSize : public Thumbnails, public ::testing::WithParamInterface<SizeCase>
{
};

TEST_P(ThumbnailSize, FollowsTheBoundingRules)
{
    const SizeCase& c = GetParam();
    const QString path = write(QStringLiteral("img.dcm"), sized(c.rows, c.columns));
    // Boxes of 60 and 200 must give one and the same size. The wide case, 512 × 256, comes out as
    // 100 × 50 both times.
    const QPixmap small = manager.getThumbnail(path, QSize(60, 60));
    ASSERT_FALSE(small.isNull());
    EXPECT_EQ(small.size(), c.cached);
    EXPECT_EQ(manager.getThumbnail(path, QSize(200, 200)).size(), c.cached) << "the size argument is ignored";

    // A second file with UIDs of its own, so the picture cached for the first cannot be handed
    // back here. In the small case the two routes expect different sizes.
    const QString other = write(QStringLiteral("other.dcm"), sized(c.rows, c.columns));
    const QString png = manager.generateThumbnail(other, QSize(100, 100));
    ASSERT_FALSE(png.isEmpty());
    EXPECT_EQ(QImage(png).size(), c.generated);
    // The temporary route does follow its box: one side must reach 50 and neither may pass it. The
    // other side is left open, so its rounding is not pinned down.
    const QPixmap temporary = manager.getTempThumbnail(other, QSize(50, 50));
    ASSERT_FALSE(temporary.isNull());
    EXPECT_TRUE(temporary.width() == 50 || temporary.height() == 50);
    EXPECT_LE(temporary.width(), 50);
    EXPECT_LE(temporary.height(), 50);
}

// The sliver guards the lower bound: 5 rows by 1000 columns, scaled by 100 / 1000, gives a height
// of 0.5. It has to end as 1, because an image of zero height is null.
INSTANTIATE_TEST_SUITE_P(Sizes, ThumbnailSize,
                         ::testing::Values(SizeCase{"square", 512, 512, {100, 100}, {100, 100}},
                                           SizeCase{"wide", 256, 512, {100, 50}, {100, 50}},
                                           SizeCase{"small", 60, 80, {80, 60}, {100, 75}},
                                           SizeCase{"sliver", 5, 1000, {100, 1}, {100, 1}}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                             return std::string(info.param.name);
                         });

// The size of the picture tells which way the manager decided. A 3 × 3 marker takes the place of
// the cached PNG, so 100 × 75 afterwards means it was made anew and 3 × 3 means it was kept. Equal
// times count as stale.
TEST_F(Thumbnails, APictureNoNewerThanItsFileIsRewritten)
{
    const QString path = write(QStringLiteral("img.dcm"), sized(60, 80));
    const QString png = manager.generateThumbnail(path, QSize(100, 100));
    ASSERT_FALSE(png.isEmpty());
    const QDateTime dicomTime = QFileInfo(path).fileTime(QFileDevice::FileModificationTime);

    // A stand-in picture as old as the file: rewritten.
    QImage marker(3, 3, QImage::Format_RGB32);
    marker.fill(Qt::red);
    ASSERT_TRUE(marker.save(png, "PNG"));
    {
        // The time is set after the save, which had stamped the file with the current time. The
        // block closes the handle before the manager looks at the picture.
        QFile file(png);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(dicomTime, QFileDevice::FileModificationTime));
    }
    // The returned path is the same whether the picture was rewritten or kept, so the size check
    // after it is what decides.
    EXPECT_EQ(manager.generateThumbnail(path, QSize(100, 100)), png);
    EXPECT_EQ(QImage(png).size(), QSize(100, 75));

    // A newer one is kept as it is.
    ASSERT_TRUE(marker.save(png, "PNG"));
    {
        // Ten seconds stay visible even on file systems that round modification times to a second
        // or two.
        QFile file(png);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(dicomTime.addSecs(10), QFileDevice::FileModificationTime));
    }
    EXPECT_EQ(manager.generateThumbnail(path, QSize(100, 100)), png);
    EXPECT_EQ(QImage(png).size(), QSize(3, 3));
}

// The marker is saved after the DICOM file, so by age alone it could pass as current. The path
// must be empty all the same, since the file has no pixel data to decode.
TEST_F(Thumbnails, AnUndecodableFileGetsNoPathEvenWithAPictureInPlace)
{
    DicomFileSpec spec = sized(8, 8);
    spec.withPixelData = false;
    const QString path = write(QStringLiteral("header_only.dcm"), spec);
    const QString png = manager.getThumbnailFilePath(path);
    QImage marker(3, 3, QImage::Format_RGB32);
    marker.fill(Qt::green);
    // QImage does not create folders when saving, so the folder must be in place once
    // getThumbnailFilePath has returned.
    ASSERT_TRUE(marker.save(png, "PNG"));
    EXPECT_TRUE(manager.generateThumbnail(path, QSize(100, 100)).isEmpty());
    EXPECT_TRUE(
        manager.generateThumbnail(folder + QStringLiteral("/missing.dcm"), QSize(100, 100)).isEmpty());
    EXPECT_TRUE(manager.getThumbnail(folder + QStringLiteral("/missing.dcm")).isNull());
    EXPECT_TRUE(manager.getTempThumbnail(path, QSize(100, 100)).isNull());
}

// With both the PNG and its source deleted, the second request has nothing on disk to read and can
// be answered from memory alone.
TEST_F(Thumbnails, TheMemoryCacheOutlivesThePictureOnDisk)
{
    const QString path = write(QStringLiteral("img.dcm"), sized(16, 16));
    const QPixmap first = manager.getThumbnail(path);
    ASSERT_FALSE(first.isNull());
    // remove() returns false for a missing file, so this also shows that getThumbnail had written
    // its picture to disk.
    ASSERT_TRUE(QFile::remove(manager.getThumbnailFilePath(path)));
    ASSERT_TRUE(QFile::remove(path));
    const QPixmap again = manager.getThumbnail(path);
    ASSERT_FALSE(again.isNull());
    // QPixmap has no equality operator, so the pixels are compared as QImage.
    EXPECT_EQ(again.toImage(), first.toImage());
}

TEST_F(Thumbnails, NamesFollowTheStoreLayoutAndStayInTheCache)
{
    const QString cache = manager.getCacheDirectory();
    DicomFileSpec spec = sized(8, 8);
    // The last three parts of this path are the file's own study, series and SOP UIDs, the layout
    // in which both lookups must arrive at the same name.
    const QString stored = folder + QStringLiteral("/store/") + QString::fromLatin1(spec.studyUid) +
                           QLatin1Char('/') + QString::fromLatin1(spec.seriesUid) + QLatin1Char('/') +
                           QString::fromLatin1(spec.sopUid) + QStringLiteral(".dcm");
    ASSERT_TRUE(writeDicomFile(stored, spec));
    EXPECT_EQ(manager.getThumbnailFilePath(stored), manager.getThumbnailFilePathFast(stored));

    const QString scan = write(QStringLiteral("scans/ct/img001.dcm"));
    // Outside that layout the name keeps the last two folders and changes the suffix:
    // scans/ct/img001.dcm gives scans/ct/img001.png under the cache.
    EXPECT_EQ(manager.getThumbnailFilePathFast(scan), cache + QStringLiteral("/scans/ct/img001.png"));
    // Just the last suffix is replaced. Cutting at the first dot would give image.png, and files
    // that differ in the middle part would collide.
    const QString parts = write(QStringLiteral("scans/ct/image.part.dcm"));
    EXPECT_EQ(manager.getThumbnailFilePathFast(parts), cache + QStringLiteral("/scans/ct/image.part.png"));

    // UIDs are text from the file and may hold path parts. Joined to the cache folder as they are,
    // these would climb out of it; the name has to stay inside, and a picture must still be made.
    DicomFileSpec hostile = sized(8, 8);
    hostile.studyUid = "../../../../outside";
    hostile.seriesUid = "..";
    const QString climbing = write(QStringLiteral("hostile.dcm"), hostile);
    const QString png = manager.getThumbnailFilePath(climbing);
    EXPECT_TRUE(ImageStorePath::isInside(cache, png)) << qPrintable(png);
    EXPECT_FALSE(manager.generateThumbnail(climbing, QSize(100, 100)).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/outside")));

    // Files without a SOP Instance UID do not share one picture.
    DicomFileSpec first = sized(8, 8);
    first.sopUid.clear();
    // A copy, with the same study and series UIDs. Without a SOP UID, a name built from those two
    // alone would be the same for both files.
    DicomFileSpec second = first;
    const QString a = write(QStringLiteral("nouid/a.dcm"), first);
    const QString b = write(QStringLiteral("nouid/b.dcm"), second);
    EXPECT_NE(manager.getThumbnailFilePath(a), manager.getThumbnailFilePath(b));
    EXPECT_TRUE(ImageStorePath::isInside(cache, manager.getThumbnailFilePath(a)));
}

// Dimensions and colour of one compressed picture. Widths of 10 matter because QImage aligns rows
// to four bytes: 10 grey bytes take up 12, and 30 RGB bytes take up 32. Decoded rows copied as one
// block would then slip sideways from row to row.
struct Jpeg2000Case
{
    const char* name;
    bool colour;
    int rows;
    int columns;
};

class Jpeg2000Thumbnail : public Thumbnails, public ::testing::WithParamInterface<Jpeg2000Case>
{
};

TEST_P(Jpeg2000Thumbnail, IsDecodedWithoutShearOrLostColour)
{
    const Jpeg2000Case& c = GetParam();
    if (QStandardPaths::findExecutable(QStringLiteral("gdcmconv")).isEmpty())
        GTEST_SKIP() << "gdcmconv (libgdcm-tools) is not installed";
    DicomFileSpec spec = sized(c.rows, c.columns);
    spec.colour = c.colour;
    const QString plain = write(QStringLiteral("plain.dcm"), spec);
    const QString j2k = folder + QStringLiteral("/j2k.dcm");
    QByteArray output;
    ASSERT_TRUE(runProgram(QStringLiteral("gdcmconv"), {QStringLiteral("--j2k"), plain, j2k}, &output))
        << output.constData();

    // The box equals the image's own size, so no scaling blends neighbouring pixels before the
    // checks.
    const QImage image = manager.getTempThumbnailImage(j2k, QSize(c.columns, c.rows));
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(image.size(), QSize(c.columns, c.rows));
    // The JPEG 2000 path renders to one byte per grey pixel or interleaved RGB.
    EXPECT_EQ(image.format(), c.colour ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    // A shear grows with the row number and may leave the top rows looking right, so the check
    // runs over all rows.
    for (int row = 0; row < c.rows; ++row) {
        const QColor left = image.pixelColor(1, row);
        const QColor right = image.pixelColor(c.columns - 2, row);
        if (c.colour) {
            // The bounds leave room for small colour conversion errors yet catch exchanged
            // channels: with red and blue swapped, both checks on the left side would fail.
            EXPECT_GT(left.red(), 200) << "row " << row;
            EXPECT_LT(left.blue(), 60) << "row " << row;
            EXPECT_GT(right.blue(), 200) << "row " << row;
            EXPECT_LT(right.red(), 60) << "row " << row;
        } else {
            // value() is the largest of the three channels, which for a grey pixel is the grey
            // itself. Comparing red with blue then rules out a tint.
            EXPECT_LT(left.value(), right.value()) << "row " << row;
            EXPECT_EQ(left.red(), left.blue()) << "grey";
        }
    }
}

// A signed 16-bit NM image of small counts, JPEG 2000 compressed: its thumbnail is the picture
// the uncompressed image gives over its value range, not a flat grey (the whole signed range).
TEST_F(Thumbnails, Jpeg2000NuclearImageMatchesItsDecodedPicture)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gdcmconv")).isEmpty())
        GTEST_SKIP() << "gdcmconv (libgdcm-tools) is not installed";
    DicomFileSpec spec = sized(32, 32);
    spec.modality = "NM";
    // Signed values run from -32768 to 32767. Over a window that wide, a spread of 100 counts
    // covers 100 / 65536 × 255, less than one grey level.
    spec.with(DCM_PixelRepresentation, "1");
    const QString plain = write(QStringLiteral("nm_plain.dcm"), spec);
    const QString j2k = folder + QStringLiteral("/nm_j2k.dcm");
    QByteArray output;
    ASSERT_TRUE(runProgram(QStringLiteral("gdcmconv"), {QStringLiteral("--j2k"), plain, j2k}, &output))
        << output.constData();

    // The reference is rendered from the uncompressed file, so a fault in JPEG 2000 handling
    // cannot appear on both sides and cancel out.
    const QImage decoded = DBDataset::GenerateQImageFromDicom(plain, -1.0, -1.0, false);
    ASSERT_FALSE(decoded.isNull());
    const QImage thumbnail = manager.getTempThumbnailImage(j2k, QSize(32, 32));
    ASSERT_EQ(thumbnail.size(), decoded.size());
    // Collects the worst difference and judges it once after the loops; checking inside them could
    // print up to 32 × 32 = 1024 messages.
    int largest = 0;
    for (int y = 0; y < decoded.height(); ++y) {
        for (int x = 0; x < decoded.width(); ++x)
            largest = std::max(largest, std::abs(qGray(thumbnail.pixel(x, y)) - qGray(decoded.pixel(x, y))));
    }
    EXPECT_LE(largest, 2);
    // Dark on the left half, bright on the right, as the values are.
    EXPECT_LT(qGray(thumbnail.pixel(2, 16)), 40);
    // The fixed bounds on both halves keep two equally flat pictures from passing on the
    // difference alone.
    EXPECT_GT(qGray(thumbnail.pixel(29, 16)), 215);
}

// The 32-column rows need no padding. An error in row padding therefore fails the 10-column cases
// alone, while a general decoding error fails all three.
INSTANTIATE_TEST_SUITE_P(Jpeg2000, Jpeg2000Thumbnail,
                         ::testing::Values(Jpeg2000Case{"grey_odd_width", false, 12, 10},
                                           Jpeg2000Case{"grey", false, 32, 32},
                                           Jpeg2000Case{"colour_odd_width", true, 12, 10}),
                         [](const ::testing::TestParamInfo<Jpeg2000Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

// The fast thumbnail PNG writer: grey and RGB pictures of odd sizes (rows not a multiple of any
// word size, one-pixel edges) decode through Qt's reader to exactly the pixels written, keep their
// resolution, and any other format is left to the general writer.
TEST(ThumbnailPngWriter, GreyAndRgbPicturesDecodeToTheSamePixels)
{
    struct Case { QImage::Format format; int width; int height; };
    // The rows take 100, 1, 37, 297 and 3 bytes. All but the first are padded by QImage to a
    // multiple of four, and the encoder has to leave that padding out.
    const Case cases[] = {{QImage::Format_Grayscale8, 100, 75}, {QImage::Format_Grayscale8, 1, 1},
                          {QImage::Format_Grayscale8, 37, 1}, {QImage::Format_RGB888, 99, 64},
                          {QImage::Format_RGB888, 1, 13}};
    for (const Case& c : cases) {
        QImage picture(c.width, c.height, c.format);
        // The two axes differ so that an exchange of X and Y would show. 3937 dots per metre is
        // about 100 per inch.
        picture.setDotsPerMeterX(3937);
        picture.setDotsPerMeterY(2000);
        // Noise differs between the cases but repeats from run to run. For 100 × 75 the seed is
        // 12345 + 3100 + 75 = 15520.
        quint32 seed = 12345u + c.width * 31u + c.height;
        for (int y = 0; y < c.height; ++y) {
            // Fetched anew for each row, as a pointer simply moved on would write pixels into the
            // padding.
            uchar* row = picture.scanLine(y);
            const int bytes = c.width * (c.format == QImage::Format_RGB888 ? 3 : 1);
            for (int x = 0; x < bytes; ++x) {
                // A linear congruential step, where unsigned overflow wraps by definition.
                // Shifting right by 28 keeps the top four bits, so the noise lies between 0 and
                // 15.
                seed = seed * 1664525u + 1013904223u;
                // Smooth ramps with noise, so the "Up" filter sees both equal and differing rows.
                row[x] = uchar((x * 3 + y * 5 + (seed >> 28)) & 0xFF);
            }
        }
        const QByteArray png = ThumbnailPng::encode(picture);
        ASSERT_FALSE(png.isEmpty()) << c.width << "x" << c.height;
        QImage decoded;
        ASSERT_TRUE(decoded.loadFromData(png, "PNG")) << c.width << "x" << c.height;
        // Image equality includes the format, and Qt's reader may choose another one. Converting
        // back loses nothing, as both formats have 8 bits per channel.
        EXPECT_EQ(decoded.convertToFormat(c.format), picture) << c.width << "x" << c.height;
        EXPECT_EQ(decoded.dotsPerMeterX(), 3937);
        EXPECT_EQ(decoded.dotsPerMeterY(), 2000);
    }
    // Formats the writer does not handle come back empty.
    QImage argb(8, 8, QImage::Format_ARGB32);
    argb.fill(Qt::red);
    EXPECT_TRUE(ThumbnailPng::encode(argb).isEmpty());
}

// ---- multi-frame objects: one frame is read, whatever the object holds ----

namespace {

// A grey 16-bit object of `frames` frames, written with its pixel data streamed to the file (the
// test itself never holds them). Frame 0 is a ramp across and down; every other frame has values
// far above it, so a picture windowed over more than the first frame looks different.
bool writeFrames(const QString& path, const QByteArray& sopUid, int rows, int columns, int frames)
{
    DicomFileSpec spec;
    spec.studyUid = uniqueUid();
    spec.seriesUid = uniqueUid();
    spec.sopUid = sopUid;
    spec.rows = rows;
    spec.columns = columns;
    // Pixel data is left out here so that the element appended below is the sole one. The header
    // written by writeDicomFile must use the same encoding as the appended bytes.
    spec.withPixelData = false;
    spec.with(DCM_NumberOfFrames, QByteArray::number(frames));
    if (!writeDicomFile(path, spec))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::Append))
        return false;
    // Two bytes per pixel. The length field has 32 bits, so rows × columns × 2 × frames must stay
    // below 4 GiB; 512 × 512 × 2 × 200 = 104857600 fits.
    const quint32 frameBytes = quint32(rows) * quint32(columns) * 2;
    const quint32 length = frameBytes * quint32(frames);
    // (7FE0,0010) OW, explicit VR little endian: the last element of the data set.
    QByteArray header("\xE0\x7F\x10\x00OW\x00\x00", 8);
    // Lowest byte first: 104857600 is 0x06400000 and goes out as 00 00 40 06. The header's
    // explicit count of 8 is needed because its zero bytes would end a C string early.
    for (int shift = 0; shift < 32; shift += 8)
        header.append(char((length >> shift) & 0xFF));
    if (file.write(header) != header.size())
        return false;
    // One buffer serves all frames. It may start uninitialised because the loops set each pixel
    // before the write.
    QByteArray frame(int(frameBytes), Qt::Uninitialized);
    for (int f = 0; f < frames; ++f) {
        auto* values = reinterpret_cast<quint16*>(frame.data());
        // At 512 × 512, frame 0 runs from 0 to 511 × 8 + 511 = 4599, while later frames lie
        // between 30000 and 38999. A window over both would darken the first frame.
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c)
                values[r * columns + c] = f == 0 ? quint16(c * 8 + r) : quint16(30000 + (r * 7 + c + f * 13) % 9000);
        }
        if (file.write(frame) != frame.size())
            return false;
    }
    // Flushing brings a late write error into the return value; the close in the destructor could
    // not report it.
    return file.flush();
}

// The child picks the route by these names and puts them into cache folders and picture files,
// which the parent opens by the same names.
const char* const kThumbnailRoutes[] = {"import", "received", "cached", "temporary"};

} // namespace

// Makes the thumbnails of a file every way there is (the import's stored one, a received file's,
// the loaders' cached and temporary ones) into `out`, first of a small warm-up file, and prints
// how much the peak resident memory grew over those of the second file, in KiB.
ZEROVA_TEST_CHILD(thumbnailsEveryWay)
{
    const QString warmUp = args.value(0);
    const QString measured = args.value(1);
    const QString out = args.value(2);
    ThumbnailManager manager;
    const auto everyWay = [&](const QString& path, const QString& tag) {
        for (const char* route : kThumbnailRoutes) {
            const QString name = QLatin1String(route);
            // A cache folder for each route, so that a PNG left by one cannot spare the next its
            // decoding.
            manager.setCacheDirectory(out + QStringLiteral("/cache_") + name);
            // generateThumbnail returns a path, so its two routes load the picture back; an empty
            // path leaves the image null and ends the run below. The received route passes UIDs as
            // arguments, the last one ending in the tag, so the two files do not share an
            // identity.
            QImage image;
            if (name == QLatin1String("import"))
                image.load(manager.generateThumbnail(path, QSize(100, 100)));
            else if (name == QLatin1String("received"))
                image.load(manager.generateThumbnail(path, QSize(100, 100), QStringLiteral("1.2.3"),
                                                     QStringLiteral("1.2.3.4"), QStringLiteral("1.2.3.4.") + tag));
            else if (name == QLatin1String("cached"))
                image = manager.getThumbnailImage(path);
            else
                image = manager.getTempThumbnailImage(path, QSize(100, 100));
            if (image.isNull() || !image.save(QStringLiteral("%1/%2_%3.png").arg(out, tag, name)))
                return false;
        }
        return true;
    };
    // The small file goes first so that one-time costs, such as loading decoders, are already in
    // the first reading. Exit codes 2 and 3 tell which file failed.
    if (!everyWay(warmUp, QStringLiteral("1")))
        return 2;
    struct rusage before, after;
    ::getrusage(RUSAGE_SELF, &before);
    if (!everyWay(measured, QStringLiteral("2")))
        return 3;
    ::getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is a high-water mark, counted in KiB on Linux, and does not fall when memory is
    // freed. The difference is zero if the second file needs no more than the peak already
    // reached.
    std::printf("growth %ld\n", after.ru_maxrss - before.ru_maxrss);
    std::fflush(stdout);
    return 0;
}

struct MultiFrameCase
{
    const char* name;
    const char* converter; // program turning the native file into the compressed one; none: native
    // Placed before the input and output paths on the converter's command line.
    QStringList options;
    int rows;
    int columns;
    int frames;
};

// Without this, gtest would print the raw bytes of the struct.
void PrintTo(const MultiFrameCase& c, std::ostream* out)
{
    *out << c.name;
}

class MultiFrameThumbnail : public Thumbnails, public ::testing::WithParamInterface<MultiFrameCase>
{
};

// A multi-frame object's thumbnails are those of its first frame alone (the same picture as an
// object holding only that frame), and making them costs about one frame of memory, not the
// object's pixel data.
TEST_P(MultiFrameThumbnail, IsMadeFromTheFirstFrameWithinOneFramesMemory)
{
    const MultiFrameCase& c = GetParam();
    if (c.converter && QStandardPaths::findExecutable(QLatin1String(c.converter)).isEmpty())
        GTEST_SKIP() << c.converter << " is not installed";
    const QString single = folder + QStringLiteral("/single.dcm");
    const QString multi = folder + QStringLiteral("/multi.dcm");
    ASSERT_TRUE(writeFrames(single, uniqueUid(), c.rows, c.columns, 1));
    ASSERT_TRUE(writeFrames(multi, uniqueUid(), c.rows, c.columns, c.frames));
    if (c.converter) {
        for (const QString& path : {single, multi}) {
            const QString plain = path + QStringLiteral(".plain");
            // The native file moves aside so that the compressed one takes over its path. The code
            // below then need not know whether a conversion took place.
            ASSERT_TRUE(QFile::rename(path, plain));
            QByteArray output;
            ASSERT_TRUE(runProgram(QLatin1String(c.converter), c.options + QStringList{plain, path}, &output))
                << output.constData();
            QFile::remove(plain);
        }
    }
    const QString out = folder + QStringLiteral("/out");
    ASSERT_TRUE(QDir().mkpath(out));
    // Peak memory belongs to a whole process, and earlier tests may have raised it here already,
    // so the measuring is done in a fresh child.
    const ChildResult result = runChild(QStringLiteral("thumbnailsEveryWay"), {single, multi, out}, {}, 300000);
    ASSERT_EQ(result.exitCode, 0) << result.stdOut.constData() << result.stdErr.constData();
    // Cuts from the marker to the end of its line, as other output may surround it. mid(7) then
    // skips the seven characters of "growth ".
    const QByteArray line = result.stdOut.mid(result.stdOut.indexOf("growth ")).split('\n').first();
    bool ok = false;
    const qint64 growthKiB = line.mid(7).toLongLong(&ok);
    ASSERT_TRUE(ok) << result.stdOut.constData();

    // Native case: 512 × 512 × 2 × 200 / 1024 = 102400 KiB, which allows a growth below 12800 KiB.
    // The 40-frame case is the tightest, with 20480 / 8 = 2560 KiB, or five frames of 512 KiB.
    const qint64 decodedKiB = qint64(c.rows) * c.columns * 2 * c.frames / 1024;
    std::printf("%s: %d frames, %lld KiB of pixel data, peak memory grew by %lld KiB\n", c.name, c.frames,
                (long long)decodedKiB, (long long)growthKiB);
    EXPECT_LT(growthKiB, decodedKiB / 8) << "more than the first frame was decoded";
    for (const char* route : kThumbnailRoutes) {
        // Prefix 1 is the single-frame file and prefix 2 the multi-frame one, following the tags
        // used in the child.
        const QImage first(QStringLiteral("%1/1_%2.png").arg(out, QLatin1String(route)));
        const QImage measured(QStringLiteral("%1/2_%2.png").arg(out, QLatin1String(route)));
        ASSERT_FALSE(first.isNull()) << route;
        EXPECT_EQ(measured.convertToFormat(QImage::Format_RGB32), first.convertToFormat(QImage::Format_RGB32))
            << route << ": not the first frame's picture";
    }
}

// Frame counts must stay well above 8: the limit is an eighth of all frames, so at 8 it would
// equal the one frame that has to be decoded.
INSTANTIATE_TEST_SUITE_P(
    MultiFrame, MultiFrameThumbnail,
    ::testing::Values(MultiFrameCase{"native", nullptr, {}, 512, 512, 200},
                      MultiFrameCase{"rle", "dcmcrle", {}, 512, 512, 200},
                      MultiFrameCase{"jpeg_lossless", "dcmcjpeg", {}, 512, 512, 60},
                      MultiFrameCase{"jpeg2000", "gdcmconv", {QStringLiteral("--j2k")}, 512, 512, 40}),
    [](const ::testing::TestParamInfo<MultiFrameCase>& info) { return std::string(info.param.name); });
