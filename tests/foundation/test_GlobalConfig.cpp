// GlobalConfig is a process-wide singleton over one file, so every scenario runs in a child
// process with its own HOME and XDG folders; the parent prepares and inspects config.ini.
#include "foundation/GlobalConfig.h"
#include "foundation/LogManager.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMetaType>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

namespace {

// Serves as the child's application name in startConfig() and as the folder name in
// Scenario::appFolder(). The two uses must agree, or the parent would prepare and inspect a
// different config.ini from the one the child opens.
const QString kAppName = QStringLiteral("ZerovaTest");

// Reports a failed condition from inside a child process, where a gtest assertion would not reach
// the parent's results. It prints to stderr and makes the enclosing function return 1, which the
// parent sees as the exit code. Because of that return it fits only functions that return int, so
// the worker lambdas in concurrent_access set a flag instead. The do/while wrapper lets it stand
// as a single statement.
#define CHILD_CHECK(condition)                                                                 \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::cerr << "check failed at line " << __LINE__ << ": " #condition << std::endl;  \
            return 1;                                                                          \
        }                                                                                      \
    } while (false)

// Writes one UTF-8 line and flushes it. parseLines() splits on the newline and decodes UTF-8
// again, so a value passed here must not contain a line break.
void out(const QString& line)
{
    std::cout << line.toStdString() << std::endl;
}

// Brings up the singleton in a child. The application name has to be set first because the path of
// config.ini is built from it, and logging is started before the configuration so that errors
// raised while opening the file can be logged. The logs land under the scenario's own HOME.
GlobalConfig* startConfig()
{
    QCoreApplication::setApplicationName(kAppName);
    LogManager::instance()->initialize(QDir::homePath() + QStringLiteral("/logs"));
    return GlobalConfig::instance();
}

// Returns an empty array both for an empty file and for one that cannot be opened. A before/after
// comparison therefore proves something only when the first reading is known to hold data, which
// is why refuse_invalid checks that separately.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

template <typename Endpoint>
QString endpointText(const Endpoint& e)
{
    return QStringLiteral("%1|%2|%3|%4").arg(e.name, e.aeTitle, e.host).arg(e.port);
}

// Both peers have usable titles and ports, so a setter that refuses a list containing one of them
// does so for another reason. The name of kPeerB is not ASCII, which makes the round trip through
// JSON and the INI file depend on correct encoding.
const PeerConfig kPeerA{QStringLiteral("PACS"), QStringLiteral("PACS_AE"), QStringLiteral("10.0.0.5"), 11112};
const PeerConfig kPeerB{QStringLiteral("中文节点"), QStringLiteral("NODE_B"), QStringLiteral("host.example"), 4242};

// ---- child processes ------------------------------------------------------------------------

ZEROVA_TEST_CHILD(open_config)
{
    // Getting the instance is enough to create the file: start-up adds the missing keys, and the
    // parent then inspects what was written.
    out(QStringLiteral("path=") + startConfig()->configFilePath());
    return 0;
}

// Prints what the getters return, one "name=value" line each.
ZEROVA_TEST_CHILD(dump_config)
{
    GlobalConfig* config = startConfig();
    out(QStringLiteral("localAETitle=") + config->getLocalAETitle());
    out(QStringLiteral("storagePort=%1").arg(config->getStoragePort()));
    out(QStringLiteral("retrieveProtocol=%1").arg(static_cast<int>(config->getRetrieveProtocol())));
    // A bool passed to arg() is printed as a number, so the parent compares with "1" or "0" and
    // not with "true" or "false".
    out(QStringLiteral("thumbnail=%1").arg(config->isThumbnailGenerationEnabled()));
    out(QStringLiteral("lastLoadPath=") + config->getLastLoadPath());
    out(QStringLiteral("lastExportPath=") + config->getLastExportPath());
    out(QStringLiteral("home=") + QDir::homePath());
    // The name "peer" repeats once per element. parseLines() keeps such duplicates in a multimap,
    // and listOf() restores their order.
    for (const PeerConfig& peer : config->getPeerList())
        out(QStringLiteral("peer=") + endpointText(peer));
    for (const PrinterConfig& printer : config->getPrinterList())
        out(QStringLiteral("printer=") + endpointText(printer));
    const FilmPrintConfig print = config->getDefaultPrintConfig();
    // Chained arg() calls fill the lowest markers still open, so the calls must follow the field
    // order: three strings take %1 to %3, the port takes %4, the next three strings %5 to %7, then
    // trim %8 and the resolution %9. With nothing stored the line starts "|||104|" because the
    // printer's name, title and host are empty.
    out(QStringLiteral("print=%1|%2|%3|%4|%5|%6|%7|%8|%9")
            .arg(print.printerName, print.printerAETitle, print.printerHost)
            .arg(print.printerPort)
            .arg(print.filmSizeID, print.filmOrientation, print.imageDisplayFormat)
            .arg(print.trim)
            .arg(print.resolutionID));
    out(QStringLiteral("print2=%1|%2|%3|%4|%5|%6|%7|%8|%9")
            .arg(print.magnificationType, print.borderDensity, print.smoothingType, print.mediumType,
                 print.filmDestination, print.printPriority)
            .arg(print.numberOfCopies)
            .arg(print.printIllumination)
            .arg(print.reflectedAmbientLight));
    out(QStringLiteral("print3=%1|%2").arg(print.maxPDU).arg(print.timeout));
    return 0;
}

// Leaves two peers in config.ini: setPeerList() replaces the whole list and addPeer() appends to
// it. The parent inspects the JSON afterwards and then starts remove_peers in the same scenario.
ZEROVA_TEST_CHILD(store_peers)
{
    GlobalConfig* config = startConfig();
    CHILD_CHECK(config->setPeerList({kPeerA}));
    CHILD_CHECK(config->addPeer(kPeerB));
    CHILD_CHECK(config->getPeerList() == QList<PeerConfig>({kPeerA, kPeerB}));
    return 0;
}

// Runs after store_peers in the same folders: the list survived the process.
ZEROVA_TEST_CHILD(remove_peers)
{
    GlobalConfig* config = startConfig();
    CHILD_CHECK(config->getPeerList() == QList<PeerConfig>({kPeerA, kPeerB}));
    // With two peers the valid indexes are 0 and 1, so -1 and 2 lie just outside. Equal bytes
    // afterwards show that a refused removal does not rewrite the file.
    const QByteArray before = fileBytes(config->configFilePath());
    CHILD_CHECK(!config->removePeer(-1));
    CHILD_CHECK(!config->removePeer(2));
    CHILD_CHECK(fileBytes(config->configFilePath()) == before);
    // Removing index 0 moves kPeerB down to index 0, so the same index is removed twice to empty
    // the list.
    CHILD_CHECK(config->removePeer(0));
    CHILD_CHECK(config->getPeerList() == QList<PeerConfig>({kPeerB}));
    CHILD_CHECK(config->removePeer(0));
    CHILD_CHECK(config->getPeerList().isEmpty());
    return 0;
}

ZEROVA_TEST_CHILD(printers_and_print_config)
{
    GlobalConfig* config = startConfig();
    const PrinterConfig printer{QStringLiteral("Film"), QStringLiteral("PRINT_SCP"), QStringLiteral("127.0.0.1"), 10400};
    CHILD_CHECK(config->addPrinter(printer));
    // An all-default printer is accepted and lands at index 1. After it is removed one element is
    // left, so the same index is then out of range and the second call must return false.
    CHILD_CHECK(config->addPrinter(PrinterConfig{}));
    CHILD_CHECK(config->removePrinter(1));
    CHILD_CHECK(!config->removePrinter(1));
    CHILD_CHECK(config->getPrinterList() == QList<PrinterConfig>({printer}));

    // The four printer fields get values that differ from their defaults. If any of them were
    // stored, reading the configuration back would show it.
    FilmPrintConfig print;
    print.printerName = QStringLiteral("not stored");
    print.printerAETitle = QStringLiteral("NOT_STORED");
    print.printerHost = QStringLiteral("10.1.1.1");
    print.printerPort = 5000;
    print.filmSizeID = QStringLiteral("8INX10IN");
    // The value at run time is STANDARD\2,2 with a single backslash. It has to survive JSON
    // escaping and then the INI file's own escaping; the comma is a special character in an INI
    // value as well.
    print.imageDisplayFormat = QStringLiteral("STANDARD\\2,2");
    print.trim = true;
    print.smoothingType = QStringLiteral("MEDIUM");
    print.numberOfCopies = 4;
    print.timeout = 60;
    CHILD_CHECK(config->setDefaultPrintConfig(print));
    // What comes back is the stored configuration with the printer fields at their defaults: empty
    // name, title and host, and port 104. The remaining fields must match, including those never
    // assigned above.
    FilmPrintConfig expected = print;
    expected.printerName.clear();
    expected.printerAETitle.clear();
    expected.printerHost.clear();
    expected.printerPort = 104;
    CHILD_CHECK(config->getDefaultPrintConfig() == expected);
    return 0;
}

// Values no association could use are refused and the file stays as it was.
ZEROVA_TEST_CHILD(refuse_invalid)
{
    GlobalConfig* config = startConfig();
    const QByteArray before = fileBytes(config->configFilePath());
    // Start-up has already written its keys, so the file must hold data here. Without this check
    // two failed reads would compare as equal below.
    CHILD_CHECK(!before.isEmpty());
    // Each bad record breaks a single rule. The peer copies differ from the valid kPeerA in one
    // field, so their refusal can only come from port 0 or from the title, which at 17 characters
    // is one over the limit of 16.
    PeerConfig badPort = kPeerA;
    badPort.port = 0;
    PeerConfig badTitle = kPeerA;
    badTitle.aeTitle = QStringLiteral("SEVENTEEN_CHARSXX");
    PrinterConfig badPrinter{QStringLiteral("p"), QStringLiteral("P"), QStringLiteral("h"), 70000};

    // Pairs a label for the error output with the attempt itself. The lambdas capture by reference
    // and run in the loop below, while the records they refer to are still alive. The "peer port"
    // entry puts a valid peer ahead of the bad one: one unusable element refuses the whole list,
    // and the good part is not stored either.
    const std::vector<std::pair<const char*, std::function<bool()>>> refused = {
        {"port 0", [&] { return config->setStoragePort(0); }},
        {"port 65536", [&] { return config->setStoragePort(65536); }},
        {"port -1", [&] { return config->setStoragePort(-1); }},
        {"empty title", [&] { return config->setLocalAETitle(QString()); }},
        {"spaces title", [&] { return config->setLocalAETitle(QStringLiteral("   ")); }},
        {"long title", [&] { return config->setLocalAETitle(QStringLiteral("SEVENTEEN_CHARSXX")); }},
        {"backslash title", [&] { return config->setLocalAETitle(QStringLiteral("A\\B")); }},
        {"control title", [&] { return config->setLocalAETitle(QStringLiteral("A\nB")); }},
        {"non-ASCII title", [&] { return config->setLocalAETitle(QStringLiteral("节点")); }},
        {"protocol 2", [&] { return config->setRetrieveProtocol(static_cast<RetrieveProtocol>(2)); }},
        {"peer port", [&] { return config->setPeerList({kPeerB, badPort}); }},
        {"peer title", [&] { return config->addPeer(badTitle); }},
        {"printer port", [&] { return config->addPrinter(badPrinter); }},
    };
    // Stops at the first attempt that is accepted or leaves no error text, and names it, since the
    // line number printed by CHILD_CHECK would be the same for all of the entries.
    for (const auto& [name, attempt] : refused) {
        if (attempt()) {
            std::cerr << "accepted: " << name << std::endl;
            return 1;
        }
        if (config->lastError().isEmpty()) {
            std::cerr << "no error text for: " << name << std::endl;
            return 1;
        }
    }
    // Compared once after all attempts, so none of them may have touched the file. The getter
    // check that follows covers the value in memory, which must still be the start-up port 104.
    CHILD_CHECK(fileBytes(config->configFilePath()) == before);
    CHILD_CHECK(config->getStoragePort() == 104);

    // The edges of the valid ranges are stored.
    CHILD_CHECK(config->setStoragePort(65535));
    // A successful write clears the text left by the refusals above, so lastError() describes the
    // latest write and not an older one.
    CHILD_CHECK(config->lastError().isEmpty());
    CHILD_CHECK(config->setStoragePort(1));
    CHILD_CHECK(config->setLocalAETitle(QStringLiteral("SIXTEEN_CHARS_OK")));
    CHILD_CHECK(config->setRetrieveProtocol(RETRIEVE_C_GET));
    CHILD_CHECK(config->addPeer(PeerConfig{}));   // an empty AE title is the record's default
    return 0;
}

// The folder of config.ini cannot be created, even by root.
ZEROVA_TEST_CHILD(blocked_folder)
{
    // The instance must be usable even though its folder cannot be made: start-up does not abort,
    // and the failure shows in the setters' results. The parent runs this child twice, with a
    // regular file in the folder's place and with a config path under /proc.
    GlobalConfig* config = startConfig();
    CHILD_CHECK(!config->setStoragePort(11112));
    CHILD_CHECK(!config->lastError().isEmpty());
    CHILD_CHECK(!config->setPeerList({kPeerA}));
    return 0;
}

// The folder disappears while the program runs (replaced by a file), then comes back.
ZEROVA_TEST_CHILD(fail_then_recover)
{
    GlobalConfig* config = startConfig();
    const QString folder = QFileInfo(config->configFilePath()).absolutePath();
    // This write has to succeed first, to show that the later failure comes from the lost folder
    // and not from the setup.
    CHILD_CHECK(config->setStoragePort(2000));

    CHILD_CHECK(QDir(folder).removeRecursively());
    {
        // A regular file takes the folder's name, so config.ini below it can be neither opened nor
        // created. The inner scope closes the file before the next setter runs.
        QFile blocker(folder);
        CHILD_CHECK(blocker.open(QIODevice::WriteOnly));
    }
    // The setter returns false, yet the new value stays in memory: the getter returns 3000 further
    // down. A false result here means "not on disk", unlike a refused value, which leaves the
    // getter unchanged.
    CHILD_CHECK(!config->setStoragePort(3000));
    CHILD_CHECK(config->lastError().contains(QStringLiteral("access error")));
    CHILD_CHECK(!config->setShowThumbnail2D(true));   // a second failure is reported as well

    // The blocking file must go before a folder of the same name can be made. The folder comes
    // back empty, so the next write has to create config.ini anew.
    CHILD_CHECK(QFile::remove(folder));
    CHILD_CHECK(QDir().mkpath(folder));
    // Changes another key on purpose. The successful write also carries the pending port and
    // thumbnail setting to disk, which the parent checks in the file once this process has ended.
    CHILD_CHECK(config->setLastLoadPath(QStringLiteral("/data/in")));
    CHILD_CHECK(config->lastError().isEmpty());
    CHILD_CHECK(config->getStoragePort() == 3000);
    return 0;
}

// A file with lines QSettings cannot parse: its format error must neither hide a failed write
// nor make a successful one look failed.
ZEROVA_TEST_CHILD(malformed_file)
{
    GlobalConfig* config = startConfig();
    const QString path = config->configFilePath();
    const QString folder = QFileInfo(path).absolutePath();
    // Kept in memory because the folder is about to be deleted. Start-up found its six keys and
    // wrote nothing, so these are still the malformed bytes prepared by the parent.
    const QByteArray malformed = fileBytes(path);
    // The port is readable in spite of the broken section header, so a format error does not make
    // the remaining values fall back to their defaults.
    CHILD_CHECK(config->getStoragePort() == 2000);

    CHILD_CHECK(QDir(folder).removeRecursively());
    {
        QFile blocker(folder);
        CHILD_CHECK(blocker.open(QIODevice::WriteOnly));
    }
    // The first half of the test: a format error is already known at this point, and the write
    // must still be reported as failed.
    CHILD_CHECK(!config->setStoragePort(3000));

    CHILD_CHECK(QFile::remove(folder));
    CHILD_CHECK(QDir().mkpath(folder));
    {
        // Puts the malformed text back, so the write below meets a file that again fails to parse.
        // The scope closes the handle, and so flushes the bytes, before the setter reads the file.
        QFile file(path);
        CHILD_CHECK(file.open(QIODevice::WriteOnly));
        file.write(malformed);
    }
    // The second half: the value reaches the disk, so the result must be true and the error text
    // empty, although the file that was merged had a format error.
    CHILD_CHECK(config->setStoragePort(4000));
    CHILD_CHECK(config->lastError().isEmpty());
    return 0;
}

// Getters on worker threads while the settings are written.
ZEROVA_TEST_CHILD(concurrent_access)
{
    GlobalConfig* config = startConfig();
    // Readers only ever set this to true, so an atomic flag is enough and no result can be lost.
    // It is read after the threads have been joined.
    std::atomic<bool> bad{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 3000; ++i) {
                const int port = config->getStoragePort();
                const QList<PeerConfig> peers = config->getPeerList();
                // Checks values that hold at any moment of the writing: the port runs from the
                // start value through 1000 to 1099, the list has zero or one peer, and the title
                // is never changed. Anything else would be a half-written state.
                if (port < 1 || port > 65535 || peers.size() > 1 || config->getLocalAETitle().isEmpty())
                    bad = true;
            }
        });
    }
    bool written = true;
    for (int i = 0; i < 100; ++i) {
        // The setter stands on the left of && so that it runs even after an earlier failure. With
        // the operands swapped, the first failed write would end the writing and the readers would
        // have nothing to race against.
        written = config->setStoragePort(1000 + i) && written;
        // Odd rounds store one peer and even rounds store none, so the readers see the list change
        // its size throughout.
        written = config->setPeerList(i % 2 ? QList<PeerConfig>{kPeerA} : QList<PeerConfig>{}) && written;
    }
    // Joining must come before the checks: CHILD_CHECK returns early, and destroying a std::thread
    // that is still joinable terminates the process.
    for (std::thread& reader : readers)
        reader.join();
    CHILD_CHECK(written);
    CHILD_CHECK(!bad);
    // The last round is i = 99, which gives 1000 + 99 = 1099.
    CHILD_CHECK(config->getStoragePort() == 1099);
    return 0;
}

// ---- parent side ----------------------------------------------------------------------------

// Fresh HOME and XDG folders for one scenario.
class Scenario
{
public:
    // QTemporaryDir replaces the X's with a unique suffix, so scenarios do not share files. The
    // home and config folders are created but the application folder is not: creating it is left
    // to the configuration or to preset(), and one test puts a regular file in its place.
    Scenario() : m_dir(zerova::test::testRoot() + QStringLiteral("/scenario-XXXXXX"))
    {
        QDir().mkpath(home());
        QDir().mkpath(configHome());
    }

    QString home() const { return m_dir.path() + QStringLiteral("/home"); }
    QString configHome() const { return m_dir.path() + QStringLiteral("/config"); }
    // Mirrors the layout that GlobalConfig uses, config folder / application name / config.ini.
    // The first start-up test compares this path with the one the child reports.
    QString appFolder() const { return configHome() + QLatin1Char('/') + kAppName; }
    QString iniPath() const { return appFolder() + QStringLiteral("/config.ini"); }

    // Runs the named child with this scenario's folders. Further runs on the same object find the
    // files left by earlier ones, which is how remove_peers sees the list of store_peers. The
    // override changes the child's config folder but not iniPath(), so after using it the parent
    // must not look for the file there.
    zerova::test::ChildResult run(const QString& child, const QString& configHomeOverride = {}) const
    {
        return zerova::test::runChild(
            child, {},
            {QStringLiteral("HOME=") + home(),
             QStringLiteral("XDG_CONFIG_HOME=")
                 + (configHomeOverride.isEmpty() ? configHome() : configHomeOverride),
             QStringLiteral("XDG_CACHE_HOME=") + m_dir.path() + QStringLiteral("/cache")});
    }

    // Writes entries into config.ini before the child opens it.
    void preset(const QList<std::pair<QString, QVariant>>& entries) const
    {
        // Needed because the constructor leaves this folder out.
        QDir().mkpath(appFolder());
        QSettings settings(iniPath(), QSettings::IniFormat);
        for (const auto& [key, value] : entries)
            settings.setValue(key, value);
        // Forces the entries to disk so that a write error shows up in status(). ASSERT_EQ returns
        // from this helper alone, so after a failure the calling test still goes on, with the
        // failure recorded. The macro also requires the function to return void.
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }

private:
    // Deletes the whole tree when the scenario ends, so files must be inspected while the object
    // is alive.
    QTemporaryDir m_dir;
};

// "name=value" lines of a child's output (log lines start with '[' and are skipped).
QMultiMap<QString, QString> parseLines(const QByteArray& output)
{
    QMultiMap<QString, QString> values;
    for (const QString& line : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
        // Splits at the first '=', so a value may contain further ones. Requiring a position above
        // 0 drops lines without '=' (position -1) and lines with an empty name.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && !line.startsWith(QLatin1Char('[')))
            values.insert(line.left(eq), line.mid(eq + 1));
    }
    return values;
}

// Starts the child and returns its getters' view of the scenario's file. EXPECT_EQ is used since
// ASSERT_EQ cannot return from a function with a result; after a failure the map may be empty and
// the caller's comparisons fail too.
QMultiMap<QString, QString> dump(const Scenario& scenario)
{
    const auto result = scenario.run(QStringLiteral("dump_config"));
    EXPECT_EQ(result.exitCode, 0) << result.stdErr.constData();
    return parseLines(result.stdOut);
}

// Returns the values of a repeated name in the order the child printed them.
QStringList listOf(const QMultiMap<QString, QString>& values, const QString& key)
{
    QStringList list = values.values(key);
    std::reverse(list.begin(), list.end());   // QMultiMap returns the latest insertion first
    return list;
}

// Tells whether the child logged an error from GlobalConfig. This relies on log lines appearing on
// stdout, where they are mixed with the "name=value" lines. The level and the tag must be
// adjacent, so errors of other components do not count.
bool loggedError(const QByteArray& stdOut)
{
    static const QRegularExpression errorLine(QStringLiteral(R"(\[error\]: \[GlobalConfig\] )"));
    return errorLine.match(QString::fromUtf8(stdOut)).hasMatch();
}

TEST(GlobalConfigStartup, FreshFileHoldsExactlyTheSixStartupKeys)
{
    Scenario scenario;
    const auto result = scenario.run(QStringLiteral("open_config"));
    ASSERT_EQ(result.exitCode, 0) << result.stdErr.constData();
    EXPECT_EQ(parseLines(result.stdOut).value(QStringLiteral("path")), scenario.iniPath());

    // Opened after the child has exited, so it shows what really reached the disk and not a value
    // held in memory.
    QSettings ini(scenario.iniPath(), QSettings::IniFormat);
    QStringList keys = ini.allKeys();
    keys.sort();
    // Compares the whole key list, so a seventh key written at start-up fails the test just as a
    // missing one does.
    EXPECT_EQ(keys, QStringList({"dicom/localAETitle", "dicom/retrieveProtocol", "dicom/storagePort",
                                 "film/annotationFontSize", "film/annotationVisible",
                                 "thumbnail/generate"}));
    EXPECT_EQ(ini.value("dicom/localAETitle").toString(), "STORESCP");
    EXPECT_EQ(ini.value("dicom/storagePort").toInt(), 104);
    EXPECT_EQ(ini.value("dicom/retrieveProtocol").toInt(), 0);
    EXPECT_EQ(ini.value("film/annotationFontSize").toInt(), 12);
    EXPECT_EQ(ini.value("film/annotationVisible").toString(), "true");
    EXPECT_EQ(ini.value("thumbnail/generate").toString(), "true");
}

TEST(GlobalConfigStartup, ExistingValuesAreKeptAndOnlyMissingKeysAdded)
{
    Scenario scenario;
    // Two of the six start-up keys get values other than their defaults, and the third entry is
    // unknown to the program. Start-up should then add four keys, making 7 with the custom one.
    scenario.preset({{"dicom/storagePort", 11112}, {"thumbnail/generate", false}, {"custom/key", "x"}});
    ASSERT_EQ(scenario.run(QStringLiteral("open_config")).exitCode, 0);

    QSettings ini(scenario.iniPath(), QSettings::IniFormat);
    EXPECT_EQ(ini.value("dicom/storagePort").toInt(), 11112);
    EXPECT_EQ(ini.value("thumbnail/generate").toString(), "false");
    EXPECT_EQ(ini.value("custom/key").toString(), "x");
    EXPECT_EQ(ini.value("dicom/localAETitle").toString(), "STORESCP");
    EXPECT_EQ(ini.allKeys().size(), 7);
}

TEST(GlobalConfigStartup, FileLiesInTheApplicationsFolderWithZerovaForAnEmptyName)
{
    // Needs no child process: configFilePathFor() is static and takes the name as an argument, so
    // the singleton is not created in the test process.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    EXPECT_EQ(GlobalConfig::configFilePathFor(QString()), base + "/Zerova/config.ini");
    EXPECT_EQ(GlobalConfig::configFilePathFor("Quorvel"), base + "/Quorvel/config.ini");
}

TEST(GlobalConfigStartup, MissingValuesReadTheirDefaults)
{
    Scenario scenario;
    const auto values = dump(scenario);
    EXPECT_EQ(values.value("lastLoadPath"), scenario.home());
    EXPECT_EQ(values.value("lastExportPath"), scenario.home());
    EXPECT_EQ(values.value("thumbnail"), "1");   // written at start-up
    EXPECT_TRUE(values.values("peer").isEmpty());
}

// Stored values a DICOM association cannot use read as the defaults.
TEST(GlobalConfigReading, UnusableLocalNodeValuesReadAsDefaults)
{
    struct Case {
        QVariant aeTitle, port, protocol;
        QString expectedTitle;
        QString expectedPort;
        QString expectedProtocol;
    };
    // In an INI file the values are plain text, so the row with protocol "1" reads the same as the
    // number 1. Each setting falls back on its own: the last row has a blank title, which gives
    // STORESCP, but keeps port 1, the lowest valid one. The protocol accepts 0 and 1; 2, -1, "abc"
    // and 1.5 read as 0.
    const Case cases[] = {
        {"MY_NODE", 11112, 1, "MY_NODE", "11112", "1"},
        {"SIXTEEN_CHARS_OK", 65535, 0, "SIXTEEN_CHARS_OK", "65535", "0"},
        {"", 0, 2, "STORESCP", "104", "0"},
        {"SEVENTEEN_CHARSXX", 70000, -1, "STORESCP", "104", "0"},
        {"A\\B", -5, "abc", "STORESCP", "104", "0"},
        {"A\tB", "abc", 1.5, "STORESCP", "104", "0"},
        {"    ", 1, "1", "STORESCP", "1", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aeTitle.toString().toStdString() + " / " + c.port.toString().toStdString());
        // A new scenario per row, so that no value from the previous row remains in the file.
        Scenario scenario;
        scenario.preset({{"dicom/localAETitle", c.aeTitle},
                         {"dicom/storagePort", c.port},
                         {"dicom/retrieveProtocol", c.protocol}});
        const auto values = dump(scenario);
        EXPECT_EQ(values.value("localAETitle"), c.expectedTitle);
        EXPECT_EQ(values.value("storagePort"), c.expectedPort);
        EXPECT_EQ(values.value("retrieveProtocol"), c.expectedProtocol);
    }
}

TEST(GlobalConfigReading, PeerListElementsAreCheckedOneByOne)
{
    struct Case {
        const char* stored;
        QStringList expected;
    };
    // Three levels of damage are covered. Text that is not a JSON array gives an empty list. An
    // element that is not an object, such as 5, is skipped while its neighbours stay. A bad field
    // inside an object is replaced by its default and the element is kept: port "11112" is a
    // string and 104.5 is not whole, so both become 104, and a 17-character title becomes empty
    // while the host and port next to it survive.
    const Case cases[] = {
        {"{not json", {}},
        {R"({"name":"a","aeTitle":"A","host":"h","port":1})", {}},
        {"", {}},
        {R"([{"name":"a","aeTitle":"A","host":"h","port":11112}, 5,
             {"name":"b","aeTitle":"B","host":"k","port":4242}])",
         {"a|A|h|11112", "b|B|k|4242"}},
        {R"([{"name":"no port","aeTitle":"A","host":"h"}])", {"no port|A|h|104"}},
        {R"([{"name":"string port","aeTitle":"A","host":"h","port":"11112"}])", {"string port|A|h|104"}},
        {R"([{"name":"p0","port":0}, {"name":"p70000","port":70000}, {"name":"frac","port":104.5},
             {"name":"max","port":65535}])",
         {"p0|||104", "p70000|||104", "frac|||104", "max|||65535"}},
        {R"([{"name":"long","aeTitle":"SEVENTEEN_CHARSXX","host":"h","port":11112},
             {"name":"slash","aeTitle":"A\\B","host":"h","port":11112},
             {"name":5,"aeTitle":true,"host":null,"port":11112}])",
         {"long||h|11112", "slash||h|11112", "|||11112"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Scenario scenario;
        // The same text goes under both keys, because peers and printers must follow the same
        // reading rules and give the same lines.
        scenario.preset({{"dicom/peerList", QByteArray(c.stored)},
                         {"print/printerList", QByteArray(c.stored)}});
        const auto values = dump(scenario);
        EXPECT_EQ(listOf(values, "peer"), c.expected);
        EXPECT_EQ(listOf(values, "printer"), c.expected);
    }
}

TEST(GlobalConfigPeers, ListRoundTripsThroughJsonAndRemovalOutOfRangeWritesNothing)
{
    Scenario scenario;
    auto result = scenario.run(QStringLiteral("store_peers"));
    ASSERT_EQ(result.exitCode, 0) << result.stdErr.constData();

    {
        // The block ends this reader's life before the next child modifies the file.
        QSettings ini(scenario.iniPath(), QSettings::IniFormat);
        const QJsonDocument document = QJsonDocument::fromJson(ini.value("dicom/peerList").toByteArray());
        ASSERT_TRUE(document.isArray());
        const QJsonArray array = document.array();
        ASSERT_EQ(array.size(), 2);
        const QJsonObject first = array.at(0).toObject();
        QStringList keys = first.keys();
        keys.sort();
        EXPECT_EQ(keys, QStringList({"aeTitle", "host", "name", "port"}));
        EXPECT_EQ(first.value("host").toString(), "10.0.0.5");
        // The port must be stored as a JSON number, since the reader does not accept a string and
        // would return 104 in its place.
        EXPECT_TRUE(first.value("port").isDouble());
        EXPECT_EQ(first.value("port").toInt(), 11112);
        EXPECT_EQ(array.at(1).toObject().value("name").toString(), QStringLiteral("中文节点"));
    }
    // Stored in QSettings' byte-array notation (quoted, since the text holds commas).
    EXPECT_TRUE(fileBytes(scenario.iniPath()).contains("peerList=\"@ByteArray(["))
        << fileBytes(scenario.iniPath()).constData();

    // Uses the same scenario, so a new process has to load the two peers from disk before it
    // removes them.
    result = scenario.run(QStringLiteral("remove_peers"));
    ASSERT_EQ(result.exitCode, 0) << result.stdErr.constData();
    QSettings ini(scenario.iniPath(), QSettings::IniFormat);
    // An emptied list is stored as an empty array and the key stays; it is not removed from the
    // file.
    ASSERT_TRUE(ini.contains("dicom/peerList"));
    const QJsonDocument document = QJsonDocument::fromJson(ini.value("dicom/peerList").toByteArray());
    EXPECT_TRUE(document.isArray());
    EXPECT_TRUE(document.array().isEmpty());
}

TEST(GlobalConfigPrint, StoredObjectWithOnlyCopiesGivesDefaultsAndThreeCopies)
{
    Scenario scenario;
    scenario.preset({{"print/defaultConfig", QByteArray(R"({"numberOfCopies": 3})")}});
    const auto values = dump(scenario);
    // Up to the port these are the printer fields, which are not read from the file. The 0 near
    // the end is trim, which is off by default.
    EXPECT_EQ(values.value("print"), "|||104|14INX17IN|PORTRAIT|STANDARD\\1,1|0|STANDARD");
    // The gap between BLACK and BLUE FILM is the smoothing type, empty by default. The 3 is the
    // one value taken from the stored object.
    EXPECT_EQ(values.value("print2"), "BILINEAR|BLACK||BLUE FILM|PROCESSOR|MED|3|2000|10");
    EXPECT_EQ(values.value("print3"), "16384|30");
}

TEST(GlobalConfigPrint, WrongTypesKeepTheDefaults)
{
    Scenario scenario;
    // Mixes wrong entries with one good one. 2.5 copies is not whole, "yes" is not a bool, 7 is
    // not a string and 1e12 does not fit an int, so those fields keep their defaults. The printer
    // name has the right type but is ignored, and the timeout of 45 is taken, which shows that the
    // bad fields do not discard the whole object.
    scenario.preset({{"print/defaultConfig",
                      QByteArray(R"({"numberOfCopies": 2.5, "trim": "yes", "filmSizeID": 7,
                                     "maxPDU": 1e12, "printerName": "x", "timeout": 45})")}});
    const auto values = dump(scenario);
    EXPECT_EQ(values.value("print"), "|||104|14INX17IN|PORTRAIT|STANDARD\\1,1|0|STANDARD");
    EXPECT_EQ(values.value("print2"), "BILINEAR|BLACK||BLUE FILM|PROCESSOR|MED|1|2000|10");
    EXPECT_EQ(values.value("print3"), "16384|45");
}

TEST(GlobalConfigPrint, PrintersAndDefaultConfigRoundTripWithoutPrinterFields)
{
    Scenario scenario;
    const auto result = scenario.run(QStringLiteral("printers_and_print_config"));
    ASSERT_EQ(result.exitCode, 0) << result.stdErr.constData();
    // The child has already compared the values through the getters; here the stored object itself
    // is examined. Its 16 keys include none of the four printer fields.
    QSettings ini(scenario.iniPath(), QSettings::IniFormat);
    const QJsonObject object = QJsonDocument::fromJson(ini.value("print/defaultConfig").toByteArray()).object();
    QStringList keys = object.keys();
    keys.sort();
    EXPECT_EQ(keys, QStringList({"borderDensity", "filmDestination", "filmOrientation", "filmSizeID",
                                 "imageDisplayFormat", "magnificationType", "maxPDU", "mediumType",
                                 "numberOfCopies", "printIllumination", "printPriority",
                                 "reflectedAmbientLight", "resolutionID", "smoothingType", "timeout",
                                 "trim"}));
    EXPECT_TRUE(object.value("trim").isBool());
    EXPECT_EQ(object.value("imageDisplayFormat").toString(), "STANDARD\\2,2");
}

TEST(GlobalConfigWriting, UnusableValuesAreRefusedAndNotWritten)
{
    Scenario scenario;
    // The individual checks run inside the child. The parent sees a non-zero exit code, and stderr
    // names the attempt that was wrongly accepted.
    const auto result = scenario.run(QStringLiteral("refuse_invalid"));
    ASSERT_EQ(result.exitCode, 0) << result.stdErr.constData();
}

// Tests run as root, which ignores permissions: the folder is made impossible to create instead.
TEST(GlobalConfigWriting, WriteThatCannotReachTheDiskIsReportedAndLogged)
{
    {
        SCOPED_TRACE("application folder is a regular file");
        Scenario scenario;
        // Works because the config folder exists and the application folder does not, so a regular
        // file can take the latter's name.
        QFile blocker(scenario.appFolder());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const auto result = scenario.run(QStringLiteral("blocked_folder"));
        EXPECT_EQ(result.exitCode, 0) << result.stdErr.constData();
        EXPECT_TRUE(loggedError(result.stdOut)) << result.stdOut.constData();
        // The failed writes must not have deleted or replaced the file that was in the way.
        EXPECT_TRUE(QFileInfo(scenario.appFolder()).isFile());
    }
    {
        SCOPED_TRACE("config folder under /proc");
        Scenario scenario;
        // Here the parent folder itself cannot be made: /proc is served by the kernel and does not
        // allow new directories. The scenario's own config folder is not used in this run.
        const auto result = scenario.run(QStringLiteral("blocked_folder"),
                                         QStringLiteral("/proc/zerova-no-such-folder"));
        EXPECT_EQ(result.exitCode, 0) << result.stdErr.constData();
        EXPECT_TRUE(loggedError(result.stdOut)) << result.stdOut.constData();
    }
}

TEST(GlobalConfigWriting, FailureWhileRunningIsReportedAndLaterWritesRecover)
{
    Scenario scenario;
    const auto result = scenario.run(QStringLiteral("fail_then_recover"));
    ASSERT_EQ(result.exitCode, 0) << result.stdErr.constData() << result.stdOut.constData();
    EXPECT_TRUE(loggedError(result.stdOut));
    QSettings ini(scenario.iniPath(), QSettings::IniFormat);
    EXPECT_EQ(ini.value("file/lastLoadPath").toString(), "/data/in");
    // What was refused by the disk earlier is written with the next successful write, so the
    // file agrees with what the getters returned.
    EXPECT_EQ(ini.value("dicom/storagePort").toInt(), 3000);
    // The child's second failed write, which must have been kept and saved in the same way as the
    // port.
    EXPECT_EQ(ini.value("rightPanel/showThumbnail2D").toString(), "true");
}

TEST(GlobalConfigWriting, MalformedFileNeitherHidesNorFakesWriteFailures)
{
    Scenario scenario;
    QDir().mkpath(scenario.appFolder());
    QFile file(scenario.iniPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // An unterminated section header; all six start-up keys are present, so start-up writes nothing.
    file.write("[dicom\nlocalAETitle=STORESCP\nstoragePort=2000\nretrieveProtocol=0\n"
               "[film]\nannotationFontSize=12\nannotationVisible=true\n[thumbnail]\ngenerate=true\n");
    file.close();
    const auto result = scenario.run(QStringLiteral("malformed_file"));
    ASSERT_EQ(result.exitCode, 0) << result.stdErr.constData() << result.stdOut.constData();
    QSettings ini(scenario.iniPath(), QSettings::IniFormat);
    // The successful write replaced the broken header as well, so the file now parses without a
    // format error.
    EXPECT_EQ(ini.status(), QSettings::NoError);
    EXPECT_EQ(ini.value("dicom/storagePort").toInt(), 4000);
}

TEST(GlobalConfigThreads, GettersOnWorkerThreadsWhileSettersWrite)
{
    Scenario scenario;
    const auto result = scenario.run(QStringLiteral("concurrent_access"));
    ASSERT_EQ(result.exitCode, 0) << result.stdErr.constData();
}

TEST(GlobalConfigTypes, PeerConfigTravelsInAQVariantUnderItsName)
{
    // Lookup by name succeeds only for a type registered with Qt's meta-type system under exactly
    // this spelling, so renaming the struct or moving it into a namespace would break it.
    const QMetaType type = QMetaType::fromName("PeerConfig");
    ASSERT_TRUE(type.isValid());
    EXPECT_EQ(type, QMetaType::fromType<PeerConfig>());
    const QVariant variant = QVariant::fromValue(kPeerB);
    EXPECT_EQ(variant.value<PeerConfig>(), kPeerB);
    EXPECT_EQ(PeerConfig{}.port, 104);
}

TEST(GlobalConfigTypes, AETitleAndPortRules)
{
    // A title may contain a space but not consist of spaces alone. The limit of 16 characters is
    // tested from both sides, and "É" shows that a single character outside ASCII is enough for a
    // refusal. These are the same rules the setters and the reading tests rely on.
    const std::pair<QString, bool> titles[] = {
        {"STORESCP", true}, {"A", true}, {"SIXTEEN_CHARS_OK", true}, {"MY NODE", true},
        {"", false}, {"   ", false}, {"SEVENTEEN_CHARSXX", false}, {"A\\B", false},
        {"A\rB", false}, {QStringLiteral("节点"), false}, {QStringLiteral("É"), false},
    };
    for (const auto& [title, valid] : titles)
        EXPECT_EQ(GlobalConfig::isValidAETitle(title), valid) << title.toStdString();
    EXPECT_FALSE(GlobalConfig::isValidPort(0));
    EXPECT_TRUE(GlobalConfig::isValidPort(1));
    EXPECT_TRUE(GlobalConfig::isValidPort(65535));
    EXPECT_FALSE(GlobalConfig::isValidPort(65536));
    EXPECT_FALSE(GlobalConfig::isValidPort(-104));
}

} // namespace
