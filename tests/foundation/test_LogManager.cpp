// The logger: file and console lines, levels and their UI signals, rotation, restarts, and a
// sink that cannot write. The logger is process-wide and initialised once, so scenarios that
// need a fresh process run as child processes of this test program.
#include "TestSupport.h"

#include "foundation/DcmtkLog.h"
#include "foundation/LogManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

using zerova::test::runChild;

namespace {

// These three bytes are the UTF-8 byte-order mark. The tests expect it at the start of the first
// file, of a restarted run's file and of a file begun by rotation.
const QByteArray kBom("\xEF\xBB\xBF");

// A file that is missing or cannot be opened reads as empty, so a test that expects content fails
// at its own assertion.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList logFiles(const QString& dir)
{
    // The names are sorted as text. Tests that take the last name as the newer file first require
    // that there are exactly two files.
    return QDir(dir).entryList({QStringLiteral("Zerova_*.log")}, QDir::Files, QDir::Name);
}

QString allLogText(const QString& dir)
{
    // Joining the files spares the tests from knowing which one a record went into.
    QString text;
    for (const QString& name : logFiles(dir))
        text += QString::fromUtf8(readFile(dir + '/' + name));
    return text;
}

// Lines of the file without the byte-order mark.
QStringList fileLines(const QString& path)
{
    // The mark is removed from the raw bytes before decoding, so the first line begins with its
    // bracket, as the anchored patterns expect.
    QByteArray bytes = readFile(path);
    if (bytes.startsWith(kBom))
        bytes.remove(0, kBom.size());
    return QString::fromUtf8(bytes).split('\n', Qt::SkipEmptyParts);
}

} // namespace

// ---- children -------------------------------------------------------------------------------

ZEROVA_TEST_CHILD(logOnce)
{
    // value() gives an empty string for an argument that was not passed.
    LogManager::instance()->initialize(args.value(0));
    LogManager::instance()->log(LogManager::Info, args.value(1));
    return 0;
}

ZEROVA_TEST_CHILD(logBeforeInitialize)
{
    // The name ends in an underscore because Qt defines signals as a macro. The count becomes the
    // exit code, so the parent test reads 0 as "no signal was sent".
    int signals_ = 0;
    auto* lm = LogManager::instance();
    QObject::connect(lm, &LogManager::uiInfoMessage, [&] { ++signals_; });
    QObject::connect(lm, &LogManager::uiErrorMessage, [&] { ++signals_; });
    lm->log(LogManager::Info, QStringLiteral("too-early-info"), true);
    lm->logError(QStringLiteral("too-early-error"), true);
    // Initialising only now gives the parent a log file to look into. It shows that the early
    // records were dropped and not held back for later.
    lm->initialize(args.value(0));
    return signals_;
}

ZEROVA_TEST_CHILD(logToDefaultFolder)
{
    LogManager::instance()->initialize(QString());
    LogManager::instance()->log(LogManager::Warning, QStringLiteral("default-folder"));
    return 0;
}

ZEROVA_TEST_CHILD(logBulk)
{
    LogManager::instance()->initialize(args.value(0));
    // The record text alone is 1000 characters long, so the number of records passed by the parent
    // decides whether the file size limit is reached.
    const QString line(1000, QChar('x'));
    const int count = args.value(1).toInt();
    for (int i = 0; i < count; ++i)
        LogManager::instance()->log(LogManager::Info, line);
    // This last record marks the end of the run. After a rotation it has to be in the newer file.
    LogManager::instance()->log(LogManager::Info, QStringLiteral("after-rotation"));
    return 0;
}

// DCMTK's logger at the level given, after the log is set up; one message per DCMTK level.
ZEROVA_TEST_CHILD(logThroughDcmtk)
{
    LogManager::instance()->initialize(args.value(0));
    // The level arrives as the number of the enum value, because arguments travel between the
    // processes as text.
    DcmtkLog::setLevel(LogManager::LogLevel(args.value(1).toInt()));
    OFLogger logger = OFLog::getLogger("dcmtk.dcmnet");
    OFLOG_TRACE(logger, "dcmtk-trace-line");
    OFLOG_DEBUG(logger, "dcmtk-debug-line");
    OFLOG_INFO(logger, "dcmtk-info-line");
    OFLOG_WARN(logger, "dcmtk-warn-line");
    OFLOG_ERROR(logger, "dcmtk-error-line");
    OFLOG_FATAL(logger, "dcmtk-fatal-line");
    // This line is the control for the console check: as it does appear there, the absence of
    // DCMTK's lines means something.
    LogManager::instance()->log(LogManager::Info, QStringLiteral("own-line"));
    return 0;
}

// ---- in-process scenarios: one logger initialised into one folder ---------------------------

class LogManagerTest : public ::testing::Test
{
protected:
    // googletest runs this once per suite, and LogLevelTest inherits it, so it can run twice in
    // one process. The check of s_dir keeps the second run from making a new folder that the
    // logger would ignore.
    static void SetUpTestSuite()
    {
        if (s_dir)
            return;   // shared by the suites below: the logger takes one folder per process
        // The folder stays until the process ends, since the logger goes on writing into it and
        // cannot be moved to another one.
        s_dir = new QTemporaryDir;
        LogManager::instance()->initialize(s_dir->path());
    }
    static QString dir() { return s_dir->path(); }
    static QString firstFile() { return dir() + QStringLiteral("/Zerova_0.log"); }
    static QTemporaryDir* s_dir;
};
QTemporaryDir* LogManagerTest::s_dir = nullptr;

TEST_F(LogManagerTest, FirstFileStartsWithBomAndTheStartUpRecord)
{
    const QByteArray bytes = readFile(firstFile());
    ASSERT_TRUE(bytes.startsWith(kBom)) << bytes.left(16).toHex().constData();
    const QStringList lines = fileLines(firstFile());
    ASSERT_FALSE(lines.isEmpty());
    // The pattern fixes the whole line: time with microseconds, thread id in hexadecimal, severity
    // and text. The record of a successful start must come first, directly after the byte-order
    // mark.
    const QRegularExpression lineFormat(QStringLiteral(
        R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\]\[0x[0-9a-fA-F]+\]\[info\]: 日志系统初始化成功$)"));
    EXPECT_TRUE(lineFormat.match(lines.first()).hasMatch()) << lines.first().toStdString();
}

TEST_F(LogManagerTest, SecondInitializeKeepsTheFirstFolder)
{
    QTemporaryDir other;
    // The second call must change nothing: the new folder stays empty, and both the next record
    // and logDirectory() still point to the first one.
    LogManager::instance()->initialize(other.path());
    LogManager::instance()->log(LogManager::Info, QStringLiteral("still-first-folder"));
    EXPECT_TRUE(logFiles(other.path()).isEmpty());
    EXPECT_TRUE(allLogText(dir()).contains(QStringLiteral("still-first-folder")));
    EXPECT_EQ(LogManager::instance()->logDirectory(), dir());
}

// The two results are independent. A trace message at threshold trace sends its signal and yet is
// not written to the file, so signal is set while severity is null.
struct LevelCase {
    LogManager::LogLevel level;
    LogManager::LogLevel threshold;
    const char* signal;     // which UI signal fires, or nullptr
    const char* severity;   // severity written to the file, or nullptr
};

// Deriving from LogManagerTest gives the parameterised cases the same folder and the same
// initialised logger as the plain ones.
class LogLevelTest : public LogManagerTest, public ::testing::WithParamInterface<LevelCase>
{
};

TEST_P(LogLevelTest, EmitsTheLevelsSignalAndWritesOnlyInfoAndAbove)
{
    const LevelCase c = GetParam();
    auto* lm = LogManager::instance();
    lm->setLogLevel(c.threshold);
    QSignalSpy anyLevel(lm, &LogManager::uiLogMessage);
    QSignalSpy debug(lm, &LogManager::uiDebugMessage);
    QSignalSpy info(lm, &LogManager::uiInfoMessage);
    QSignalSpy warning(lm, &LogManager::uiWarningMessage);
    QSignalSpy error(lm, &LogManager::uiErrorMessage);

    // The test name contains the index of the case, which makes the text unique. This matters
    // because Info occurs twice, once written and once suppressed: with equal texts, the record of
    // the first case would be found while checking the second. The Chinese characters test the
    // encoding on the way to the file and the signal.
    const QString message = QStringLiteral("case-%1-level-%2-中文")
                                .arg(::testing::UnitTest::GetInstance()->current_test_info()->name())
                                .arg(int(c.level));
    lm->log(c.level, message, true);
    // The logger is shared by the whole process, so the threshold goes back to Info before any
    // check. Otherwise the Warning threshold of the last case would suppress the info records of
    // later tests.
    lm->setLogLevel(LogManager::Info);

    const std::map<std::string, QSignalSpy*> spies{{"uiLogMessage", &anyLevel},
                                                   {"uiDebugMessage", &debug},
                                                   {"uiInfoMessage", &info},
                                                   {"uiWarningMessage", &warning},
                                                   {"uiErrorMessage", &error}};
    // All five signals are checked, so a message that also fires the signal of another level
    // fails. The null test comes first because a null pointer must not be compared as a string.
    for (const auto& [name, spy] : spies) {
        const int expected = (c.signal && name == c.signal) ? 1 : 0;
        EXPECT_EQ(spy->count(), expected) << name;
        if (expected == 1)
            EXPECT_EQ(spy->at(0).at(0).toString(), message);
    }
    // uiLogMessage serves more than one level here, trace and fatal, so it carries the level as
    // its second argument.
    if (c.signal && std::string(c.signal) == "uiLogMessage")
        EXPECT_EQ(anyLevel.at(0).at(1).value<LogManager::LogLevel>(), c.level);

    const QString text = allLogText(dir());
    // The two-argument form of arg() fills both places in one pass, so a percent sign in the
    // message is not taken for a place marker.
    if (c.severity)
        EXPECT_TRUE(text.contains(QStringLiteral("[%1]: %2").arg(QLatin1String(c.severity), message)))
            << text.right(300).toStdString();
    else
        EXPECT_FALSE(text.contains(message));
}

// Trace and debug show that a message passing the threshold is signalled without being written.
// Debug at threshold info and info at threshold warning do neither.
INSTANTIATE_TEST_SUITE_P(
    Levels, LogLevelTest,
    ::testing::Values(LevelCase{LogManager::Trace, LogManager::Trace, "uiLogMessage", nullptr},
                      LevelCase{LogManager::Debug, LogManager::Info, nullptr, nullptr},
                      LevelCase{LogManager::Debug, LogManager::Debug, "uiDebugMessage", nullptr},
                      LevelCase{LogManager::Info, LogManager::Info, "uiInfoMessage", "info"},
                      LevelCase{LogManager::Warning, LogManager::Info, "uiWarningMessage", "warning"},
                      LevelCase{LogManager::Error, LogManager::Info, "uiErrorMessage", "error"},
                      LevelCase{LogManager::Fatal, LogManager::Info, "uiLogMessage", "fatal"},
                      LevelCase{LogManager::Info, LogManager::Warning, nullptr, nullptr}));

TEST_F(LogManagerTest, LogErrorWithoutUiOutputWritesAndEmitsNothing)
{
    QSignalSpy error(LogManager::instance(), &LogManager::uiErrorMessage);
    // The second argument is left at its default, which must mean no signal to the user interface
    // while the record is still written.
    LogManager::instance()->logError(QStringLiteral("plain-error-record"));
    EXPECT_EQ(error.count(), 0);
    EXPECT_TRUE(allLogText(dir()).contains(QStringLiteral("[error]: plain-error-record")));
}

TEST_F(LogManagerTest, RecordsFromManyThreadsNeverInterleave)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                LogManager::instance()->log(LogManager::Info,
                                            QStringLiteral("thread-%1-record-%2-end").arg(t).arg(i));
        });
    // The file is read right after the threads have ended, so a record has to be in it by the time
    // log() returns.
    for (auto& thread : threads)
        thread.join();
    // The pattern is anchored at both ends, so a line holding two records, or part of one, does
    // not match.
    const QRegularExpression line(QStringLiteral(
        R"(^\[[^\]]+\]\[0x[0-9a-fA-F]+\]\[info\]: thread-\d-record-\d+-end$)"));
    int matched = 0;
    for (const QString& l : fileLines(firstFile()))
        if (l.contains(QStringLiteral("thread-"))) {
            EXPECT_TRUE(line.match(l).hasMatch()) << l.toStdString();
            ++matched;
        }
    // 4 threads with 200 records each make 800 lines. The count catches lost records, which the
    // pattern alone would miss. Reading the first file is enough, as this is far too little text
    // to cause a rotation.
    EXPECT_EQ(matched, 800);
}

// ---- scenarios in fresh processes -----------------------------------------------------------

TEST(LogManagerProcess, NothingIsLoggedOrSignalledBeforeInitialize)
{
    QTemporaryDir dir;
    const auto result = runChild(QStringLiteral("logBeforeInitialize"), {dir.path()});
    // The exit code is the number of signals the child counted, so 0 also says that it ended
    // normally.
    EXPECT_EQ(result.exitCode, 0) << "signals emitted before initialize";
    const QString text = allLogText(dir.path());
    // The start-up record shows that a log was really written. Without it, the missing early lines
    // below would prove nothing.
    EXPECT_TRUE(text.contains(QStringLiteral("日志系统初始化成功")));
    EXPECT_FALSE(text.contains(QStringLiteral("too-early")));
}

TEST(LogManagerProcess, DcmtkMessagesGoIntoTheLogFilesAtTheirLevelAndNeverOntoTheConsole)
{
    // A row gives the level set in DCMTK and what must and must not be found in the file. At
    // warning, DCMTK itself holds back the info line. At trace it lets all six through, and the
    // log's own threshold drops the two lowest.
    const struct
    {
        LogManager::LogLevel dcmtkLevel;
        QStringList written;   // "<severity>]: [DCMTK] <text>" expected in the file
        QStringList dropped;
    } cases[] = {
        {LogManager::Info,
         {"[info]: [DCMTK] dcmtk-info-line", "[warning]: [DCMTK] dcmtk-warn-line",
          "[error]: [DCMTK] dcmtk-error-line", "[fatal]: [DCMTK] dcmtk-fatal-line"},
         {"dcmtk-trace-line", "dcmtk-debug-line"}},
        {LogManager::Warning,
         {"[warning]: [DCMTK] dcmtk-warn-line", "[error]: [DCMTK] dcmtk-error-line"},
         {"dcmtk-trace-line", "dcmtk-debug-line", "dcmtk-info-line"}},
        // Below the log's own threshold (info) nothing of DCMTK's debug output is written.
        {LogManager::Trace, {"[info]: [DCMTK] dcmtk-info-line"}, {"dcmtk-trace-line", "dcmtk-debug-line"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.dcmtkLevel));
        // A new folder for each case keeps the lines of the previous level out of the search.
        QTemporaryDir dir;
        const auto result = runChild(QStringLiteral("logThroughDcmtk"), {dir.path(), QString::number(c.dcmtkLevel)});
        ASSERT_EQ(result.exitCode, 0);
        const QString text = allLogText(dir.path());
        for (const QString& line : c.written)
            EXPECT_TRUE(text.contains(line)) << line.toStdString() << "\n" << text.toStdString();
        for (const QString& line : c.dropped)
            EXPECT_FALSE(text.contains(line)) << line.toStdString();
        // The console carries the program's own records, none of DCMTK's.
        const QByteArray console = result.stdOut + result.stdErr;
        EXPECT_TRUE(console.contains("own-line")) << console.constData();
        // All six messages begin with this lower-case prefix, so one search covers them. The next
        // check looks for the tag that the log puts in front.
        EXPECT_FALSE(console.contains("dcmtk-")) << console.constData();
        EXPECT_FALSE(console.contains("[DCMTK]")) << console.constData();
    }
}

TEST(LogManagerProcess, RestartKeepsThePreviousRunsLog)
{
    QTemporaryDir dir;
    // A child run stands for one run of the program, so two children on the same folder make a
    // restart.
    ASSERT_EQ(runChild(QStringLiteral("logOnce"), {dir.path(), QStringLiteral("first-run")}).exitCode, 0);
    const QByteArray firstRun = readFile(dir.path() + QStringLiteral("/Zerova_0.log"));
    ASSERT_TRUE(firstRun.contains("first-run"));

    const auto second = runChild(QStringLiteral("logOnce"), {dir.path(), QStringLiteral("second-run")});
    ASSERT_EQ(second.exitCode, 0);
    // The first run's file is untouched; the second run got a file of its own.
    EXPECT_EQ(readFile(dir.path() + QStringLiteral("/Zerova_0.log")), firstRun);
    const QStringList files = logFiles(dir.path());
    // This must stop the test when it fails, because files.last() below is taken as the second
    // run's file and needs at least one entry.
    ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString();
    const QByteArray secondFile = readFile(dir.path() + '/' + files.last());
    EXPECT_TRUE(secondFile.startsWith(kBom));
    EXPECT_TRUE(secondFile.contains("second-run"));
    // The console carries the same record without the thread id.
    EXPECT_TRUE(QString::fromUtf8(second.stdOut)
                    .contains(QRegularExpression(QStringLiteral(
                        R"(\[\d{4}-\d{2}-\d{2} [\d:.]+\]\[info\]: second-run)"))))
        << second.stdOut.constData();
}

TEST(LogManagerProcess, EmptyFolderMeansLogsUnderTheApplicationDataFolder)
{
    const auto result = runChild(QStringLiteral("logToDefaultFolder"));
    ASSERT_EQ(result.exitCode, 0);
    // The folder is worked out here in the parent while the child writes into its own default, so
    // both must see the same application name and environment.
    const QString expected =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/logs");
    EXPECT_TRUE(allLogText(expected).contains(QStringLiteral("[warning]: default-folder")))
        << expected.toStdString();
}

TEST(LogManagerProcess, RotatesAtTenMebibytesIntoAFileThatStartsWithTheBom)
{
    QTemporaryDir dir;
    // 11,000 records of about 1.1 kB pass the 10 MiB rotation size once.
    ASSERT_EQ(runChild(QStringLiteral("logBulk"), {dir.path(), QStringLiteral("11000")}).exitCode, 0);
    const QStringList files = logFiles(dir.path());
    ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString();
    const QFileInfo first(dir.path() + '/' + files.first());
    // A rotation falls between two records, so the size cannot hit the limit exactly. The margin
    // of 2048 bytes on either side is nearly two of these records.
    EXPECT_LE(first.size(), 10 * 1024 * 1024 + 2048);
    EXPECT_GE(first.size(), 10 * 1024 * 1024 - 2048);
    const QByteArray second = readFile(dir.path() + '/' + files.last());
    EXPECT_TRUE(second.startsWith(kBom));
    EXPECT_TRUE(second.contains("after-rotation"));
}

TEST(LogManagerProcess, AnUnwritableFolderNeverBreaksTheCaller)
{
    QTemporaryDir dir;
    // A regular file where the folder should be: nothing can be created below it, even by root.
    const QString blocker = dir.path() + QStringLiteral("/blocked");
    // The file only has to exist and be closed; it stays empty.
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The log folder is to lie below that file, so creating it fails. The child still makes all of
    // its log calls, ten bulk records and the closing one, and must end normally.
    const auto result = runChild(QStringLiteral("logBulk"), {blocker + QStringLiteral("/logs"), QStringLiteral("10")});
    EXPECT_EQ(result.exitCode, 0) << result.stdErr.constData();
    EXPECT_TRUE(result.stdOut.contains("after-rotation")) << "console sink keeps working";
}
