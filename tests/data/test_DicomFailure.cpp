// Damaged, truncated and foreign files: every one ends in a clean, logged failure (or, where the
// damage is undetectable, a complete decode), never a crash, an overrun or a hang. This suite
// also runs under valgrind (see ImageTests.cmake). Codec registration is tested in a fresh
// process whose first decodes happen on several threads at once.
#include "DicomFixtures.h"
#include "TestSupport.h"

#include "data/DBDataset.h"
#include "data/DicomCodecs.h"
#include "foundation/LogManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using namespace zerova::test;

namespace {

// The logger is initialised with this path and logText() reads from it, so both take it from here
// and cannot drift apart.
QString logFolder()
{
    return testRoot() + QStringLiteral("/dicom-logs");
}

class LogEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { LogManager::instance()->initialize(logFolder()); }
};
// Registered during static initialisation, so SetUp() runs before the first test and the log
// exists by then. GoogleTest takes ownership of the environment, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const kLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new LogEnvironment);

// Joins the log files in name order into one text. The loop in DamagedFilesFailCleanly remembers
// the length and later looks past it, which works as long as older text stays at the front. A file
// that cannot be opened is skipped.
QString logText()
{
    QString text;
    const QDir dir(logFolder());
    for (const QString& name : dir.entryList({QStringLiteral("Zerova_*.log")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

DicomImageSpec plainImage()
{
    DicomImageSpec s;
    s.rows = 32;
    s.columns = 32;
    s.bitsStored = 12;
    // smooth() is handed the spec itself, so size and bit depth are set first. The range 0 to 4095
    // is the full span of 12 bits.
    s.samples = smooth(s, 0, 4095);
    return s;
}

QString validFile()
{
    // Written on the first call and shared from then on. Cases must therefore damage a copy under
    // a name of their own, never this file.
    static const QString path = writeDicom(QStringLiteral("failure-source.dcm"), plainImage());
    return path;
}

QString compressed(Codec codec)
{
    QString message;
    const QString path = compressedCopy(validFile(), codec, &message);
    EXPECT_FALSE(path.isEmpty()) << message.toStdString();
    return path;
}

QString writeBytes(const QString& name, const QByteArray& bytes)
{
    const QString path = fixtureDir() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    // The destructor flushes and closes the file on return, so the bytes are on disk before the
    // caller opens the path.
    file.write(bytes);
    return path;
}

// A valid small file re-saved with other Rows and Columns (its pixel data unchanged).
QString withDeclaredSize(const QString& source, const QString& name, int rows, int columns)
{
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(source).constData()).bad())
        return QString();
    DcmDataset* ds = file.getDataset();
    // Saving in the syntax the file came in keeps the pixel data as it is: a JPEG 2000 source
    // keeps its compressed stream, and just the declared size disagrees with it.
    const E_TransferSyntax xfer = ds->getOriginalXfer();
    // Rows and Columns are 16-bit, so 65535 is the largest size that can be declared. 65535 x
    // 65535 is 4,294,836,225 pixels, so at two bytes each the byte count no longer fits in 32
    // bits.
    ds->putAndInsertUint16(DCM_Rows, Uint16(rows));
    ds->putAndInsertUint16(DCM_Columns, Uint16(columns));
    const QString path = fixtureDir() + QLatin1Char('/') + name;
    return file.saveFile(QFile::encodeName(path).constData(), xfer).good() ? path : QString();
}

struct FailureCase
{
    const char* name;
    // Called when the loop reaches the case, so building the table writes no files and a fixture
    // that fails is reported under its own case name.
    std::function<QString()> make;
    bool mustFail;    // false: the damage may go unnoticed, but must not hurt
    const char* logs; // expected in the log when the load fails
};

std::vector<FailureCase> failureCases()
{
    // The expected text also pins down how a file is rejected: a case that fails with a different
    // message from the one listed here fails the test.
    return {
        {"MissingFile", [] { return fixtureDir() + QStringLiteral("/no-such-file.dcm"); }, true,
         "Failed to load DICOM file"},
        {"EmptyFile", [] { return writeBytes(QStringLiteral("empty.dcm"), QByteArray()); }, true,
         "Failed to load DICOM file"},
        {"NotDicom",
         [] { return writeBytes(QStringLiteral("text.dcm"), QByteArray("hello world\n").repeated(40)); },
         true, "Failed to load DICOM file"},
        {"TruncatedHeader", [] { return truncatedCopy(validFile(), QStringLiteral("cut-header.dcm"), 200); },
         true, "Failed to load DICOM file"},
        {"TruncatedPixelData",
         [] {
             // The last argument is the length kept, so this drops the final 100 bytes while the
             // header still declares the full pixel data.
             return truncatedCopy(validFile(), QStringLiteral("cut-pixels.dcm"),
                                  QFileInfo(validFile()).size() - 100);
         },
         true, "Failed to load DICOM file"},
        {"RowsAsFloat",
         [] { return withVr(validFile(), QStringLiteral("vr-rows-fl.dcm"), 0x0028, 0x0010, "FL"); }, true,
         "DicomImage error"},
        {"RowsUnknownVr",
         [] { return withVr(validFile(), QStringLiteral("vr-rows-xx.dcm"), 0x0028, 0x0010, "XX"); }, true,
         "Failed to load DICOM file"},
        {"PixelDataAsSequence",
         [] { return withVr(validFile(), QStringLiteral("vr-pixels-sq.dcm"), 0x7FE0, 0x0010, "SQ"); }, true,
         "Failed to load DICOM file"},
        {"PixelDataAsText",
         [] { return withVr(validFile(), QStringLiteral("vr-pixels-ut.dcm"), 0x7FE0, 0x0010, "UT"); }, true,
         "DicomImage error"},
        {"PixelDataUnknown",
         [] { return withVr(validFile(), QStringLiteral("vr-pixels-un.dcm"), 0x7FE0, 0x0010, "UN"); }, true,
         "DicomImage error"},
        {"HugeDeclaredImage",
         [] { return withDeclaredSize(validFile(), QStringLiteral("huge.dcm"), 65535, 65535); }, true,
         "Refusing the image"},
        {"ShortPixelData",
         [] { return withDeclaredSize(validFile(), QStringLiteral("short.dcm"), 512, 512); }, true,
         "Refusing the image"},
        {"Jpeg2000DamagedHeader",
         [] {
             return withDamagedFragment(compressed(Codec::Jpeg2000Lossless), QStringLiteral("j2k-head.dcm"),
                                        0, 12);
         },
         true, "DicomImage error"},
        {"Jpeg2000WrongSize",
         [] {
             // Declares 16 rows by 32 columns over a stream that was compressed as 32 by 32.
             return withDeclaredSize(compressed(Codec::Jpeg2000Lossless), QStringLiteral("j2k-size.dcm"), 16,
                                     32);
         },
         true, "DicomImage error"},
        {"Jpeg2000DamagedBody",
         [] {
             // Damage here may still decode to some picture, so failure is not demanded. The
             // layout and size checks in the test apply to whatever comes out.
             return withDamagedFragment(compressed(Codec::Jpeg2000Lossless), QStringLiteral("j2k-body.dcm"),
                                        200, 40);
         },
         false, ""},
        {"JpegDamaged",
         [] {
             return withDamagedFragment(compressed(Codec::JpegLosslessSV1), QStringLiteral("jpeg-body.dcm"),
                                        2, 60);
         },
         false, ""},
        {"JpegLsDamaged",
         [] { return withDamagedFragment(compressed(Codec::JpegLs), QStringLiteral("jls-body.dcm"), 2, 60); },
         false, ""},
        {"RleDamaged",
         [] { return withDamagedFragment(compressed(Codec::Rle), QStringLiteral("rle-head.dcm"), 0, 16); },
         false, ""},
    };
}

} // namespace

TEST(DicomFailure, DamagedFilesFailCleanly)
{
    for (const FailureCase& c : failureCases()) {
        SCOPED_TRACE(c.name);
        const QString path = c.make();
        ASSERT_FALSE(path.isEmpty()) << "fixture not made";
        // Measured after the fixture is made, so neither messages from making it nor those of
        // earlier cases can satisfy the log check.
        const qsizetype logBefore = logText().size();

        std::unique_ptr<DBDataset> image(DBDataset::LoadFromFile(path));
        // A null image and an image without pixels count as the same failure. The pointer is
        // borrowed from the image, which must outlive its use below.
        const char* pixels = image ? image->GetPointer() : nullptr;
        const QImage picture = DBDataset::GenerateQImageFromDicom(path, 400, 40, false);

        if (c.mustFail) {
            EXPECT_EQ(pixels, nullptr);
            EXPECT_TRUE(picture.isNull());
            // The log is read after both decoding routes have run, so a message from either one is
            // enough.
            EXPECT_TRUE(logText().mid(logBefore).contains(QLatin1String(c.logs)))
                << "log lacks \"" << c.logs << "\"";
        }
        if (pixels) {
            const PixelBufferLayout& layout = image->GetBufferLayout();
            // Widening the first factor makes the whole product std::size_t. An intact fixture
            // gives 32 x 32 x 1 x 2 = 2048 bytes.
            EXPECT_EQ(layout.byteLength, std::size_t(layout.columns) * layout.rows * layout.samplesPerPixel *
                                             layout.bytesPerElement());
            // Every sample is read and used, so the memory checker reports any sample that was
            // never written or lies outside the buffer.
            std::int64_t sum = 0;
            for (std::size_t i = 0; i < layout.elementCount; ++i)
                sum += layout.sampleAt(pixels, i);
            // True for any sum. It is here to make something depend on the total, because
            // valgrind's memcheck does not report undefined values that are merely copied or
            // added.
            EXPECT_GE(sum, std::numeric_limits<std::int64_t>::min());
        }
        if (!picture.isNull()) {
            EXPECT_EQ(picture.size(), QSize(32, 32));
        }
    }
}

TEST(DicomFailure, ImagesWithoutPixelsAnswerTheirFallbacks)
{
    DicomImageSpec spec = plainImage();
    spec.withPixelData = false;
    DBDataset image(makeDataset(spec), QStringLiteral("no-pixels"));
    EXPECT_EQ(image.GetPointer(), nullptr);
    // The second call must answer null again, so a failed first attempt may not leave a pointer
    // behind.
    EXPECT_EQ(image.GetPointer(), nullptr) << "a failed decode may be retried";
    EXPECT_EQ(image.GetPt(0, 0), -1024);
    EXPECT_EQ(image.GetPixelValueString(0, 0), QStringLiteral("Invalid data"));
    double min = 0, max = 0;
    EXPECT_FALSE(image.GetMinMaxValues(min, max));
    // Large enough for the full 32 by 32 image at two bytes a sample, so a refusal below cannot be
    // blamed on a short buffer.
    std::vector<char> buffer(32 * 32 * 2);
    EXPECT_FALSE(image.GetBuffer(buffer.data()));
    EXPECT_FALSE(image.GetBuffer(buffer.data(), buffer.size()));
    // The size comes from the header, so it is still answered when there are no pixels.
    EXPECT_EQ(image.dimx(), 32);
}

// ---- codec registration races ----

ZEROVA_TEST_CHILD(concurrentFirstDecode)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // With four files and eight threads, threads 0 and 4 share the first file, 1 and 5 the
            // second, and so on, so each decoder is wanted by two threads at once. The list must
            // not be empty, or the remainder divides by zero.
            const QString& path = args[t % args.size()];
            std::unique_ptr<DBDataset> image(DBDataset::LoadFromFile(path));
            if (!image || !image->GetPointer())
                ++failures;
            if (DBDataset::GenerateQImageFromDicom(path, 400, 40, false).isNull())
                ++failures;
        });
    // The threads use failures and args by reference, so they must be joined before this function
    // returns. Destroying a thread that is still joinable would also terminate the process.
    for (std::thread& thread : threads)
        thread.join();
    // A thread adds at most two, so the result lies between 0 and 16 and cannot wrap round to 0 as
    // an exit code.
    return failures.load();
}

TEST(DicomCodecs, FirstDecodesOnSeveralThreadsFindEveryDecoder)
{
    QStringList files;
    // Compressed in this process, so the child receives finished files and its own codec work
    // begins with the racing decodes.
    for (Codec codec : {Codec::Jpeg2000Lossless, Codec::JpegLosslessSV1, Codec::JpegLs, Codec::Rle})
        files << compressed(codec);
    const ChildResult result = runChild(QStringLiteral("concurrentFirstDecode"), files);
    EXPECT_EQ(result.exitCode, 0) << result.stdErr.toStdString();
}
