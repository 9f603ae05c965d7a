// The version check against the loopback stand-in of the update service (newer, equal, older
// versions, a redirect, bodies that are no JSON object, silence), and the new-version question:
// texts of the reply shown escaped, only http(s) addresses opened.
#include "UploadTestServer.h"

#include "app/NewVersionDialog.h"
#include "app/QuorvelAboutPage.h"
#include "app/QuorvelVersionChecker.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

using namespace zerova::test;

namespace {

// Both flags come from signals: finished without newer means the check ended with nothing newer,
// while neither flag means the wait ran out.
struct CheckResult {
    bool finished = false;
    bool newer = false;
};

CheckResult check(UploadTestServer& server, int timeoutMs = 8000)
{
    // A fresh checker for each call, with both spies attached before the request starts, so no
    // signal of an earlier check is counted and none of this one is missed.
    QuorvelVersionChecker checker;
    checker.setServerUrl(server.baseUrl());
    QSignalSpy finished(&checker, &QuorvelVersionChecker::checkFinished);
    QSignalSpy newer(&checker, &QuorvelVersionChecker::newVersionAvailable);
    checker.checkForUpdate();
    waitFor([&] { return !finished.isEmpty(); }, timeoutMs);
    // newer is read as soon as the wait ends, so newVersionAvailable counts only if it has been
    // emitted by then.
    return {!finished.isEmpty(), !newer.isEmpty()};
}

} // namespace

TEST(VersionCheckTest, VersionTable)
{
    const QString current = QuorvelVersionChecker::getCurrentVersion();
    // The rows assume a current version of 2026.8.21. Parts compare as numbers: 2026.08.21 is
    // equal, 2026.08.022 is newer (22 > 21). 26.9.1 must count as newer, which comparing 26 with
    // 2026 directly would not give. Two parts are not enough, so 2027.1 is not newer, whereas in
    // 2027.x.1 the greater year wins despite the x.
    const QList<QPair<QString, bool>> table = {
        {QStringLiteral("2026.8.21"), false}, {QStringLiteral("2026.8.22"), true},  {QStringLiteral("2026.9.1"), true},
        {QStringLiteral("2027.1.1"), true},   {QStringLiteral("2026.8.20"), false}, {QStringLiteral("2025.12.31"), false},
        {QStringLiteral("26.9.1"), true},     {QStringLiteral("2026.08.21"), false}, {QStringLiteral("2026.08.022"), true},
        {QStringLiteral("2027.1"), false},    {QStringLiteral(""), false},          {QStringLiteral("2027.x.1"), true}};
    for (const auto& [latest, newer] : table)
        EXPECT_EQ(QuorvelVersionChecker::isNewerVersion(current, latest), newer) << latest.toStdString();
}

TEST(VersionCheckTest, RepliesAgainstTheLoopbackServer)
{
    UploadTestServer server(QDir::current().filePath(QStringLiteral("version-records")));
    ASSERT_TRUE(server.isRunning());
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        bool newer;
    };
    // The redirect, array and error rows carry 2030.1.1, which would be newer, so false there
    // shows that the reply was refused for its status or shape and not for its version.
    const Case cases[] = {
        {"newer", 200, R"({"latest_version":"2026.9.1","release_date":"2026-09-01","features":["a"]})", true},
        {"equal", 200, R"({"latest_version":"2026.8.21"})", false},
        {"redirect", 301, R"({"latest_version":"2030.1.1"})", false},
        {"invalid", 200, "not json at all", false},
        {"array", 200, R"([{"latest_version":"2030.1.1"}])", false},
        {"error", 500, R"({"latest_version":"2030.1.1"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server.control({{QStringLiteral("version_status"), c.status},
                                    {QStringLiteral("version_body"), QString::fromUtf8(c.body)},
                                    {QStringLiteral("version_location"), c.status == 301 ? QStringLiteral("https://elsewhere.example/") : QString()}}));
        const CheckResult result = check(server);
        // checkFinished is expected after refused replies too, so that a caller can tell the check
        // is over whatever came back.
        EXPECT_TRUE(result.finished);
        EXPECT_EQ(result.newer, c.newer);
    }
    // Read before the silent check below, whose request is not meant to be counted. Six stands for
    // one request per row of cases, so adding a row changes the number.
    const QJsonArray records = server.records();
    ASSERT_FALSE(records.isEmpty());
    EXPECT_EQ(records[0].toObject().value(QStringLiteral("path")).toString(),
              QStringLiteral("/api/latest-version?product=quorvel"));
    EXPECT_EQ(records.size(), 6) << "the redirect is not followed";

    // Silence: the check gives up after 5 s and shows nothing.
    ASSERT_TRUE(server.control({{QStringLiteral("version"), QStringLiteral("stall")}}));
    QElapsedTimer timer;
    timer.start();
    // The 9 s wait is longer than the 5 s after which the checker gives up, so finished has time
    // to arrive. The lower bound of 4.5 s leaves half a second for timer inaccuracy and still
    // fails if the check ends at once.
    const CheckResult silent = check(server, 9000);
    EXPECT_TRUE(silent.finished);
    EXPECT_FALSE(silent.newer);
    EXPECT_GE(timer.elapsed(), 4500);
}

TEST(VersionCheckTest, WithoutAnAddressNothingIsAsked)
{
    // No setServerUrl here. With an empty address not even checkFinished is emitted, so a caller
    // must not wait for it in that case.
    QuorvelVersionChecker checker;
    EXPECT_TRUE(checker.getServerUrl().isEmpty());
    QSignalSpy finished(&checker, &QuorvelVersionChecker::checkFinished);
    checker.checkForUpdate();
    // The condition is never true, so waitFor uses up its 300 ms and a signal sent late through
    // the event loop would still be caught.
    waitFor([] { return false; }, 300);
    EXPECT_TRUE(finished.isEmpty());
}

TEST(VersionCheckTest, QuestionShowsRepliesEscapedAndOpensOnlyWebAddresses)
{
    const QString text = NewVersionDialog::messageText(QStringLiteral("2026.9.1"), QStringLiteral("<i>soon</i>"),
                                                       QStringLiteral("https://example.org/q.tar.gz"),
                                                       {QStringLiteral("<b>bold</b> & more")});
    // Brackets and ampersand must each be escaped exactly once; a second pass would escape the
    // ampersands of the entities themselves and break this match.
    EXPECT_TRUE(text.contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt; &amp; more")));
    EXPECT_FALSE(text.contains(QStringLiteral("<b>bold")));
    EXPECT_FALSE(text.contains(QStringLiteral("<i>soon")));
    EXPECT_TRUE(text.contains(QStringLiteral("https://example.org/q.tar.gz")));
    // Without features their heading is left out as well.
    EXPECT_FALSE(NewVersionDialog::messageText(QStringLiteral("2026.9.1"), {}, {}, {}).contains(QStringLiteral("新功能")));

    UrlRecorder recorder;
    // file, smb and ftp get the recorder too, so that an address opened against the rule shows up
    // in the list instead of reaching the desktop.
    for (const char* scheme : {"http", "https", "file", "smb", "ftp"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "open");
    QWidget window;
    window.resize(800, 600);
    window.show();
    // The answer is arranged before ask, which returns only once the box has been answered.
    answerNextBox(QStringLiteral("立即下载"), QDir::current().filePath(QStringLiteral("new-version-dialog.png")));
    // The download button is chosen here, so only the file scheme can prevent the opening. The
    // next box turns this round: a web address, but the answer is to wait. Both must return false
    // and open nothing.
    EXPECT_FALSE(NewVersionDialog::ask(&window, QStringLiteral("2026.9.1"), {}, QStringLiteral("file:///etc/passwd"),
                                       {QStringLiteral("<b>x</b>")}));
    EXPECT_TRUE(recorder.opened.isEmpty());
    answerNextBox(QStringLiteral("稍后再说"));
    EXPECT_FALSE(NewVersionDialog::ask(&window, QStringLiteral("2026.9.1"), {}, QStringLiteral("https://example.org/q"), {}));
    EXPECT_TRUE(recorder.opened.isEmpty());
    answerNextBox(QStringLiteral("立即下载"));
    NewVersionDialog::ask(&window, QStringLiteral("2026.9.1"), QStringLiteral("2026-09-01"), QStringLiteral("https://example.org/q"),
                          {QStringLiteral("更快的分割")});
    ASSERT_EQ(recorder.opened.size(), 1);
    EXPECT_EQ(recorder.opened.first(), QUrl(QStringLiteral("https://example.org/q")));
    // The handlers are registered for the whole application, so they are removed for the tests
    // that follow.
    for (const char* scheme : {"http", "https", "file", "smb", "ftp"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

TEST(AboutPageTest, ShowsVersionAndInvitation)
{
    QuorvelAboutPage page;
    page.resize(1000, 700);
    page.show();
    QStringList texts;
    for (QLabel* label : page.findChildren<QLabel*>())
        texts << label->text();
    // The separator keeps the texts of neighbouring labels from running together into a false
    // match.
    const QString all = texts.join(QLatin1Char('|'));
    // The version is written without padding (2026.8.21), the date with it (2026/08/21); both
    // lines change with a new version.
    for (const QString& expected : {QStringLiteral("Quorvel"), QStringLiteral("版本号: 2026.8.21 (64-bit)"),
                                    QStringLiteral("版本日期: 2026/08/21"), QStringLiteral("共建更智能的标注工具"),
                                    QStringLiteral("自动脱敏去除敏感信息")})
        EXPECT_TRUE(all.contains(expected)) << expected.toStdString();
    EXPECT_TRUE(page.grab().save(QDir::current().filePath(QStringLiteral("about-page.png"))));
}

