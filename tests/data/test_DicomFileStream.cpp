// Header reading through the positioned-read file stream, against the toolkit's own file
// reading of the same files: the same verdict on every input (good files in each byte order and
// syntax, files without the marker, damaged, empty, missing, a folder, a pipe), the marker told
// truly, and the pixel data left in the file at the place its bytes really are. Hostile inputs
// run in a child process with a time limit (a pipe with a writer must be refused, not read
// until the writer ends). Also the
// helper threads of ordered runs: kept from one run to the next, and ended at the program's end
// within a bound, even while one of them is still at work.
#include "data/DicomFileStream.h"
#include "data/OrderedParallel.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPair>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kColumns = 64;
constexpr int kRows = 48;

Uint16 pixelWord(int i)
{
    return Uint16((i * 37 + 11) & 0x0fff);
}

DcmFileFormat imageFile()
{
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    char uid[100];
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertString(DCM_PatientName, "Stream^Test");
    ds->putAndInsertString(DCM_ImagePositionPatient, "-20\\-30\\7.5");
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_Rows, kRows);
    ds->putAndInsertUint16(DCM_Columns, kColumns);
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 12);
    ds->putAndInsertUint16(DCM_HighBit, 11);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    std::vector<Uint16> pixels(std::size_t(kColumns) * kRows);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = pixelWord(int(i));
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
    return file;
}

QString folderFor(const char* name)
{
    const QString folder = QDir::current().absoluteFilePath(QStringLiteral("stream_%1").arg(name));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

bool save(const QString& path, E_TransferSyntax syntax, E_FileWriteMode mode = EWM_fileformat)
{
    DcmFileFormat file = imageFile();
    return file.saveFile(QFile::encodeName(path).constData(), syntax, EET_ExplicitLength, EGL_recalcGL, EPD_noChange,
                         0, 0, mode)
        .good();
}

bool cutTo(const QString& path, qint64 size)
{
    QFile file(path);
    return file.resize(size);
}

struct ChildRun
{
    bool ended = false;
    bool normalExit = false;
    int exitCode = -1;
    QByteArray output;
};

// Runs this test program's test `filter` as a child with `variables` set, in a test root of
// its own (its files and log apart from this process's), killed after `limitMs`.
ChildRun runChild(const char* filter, const QList<QPair<QString, QString>>& variables, int limitMs)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("ZEROVA_TEST_ROOT"));
    environment.remove(QStringLiteral("ZEROVA_TEST_ROOT_OWNER"));
    for (const auto& variable : variables)
        environment.insert(variable.first, variable.second);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=") + QLatin1String(filter)});
    ChildRun run;
    if (!child.waitForStarted(10000))
        return run;
    run.ended = child.waitForFinished(limitMs);
    if (!run.ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    run.normalExit = child.exitStatus() == QProcess::NormalExit;
    run.exitCode = child.exitCode();
    run.output = child.readAll();
    return run;
}

// ---- the same verdict as the toolkit's file reading ----

enum class Expect { Read, Refused };

struct InputCase
{
    const char* name;
    // Makes the input at `path` (in a fresh folder); false when it could not be made.
    bool (*make)(const QString& path);
    Expect expect;
    bool marked;           // the file carries the DICOM marker
    bool pixelsLeftInFile; // the pixel data stay in the file, found again by their place
    bool sameAsToolkit;    // compared with the toolkit's reading (not for inputs that block it)
};

void PrintTo(const InputCase& c, std::ostream* os)
{
    *os << c.name;
}

const InputCase kInputs[] = {
    {"ExplicitLittle", [](const QString& p) { return save(p, EXS_LittleEndianExplicit); }, Expect::Read, true, true,
     true},
    {"ImplicitLittle", [](const QString& p) { return save(p, EXS_LittleEndianImplicit); }, Expect::Read, true, true,
     true},
    {"ExplicitBig", [](const QString& p) { return save(p, EXS_BigEndianExplicit); }, Expect::Read, true, true, true},
    {"Deflated", [](const QString& p) { return save(p, EXS_DeflatedLittleEndianExplicit); }, Expect::Read, true,
     false, true},
    {"BareDataSetWithoutMarker",
     [](const QString& p) { return save(p, EXS_LittleEndianImplicit, EWM_dataset); }, Expect::Read, false, true, true},
    {"CutInsideTheHeader",
     [](const QString& p) { return save(p, EXS_LittleEndianExplicit) && cutTo(p, 300); }, Expect::Refused, true,
     false, true},
    {"OnlyThePreamble",
     [](const QString& p) { return save(p, EXS_LittleEndianExplicit) && cutTo(p, 132); }, Expect::Refused, true,
     false, true},
    {"Empty", [](const QString& p) { return cutTo(p, 0) || QFile(p).open(QIODevice::WriteOnly); }, Expect::Refused,
     false, false, true},
    {"Missing", [](const QString&) { return true; }, Expect::Refused, false, false, true},
    {"Folder", [](const QString& p) { return QDir().mkpath(p); }, Expect::Refused, false, false, true},
    {"Pipe", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
     Expect::Refused, false, false, false},
};

class StreamInput : public ::testing::TestWithParam<InputCase>
{
};

// Run in a child process (see StreamInputChild): the child ends with 0 when every check held.
TEST_P(StreamInput, ReadsAsTheToolkitAndNeverWaits)
{
    const QString path = folderFor(GetParam().name) + QStringLiteral("/input.dcm");
    ASSERT_TRUE(GetParam().make(path));
    // A pipe gets a writer that never writes nor ends while the child reads.
    struct stat made {};
    const bool pipe = ::stat(QFile::encodeName(path).constData(), &made) == 0 && S_ISFIFO(made.st_mode);
    const int writer = pipe ? ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC) : -1;
    ASSERT_TRUE(!pipe || writer >= 0);
    const auto closeWriter = qScopeGuard([writer] {
        if (writer >= 0)
            ::close(writer);
    });
    const ChildRun run = runChild("StreamInputChild.Checks",
                                  {{QStringLiteral("STREAM_INPUT_CASE"), QString::fromLatin1(GetParam().name)},
                                   {QStringLiteral("STREAM_INPUT_PATH"), path}},
                                  30000);
    ASSERT_TRUE(run.ended) << "reading " << GetParam().name << " did not end within 30 s";
    EXPECT_TRUE(run.normalExit);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("[       OK ] StreamInputChild.Checks")) << run.output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, StreamInput, ::testing::ValuesIn(kInputs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamInputChild, Checks)
{
    const char* name = std::getenv("STREAM_INPUT_CASE");
    const char* path = std::getenv("STREAM_INPUT_PATH");
    if (!name || !path)
        GTEST_SKIP() << "runs as the child of StreamInput";
    const InputCase* found = nullptr;
    for (const InputCase& c : kInputs) {
        if (std::strcmp(c.name, name) == 0)
            found = &c;
    }
    ASSERT_NE(found, nullptr);
    const InputCase& c = *found;

    DcmFileFormat ours;
    bool marked = !c.marked;
    const OFCondition status = DicomFileStream::load(ours, path, DCM_MaxReadLength, &marked);
    EXPECT_EQ(status.good(), c.expect == Expect::Read) << status.text();
    if (c.expect == Expect::Refused && c.sameAsToolkit) {
        DcmFileFormat toolkit;
        EXPECT_TRUE(toolkit.loadFile(path, EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect).bad());
    }
    if (c.expect != Expect::Read)
        return;
    EXPECT_EQ(marked, c.marked);

    // The same elements, with the same values, as the toolkit's own reading.
    DcmFileFormat toolkit;
    ASSERT_TRUE(toolkit.loadFile(path, EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect).good());
    DcmDataset* a = ours.getDataset();
    DcmDataset* b = toolkit.getDataset();
    EXPECT_EQ(a->getOriginalXfer(), b->getOriginalXfer());
    EXPECT_EQ(a->card(), b->card());
    for (const DcmTagKey& tag : {DCM_SOPInstanceUID, DCM_PatientName, DCM_ImagePositionPatient, DCM_Modality}) {
        OFString x, y;
        EXPECT_TRUE(a->findAndGetOFStringArray(tag, x).good()) << tag.toString().c_str();
        EXPECT_TRUE(b->findAndGetOFStringArray(tag, y).good());
        EXPECT_EQ(x, y) << tag.toString().c_str();
    }
    const std::size_t pixelBytes = std::size_t(kColumns) * kRows * 2;
    DcmElement* pixels = nullptr;
    ASSERT_TRUE(a->findAndGetElement(DCM_PixelData, pixels, OFFalse).good());
    const DcmInputStreamFactory* source = pixels->getInputStream();
    if (!c.pixelsLeftInFile) {
        EXPECT_TRUE(pixels->valueLoaded());
    } else {
        // Left in the file, at the place the value's bytes really are.
        ASSERT_NE(source, nullptr);
        ASSERT_EQ(source->ident(), DFT_DcmInputFileStreamFactory);
        const auto* file = static_cast<const DcmInputFileStreamFactory*>(source);
        EXPECT_STREQ(file->getFilename().getCharPointer(), path);
        QFile raw(QString::fromLocal8Bit(path));
        ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
        ASSERT_TRUE(raw.seek(file->getOffset()));
        const QByteArray bytes = raw.read(qint64(pixelBytes));
        ASSERT_EQ(std::size_t(bytes.size()), pixelBytes);
        const bool big = a->getOriginalXfer() == EXS_BigEndianExplicit;
        for (int i = 0; i < kColumns * kRows; ++i) {
            const auto lo = Uint8(bytes[2 * i + (big ? 1 : 0)]), hi = Uint8(bytes[2 * i + (big ? 0 : 1)]);
            ASSERT_EQ(Uint16(lo | (hi << 8)), pixelWord(i)) << "word " << i;
        }
    }
    // And the value reads back whole, in the machine's byte order, either way.
    std::vector<Uint16> words(std::size_t(kColumns) * kRows);
    ASSERT_TRUE(pixels->getPartialValue(words.data(), 0, Uint32(pixelBytes), nullptr, gLocalByteOrder).good());
    for (std::size_t i = 0; i < words.size(); ++i)
        ASSERT_EQ(words[i], pixelWord(int(i))) << "word " << i;
}

// ---- helper threads kept between runs ----

long threadId()
{
    return long(::syscall(SYS_gettid));
}

std::set<long> helperThreadsOfOneRun(int items)
{
    std::mutex mutex;
    std::set<long> seen;
    OrderedParallel::runInOrder(
        items,
        [&](int, int) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::lock_guard<std::mutex> lock(mutex);
            seen.insert(threadId());
        },
        [](int) { return true; }, [] { return false; });
    return seen;
}

// The threads of this process now.
std::set<long> livingThreads()
{
    std::set<long> ids;
    for (const QString& name : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ids.insert(name.toLong());
    return ids;
}

TEST(OrderedParallelHelpers, AreKeptFromOneRunToTheNext)
{
    const std::set<long> first = helperThreadsOfOneRun(64);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.count(threadId()), 0u) << "the work ran on the calling thread";
    // The helpers of the first run have gone idle by now (each returned before the run did).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::set<long> before = livingThreads();
    for (const long id : first)
        EXPECT_EQ(before.count(id), 1u) << "helper " << id << " ended after its run";
    const std::set<long> second = helperThreadsOfOneRun(64);
    for (const long id : second)
        EXPECT_EQ(before.count(id), 1u) << "thread " << id << " was started for the second run";
}

// A run limited to a number of threads works on no more of them at once, and still does and
// consumes every item in order (limits of one, two and more threads than the machine has).
TEST(OrderedParallelHelpers, ALimitedRunUsesNoMoreThreadsAtOnce)
{
    for (const int limit : {1, 2, 64}) {
        SCOPED_TRACE(limit);
        std::mutex mutex;
        int active = 0, most = 0;
        std::vector<int> consumed;
        const int items = 48;
        const int taken = OrderedParallel::runInOrder(
            items,
            [&](int, int) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    most = std::max(most, ++active);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                std::lock_guard<std::mutex> lock(mutex);
                --active;
            },
            [&](int item) {
                consumed.push_back(item);
                return true;
            },
            [] { return false; }, 0, limit);
        EXPECT_EQ(taken, items);
        ASSERT_EQ(int(consumed.size()), items);
        for (int i = 0; i < items; ++i)
            EXPECT_EQ(consumed[std::size_t(i)], i);
        EXPECT_LE(most, std::min(limit, OrderedParallel::helperCount(items)));
        if (limit == 2 && OrderedParallel::helperCount(items) >= 2)
            EXPECT_EQ(most, 2) << "two threads were allowed but they never worked at once";
    }
}

// A run started from inside a helper gets threads of its own and ends (no run waits behind
// another for threads).
TEST(OrderedParallelHelpers, ARunInsideAHelperEnds)
{
    std::vector<int> inner(8, 0);
    const int outer = OrderedParallel::runInOrder(
        8,
        [&](int item, int) {
            inner[std::size_t(item)] =
                OrderedParallel::runInOrder(16, [](int, int) {}, [](int) { return true; }, [] { return false; });
        },
        [](int) { return true; }, [] { return false; });
    EXPECT_EQ(outer, 8);
    for (const int consumed : inner)
        EXPECT_EQ(consumed, 16);
}

// A shared run does every item exactly once and returns only when all are done, whoever took
// them: with helpers that join (items long enough for them to wake), with none woken (inside a
// helper), and run after run with items so short that helpers wake after their run returned
// and must not touch it (each run's counts live on its own stack, freed as it returns).
TEST(OrderedParallelHelpers, ASharedRunDoesEveryItemOnceAndWaitsForThemAll)
{
    struct Case
    {
        const char* name;
        int items;
        int itemMicroseconds;
        bool insideAHelper;
        int runs;
    };
    const Case cases[] = {
        {"none", 0, 0, false, 1},
        {"one item", 1, 0, false, 1},
        {"items helpers join", 64, 500, false, 1},
        {"inside a helper", 64, 50, true, 1},
        {"short items, run after run", 5, 0, false, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> wrongCounts{0};
        std::atomic<int> runsDone{0};
        std::mutex mutex;
        std::set<long> threads;
        const auto runAll = [&] {
            for (int run = 0; run < c.runs; ++run) {
                std::vector<std::atomic<int>> counts(static_cast<std::size_t>(c.items));
                std::atomic<int> inFlight{0};
                OrderedParallel::runShared(c.items, [&](int item) {
                    ++inFlight;
                    if (c.itemMicroseconds > 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(c.itemMicroseconds));
                    ++counts[static_cast<std::size_t>(item)];
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        threads.insert(threadId());
                    }
                    --inFlight;
                });
                if (inFlight.load() != 0)
                    ++wrongCounts;
                for (const std::atomic<int>& count : counts)
                    if (count.load() != 1)
                        ++wrongCounts;
                ++runsDone;
            }
        };
        const long caller = threadId();
        if (c.insideAHelper) {
            OrderedParallel::runInOrder(1, [&](int, int) { runAll(); }, [](int) { return true; }, [] { return false; });
        } else {
            runAll();
        }
        EXPECT_EQ(runsDone.load(), c.runs);
        EXPECT_EQ(wrongCounts.load(), 0) << "an item done twice or not at all, or still at work after the run";
        if (c.items >= 64 && !c.insideAHelper && QThread::idealThreadCount() > 1)
            EXPECT_GT(threads.size(), 1u) << "no helper joined items of half a millisecond";
        if (c.insideAHelper)
            EXPECT_EQ(threads.size(), 1u) << "a run inside a helper woke helpers of its own";
        if (c.items == 1)
            EXPECT_EQ(threads, std::set<long>{caller}) << "one item is done on the calling thread";
    }
}

// The child of HelpersEndAtExit: one run, then optionally a helper left at work, then the end.
TEST(OrderedParallelHelpersChild, Exits)
{
    const char* mode = std::getenv("HELPERS_EXIT_MODE");
    if (!mode)
        GTEST_SKIP() << "runs as the child of HelpersEndAtExit";
    helperThreadsOfOneRun(32);
    if (std::strcmp(mode, "busy") == 0) {
        // A run whose helper is still at work when the program ends.
        std::thread([] {
            OrderedParallel::runInOrder(
                1, [](int, int) { std::this_thread::sleep_for(std::chrono::seconds(120)); },
                [](int) { return true; }, [] { return false; });
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } else if (std::strcmp(mode, "late") == 0) {
        // A thread that goes on starting short runs while the program ends, as a load stopped
        // too late for the end to wait for it: it starts helpers during the helpers' end and
        // after it.
        std::thread([] {
            for (;;) {
                OrderedParallel::runShared(8, [](int) {});
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::exit(0);
}

TEST(OrderedParallelHelpers, EndAtExitWithinABound)
{
    struct ExitCase
    {
        const char* mode;
        int boundMs;
    };
    // Idle helpers end at once; one at work is waited for a few seconds, then left to the end
    // of the process (it would otherwise hold the program for two minutes); helpers started
    // while the helpers end, and after, find their pool still there.
    for (const ExitCase& c : {ExitCase{"idle", 20000}, ExitCase{"busy", 40000}, ExitCase{"late", 40000}}) {
        const ChildRun run = runChild("OrderedParallelHelpersChild.Exits",
                                      {{QStringLiteral("HELPERS_EXIT_MODE"), QString::fromLatin1(c.mode)}}, c.boundMs);
        EXPECT_TRUE(run.ended) << c.mode << ": the program did not end within " << c.boundMs << " ms";
        EXPECT_TRUE(run.normalExit) << c.mode;
        EXPECT_EQ(run.exitCode, 0) << c.mode << ": " << run.output.toStdString();
        EXPECT_TRUE(run.output.contains("[ RUN      ] OrderedParallelHelpersChild.Exits") &&
                    !run.output.contains("SKIPPED"))
            << run.output.toStdString();
    }
}

} // namespace
