// The work page's mask copies against plain memory copies of the same bytes: building the
// all-ones mask a 512 × 512 × 300 volume gets when it is opened, and the deep copies of five such
// masks a full save takes on the GUI thread, each against one memcpy of the same bytes into a
// fresh buffer (the least a copy can cost). Prints both ratios (work page / memcpy) at the end.
// Beside them, what a save after an edit costs the GUI thread now: the five copies written into
// images prepared (allocated and their pages written on a pool thread) during the save's debounce,
// each checked against its mask.
// Reopening a series with saved masks:
//   restore      one 512 × 512 × 300 mask as the work page restores it (read from its series'
//                folder with the checks, its description, handed to the plug-in's mask manager)
//                against `gzip -dc` of the same file into /dev/null, alternately; prints the
//                ratio of the medians (goal: at most 0.7), and beside it the core's reader alone
//                on the file (the restore's own work around the read is the difference);
//   T1           from opening a 512 × 512 × 300 CT series on the work page (with the real
//                plug-in and the AI tests' stand-in models in ai_models/ beside the program when
//                none are installed there) until the first AI answer of a box prompt, made as
//                soon as the axial view shows the volume, is on the screen: without saved masks
//                and with four, alternately; prints both medians and their ratio (goal: at most
//                1.5). Needs a display (skipped without one):
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" bin/workstation_work_page_masks_bench [--benchmark_filter=...]
//
// It runs from the program folder, where the page finds its plug-in.
#include "AIBenchModels.h"
#include "BenchAIPrompt.h"
#include "BenchCtSeries.h"
#include "BenchEventLoop.h"
#include "BenchTiming.h"

#include "MaskEntry.h"
#include "MaskManager.h"
#include "data/DBVolume.h"
#include "data/MaskImage.h"
#include "data/VolumeFileReader.h"
#include "plugin/Function3DPluginBase.h"
#include "storage/MaskFolderStore.h"
#include "storage/QuorvelDataManager.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "workpage/QuorvelWorkPage.h"

#include <QApplication>
#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using benchloop::runEventsUntil;

constexpr int kColumns = 512;
constexpr int kRows = 512;
constexpr int kSlices = 300;
constexpr int kMasks = 5;
constexpr std::size_t kVoxels = std::size_t(kColumns) * kRows * kSlices;

vtkSmartPointer<vtkImageData> makeVolume(int type)
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(kColumns, kRows, kSlices);
    image->SetSpacing(0.78, 0.78, 1.25);
    image->AllocateScalars(type, 1);
    std::memset(image->GetScalarPointer(), 3, kVoxels * std::size_t(image->GetScalarSize()));
    return image;
}

double g_fillSeconds = 0.0, g_fillReference = 0.0, g_copySeconds = 0.0, g_copyReference = 0.0;

void BM_AllOnesMask(benchmark::State& state)
{
    const auto volume = makeVolume(VTK_SHORT);
    g_fillSeconds = benchtiming::meanSeconds(state, "no mask", [&] {
        const vtkSmartPointer<vtkImageData> mask = MaskImage::createFilled(volume, 1);
        benchmark::DoNotOptimize(mask.Get());
        return mask != nullptr;
    });
}

void BM_AllOnesMaskMemsetReference(benchmark::State& state)
{
    g_fillReference = benchtiming::meanSeconds(state, "no memory", [&] {
        std::unique_ptr<unsigned char, decltype(&std::free)> bytes(static_cast<unsigned char*>(std::malloc(kVoxels)), &std::free);
        if (!bytes)
            return false;
        std::memset(bytes.get(), 1, kVoxels);
        benchmark::DoNotOptimize(bytes.get());
        return true;
    });
}

void BM_DeepCopyFiveMasks(benchmark::State& state)
{
    QList<vtkSmartPointer<vtkImageData>> masks;
    for (int k = 0; k < kMasks; ++k)
        masks << makeVolume(VTK_UNSIGNED_CHAR);
    g_copySeconds = benchtiming::meanSeconds(state, "no copy", [&] {
        for (const auto& mask : masks) {
            const vtkSmartPointer<vtkImageData> copy = MaskImage::deepCopy(mask);
            if (!copy)
                return false;
            benchmark::DoNotOptimize(copy.Get());
        }
        return true;
    });
}

void BM_DeepCopyFiveMasksMemcpyReference(benchmark::State& state)
{
    QList<vtkSmartPointer<vtkImageData>> masks;
    for (int k = 0; k < kMasks; ++k)
        masks << makeVolume(VTK_UNSIGNED_CHAR);
    g_copyReference = benchtiming::meanSeconds(state, "no memory", [&] {
        for (const auto& mask : masks) {
            std::unique_ptr<char, decltype(&std::free)> bytes(static_cast<char*>(std::malloc(kVoxels)), &std::free);
            if (!bytes)
                return false;
            std::memcpy(bytes.get(), mask->GetScalarPointer(), kVoxels);
            benchmark::DoNotOptimize(bytes.get());
        }
        return true;
    });
}

double g_preparedSeconds = 0.0;

void BM_CopyFiveMasksIntoPrepared(benchmark::State& state)
{
    QList<vtkSmartPointer<vtkImageData>> masks;
    for (int k = 0; k < kMasks; ++k)
        masks << makeVolume(VTK_UNSIGNED_CHAR);
    double total = 0.0;
    for (auto _ : state) {
        QList<vtkSmartPointer<vtkImageData>> prepared;
        for (const auto& mask : masks) { // off the clock: the debounce's work on a pool thread
            std::function<void()> fill;
            prepared << MaskImage::createToFill(mask, 0, fill);
            if (!prepared.last() || !fill) {
                state.SkipWithError("no memory");
                return;
            }
            fill();
        }
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < kMasks; ++k)
            if (!MaskImage::copyInto(masks[k], prepared[k])) {
                state.SkipWithError("not copied");
                return;
            }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (int k = 0; k < kMasks; ++k)
            if (std::memcmp(masks[k]->GetScalarPointer(), prepared[k]->GetScalarPointer(), kVoxels) != 0) {
                state.SkipWithError("copy differs");
                return;
            }
    }
    g_preparedSeconds = total / double(state.iterations());
    state.counters["gui_ms"] = g_preparedSeconds * 1000.0;
}

// ---- reopening a series with saved masks ----

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// A mask as annotators leave them: a few solid organs, each an ellipsoid, on `like`'s grid.
vtkSmartPointer<vtkImageData> organMask(vtkImageData* like, int seed)
{
    vtkSmartPointer<vtkImageData> mask = MaskImage::createFilled(like, 0);
    if (!mask)
        return nullptr;
    int dims[3];
    mask->GetDimensions(dims);
    auto* bytes = static_cast<unsigned char*>(mask->GetScalarPointer());
    for (int organ = 0; organ < 3; ++organ) {
        const double cx = dims[0] * (0.25 + 0.2 * ((seed + organ) % 3)), cy = dims[1] * (0.3 + 0.15 * organ);
        const double cz = dims[2] * (0.3 + 0.1 * ((seed * 2 + organ) % 4));
        const double rx = dims[0] * (0.08 + 0.02 * organ), ry = dims[1] * 0.1, rz = dims[2] * (0.12 + 0.03 * (seed % 3));
#pragma omp parallel for schedule(static)
        for (int z = 0; z < dims[2]; ++z)
            for (int y = 0; y < dims[1]; ++y)
                for (int x = 0; x < dims[0]; ++x) {
                    const double dx = (x - cx) / rx, dy = (y - cy) / ry, dz = (z - cz) / rz;
                    if (dx * dx + dy * dy + dz * dz <= 1.0)
                        bytes[(std::size_t(z) * dims[1] + y) * dims[0] + x] = 1;
                }
    }
    return mask;
}

double g_restoreMs = 0.0, g_gunzipMs = 0.0, g_readerMs = 0.0;

// `gzip -dc file > /dev/null`, timed from start to exit; negative when it failed.
double gunzipMs(const QString& file)
{
    QProcess gzip;
    gzip.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), file});
    if (!gzip.waitForFinished(120000) || gzip.exitStatus() != QProcess::NormalExit || gzip.exitCode() != 0)
        return -1.0;
    return double(clock.nsecsElapsed()) * 1e-6;
}

void BM_RestoreOneMask(benchmark::State& state)
{
    QTemporaryDir root;
    MaskFolderStore store(root.path());
    const QString series = QStringLiteral("1.2.826.0.1.3680043.9.7433.2.1");
    const auto volume = makeVolume(VTK_SHORT);
    const vtkSmartPointer<vtkImageData> mask = organMask(volume, 1);
    if (!mask || store.saveAll(series, {{QStringLiteral("liver"), mask.Get()}},
                               QJsonArray{QJsonObject{{"name", "liver"}, {"color", "#ff0000"}, {"visible", true}}})
                     .size() != 1) {
        state.SkipWithError("the mask could not be saved");
        return;
    }
    const QString file = store.folderPath(series) + QLatin1Char('/') + MaskFolderStore::maskFileName(0, QStringLiteral("liver"));
    std::vector<double> restore, gunzip, reader;
    bool same = true;
    for (auto _ : state) {
        {
            // As the page does it: the read with its checks and the descriptions on the mask
            // thread, then the hand-over that makes the image the plug-in's mask. Freed before
            // the references run, so that each read starts from the same free memory.
            MaskManager manager;
            const auto start = std::chrono::steady_clock::now();
            MaskLoadReport report;
            const MaskVolumeList read = store.load(series, &report);
            const QJsonArray meta = store.loadMeta(series);
            int index = -1;
            if (read.size() == 1) {
                auto image = vtkSmartPointer<vtkImageData>::Take(read.first().second);
                const int* dims = image->GetDimensions();
                if (dims[0] == kColumns && dims[1] == kRows && dims[2] == kSlices && !meta.isEmpty())
                    index = manager.takeMask(read.first().first, image,
                                                   QColor(meta[0].toObject().value("color").toString()));
            }
            restore.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            state.SetIterationTime(restore.back() * 1e-3);
            const MaskEntry* entry = index >= 0 ? manager.maskAt(index) : nullptr;
            same = same && entry && entry->image &&
                   std::memcmp(entry->image->GetScalarPointer(), mask->GetScalarPointer(), kVoxels) == 0;
        }
        gunzip.push_back(gunzipMs(file));
        // The core's reader alone on the same file: what the restore adds around it.
        const auto readStart = std::chrono::steady_clock::now();
        const bool readAlone = readVolumeFileDetached(file) != nullptr;
        reader.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - readStart).count());
        same = same && readAlone;
        if (!same || gunzip.back() < 0) {
            state.SkipWithError(same ? "gzip -dc failed" : "the restored mask differs");
            return;
        }
    }
    g_restoreMs = median(restore);
    g_gunzipMs = median(gunzip);
    g_readerMs = median(reader);
    state.counters["file_MB"] = double(QFileInfo(file).size()) / 1e6;
    state.counters["restore_ms"] = g_restoreMs;
    state.counters["gzip_dc_ms"] = g_gunzipMs;
    state.counters["reader_ms"] = g_readerMs;
    state.counters["ratio"] = g_restoreMs / g_gunzipMs;
}

// The AI models beside the program: the stand-ins while it has none, removed again at the end.
class ModelsBesideProgram
{
public:
    ModelsBesideProgram() : m_dir(QCoreApplication::applicationDirPath() + QStringLiteral("/ai_models"))
    {
        if (QDir(m_dir).exists())
            return;
        const QString source = aibench::modelsDir();
        if (source.isEmpty())
            return;
        for (const char* family : {"lite_medsam", "medsam2"}) {
            const QString to = m_dir + QLatin1Char('/') + QLatin1String(family);
            QDir().mkpath(to);
            for (const QString& name : QDir(source + QLatin1Char('/') + QLatin1String(family)).entryList(QDir::Files))
                QFile::copy(source + QLatin1Char('/') + QLatin1String(family) + QLatin1Char('/') + name,
                            to + QLatin1Char('/') + name);
        }
        m_made = true;
    }
    ~ModelsBesideProgram()
    {
        if (m_made)
            QDir(m_dir).removeRecursively();
    }
    bool present() const { return QDir(m_dir).exists(); }

private:
    QString m_dir;
    bool m_made = false;
};

// Counts the paints of a widget while `counts` says so (the page may paint inside the volume's
// hand-over itself).
class Paints : public QObject
{
public:
    int count = 0;
    std::function<bool()> counts;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && counts && counts())
            ++count;
        return false;
    }
};

std::vector<double> g_t1Plain, g_t1Masks;

void BM_FirstAIMask(benchmark::State& state)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs a display (xvfb-run)");
        return;
    }
    ModelsBesideProgram models; // before the plug-in loads them
    if (!models.present()) {
        state.SkipWithError("no AI models (the stand-ins could not be written)");
        return;
    }
    QuorvelDataManager* store = QuorvelDataManager::instance();
    static QTemporaryDir folder;
    const QString seriesId = QStringLiteral("1.2.826.0.1.3680043.9.7433.3.1");
    QStringList files;
    if (!store->ensureSchema() ||
        !benchslices::writeCtSeriesFiles(folder.path(), seriesId, QStringLiteral("1.2.826.0.1.3680043.9.7433.3"), kSlices,
                                         QStringLiteral("masks bench"), files)) {
        state.SkipWithError("the series could not be written");
        return;
    }
    for (const QString& file : std::as_const(files))
        if (!DataManager::instance()->importDicomFileToDatabase(file)) {
            state.SkipWithError("the series could not be imported");
            return;
        }
    QuorvelWorkPage page;
    page.resize(1600, 1000);
    page.show();
    Function3DPluginBase* plugin = page.hostedPlugin();
    MPRView* axial = page.viewContainer() ? page.viewContainer()->GetMPRView(MPRView::Axial) : nullptr;
    if (!plugin || !axial) {
        state.SkipWithError("the page has no plug-in or no axial view");
        return;
    }
    QStringList status;
    QObject::connect(plugin, &Function3DPluginBase::statusMessage, &page, [&status](const QString& text) { status << text; });
    Paints paints;
    paints.counts = [&page] { return page.currentVolume() != nullptr; };
    axial->installEventFilter(&paints);

    // Four masks on the series' grid, as a first opening shows it.
    if (!page.loadSeries(seriesId) || !runEventsUntil([&] { return page.dataLoaded() && !page.loadingMasks(); }, 120000)) {
        state.SkipWithError("the series did not open");
        return;
    }
    MaskVolumeList masks;
    QJsonArray descriptions;
    QList<vtkSmartPointer<vtkImageData>> keep;
    for (int k = 0; k < 4; ++k) {
        keep << organMask(page.currentVolume()->GetVolumeData(), k);
        masks.append({QStringLiteral("organ_%1").arg(k), keep.last().Get()});
        descriptions.append(QJsonObject{{"name", masks.last().first}, {"color", "#ff0000"}, {"visible", true}});
    }
    page.onReturnClicked();

    // Opens the series and prompts as soon as the axial view shows it; the time until the answer
    // is painted, or negative.
    const auto t1 = [&]() -> double {
        status.clear();
        const int painted = paints.count;
        QElapsedTimer clock;
        clock.start();
        if (!page.loadSeries(seriesId) || !runEventsUntil([&] { return page.dataLoaded(); }, 120000)) {
            std::printf("    (the series did not open)\n");
            return -1.0;
        }
        if (!runEventsUntil([&] { return paints.count > painted; }, 60000)) {
            std::printf("    (the axial view did not paint)\n");
            return -1.0;
        }
        benchprompt::dragAIBox(axial);
        const auto answered = [&] {
            return std::any_of(status.begin(), status.end(), [](const QString& t) {
                return t.contains(QStringLiteral("AI 分割完成")) || t.contains(QStringLiteral("失败"));
            });
        };
        if (!runEventsUntil(answered, 120000) ||
            !std::any_of(status.begin(), status.end(), [](const QString& t) { return t.contains(QStringLiteral("AI 分割完成")); })) {
            std::printf("    (no AI answer; status: \"%s\")\n", qPrintable(status.join(QStringLiteral("\" \""))));
            return -1.0;
        }
        const int before = paints.count;
        runEventsUntil([&] { return paints.count > before; }, 5000);
        const double ms = double(clock.nsecsElapsed()) * 1e-6;
        // Untimed: the masks are in, and the page is left for the next round.
        runEventsUntil([&] { return !page.loadingMasks(); }, 120000);
        page.onReturnClicked();
        runEventsUntil([&] { return !page.dataLoaded() && !page.saving(); }, 120000);
        return ms;
    };

    bool ok = true;
    for (auto _ : state) {
        store->deleteMaskFiles(seriesId);
        const double plain = t1();
        if (store->saveMasksAtomic(seriesId, masks, descriptions).size() != 4)
            ok = false;
        const double withMasks = ok ? t1() : -1.0;
        if (plain < 0 || withMasks < 0) {
            ok = false;
            break;
        }
        g_t1Plain.push_back(plain);
        g_t1Masks.push_back(withMasks);
        state.SetIterationTime((plain + withMasks) * 1e-3);
    }
    store->deleteMaskFiles(seriesId);
    if (!ok) {
        state.SkipWithError("an opening or the AI answer failed or timed out");
        return;
    }
    state.counters["t1_ms"] = median(g_t1Plain);
    state.counters["t1_masks_ms"] = median(g_t1Masks);
    state.counters["ratio"] = median(g_t1Masks) / median(g_t1Plain);
}

BENCHMARK(BM_AllOnesMask)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AllOnesMaskMemsetReference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeepCopyFiveMasks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeepCopyFiveMasksMemcpyReference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyFiveMasksIntoPrepared)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RestoreOneMask)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(BM_FirstAIMask)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    benchtiming::useTemporaryHome();
    // The study database and the mask folders go below the working folder: a temporary one.
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    const auto report = [] {
        if (g_fillReference > 0.0 && g_copyReference > 0.0)
            std::printf("all-ones mask / memset: %.2f\nfive mask copies / memcpy: %.2f\n", g_fillSeconds / g_fillReference,
                        g_copySeconds / g_copyReference);
        std::printf("save after an edit, GUI-thread copies of five 512 x 512 x 300 masks: %.1f ms into prepared images "
                    "(deep copies: %.1f ms)\n",
                    g_preparedSeconds * 1000.0, g_copySeconds * 1000.0);
        if (g_gunzipMs > 0.0)
            std::printf("restore of one 512 x 512 x 300 mask: %.1f ms, gzip -dc: %.1f ms, restore / gzip -dc: %.2f "
                        "(the core's reader alone: %.1f ms, restore / reader: %.2f)\n",
                        g_restoreMs, g_gunzipMs, g_restoreMs / g_gunzipMs, g_readerMs,
                        g_readerMs > 0.0 ? g_restoreMs / g_readerMs : 0.0);
        if (!g_t1Plain.empty()) {
            const auto list = [](const char* name, const std::vector<double>& values) {
                std::printf("%s (ms):", name);
                for (double v : values)
                    std::printf(" %.0f", v);
                std::printf("\n");
            };
            list("T1 without masks", g_t1Plain);
            list("T1 with four saved masks", g_t1Masks);
            std::printf("T1 (open to first AI answer on screen): %.0f ms without masks, %.0f ms with four, ratio %.2f\n",
                        median(g_t1Plain), median(g_t1Masks), median(g_t1Masks) / median(g_t1Plain));
        }
    };
    // The work page needs a display; without one the benchmarks that do not run alone.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return benchtiming::runBenchmarks(argc, argv, report);
    return benchtiming::runBenchmarks<QApplication>(argc, argv, report);
}
