/*
 * Gives viewer tests the means to hold a load at a chosen point, answer dialogs, build DICOM
 * series and look into a page's loader state. A reader blocks on a named pipe from makeFifo,
 * openFifoWriter detects that reader, and releaseFifoReader lets it go on. Dialog answers run from
 * timers parented to the application, so they must be armed before the code that opens the dialog.
 * Recorded calls live in a property of the application object, which the call helpers read, filter
 * and clear.
 */
#include "Viewer3DTestSupport.h"

#include "DatabaseFixtures.h"
#include "database/DataManager.h"

#include "data/VolumeLoadWorker.h"
#include "viewer3d/Viewer3DPage.h"

#include <QAbstractButton>
#include <QByteArrayList>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <QThread>
#include <QVariant>

#include <dcmtk/dcmdata/dcdeftag.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QThread* Viewer3DPageTestAccess::loadThread(const Viewer3DPage& page)
{
    return page.m_loader.thread();
}

VolumeLoadWorker* Viewer3DPageTestAccess::worker(const Viewer3DPage& page)
{
    // The cast is unchecked, so it holds only while the page's loader runs a VolumeLoadWorker.
    return static_cast<VolumeLoadWorker*>(page.m_loader.worker());
}

void Viewer3DPageTestAccess::setStopWait(Viewer3DPage& page, int ms)
{
    // Both waits get the same limit, so a test can shorten or lengthen them together.
    page.m_loadWaitMs = ms;
    page.m_destroyWaitMs = ms;
}

bool Viewer3DPageTestAccess::handingOver(const Viewer3DPage& page)
{
    return page.m_handingOver;
}

QThread* Viewer3DPageTestAccess::maskThread(const Viewer3DPage& page)
{
    return page.preparedMaskThread();
}

namespace zerova::test {

QString makeFifo(const QString& name)
{
    const QString path = QDir::currentPath() + QLatin1Char('/') + name;
    // mkfifo fails if the name already exists, so a leftover from an earlier run has to go first.
    // A null string tells the caller that no pipe was made.
    QFile::remove(path);
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        return QString();
    return path;
}

int openFifoWriter(const QString& path)
{
    // Opening the writing end without blocking succeeds only once a reader has it open.
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // The caller owns the returned descriptor and hands it to releaseFifoReader. Failed opens
        // are retried every 10 ms for up to 20 seconds, then -1 is returned, which
        // releaseFifoReader ignores.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            return fd;
        QThread::msleep(10);
    }
    return -1;
}

void releaseFifoReader(int fd)
{
    if (fd < 0)
        return;
    // The reader finds no file it can read (it may already be gone: nothing is written).
    ::close(fd);
}

// Replaces the module list beside the test executable; empty text leaves no file at all, rather
// than an empty one.
void writeModuleFile(const QString& text)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/config");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/viewer3d_plugins.ini");
    QFile::remove(path);
    if (text.isEmpty())
        return;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text.toUtf8());
}

QStringList calls()
{
    // A property that was never set converts to an empty list, so no setup is needed before the
    // first read.
    return qApp->property("viewer3dCalls").toStringList();
}

QStringList takeCalls()
{
    const QStringList all = calls();
    qApp->setProperty("viewer3dCalls", QStringList());
    return all;
}

QStringList callsOf(const QString& prefix)
{
    QStringList result;
    for (const QString& call : calls()) {
        if (call.startsWith(prefix))
            result.append(call);
    }
    return result;
}

// Polls every 20 ms, which keeps working inside the dialog's own event loop while the code that
// opened it is blocked. An empty objectName accepts any modal widget except a progress window.
// After 20 seconds without a match the timer gives up silently, and the answer never runs.
void answerNextModal(std::function<void(QWidget*)> answer, const QString& objectName)
{
    auto* timer = new QTimer(qApp);
    timer->setObjectName(QStringLiteral("modalAnswer"));
    auto deadline = std::make_shared<QDeadlineTimer>(20000);
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, answer, deadline, objectName] {
        QWidget* modal = QApplication::activeModalWidget();
        // A load's progress window is no question to answer.
        if (modal && !modal->inherits("QProgressDialog") &&
            (objectName.isEmpty() || modal->objectName() == objectName)) {
            // Stopped before answering, because the answer may itself run an event loop, where
            // another tick would answer a second time. Deletion is deferred since this code runs
            // from the timer's own signal.
            timer->stop();
            timer->deleteLater();
            answer(modal);
        } else if (deadline->hasExpired()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
}

void cancelModalAnswers()
{
    // findChildren returns a separate list, so deleting the children while looping over it is
    // fine.
    for (QTimer* timer : qApp->findChildren<QTimer*>(QStringLiteral("modalAnswer"), Qt::FindDirectChildrenOnly))
        delete timer;
}

// seenText is written when the dialog appears, not during this call, so it must outlive the wait.
// It receives title, text and informative text joined by bars, and stays untouched if the modal is
// not a message box.
void clickModalButton(const QString& buttonText, QString* seenText)
{
    answerNextModal([buttonText, seenText](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (seenText)
                *seenText = box->windowTitle() + QLatin1Char('|') + box->text() + QLatin1Char('|') +
                            box->informativeText();
            for (QAbstractButton* button : box->buttons()) {
                // Button texts may carry an ampersand marking the shortcut key, so "&Yes" matches
                // "Yes".
                if (button->text().remove(QLatin1Char('&')) == buttonText) {
                    button->click();
                    return;
                }
            }
        }
        // Without a matching button the dialog is closed anyway, so that the test does not hang in
        // it.
        modal->close();
    });
}

// Writes one file per slice and imports each at once; the first failure returns an empty result,
// though slices already imported stay in the database.
SeriesFiles writeSeries(const QByteArray& studyUid, const QString& folderName, int slices, bool geometry,
                        bool pixels, int gapAfter, const SeriesLook& look)
{
    SeriesFiles series;
    series.studyUid = studyUid;
    series.seriesUid = uniqueUid();
    const QString folder = sourceFolder(folderName);
    for (int i = 0; i < slices; ++i) {
        DicomFileSpec spec;
        spec.studyUid = studyUid;
        spec.seriesUid = series.seriesUid;
        spec.sopUid = uniqueUid();
        spec.instanceNumber = QByteArray::number(i + 1);
        spec.rows = 16;
        spec.columns = 16;
        spec.withPixelData = pixels;
        spec.with(DCM_PixelSpacing, "1\\1").with(DCM_SliceThickness, "1");
        spec.with(DCM_WindowWidth, look.windowWidth).with(DCM_WindowCenter, look.windowCenter);
        spec.with(DCM_SeriesDescription, folderName.toUtf8());
        if (geometry) {
            // A negative gapAfter means no gap. With five slices and gapAfter 2, the positions are
            // 0, 1, 2, 23 and 24.
            const int z = gapAfter >= 0 && i > gapAfter ? i + 20 : i;
            QByteArrayList position = {"0", "0", "0"};
            // The slice position goes on one axis only: with normalAxis 1, slice 3 lies at 0\3\0.
            // The orientation is written as given, so the caller must keep it in step with this
            // axis.
            position[std::clamp(look.normalAxis, 0, 2)] = QByteArray::number(z);
            spec.with(DCM_ImagePositionPatient, position.join('\\'));
            spec.with(DCM_ImageOrientationPatient, look.orientation);
        }
        const QString path = folder + QStringLiteral("/%1.dcm").arg(i);
        if (!writeDicomFile(path, spec) || !DataManager::instance()->importDicomFileToDatabase(path))
            return {};
    }
    // Paths are read back from the database, so their order is the one it returns, not necessarily
    // the order of writing.
    for (const Images& image : DataManager::instance()->getImagesList(QString::fromLatin1(series.seriesUid)))
        series.files.append(image.filePath);
    return series;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so it is checked at least once even with a
    // timeout of zero.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Outside an event loop deleteLater waits for this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace zerova::test
