// UpdateCheck: what the viewer's and the workstation's version checks share.
//
// The request (GET <base address>/api/latest-version[?query], redirects reported but never
// followed, aborted after 5 s), the reading of a reply into one outcome with its log line, the
// comparison of year.month.day versions, and the new-version question: every text of the reply
// is shown escaped, and only http and https addresses with a host are ever opened.
//
// GUI thread (the network manager delivers its replies on the thread that owns it).
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>
#include <QStringList>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QWidget;

namespace UpdateCheck {

// The longest part of a reply body that goes into the log.
constexpr int kLoggedBodyBytes = 512;
constexpr int kRequestTimeoutMs = 5000;

// Switches the category "qt.network.ssl" off through a category filter chained before the one
// in force, so the operator's own logging rules stay as they are. Once per process.
ZEROVACORE_EXPORT void silenceTlsLogging();

// True when `latest` names a later year.month.day than `current` (a year below 100 means
// 2000 + year; a part that is no number reads 0); false when either has fewer than three parts.
ZEROVACORE_EXPORT bool isNewerVersion(const QString& current, const QString& latest);

// Sends the request to `baseUrl` (trailing slash allowed) + "/api/latest-version", with
// `query` when not empty, and arms the time-out, which calls `logLine` with "Request
// timeout, aborting..." before aborting. Null when `baseUrl` is empty or not http(s).
ZEROVACORE_EXPORT QNetworkReply* send(QNetworkAccessManager* manager, const QString& baseUrl, const QString& query,
                                      const std::function<void(const QString&)>& logLine);

struct Outcome
{
    bool newer = false;          // a later release than the current version
    QString logLine;             // without the class tag
    QString latestVersion;
    QString releaseDate;
    QString downloadUrl;
    QStringList features;
};

// Reads a finished reply (without deleting it) against `currentVersion`.
ZEROVACORE_EXPORT Outcome readReply(QNetworkReply* reply, const QString& currentVersion);

// True when the address may be opened: http or https with a host.
ZEROVACORE_EXPORT bool isOpenableUrl(const QString& downloadUrl);

// The rich text of the question, every text of the reply escaped.
ZEROVACORE_EXPORT QString messageText(const QString& latestVersion, const QString& releaseDate,
                                      const QString& downloadUrl, const QStringList& features,
                                      const QString& currentVersion);

// The modal question "版本更新" over `parent`; opens the address on "立即下载" when it may be
// opened (a refused one is logged with `logTag`). True when it opened it.
ZEROVACORE_EXPORT bool ask(QWidget* parent, const QString& latestVersion, const QString& releaseDate,
                           const QString& downloadUrl, const QStringList& features, const QString& currentVersion,
                           const QString& logTag);

} // namespace UpdateCheck
