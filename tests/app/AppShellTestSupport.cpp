/*
 * Drives the real viewer shell from a test without a user: a timer clicks message boxes, a
 * synthetic CT is written to disk and imported through DataManager, and event pumping lets queued
 * work finish. Settings and database contents live in process-wide singletons, so they persist
 * beyond the call that changes them. The Dispatch fixture therefore calls prepareViewerSettings
 * before it builds the main window. Boxes are answered only while events are processed, either in
 * pumpUntil and pumpFor or in the box's own modal loop.
 */
#include "AppShellTestSupport.h"

#include "DatabaseFixtures.h"
#include "NetworkTestSupport.h"

#include "database/DataManager.h"
#include "database/Images.h"
#include "foundation/GlobalConfig.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cmath>

namespace zerova::test {

struct BoxAnswerer::State
{
    QString answer;
    BoxesSeen seen;
    QTimer timer;
};

// The timer polls every 20 ms, and since a modal box runs a nested event loop, it also fires while
// the code that opened the box is blocked. The lambda holds a raw State pointer, which cannot
// dangle because State owns the timer and destroying the timer ends the connection.
BoxAnswerer::BoxAnswerer(const QString& answer) : m_state(std::make_shared<State>())
{
    m_state->answer = answer;
    m_state->timer.setInterval(20);
    State* state = m_state.get();
    QObject::connect(&m_state->timer, &QTimer::timeout, [state] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Other modal dialogs fail the cast and stay open.
        if (!box || !box->isVisible())
            return;
        // Recorded before the click, because the click can close the box and let the waiting code
        // continue.
        state->seen.titles << box->windowTitle();
        state->seen.texts << box->text();
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            // Mnemonic markers are stripped from a copy of the label, so "&Yes" matches the answer
            // "Yes".
            if (!state->answer.isEmpty() && button->text().remove(QLatin1Char('&')) == state->answer)
                chosen = button;
        }
        if (!chosen)
            chosen = box->defaultButton() ? static_cast<QAbstractButton*>(box->defaultButton()) : box->buttons().first();
        chosen->click();
    });
    m_state->timer.start();
}

BoxAnswerer::~BoxAnswerer() = default;

void BoxAnswerer::setAnswer(const QString& answer)
{
    m_state->answer = answer;
}

const BoxesSeen& BoxAnswerer::seen() const
{
    return m_state->seen;
}

// A failed save or import returns an empty list and leaves both out parameters untouched, while
// slices imported earlier stay in the database. On success the paths come from the database's own
// records of the series.
QStringList importPhantomCt(int slices, QByteArray* studyUidOut, QByteArray* seriesUidOut)
{
    const QByteArray studyUid = uniqueUid();
    const QByteArray seriesUid = uniqueUid();
    const QString folder = sourceFolder(QStringLiteral("phantom-") + QString::fromLatin1(seriesUid.right(8)));
    QDir().mkpath(folder);
    const int size = 128;
    QStringList files;
    for (int k = 0; k < slices; ++k) {
        DcmFileFormat file;
        DcmDataset* data = file.getDataset();
        data->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
        // Study and series UIDs are shared by the slices, but this one is requested anew for each.
        data->putAndInsertString(DCM_SOPInstanceUID, uniqueUid().constData());
        data->putAndInsertString(DCM_StudyInstanceUID, studyUid.constData());
        data->putAndInsertString(DCM_SeriesInstanceUID, seriesUid.constData());
        data->putAndInsertString(DCM_PatientName, "Phantom^Sphere");
        data->putAndInsertString(DCM_PatientID, "PH001");
        data->putAndInsertString(DCM_PatientSex, "O");
        data->putAndInsertString(DCM_StudyDate, "20261201");
        data->putAndInsertString(DCM_StudyTime, "093000");
        data->putAndInsertString(DCM_StudyDescription, "Phantom CT");
        data->putAndInsertString(DCM_SeriesDescription, "Sphere 2mm");
        data->putAndInsertString(DCM_Modality, "CT");
        data->putAndInsertString(DCM_SeriesNumber, "1");
        data->putAndInsertString(DCM_InstanceNumber, QByteArray::number(k + 1).constData());
        // 128 pixels of 2 mm span 256 mm, so starting at -128 centres the image on the x and y
        // axes. Slices step by 2 mm: k = 3 lies at z = 6.
        data->putAndInsertString(DCM_ImagePositionPatient,
                                 QByteArray("-128\\-128\\" + QByteArray::number(k * 2)).constData());
        data->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
        data->putAndInsertString(DCM_PixelSpacing, "2\\2");
        data->putAndInsertString(DCM_SliceThickness, "2");
        data->putAndInsertString(DCM_WindowCenter, "40");
        data->putAndInsertString(DCM_WindowWidth, "400");
        data->putAndInsertString(DCM_RescaleIntercept, "-1024");
        data->putAndInsertString(DCM_RescaleSlope, "1");
        data->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        data->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        data->putAndInsertUint16(DCM_Rows, size);
        data->putAndInsertUint16(DCM_Columns, size);
        data->putAndInsertUint16(DCM_BitsAllocated, 16);
        data->putAndInsertUint16(DCM_BitsStored, 16);
        data->putAndInsertUint16(DCM_HighBit, 15);
        data->putAndInsertUint16(DCM_PixelRepresentation, 0);
        std::vector<Uint16> pixels(size_t(size) * size);
        const double z = k - slices / 2.0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                // The body ellipse has semi-axes of 56 and 40 pixels, or 112 and 80 mm.
                const double ex = (x - 64.0) / 56.0;
                const double ey = (y - 64.0) / 40.0;
                double hu = -1000;
                if (ex * ex + ey * ey <= 1.0)
                    hu = 40;
                // Tested after the ellipse so that 300 replaces the body's 40.
                const double d = std::sqrt((x - 70.0) * (x - 70.0) + (y - 60.0) * (y - 60.0) + z * z * 4.0);
                if (d < 18.0)
                    hu = 300;
                // Offsets the rescale intercept of -1024 and keeps the unsigned pixels
                // non-negative: -1000 is stored as 24, 40 as 1064 and 300 as 1324.
                pixels[size_t(y) * size + x] = Uint16(hu + 1024);
            }
        }
        data->putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
        const QString path = folder + QStringLiteral("/%1.dcm").arg(k + 1, 3, 10, QLatin1Char('0'));
        if (file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).bad())
            return {};
        if (!DataManager::instance()->importDicomFileToDatabase(path))
            return {};
        files << path;
    }
    if (studyUidOut)
        *studyUidOut = studyUid;
    if (seriesUidOut)
        *seriesUidOut = seriesUid;
    QStringList stored;
    for (const Images& image : DataManager::instance()->getImagesList(QString::fromLatin1(seriesUid)))
        stored << image.filePath;
    return stored;
}

// Each call picks a new storage port, so a peer that sends to the viewer must read the port from
// GlobalConfig afterwards.
void prepareViewerSettings()
{
    GlobalConfig::instance()->setLocalAETitle(QStringLiteral("ZEROVA"));
    GlobalConfig::instance()->setStoragePort(freePort());
    GlobalConfig::instance()->setThumbnailGenerationEnabled(false);
    resetStudyDatabase();
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    // Objects deleted later by code the test called directly go as in the running program.
    return waitFor(
        [&done] {
            // Qt's processEvents does not deliver deferred deletions by itself. The null receiver
            // covers objects of this thread, and flushing first lets `done` see the state after
            // they are gone.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return done();
        },
        timeoutMs);
}

// The condition never holds, so the wait lasts the full time. Tests use it to give an unwanted
// late box or status change the chance to appear.
void pumpFor(int ms)
{
    waitFor([] { return false; }, ms);
}

void savePicture(QWidget* widget, const QString& name)
{
    const QString folder = QStringLiteral(ZEROVA_ARTEFACT_DIR);
    QDir().mkpath(folder);
    // grab() renders the widget even when it is not on screen, and the suffix of `name` selects
    // the image format.
    widget->grab().save(folder + QLatin1Char('/') + name);
}

} // namespace zerova::test
