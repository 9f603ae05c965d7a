// Reading a 512 × 512 × 300 label mask .nii.gz with the core's detached reader (the workstation's
// mask restore), against `gzip -dc` of the same file to /dev/null, in the same run. Three files:
// the mask as writeMaskToNiiGzFast writes it (gzip members recording their sizes), the same
// members without the recorded sizes (as older versions wrote them), and one gzip stream written
// by nibabel (by zlib when nibabel is missing). Each round times every reader on every file;
// printed are the medians over the rounds of the wall times and of the per-round ratios
// (reader / gzip -dc), VTK's NIfTI reader with the orientation fix (the former read) included,
// and the load average before and after.
//
//   bench/mask_read_bench [rounds]
#include "BenchLabelMask.h"

#include "data/NiftiOrientation.h"
#include "data/NiftiWriter.h"
#include "data/VolumeFileReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <vtkImageData.h>
#include <vtkNIFTIImageReader.h>
#include <vtkNew.h>
#include <vtkPointData.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

double seconds(const std::function<bool()>& body, bool* ok)
{
    const auto start = std::chrono::steady_clock::now();
    *ok = body() && *ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
}

bool gunzipToNull(const QString& path)
{
    QProcess gzip;
    gzip.setStandardOutputFile(QProcess::nullDevice());
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), path});
    return gzip.waitForFinished(120000) && gzip.exitStatus() == QProcess::NormalExit && gzip.exitCode() == 0;
}

bool readsTheMask(const QString& path)
{
    vtkSmartPointer<vtkImageData> image = readVolumeFileDetached(path);
    vtkImageData* reference = benchmask::mask();
    return image && image->GetNumberOfPoints() == reference->GetNumberOfPoints() &&
           std::memcmp(image->GetScalarPointer(), reference->GetScalarPointer(),
                       std::size_t(reference->GetNumberOfPoints())) == 0;
}

bool readWithVtk(const QString& path)
{
    vtkNew<vtkNIFTIImageReader> reader;
    reader->SetFileName(QFile::encodeName(path).constData());
    reader->Update();
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->ShallowCopy(reader->GetOutput());
    fixNiftiOrientationAfterVtkRead(image, path);
    return image->GetNumberOfPoints() == benchmask::mask()->GetNumberOfPoints();
}

std::uint32_t le32(const QByteArray& b, qsizetype at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The writer's members without the extra field that records their sizes.
QByteArray withoutRecordedSizes(const QByteArray& file)
{
    QByteArray out;
    for (qsizetype at = 0; at + 20 <= file.size();) {
        const qsizetype size = le32(file, at + 16);
        if (size < 20 || at + size > file.size())
            return {};
        QByteArray header = file.mid(at, 10);
        header[3] = char(header[3] & ~4);
        out += header + file.mid(at + 20, size - 20);
        at += size;
    }
    return out;
}

// One gzip stream of the decoded file, as zlib writes it (level 6).
bool writeOneStream(const QString& from, const QString& to)
{
    gzFile in = gzopen(QFile::encodeName(from).constData(), "rb");
    gzFile out = gzopen(QFile::encodeName(to).constData(), "wb6");
    std::vector<char> buffer(1 << 20);
    int n = 0;
    bool ok = in && out;
    while (ok && (n = gzread(in, buffer.data(), unsigned(buffer.size()))) > 0)
        ok = gzwrite(out, buffer.data(), unsigned(n)) == n;
    ok = ok && n == 0;
    if (in)
        gzclose(in);
    if (out)
        ok = gzclose(out) == Z_OK && ok;
    return ok;
}

struct Timings
{
    std::vector<double> reader, vtk, gzip, ratio, vtkRatio;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    QTemporaryDir dir;
    const QString ours = dir.filePath(QStringLiteral("mask_0_ours.nii.gz"));
    const QString older = dir.filePath(QStringLiteral("mask_1_older.nii.gz"));
    const QString single = dir.filePath(QStringLiteral("mask_2_single.nii.gz"));
    if (!writeMaskToNiiGzFast(benchmask::mask(), ours)) {
        std::fprintf(stderr, "the mask could not be written\n");
        return 1;
    }
    QFile olderFile(older);
    QFile oursFile(ours);
    if (!oursFile.open(QIODevice::ReadOnly) || !olderFile.open(QIODevice::WriteOnly) ||
        olderFile.write(withoutRecordedSizes(oursFile.readAll())) <= 0) {
        std::fprintf(stderr, "the older file could not be written\n");
        return 1;
    }
    olderFile.close();
    const int nibabel = QProcess::execute(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys, nibabel as nib; nib.save(nib.load(sys.argv[1]), sys.argv[2])"), ours,
         single});
    const char* singleWriter = "nibabel";
    if (nibabel != 0) {
        singleWriter = "zlib";
        if (!writeOneStream(ours, single)) {
            std::fprintf(stderr, "the single-stream file could not be written\n");
            return 1;
        }
    }
    struct File
    {
        const char* name;
        QString path;
        Timings t;
    } files[] = {
        {"ours (sizes recorded)", ours, {}}, {"older (no sizes)", older, {}}, {"single stream", single, {}}};
    for (File& f : files) {
        if (!readsTheMask(f.path)) {
            std::fprintf(stderr, "%s: the reader does not give the mask back\n", f.name);
            return 1;
        }
    }
    std::printf("load average before: %s\n", loadAverage().constData());
    bool ok = true;
    for (int round = 0; round < rounds; ++round) {
        for (File& f : files) {
            const double gzip = seconds([&] { return gunzipToNull(f.path); }, &ok);
            const double reader = seconds([&] { return bool(readVolumeFileDetached(f.path)); }, &ok);
            const double vtk = seconds([&] { return readWithVtk(f.path); }, &ok);
            f.t.gzip.push_back(gzip);
            f.t.reader.push_back(reader);
            f.t.vtk.push_back(vtk);
            f.t.ratio.push_back(reader / gzip);
            f.t.vtkRatio.push_back(vtk / gzip);
        }
    }
    std::printf("load average after:  %s\n", loadAverage().constData());
    if (!ok) {
        std::fprintf(stderr, "a read failed\n");
        return 1;
    }
    std::printf("%d rounds, medians; single stream written by %s; %lld / %lld / %lld compressed bytes\n",
                rounds, singleWriter, QFile(ours).size(), QFile(older).size(), QFile(single).size());
    for (const File& f : files) {
        std::printf("%-22s reader %7.1f ms  gzip -dc %7.1f ms  VTK+fix %7.1f ms  reader / gzip -dc = %.2f  "
                    "VTK+fix / gzip -dc = %.2f\n",
                    f.name, 1000 * median(f.t.reader), 1000 * median(f.t.gzip), 1000 * median(f.t.vtk),
                    median(f.t.ratio), median(f.t.vtkRatio));
    }
    return 0;
}
