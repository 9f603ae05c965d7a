// Import rate of the study database: 2,000 generated CT images (512 × 512, 16 bits, four series
// of one study) parsed into the temporary data and imported into the image store in one
// transaction, next to `dcmdump -q` reading the same files in one process.
//   BM_ParseHeaders         parseDicomFile over every file (temporary data only)
//   BM_ImportFolder/0       parse + importDicomFilesToDatabase without thumbnails
//   BM_ImportFolder/1       the same with a 100 × 100 thumbnail per file (the default setting)
//   BM_ImportRowsOnly       parse + importTempDataToDatabase (rows where the files lie, no copies)
//   BM_DcmdumpReference     dcmdump -q over the same files
//   BM_CopyReference        cp -r of the same files and sync (the I/O floor of an import that copies)
// Counter files_per_s gives the rate; compare the rows of one run. The program works in a
// temporary folder of its own (working folder, HOME and XDG folders) and removes it at the end.
#include "database/DataManager.h"
#include "foundation/GlobalConfig.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int kFiles = 2000;
constexpr int kSeries = 4;
constexpr int kSide = 512;

QString g_sourceFolder;
QStringList g_files;

bool writeCtImage(const QString& path, const QByteArray& study, const QByteArray& series, int instance)
{
    DcmFileFormat file;
    DcmDataset* d = file.getDataset();
    char uid[100];
    d->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    d->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    d->putAndInsertString(DCM_StudyInstanceUID, study.constData());
    d->putAndInsertString(DCM_SeriesInstanceUID, series.constData());
    d->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    d->putAndInsertString(DCM_PatientName, "Bench^Patient");
    d->putAndInsertString(DCM_PatientID, "BENCH001");
    d->putAndInsertString(DCM_Modality, "CT");
    d->putAndInsertString(DCM_StudyDate, "20240501");
    d->putAndInsertString(DCM_SeriesDescription, "Thorax 1.0");
    d->putAndInsertString(DCM_InstanceNumber, QByteArray::number(instance).constData());
    d->putAndInsertString(DCM_ImagePositionPatient,
                          QByteArray("-250\\-250\\" + QByteArray::number(instance)).constData());
    d->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    d->putAndInsertString(DCM_PixelSpacing, "0.9765625\\0.9765625");
    d->putAndInsertString(DCM_SliceThickness, "1");
    d->putAndInsertString(DCM_RescaleIntercept, "-1024");
    d->putAndInsertString(DCM_RescaleSlope, "1");
    d->putAndInsertString(DCM_WindowCenter, "40");
    d->putAndInsertString(DCM_WindowWidth, "400");
    d->putAndInsertUint16(DCM_Rows, kSide);
    d->putAndInsertUint16(DCM_Columns, kSide);
    d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    d->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    d->putAndInsertUint16(DCM_BitsAllocated, 16);
    d->putAndInsertUint16(DCM_BitsStored, 12);
    d->putAndInsertUint16(DCM_HighBit, 11);
    d->putAndInsertUint16(DCM_PixelRepresentation, 0);
    std::vector<Uint16> pixels(size_t(kSide) * kSide);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const int dx = x - kSide / 2;
            const int dy = y - kSide / 2;
            pixels[size_t(y) * kSide + size_t(x)] =
                Uint16(dx * dx + dy * dy < 200 * 200 ? 1064 + (x + instance) % 64 : 24);
        }
    }
    d->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

void makeSourceFiles()
{
    if (!g_files.isEmpty())
        return;
    char uid[100];
    const QByteArray study = dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT);
    for (int s = 0; s < kSeries; ++s) {
        const QByteArray series = dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT);
        const QString folder = g_sourceFolder + QStringLiteral("/series%1").arg(s);
        QDir().mkpath(folder);
        for (int i = 0; i < kFiles / kSeries; ++i) {
            const QString path = folder + QStringLiteral("/IM%1").arg(i, 5, 10, QLatin1Char('0'));
            if (!writeCtImage(path, study, series, i + 1))
                std::abort();
            g_files << path;
        }
    }
}

// Empties the tables, the lists and the image store (the database files stay).
void resetStore()
{
    DataManager* manager = DataManager::instance();
    QSqlQuery query(manager->getDatabase());
    query.exec(QStringLiteral("DELETE FROM Study"));
    query.exec(QStringLiteral("DELETE FROM Series"));
    query.exec(QStringLiteral("DELETE FROM Images"));
    manager->loadDatabase();
    manager->clearTempData();
    const QString root = DataManager::getDatabaseRootPath();
    for (const QString& entry : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        QDir(root + QLatin1Char('/') + entry).removeRecursively();
    const QString thumbnails = manager->getThumbnailRootPath();
    QDir(thumbnails).removeRecursively();
    QDir().mkpath(thumbnails);
}

void setRate(benchmark::State& state)
{
    state.counters["files_per_s"] =
        benchmark::Counter(double(kFiles) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ParseHeaders(benchmark::State& state)
{
    makeSourceFiles();
    DataManager* manager = DataManager::instance();
    for (auto _ : state) {
        state.PauseTiming();
        manager->clearTempData();
        state.ResumeTiming();
        for (const QString& file : g_files)
            manager->parseDicomFile(file);
    }
    if (manager->getTempImagesList().size() != kFiles)
        state.SkipWithError("not every file was parsed");
    manager->clearTempData();
    setRate(state);
}

// Parses every file into an empty store and writes the temporary data with `import`, once per
// iteration; `shortfall` is the error when not every file ends up as an image row.
void parseAndImport(benchmark::State& state, bool (DataManager::*import)(), const char* shortfall)
{
    makeSourceFiles();
    DataManager* manager = DataManager::instance();
    for (auto _ : state) {
        state.PauseTiming();
        resetStore();
        state.ResumeTiming();
        for (const QString& file : g_files)
            manager->parseDicomFile(file);
        if (!(manager->*import)())
            state.SkipWithError("import failed");
    }
    if (manager->getImagesList().size() != kFiles)
        state.SkipWithError(shortfall);
    setRate(state);
}

void BM_ImportFolder(benchmark::State& state)
{
    GlobalConfig::instance()->setThumbnailGenerationEnabled(state.range(0) != 0);
    parseAndImport(state, &DataManager::importDicomFilesToDatabase, "not every file was imported");
}

void BM_ImportRowsOnly(benchmark::State& state)
{
    parseAndImport(state, &DataManager::importTempDataToDatabase, "not every file was recorded");
}

void BM_CopyReference(benchmark::State& state)
{
    makeSourceFiles();
    const QString target = DataManager::getDatabaseRootPath() + QStringLiteral("/copy-reference");
    for (auto _ : state) {
        state.PauseTiming();
        QDir(target).removeRecursively();
        state.ResumeTiming();
        if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), g_sourceFolder, target}) != 0 ||
            QProcess::execute(QStringLiteral("sync"), {}) != 0)
            state.SkipWithError("cp failed");
    }
    QDir(target).removeRecursively();
    setRate(state);
}

void BM_DcmdumpReference(benchmark::State& state)
{
    makeSourceFiles();
    for (auto _ : state) {
        QProcess dump;
        dump.setStandardOutputFile(QProcess::nullDevice());
        dump.start(QStringLiteral("dcmdump"), QStringList{QStringLiteral("-q")} + g_files);
        if (!dump.waitForFinished(-1) || dump.exitCode() != 0)
            state.SkipWithError("dcmdump failed");
    }
    setRate(state);
}

BENCHMARK(BM_ParseHeaders)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ImportFolder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ImportRowsOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_DcmdumpReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CopyReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    // Everything the run writes (store, database, settings, thumbnails) stays in one folder.
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/zerova-import-bench-XXXXXX"));
    if (!scratch.isValid())
        return 1;
    const QByteArray root = QFile::encodeName(scratch.path());
    for (const char* sub :
         {"/home", "/home/.config", "/home/.cache", "/home/.local/share", "/work", "/sources"})
        QDir().mkpath(scratch.path() + QLatin1String(sub));
    qputenv("HOME", root + "/home");
    qputenv("XDG_CONFIG_HOME", root + "/home/.config");
    qputenv("XDG_CACHE_HOME", root + "/home/.cache");
    qputenv("XDG_DATA_HOME", root + "/home/.local/share");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QDir::setCurrent(scratch.path() + QStringLiteral("/work"));
    g_sourceFolder = scratch.path() + QStringLiteral("/sources");

    QGuiApplication app(argc, argv);
    DataManager::instance();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
