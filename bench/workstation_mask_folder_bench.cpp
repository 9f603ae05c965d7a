// A full save of a series' masks (five 512 × 512 × 300 label masks written into a fresh folder,
// side file included, and published by renames) against `gzip -1` compressing the same raw
// voxel bytes, five files in one run. Prints the ratio of the mean wall times (save / gzip) and
// of the compressed sizes at the end.
// A full save of 3,000 small masks (32 x 32 x 16) is timed as well, against writing as many files
// of the same sizes and flushing them with one syncfs (the floor of any durable save of them).
//
//   bench/workstation_mask_folder_bench [--benchmark_filter=...]
#include "BenchTiming.h"

#include "storage/MaskFolderStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// Times mask saves against plain tools doing comparable work. Each benchmark prepares its input in
// its own temporary folder, passes the work to time as a callable to benchtiming::meanSeconds, and
// leaves its result in globals. The callable in main reads those globals to print the ratios, so
// it is only useful after the benchmarks have run. The large save and gzip share one set of
// volumes, so both compress identical voxels.
constexpr int kColumns = 512;
constexpr int kRows = 512;
constexpr int kSlices = 300;
constexpr int kMasks = 5;
const char kSeries[] = "1.2.826.0.1.3680043.2.1125.900.1";

// Mask k: an ellipsoid of its own place and size, as an organ segmentation leaves it.
vtkSmartPointer<vtkImageData> makeMask(int k)
{
    auto m = vtkSmartPointer<vtkImageData>::New();
    m->SetDimensions(kColumns, kRows, kSlices);
    m->SetSpacing(0.78, 0.78, 1.25);
    m->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    auto* v = static_cast<unsigned char*>(m->GetScalarPointer());
    // For k = 4 the centre is (350, 280, 200) and the radii are 100, 50 and 60, so the ellipsoid
    // spans x 250 to 450 and z 140 to 260, inside the volume. From k = 6 on, the volume's edge
    // would cut it off.
    const double cx = 150 + 50 * k, cy = 200 + 20 * k, cz = 80 + 30 * k, rx = 60 + 10 * k, ry = 50, rz = 40 + 5 * k;
    for (int z = 0; z < kSlices; ++z)
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kColumns; ++x) {
                const double dx = (x - cx) / rx, dy = (y - cy) / ry, dz = (z - cz) / rz;
                // Every voxel is written, zeros included, because AllocateScalars does not clear
                // the memory. x runs fastest, as VTK stores it.
                v[(std::size_t(z) * kRows + y) * kColumns + x] = dx * dx + dy * dy + dz * dz <= 1.0 ? 1 : 0;
            }
    return m;
}

// Built on the first call and kept until exit, about 393 MB in all. Benchmarks call it before
// their timed part, so building is not measured.
const QList<vtkSmartPointer<vtkImageData>>& masks()
{
    static const QList<vtkSmartPointer<vtkImageData>> list = [] {
        QList<vtkSmartPointer<vtkImageData>> l;
        for (int k = 0; k < kMasks; ++k)
            l.append(makeMask(k));
        return l;
    }();
    return list;
}

// Counts only files directly in the folder, not in subfolders; no match gives 0.
qint64 folderBytes(const QString& folder, const QString& filter)
{
    qint64 total = 0;
    QDirIterator it(folder, {filter}, QDir::Files);
    while (it.hasNext())
        total += QFileInfo(it.next()).size();
    return total;
}

double g_saveSeconds = 0.0, g_gzipSeconds = 0.0;
double g_saveBytes = 0.0, g_gzipBytes = 0.0;

// Every iteration saves the same series id into the same store, so later ones meet the result of
// earlier ones. A pass succeeds only if saveAll returns one entry per mask.
void BM_FullMaskSave(benchmark::State& state)
{
    QTemporaryDir dir;
    MaskFolderStore store(dir.path());
    MaskVolumeList volumes;
    QJsonArray descriptions;
    for (int k = 0; k < kMasks; ++k) {
        // Get() hands over a plain pointer; the list in masks() keeps the image alive.
        volumes.append({QStringLiteral("organ%1").arg(k), masks().at(k).Get()});
        descriptions.append(QJsonObject{{"name", QStringLiteral("organ%1").arg(k)}, {"visible", true},
                                        {"color", "#ff0000"}, {"status", "active"}});
    }
    g_saveSeconds = benchtiming::meanSeconds(state, "the save failed", [&] {
        return store.saveAll(kSeries, volumes, descriptions).size() == kMasks;
    });
    // Measured before dir goes out of scope and deletes the folder. Files with other endings do
    // not enter the size ratio.
    g_saveBytes = double(folderBytes(store.folderPath(kSeries), QStringLiteral("*.nii.gz")));
}

void BM_Gzip1OfTheRawVoxels(benchmark::State& state)
{
    QTemporaryDir dir;
    QStringList raws;
    for (int k = 0; k < kMasks; ++k) {
        const QString path = dir.filePath(QStringLiteral("mask%1.raw").arg(k));
        QFile file(path);
        // The voxels are one contiguous byte each, so one write takes the whole volume. The file
        // closes at the end of each loop pass, so its data is flushed before gzip reads it.
        if (!file.open(QIODevice::WriteOnly)
            || file.write(static_cast<const char*>(masks().at(k)->GetScalarPointer()),
                          qint64(kColumns) * kRows * kSlices) != qint64(kColumns) * kRows * kSlices) {
            state.SkipWithError("raw file not written");
            return;
        }
        raws.append(path);
    }
    g_gzipSeconds = benchtiming::meanSeconds(state, "gzip failed", [&] {
        QProcess gzip;
        // -k keeps the raw files for the next iteration, and -f overwrites the .gz files the
        // previous one left.
        gzip.start(QStringLiteral("gzip"), QStringList{QStringLiteral("-1"), QStringLiteral("-k"), QStringLiteral("-f")} + raws);
        return gzip.waitForFinished(-1) && gzip.exitStatus() == QProcess::NormalExit && gzip.exitCode() == 0;
    });
    g_gzipBytes = double(folderBytes(dir.path(), QStringLiteral("*.gz")));
}

constexpr int kManyMasks = 3000;
double g_manySaveSeconds = 0.0, g_manyFloorSeconds = 0.0;

void BM_FullSaveOf3000SmallMasks(benchmark::State& state)
{
    QTemporaryDir dir;
    MaskFolderStore store(dir.path());
    // Owns the small images until the timed saves are over.
    QList<vtkSmartPointer<vtkImageData>> images;
    MaskVolumeList volumes;
    for (int k = 0; k < kManyMasks; ++k) {
        auto m = vtkSmartPointer<vtkImageData>::New();
        m->SetDimensions(32, 32, 16);
        m->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
        auto* v = static_cast<unsigned char*>(m->GetScalarPointer());
        for (int i = 0; i < 32 * 32 * 16; ++i)
            v[i] = (i + k) % 5 == 0 ? 1 : 0;
        images.append(m);
        volumes.append({QStringLiteral("m%1").arg(k), m.Get()});
    }
    g_manySaveSeconds = benchtiming::meanSeconds(state, "the save failed", [&] {
        return store.saveAll(kSeries, volumes, {}).size() == kManyMasks;
    });
}

void BM_WriteAndSyncfs3000Files(benchmark::State& state)
{
    QTemporaryDir dir;
    // The size of one saved small mask: a header and a few hundred bytes of deflate.
    const QByteArray bytes(700, 'm');
    // Gives each pass a new folder (r0, r1, ...), so files are created, never overwritten.
    int round = 0;
    g_manyFloorSeconds = benchtiming::meanSeconds(state, "write failed", [&] {
        const QString folder = dir.filePath(QStringLiteral("r%1").arg(round++));
        if (!QDir().mkpath(folder))
            return false;
        for (int k = 0; k < kManyMasks; ++k) {
            QFile file(folder + QStringLiteral("/f%1").arg(k));
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                return false;
        }
        QProcess sync;
        // sync -f flushes the whole file system holding the folder, so other unwritten data there
        // counts too, as does starting the process.
        sync.start(QStringLiteral("sync"), {QStringLiteral("-f"), folder});
        return sync.waitForFinished(-1) && sync.exitCode() == 0;
    });
}

BENCHMARK(BM_FullMaskSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Gzip1OfTheRawVoxels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FullSaveOf3000SmallMasks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WriteAndSyncfs3000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return benchtiming::runBenchmarks(argc, argv, [] {
        // A benchmark left out by the filter leaves its mean at 0, and the ratio is then not
        // printed.
        if (g_saveSeconds > 0.0 && g_gzipSeconds > 0.0)
            std::printf("full mask save / gzip -1 = %.2f (%.1f ms / %.1f ms); size %.3f (%.0f / %.0f bytes)\n",
                        g_saveSeconds / g_gzipSeconds, g_saveSeconds * 1000.0, g_gzipSeconds * 1000.0,
                        g_saveBytes / g_gzipBytes, g_saveBytes, g_gzipBytes);
        if (g_manySaveSeconds > 0.0 && g_manyFloorSeconds > 0.0)
            std::printf("full save of %d small masks / writing and one syncfs of as many files = %.2f (%.1f ms / %.1f ms)\n",
                        kManyMasks, g_manySaveSeconds / g_manyFloorSeconds, g_manySaveSeconds * 1000.0,
                        g_manyFloorSeconds * 1000.0);
    });
}
