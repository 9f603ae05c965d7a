/*
 * Fills the study database with generated DICOM series and drives the event loop while a 2D page
 * works on them. A series is written and imported file by file, and its paths are then read back
 * from the database, so they come in the order of its records. The waiting helpers all rest on
 * pumpUntil, which also runs deferred deletions. ModalAnswers polls for modal dialogs on a timer
 * and therefore works only while events are being processed, including inside a dialog's own loop.
 */
#include "Viewer2DPageFixtures.h"

#include "DatabaseFixtures.h"

#include "viewer2d/Viewer2DPage.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "database/DataManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QThread>
#include <QWidget>

#include <dcmtk/dcmdata/dcdeftag.h>

#include <malloc.h>

namespace zerova::test {

PageSeries makePageSeries(const PageSeriesSpec& spec)
{
    PageSeries result;
    // Passing a study UID lets several series share one study; the SOP UID below is new for each
    // file regardless.
    const QByteArray study = spec.studyUid.isEmpty() ? uniqueUid() : spec.studyUid;
    const QByteArray series = spec.seriesUid.isEmpty() ? uniqueUid() : spec.seriesUid;
    const QString folder = sourceFolder(spec.name);
    for (int k = 0; k < spec.count; ++k) {
        DicomFileSpec file;
        file.studyUid = study;
        file.seriesUid = series;
        file.sopUid = uniqueUid();
        file.instanceNumber = k < spec.instanceNumbers.size() ? spec.instanceNumbers.at(k) : QByteArray::number(k + 1);
        file.modality = spec.modality;
        file.rows = spec.size;
        file.columns = spec.size;
        file.with(DCM_PixelSpacing, spec.pixelSpacing).with(DCM_SliceThickness, "2");
        // Slice 3 with the default step (0, 0, 2) lies at 0\0\6. The slice location further down
        // takes only the z part, so a series stepping along x or y alone has location 0
        // throughout.
        const QByteArray position = QByteArray::number(k * spec.step[0]) + "\\" + QByteArray::number(k * spec.step[1])
                                    + "\\" + QByteArray::number(k * spec.step[2]);
        file.with(DCM_ImagePositionPatient, position);
        file.with(DCM_ImageOrientationPatient, spec.orientation);
        file.with(DCM_SliceLocation, QByteArray::number(k * spec.step[2]));
        file.with(DCM_SeriesDescription, spec.description);
        if (spec.withWindow)
            file.with(DCM_WindowWidth, spec.windowWidth).with(DCM_WindowCenter, spec.windowCenter);
        const QString path = folder + QStringLiteral("/IMG%1.dcm").arg(k, 4, 10, QLatin1Char('0'));
        // On failure the caller gets an empty seriesId, but files imported before it stay in the
        // database.
        if (!writeDicomFile(path, file) || !DataManager::instance()->importDicomFileToDatabase(path))
            return {};
    }
    result.seriesId = QString::fromLatin1(series);
    result.studyId = QString::fromLatin1(study);
    for (const Images& image : DataManager::instance()->getImagesList(result.seriesId))
        result.files << image.filePath;
    return result;
}

void truncateFile(const QString& path, qint64 bytes)
{
    // The file need not be open for this; a size larger than the present one would extend it
    // instead.
    QFile file(path);
    file.resize(bytes);
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds returns true without
    // processing events, and one met during the last pass still counts.
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents alone would leave deletions queued at this loop level pending, and a
        // condition waiting for an object to vanish might not come true.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Yields the processor so that worker threads can progress while this loop waits.
        QThread::msleep(1);
    }
    return true;
}

void pumpFor(int ms)
{
    // The condition never holds, so the timeout is the normal end and its false result is dropped.
    pumpUntil([] { return false; }, ms);
}

QStringList stackPaths(const DBSlicer* slicer)
{
    QStringList paths;
    for (int i = 0; slicer && i < slicer->GetSlicerNum(); ++i)
        paths << (slicer->GetSlicer(i) ? slicer->GetSlicer(i)->filePath : QString());
    return paths;
}

qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    // glibc serves large blocks by mmap and counts them in hblkhd, apart from uordblks; big pixel
    // buffers would be missed without the second term.
    return qint64(info.uordblks) + qint64(info.hblkhd);
}

std::unique_ptr<Viewer2DPage> shownViewer2DPage()
{
    auto page = std::make_unique<Viewer2DPage>();
    page->resize(1920, 1000);
    page->show();
    pumpFor(50);
    return page;
}

// Does nothing unless ZEROVA_SCREENSHOT_DIR is defined at build time.
void saveShot(QWidget* widget, const QString& name)
{
#ifdef ZEROVA_SCREENSHOT_DIR
    const QString dir = QStringLiteral(ZEROVA_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    widget->grab().toImage().save(dir + QLatin1Char('/') + name);
#else
    Q_UNUSED(widget);
    Q_UNUSED(name);
#endif
}

ModalAnswers::ModalAnswers(QList<Answer> answers)
    : m_answers(std::move(answers))
    , m_timer(new QTimer)
{
    m_timer->setInterval(20);
    QObject::connect(m_timer, &QTimer::timeout, [this] {
        QWidget* modal = QApplication::activeModalWidget();
        // m_last stops a dialog that is still open at the next poll from using up a second answer.
        // A dialog not yet visible is left for a later poll.
        if (!modal || modal == m_last || !modal->isVisible() || m_next >= m_answers.size())
            return;
        m_last = modal;
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            m_texts.append(box->text());
        // m_next advances when the answer is scheduled, so answered() can be ahead of the answer's
        // actual run by one pass of the event loop.
        const Answer answer = m_answers.at(m_next++);
        // The dialog may be destroyed before the zero timer fires; the guarded pointer then turns
        // the answer into a no-op.
        QPointer<QWidget> target(modal);
        QTimer::singleShot(0, [answer, target] {
            if (target)
                answer(target);
        });
    });
    m_timer->start();
}

ModalAnswers::~ModalAnswers()
{
    // The poll captures this, so it has to end with the object.
    delete m_timer;
}

ModalAnswers::Answer ModalAnswers::typeText(const QString& text)
{
    return [text](QWidget* w) {
        // Another kind of dialog is left open, though the answer has been used up.
        if (auto* dialog = qobject_cast<QInputDialog*>(w)) {
            dialog->setTextValue(text);
            dialog->accept();
        }
    };
}

ModalAnswers::Answer ModalAnswers::press(int standardButton)
{
    return [standardButton](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            // button() returns null when the box lacks that button; the box then stays open.
            if (QAbstractButton* button = box->button(QMessageBox::StandardButton(standardButton)))
                button->click();
        }
    };
}

} // namespace zerova::test
