// Helpers of the viewer shell's tests: answering message boxes, a CT phantom in the study
// database, a main window on a free storage port, and saving pictures.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AppMainWidget;
class QWidget;

namespace zerova::test {

// What the message boxes answered so far showed.
struct BoxesSeen
{
    QStringList titles;
    QStringList texts;
};

// Answers every modal message box shown while the object lives with the button whose text is
// `answer` (the default button when empty or not found), recording title and text.
class BoxAnswerer
{
public:
    explicit BoxAnswerer(const QString& answer);
    ~BoxAnswerer();
    void setAnswer(const QString& answer);
    const BoxesSeen& seen() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// A CT study of `slices` slices (128 x 128, 2 mm): a body ellipse with a bright sphere, in the
// study database. Its file paths; the study and series UIDs go to the out parameters.
QStringList importPhantomCt(int slices, QByteArray* studyUid = nullptr, QByteArray* seriesUid = nullptr);

// Local AE "ZEROVA", a free storage port, no thumbnails; the study database emptied.
void prepareViewerSettings();

// Processes events until `done` holds or `timeoutMs` passed; `done()` at the end.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 20000);
void pumpFor(int ms);

// Saves a picture of `widget` as `name` in the artefact folder (build/artefacts/app).
void savePicture(QWidget* widget, const QString& name);

} // namespace zerova::test
