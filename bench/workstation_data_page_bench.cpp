// The data page's refreshData on a study database of 2,000 studies with 5 series each (statuses
// mixed, the first study's cards built) against one "SELECT seriesId, segStatus, segData FROM
// Series" read to its end through the sqlite3 C API on the same file. Prints the ratio of the
// mean wall times (refresh / select) at the end.
//
// Then both in turn, alternating, for a few rounds, and the ratios per round as minimum and
// median, with the machine's load averages.
//
//   bench/workstation_data_page_bench [--busy[=N]] [--benchmark_filter=...]
// --busy[=N] keeps N other processes spinning meanwhile (default: one per core but one).
#include "BenchBusyMachine.h"
#include "BenchTiming.h"

#include "database/DataManager.h"
#include "datapage/QuorvelDataPage.h"
#include "storage/QuorvelDataManager.h"

#include <QApplication>
#include <QDir>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kStudies = 2000;
constexpr int kSeriesPerStudy = 5;
const char* const kStatuses[] = {"pending", "in_progress", "completed", "reviewed"};

double g_refresh = 0.0;
double g_select = 0.0;
std::unique_ptr<QuorvelDataPage> g_page;

bool fillDatabase()
{
    QuorvelDataManager* seg = QuorvelDataManager::instance();
    if (!seg->ensureSchema())
        return false;
    QSqlDatabase database = seg->getDataManager()->getDatabase();
    database.transaction();
    QSqlQuery study(database);
    study.prepare(QStringLiteral("INSERT INTO Study (studyId, patientId, patientName, studyDescription, modality, createTime) "
                                 "VALUES (?, ?, ?, ?, 'CT', '2026-01-01T10:00:00')"));
    QSqlQuery series(database);
    series.prepare(QStringLiteral("INSERT INTO Series (studyId, seriesId, seriesDescription, segStatus, segData) "
                                  "VALUES (?, ?, ?, ?, ?)"));
    // Series in progress have masks (else the page's repair would put them back to pending).
    const QString withMasks = QStringLiteral("{\"masks\":[{\"status\":\"active\"}],\"maskFiles\":[\"mask_0_Liver.nii.gz\"]}");
    for (int s = 0; s < kStudies; ++s) {
        const QString studyId = QStringLiteral("1.2.826.0.1.3680043.2.1125.77.%1").arg(s);
        study.addBindValue(studyId);
        study.addBindValue(QStringLiteral("P%1").arg(s));
        study.addBindValue(QStringLiteral("Patient^%1").arg(s));
        study.addBindValue(QStringLiteral("Study %1").arg(s));
        if (!study.exec())
            return false;
        for (int k = 0; k < kSeriesPerStudy; ++k) {
            series.addBindValue(studyId);
            series.addBindValue(studyId + QStringLiteral(".%1").arg(k));
            series.addBindValue(QStringLiteral("Series %1").arg(k));
            series.addBindValue(QString::fromLatin1(kStatuses[(s + k) % 4]));
            series.addBindValue((s + k) % 4 == 1 ? withMasks : QStringLiteral("{}"));
            if (!series.exec())
                return false;
        }
    }
    database.commit();
    seg->getDataManager()->loadDatabase();
    g_page = std::make_unique<QuorvelDataPage>();
    g_page->resize(1400, 900);
    return true;
}

void BM_RefreshData(benchmark::State& state)
{
    g_refresh = benchtiming::meanSeconds(state, "no page", [] {
        if (!g_page)
            return false;
        g_page->refreshData();
        return true;
    });
}

// The reference: one SELECT of every series' status read to its end.
bool selectStatuses()
{
    const QByteArray path = (DataManager::getDatabaseRootPath() + QStringLiteral("/database.sqlite")).toLocal8Bit();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt* statement = nullptr;
    bool ok = sqlite3_prepare_v2(db, "SELECT seriesId, segStatus, segData FROM Series", -1, &statement, nullptr) == SQLITE_OK;
    long bytes = 0;
    while (ok && sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column < 3; ++column)
            bytes += sqlite3_column_bytes(statement, column) + (sqlite3_column_text(statement, column) ? 1 : 0);
    }
    benchmark::DoNotOptimize(bytes);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return ok;
}

void BM_SelectStatusesThroughSqlite(benchmark::State& state)
{
    g_select = benchtiming::meanSeconds(state, "select failed", [] { return selectStatuses(); });
}

double secondsOf(const std::function<bool()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    if (!run())
        return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Refresh and reference in turn, so that the machine's load weighs on both alike.
void alternatingRounds(int rounds)
{
    std::vector<double> ratios;
    for (int round = 0; round < rounds && g_page; ++round) {
        const double refresh = secondsOf([] {
            g_page->refreshData();
            return true;
        });
        const double select = secondsOf(selectStatuses);
        if (refresh > 0.0 && select > 0.0)
            ratios.push_back(refresh / select);
    }
    if (ratios.empty())
        return;
    std::sort(ratios.begin(), ratios.end());
    std::printf("refreshData / one SELECT over %d alternating rounds: min %.1f median %.1f\n", int(ratios.size()),
                ratios.front(), ratios[ratios.size() / 2]);
}

BENCHMARK(BM_RefreshData)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SelectStatusesThroughSqlite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    const int busyCount = benchbusy::takeBusyProcessCount(argc, argv);
    std::unique_ptr<benchbusy::BusyProcesses> busy;
    if (busyCount > 0)
        busy = std::make_unique<benchbusy::BusyProcesses>(busyCount);
    const std::string loadBefore = benchbusy::loadAverage();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path()))
        return 1;
    QApplication application(argc, argv);
    if (!fillDatabase()) {
        std::fprintf(stderr, "could not build the study database\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    alternatingRounds(7);
    g_page.reset();
    std::printf("%d busy processes; load average before %s, after %s\n", busyCount, loadBefore.c_str(),
                benchbusy::loadAverage().c_str());
    if (g_select > 0.0)
        std::printf("refreshData / one SELECT of the statuses: %.1f (%d studies x %d series)\n", g_refresh / g_select,
                    kStudies, kSeriesPerStudy);
    return 0;
}
