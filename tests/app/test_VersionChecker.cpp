// The viewer's version check against the loopback stand-in of the update service: a version
// table, newer and equal releases, a 301 that is logged and never followed, a server error,
// bodies that are no JSON object (the logged body cut to 512 bytes), silence (aborted after
// 5 s), no address at all; and the update question: the server's texts escaped, only http and
// https addresses opened.
#include "UploadTestServer.h"

#include "app/UpdateCheck.h"
#include "app/VersionChecker.h"
#include "foundation/GlobalConfig.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>

using namespace zerova::test;

namespace {

// What one check reported through its signals. A check that timed out leaves finished false, so
// callers test that first.
struct Result
{
    bool finished = false;
    bool newer = false;
    QStringList features;
};

// Runs one check through VersionChecker's signals. Both spies exist before checkForUpdate, so a
// signal sent straight from that call is counted too. The wait ends at checkFinished, so a
// newVersionAvailable sent after it could be missed.
Result check(const QString& baseUrl, int timeoutMs = 8000)
{
    VersionChecker checker;
    checker.setServerUrl(baseUrl);
    QSignalSpy finished(&checker, &VersionChecker::checkFinished);
    QSignalSpy newer(&checker, &VersionChecker::newVersionAvailable);
    checker.checkForUpdate();
    waitFor([&] { return !finished.isEmpty(); }, timeoutMs);
    Result result{!finished.isEmpty(), !newer.isEmpty(), {}};
    // Only a spy that caught something has a first entry; the features are the signal's fourth
    // argument.
    if (!newer.isEmpty())
        result.features = newer.first().at(3).toStringList();
    return result;
}

// The outcome the shared reader gives for the server's current answer.
UpdateCheck::Outcome outcomeOf(const QString& baseUrl)
{
    QNetworkAccessManager manager;
    // The last argument receives messages that this helper drops. A null reply means the address
    // was refused, and the empty outcome stands for that.
    QNetworkReply* reply = UpdateCheck::send(&manager, baseUrl, QString(), [](const QString&) {});
    if (!reply)
        return {};
    waitFor([&] { return reply->isFinished(); }, 8000);
    const UpdateCheck::Outcome outcome = UpdateCheck::readReply(reply, VersionChecker::getCurrentVersion());
    // The reply belongs to this helper once it is read, and goes before the manager that made it.
    delete reply;
    return outcome;
}

} // namespace

TEST(VersionChecker, VersionTable)
{
    // The expectations here are written around this version, as are the "equal" reply and the
    // message text further down. When the version changes, they have to change with it.
    EXPECT_EQ(VersionChecker::getCurrentVersion(), QStringLiteral("2026.8.21"));
    const QString current = VersionChecker::getCurrentVersion();
    // The rows fix how odd versions are read. 26.12.31 counts as newer than 2026.8.21, though 26
    // alone is less than 2026, so a short year must be taken as 20xx. 2026.8 lacks a part and is
    // not newer; 2027.x.y is decided by its first part alone; a first part that is no number, or
    // an empty text, is never newer.
    const QList<QPair<QString, bool>> table = {
        {QStringLiteral("2026.8.22"), true},  {QStringLiteral("2026.9.1"), true},   {QStringLiteral("2026.8.21"), false},
        {QStringLiteral("26.12.31"), true},   {QStringLiteral("2026.8"), false},    {QStringLiteral("2027.x.y"), true},
        {QStringLiteral("release-2027.1.1"), false}, {QStringLiteral("2025.12.31"), false}, {QString(), false}};
    for (const auto& [latest, newer] : table)
        EXPECT_EQ(VersionChecker::isNewerVersion(current, latest), newer) << latest.toStdString();
}

// Each case is asked twice: check shows what a user of the signals sees, outcomeOf shows the log
// line of the same answer.
TEST(VersionChecker, RepliesOfTheLoopbackServer)
{
    UploadTestServer server(QDir::current().filePath(QStringLiteral("version-records")));
    ASSERT_TRUE(server.isRunning());
    struct Case
    {
        const char* name;
        int status;
        QByteArray body;
        bool newer;
        // Only the start of the log line, because the text after it may vary, such as the network
        // error's own words.
        const char* logStart;
    };
    // The redirect and the server error carry version 2030.1.1, so only their status can keep
    // newer false. An object without the expected keys counts as up to date, while an array is
    // valid JSON but still logged as invalid, since an object is needed.
    const Case cases[] = {
        {"newer", 200, R"({"latest_version":"2026.9.1","release_date":"2026-09-01","features":["a","b","c"]})", true,
         "New version available!"},
        {"no features", 200, R"({"latest_version":"2027.1.1","features":[]})", true, "New version available!"},
        {"equal", 200, R"({"latest_version":"2026.8.21"})", false, "Current version is up to date"},
        {"keys missing", 200, R"({"other":1})", false, "Current version is up to date"},
        {"redirect", 301, R"({"latest_version":"2030.1.1"})", false, "Server redirect detected (301) to: https://elsewhere.example/"},
        {"server error", 500, R"({"latest_version":"2030.1.1"})", false, "Network error: "},
        {"array", 200, "[]", false, "Invalid JSON: []"},
        {"no json", 200, "not json at all", false, "Invalid JSON: not json at all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer is set before either request. Going on after a failed control would test the
        // previous case's answer under this case's name.
        ASSERT_TRUE(server.control({{QStringLiteral("version_status"), c.status},
                                    {QStringLiteral("version_body"), QString::fromUtf8(c.body)},
                                    {QStringLiteral("version_location"),
                                     c.status == 301 ? QStringLiteral("https://elsewhere.example/") : QString()}}));
        const Result result = check(server.baseUrl());
        EXPECT_TRUE(result.finished);
        EXPECT_EQ(result.newer, c.newer);
        // One side is made a QByteArray because == on two char pointers would compare addresses,
        // not text.
        if (QByteArray(c.name) == "newer")
            EXPECT_EQ(result.features, QStringList({"a", "b", "c"}));
        if (QByteArray(c.name) == "no features")
            EXPECT_TRUE(result.features.isEmpty());
        const UpdateCheck::Outcome outcome = outcomeOf(server.baseUrl());
        EXPECT_TRUE(outcome.logLine.startsWith(QString::fromUtf8(c.logStart))) << outcome.logLine.toStdString();
    }
    const QJsonArray records = server.records();
    ASSERT_FALSE(records.isEmpty());
    EXPECT_EQ(records[0].toObject().value(QStringLiteral("path")).toString(), QStringLiteral("/api/latest-version"));
    // Eight cases with two requests each give 16 records. The records are read before the requests
    // below, which would add to the count.
    EXPECT_EQ(records.size(), 2 * int(std::size(cases))) << "the redirect is not followed";

    // A long body that is no JSON goes into the log line cut to 512 bytes.
    const QByteArray longBody(3000, 'x');
    ASSERT_TRUE(server.control({{QStringLiteral("version_status"), 200}, {QStringLiteral("version_body"), QString::fromLatin1(longBody)}}));
    // Compared as a whole, so nothing may follow the 512 bytes, not even a mark for the cut.
    EXPECT_EQ(outcomeOf(server.baseUrl()).logLine, QStringLiteral("Invalid JSON: ") + QString(512, QLatin1Char('x')));

    // Silence: given up after 5 s, nothing shown.
    ASSERT_TRUE(server.control({{QStringLiteral("version"), QStringLiteral("stall")}}));
    QElapsedTimer clock;
    clock.start();
    // The helper waits 9 s, longer than the checker's own 5 s, so a finished result can only come
    // from the checker giving up.
    const Result silent = check(server.baseUrl(), 9000);
    EXPECT_TRUE(silent.finished);
    EXPECT_FALSE(silent.newer);
    // The lower bound shows that the checker really waited for the silent server; the upper one
    // lies below the helper's 9 s, so running into that limit would fail as well.
    EXPECT_GE(clock.elapsed(), 4500);
    EXPECT_LT(clock.elapsed(), 8000);
}

TEST(VersionChecker, OversizeAndNonSuccessRepliesAreRefused)
{
    UploadTestServer server(QDir::current().filePath(QStringLiteral("version-refusals")));
    ASSERT_TRUE(server.isRunning());
    // A newer release, so only the refusal keeps the question away.
    const QByteArray newer = R"({"latest_version":"2030.1.1","release_date":"2030-01-01"})";
    // 2 << 20 is 2097152 bytes of padding, twice the accepted 1048576. The body stays valid JSON
    // with a newer version, so its size is the only ground for refusing it.
    const QByteArray padded = R"({"latest_version":"2030.1.1","pad":")" + QByteArray(2 << 20, 'x') + "\"}";
    const struct {
        const char* name;
        const char* mode;
        int status;
        QByteArray body;
        const char* logStart;
    } cases[] = {
        {"2 MB with its length", "accept", 200, padded, "Reply larger than 1048576 bytes refused"},
        {"endless", "endless", 200, newer, "Reply larger than 1048576 bytes refused"},
        {"302", "accept", 302, newer, "Server redirect detected (302)"},
        {"307", "accept", 307, newer, "Server redirect detected (307)"},
        {"404", "accept", 404, newer, "Network error: "},
        {"503", "accept", 503, newer, "Network error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server.reset());
        ASSERT_TRUE(server.control({{QStringLiteral("version"), QString::fromLatin1(c.mode)},
                                    {QStringLiteral("version_status"), c.status},
                                    {QStringLiteral("version_body"), QString::fromUtf8(c.body)},
                                    {QStringLiteral("version_location"), QStringLiteral("https://elsewhere.example/")}}));
        // The baseline is read before the peak is reset, so the difference below covers just this
        // case's two requests and not an earlier, higher peak.
        const qint64 residentBefore = residentKb();
        resetPeakMemory();
        const Result result = check(server.baseUrl());
        EXPECT_TRUE(result.finished);
        EXPECT_FALSE(result.newer);
        const UpdateCheck::Outcome outcome = outcomeOf(server.baseUrl());
        const qint64 growthKb = peakResidentKb() - residentBefore;
        EXPECT_TRUE(outcome.logLine.startsWith(QString::fromUtf8(c.logStart))) << outcome.logLine.toStdString();
        // A refused reply must not hand on the 2030.1.1 its body names.
        EXPECT_TRUE(outcome.latestVersion.isEmpty());
        if (QByteArray(c.mode) == "endless") {
            // Both requests hung up at the bound instead of buffering what came: the server
            // got past the bound, this process grew by little more than it.
            qint64 written = 0;
            int ended = 0;
            // The server may record an ended request a little after the client hangs up, so its
            // records are polled until both are there. The largest count is worked out afresh in
            // each round.
            waitFor([&] {
                const QJsonArray endless = recordsOf(server.records(), QStringLiteral("/_endless"));
                ended = int(endless.size());
                written = 0;
                for (const QJsonValue& record : endless)
                    written = std::max<qint64>(written, record.toObject().value(QStringLiteral("written")).toInteger());
                return ended == 2;
            }, 10000);
            EXPECT_EQ(ended, 2);
            // More than 1048576 bytes written proves that the bound was what ended the request,
            // not a short reply.
            EXPECT_GT(written, 1 << 20);
            // 8 << 10 is 8192 kB, which leaves room for buffers above the 1 MB bound but would
            // catch a process that kept on reading.
            EXPECT_LT(growthKb, 8 << 10);
            std::printf("version endless: peak growth %lld kB\n", growthKb);
        }
    }
}

TEST(VersionChecker, TheAddressIsASettingAndWithoutOneNothingIsAsked)
{
    const QString file = GlobalConfig::instance()->configFilePath();
    {
        // The inner block ends the QSettings object, whose destructor writes the change out before
        // the checker reads its address.
        QSettings settings(file, QSettings::IniFormat);
        settings.remove(QStringLiteral("update/serverUrl"));
    }
    VersionChecker checker;
    EXPECT_TRUE(checker.getServerUrl().isEmpty());
    QSignalSpy finished(&checker, &VersionChecker::checkFinished);
    checker.checkForUpdate();
    // The condition never holds, so this spends the full 300 ms, time for a late signal to arrive.
    waitFor([] { return false; }, 300);
    // Without an address not even checkFinished comes, so a caller must not wait for it.
    EXPECT_TRUE(finished.isEmpty());
    {
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(QStringLiteral("update/serverUrl"), QStringLiteral("https://updates.example.org"));
    }
    EXPECT_EQ(VersionChecker().getServerUrl(), QStringLiteral("https://updates.example.org"));
    // Only http and https addresses are asked.
    QNetworkAccessManager manager;
    // QNetworkAccessManager can read file addresses by itself, so the refusal has to come from
    // send, before a request is made.
    EXPECT_EQ(UpdateCheck::send(&manager, QStringLiteral("file:///etc"), QString(), [](const QString&) {}), nullptr);
    EXPECT_EQ(UpdateCheck::send(&manager, QStringLiteral("ftp://host"), QString(), [](const QString&) {}), nullptr);
    {
        QSettings settings(file, QSettings::IniFormat);
        // Later tests in the same process start without an address again.
        settings.remove(QStringLiteral("update/serverUrl"));
    }
}

TEST(VersionChecker, TheQuestionShowsServerTextsEscapedAndOpensOnlyWebAddresses)
{
    const QString current = VersionChecker::getCurrentVersion();
    const QString text = UpdateCheck::messageText(QStringLiteral("2026.9.1"), QStringLiteral("<i>soon</i>"),
                                                  QStringLiteral("https://example.org/z.tar.gz"),
                                                  {QStringLiteral("<b>bold</b> & more"), QStringLiteral("二"),
                                                   QStringLiteral("三")},
                                                  current);
    EXPECT_TRUE(text.contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt; &amp; more")));
    // Looks for the feature's own tag with its text, because the message uses <b> itself for its
    // labels.
    EXPECT_FALSE(text.contains(QStringLiteral("<b>bold")));
    EXPECT_FALSE(text.contains(QStringLiteral("<i>soon")));
    EXPECT_EQ(text.count(QStringLiteral("<li>")), 3);
    EXPECT_LT(text.indexOf(QStringLiteral("二")), text.indexOf(QStringLiteral("三")));
    EXPECT_TRUE(text.contains(QStringLiteral("<b>当前版本：</b> 2026.8.21")));
    // With no features the heading for them is left out as well.
    EXPECT_FALSE(UpdateCheck::messageText(QStringLiteral("2026.9.1"), {}, {}, {}, current).contains(QStringLiteral("新功能")));

    // The handlers hold for the whole process and point at this local recorder, so they are unset
    // at the end of the test. The schemes that must be refused are registered too: if one were
    // opened, it would be recorded here instead of reaching the desktop.
    UrlRecorder recorder;
    for (const char* scheme : {"http", "https", "file", "smb", "ftp"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "open");
    QWidget window;
    window.resize(800, 600);
    window.show();
    // The answer is arranged first, because ask returns only once its question has been answered.
    answerNextBox(QStringLiteral("立即下载"));
    // Download is chosen, yet the result is false: ask reports true only when the address was also
    // opened.
    EXPECT_FALSE(UpdateCheck::ask(&window, QStringLiteral("2026.9.1"), {}, QStringLiteral("file:///etc/passwd"), {},
                                  current, QStringLiteral("[VersionChecker]")));
    EXPECT_TRUE(recorder.opened.isEmpty());
    answerNextBox(QStringLiteral("稍后再说"));
    // The same web address as in the next call, so only the answer makes the difference.
    EXPECT_FALSE(UpdateCheck::ask(&window, QStringLiteral("2026.9.1"), {}, QStringLiteral("https://example.org/z"), {},
                                  current, QStringLiteral("[VersionChecker]")));
    EXPECT_TRUE(recorder.opened.isEmpty());
    answerNextBox(QStringLiteral("立即下载"));
    EXPECT_TRUE(UpdateCheck::ask(&window, QStringLiteral("2026.9.1"), {}, QStringLiteral("https://example.org/z"), {},
                                 current, QStringLiteral("[VersionChecker]")));
    // Exactly one entry shows that the two calls before opened nothing, and the next line needs
    // that entry.
    ASSERT_EQ(recorder.opened.size(), 1);
    EXPECT_EQ(recorder.opened.first(), QUrl(QStringLiteral("https://example.org/z")));
    for (const char* scheme : {"http", "https", "file", "smb", "ftp"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

