// The print job: print files against dcm2pnm, the job's private folder, and pages painted into
// images and PDFs (read back with pdftoppm) with their frames, corner texts and scale ruler.
#include "FilmFixtures.h"
#include "TestSupport.h"

#include "data/DBDataset.h"
#include "film/FilmPrintJob.h"
#include "foundation/GlobalConfig.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>
#include <algorithm>
#include <cmath>

using namespace filmtest;

namespace {

QString workDir()
{
    static QString dir = [] {
        const QString d = zerova::test::testRoot() + QStringLiteral("/film-job");
        QDir().mkpath(d);
        return d;
    }();
    return dir;
}

// Pictures to look at: kept in $ZEROVA_FILM_SHOTS when set (the test root goes with the test).
QString shotPath(const QString& name)
{
    const QString dir = qEnvironmentVariable("ZEROVA_FILM_SHOTS");
    return (dir.isEmpty() ? workDir() : dir) + QLatin1Char('/') + name;
}

std::unique_ptr<DBDataset> load(const QString& path) { return std::unique_ptr<DBDataset>(DBDataset::LoadFromFile(path)); }

std::unique_ptr<DBDataset> makeImage(const QString& name, const ImageSpec& spec)
{
    const QString path = workDir() + QLatin1Char('/') + name;
    if (!writeImage(path, spec))
        return nullptr;
    return load(path);
}

struct FileCase {
    const char* name;
    Kind kind;
    double center;
    double width;
    bool flipH;
    bool flipV;
    bool invert;
};

class PrintFiles : public ::testing::TestWithParam<FileCase> {};

// Each print file holds exactly what DCMTK's own renderer makes of the source with the cell's
// window, mirroring and polarity.
TEST_P(PrintFiles, EqualDcm2pnmOfTheSource)
{
    const FileCase& c = GetParam();
    ImageSpec spec;
    spec.kind = c.kind;
    auto image = makeImage(QStringLiteral("%1.dcm").arg(QString::fromLatin1(c.name)), spec);
    ASSERT_TRUE(image);
    FilmPrintJob job;
    job.setLayout(1, 1);
    job.addImage({image.get(), c.width, c.center, c.flipH, c.flipV, c.invert, QPoint(), 1.0});
    const QList<QString> files = job.createTempDicomFiles();
    ASSERT_EQ(files.size(), 1);
    int rows = 0, cols = 0;
    const QByteArray printed = pixelBytes(files[0], &rows, &cols);
    ASSERT_EQ(printed.size(), spec.rows * spec.columns);
    EXPECT_EQ(rows, spec.rows);
    EXPECT_EQ(cols, spec.columns);

    QStringList args{QStringLiteral("+Ww"), QString::number(c.center), QString::number(c.width)};
    // dcm2pnm takes one flip option: the last given wins.
    if (c.flipH && c.flipV)
        args << QStringLiteral("+Lhv");
    else if (c.flipH)
        args << QStringLiteral("+Lh");
    else if (c.flipV)
        args << QStringLiteral("+Lv");
    if (c.invert)
        args << QStringLiteral("+P");
    const QString pnm = workDir() + QStringLiteral("/%1.pnm").arg(QString::fromLatin1(c.name));
    args << QStringLiteral("+op") << image->filePath << pnm;
    QByteArray log;
    ASSERT_EQ(run(QStringLiteral("dcm2pnm"), args, &log), 0) << log.constData();
    Gray reference;
    ASSERT_TRUE(readPnm(pnm, reference));
    ASSERT_EQ(reference.width, spec.columns);
    ASSERT_EQ(reference.height, spec.rows);
    if (reference.channels == 1) {
        EXPECT_EQ(printed, QByteArray(reinterpret_cast<const char*>(reference.pixels.data()), printed.size()));
    } else {
        // Colour sources print as their luminance.
        int worst = 0;
        for (int i = 0; i < printed.size(); ++i) {
            const unsigned char* p = &reference.pixels[size_t(i) * 3];
            const int luminance = int(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] + 0.5);
            worst = std::max(worst, std::abs(luminance - int(uchar(printed[i]))));
        }
        EXPECT_LE(worst, 2);
    }

    // The attributes of a plain 8-bit grey hardcopy image, patient texts in UTF-8.
    QByteArray dump;
    ASSERT_EQ(run(QStringLiteral("dcmdump"), {QStringLiteral("+U8"), files[0]}, &dump), 0);
    const QString text = QString::fromUtf8(dump);
    EXPECT_TRUE(text.contains(QStringLiteral("HardcopyGrayscaleImageStorage"))) << dump.constData();
    EXPECT_TRUE(text.contains(QStringLiteral("[MONOCHROME2]")));
    EXPECT_TRUE(text.contains(QStringLiteral("[ISO_IR 192]")));
    EXPECT_TRUE(text.contains(QStringLiteral("[张^三]")));
    EXPECT_TRUE(text.contains(QStringLiteral("(0028,0100) US 8")));
    EXPECT_TRUE(text.contains(QStringLiteral("(0028,0002) US 1")));
    EXPECT_FALSE(text.contains(QStringLiteral("(0008,0018) UI [1.2.840.10008.")));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, PrintFiles,
    ::testing::Values(FileCase{"ct", Kind::SignedCT, 40, 400, false, false, false},
                      FileCase{"ct_flipped_inverted", Kind::SignedCT, 100, 1000, true, false, true},
                      FileCase{"ct_flipped_vertically", Kind::SignedCT, -200, 700, false, true, false},
                      FileCase{"eight_bit", Kind::Unsigned8, 128, 256, true, true, false},
                      FileCase{"monochrome1", Kind::Monochrome1, 100, 120, false, false, false},
                      FileCase{"monochrome1_inverted", Kind::Monochrome1, 100, 120, false, true, true},
                      FileCase{"rgb", Kind::Rgb, 127.5, 256, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrintFolder, IsPrivateNumberedByPageAndGoesWithTheJob)
{
    ImageSpec spec;
    auto a = makeImage(QStringLiteral("a.dcm"), spec);
    auto b = makeImage(QStringLiteral("b.dcm"), spec);
    auto c = makeImage(QStringLiteral("c.dcm"), spec);
    ASSERT_TRUE(a && b && c);
    QFile::remove(b->filePath); // gone since it was loaded

    // A folder left by a run that crashed, and one that a living job holds.
    const QString root = FilmPrintJob::printTempRoot();
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/job-crashed")));
    QFile leftover(root + QStringLiteral("/job-crashed/print_0.dcm"));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/job-living")));
    QLockFile living(root + QStringLiteral("/job-living/.job.lock"));
    ASSERT_TRUE(living.tryLock(0));

    QString folder;
    {
        FilmPrintJob job;
        job.setLayoutFormat(QStringLiteral("ROW\\1,2"));
        QSignalSpy progress(&job, &FilmPrintJob::progressChanged);
        for (DBDataset* d : {a.get(), b.get(), c.get(), a.get(), c.get()})
            job.addImage({d, 400, 40, false, false, false, QPoint(), 1.0});
        const QList<QString> files = job.createTempDicomFiles();
        // Three cells: three attempts, the missing file leaves a gap in the numbering.
        EXPECT_EQ(progress.count(), 3);
        ASSERT_EQ(files.size(), 2);
        EXPECT_EQ(QFileInfo(files[0]).fileName(), QStringLiteral("print_0.dcm"));
        EXPECT_EQ(QFileInfo(files[1]).fileName(), QStringLiteral("print_2.dcm"));
        EXPECT_EQ(job.skippedImageCount(), 1);
        folder = job.printFolder();
        EXPECT_TRUE(folder.startsWith(root));
        EXPECT_EQ(QFileInfo(folder).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                     QFileDevice::WriteGroup | QFileDevice::WriteOther |
                                                     QFileDevice::ExeGroup | QFileDevice::ExeOther),
                  QFileDevice::Permissions());
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/job-crashed")));
        EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/job-living")));

        // A second run first drops the files of the first.
        const QString firstFolder = folder;
        const QList<QString> again = job.createTempDicomFiles();
        ASSERT_EQ(again.size(), 2);
        EXPECT_FALSE(QFileInfo::exists(files[0]) && firstFolder != job.printFolder());
        folder = job.printFolder();
    }
    EXPECT_FALSE(QFileInfo::exists(folder));
    living.unlock();
}

// --- pages -------------------------------------------------------------------------------

// Finds the ruler's spine: the longest run of bright pixels in a column near the right edge of
// a cell whose image is black.
int longestBrightRun(const QImage& page, int x, int y0, int y1)
{
    int best = 0, run = 0;
    for (int y = y0; y < y1; ++y) {
        if (qGray(page.pixel(x, y)) > 200) {
            best = std::max(best, ++run);
        } else {
            run = 0;
        }
    }
    return best;
}

int rulerLength(const QImage& page, const QRect& cell)
{
    int best = 0;
    for (int x = cell.center().x(); x < cell.right(); ++x)
        best = std::max(best, longestBrightRun(page, x, cell.top() + 2, cell.bottom() - 2));
    return best;
}

// Bands of rows holding bright text pixels in the given area (top to bottom).
QList<QPair<int, int>> textBands(const QImage& page, const QRect& area)
{
    QList<QPair<int, int>> bands;
    int start = -1;
    for (int y = area.top(); y <= area.bottom() + 1; ++y) {
        bool bright = false;
        if (y <= area.bottom())
            for (int x = area.left(); x <= area.right() && !bright; ++x) {
                const QRgb p = page.pixel(x, y);
                bright = qRed(p) > 120 && qGreen(p) < 90 && qBlue(p) < 90; // the red corner text
            }
        if (bright && start < 0)
            start = y;
        if (!bright && start >= 0) {
            bands.append({start, y - 1});
            start = -1;
        }
    }
    return bands;
}

class PageRendering : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Corner texts: two lines at the top left (name, then ID).
        const QString configDir =
            QFileInfo(GlobalConfig::configFilePathFor(QCoreApplication::applicationName())).absolutePath();
        QDir().mkpath(configDir);
        QFile cfg(configDir + QStringLiteral("/print_annotation.cfg"));
        ASSERT_TRUE(cfg.open(QIODevice::WriteOnly | QIODevice::Truncate));
        cfg.write("[General]\nFontSize=20\nFontFace=Noto Sans CJK SC\nFontColor=red\nDrawRuler=true\n"
                  "[LeftTop]\nRowCount=2\n[LeftTopRow1]\nitemCount=1\nitem1=0010|0010\n"
                  "[LeftTopRow2]\nitemCount=1\nprefix1=ID: \nitem1=0010|0020\n");
        cfg.close();
        ImageSpec spec;
        spec.rows = 256;
        spec.columns = 256;
        spec.spacing = 0.5; // 128 mm square
        spec.flat = true;   // -500 HU: black in a soft-tissue window
        image = makeImage(QStringLiteral("page.dcm"), spec);
        ASSERT_TRUE(image);
    }
    void TearDown() override
    {
        const QString configDir =
            QFileInfo(GlobalConfig::configFilePathFor(QCoreApplication::applicationName())).absolutePath();
        QFile::remove(configDir + QStringLiteral("/print_annotation.cfg"));
    }
    PrintImageInfo info() const { return {image.get(), 400, 40, false, false, false, QPoint(), 1.0}; }

    // The page's own expectations for one cell: the drawn image is the cell less the inset,
    // square; the ruler is 50 mm of that drawing.
    static double expectedRuler(const QRect& cell, double scale)
    {
        const int inset = int(std::lround(10 * scale));
        const int side = std::min(cell.width() - inset, cell.height() - inset);
        return 50.0 / 0.5 * side / 256.0;
    }

    std::unique_ptr<DBDataset> image;
};

TEST_F(PageRendering, DrawsTheLayoutsCellsFramesAndLeavesEmptyCellsUntouched)
{
    FilmPrintJob job;
    job.setLayoutFormat(QStringLiteral("ROW\\1,2"));
    EXPECT_EQ(job.getRows(), 2);
    EXPECT_EQ(job.getCols(), 2);
    job.addImage(info());
    job.addImage(info());
    const QImage page = job.renderPrintPage(QSize(600, 800));
    page.save(shotPath(QStringLiteral("page_row12.png")));
    // The top cell spans the page: black image in its middle, grey frame on its edges.
    EXPECT_LT(qGray(page.pixel(300, 200)), 30);
    EXPECT_EQ(page.pixel(0, 200), QColor(Qt::gray).rgb());
    EXPECT_EQ(page.pixel(599, 200), QColor(Qt::gray).rgb());
    EXPECT_EQ(page.pixel(300, 399), QColor(Qt::gray).rgb());
    // The second image is in the lower left cell; the lower right cell stays white.
    EXPECT_LT(qGray(page.pixel(150, 600)), 30);
    EXPECT_EQ(page.pixel(299, 600), QColor(Qt::gray).rgb());
    EXPECT_EQ(page.pixel(450, 600), qRgb(255, 255, 255));
    EXPECT_EQ(page.pixel(599, 600), qRgb(255, 255, 255));
    // The wide top cell: the 390 px image stands in its middle, and the ruler along the
    // image's right edge (not on the white paper beside it) is 50 mm of it.
    const QRect topImage(105, 5, 390, 390);
    EXPECT_NEAR(rulerLength(page, topImage), 50.0 / 0.5 * 390 / 256, 5.0);

    FilmPrintJob empty;
    const QImage blank = empty.renderPrintPage(QSize(50, 40));
    EXPECT_EQ(blank.size(), QSize(50, 40));
    EXPECT_EQ(blank.pixel(25, 20), qRgb(255, 255, 255));
}

class PageAtResolution : public PageRendering, public ::testing::WithParamInterface<int> {};

// At 72 and 600 dpi, into an image and into a PDF read back with pdftoppm: the ruler measures
// 50 mm of the drawn image, and the two text lines lie apart, inside the cell.
TEST_P(PageAtResolution, RulerMeasuresFiftyMillimetresAndTextLinesStayApart)
{
    const int dpi = GetParam();
    const double scale = std::max(1.0, dpi / 96.0);
    const QSize size(dpi * 3, dpi * 4); // 3 x 4 inch, one cell
    const QRect cell(0, 0, size.width(), size.height());

    FilmPrintJob job;
    job.setLayout(1, 1);
    job.addImage(info());
    QImage page(size, QImage::Format_RGB32);
    page.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    page.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    // A black sheet: the white ruler and the red text stand out from it and from the image.
    page.fill(Qt::black);
    {
        QPainter painter(&page);
        job.renderToPainter(&painter, cell);
    }
    page.save(shotPath(QStringLiteral("page_%1dpi.png").arg(dpi)));

    const QString pdfPath = workDir() + QStringLiteral("/page_%1dpi.pdf").arg(dpi);
    {
        QPdfWriter pdf(pdfPath);
        pdf.setResolution(dpi);
        pdf.setPageSize(QPageSize(QSizeF(3, 4), QPageSize::Inch));
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&pdf);
        painter.fillRect(painter.viewport(), Qt::black);
        job.renderToPainter(&painter, painter.viewport());
    }
    const QString prefix = shotPath(QStringLiteral("pdf_%1dpi").arg(dpi));
    ASSERT_EQ(run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"),
                                               QStringLiteral("-singlefile"), pdfPath, prefix}),
              0);
    const QImage fromPdf(prefix + QStringLiteral(".png"));
    ASSERT_FALSE(fromPdf.isNull());
    ASSERT_LE(std::abs(fromPdf.width() - size.width()), 1);

    const double expected = expectedRuler(cell, scale);
    for (const QImage* picture : {static_cast<const QImage*>(&page), &fromPdf}) {
        const QImage rgb = picture->convertToFormat(QImage::Format_RGB32);
        const QRect area(0, 0, std::min(rgb.width(), size.width()), std::min(rgb.height(), size.height()));
        EXPECT_NEAR(rulerLength(rgb, area), expected, 3.0 + 2.0 * scale) << dpi << " dpi";
        // The two red lines of the top-left corner, in the upper half of the cell.
        const QList<QPair<int, int>> bands = textBands(rgb, QRect(0, 0, area.width() / 2, area.height() / 2));
        ASSERT_EQ(bands.size(), 2) << dpi << " dpi";
        EXPECT_LT(bands[0].second + 1, bands[1].first) << "lines overlap at " << dpi << " dpi";
        EXPECT_GE(bands[0].first, 1) << "the first line leaves the cell at " << dpi << " dpi";
    }
}

INSTANTIATE_TEST_SUITE_P(Dpi, PageAtResolution, ::testing::Values(72, 600));

TEST_F(PageRendering, LocalPrintReportsMissingPrinterAndImages)
{
    FilmPrintJob job;
    QSignalSpy errors(&job, &FilmPrintJob::errorOccurred);
    EXPECT_FALSE(job.executeLocalPrint(nullptr));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.takeFirst().at(0).toString(), QStringLiteral("打印机无效"));
}

} // namespace
