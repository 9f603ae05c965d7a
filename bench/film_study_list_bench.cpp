// The film page's study list: refreshStudyList on a study database of 2,000 studies, 10,000
// series and 200,000 images (lists in memory, as the page has them) against one Qt SQL query that
// counts the series and images of every study in the same database file. Prints the ratio of the
// mean wall times (refresh / query) at the end.
//
//   bench/film_study_list_bench [--benchmark_filter=...]
#include "BenchTiming.h"

#include "database/DataManager.h"
#include "film/FilmStudyListPanel.h"

#include <QApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

// The fill, the checks and the final print all derive their counts from these three sizes: 2000 *
// 5 = 10,000 series, and 10,000 * 20 = 200,000 images.
constexpr int kStudies = 2000;
constexpr int kSeriesPerStudy = 5;
constexpr int kImagesPerSeries = 20;

// Mean seconds, written by the two benchmarks and read by main after the run. A benchmark left out
// by the filter leaves its value at 0.0.
double g_refresh = 0.0;
double g_query = 0.0;
// Global so that the benchmark function can reach it. main resets it before returning, because a
// widget must be destroyed while the QApplication still exists.
std::unique_ptr<FilmStudyListPanel> g_panel;

bool fillDatabase()
{
    DataManager* manager = DataManager::instance();
    QSqlDatabase database = manager->getDatabase();
    // One transaction holds all 212,000 inserts; without it each insert would be committed on its
    // own and the fill would be far slower.
    database.transaction();
    QSqlQuery study(database);
    study.prepare(QStringLiteral("INSERT INTO Study (studyId, patientId, patientName, studyDescription, studyDate, "
                                 "modality, createTime) VALUES (?, ?, ?, ?, '20260105', 'CT', '2026-01-01T10:00:00')"));
    QSqlQuery series(database);
    series.prepare(QStringLiteral("INSERT INTO Series (studyId, seriesId, seriesDescription, modality) "
                                  "VALUES (?, ?, ?, 'CT')"));
    QSqlQuery image(database);
    image.prepare(QStringLiteral("INSERT INTO Images (seriesId, sopInstanceUid, filePath) VALUES (?, ?, ?)"));
    for (int s = 0; s < kStudies; ++s) {
        const QString studyId = QStringLiteral("1.2.826.0.1.3680043.2.1125.52.%1").arg(s);
        // addBindValue fills the placeholders by position, so the calls must keep the order of the
        // column list. After exec the next round starts at the first placeholder again.
        study.addBindValue(studyId);
        study.addBindValue(QStringLiteral("P%1").arg(s));
        study.addBindValue(QStringLiteral("Patient^%1").arg(s));
        study.addBindValue(QStringLiteral("Study %1").arg(s));
        if (!study.exec())
            return false;
        for (int k = 0; k < kSeriesPerStudy; ++k) {
            // Ids nest, which keeps them unique: study 3, series 2, image 7 gives an image id
            // ending in .52.3.2.7.
            const QString seriesId = studyId + QStringLiteral(".%1").arg(k);
            series.addBindValue(studyId);
            series.addBindValue(seriesId);
            series.addBindValue(QStringLiteral("Series %1").arg(k));
            if (!series.exec())
                return false;
            for (int i = 0; i < kImagesPerSeries; ++i) {
                image.addBindValue(seriesId);
                image.addBindValue(seriesId + QStringLiteral(".%1").arg(i));
                image.addBindValue(QStringLiteral("/data/store/%1/%2.dcm").arg(seriesId).arg(i));
                if (!image.exec())
                    return false;
            }
        }
    }
    if (!database.commit())
        return false;
    // The rows went in by plain SQL, so the manager's lists are loaded after the commit, and the
    // image count is checked before the panel is built.
    manager->loadDatabase();
    if (manager->getImagesList().size() != kStudies * kSeriesPerStudy * kImagesPerSeries)
        return false;
    g_panel = std::make_unique<FilmStudyListPanel>();
    g_panel->resize(200, 800);
    return true;
}

void BM_RefreshStudyList(benchmark::State& state)
{
    g_refresh = benchtiming::meanSeconds(state, "no panel", [] {
        if (!g_panel)
            return false;
        g_panel->refreshStudyList();
        return g_panel->getAllStudies().size() == kStudies;
    });
}

void BM_CountQuery(benchmark::State& state)
{
    g_query = benchtiming::meanSeconds(state, "query failed", [] {
        QSqlQuery query(DataManager::instance()->getDatabase());
        // The inner query reduces the images to one row per series before the join. Joining Images
        // directly would make COUNT(*) count images: 100 per study instead of 5. COALESCE gives a
        // series without images 0 instead of NULL.
        const bool ok = query.exec(QStringLiteral(
            "SELECT se.studyId, COUNT(*), SUM(COALESCE(i.c, 0)) FROM Series se LEFT JOIN "
            "(SELECT seriesId, COUNT(*) AS c FROM Images GROUP BY seriesId) i ON i.seriesId = se.seriesId "
            "GROUP BY se.studyId"));
        long rows = 0;
        long images = 0;
        // Every row is fetched, so the timing covers reading the result as well as starting the
        // query.
        while (ok && query.next()) {
            ++rows;
            images += query.value(2).toLongLong();
        }
        benchmark::DoNotOptimize(images);
        return ok && rows == kStudies;
    });
}

BENCHMARK(BM_RefreshStudyList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CountQuery)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    // QApplication picks its platform plug-in when constructed, so this must come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path()))
        return 1;
    QApplication application(argc, argv);
    if (!fillDatabase()) {
        std::fprintf(stderr, "could not build the study database\n");
        return 1;
    }
    // Installed only after the fill, so Qt's messages about a failed set-up still appear.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_panel.reset();
    // Skips the division when the query was filtered out. Means of 0.030 s and 0.010 s would print
    // 3.00.
    if (g_query > 0.0)
        std::printf("refreshStudyList / one counting query: %.2f (%d studies, %d series, %d images)\n",
                    g_refresh / g_query, kStudies, kStudies * kSeriesPerStudy,
                    kStudies * kSeriesPerStudy * kImagesPerSeries);
    return 0;
}
