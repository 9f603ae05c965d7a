// VersionChecker: asks the update service once for the latest released version of the viewer.
//
// GET <update address>/api/latest-version with Content-Type "application/json"; a redirect is
// logged, never followed; the request is aborted after 5 s. The update address is the setting
// "update/serverUrl" of the viewer's "config.ini" (http or https; empty by default): without
// one no request is sent and one log line says so. The workstation's checker is one of these
// with its own address, query and log tag. A reply naming a later year.month.day than
// getCurrentVersion() emits newVersionAvailable; every outcome ends in one info log line
// tagged "[VersionChecker]" and, for every reply that arrives, checkFinished.
//
// GUI thread: the network manager delivers its replies on the thread that owns the checker.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QNetworkAccessManager;
class QNetworkReply;

class ZEROVACORE_EXPORT VersionChecker : public QObject
{
    Q_OBJECT
public:
    explicit VersionChecker(QObject* parent = nullptr);

    // Sends the request (or logs that there is no address); returns at once.
    void checkForUpdate();
    // The update address in use; by default the stored setting.
    void setServerUrl(const QString& url) { serverUrl = url; }
    QString getServerUrl() const { return serverUrl; }
    // The stored setting "update/serverUrl" of the configuration file.
    static QString configuredServerUrl();

    static QString getCurrentVersion() { return QStringLiteral("2026.8.21"); }
    static bool isNewerVersion(const QString& current, const QString& latest);

protected:
    // A checker of another program: its address, the query added to the request and the tag of
    // its log lines.
    VersionChecker(const QString& serverUrl, const QString& query, const QString& logTag, QObject* parent);

Q_SIGNALS:
    void newVersionAvailable(QString latestVersion, QString releaseDate, QString downloadUrl, QStringList features);
    void checkFinished();

private Q_SLOTS:
    void onNetworkReply(QNetworkReply* reply);

private:
    void log(const QString& text) const;

    QNetworkAccessManager* networkManager = nullptr;
    QString serverUrl;
    QString query;
    QString logTag;
};
