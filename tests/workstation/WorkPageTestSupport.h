// Helpers of the work page tests: small CT series written through DCMTK and imported into the
// process's study database, and answers to the modal dialogs the page asks.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class Function3DPluginBase;
class QuorvelApp;
class MPRView;
class QWidget;

namespace zerova::test {

struct CtSeries
{
    QString seriesId;
    QString folder;
    QStringList files;
};

// Writes `slices` axial slices of `size` x `size` pixels (spacing 0.8 mm, 2 mm apart) of one
// new series into `folder`; pixel (x, y) of slice k holds 100 * k + x + y.
CtSeries writeCtSeries(const QString& folder, int size, int slices, const QByteArray& patientId = "P1");
// Writes the series and imports its files into the study database (copies in the store).
CtSeries importCtSeries(const QString& name, int size, int slices);

// Runs `answer` on the next modal window of class `className` (a QMessageBox, ...), or of object
// name N for "#N", once it is shown, polling from the event loop for up to `timeoutMs`.
void answerNextModal(const char* className, const std::function<void(QWidget*)>& answer, int timeoutMs = 20000);
// Answers the next message box with its Yes (or No) button.
void clickMessageBoxButton(bool yes);
// The folder the workstation tests save their screenshots in (beside the program folder).
QString shotFolder();
// The workstation started as its entry starts it (OpenGL format, application object, fonts,
// single instance, initialize, status schema, main window shown), in a child process of its own;
// null when another instance holds the instance segment.
std::unique_ptr<QuorvelApp> startWorkstation();
// A stroke with the brush across the middle of the axial view, `offset` pixels down.
void paintStroke(MPRView* axial, int offset);
// The voxels of every mask of the plug-in, one after the other.
QByteArray allMaskVoxels(Function3DPluginBase* plugin);

} // namespace zerova::test
