// Writing staged raw frames as DICOM: 200 frames of 512 x 512 signed 16-bit samples through the
// staging writer (data set built per frame, temporary file renamed over the target), against a
// bare loop of DCMTK saveFile calls on one prepared data set of the same pixels, in the same run.
// Goal: the writer takes at most 1.5 x the bare loop. Run on demand:
//   build/bench/staging_writer_bench --benchmark_min_time=1
#include "BenchTiming.h"

#include "staging/DicomImageConverter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cstdio>

namespace {

// One repeat writes 200 x 512 x 512 x 2 = 104,857,600 bytes of pixel data on either side of the
// comparison.
constexpr int kSize = 512;
constexpr int kFrames = 200;

// Both benchmarks take their pixels from this one list, built on the first call, so they differ in
// the way of writing and not in content.
const QList<short>& frame()
{
    static const QList<short> pixels = [] {
        // Values run from -1024 to 3071: i = 1 gives -987. The pattern starts again at i = 4096,
        // which is eight rows further down.
        QList<short> p(kSize * kSize);
        for (int i = 0; i < p.size(); ++i)
            p[i] = short((i * 37) % 4096 - 1024);
        return p;
    }();
    return pixels;
}

// Means kept for the ratio printed by main; a benchmark that was not run leaves its zero, and no
// ratio is printed.
double writerSeconds = 0.0;
double bareSeconds = 0.0;

void StagingWriter(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString series = DicomImageConverter::generateUID();
    writerSeconds = benchtiming::meanSeconds(state, "write failed", [&] {
        for (int i = 0; i < kFrames; ++i) {
            const QString file =
                dir.filePath(QStringLiteral("IMG_%1.dcm").arg(i + 1, 5, 10, QLatin1Char('0')));
            // Only the file name and the instance number change from frame to frame; one failed
            // write ends the repeat as failed.
            if (!DicomImageConverter::saveAsRawDicomFile(
                    frame(), kSize, kSize, 400, 40, "0\\0\\0", "1\\0\\0\\0\\1\\0", "0.7\\0.7", 1.0, "CT",
                    file, series, 1, i + 1, "[截图] bench", QString(), QString(), QString(), QString()))
                return false;
        }
        return true;
    });
}

// The data set is filled once, outside the timed part, so the loop is left with a new instance UID
// and the save itself.
void BareSaveFile(benchmark::State& state)
{
    QTemporaryDir dir;
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertUint16(DCM_Rows, kSize);
    ds->putAndInsertUint16(DCM_Columns, kSize);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    // Sixteen bits stored with high bit 15 and pixel representation 1 describe signed two's
    // complement samples, which is what a short holds.
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 16);
    ds->putAndInsertUint16(DCM_HighBit, 15);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 1);
    // The cast keeps the bits: -1024 goes in as 64512, and the pixel representation above makes
    // readers take it as signed again. The length counts samples (262,144), not bytes.
    ds->putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(frame().constData()),
                                static_cast<unsigned long>(frame().size()));
    bareSeconds = benchtiming::meanSeconds(state, "save failed", [&] {
        for (int i = 0; i < kFrames; ++i) {
            char uid[100];
            // Gives each file its own identity. The data set keeps a copy of the string, so the
            // buffer may be reused in the next round.
            ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, "2.25"));
            // The encoded path is held in a variable because saveFile gets a bare pointer into it.
            const QByteArray path = QFile::encodeName(
                dir.filePath(QStringLiteral("IMG_%1.dcm").arg(i + 1, 5, 10, QLatin1Char('0'))));
            // EWM_createNewMeta builds the meta header afresh for each save, so it names the
            // instance UID just set and not that of the file before.
            if (file.saveFile(path.constData(), EXS_LittleEndianImplicit, EET_UndefinedLength, EGL_recalcGL,
                              EPD_noChange, 0, 0, EWM_createNewMeta)
                    .bad())
                return false;
        }
        return true;
    });
}

} // namespace

BENCHMARK(BareSaveFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StagingWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return benchtiming::runBenchmarks(argc, argv, [] {
        if (bareSeconds > 0.0 && writerSeconds > 0.0)
            std::printf("staging writer / bare saveFile, %d frames of %dx%d: %.2f (goal <= 1.5)\n", kFrames,
                        kSize, kSize, writerSeconds / bareSeconds);
    });
}
