// Helpers of the 3D page tests: the module file beside the program, the plug-ins' call log and
// answers to modal windows.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class QThread;
class QWidget;
class VolumeLoadWorker;
class Viewer3DPage;

// The page's loader, seen from the tests: its thread and worker, how long a worker that is
// asked to stop is waited for, and whether the page is handing a new volume over.
struct Viewer3DPageTestAccess
{
    static QThread* loadThread(const Viewer3DPage& page);
    static VolumeLoadWorker* worker(const Viewer3DPage& page);
    static void setStopWait(Viewer3DPage& page, int ms);
    // Whether the page is inside its hand-over of a new volume.
    static bool handingOver(const Viewer3DPage& page);
    // The thread the current load's mask was made on (null: none made off the hand-over).
    static QThread* maskThread(const Viewer3DPage& page);
};

namespace zerova::test {

// Writes "config/viewer3d_plugins.ini" of the program folder; empty text removes the file.
void writeModuleFile(const QString& text);
QStringList takeCalls();
QStringList calls();
// Calls that begin with `prefix`, in order.
QStringList callsOf(const QString& prefix);
// The next modal window (polled every 20 ms, up to 20 s) is handed to `answer` once; with an
// object name, only a modal window of that name.
void answerNextModal(std::function<void(QWidget*)> answer, const QString& objectName = QString());
// Forgets the answers still waiting for a modal window (one test's answer must not reach the
// windows of the next).
void cancelModalAnswers();
// Clicks the button with this text in the active modal window; returns the window's texts.
void clickModalButton(const QString& buttonText, QString* seenText = nullptr);
// A named pipe in the test's working folder: a DICOM reader opening it waits for a writer, as
// on a stalled network share. openFifoWriter opens the writing end once a reader waits in
// opening it (up to 20 s; -1 when none came); releaseFifoReader closes it again, so that
// the reader goes on and fails on the pipe.
QString makeFifo(const QString& name);
int openFifoWriter(const QString& path);
void releaseFifoReader(int fd);
struct SeriesFiles
{
    QByteArray studyUid;
    QByteArray seriesUid;
    QStringList files;
};

// How the images of writeSeries lie and which window they name: by default axial images 1 mm
// apart along z with the window 399.6 / 40.4.
struct SeriesLook
{
    QByteArray orientation = "1\\0\\0\\0\\1\\0";
    int normalAxis = 2; // the patient axis the slices are stacked along
    QByteArray windowWidth = "399.6";
    QByteArray windowCenter = "40.4";
};

// `slices` images of 16 x 16, 1 mm apart, imported into the study database, with the folder name
// as series description. With `gapAfter` >= 0 the slices after that one lie 20 mm further on
// (no even stack).
SeriesFiles writeSeries(const QByteArray& studyUid, const QString& folderName, int slices, bool geometry,
                        bool pixels, int gapAfter = -1, const SeriesLook& look = SeriesLook());
// Runs the event loop until `done` or the time is up.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000);

} // namespace zerova::test
