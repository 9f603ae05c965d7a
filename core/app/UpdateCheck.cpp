/*
 * Splits a version check into steps that the caller strings together: send() starts the request,
 * readReply() turns the finished reply into an Outcome, and ask() puts a newer version to the
 * user. send() also places the size limit that readReply() later asks about. The texts in an
 * Outcome are still raw; messageText() escapes them for display, and the download address is
 * tested both when it is shown and again before it is opened. The one state kept between calls is
 * the earlier logging filter.
 */
#include "UpdateCheck.h"

#include "BoundedReply.h"

#include "foundation/GlobalStyles.h"
#include "foundation/LogManager.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <array>
#include <cstring>
#include <mutex>

namespace UpdateCheck {

namespace {

// (year, month, day); false for fewer than three parts.
bool versionDate(const QString& text, std::array<int, 3>& date)
{
    // Empty parts are kept so that each number stays in its place: "2026..21" reads as 2026, 0,
    // 21. Parts after the third are ignored, so "2026.8.21.4" equals "2026.8.21".
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() < 3)
        return false;
    for (int i = 0; i < 3; ++i)
        date[i] = parts[i].toInt(); // not a number: 0
    // "26.8.21" and "2026.8.21" both give 2026, 8, 21. A year that is no number reads 0 and so
    // becomes 2000.
    if (date[0] < 100)
        date[0] += 2000;
    return true;
}

// Shared by the request address and the download address, so any other scheme, such as file, is
// refused for both.
bool isWebScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The filter that was in force before ours; set once by silenceTlsLogging() and called first for
// each category.
QLoggingCategory::CategoryFilter previousFilter = nullptr;

void tlsSilencingFilter(QLoggingCategory* category)
{
    // Null while installFilter() is still running: it passes the existing categories through the
    // new filter before it returns the old one.
    if (previousFilter)
        previousFilter(category);
    // Comes after the earlier filter so that switching this category off has the last word.
    if (std::strcmp(category->categoryName(), "qt.network.ssl") == 0) {
        for (QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg})
            category->setEnabled(type, false);
    }
}

} // namespace

void silenceTlsLogging()
{
    static std::once_flag once;
    // A second installation would return tlsSilencingFilter itself as the earlier filter, and it
    // would then call itself without end.
    std::call_once(once, [] { previousFilter = QLoggingCategory::installFilter(&tlsSilencingFilter); });
}

bool isNewerVersion(const QString& current, const QString& latest)
{
    std::array<int, 3> now{};
    std::array<int, 3> next{};
    if (!versionDate(current, now) || !versionDate(latest, next))
        return false;
    // Arrays compare element by element, year first, and as numbers: 2026.10.1 is later than
    // 2026.9.30, though as text it would sort before it. Equal dates are not newer.
    return next > now;
}

// The answer is a small JSON object; a larger body is refused.
constexpr qint64 kMaxReplyBytes = 1 << 20;

QNetworkReply* send(QNetworkAccessManager* manager, const QString& baseUrl, const QString& query,
                    const std::function<void(const QString&)>& logLine)
{
    QString base = baseUrl.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QUrl url(base + QStringLiteral("/api/latest-version"), QUrl::TolerantMode);
    // Tested before a request exists: after a null return nothing was sent and the manager will
    // report no finished reply.
    if (base.isEmpty() || !url.isValid() || !isWebScheme(url) || url.host().isEmpty())
        return nullptr;
    if (!query.isEmpty())
        url.setQuery(query);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Leaves a redirect unfollowed, so its 3xx status and target reach readReply() and can be
    // logged.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = manager->get(request);
    // The answer is a small JSON object: a larger body is refused, never buffered.
    BoundedReply::limit(reply, kMaxReplyBytes);
    // The reply is the timer's context, so deleting the reply cancels the time-out. logLine is
    // copied into the timer, and whatever it refers to must live as long as the reply. An abort
    // still finishes the reply with an error, so the caller gets its finished signal and
    // readReply() logs a second line.
    QTimer::singleShot(kRequestTimeoutMs, reply, [reply, logLine] {
        if (reply->isRunning()) {
            logLine(QStringLiteral("Request timeout, aborting..."));
            reply->abort();
        }
    });
    return reply;
}

// Tests run from the most specific cause to the most general, so the log names the real reason.
// Each early return leaves newer false and the texts empty, with logLine saying why.
Outcome readReply(QNetworkReply* reply, const QString& currentVersion)
{
    Outcome outcome;
    // A reply without an HTTP status, as after a failed connection, reads 0 here; it passes the
    // redirect test and is stopped by one of the later checks.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status <= 399) {
        const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        outcome.logLine = QStringLiteral("Server redirect detected (%1) to: %2. Version check skipped (TLS not available).")
                              .arg(status)
                              .arg(target.toString());
        return outcome;
    }
    // Asked before the general error, so an oversized reply is logged by its size even if it also
    // carries an error.
    if (BoundedReply::tooLarge(reply)) {
        outcome.logLine = QStringLiteral("Reply larger than %1 bytes refused").arg(kMaxReplyBytes);
        return outcome;
    }
    if (reply->error() != QNetworkReply::NoError) {
        outcome.logLine = QStringLiteral("Network error: %1").arg(reply->errorString());
        return outcome;
    }
    if (status < 200 || status > 299) {
        outcome.logLine = QStringLiteral("Unexpected HTTP status %1").arg(status);
        return outcome;
    }
    const QByteArray body = BoundedReply::body(reply);
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // A body that fails to parse gives a null document; valid JSON with an array at the top is
    // refused as well.
    if (document.isNull() || !document.isObject()) {
        // A remote body goes into the log only in part.
        outcome.logLine = QStringLiteral("Invalid JSON: %1").arg(QString::fromUtf8(body.left(kLoggedBodyBytes)));
        return outcome;
    }
    const QJsonObject object = document.object();
    // A missing field or one that is not a string becomes empty. An empty latest_version has fewer
    // than three parts, so it never counts as newer.
    outcome.latestVersion = object.value(QStringLiteral("latest_version")).toString();
    outcome.releaseDate = object.value(QStringLiteral("release_date")).toString();
    outcome.downloadUrl = object.value(QStringLiteral("download_url")).toString();
    for (const QJsonValue& value : object.value(QStringLiteral("features")).toArray())
        outcome.features << value.toString();
    outcome.newer = isNewerVersion(currentVersion, outcome.latestVersion);
    outcome.logLine = outcome.newer ? QStringLiteral("New version available! Emitting signal...")
                                    : QStringLiteral("Current version is up to date");
    return outcome;
}

bool isOpenableUrl(const QString& downloadUrl)
{
    const QUrl url(downloadUrl, QUrl::TolerantMode);
    return url.isValid() && !url.host().isEmpty() && isWebScheme(url);
}

QString messageText(const QString& latestVersion, const QString& releaseDate, const QString& downloadUrl,
                    const QStringList& features, const QString& currentVersion)
{
    // The three-argument arg() fills all places in one pass, so a "%2" inside a text from the
    // reply stays as it is and is not filled in by the next value.
    QString text = QStringLiteral("<h3>发现新版本！</h3><p><b>最新版本：</b> %1</p><p><b>发布日期：</b> %2</p>"
                                  "<p><b>当前版本：</b> %3</p>")
                       .arg(latestVersion.toHtmlEscaped(), releaseDate.toHtmlEscaped(), currentVersion.toHtmlEscaped());
    if (!features.isEmpty()) {
        text += QStringLiteral("<p><b>新功能：</b></p><ul>");
        for (const QString& feature : features)
            text += QStringLiteral("<li>%1</li>").arg(feature.toHtmlEscaped());
        text += QStringLiteral("</ul>");
    }
    if (isOpenableUrl(downloadUrl))
        text += QStringLiteral("<p><b>下载地址：</b> %1</p>").arg(downloadUrl.toHtmlEscaped());
    else
        text += QStringLiteral("<p><b>下载地址无效：</b> %1</p>").arg(downloadUrl.toHtmlEscaped());
    text += QStringLiteral("<p>是否立即下载更新？</p>");
    return text;
}

bool ask(QWidget* parent, const QString& latestVersion, const QString& releaseDate, const QString& downloadUrl,
         const QStringList& features, const QString& currentVersion, const QString& logTag)
{
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("newVersionDialog"));
    box.setWindowTitle(QStringLiteral("版本更新"));
    box.setTextFormat(Qt::RichText);
    box.setIcon(QMessageBox::Information);
    box.setText(messageText(latestVersion, releaseDate, downloadUrl, features, currentVersion));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    // button() finds a button only after setStandardButtons() has created it, so the captions are
    // set afterwards.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("立即下载"));
    box.button(QMessageBox::No)->setText(QStringLiteral("稍后再说"));
    box.setMinimumWidth(450);
    box.setStyleSheet(GlobalStyles::messageBoxStyle());
    // Closing the box without choosing also ends here and counts as a refusal.
    if (box.exec() != QMessageBox::Yes)
        return false;
    // The question is shown even for an address that cannot be opened, which messageText() marks
    // as invalid, so "Yes" can still arrive with one.
    if (!isOpenableUrl(downloadUrl)) {
        LogManager::instance()->log(LogManager::Warning,
                                    logTag + QStringLiteral(" Download address refused (not http/https)"));
        return false;
    }
    return QDesktopServices::openUrl(QUrl(downloadUrl, QUrl::TolerantMode));
}

} // namespace UpdateCheck
