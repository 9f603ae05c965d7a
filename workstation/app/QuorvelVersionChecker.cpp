#include "QuorvelVersionChecker.h"

#include "upload/UploadSettings.h"

#include "foundation/LogManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <array>

namespace {

constexpr int kRequestTimeoutMs = 5000;

void log(const QString& text)
{
    LogManager::instance()->log(LogManager::Info, QStringLiteral("[QuorvelVersionChecker] ") + text, false);
}

// (year, month, day); false for fewer than three parts.
bool versionDate(const QString& text, std::array<int, 3>& date)
{
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() < 3)
        return false;
    for (int i = 0; i < 3; ++i)
        date[i] = parts[i].toInt(); // not a number: 0
    if (date[0] < 100)
        date[0] += 2000;
    return true;
}

} // namespace

QuorvelVersionChecker::QuorvelVersionChecker(QObject* parent)
    : QObject(parent), networkManager(new QNetworkAccessManager(this)), serverUrl(UploadSettings::updateServerUrl())
{
    QLoggingCategory::setFilterRules(QStringLiteral("qt.network.ssl=false"));
    connect(networkManager, &QNetworkAccessManager::finished, this, &QuorvelVersionChecker::onNetworkReply);
}

void QuorvelVersionChecker::checkForUpdate()
{
    if (serverUrl.isEmpty()) {
        log(QStringLiteral("No update address configured (setting Update/serverUrl); version check skipped."));
        return;
    }
    QString base = serverUrl;
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QUrl url(base + QStringLiteral("/api/latest-version"), QUrl::TolerantMode);
    url.setQuery(QStringLiteral("product=quorvel"));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = networkManager->get(request);
    QTimer::singleShot(kRequestTimeoutMs, reply, [reply] {
        if (reply->isRunning()) {
            log(QStringLiteral("Request timeout, aborting..."));
            reply->abort();
        }
    });
}

void QuorvelVersionChecker::onNetworkReply(QNetworkReply* reply)
{
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status <= 399) {
        const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        log(QStringLiteral("Server redirect detected (%1) to: %2. Version check skipped (TLS not available).")
                .arg(status)
                .arg(target.toString()));
        Q_EMIT checkFinished();
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        log(QStringLiteral("Network error: %1").arg(reply->errorString()));
        Q_EMIT checkFinished();
        return;
    }
    const QByteArray body = reply->readAll();
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isNull() || !document.isObject()) {
        // A remote body goes into the log only in part.
        QByteArray shown = body.left(kLoggedBodyBytes);
        log(QStringLiteral("Invalid JSON: %1").arg(QString::fromUtf8(shown)));
        Q_EMIT checkFinished();
        return;
    }
    const QJsonObject object = document.object();
    const QString latestVersion = object.value(QStringLiteral("latest_version")).toString();
    const QString releaseDate = object.value(QStringLiteral("release_date")).toString();
    const QString downloadUrl = object.value(QStringLiteral("download_url")).toString();
    QStringList features;
    for (const QJsonValue& value : object.value(QStringLiteral("features")).toArray())
        features << value.toString();
    if (isNewerVersion(getCurrentVersion(), latestVersion)) {
        log(QStringLiteral("New version available! Emitting signal..."));
        Q_EMIT newVersionAvailable(latestVersion, releaseDate, downloadUrl, features);
    } else {
        log(QStringLiteral("Current version is up to date"));
    }
    Q_EMIT checkFinished();
}

bool QuorvelVersionChecker::isNewerVersion(const QString& current, const QString& latest)
{
    std::array<int, 3> now{};
    std::array<int, 3> next{};
    if (!versionDate(current, now) || !versionDate(latest, next))
        return false;
    return next > now;
}
