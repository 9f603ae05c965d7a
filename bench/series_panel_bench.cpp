// The 2D page's series panel, each against a reference measured in the same run:
//  - filing 200 staged raw 512 x 512 frames as one derived series (files, Series and Images
//    rows, the list reloaded) against the DICOM writer alone writing the same 200 files with the
//    same source attributes; goal <= 1.2 (no scan of all temporary images per file);
//  - listing a study of 40 series in the thumbnail layout against decoding the 40 first images
//    into 60 x 60 thumbnails alone; goal <= 1.2.
// Run on demand: build/bench/series_panel_bench
#include "BenchTiming.h"
#include "DatabaseBenchSupport.h"

#include "foundation/GlobalConfig.h"
#include "database/ThumbnailManager.h"
#include "staging/DicomImageConverter.h"
#include "staging/SeriesCreationDialog.h"
#include "staging/Sidelist2D.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

namespace {

// These sizes fix the load on both sides of the first ratio: one pass files or writes 200 x 512 x
// 512 x 2 = 104,857,600 bytes of samples.
constexpr int kSize = 512;
constexpr int kFrames = 200;
constexpr int kSeries = 40;

// Root folder for the generated studies. Its address goes to runBenchmarksInScratch in main, and
// makeStudy builds its paths from it, so it has to be set before a benchmark body runs.
QString g_sources;
// Each benchmark leaves its mean here for the report in main. Zero stands for "not run", for
// instance after a filter on the command line, and the report then leaves out the ratio that needs
// it.
double filingSeconds = 0.0;
double writerSeconds = 0.0;
double listSeconds = 0.0;
double decodeSeconds = 0.0;

// Builds the pixels on the first call and hands out the same list afterwards, so filing and the
// bare writer work on identical samples.
const QList<short>& frame()
{
    static const QList<short> pixels = [] {
        QList<short> p(kSize * kSize);
        // A sawtooth over the range -1024 to 3071: i = 0 gives -1024, and i = 111 gives 4107 %
        // 4096 - 1024 = -1013.
        for (int i = 0; i < p.size(); ++i)
            p[i] = short((i * 37) % 4096 - 1024);
        return p;
    }();
    return pixels;
}

// A study of `seriesCount` series of two 512 x 512 images in the database; its id.
QString makeStudy(int seriesCount)
{
    // The return below and the benchmarks take first() of the database lists, which picks out this
    // study only while no earlier one is left in the store.
    zerova::bench::resetStore();
    // Two images per series: a count of 40 writes 80 files under study40, a count of 1 writes two
    // under study1. The count in the folder name keeps the two sizes apart.
    const QStringList files = zerova::bench::writeStudy(g_sources + QStringLiteral("/study%1").arg(seriesCount),
                                                        seriesCount * 2, seriesCount, kSize);
    for (const QString& file : files)
        if (!DataManager::instance()->importDicomFileToDatabase(file))
            std::abort();
    return DataManager::instance()->getStudyList().first().studyId;
}

// Answers the series creation dialog (merge, keep staged) and every message box.
class CreationAnswerer
{
public:
    // A modal dialog runs its own event loop, so the code that opened it cannot go on to answer
    // it. The timer keeps firing inside that loop and does the answering from there.
    CreationAnswerer()
    {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            // Null while nothing modal is open; both casts then give null and the tick does
            // nothing.
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<SeriesCreationDialog*>(modal)) {
                // The children are found by type alone, so the first line edit and the first check
                // box are used. Another one placed ahead of them in the dialog would receive this
                // input instead.
                dialog->findChild<QLineEdit*>()->setText(QStringLiteral("Bench"));
                dialog->findChild<QCheckBox*>()->setChecked(false);
                dialog->done(QDialog::Accepted);
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                // button() returns null for a box without a Yes button; such a box is simply
                // accepted.
                if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                    yes->click(); // staging more than 100 MB asks first
                else
                    box->accept();
            }
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

// Stages the frames once, untimed, then files the same 200 frames in each repeat. This works
// because the answerer clears the check box, which keeps them staged.
void FilingStagedFrames(benchmark::State& state)
{
    const QString study = makeStudy(1);
    Sidelist2D panel;
    panel.setStudyId(study);
    const QString source = DataManager::instance()->getSeriesList().first().seriesId;
    // Needed before the staging loop, not only for the filing: a question raised while frames are
    // added would otherwise wait for a click and block the run.
    CreationAnswerer answerer;
    // The position is a DICOM multi-value with backslashes, so i = 5 gives 0\0\5. The frames thus
    // lie 1 apart along z.
    for (int i = 0; i < kFrames; ++i)
        panel.addStoredRawImage(frame(), kSize, kSize, 400, 40, QStringLiteral("0\\0\\%1").arg(i),
                                QStringLiteral("1\\0\\0\\0\\1\\0"), QStringLiteral("0.7\\0.7"), 1.0,
                                QStringLiteral("CT"), study, source, QStringLiteral("frame"));
    filingSeconds = benchtiming::meanSeconds(state, "filing failed", [&] {
        // Read anew in each repeat, because the series filed by earlier repeats stay in the
        // database.
        const int before = int(DataManager::instance()->getSeriesList().size());
        // Emits the storage widget's own signal, so the panel's handler runs as for a user's
        // request. The count is compared right after, so the filing has to be finished when the
        // emit returns.
        Q_EMIT panel.storageWidget()->convertToSeriesRequested(panel.storageWidget()->getAllImages());
        return DataManager::instance()->getSeriesList().size() == before + 1;
    });
}

// The reference for filing: the same frames, positions and window values go straight to the
// writer, with no panel and no database rows.
void WriterAlone(benchmark::State& state)
{
    const QString study = makeStudy(1);
    const QString sourceFile = DataManager::instance()->getImagesList().first().filePath;
    QTemporaryDir dir;
    writerSeconds = benchtiming::meanSeconds(state, "write failed", [&] {
        // Reading the source attributes and making the series UID are part of the timed work, but
        // happen once per 200 files.
        const DicomImageConverter::SourceAttributes source = DicomImageConverter::readSourceAttributes(sourceFile);
        const QString series = DicomImageConverter::generateUID();
        for (int i = 0; i < kFrames; ++i) {
            // Zero-padded to five digits: i = 0 gives IMG_00001.dcm. Later repeats write to the
            // same names.
            const QString file = dir.filePath(QStringLiteral("IMG_%1.dcm").arg(i + 1, 5, 10, QLatin1Char('0')));
            if (!DicomImageConverter::saveAsRawDicomFile(frame(), kSize, kSize, 400, 40,
                                                         QStringLiteral("0\\0\\%1").arg(i),
                                                         QStringLiteral("1\\0\\0\\0\\1\\0"),
                                                         QStringLiteral("0.7\\0.7"), 1.0, QStringLiteral("CT"), file,
                                                         series, 1, i + 1, QStringLiteral("[截图] Bench"), source))
                return false;
        }
        return !study.isEmpty();
    });
}

void ListFortySeries(benchmark::State& state)
{
    const QString study = makeStudy(kSeries);
    GlobalConfig::instance()->setShowThumbnail2D(true);
    Sidelist2D panel;
    panel.setStudyId(study);
    // One panel serves all repeats. Its construction and the choice of study stay outside the
    // timed part, which holds the refresh alone.
    listSeconds = benchtiming::meanSeconds(state, "list failed", [&] {
        panel.refreshSeriesList();
        return true;
    });
}

void DecodeFirstImages(benchmark::State& state)
{
    makeStudy(kSeries);
    QStringList firsts;
    // The paths are collected beforehand, so the database queries do not count towards the
    // decoding time.
    for (const Series& series : DataManager::instance()->getSeriesList())
        firsts << DataManager::instance()->getImagesList(series.seriesId).first().filePath;
    ThumbnailManager thumbnails;
    decodeSeconds = benchtiming::meanSeconds(state, "decode failed", [&] {
        for (const QString& file : firsts)
            if (thumbnails.getTempThumbnail(file, QSize(60, 60)).isNull())
                return false;
        return true;
    });
}

} // namespace

// Each benchmark starts with makeStudy, which resets the store, so none of them relies on data
// left by another and they can be run singly.
BENCHMARK(WriterAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(FilingStagedFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(DecodeFirstImages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ListFortySeries)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // The panel and the dialogs are widgets, hence QApplication as the application type. The
    // callback prints a ratio only if both of its times were measured: 2.4 s of filing against 2.0
    // s of writing prints 1.20.
    return zerova::bench::runBenchmarksInScratch<QApplication>(argc, argv, "series-panel", &g_sources, [] {
        if (writerSeconds > 0.0 && filingSeconds > 0.0)
            std::printf("filing %d staged %dx%d frames / writer alone: %.2f (goal <= 1.2)\n", kFrames, kSize, kSize,
                        filingSeconds / writerSeconds);
        if (decodeSeconds > 0.0 && listSeconds > 0.0)
            std::printf("listing %d series / decoding their first images: %.2f (goal <= 1.2)\n", kSeries,
                        listSeconds / decodeSeconds);
    });
}
