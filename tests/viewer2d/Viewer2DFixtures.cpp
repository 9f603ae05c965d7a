/*
 * Writes phantom CT slices to disk, reads them back through DBDataset::LoadFromFile, and supplies
 * the log, wheel and deletion helpers that go with them. The loaded images are collected in the
 * slicer that the returned LoadedSeries holds, and its accessors read from that slicer alone. A
 * LogTail remembers how many bytes of log existed when it was built, so it must be constructed
 * before the action whose lines are wanted.
 */
#include "Viewer2DFixtures.h"

#include "View2DFixtures.h"
#include "TestSupport.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "foundation/LogManager.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QWheelEvent>
#include <QWidget>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>

namespace zerova::test {

namespace {

QString logFolder()
{
    return testRoot() + QStringLiteral("/logs");
}

qint64 logSize()
{
    qint64 size = 0;
    QDirIterator it(logFolder(), {QStringLiteral("*.log")}, QDir::Files);
    while (it.hasNext())
        size += QFileInfo(it.next()).size();
    return size;
}

QByteArray number(double value)
{
    // Ten significant digits keep values of ordinary magnitude within the 16 characters of a DICOM
    // decimal string; 2.5 stays "2.5".
    return QByteArray::number(value, 'g', 10);
}

} // namespace

SeriesSpec smallSeriesSpec(int count, int size)
{
    SeriesSpec spec;
    spec.count = count;
    spec.rows = size;
    spec.columns = size;
    // Integer division: for size 16 the bar starts at row 2 and column 2 and is 8 long, ending
    // before column 10.
    spec.barRow = size / 8;
    spec.barColumn = size / 8;
    spec.barLength = size / 2;
    return spec;
}

DBDataset* LoadedSeries::image(int index) const
{
    return slicer ? slicer->GetSlicer(index) : nullptr;
}

QList<DBDataset*> LoadedSeries::images() const
{
    QList<DBDataset*> all;
    // The null test sits in the loop condition, so a series without a slicer gives an empty list.
    for (int i = 0; slicer && i < slicer->GetSlicerNum(); ++i)
        all.append(slicer->GetSlicer(i));
    return all;
}

LoadedSeries writeAndLoadSeries(const SeriesSpec& spec)
{
    static int serial = 0;
    // The serial starts at 1 and gives each call its own series UID and folder; the study UID
    // below ends in 0, so it can't equal a series UID.
    ++serial;
    LoadedSeries series;
    series.seriesUid = QStringLiteral("1.2.826.0.1.3680043.2.1143.41.%1").arg(serial);
    const QString folder = testRoot() + QStringLiteral("/series/%1").arg(serial);
    QDir().mkpath(folder);
    series.slicer = std::make_unique<DBSlicer>();

    for (int k = 0; k < spec.count; ++k) {
        // The default oddSlice of -1 matches no k.
        const bool odd = k == spec.oddSlice;
        const int rows = odd && spec.oddSize ? spec.rows - 2 : spec.rows;
        const int columns = odd && spec.oddSize ? spec.columns - 2 : spec.columns;
        std::vector<std::int64_t> samples(std::size_t(rows) * columns, 0);
        // The bar is two rows thick, barRow and the next, and is clipped at the image edges.
        for (int c = spec.barColumn; c < spec.barColumn + spec.barLength && c < columns; ++c)
            for (int r = spec.barRow; r < spec.barRow + 2 && r < rows; ++r)
                samples[std::size_t(r) * columns + c] = 1000;
        // The marker moves 4 columns per slice and wraps: at 16 columns the modulus is 12, giving
        // 0, 4, 8 and then 0 again. The max avoids a modulus of zero for images of 4 columns or
        // fewer.
        const int markerColumn = (4 * k) % std::max(columns - 4, 1);
        // With fewer than 8 rows r starts negative, so the loop ends at once and no marker is
        // drawn.
        for (int r = rows - 8; r < rows - 4 && r >= 0; ++r)
            for (int c = markerColumn; c < markerColumn + 4 && c < columns; ++c)
                samples[std::size_t(r) * columns + c] = 600;

        SliceSpec slice = ctSpec(rows, columns, samples);
        slice.pixelSpacing = odd && !spec.oddSpacing.isEmpty() ? spec.oddSpacing : spec.pixelSpacing;
        // Listed locations win as far as the list reaches; slices beyond it fall back to k *
        // sliceGap.
        const double location = k < spec.locations.size() ? spec.locations.at(k) : k * spec.sliceGap;
        slice.text(0x00080018, series.seriesUid.toLatin1() + "." + QByteArray::number(k + 1))
            .text(0x00080060, spec.modality)
            .text(0x0008103E, spec.description)
            .text(0x00100010, spec.patientName)
            .text(0x0020000D, "1.2.826.0.1.3680043.2.1143.41.0")
            .text(0x0020000E, series.seriesUid.toLatin1())
            .text(0x00200013, QByteArray::number(k + 1))
            .text(0x00200032, "0\\0\\" + number(location))
            .text(0x00200037, odd && !spec.oddOrientation.isEmpty() ? spec.oddOrientation : spec.orientation)
            .text(0x00281050, "500")
            .text(0x00281051, "1000");
        if (spec.withLocation)
            slice.text(0x00201041, number(location));
        DcmDataset* dataset = makeDcmDataset(slice);
        DcmFileFormat file(dataset);
        // DcmFileFormat made its own copy of the dataset, so the original can go before the file
        // is saved.
        delete dataset;
        const QString path = folder + QStringLiteral("/IMG_%1.dcm").arg(k + 1, 4, 10, QLatin1Char('0'));
        // A slice that fails to save enters neither files nor slicer, which keeps their indices
        // aligned.
        if (file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).bad())
            continue;
        series.files.append(path);
        series.slicer->AddSlicer(DBDataset::LoadFromFile(path));
    }
    return series;
}

LogTail::LogTail()
{
    LogManager::instance()->initialize(logFolder());
    // Measured after the logger is initialised, so anything written by that step lies before the
    // mark.
    m_start = logSize();
}

QString LogTail::text() const
{
    QByteArray all;
    QStringList files = QDir(logFolder()).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        QFile file(logFolder() + QLatin1Char('/') + name);
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    // The offset is a byte count over all log files, hence the cut on the raw bytes before
    // decoding. It matches the new lines as long as they are appended to the file that sorts last
    // by name.
    return QString::fromUtf8(all.mid(m_start));
}

bool sendWheel(QWidget* widget, int delta)
{
    const QPointF pos(widget->width() / 2.0, widget->height() / 2.0);
    // A delta of 120 is 15 degrees, one notch of a common wheel.
    QWheelEvent event(pos, widget->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

void flushDeferredDeletes()
{
    // The null receiver covers all objects of this thread. Naming the event type matters, because
    // processEvents leaves a deletion queued when it was posted at the current loop level.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace zerova::test
