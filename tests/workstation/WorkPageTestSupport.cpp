/*
 * Sets up and drives the workstation for the work page tests: a synthetic CT series on disk and in
 * the study database, a started application, brush strokes and answers to modal dialogs. Importing
 * writes the series first and then hands its files to DataManager one by one; a failure in either
 * step gives an empty CtSeries, so an empty seriesId is the sign to check. A dialog answer has to
 * be armed before the action that opens the dialog, because a modal exec() keeps the caller
 * waiting while its nested event loop runs the polling timer.
 */
#include "WorkPageTestSupport.h"

#include "DatabaseFixtures.h"

#include "WorkstationTestSupport.h"

#include "app/QuorvelApp.h"
#include "app/QuorvelMainWidget.h"
#include "database/DataManager.h"
#include "foundation/PlatformFonts.h"
#include "storage/QuorvelDataManager.h"
#include "view3d/GraphicsSetup.h"
#include "plugin/Function3DPluginBase.h"
#include "view3d/MPRView.h"

#include <vtkImageData.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <dcmtk/dcmdata/dcdeftag.h>

#include <memory>

namespace zerova::test {

CtSeries writeCtSeries(const QString& folder, int size, int slices, const QByteArray& patientId)
{
    CtSeries series;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QByteArray study = uniqueUid();
    const QByteArray uid = uniqueUid();
    series.seriesId = QString::fromLatin1(uid);
    series.folder = folder;
    for (int k = 0; k < slices; ++k) {
        DicomFileSpec spec;
        spec.patientId = patientId;
        spec.studyUid = study;
        spec.seriesUid = uid;
        spec.sopUid = uniqueUid();
        // Slice k = 3 becomes instance 4 at z = 6 in slice003.dcm; the step of 2 equals the slice
        // thickness, so the slices touch without gaps.
        spec.instanceNumber = QByteArray::number(k + 1);
        spec.rows = size;
        spec.columns = size;
        spec.with(DCM_ImagePositionPatient, "0\\0\\" + QByteArray::number(2 * k))
            .with(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0")
            .with(DCM_PixelSpacing, "0.8\\0.8")
            .with(DCM_SliceThickness, "2")
            .with(DCM_SeriesDescription, "work page test");
        const QString path = folder + QStringLiteral("/slice%1.dcm").arg(k, 3, 10, QLatin1Char('0'));
        if (!writeDicomFile(path, spec))
            return CtSeries();
        series.files << path;
    }
    return series;
}

std::unique_ptr<QuorvelApp> startWorkstation()
{
    // Static, because Qt's application object keeps references to argc and argv for its whole
    // life, which outlasts this function.
    static int argc = 1;
    static char name[] = "Quorvel";
    static char* argv[] = {name, nullptr};
    GraphicsSetup::prepareBeforeApplication();
    auto app = std::make_unique<QuorvelApp>(argc, argv);
    PlatformFonts::installSubstitutions();
    if (!app->checkSingleInstance())
        return nullptr;
    app->initialize();
    QuorvelDataManager::instance()->ensureSchema();
    app->start();
    return app;
}

// A stroke with the brush across the middle of the axial view, `offset` pixels down.
void paintStroke(MPRView* axial, int offset)
{
    axial->setFocus();
    QTest::keyClick(axial, Qt::Key_B);
    // The stroke runs from 60 pixels left of the centre to 60 right in 12 moves of 10; in a view
    // 400 wide that is x = 140 to 260.
    const QPoint from(axial->width() / 2 - 60, axial->height() / 2 + offset);
    QTest::mousePress(axial, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 12; ++step) {
        const QPoint at = from + QPoint(10 * step, 0);
        // A move changes no button, hence NoButton, while the held left button in the button state
        // marks it as a drag.
        QMouseEvent move(QEvent::MouseMove, at, axial->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(axial, &move);
    }
    QTest::mouseRelease(axial, Qt::LeftButton, {}, from + QPoint(120, 0));
}

CtSeries importCtSeries(const QString& name, int size, int slices)
{
    CtSeries series = writeCtSeries(sourceFolder(name), size, slices);
    // When writing failed the list is empty, the loop does nothing and the empty series is
    // returned. Files imported before a failing one stay in the database.
    for (const QString& file : std::as_const(series.files))
        if (!DataManager::instance()->importDicomFileToDatabase(file))
            return CtSeries();
    return series;
}

void answerNextModal(const char* className, const std::function<void(QWidget*)>& answer, int timeoutMs)
{
    auto* timer = new QTimer(qApp);
    // Shared, since the lambda's own copies are const and the count must grow from tick to tick.
    auto waited = std::make_shared<int>(0);
    const QByteArray wanted(className);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, waited, wanted, answer, timeoutMs] {
        QWidget* modal = QApplication::activeModalWidget();
        const bool named = wanted.startsWith('#');
        if (modal && modal->isVisible()
            && (named ? modal->objectName() == QLatin1String(wanted.mid(1)) : modal->inherits(wanted.constData()))) {
            // Stopped before the answer runs: the answer may spin another event loop, in which a
            // live timer would fire again and answer twice.
            timer->stop();
            timer->deleteLater();
            answer(modal);
            return;
        }
        *waited += 20;
        // Counts ticks, not clock time: with 20000 ms the timer gives up at tick 1001, without
        // reporting anything to the test.
        if (*waited > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
}

QString shotFolder()
{
    const QString folder = QStringLiteral(ZEROVA_OUTPUT_DIR "/../test-screenshots");
    QDir().mkpath(folder);
    return folder;
}

QByteArray allMaskVoxels(Function3DPluginBase* plugin)
{
    QByteArray bytes;
    for (const auto& mask : plugin->getSegMaskVolumeData())
        bytes += voxelBytes(mask.second);
    return bytes;
}

void clickMessageBoxButton(bool yes)
{
    answerNextModal("QMessageBox", [yes](QWidget* widget) {
        auto* box = static_cast<QMessageBox*>(widget);
        // A box without the wanted button gives null here and stays open, as the timer is already
        // stopped.
        if (QAbstractButton* button = box->button(yes ? QMessageBox::Yes : QMessageBox::No))
            button->click();
    });
}

} // namespace zerova::test
