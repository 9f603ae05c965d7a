/*
 * Keeps the upload and update settings in two separate per-user stores, and judges and shortens
 * server addresses. Stores are opened anew for each access, so no state is held between calls.
 * Writes and text reads also narrow the settings file to its owner. Storing does not check an
 * address; callers must use checkUploadAddress for that.
 */
#include "UploadSettings.h"

#include <QFile>
#include <QHostAddress>
#include <QSettings>

#include <algorithm>

namespace {

const char kOrganisation[] = "Quorvel";

// The scope takes the place of the application name, which gives each scope its own store.
// QSettings cannot be copied, so it has to be returned directly as a temporary.
QSettings scopeSettings(const QString& scope)
{
    return QSettings(QString::fromLatin1(kOrganisation), scope);
}

QString readText(const QString& scope, const QString& key)
{
    // Done before reading, so a file left with wider permissions is narrowed at its first use.
    UploadSettings::restrictToOwner(scope);
    return scopeSettings(scope).value(key).toString().trimmed();
}

bool finishWrite(QSettings& settings, const QString& scope)
{
    // Forces the write now: status() then reflects it, and a newly created file exists before its
    // permissions are set.
    settings.sync();
    const bool ok = settings.status() == QSettings::NoError;
    UploadSettings::restrictToOwner(scope);
    return ok;
}

} // namespace

namespace UploadSettings {

QString uploadServerUrl() { return readText(QStringLiteral("Upload"), QStringLiteral("serverUrl")); }
QString uploadAuthKey() { return readText(QStringLiteral("Upload"), QStringLiteral("authKey")); }
QString updateServerUrl() { return readText(QStringLiteral("Update"), QStringLiteral("serverUrl")); }

int transferTimeoutSeconds()
{
    bool ok = false;
    // Read wide, so a value beyond int is clamped as well instead of falling back.
    const qlonglong seconds =
        scopeSettings(QStringLiteral("Upload")).value(QStringLiteral("transferTimeout")).toLongLong(&ok);
    // Missing, non-numeric, zero or negative values give the default; 5000000000 gives the
    // maximum.
    return ok && seconds > 0 ? int(std::min<qlonglong>(seconds, kMaxTransferTimeoutSeconds))
                             : kDefaultTransferTimeoutSeconds;
}

bool storeUpload(const QString& serverUrl, const QString& authKey, int transferTimeoutSeconds)
{
    QSettings settings = scopeSettings(QStringLiteral("Upload"));
    settings.setValue(QStringLiteral("serverUrl"), serverUrl);
    settings.setValue(QStringLiteral("authKey"), authKey);
    // Stored as given; the limits are applied on reading.
    settings.setValue(QStringLiteral("transferTimeout"), transferTimeoutSeconds);
    return finishWrite(settings, QStringLiteral("Upload"));
}

bool storeUpdate(const QString& serverUrl)
{
    QSettings settings = scopeSettings(QStringLiteral("Update"));
    settings.setValue(QStringLiteral("serverUrl"), serverUrl);
    return finishWrite(settings, QStringLiteral("Update"));
}

void restrictToOwner(const QString& scope)
{
    const QString path = scopeSettings(scope).fileName();
    // Where settings live in the Windows registry the path names no file, and nothing happens.
    if (QFile::exists(path))
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Returns an empty string when the address is acceptable, otherwise the message to show.
QString checkUploadAddress(const QString& serverUrl)
{
    const QUrl url(serverUrl, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("服务器地址无效: %1").arg(serverUrl);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return {};
    if (scheme == QLatin1String("http")) {
        const QString host = url.host();
        // A host name other than localhost is not resolved: it parses to a null address, which is
        // not loopback.
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback())
            return {};
        return QStringLiteral("服务器地址必须使用 https（仅本机地址可用 http）: %1").arg(displayHost(serverUrl));
    }
    return QStringLiteral("不支持的服务器地址协议: %1").arg(url.scheme());
}

QString displayHost(const QString& serverUrl)
{
    const QUrl url(serverUrl, QUrl::TolerantMode);
    if (url.host().isEmpty())
        return serverUrl;
    // port() is -1 when the address names none, so the host then stands alone; host data with port
    // 8443 gives data:8443.
    return url.port() > 0 ? QStringLiteral("%1:%2").arg(url.host()).arg(url.port()) : url.host();
}

} // namespace UploadSettings
