// Reading gzip-compressed NIfTI masks: the writer's members with their recorded sizes, older files
// without them, one stream written by nibabel, and damaged or lying files, each read in a child
// process with a time limit: every file reads right or fails with the reader's message.
#include "VolumeTestSupport.h"

#include "data/NiftiOrientation.h"
#include "data/NiftiWriter.h"
#include "data/VolumeFileReader.h"

#include "TestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkMatrix3x3.h>
#include <vtkNIFTIImageReader.h>
#include <vtkNew.h>
#include <vtkPointData.h>

#include <functional>
#include <vector>

using namespace volumetest;

namespace {

const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// 256 x 256 x 64 labels: scattered in the first slices, then whole blocks of zeros.
vtkSmartPointer<vtkImageData> maskVolume()
{
    const int dims[3] = {256, 256, 64};
    const double spacing[3] = {0.7, 0.7, 2.5};
    const double origin[3] = {-90, -80, 12};
    auto image = newVolume(VTK_UNSIGNED_CHAR, dims, spacing, origin, kIdentity);
    auto* voxels = static_cast<unsigned char*>(image->GetScalarPointer());
    const std::size_t count = std::size_t(dims[0]) * dims[1] * dims[2];
    for (std::size_t i = 0; i < count; ++i)
        voxels[i] =
            (i / 89) % 7 == 0 && i < count / 5 ? static_cast<unsigned char>(1 + (i * 2654435761u) % 250) : 0;
    return image;
}

QByteArray voxelsOf(vtkImageData* image)
{
    vtkDataArray* scalars = image->GetPointData()->GetScalars();
    return QByteArray(static_cast<const char*>(scalars->GetVoidPointer(0)),
                      qsizetype(scalars->GetNumberOfValues() * scalars->GetDataTypeSize()));
}

std::uint32_t le(const QByteArray& bytes, qsizetype at, int width)
{
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void putLe32(QByteArray& bytes, qsizetype at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (8 * i));
}

struct Member
{
    qsizetype at = 0;
    qsizetype size = 0;
};

// The members of a file whose every member records its size ("ZM" subfield of 4 bytes, the
// member's whole length); empty when one does not.
std::vector<Member> recordedMembers(const QByteArray& file)
{
    std::vector<Member> members;
    qsizetype at = 0;
    while (at < file.size()) {
        if (file.size() - at < 20 || static_cast<unsigned char>(file[at]) != 0x1f ||
            (file[at + 3] & 4) == 0 || le(file, at + 10, 2) != 8 || file[at + 12] != 'Z' ||
            file[at + 13] != 'M' || le(file, at + 14, 2) != 4)
            return {};
        const qsizetype size = le(file, at + 16, 4);
        if (size < 20 || size > file.size() - at)
            return {};
        members.push_back({at, size});
        at += size;
    }
    return members;
}

// The same members without their extra field, as the writer made them before it recorded sizes.
QByteArray withoutSizes(const QByteArray& file)
{
    QByteArray out;
    for (const Member& m : recordedMembers(file)) {
        QByteArray header = file.mid(m.at, 10);
        header[3] = char(header[3] & ~4);
        out += header + file.mid(m.at + 20, m.size - 20);
    }
    return out;
}

class VolumeFileGzipReadTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }

    // Writes the mask to `file` with writeMaskToNiiGzFast and takes the file's bytes and members:
    // 4 MiB of voxels and the header make five, the last one short.
    void writeMask(const QString& file)
    {
        ASSERT_TRUE(writeMaskToNiiGzFast(mask, file));
        bytes = readFile(file);
        members = recordedMembers(bytes);
        ASSERT_EQ(members.size(), 5u);
    }

    vtkSmartPointer<vtkImageData> mask = maskVolume();
    QByteArray bytes;
    std::vector<Member> members;
};

// Reads args[0] with the detached reader and compares its voxels with the bytes of args[1]:
// exit 0 when equal, 1 when they differ, 2 (the reason on standard output) when the read failed.
ZEROVA_TEST_CHILD(read_gzip_mask)
{
    QString why;
    vtkSmartPointer<vtkImageData> image = readVolumeFileDetached(args.value(0), &why);
    if (!image) {
        QFile out;
        out.open(stdout, QIODevice::WriteOnly);
        out.write(why.toUtf8());
        return 2;
    }
    return voxelsOf(image) == readFile(args.value(1)) ? 0 : 1;
}

} // namespace

TEST_F(VolumeFileGzipReadTest, EveryMemberOfAWrittenMaskRecordsItsSizeAndOtherReadersSkipIt)
{
    const QString file = path("mask_0_liver.nii.gz");
    ASSERT_NO_FATAL_FAILURE(writeMask(file));
    EXPECT_EQ(members.back().at + members.back().size, bytes.size());
    // Blocks of zeros share one member's bytes.
    EXPECT_EQ(bytes.mid(members[2].at, members[2].size), bytes.mid(members[3].at, members[3].size));

    EXPECT_EQ(QProcess::execute(QStringLiteral("gzip"), {QStringLiteral("-t"), file}), 0);
    const QByteArray md5 = QCryptographicHash::hash(voxelsOf(mask), QCryptographicHash::Md5).toHex();
    EXPECT_EQ(runNibabel({QStringLiteral("digest"), file}).trimmed(), md5);

    // The own reader gives what VTK's reader and the orientation fix give.
    vtkSmartPointer<vtkImageData> read = readVolumeFileDetached(file);
    ASSERT_TRUE(read);
    vtkNew<vtkNIFTIImageReader> reader;
    reader->SetFileName(QFile::encodeName(file).constData());
    reader->Update();
    auto reference = vtkSmartPointer<vtkImageData>::New();
    reference->DeepCopy(reader->GetOutput());
    fixNiftiOrientationAfterVtkRead(reference, file);
    EXPECT_EQ(voxelsOf(read), voxelsOf(reference));
    EXPECT_EQ(voxelsOf(read), voxelsOf(mask));
    EXPECT_TRUE(samePatientPoints(read, mask));
    EXPECT_STREQ(read->GetPointData()->GetScalars()->GetName(), "NIFTI");
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(read->GetSpacing()[i], reference->GetSpacing()[i]);
        EXPECT_DOUBLE_EQ(read->GetOrigin()[i], reference->GetOrigin()[i]);
    }
    for (int i = 0; i < 9; ++i)
        EXPECT_DOUBLE_EQ(read->GetDirectionMatrix()->GetData()[i],
                         reference->GetDirectionMatrix()->GetData()[i]);
}

TEST_F(VolumeFileGzipReadTest, EachFileReadsRightOrFailsWithTheReadersMessage)
{
    const QString source = path("source.nii.gz");
    ASSERT_NO_FATAL_FAILURE(writeMask(source));
    const QByteArray& ours = bytes;
    const QString expected = path("expected.raw");
    ASSERT_TRUE(writeFile(expected, voxelsOf(mask)));

    // nibabel's own writer: one gzip stream, no recorded sizes.
    const QString nibabelFile = path("nibabel.nii.gz");
    runNibabel({QStringLiteral("resave"), source, nibabelFile});
    const QByteArray nibabel = readFile(nibabelFile);
    ASSERT_GT(nibabel.size(), 20);
    ASSERT_TRUE(recordedMembers(nibabel).empty());

    auto patched = [&](const std::function<void(QByteArray&)>& change) {
        QByteArray bytes = ours;
        change(bytes);
        return bytes;
    };
    auto setSize = [&](int member, qsizetype size) {
        return patched(
            [&](QByteArray& b) { putLe32(b, members[std::size_t(member)].at + 16, std::uint32_t(size)); });
    };
    QByteArray random(300000, '\0');
    QRandomGenerator generator(7);
    for (char& c : random)
        c = char(generator.generate());

    const Member& second = members[1];
    const Member& last = members.back();
    enum class Expect { ReadsRight, CannotRead, Refused };
    constexpr Expect right = Expect::ReadsRight, cannotRead = Expect::CannotRead;
    struct Case
    {
        const char* name;
        QByteArray content;
        Expect expect;
    };
    const Case cases[] = {
        {"ours", ours, right},
        {"ours_without_recorded_sizes", withoutSizes(ours), right},
        {"nibabel_one_stream", nibabel, right},
        {"trailing_bytes_after_the_last_member", ours + QByteArray(100, 'x'), right},
        // A size that lies: the members are still whole gzip, read as one stream.
        {"size_past_the_file_end", setSize(1, 0x7ffffff0), right},
        {"size_too_small", setSize(1, second.size - 100), right},
        {"size_spanning_two_members", setSize(1, second.size + members[2].size), right},
        {"size_zero", setSize(0, 0), right},
        {"size_of_the_last_member_one_short", setSize(4, last.size - 1), right},
        // Damaged data.
        {"truncated_in_a_member", ours.left(second.at + second.size / 2), cannotRead},
        {"truncated_in_the_last_trailer", ours.left(ours.size() - 3), cannotRead},
        {"damaged_deflate_bytes", patched([&](QByteArray& b) { b[second.at + second.size / 2] ^= 0x55; }),
         cannotRead},
        {"crc_wrong", patched([&](QByteArray& b) { b[last.at + last.size - 8] ^= 1; }), cannotRead},
        {"decoded_length_lies",
         patched([&](QByteArray& b) { putLe32(b, second.at + second.size - 4, 1000); }), cannotRead},
        {"decoded_length_huge",
         patched([&](QByteArray& b) { putLe32(b, second.at + second.size - 4, 0xfffffff0u); }), cannotRead},
        {"first_member_then_random_bytes", ours.left(members[0].size) + random, cannotRead},
        {"random_bytes_with_a_gzip_start", QByteArray("\x1f\x8b\x08\x04", 4) + random, Expect::Refused},
        {"random_bytes", random, Expect::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name) + QStringLiteral(".nii.gz"));
        ASSERT_TRUE(writeFile(file, c.content));
        const zerova::test::ChildResult result =
            zerova::test::runChild("read_gzip_mask", {file, expected}, {}, 30000);
        const QString why = QString::fromUtf8(result.stdOut);
        switch (c.expect) {
        case Expect::ReadsRight: EXPECT_EQ(result.exitCode, 0) << why.toStdString(); break;
        case Expect::CannotRead:
            EXPECT_EQ(result.exitCode, 2);
            EXPECT_EQ(why, QStringLiteral("could not read %1 as NIfTI").arg(file));
            break;
        case Expect::Refused:
            EXPECT_EQ(result.exitCode, 2);
            EXPECT_EQ(why,
                      QStringLiteral("%1 is named as NIfTI but its content is unknown: refused").arg(file));
            break;
        }
    }
}
