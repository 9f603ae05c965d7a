// Fixtures of the 2D page tests: series written as DICOM files and imported into the process's
// study database, waiting on the event loop, and the page's log.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class DBSlicer;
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
    QByteArray orientation = "1\\0\\0\\0\\1\\0";
    // Position of slice k: origin + k * step (x, y, z).
    double step[3] = {0.0, 0.0, 2.0};
    bool withWindow = true; // 400 / 40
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

// Saves a widget's picture under the screenshot folder.
void saveShot(QWidget* widget, const QString& name);

} // namespace zerova::test
