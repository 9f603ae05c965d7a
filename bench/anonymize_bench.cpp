// Folder anonymisation at level 1 ("增强脱敏") of 1,000 generated CT images (256 × 256, 16 bit,
// one series) against `dcmodify` making the same edits on copies of the same files in one
// process. Each iteration works on a fresh copy of the generated files (the copying is not
// timed). Prints the ratio of the mean wall times (anonymiser / dcmodify) at the end.
//
//   bench/anonymize_bench [--benchmark_filter=...]
#include "BenchTiming.h"

#include "anonymize/DcmAnonymizer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kFiles = 1000;
// The size squared gives 65,536 pixels of 16 bits, so a file holds 128 KiB of pixel data and the
// whole series about 131 MB.
constexpr int kSize = 256;

// The level-1 edits on the attributes the generated files hold, as dcmodify arguments.
const char* const kEdits[] = {
    "(0010,0010)=ANONYMOUS", "(0010,0020)=", "(0010,0030)=", "(0010,0040)=", "(0010,1010)=",
    "(0008,0080)=ANONYMOUS_HOSPITAL", "(0008,0090)=DR_ANONYMOUS", "(0008,1030)=", "(0020,0010)=",
    "(0008,0050)=", "(0008,0020)=20230101", "(0008,0030)=", "(0008,0021)=20230101", "(0008,0031)=",
    "(0008,103e)=",
};

// The folder is created on the first call and, being a function-local static, lasts until the
// process exits, so both benchmarks read the same generated files.
QTemporaryDir& sourceDir()
{
    static QTemporaryDir dir;
    return dir;
}

// The files are written once per process. The flag is set only after the last save, so a call
// after a failure starts again from file 0.
bool generateFiles()
{
    static bool done = false;
    if (done)
        return true;
    std::vector<Uint16> pixels(kSize * kSize);
    // A DICOM UID has at most 64 characters; the extra byte holds the terminating null.
    char study[65], series[65], sop[65];
    // Study and series UIDs are made outside the loop so that every file carries the same pair;
    // only the SOP instance UID changes per file.
    dcmGenerateUniqueIdentifier(study);
    dcmGenerateUniqueIdentifier(series);
    for (int i = 0; i < kFiles; ++i) {
        // The modulo keeps values in 0 to 4095, the range of the 12 stored bits declared below.
        // For i = 1 and p = 600 the sum is 4213, which gives 117.
        for (int p = 0; p < kSize * kSize; ++p)
            pixels[p] = Uint16((p * 7 + i * 13) % 4096);
        DcmFileFormat file;
        DcmDataset* ds = file.getDataset();
        ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
        ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(sop));
        ds->putAndInsertString(DCM_StudyInstanceUID, study);
        ds->putAndInsertString(DCM_SeriesInstanceUID, series);
        ds->putAndInsertString(DCM_Modality, "CT");
        ds->putAndInsertString(DCM_PatientName, "Zhang^San");
        ds->putAndInsertString(DCM_PatientID, "P000123");
        ds->putAndInsertString(DCM_PatientBirthDate, "19650412");
        ds->putAndInsertString(DCM_PatientSex, "M");
        ds->putAndInsertString(DCM_PatientAge, "058Y");
        ds->putAndInsertString(DCM_InstitutionName, "City Hospital");
        ds->putAndInsertString(DCM_ReferringPhysicianName, "Li^Si");
        ds->putAndInsertString(DCM_StudyDescription, "CT CHEST");
        ds->putAndInsertString(DCM_StudyID, "S1");
        ds->putAndInsertString(DCM_AccessionNumber, "A100");
        ds->putAndInsertString(DCM_StudyDate, "20230517");
        ds->putAndInsertString(DCM_StudyTime, "101112");
        ds->putAndInsertString(DCM_SeriesDate, "20230517");
        ds->putAndInsertString(DCM_SeriesTime, "101500");
        ds->putAndInsertString(DCM_SeriesDescription, "Chest 1.0");
        // Instance numbers start at 1 while file names start at 0: IM0000.dcm holds instance 1.
        ds->putAndInsertString(DCM_InstanceNumber, QByteArray::number(i + 1).constData());
        ds->putAndInsertUint16(DCM_Rows, kSize);
        ds->putAndInsertUint16(DCM_Columns, kSize);
        ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        ds->putAndInsertUint16(DCM_BitsAllocated, 16);
        ds->putAndInsertUint16(DCM_BitsStored, 12);
        ds->putAndInsertUint16(DCM_HighBit, 11);
        ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
        ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), kSize * kSize);
        // Padding to four digits (i = 7 gives IM0007.dcm) makes the order by name in copyFiles
        // match the order of generation.
        const QString path = sourceDir().filePath(QStringLiteral("IM%1.dcm").arg(i, 4, 10, QLatin1Char('0')));
        if (file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).bad())
            return false;
    }
    done = true;
    return true;
}

// A fresh copy of the generated files; the list of copies.
QStringList copyFiles(const QString& target)
{
    // QFile::copy refuses to overwrite, so copies left by the previous iteration must go first or
    // the list would come back short.
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    QStringList copies;
    for (const QString& name : QDir(sourceDir().path()).entryList(QDir::Files, QDir::Name)) {
        const QString copy = target + QLatin1Char('/') + name;
        // A failed copy is only left out of the list; timedOnCopies notices it by comparing the
        // count with kFiles.
        if (QFile::copy(sourceDir().filePath(name), copy))
            copies << copy;
    }
    return copies;
}

// Returns the mean seconds per iteration of `run`, or 0.0 after a failure, which main takes as no
// result.
template <typename Run> double timedOnCopies(benchmark::State& state, const char* name, Run run)
{
    if (!generateFiles()) {
        state.SkipWithError("files not generated");
        return 0.0;
    }
    QTemporaryDir work;
    double total = 0.0;
    for (auto _ : state) {
        // Two clocks are kept: the library's is paused during copying, and the local one starts
        // only once the copies exist.
        state.PauseTiming();
        const QStringList copies = copyFiles(work.filePath(QString::fromLatin1(name)));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (copies.size() != kFiles || !run(copies)) {
            state.SkipWithError("run failed");
            return 0.0;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return total / double(state.iterations());
}

// These carry the means from the benchmarks to main; one that was filtered out leaves its value at
// zero.
double g_anonymizerSeconds = 0.0;
double g_dcmodifySeconds = 0.0;

void BM_DcmAnonymizerLevel1(benchmark::State& state)
{
    // One anonymiser, built inside the timed part, handles the whole list and stops at the first
    // file that fails.
    g_anonymizerSeconds = timedOnCopies(state, "anonymizer", [](const QStringList& files) {
        DcmAnonymizer anonymizer(1);
        for (const QString& file : files) {
            if (!anonymizer.anonymizeFile(file))
                return false;
        }
        return true;
    });
}

void BM_DcmodifySameEdits(benchmark::State& state)
{
    g_dcmodifySeconds = timedOnCopies(state, "dcmodify", [](const QStringList& files) {
        // `-nb` stops dcmodify from keeping a backup of each file, which would add disk work to
        // the reference.
        QStringList args{QStringLiteral("-nb"), QStringLiteral("-q")};
        for (const char* edit : kEdits)
            args << QStringLiteral("-m") << QString::fromLatin1(edit);
        QProcess dcmodify;
        dcmodify.start(QStringLiteral("dcmodify"), args + files);
        // The -1 lifts QProcess's default 30-second limit. The exit code means something only
        // after a normal exit, so that is tested first.
        return dcmodify.waitForFinished(-1) && dcmodify.exitStatus() == QProcess::NormalExit && dcmodify.exitCode() == 0;
    });
}

// Real time is needed because dcmodify works in a child process, whose CPU time is not counted in
// this one.
BENCHMARK(BM_DcmAnonymizerLevel1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DcmodifySameEdits)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return benchtiming::runBenchmarks(argc, argv, [] {
        // Both means must be positive, so a filtered or failed run prints no ratio and nothing is
        // divided by zero.
        if (g_anonymizerSeconds > 0.0 && g_dcmodifySeconds > 0.0)
            std::printf("level-1 anonymisation / dcmodify = %.2f (%.1f ms / %.1f ms for %d files)\n",
                        g_anonymizerSeconds / g_dcmodifySeconds, g_anonymizerSeconds * 1000.0,
                        g_dcmodifySeconds * 1000.0, kFiles);
    });
}
