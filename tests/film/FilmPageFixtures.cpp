/*
 * Builds a synthetic CT series, brings it into the study database and opens a film printer page on
 * it. Each pixel value is computed from its place in the image, the slices go to disk and are
 * imported one by one, and the file list is then read back from the database, so tests compare
 * against the database's order. The waiting helpers keep the event loop running on the test's
 * thread, and a polling timer presses the buttons of modal boxes that would otherwise block the
 * test.
 */
#include "FilmPageFixtures.h"

#include "DatabaseFixtures.h"
#include "Viewer2DPageFixtures.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "database/DataManager.h"
#include "film/FilmPrinterPage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cmath>
#include <vector>

namespace filmpagetest {

namespace {

// Hounsfield value of the phantom at (x, y) in [-1, 1]: air, a body with fat rim, two lungs, a
// spine and, on slice k, k + 1 bright marks along the top.
int phantomHu(double x, double y, int k)
{
    // The strip lies above the body, whose top edge is at y = -0.65, so a point in it without a
    // mark falls through to air.
    if (y < -0.86 && y > -0.96) {
        const int mark = int((x + 1.0) / 2.0 * 24);
        if (mark < k + 1 && mark % 2 == 0)
            return 1500;
    }
    // Below 1 the point is inside the body ellipse, and 0.85 to 1 is the fat rim. At (0.8, 0) the
    // sum is 0.64 / 0.7225 = 0.89, which gives -100. The inner shapes lie within the rim and do
    // not overlap, so their order does not matter.
    const double body = (x * x) / (0.85 * 0.85) + (y * y) / (0.65 * 0.65);
    if (body > 1.0)
        return -1000;
    if (body > 0.85)
        return -100;
    auto inEllipse = [&](double cx, double cy, double rx, double ry) {
        return (x - cx) * (x - cx) / (rx * rx) + (y - cy) * (y - cy) / (ry * ry) <= 1.0;
    };
    if (inEllipse(-0.38, -0.05, 0.25, 0.35) || inEllipse(0.38, -0.05, 0.25, 0.35))
        return -800;
    if (inEllipse(0.0, 0.42, 0.12, 0.12))
        return 900;
    if (inEllipse(0.0, 0.05, 0.09, 0.09))
        return 180; // contrast-filled vessel
    return 45;
}

bool writeSlice(const QString& path, const QByteArray& studyUid, const QByteArray& seriesUid, int k, int size)
{
    DcmFileFormat file;
    DcmDataset* d = file.getDataset();
    char uid[100];
    d->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    d->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    d->putAndInsertString(DCM_StudyInstanceUID, studyUid.constData());
    d->putAndInsertString(DCM_SeriesInstanceUID, seriesUid.constData());
    d->putAndInsertString(DCM_PatientName, "Film^Phantom");
    d->putAndInsertString(DCM_PatientID, "FP001");
    d->putAndInsertString(DCM_StudyDate, "20261201");
    d->putAndInsertString(DCM_Modality, "CT");
    d->putAndInsertString(DCM_SeriesDescription, "Film CT");
    d->putAndInsertString(DCM_InstanceNumber, QByteArray::number(k + 1).constData());
    // Slices lie 2 mm apart along z, equal to the slice thickness, so they touch without gaps.
    // Slice 3 gets the position 0\0\6.
    d->putAndInsertString(DCM_ImagePositionPatient, QByteArray("0\\0\\" + QByteArray::number(k * 2)).constData());
    d->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    d->putAndInsertString(DCM_SliceLocation, QByteArray::number(k * 2).constData());
    d->putAndInsertString(DCM_PixelSpacing, "0.7\\0.7");
    d->putAndInsertString(DCM_SliceThickness, "2");
    d->putAndInsertString(DCM_WindowCenter, "40");
    d->putAndInsertString(DCM_WindowWidth, "400");
    // With slope 1 and intercept 0 the stored values are the Hounsfield values themselves.
    d->putAndInsertString(DCM_RescaleIntercept, "0");
    d->putAndInsertString(DCM_RescaleSlope, "1");
    d->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    d->putAndInsertUint16(DCM_Rows, Uint16(size));
    d->putAndInsertUint16(DCM_Columns, Uint16(size));
    d->putAndInsertUint16(DCM_BitsAllocated, 16);
    d->putAndInsertUint16(DCM_BitsStored, 16);
    d->putAndInsertUint16(DCM_HighBit, 15);
    d->putAndInsertUint16(DCM_PixelRepresentation, 1);
    std::vector<Uint16> pixels(size_t(size) * size_t(size));
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c) {
            // Takes the pixel's centre, which keeps x and y strictly inside -1 to 1 and the
            // phantom symmetric. With size 96, column 0 gives -0.99 and column 95 gives 0.99.
            const double x = (c + 0.5) / size * 2.0 - 1.0;
            const double y = (r + 0.5) / size * 2.0 - 1.0;
            pixels[size_t(r) * size_t(size) + size_t(c)] = Uint16(Sint16(phantomHu(x, y, k)));
        }
    d->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

} // namespace

FilmSeries makeFilmSeries(const QString& name, int count, int size, const QByteArray& studyUid)
{
    // Passing the study UID of an earlier series puts the new one into the same study; the series
    // UID is new on each call.
    const QByteArray study = studyUid.isEmpty() ? zerova::test::uniqueUid() : studyUid;
    const QByteArray series = zerova::test::uniqueUid();
    const QString folder = zerova::test::sourceFolder(name);
    for (int k = 0; k < count; ++k) {
        // One failure gives an empty result, but slices imported before it stay in the database.
        const QString path = folder + QStringLiteral("/IMG%1.dcm").arg(k, 4, 10, QLatin1Char('0'));
        if (!writeSlice(path, study, series, k, size) || !DataManager::instance()->importDicomFileToDatabase(path))
            return {};
    }
    FilmSeries result;
    result.seriesId = QString::fromLatin1(series);
    result.studyId = QString::fromLatin1(study);
    for (const Images& image : DataManager::instance()->getImagesList(result.seriesId))
        result.files << image.filePath;
    return result;
}

QStringList filmPaths(const DBSlicer* film)
{
    return zerova::test::stackPaths(film);
}

std::unique_ptr<FilmPrinterPage> shownPage(const QString& seriesId)
{
    auto page = std::make_unique<FilmPrinterPage>();
    page->resize(1600, 1000);
    page->show();
    zerova::test::pumpFor(50);
    if (seriesId.isEmpty())
        return page;
    page->loadSeries(seriesId);
    // On a timeout the page is destroyed here and the caller gets null, so test the pointer before
    // use.
    if (!waitLoaded(page.get()))
        return nullptr;
    zerova::test::pumpFor(100);
    return page;
}

bool waitLoaded(FilmPrinterPage* page, int timeoutMs)
{
    // A page that is not loading counts as finished at once, so call this after loadSeries.
    return zerova::test::pumpUntil([page] { return !page->isLoadingInProgress(); }, timeoutMs);
}

BoxAnswerer::BoxAnswerer(int standardButton, const QString& buttonText)
{
    timer.setInterval(20);
    // A modal box runs its own event loop in which this timer keeps firing, so no second thread is
    // needed. The timer is a member, so the captured `this` stays valid as long as the connection.
    QObject::connect(&timer, &QTimer::timeout, [this, standardButton, buttonText] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        titles << box->windowTitle();
        texts << box->text();
        // Read before the click, which may close the box. A box without a default button adds an
        // empty string, which keeps the three lists in step.
        defaults << (box->defaultButton() ? box->defaultButton()->text() : QString());
        // The button is sought by its exact text, then by its standard role, and last the first
        // button is taken, so that a box without the wanted button does not hang the test.
        QAbstractButton* target = nullptr;
        for (QAbstractButton* button : box->buttons())
            if (!buttonText.isEmpty() && button->text() == buttonText)
                target = button;
        if (!target)
            target = box->button(QMessageBox::StandardButton(standardButton));
        if (!target)
            target = box->buttons().value(0);
        if (target)
            target->click();
    });
    timer.start();
}

// The timer ends with the object, so boxes shown later are left unanswered.
BoxAnswerer::~BoxAnswerer() = default;

} // namespace filmpagetest
