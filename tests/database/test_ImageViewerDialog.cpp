// The single image dialog: which files it shows, how, and what it says when it cannot.
#include "DatabaseFixtures.h"
#include "TestSupport.h"

#include "database/ImageViewerDialog.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QLabel>
#include <QWheelEvent>

#include <vector>

using namespace zerova::test;

namespace {

// Opens ImageViewerDialog on files written for each test and reads the outcome back through its
// child widgets: the text from the first label, the picture from the scene of the graphics view,
// the scale from the view's transform. Text and picture are read straight after construction, so
// loading has to be finished when the constructor returns. Only the test for large pictures shows
// the dialog, because fitting depends on the size the layout gives the view. The helpers find
// widgets by type, so another label placed ahead of the first would change what they read.
QString infoText(ImageViewerDialog& dialog)
{
    return dialog.findChildren<QLabel*>().first()->text();
}

// Gives the picture at its own size, whatever the zoom of the view. Without a pixmap item in the
// scene the result is a null image, which the error cases take as nothing shown.
QImage shownImage(ImageViewerDialog& dialog)
{
    auto* view = dialog.findChild<QGraphicsView*>();
    for (QGraphicsItem* item : view->scene()->items()) {
        if (auto* pixmap = dynamic_cast<QGraphicsPixmapItem*>(item))
            return pixmap->pixmap().toImage();
    }
    return QImage();
}

// Two 8-bit frames of 5 x 3 pixels: frame 0 all 50, frame 1 all 200.
bool writeMultiFrame(const QString& path)
{
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_MultiframeGrayscaleByteSecondaryCaptureImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, uniqueUid().constData());
    ds->putAndInsertString(DCM_StudyInstanceUID, uniqueUid().constData());
    ds->putAndInsertString(DCM_SeriesInstanceUID, uniqueUid().constData());
    ds->putAndInsertUint16(DCM_Rows, 3);
    ds->putAndInsertUint16(DCM_Columns, 5);
    ds->putAndInsertString(DCM_NumberOfFrames, "2");
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_BitsAllocated, 8);
    ds->putAndInsertUint16(DCM_BitsStored, 8);
    ds->putAndInsertUint16(DCM_HighBit, 7);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    // A window of 256 around 128 spans the whole 8-bit range, so stored values come out nearly
    // unchanged: (50 - 127.5) / 255 + 0.5 is 0.196, which times 255 is 50 again.
    ds->putAndInsertString(DCM_WindowCenter, "128");
    ds->putAndInsertString(DCM_WindowWidth, "256");
    // Two frames of 5 x 3 make 30 bytes; the second frame starts at byte 15.
    std::vector<Uint8> pixels(30, 50);
    std::fill(pixels.begin() + 15, pixels.end(), Uint8(200));
    ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(), 30);
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

double scaleOf(ImageViewerDialog& dialog)
{
    // The horizontal factor stands for the scale as a whole, which holds while the view is scaled
    // evenly and not rotated.
    return dialog.findChild<QGraphicsView*>()->transform().m11();
}

// A plain picture file of one colour in a fresh folder; its path, empty when it cannot be saved.
QString writePicture(const QString& folderName, const QString& fileName, QSize size, Qt::GlobalColor colour)
{
    const QString path = sourceFolder(folderName) + QLatin1Char('/') + fileName;
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    return picture.save(path) ? path : QString();
}

// One wheel step on the picture view with the given angle delta.
void wheelOn(QGraphicsView* view, QPoint delta)
{
    // Qt counts angles in eighths of a degree, so 120 is one notch of a common wheel. The pixel
    // delta stays null, which leaves the angle as the only source of direction.
    QWheelEvent event(QPointF(10, 10), view->mapToGlobal(QPoint(10, 10)), QPoint(), delta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // A scroll area gets its wheel events through the viewport. sendEvent returns after the event
    // is handled, so callers can read the new scale at once.
    QCoreApplication::sendEvent(view->viewport(), &event);
}

} // namespace

TEST(ImageViewerDialog, ReportsWhyAFileIsNotShown)
{
    const QString folder = sourceFolder(QStringLiteral("viewer_errors"));
    const QString notDicom = folder + QStringLiteral("/junk.dcm");
    QFile junk(notDicom);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a dicom file at all");
    junk.close();
    // A proper DICOM file under another ending: the expected text is the one for pictures, so the
    // ending and not the content decides how a file is loaded.
    const QString dicomWithoutEnding = folder + QStringLiteral("/image.bin");
    ASSERT_TRUE(writeDicomFile(dicomWithoutEnding, DicomFileSpec{}));

    const struct {
        QString path;
        QString text;
    } cases[] = {
        {folder + QStringLiteral("/missing.dcm"), QStringLiteral("错误: 文件不存在 ") + folder + "/missing.dcm"},
        {notDicom, QStringLiteral("错误: 无法加载DICOM文件 ") + notDicom},
        {dicomWithoutEnding, QStringLiteral("错误: 无法加载图像文件 ") + dicomWithoutEnding},
    };
    for (const auto& c : cases) {
        ImageViewerDialog dialog(c.path, nullptr);
        // The whole text is compared, including the full path, so a change of wording in the
        // dialog has to be made here too.
        EXPECT_EQ(infoText(dialog), c.text);
        EXPECT_TRUE(shownImage(dialog).isNull()) << c.path.toStdString();
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("图像查看器"));
    }
}

TEST(ImageViewerDialog, ShowsMonochromeOddWidthWithoutShearing)
{
    // The ending in capitals has to be recognised as DICOM as well.
    const QString path = sourceFolder(QStringLiteral("viewer_mono")) + QStringLiteral("/ODD.DCM");
    DicomFileSpec spec;
    spec.rows = 6;
    // QImage pads its rows to four bytes, so seven 8-bit pixels take eight; mixing up the two
    // lengths would shift each row by one pixel against the row before.
    spec.columns = 7; // not a multiple of four
    ASSERT_TRUE(writeDicomFile(path, spec));
    ImageViewerDialog dialog(path, nullptr);
    EXPECT_EQ(infoText(dialog), QStringLiteral("DICOM图像: ODD.DCM (7x6)"));
    const QImage image = shownImage(dialog).convertToFormat(QImage::Format_Grayscale8);
    ASSERT_EQ(image.size(), QSize(7, 6));
    // Without a window the toolkit maps the whole 16-bit range, so the halves differ only a little;
    // but columns 0-2 are dark and 3-6 bright on every row: a sheared picture would mix them.
    for (int y = 0; y < 6; ++y) {
        const int dark = qGray(image.pixel(0, y));
        const int bright = qGray(image.pixel(3, y));
        EXPECT_GT(bright, dark + 5) << y;
        // Columns 2 and 6 are the last of the dark and the bright part, where a shift by a single
        // pixel shows first.
        EXPECT_EQ(qGray(image.pixel(2, y)), dark) << y;
        EXPECT_EQ(qGray(image.pixel(6, y)), bright) << y;
    }
}

TEST(ImageViewerDialog, ShowsColourImagesInColour)
{
    const QString path = sourceFolder(QStringLiteral("viewer_colour")) + QStringLiteral("/colour.dicom");
    DicomFileSpec spec;
    spec.colour = true;
    spec.rows = 4;
    spec.columns = 6;
    ASSERT_TRUE(writeDicomFile(path, spec));
    ImageViewerDialog dialog(path, nullptr);
    EXPECT_EQ(infoText(dialog), QStringLiteral("DICOM图像: colour.dicom (6x4)"));
    const QImage image = shownImage(dialog);
    ASSERT_EQ(image.size(), QSize(6, 4));
    // The first and the last pixel are red and blue, so swapped colour channels or a misread row
    // length would show in at least one of them.
    EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(image.pixel(5, 3)), QColor(0, 0, 255));
}

TEST(ImageViewerDialog, ShowsTheFirstFrameOfAMultiFrameFile)
{
    const QString path = sourceFolder(QStringLiteral("viewer_frames")) + QStringLiteral("/frames.dcm");
    ASSERT_TRUE(writeMultiFrame(path));
    ImageViewerDialog dialog(path, nullptr);
    EXPECT_EQ(infoText(dialog), QStringLiteral("DICOM图像: frames.dcm (5x3)"));
    const QImage image = shownImage(dialog).convertToFormat(QImage::Format_Grayscale8);
    ASSERT_EQ(image.size(), QSize(5, 3));
    // Frame 1 holds 200 and a mean of both frames would be 125, so a tolerance of 3 accepts frame
    // 0 only.
    EXPECT_NEAR(qGray(image.pixel(2, 1)), 50, 3);
}

TEST(ImageViewerDialog, ShowsPicturesUpTo800x600AtScaleOneAndFitsLargerOnes)
{
    const QString folder = sourceFolder(QStringLiteral("viewer_pictures"));
    // The largest size shown unscaled and one that is a single column too wide.
    for (const QSize size : {QSize(800, 600), QSize(801, 600)}) {
        const QString path = folder + QStringLiteral("/p%1.png").arg(size.width());
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::green);
        ASSERT_TRUE(picture.save(path));
        ImageViewerDialog dialog(path, nullptr);
        // Both %1 marks are filled by the one arg call, giving "p801.png (801x600)".
        EXPECT_EQ(infoText(dialog), QStringLiteral("图像: p%1.png (%1x600)").arg(size.width()));
        if (size.width() == 800)
            EXPECT_DOUBLE_EQ(scaleOf(dialog), 1.0);
        else
            EXPECT_LT(scaleOf(dialog), 1.0);
    }
}

TEST(ImageViewerDialog, ALargePictureFillsTheDialogOnceItHasItsSizeUntilTheUserZooms)
{
    // Four times as tall as wide, so the height limits the scale and one comparison with the
    // viewport's height is enough.
    const QString path = writePicture(QStringLiteral("viewer_tall"), QStringLiteral("tall.png"), {256, 1024}, Qt::green);
    ASSERT_FALSE(path.isEmpty());
    ImageViewerDialog dialog(path, nullptr);
    dialog.show();
    // Lets the resize that comes with showing reach the view; the scale before that belongs to a
    // size the view does not keep.
    QCoreApplication::processEvents();
    auto* view = dialog.findChild<QGraphicsView*>();
    const QSize viewport = view->viewport()->size();
    // In a tiny viewport the tolerance of a few pixels below would prove little.
    ASSERT_GT(viewport.height(), 200);
    // Height-bound: the picture's 1024 rows span the viewport's height, nearly to the pixel.
    const double shownHeight = 1024 * scaleOf(dialog);
    EXPECT_LE(shownHeight, viewport.height() + 0.5);
    EXPECT_GE(shownHeight, viewport.height() - 4.0);

    // Nobody has zoomed yet, so the fit has to follow the new height.
    dialog.resize(dialog.width(), dialog.height() + 100);
    QCoreApplication::processEvents();
    EXPECT_NEAR(1024 * scaleOf(dialog), view->viewport()->height(), 4.0);

    // Once the user zooms, the scale is theirs.
    wheelOn(view, QPoint(0, 120));
    const double zoomed = scaleOf(dialog);
    // A refit to a dialog 150 pixels lower would change the scale, so an unchanged value shows
    // that fitting has ended.
    dialog.resize(dialog.width(), dialog.height() - 150);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(scaleOf(dialog), zoomed);
}

TEST(ImageViewerDialog, WheelZoomsInAndOutAndAHorizontalWheelZoomsOut)
{
    const QString path = writePicture(QStringLiteral("viewer_wheel"), QStringLiteral("w.png"), {100, 80}, Qt::gray);
    ASSERT_FALSE(path.isEmpty());
    ImageViewerDialog dialog(path, nullptr);
    auto* view = dialog.findChild<QGraphicsView*>();
    auto wheel = [&](QPoint delta) { wheelOn(view, delta); };
    wheel(QPoint(0, 120));
    EXPECT_NEAR(scaleOf(dialog), 1.15, 1e-9);
    wheel(QPoint(0, -120));
    // A step back divides by the same 1.15, so zooming in and out again leaves no drift.
    EXPECT_NEAR(scaleOf(dialog), 1.0, 1e-9);
    // A sideways step has a vertical part of 0, which counts as zooming out: 1 / 1.15 is about
    // 0.87.
    wheel(QPoint(120, 0));
    EXPECT_NEAR(scaleOf(dialog), 1.0 / 1.15, 1e-9);
}
