// UploadSettings: where contributions go and where the version check asks, as per-user
// settings of the organisation "Quorvel". Nothing is built in: without an address (and, for the
// upload, a key) the feature stays off and says so.
//
//   scope "Upload": "serverUrl" (base address of the data-collection service), "authKey" (the
//                   upload key; never logged or shown), "transferTimeout" (seconds without any
//                   byte moving before a request fails, default 60)
//   scope "Update": "serverUrl" (base address of the update service)
//
// The settings files hold a secret, so they are kept readable by their owner only.
#pragma once

#include <QString>
#include <QUrl>

namespace UploadSettings {

constexpr int kDefaultTransferTimeoutSeconds = 60;
// The longest transfer time-out taken from the settings (a day; it is used in milliseconds).
constexpr int kMaxTransferTimeoutSeconds = 24 * 3600;

QString uploadServerUrl();
QString uploadAuthKey();
// Seconds, 1 to kMaxTransferTimeoutSeconds; the default when unset or not a positive number.
int transferTimeoutSeconds();
QString updateServerUrl();

// Writes the values of a scope and restricts the file to its owner. False when the settings
// could not be written.
bool storeUpload(const QString& serverUrl, const QString& authKey, int transferTimeoutSeconds);
bool storeUpdate(const QString& serverUrl);
// Restricts the settings file of a scope ("Upload", "Update") to its owner, when it exists.
void restrictToOwner(const QString& scope);

// An upload address must be https (certificates are checked), or plain http to a loopback
// address. Empty when acceptable, otherwise the user-facing reason.
QString checkUploadAddress(const QString& serverUrl);
// "host" or "host:port" of an address, for showing where data goes.
QString displayHost(const QString& serverUrl);

} // namespace UploadSettings
