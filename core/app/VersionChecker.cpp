/*
 * Ties a network manager to the UpdateCheck steps. checkForUpdate() sends the request, and the
 * manager's finished signal later hands the reply to onNetworkReply(), which logs the outcome
 * before it emits anything. When nothing is sent, the log line is the only result and no signal
 * follows.
 */
#include "VersionChecker.h"

#include "UpdateCheck.h"

#include "foundation/GlobalConfig.h"
#include "foundation/LogManager.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>

// Reads the stored address once, at construction; a later change in the file has no effect on this
// object.
VersionChecker::VersionChecker(QObject* parent)
    : VersionChecker(configuredServerUrl(), QString(), QStringLiteral("[VersionChecker]"), parent)
{
}

VersionChecker::VersionChecker(const QString& serverUrl, const QString& query, const QString& logTag, QObject* parent)
    : QObject(parent), networkManager(new QNetworkAccessManager(this)), serverUrl(serverUrl), query(query),
      logTag(logTag)
{
    UpdateCheck::silenceTlsLogging();
    connect(networkManager, &QNetworkAccessManager::finished, this, &VersionChecker::onNetworkReply);
}

void VersionChecker::log(const QString& text) const
{
    LogManager::instance()->log(LogManager::Info, logTag + QLatin1Char(' ') + text, false);
}

QString VersionChecker::configuredServerUrl()
{
    const QSettings settings(GlobalConfig::instance()->configFilePath(), QSettings::IniFormat);
    return settings.value(QStringLiteral("update/serverUrl")).toString().trimmed();
}

void VersionChecker::checkForUpdate()
{
    if (serverUrl.isEmpty()) {
        log(QStringLiteral("No update address configured; version check skipped."));
        return;
    }
    // Capturing this is sound because the reply belongs to the manager and the manager to this
    // checker, so the time-out goes with them.
    if (!UpdateCheck::send(networkManager, serverUrl, query, [this](const QString& line) { log(line); }))
        log(QStringLiteral("Update address is not an http or https address; version check skipped."));
}

void VersionChecker::onNetworkReply(QNetworkReply* reply)
{
    // Deletion waits for the event loop, so the reply can still be read below, and no later path
    // can forget it.
    reply->deleteLater();
    const UpdateCheck::Outcome outcome = UpdateCheck::readReply(reply, getCurrentVersion());
    log(outcome.logLine);
    if (outcome.newer)
        Q_EMIT newVersionAvailable(outcome.latestVersion, outcome.releaseDate, outcome.downloadUrl, outcome.features);
    Q_EMIT checkFinished();
}

bool VersionChecker::isNewerVersion(const QString& current, const QString& latest)
{
    return UpdateCheck::isNewerVersion(current, latest);
}
