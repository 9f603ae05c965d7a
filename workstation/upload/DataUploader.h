// DataUploader: the process-wide client of the data-collection service.
//
// One session carries one UploadTask: POST <base>/api/upload/init (JSON: authentication, the
// series' description and the announced file counts) opens it and returns its data id and
// upload token; then one multipart POST <base>/api/upload/chunk per file, strictly one after the
// other, each file streamed whole from disk (parts "upload_token", "data_id", "file_type",
// "file_name", "file"); the series' mask metadata goes last as "mask_meta.json" of type "meta";
// POST <base>/api/upload/complete closes it. The key is never sent: each init carries
// SHA-256(key + decimal seconds since 1970) and those seconds.
//
// Lives on the GUI thread and never blocks: every request runs asynchronously through its own
// QNetworkAccessManager (whose transfer thread moves the bytes), each step taken when the
// previous reply arrived. Every request has the transfer time-out: when no byte moves for that
// long the session fails with a message. Before a session starts every listed file is checked;
// a file that cannot be read then or later ends the session with uploadFailed naming it, and
// unsentFiles() tells which files did not go. Each session has a number carried by its replies:
// a reply of a cancelled or earlier session changes nothing, also after a new start.
//
// The base address must be https (certificates checked) or plain http to a loopback address.
// The key is never logged.
#pragma once

#include "UploadTask.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

class DataUploader : public QObject
{
    Q_OBJECT
public:
    using TestCallback = std::function<void(bool success, const QString& message)>;

    // Created on first use without parent; lives until the process ends.
    static DataUploader* instance();

    // One trailing "/" is removed.
    void setServerUrl(const QString& url);
    void setAuthKey(const QString& key);
    // Seconds without any byte moving before a request fails (at least 1; default 60).
    void setTransferTimeout(int seconds);
    int transferTimeout() const { return transferTimeoutSeconds; }

    void startUpload(const UploadTask& task);
    // Stops the running session at once (uploadCancelled); nothing when idle.
    void cancelUpload();
    // An init request for a dummy patient; the callback is called exactly once.
    void testConnection(TestCallback callback);

    bool isUploading() const { return uploading; }
    // Paths (and "mask_meta.json") of the last ended session that were not sent; empty after a
    // completed session.
    QStringList unsentFiles() const { return lastUnsent; }

    // Lower-case hexadecimal SHA-256 of the UTF-8 bytes of key followed by the decimal seconds.
    static QString authHash(const QString& key, qint64 seconds);

Q_SIGNALS:
    void uploadStarted(QString dataId);
    void uploadProgress(int currentFile, int totalFiles, qlonglong bytesSent, qlonglong bytesTotal);
    void fileUploaded(QString fileName, int current, int total);
    void uploadCompleted(QString dataId, QJsonObject result);
    void uploadFailed(QString error);
    void uploadCancelled();

private:
    struct QueueEntry {
        QString path; // empty for the metadata entry
        QString fileType;
    };

    DataUploader();
    QNetworkRequest makeRequest(const QString& path) const;
    QJsonObject authFields() const;
    QNetworkReply* postJson(const QString& path, const QJsonObject& body);
    // Bounds the reply's body and the request's overall time (the transfer time-out plus the
    // time `uploadBytes` need at the slowest acceptable rate); either aborts the reply.
    void guardReply(QNetworkReply* reply, qint64 uploadBytes);
    // True when the reply belongs to the running session (not cancelled, not an earlier one).
    bool isCurrent(QNetworkReply* reply) const;
    // True with the reply's object when the request succeeded and the server said "success";
    // otherwise the session fails with `networkFailure` or `refusal` (filled with the network
    // error or the server's "error"), followed by the file's name when one is given.
    bool acceptedReply(QNetworkReply* reply, const QString& networkFailure, const QString& refusal,
                       const QString& fileName, QJsonObject& result);
    void onInitFinished(QNetworkReply* reply);
    void sendNextFile();
    void sendFile(const QueueEntry& entry, QIODevice* body, const QString& fileName);
    void onFileFinished(QNetworkReply* reply, qint64 size);
    void sendComplete();
    void onCompleteFinished(QNetworkReply* reply);
    // Records the files not sent, resets and emits uploadFailed.
    void fail(const QString& error);
    void reset();
    QString entryName(const QueueEntry& entry) const;
    // The network layer's text; a time-out says how long nothing moved.
    QString errorText(QNetworkReply* reply) const;

    QNetworkAccessManager* network = nullptr;
    QString serverUrl;
    QString authKey;
    int transferTimeoutSeconds = 60;
    UploadTask task;
    QString dataId;
    QString uploadToken;
    bool uploading = false;
    bool cancelled = false;
    quint64 session = 0;
    QList<QueueEntry> queue;
    int currentIndex = 0;
    qint64 bytesDone = 0;
    qint64 totalBytes = 0;
    QPointer<QIODevice> currentFile;
    QPointer<QNetworkReply> currentReply;
    QStringList lastUnsent;
};
