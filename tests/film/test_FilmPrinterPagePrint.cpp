// Printing on the film printer page: the local print and the preview written to PDF through the
// print preview dialog (a timer switches its printer to PDF and prints) for a 2 x 2 and a row
// page, portrait and landscape, converted with pdftoppm and saved for a look; the remote print to
// DCMTK's print SCP on loopback (film box, image boxes and hardcopy images against the toolbar,
// the page layout and the cells' windows, flips and inversion; no print file left), a printer
// that is no longer configured, and a print the printer refuses.
#include "DatabaseFixtures.h"
#include "FilmFixtures.h"
#include "FilmPageFixtures.h"
#include "TestSupport.h"
#include "Viewer2DPageFixtures.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "film/FilmLayoutManager.h"
#include "film/FilmPrintConfigDialog.h"
#include "film/FilmPrintJob.h"
#include "film/FilmPrintToolbar.h"
#include "film/FilmPrinterPage.h"
#include "foundation/GlobalConfig.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QSpinBox>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <map>

using namespace filmpagetest;
using zerova::test::pumpFor;

namespace {

QString outFolder()
{
#ifdef ZEROVA_SCREENSHOT_DIR
    const QString dir = QStringLiteral(ZEROVA_SCREENSHOT_DIR);
#else
    const QString dir = zerova::test::testRoot() + QStringLiteral("/shots");
#endif
    QDir().mkpath(dir);
    return dir;
}

// Runs `start` while a timer waits for the preview dialog, switches its printer to a PDF file,
// prints and closes it. The page as pdftoppm draws it at 40 dpi (null when anything failed).
QImage printThroughPreview(const std::function<void()>& start, const QString& name, bool* landscape = nullptr)
{
    const QString pdf = outFolder() + QLatin1Char('/') + name + QStringLiteral(".pdf");
    QFile::remove(pdf);
    bool printed = false;
    QTimer timer;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        if (!dialog || printed)
            return;
        auto* preview = dialog->findChild<QPrintPreviewWidget*>();
        if (!preview)
            return;
        QPrinter* printer = dialog->printer();
        if (landscape)
            *landscape = printer->pageLayout().orientation() == QPageLayout::Landscape;
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        preview->print();
        printed = true;
        dialog->accept();
    });
    timer.start();
    start();
    timer.stop();
    if (!printed || !QFile::exists(pdf))
        return {};
    const QString png = outFolder() + QLatin1Char('/') + name;
    if (filmtest::run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("40"), QStringLiteral("-png"),
                                                    QStringLiteral("-singlefile"), pdf, png}) != 0)
        return {};
    return QImage(png + QStringLiteral(".png"));
}

// Mean grey level of a rectangle given in fractions of the picture.
double meanGrey(const QImage& image, double x0, double y0, double x1, double y1)
{
    double sum = 0;
    int n = 0;
    for (int y = int(y0 * image.height()); y < int(y1 * image.height()); ++y)
        for (int x = int(x0 * image.width()); x < int(x1 * image.width()); ++x) {
            sum += qGray(image.pixel(x, y));
            ++n;
        }
    return n ? sum / n : -1;
}

class FilmPrinting : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zerova::test::resetStudyDatabase();
        GlobalConfig::instance()->setPrinterList({});
        film = makeFilmSeries(QStringLiteral("print"), 10, 128);
        ASSERT_EQ(film.files.size(), 10);
        page = shownPage(film.seriesId);
        ASSERT_NE(page, nullptr);
    }
    void TearDown() override { page.reset(); }

    void useLayout(const QString& format)
    {
        Q_EMIT page->printToolbar()->applyToAllRequested(format);
        pumpFor(50);
    }

    FilmSeries film;
    std::unique_ptr<FilmPrinterPage> page;
};

TEST_F(FilmPrinting, LocalPrintAndPreviewWriteThePageShown)
{
    struct Case {
        const char* name;
        const char* format;
        bool landscape;
        // Centres of the cells that hold an image, in fractions of the page.
        QList<QPointF> filled;
    };
    const QList<Case> cases = {
        {"film_local_2x2_portrait", "STANDARD\\2,2", false,
         {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}}},
        {"film_local_row12_landscape", "ROW\\1,2", true, {{0.5, 0.25}, {0.25, 0.75}, {0.75, 0.75}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useLayout(QString::fromLatin1(c.format));
        page->printToolbar()->setHorizontal(c.landscape);
        bool landscape = !c.landscape;
        const QImage local = printThroughPreview([&] { FilmPrinterPageTestAccess::localPrint(page.get()); },
                                                 QString::fromLatin1(c.name), &landscape);
        ASSERT_FALSE(local.isNull());
        EXPECT_EQ(landscape, c.landscape);
        EXPECT_EQ(local.width() > local.height(), c.landscape);
        // Each cell holds an image (the phantom's grey body, not white paper) at its centre.
        for (const QPointF& p : c.filled)
            EXPECT_LT(meanGrey(local, p.x() - 0.03, p.y() - 0.03, p.x() + 0.03, p.y() + 0.03), 200)
                << "cell at " << p.x() << "," << p.y();

        const QString previewName = QString::fromLatin1(c.name).replace(QStringLiteral("local"), QStringLiteral("preview"));
        const QImage preview = printThroughPreview([&] { FilmPrinterPageTestAccess::preview(page.get()); }, previewName);
        ASSERT_FALSE(preview.isNull());
        EXPECT_EQ(preview.width() > preview.height(), c.landscape);
        for (const QPointF& p : c.filled)
            EXPECT_LT(meanGrey(preview, p.x() - 0.03, p.y() - 0.03, p.x() + 0.03, p.y() + 0.03), 200)
                << "preview cell at " << p.x() << "," << p.y();
    }
}

TEST_F(FilmPrinting, RemotePrintSendsThePageAsShown)
{
    filmtest::PrintServer server(zerova::test::testRoot() + QStringLiteral("/film-page-print"));
    ASSERT_TRUE(server.ready) << server.log().toStdString();
    PrinterConfig printer = server.printer();
    printer.name = QStringLiteral("胶片机");
    GlobalConfig::instance()->setPrinterList({printer});
    page->setPrinterList({printer.name});

    // Row layout 1,2 on 10 x 12 inch film, landscape, two copies; the first cell at its own
    // window, every cell mirrored left-right and inverted.
    useLayout(QStringLiteral("ROW\\1,2"));
    page->printToolbar()->setFilmSize(FilmSize::Size10x12In);
    page->printToolbar()->setHorizontal(true);
    for (QSpinBox* box : page->printToolbar()->findChildren<QSpinBox*>())
        box->setValue(2);
    ASSERT_EQ(page->printToolbar()->getCopies(), 2);
    SlicerView* first = page->layoutArea()->getView(page->layoutArea()->getCellViewIndices().at(0));
    QTest::mouseClick(first, Qt::LeftButton, {}, first->rect().center());
    pumpFor(50);
    Q_EMIT page->printToolbar()->windowChanged(2000, 500);
    page->layoutArea()->flipAllViewsLR();
    Q_EMIT page->printToolbar()->inversionChanged(true);
    pumpFor(50);

    {
        BoxAnswerer ok(QMessageBox::Ok);
        FilmPrinterPageTestAccess::remotePrint(page.get(), printer.name);
        ASSERT_EQ(ok.texts.size(), 1) << server.log().toStdString();
        EXPECT_EQ(ok.texts.at(0), QStringLiteral("远程打印任务发送成功")) << server.log().toStdString();
    }
    QThread::msleep(200);
    QList<filmtest::StoredPrint> prints;
    std::map<QString, double> means;
    std::map<QString, filmtest::Gray> images;
    filmtest::readStore(server.dir, prints, means, &images);
    ASSERT_EQ(prints.size(), 1);
    const filmtest::StoredPrint& sp = prints.at(0);
    EXPECT_EQ(sp.displayFormat, QStringLiteral("STANDARD\\2,2")); // the row layout's bounding grid
    EXPECT_EQ(sp.sizeId, QStringLiteral("10INX12IN"));
    EXPECT_EQ(sp.orientation, QStringLiteral("LANDSCAPE"));
    ASSERT_EQ(sp.boxes.size(), 3);
    EXPECT_TRUE(server.log().contains(QStringLiteral("(2000,0010) IS [2]")));
    // Box 1 (top band) holds the first image at 2000/500, boxes 3 and 4 the next ones at 400/40.
    // Inverted: the air around the body is white; mirrored: the slice marks are on the right.
    std::map<int, filmtest::Gray> byPosition;
    for (const filmtest::StoredBox& b : sp.boxes) {
        ASSERT_TRUE(images.count(b.imageUid));
        byPosition[b.position] = images[b.imageUid];
    }
    ASSERT_EQ(byPosition.size(), 3u);
    ASSERT_TRUE(byPosition.count(1) && byPosition.count(3) && byPosition.count(4));
    auto at = [](const filmtest::Gray& g, double fx, double fy) {
        return int(g.pixels[size_t(int(fy * g.height)) * size_t(g.width) + size_t(int(fx * g.width))]);
    };
    for (const auto& [position, g] : byPosition) {
        SCOPED_TRACE(position);
        ASSERT_EQ(g.width, 128);
        EXPECT_GT(at(g, 0.02, 0.5), 240);          // air, inverted
        EXPECT_LT(at(g, 0.985, 0.045), 40);        // first slice mark, mirrored to the right, inverted
    }
    const int bodyOwnWindow = at(byPosition[3], 0.55, 0.75);
    const int bodyWide = at(byPosition[1], 0.55, 0.75);
    EXPECT_NEAR(bodyOwnWindow, 255 - 129, 12); // 45 HU at 400/40, inverted
    EXPECT_NEAR(bodyWide, 255 - 69, 12);       // 45 HU at 2000/500, inverted
    // No print file is left behind.
    QDirIterator left(FilmPrintJob::printTempRoot(), {QStringLiteral("*.dcm")}, QDir::Files,
                      QDirIterator::Subdirectories);
    EXPECT_FALSE(left.hasNext()) << left.next().toStdString();

    // A print the printer refuses (a film size it does not offer) is reported as failed.
    page->printToolbar()->setFilmSize(FilmSize::Size8x10In);
    {
        BoxAnswerer ok(QMessageBox::Ok);
        FilmPrinterPageTestAccess::remotePrint(page.get(), printer.name);
        ASSERT_EQ(ok.texts.size(), 1);
        EXPECT_EQ(ok.titles.at(0), QStringLiteral("打印失败"));
        EXPECT_NE(ok.texts.at(0), QStringLiteral("远程打印任务发送成功"));
        EXPECT_FALSE(ok.texts.at(0).isEmpty());
    }
    QDirIterator afterRefusal(FilmPrintJob::printTempRoot(), {QStringLiteral("*.dcm")}, QDir::Files,
                              QDirIterator::Subdirectories);
    EXPECT_FALSE(afterRefusal.hasNext());

    // A printer that is no longer configured.
    GlobalConfig::instance()->setPrinterList({});
    {
        BoxAnswerer ok(QMessageBox::Ok);
        FilmPrinterPageTestAccess::remotePrint(page.get(), printer.name);
        ASSERT_EQ(ok.texts.size(), 1);
        EXPECT_EQ(ok.titles.at(0), QStringLiteral("错误"));
        EXPECT_EQ(ok.texts.at(0), QStringLiteral("找不到所选打印机配置: 胶片机"));
    }

    // An image of the page whose file is gone gets no print file: nothing is sent, and the box
    // names the file instead of a partial film reported as printed.
    GlobalConfig::instance()->setPrinterList({printer});
    page->printToolbar()->setFilmSize(FilmSize::Size10x12In);
    const QString gone = page->filmImages()->GetSlicer(1)->filePath;
    ASSERT_TRUE(QFile::remove(gone));
    {
        BoxAnswerer ok(QMessageBox::Ok);
        FilmPrinterPageTestAccess::remotePrint(page.get(), printer.name);
        ASSERT_EQ(ok.texts.size(), 1);
        EXPECT_EQ(ok.titles.at(0), QStringLiteral("错误"));
        EXPECT_TRUE(ok.texts.at(0).contains(gone)) << ok.texts.at(0).toStdString();
    }
    QThread::msleep(200);
    QList<filmtest::StoredPrint> after;
    filmtest::readStore(server.dir, after, means);
    EXPECT_EQ(after.size(), 1);
    QDirIterator none(FilmPrintJob::printTempRoot(), {QStringLiteral("*.dcm")}, QDir::Files,
                      QDirIterator::Subdirectories);
    EXPECT_FALSE(none.hasNext());
}

TEST_F(FilmPrinting, ThePrinterDialogIsKeptAndRefillsTheTargets)
{
    // Closed by a timer each time it shows.
    QTimer closer;
    closer.setInterval(50);
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<FilmPrintConfigDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    closer.start();
    FilmPrinterPageTestAccess::configurePrinters(page.get());
    FilmPrintConfigDialog* first = page->printerDialog();
    ASSERT_NE(first, nullptr);
    FilmPrinterPageTestAccess::configurePrinters(page.get());
    EXPECT_EQ(page->printerDialog(), first);
    // Its printer list reaches the toolbar's print targets, once.
    Q_EMIT first->printerListChanged({QStringLiteral("A"), QStringLiteral("B")});
    auto* targets = page->printToolbar()->findChild<QComboBox*>(QStringLiteral("printTargetCombo"));
    ASSERT_NE(targets, nullptr);
    ASSERT_EQ(targets->count(), 3);
    EXPECT_EQ(targets->itemText(0), QStringLiteral("本地打印机"));
    EXPECT_EQ(targets->itemText(2), QStringLiteral("B"));
}

} // namespace
