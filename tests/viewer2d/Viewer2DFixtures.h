// Fixtures of the 2D page's grid tests: DICOM series written to disk by the test and loaded
// back through the library's own file loader, a log reader, and wheel and drop events sent as
// the window system would deliver them.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class DBDataset;
class DBSlicer;
class QWidget;

namespace zerova::test {

// The geometry of a phantom series. Every slice holds, on a black background, a horizontal
// bar of `barLength` pixels (value 1000) starting at column `barColumn` of row `barRow`, and
// a 4 x 4 marker block whose column tells the slice index apart.
struct SeriesSpec
{
    int count = 10;
    int rows = 64;
    int columns = 64;
    QByteArray pixelSpacing = "0.5\\0.5";
    QByteArray orientation = "1\\0\\0\\0\\1\\0";
    QByteArray modality = "CT";
    QByteArray description = "Phantom";
    QByteArray patientName = "Phantom^Grid";
    int barRow = 20;
    int barColumn = 10;
    int barLength = 40;
    double sliceGap = 1.0;
    // Slice locations in place of k x sliceGap; none at all (no Slice Location) when false.
    QList<double> locations;
    bool withLocation = true;
    // The slice at this index (none for -1) differs: in size (rows and columns - 2 when
    // oddSize), or in orientation or pixel spacing when those texts are set.
    int oddSlice = -1;
    bool oddSize = false;
    QByteArray oddOrientation;
    QByteArray oddSpacing;
};

// A series of `count` square slices of `size` pixels, its bar scaled to fit.
SeriesSpec smallSeriesSpec(int count, int size);

// A series on disk and its images loaded through DBDataset::LoadFromFile, in file order.
struct LoadedSeries
{
    QString seriesUid;
    QStringList files;
    std::unique_ptr<DBSlicer> slicer;

    DBDataset* image(int index) const;
    QList<DBDataset*> images() const;
};

// Writes the series into a fresh folder under the test root and loads it.
LoadedSeries writeAndLoadSeries(const SeriesSpec& spec);

// The log lines written since construction (the logger writes to a folder of the test root).
class LogTail
{
public:
    LogTail();
    QString text() const;
    bool contains(const QString& fragment) const { return text().contains(fragment); }

private:
    qint64 m_start = 0;
};

// A vertical wheel turn of `delta` eighths of a degree at the middle of `widget`, delivered
// through the application (so an event left unaccepted climbs to the parent). Returns whether
// the event ended accepted.
bool sendWheel(QWidget* widget, int delta);

// Runs the deletions queued with deleteLater.
void flushDeferredDeletes();

} // namespace zerova::test
