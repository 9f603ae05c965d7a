// The workstation's reads of volume files (a mask loaded from its folder, the picture of a
// non-DICOM series) go through the core's checked reader: a truncated file and a header that
// announces a huge volume are refused before anything is allocated, with the core's messages,
// and a NIfTI file's header is read once per load. Each case runs in a child process that logs
// into its own folder.
#include "DatabaseFixtures.h"
#include "TestSupport.h"

#include "data/NiftiHeader.h"
#include "foundation/LogManager.h"
#include "storage/QuorvelDataManager.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <vtkImageData.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>

using namespace zerova::test;

namespace {

// Reads args[2] by the route args[1] ("mask" or "thumbnail") while logging into args[0]/logs;
// prints whether the route produced its result and how many NIfTI headers were read.
ZEROVA_TEST_CHILD(read_volume_file_route)
{
    LogManager::instance()->initialize(args.value(0) + QStringLiteral("/logs"));
    const std::uint64_t before = NiftiHeader::readCount();
    bool produced = false;
    if (args.value(1) == QLatin1String("mask")) {
        vtkImageData* mask = QuorvelDataManager::loadMaskFromFile(args.value(2));
        produced = mask != nullptr;
        if (mask)
            mask->Delete();
    } else {
        produced = !QuorvelDataManager::instance()->generateNonDicomThumbnail(args.value(2), QStringLiteral("1.2.9")).isEmpty();
    }
    std::printf("produced: %d reads: %d\n", int(produced), int(NiftiHeader::readCount() - before));
    std::fflush(stdout);
    return 0;
}

constexpr int kHeaderBytes = 352; // the NIfTI-1 header and the four extension bytes

// An uncompressed NIfTI-1 file of 8-bit voxels with the identity q-form: the header announces
// nx * ny * nz voxels, `voxelBytes` bytes follow it.
QByteArray niftiFile(qint16 nx, qint16 ny, qint16 nz, int voxelBytes)
{
    QByteArray bytes(kHeaderBytes, '\0');
    char* h = bytes.data();
    qToLittleEndian<qint32>(348, h);
    const qint16 dim[8] = {3, nx, ny, nz, 1, 1, 1, 1};
    for (int i = 0; i < 8; ++i) {
        qToLittleEndian<qint16>(dim[i], h + 40 + 2 * i);
        qToLittleEndian<float>(1.0f, h + 76 + 4 * i);
    }
    qToLittleEndian<qint16>(2, h + 70); // unsigned char
    qToLittleEndian<qint16>(8, h + 72);
    qToLittleEndian<float>(float(kHeaderBytes), h + 108);
    qToLittleEndian<qint16>(1, h + 252); // q-form code: scanner
    std::memcpy(h + 344, "n+1", 4);
    for (int i = 0; i < voxelBytes; ++i)
        bytes.append(char(i % 7));
    return bytes;
}

struct RouteCase
{
    const char* name;
    const char* route; // "mask" or "thumbnail"
    const char* file;
    QByteArray content;
    bool produced;
    int headerReads;
    QStringList logged; // lines expected in the log, "%1" standing for the file's path
};

void PrintTo(const RouteCase& c, std::ostream* os)
{
    *os << c.name;
}

class VolumeFileRoutes : public ::testing::TestWithParam<RouteCase>
{
};

const QByteArray kTruncatedMetaImage =
    "ObjectType = Image\nNDims = 3\nDimSize = 64 64 64\nElementType = MET_SHORT\nElementDataFile = LOCAL\nshort";

} // namespace

TEST_P(VolumeFileRoutes, RefusalsComeFromTheCoreReaderAndTheHeaderIsReadOnce)
{
    const RouteCase& c = GetParam();
    const QString folder = testRoot() + QStringLiteral("/volume-routes/") + QLatin1String(c.name);
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QLatin1Char('/') + QLatin1String(c.file);
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(c.content), c.content.size());
    out.close();

    const ChildResult result = runChild(QStringLiteral("read_volume_file_route"), {folder, QLatin1String(c.route), file});
    ASSERT_EQ(result.exitCode, 0) << result.stdErr.constData();
    EXPECT_TRUE(result.stdOut.contains(QStringLiteral("produced: %1 reads: %2").arg(int(c.produced)).arg(c.headerReads).toUtf8()))
        << result.stdOut.constData();
    const QString log = logText(folder);
    for (const QString& line : c.logged)
        EXPECT_TRUE(log.contains(line.arg(file))) << line.arg(file).toStdString() << "\nlog:\n" << log.toStdString();
    if (c.produced)
        EXPECT_FALSE(log.contains(QLatin1String("refused"))) << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Workstation, VolumeFileRoutes,
    ::testing::Values(
        RouteCase{"mask_whole", "mask", "whole.nii", niftiFile(4, 3, 2, 24), true, 1, {}},
        RouteCase{"thumbnail_whole", "thumbnail", "whole.nii", niftiFile(4, 3, 2, 24), true, 1, {}},
        // 375 bytes: the header and 23 of the 24 voxels it announces.
        RouteCase{"mask_truncated", "mask", "truncated.nii", niftiFile(4, 3, 2, 23), false, 1,
                  {QStringLiteral("refused %1: the file holds 375 bytes, fewer than its header announces"),
                   QStringLiteral("Failed to import NIfTI mask file: %1")}},
        RouteCase{"mask_huge", "mask", "huge.nii", niftiFile(32767, 32767, 32767, 24), false, 1,
                  {QStringLiteral("refused %1: the header announces an invalid or too large volume"),
                   QStringLiteral("Failed to import NIfTI mask file: %1")}},
        RouteCase{"thumbnail_truncated", "thumbnail", "truncated.nii", niftiFile(4, 3, 2, 23), false, 1,
                  {QStringLiteral("refused %1: the file holds 375 bytes, fewer than its header announces"),
                   QStringLiteral("Failed to read volume for thumbnail: %1")}},
        RouteCase{"thumbnail_huge", "thumbnail", "huge.nii", niftiFile(32767, 32767, 32767, 24), false, 1,
                  {QStringLiteral("refused %1: the header announces an invalid or too large volume"),
                   QStringLiteral("Failed to read volume for thumbnail: %1")}},
        // The content check looks for a NIfTI header first.
        RouteCase{"thumbnail_truncated_metaimage", "thumbnail", "truncated.mha", kTruncatedMetaImage, false, 1,
                  {QStringLiteral("cannot read MetaImage %1: the file ends before the 524288 bytes of voxel data"),
                   QStringLiteral("Failed to read volume for thumbnail: %1")}}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });
