// Fixtures of the 2D page tests: series written as DICOM files and imported into the process's
// study database, waiting on the event loop, and the page's log.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class DBSlicer;
class Viewer2DPage;
class QTimer;
class QWidget;

namespace zerova::test {

struct PageSeriesSpec
{
    QString name = QStringLiteral("series");
    int count = 10;
    int size = 64;
    QByteArray description = "Page CT";
    QByteArray modality = "CT";
    QByteArray studyUid; // a new one when empty
    QByteArray seriesUid; // a new one when empty
    QByteArray orientation = "1\\0\\0\\0\\1\\0";
    // Position of slice k: origin + k * step (x, y, z).
    double step[3] = {0.0, 0.0, 2.0};
    bool withWindow = true; // windowWidth / windowCenter
    QByteArray windowWidth = "400";
    QByteArray windowCenter = "40";
    QByteArray pixelSpacing = "1\\1";
    // Instance numbers by file; 1 .. count when empty.
    QList<QByteArray> instanceNumbers;
};

struct PageSeries
{
    QString seriesId;
    QString studyId;
    QStringList files; // in the order of the database's image records
};

// Writes the files and imports them into DataManager::instance().
PageSeries makePageSeries(const PageSeriesSpec& spec);

// Cuts a file down to its first `bytes` bytes.
void truncateFile(const QString& path, qint64 bytes);

// Processes events until `done` or the timeout; returns done().
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 20000);
void pumpFor(int ms);

// The file paths of a stack's images in order.
QStringList stackPaths(const DBSlicer* slicer);

// Heap bytes in use (glibc's allocator).
qint64 heapInUse();

// A 2D page of 1920 x 1000 pixels, shown.
std::unique_ptr<Viewer2DPage> shownViewer2DPage();

// Saves a widget's picture under the screenshot folder.
void saveShot(QWidget* widget, const QString& name);

// Answers the modal dialogs that open from now on, one answer each, in order: the answer runs
// from the event loop (not inside the poll), so it may open further modal dialogs. The texts of
// the message boxes answered are kept.
class ModalAnswers
{
public:
    using Answer = std::function<void(QWidget*)>;
    explicit ModalAnswers(QList<Answer> answers);
    ~ModalAnswers();
    int answered() const { return m_next; }
    const QStringList& texts() const { return m_texts; }

    // Accepts a QInputDialog with the text.
    static Answer typeText(const QString& text);
    // Clicks a standard button of a QMessageBox.
    static Answer press(int standardButton);

private:
    QList<Answer> m_answers;
    int m_next = 0;
    QStringList m_texts;
    QTimer* m_timer = nullptr;
    QWidget* m_last = nullptr;
};

} // namespace zerova::test
