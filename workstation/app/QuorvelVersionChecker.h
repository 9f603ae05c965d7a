// QuorvelVersionChecker: asks the update service once per start whether a newer release exists.
//
// GET <update address>/api/latest-version?product=quorvel, redirects not followed, aborted after
// 5000 ms. The update address is the per-user setting "serverUrl" of the scope "Update"
// (UploadSettings); without one no request is sent. A reply naming a later year.month.day than
// getCurrentVersion() emits newVersionAvailable; nothing of a failed check reaches the user
// (one info log line, then checkFinished).
//
// GUI thread; created by the application object at start-up and kept until the end.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QNetworkAccessManager;
class QNetworkReply;

class QuorvelVersionChecker : public QObject
{
    Q_OBJECT
public:
    explicit QuorvelVersionChecker(QObject* parent = nullptr);

    // Sends the request (or, without an update address, logs that it does not); returns at once.
    void checkForUpdate();
    // The update address in use; by default the stored setting.
    void setServerUrl(const QString& url) { serverUrl = url; }
    QString getServerUrl() const { return serverUrl; }

    static QString getCurrentVersion() { return QStringLiteral("2026.8.21"); }
    // True when `latest` (year.month.day, a year below 100 meaning 2000 + year) is a later date
    // than `current`; false when either has fewer than three parts.
    static bool isNewerVersion(const QString& current, const QString& latest);
    // The longest part of a reply body that goes into the log.
    static constexpr int kLoggedBodyBytes = 512;

Q_SIGNALS:
    void newVersionAvailable(QString latestVersion, QString releaseDate, QString downloadUrl, QStringList features);
    void checkFinished();

private Q_SLOTS:
    void onNetworkReply(QNetworkReply* reply);

private:
    QNetworkAccessManager* networkManager = nullptr;
    QString serverUrl;
};
