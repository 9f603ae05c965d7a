/*
 * Sends the files of one task to an HTTP service, one request after another, with a single session
 * running at a time. startUpload queues the entries and posts the init request; its reply brings
 * the data id and token that the later requests carry. sendNextFile and onFileFinished then call
 * each other until the queue is used up, and sendComplete asks the service to confirm the file
 * count. Replies are stamped with a session number, so late ones from an ended session are
 * dropped. A session ends through onCompleteFinished, fail or cancelUpload, which call reset
 * before they emit their signal.
 */
#include "DataUploader.h"

#include "UploadSettings.h"

#include "app/BoundedReply.h"
#include "foundation/LogManager.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <limits>

namespace {

// Holds the session number on a reply; isCurrent compares it with the running session.
const char kSessionProperty[] = "quorvelUploadSession";
// Stands in for a path where an entry has none: as the file name sent with the metadata, and as
// its name in lastUnsent.
const QString kMetaFileName = QStringLiteral("mask_meta.json");

void log(LogManager::LogLevel level, const QString& text)
{
    LogManager::instance()->log(level, text, true);
}

// Replies of this protocol are small JSON objects: a larger body is refused, never buffered.
constexpr qint64 kMaxReplyBytes = 1 << 20;
// The time-out setting is clamped to a day (so it never overflows as milliseconds).
constexpr int kMaxTransferTimeoutSeconds = UploadSettings::kMaxTransferTimeoutSeconds;
// A request must be over within its transfer time-out plus the time its body needs at this
// slowest acceptable rate: a server trickling its reply cannot hold a session.
constexpr qint64 kSlowestBytesPerSecond = 16 * 1024;
// Set by guardReply's timer just before it aborts a reply, so that errorText and acceptedReply can
// tell this abort from others.
const char kOverdueProperty[] = "quorvelReplyOverdue";

// A body that is not a JSON object gives an empty object, so callers need no parse error path:
// "success" then reads as false and the reply counts as a refusal.
QJsonObject replyObject(QNetworkReply* reply)
{
    return QJsonDocument::fromJson(BoundedReply::body(reply)).object();
}

// The name goes into the header unescaped, so it must be a plain literal; values travel in the
// body as UTF-8 and need no quoting.
QHttpPart textPart(const QByteArray& name, const QString& value)
{
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=\"" + name + "\"");
    part.setBody(value.toUtf8());
    return part;
}

// A file name as the value of a quoted header parameter.
QByteArray quoted(const QString& name)
{
    QByteArray bytes = name.toUtf8();
    // The backslash is replaced first, or those added before quotes would be doubled: a"b becomes
    // a\"b. A line break would end the header line, so it becomes a space.
    bytes.replace('\\', "\\\\").replace('"', "\\\"").replace('\r', ' ').replace('\n', ' ');
    return bytes;
}

} // namespace

// Created on the first call and never deleted. As a QObject it belongs to the thread that makes
// that call, and so does its network manager.
DataUploader* DataUploader::instance()
{
    static DataUploader* uploader = new DataUploader;
    return uploader;
}

DataUploader::DataUploader() : network(new QNetworkAccessManager(this)) {}

// Request paths begin with a slash, so one trailing slash of the address is dropped to avoid a
// doubled one.
void DataUploader::setServerUrl(const QString& url)
{
    serverUrl = url.endsWith(QLatin1Char('/')) ? url.chopped(1) : url;
}

void DataUploader::setAuthKey(const QString& key) { authKey = key; }

void DataUploader::setTransferTimeout(int seconds)
{
    // The lower bound matters as well: Qt takes a transfer time-out of 0 as none at all, so 0 or a
    // negative setting becomes 1 second.
    transferTimeoutSeconds = qBound(1, seconds, kMaxTransferTimeoutSeconds);
}

// Bounds a reply in size and in total time; the request's own transfer time-out only notices a
// connection that has gone quiet. With a time-out of 30 s and a body of 16 MiB the limit is 30,000
// + 16,777,216 * 1000 / 16,384 = 1,054,000 ms.
void DataUploader::guardReply(QNetworkReply* reply, qint64 uploadBytes)
{
    BoundedReply::limit(reply, kMaxReplyBytes);
    const qint64 overallMs =
        qint64(transferTimeoutSeconds) * 1000 + qMax<qint64>(0, uploadBytes) * 1000 / kSlowestBytesPerSecond;
    // Owned by the reply, so the timer goes with it and cannot fire for a deleted one.
    auto* overall = new QTimer(reply);
    overall->setSingleShot(true);
    connect(overall, &QTimer::timeout, reply, [reply] {
        // Must come before abort(), which emits finished: the handlers run at that moment and read
        // the property.
        reply->setProperty(kOverdueProperty, true);
        reply->abort();
    });
    // QTimer takes an int, so a very large body is capped at about 24.8 days instead of
    // overflowing.
    overall->start(int(qMin<qint64>(overallMs, std::numeric_limits<int>::max())));
}

// Lower-case hex SHA-256 of the key directly followed by the decimal seconds. The same seconds
// must be sent along, or the receiver cannot recompute the hash.
QString DataUploader::authHash(const QString& key, qint64 seconds)
{
    return QString::fromLatin1(
        QCryptographicHash::hash((key + QString::number(seconds)).toUtf8(), QCryptographicHash::Sha256).toHex());
}

QNetworkRequest DataUploader::makeRequest(const QString& path) const
{
    QNetworkRequest request(QUrl(serverUrl + path, QUrl::TolerantMode));
    request.setTransferTimeout(int(qMin<qint64>(qint64(transferTimeoutSeconds) * 1000, std::numeric_limits<int>::max())));
    // A redirect would re-send patient data to an address nobody checked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

// The clock is read once, so the hash and the timestamp sent beside it always match. These fields
// go with init requests; chunk and complete requests identify themselves by the upload token.
QJsonObject DataUploader::authFields() const
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return {{QStringLiteral("auth_hash"), authHash(authKey, now)}, {QStringLiteral("auth_timestamp"), now}};
}

// Posts a JSON body under the current session number; the caller connects finished. The reply is
// not kept in currentReply, so reset does not abort it: after a cancel it runs on and its handler
// drops it through isCurrent.
QNetworkReply* DataUploader::postJson(const QString& path, const QJsonObject& body)
{
    QNetworkRequest request = makeRequest(path);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Indented);
    QNetworkReply* reply = network->post(request, bytes);
    reply->setProperty(kSessionProperty, session);
    guardReply(reply, bytes.size());
    return reply;
}

// Handlers ask this before they touch session state, and again after emitting a signal. If session
// 4 is cancelled and session 5 started, a late reply stamped 4 fails the comparison although an
// upload is running.
bool DataUploader::isCurrent(QNetworkReply* reply) const
{
    return uploading && !cancelled && reply->property(kSessionProperty).toULongLong() == session;
}

// The order counts: a reply aborted by guardReply's timer also carries OperationCanceledError, so
// the overdue mark is tested before the general time-out text.
QString DataUploader::errorText(QNetworkReply* reply) const
{
    if (BoundedReply::tooLarge(reply))
        return tr("服务器回复过大 (超过 %1 字节)").arg(kMaxReplyBytes);
    if (reply->property(kOverdueProperty).toBool())
        return tr("请求超时：服务器未在时限内完成回复");
    if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
        return tr("连接超时：服务器 %1 秒内没有响应").arg(transferTimeoutSeconds);
    return reply->errorString();
}

void DataUploader::startUpload(const UploadTask& newTask)
{
    // The running session and lastUnsent stay as they are; just the new request is turned down.
    if (uploading) {
        Q_EMIT uploadFailed(tr("已有贡献任务正在进行"));
        return;
    }
    if (serverUrl.isEmpty() || authKey.isEmpty()) {
        Q_EMIT uploadFailed(tr("服务器配置未完成，请检查设置"));
        return;
    }
    // Everything that should go is named before anything goes.
    QList<QueueEntry> entries;
    const QList<QPair<const QStringList*, QString>> lists = {{&newTask.dicomFiles, QStringLiteral("dicom")},
                                                             {&newTask.volumeFiles, QStringLiteral("volume")},
                                                             {&newTask.maskFiles, QStringLiteral("mask")},
                                                             {&newTask.companionFiles, QStringLiteral("companion")}};
    for (const auto& [list, type] : lists)
        for (const QString& path : *list)
            entries.append({path, type});
    // An empty path marks the metadata entry, whose content is taken from the task when its turn
    // comes. It is queued last, after the files.
    if (!newTask.metaData.isEmpty())
        entries.append({QString(), QStringLiteral("meta")});

    // Each file is opened once before any request goes out, so a missing or locked file stops the
    // task before the service has created a session. A directory is refused too, by isFile().
    QStringList unreadable;
    for (const QueueEntry& entry : entries) {
        if (entry.path.isEmpty())
            continue;
        QFile probe(entry.path);
        if (!QFileInfo(entry.path).isFile() || !probe.open(QIODevice::ReadOnly))
            unreadable << entry.path;
    }
    const QString addressProblem = UploadSettings::checkUploadAddress(serverUrl);
    if (!addressProblem.isEmpty() || !unreadable.isEmpty()) {
        // Nothing has been sent at this point, so the whole queue counts as unsent, the readable
        // files included.
        lastUnsent.clear();
        for (const QueueEntry& entry : entries)
            lastUnsent << entryName(entry);
        if (!addressProblem.isEmpty()) {
            log(LogManager::Error, QStringLiteral("[DataUploader] %1").arg(addressProblem));
            Q_EMIT uploadFailed(addressProblem);
            return;
        }
        for (const QString& path : unreadable)
            log(LogManager::Error, QStringLiteral("[DataUploader] 无法打开文件: %1").arg(path));
        Q_EMIT uploadFailed(tr("以下 %1 个文件无法读取，未开始贡献:\n%2").arg(unreadable.size()).arg(unreadable.join(QLatin1Char('\n'))));
        return;
    }

    task = newTask;
    // Raised before the first post, because postJson stamps the reply with this number.
    ++session;
    uploading = true;
    cancelled = false;
    currentIndex = 0;
    bytesDone = 0;
    totalBytes = task.totalSize();
    queue = entries;
    lastUnsent.clear();
    log(LogManager::Info, QStringLiteral("[DataUploader] 开始上传任务: %1个文件, 总计 %2 MB")
                              .arg(queue.size())
                              .arg(double(totalBytes) / 1048576.0, 0, 'f', 2));

    QJsonObject body = authFields();
    body.insert(QStringLiteral("patient_id"), task.patientId);
    body.insert(QStringLiteral("patient_name"), task.patientName);
    body.insert(QStringLiteral("study_description"), task.studyDescription);
    body.insert(QStringLiteral("series_description"), task.seriesDescription);
    body.insert(QStringLiteral("modality"), task.modality);
    // These counts add up to the queue's size, which onCompleteFinished compares with the
    // service's own count: 120 dicom files, 1 mask and the metadata make 122.
    body.insert(QStringLiteral("expected_files"),
                QJsonObject{{QStringLiteral("dicom"), int(task.dicomFiles.size())},
                            {QStringLiteral("volume"), int(task.volumeFiles.size())},
                            {QStringLiteral("mask"), int(task.maskFiles.size())},
                            {QStringLiteral("companion"), int(task.companionFiles.size())},
                            {QStringLiteral("meta"), task.metaData.isEmpty() ? 0 : 1}});
    body.insert(QStringLiteral("anonymized"), task.anonymized);
    body.insert(QStringLiteral("anon_level"), task.anonLevel);
    QNetworkReply* reply = postJson(QStringLiteral("/api/upload/init"), body);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onInitFinished(reply); });
}

void DataUploader::onInitFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    if (!isCurrent(reply))
        return;
    QJsonObject result;
    if (!acceptedReply(reply, tr("初始化贡献失败: %1"), tr("服务器拒绝: %1"), QString(), result))
        return;
    dataId = result.value(QStringLiteral("data_id")).toString();
    uploadToken = result.value(QStringLiteral("upload_token")).toString();
    // Later requests must carry both values, so a successful answer lacking either one still ends
    // the session.
    if (dataId.isEmpty() || uploadToken.isEmpty()) {
        fail(tr("初始化贡献失败: %1").arg(tr("服务器回复缺少 data_id 或 upload_token")));
        return;
    }
    log(LogManager::Info, QStringLiteral("[DataUploader] 上传会话创建成功: %1").arg(dataId));
    Q_EMIT uploadStarted(dataId);
    if (!isCurrent(reply)) // a receiver may have cancelled
        return;
    currentIndex = 0;
    sendNextFile();
}

// Returns true with `result` filled, or calls fail() and returns false. After false the session is
// already reset and uploadFailed emitted, so the caller must simply return.
bool DataUploader::acceptedReply(QNetworkReply* reply, const QString& networkFailure, const QString& refusal,
                                 const QString& fileName, QJsonObject& result)
{
    // Appended after arg() has run, so a file name containing "%1" is not taken for a placeholder.
    const QString suffix = fileName.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(fileName);
    if (reply->error() != QNetworkReply::NoError || BoundedReply::tooLarge(reply) ||
        reply->property(kOverdueProperty).toBool()) {
        fail(networkFailure.arg(errorText(reply)) + suffix);
        return false;
    }
    // Only a 2xx answer is an answer of the service (a redirect is not followed).
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) {
        fail(networkFailure.arg(tr("HTTP状态 %1").arg(status)) + suffix);
        return false;
    }
    result = replyObject(reply);
    // toBool() gives false for a missing or non-boolean value, so a "success" sent as text or as a
    // number is a refusal.
    if (result.value(QStringLiteral("success")).toBool() != true) {
        fail(refusal.arg(result.value(QStringLiteral("error")).toString()) + suffix);
        return false;
    }
    return true;
}

QString DataUploader::entryName(const QueueEntry& entry) const
{
    return entry.path.isEmpty() ? kMetaFileName : entry.path;
}

// Sends the entry at currentIndex, or the completion request once the index has reached the end.
// An empty queue therefore goes straight from init to complete.
void DataUploader::sendNextFile()
{
    if (cancelled || !uploading)
        return;
    if (currentIndex >= queue.size()) {
        sendComplete();
        return;
    }
    const QueueEntry entry = queue.at(currentIndex);
    if (entry.path.isEmpty()) {
        auto* buffer = new QBuffer;
        // The data are set before the buffer is opened, since QBuffer does not allow setData()
        // while open.
        buffer->setData(task.metaData.toUtf8());
        buffer->open(QIODevice::ReadOnly);
        sendFile(entry, buffer, kMetaFileName);
        return;
    }
    auto* file = new QFile(entry.path);
    // Opened again because the file may have changed since startUpload probed it. Failing here
    // lists this entry and those behind it as unsent.
    if (!file->open(QIODevice::ReadOnly)) {
        log(LogManager::Error, QStringLiteral("[DataUploader] 无法打开文件: %1").arg(entry.path));
        delete file;
        fail(tr("无法读取文件，贡献已中止: %1").arg(entry.path));
        return;
    }
    sendFile(entry, file, QFileInfo(entry.path).fileName());
}

void DataUploader::sendFile(const QueueEntry& entry, QIODevice* body, const QString& fileName)
{
    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    multiPart->append(textPart("upload_token", uploadToken));
    multiPart->append(textPart("data_id", dataId));
    multiPart->append(textPart("file_type", entry.fileType));
    multiPart->append(textPart("file_name", fileName));
    QHttpPart filePart;
    filePart.setRawHeader("Content-Disposition", "form-data; name=\"file\"; filename=\"" + quoted(fileName) + "\"");
    filePart.setRawHeader("Content-Type", "application/octet-stream");
    filePart.setBodyDevice(body);
    multiPart->append(filePart);
    // setBodyDevice() does not take ownership. The device belongs to the multipart and that in
    // turn to the reply, so deleting the reply frees all three, and not before the network layer
    // has finished reading.
    body->setParent(multiPart);
    const qint64 size = body->size();

    QNetworkReply* reply = network->post(makeRequest(QStringLiteral("/api/upload/chunk")), multiPart);
    multiPart->setParent(reply);
    reply->setProperty(kSessionProperty, session);
    guardReply(reply, size);
    currentFile = body;
    currentReply = reply;
    connect(reply, &QNetworkReply::uploadProgress, this, [this, reply](qint64 sent, qint64 total) {
        // Reports without a known total are skipped. The file number is one-based, and bytesDone
        // holds the sizes of the files already finished.
        if (total > 0 && isCurrent(reply))
            Q_EMIT uploadProgress(currentIndex + 1, int(queue.size()), bytesDone + sent, totalBytes);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, size] { onFileFinished(reply, size); });
}

void DataUploader::onFileFinished(QNetworkReply* reply, qint64 size)
{
    reply->deleteLater();
    // Cleared before anything can reach reset(), which would otherwise abort a reply that has
    // already finished. The comparison keeps a late reply from clearing the pointer of a newer
    // one.
    if (currentReply == reply)
        currentReply = nullptr;
    if (!isCurrent(reply))
        return;
    bytesDone += size;
    if (currentFile) {
        currentFile->close();
        currentFile = nullptr;
    }
    // Taken before acceptedReply, which on failure empties the queue.
    const QString name = entryName(queue.at(currentIndex));
    QJsonObject result;
    if (!acceptedReply(reply, tr("文件贡献失败: %1"), tr("服务器错误: %1"), name, result))
        return;
    Q_EMIT fileUploaded(result.value(QStringLiteral("file_name")).toString(), currentIndex + 1, int(queue.size()));
    // A receiver of fileUploaded may have cancelled, or even started another task; going on would
    // then advance the new session's index.
    if (!isCurrent(reply))
        return;
    ++currentIndex;
    sendNextFile();
}

// The index has passed the last entry here, so a failure from now on leaves lastUnsent empty: the
// files themselves were accepted.
void DataUploader::sendComplete()
{
    QNetworkReply* reply = postJson(QStringLiteral("/api/upload/complete"),
                                    {{QStringLiteral("upload_token"), uploadToken}, {QStringLiteral("data_id"), dataId}});
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onCompleteFinished(reply); });
}

void DataUploader::onCompleteFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    if (!isCurrent(reply))
        return;
    QJsonObject result;
    if (!acceptedReply(reply, tr("完成贡献失败: %1"), tr("服务器错误: %1"), QString(), result))
        return;
    // The server must have received every file this session sent.
    const int received = result.value(QStringLiteral("files_received")).toInt(-1);
    if (received != int(queue.size())) {
        fail(tr("完成贡献失败: %1").arg(tr("服务器收到 %1 个文件，已发送 %2 个").arg(received).arg(queue.size())));
        return;
    }
    log(LogManager::Info, QStringLiteral("[DataUploader] 上传完成: %1, 共 %2 个文件")
                              .arg(dataId)
                              .arg(result.value(QStringLiteral("files_received")).toInt()));
    lastUnsent.clear();
    // Comes before the signal, so a receiver can start the next task at once. reset leaves dataId
    // in place for the signal.
    reset();
    Q_EMIT uploadCompleted(dataId, result);
}

void DataUploader::fail(const QString& error)
{
    // Collected before reset() empties the queue, and starting with the entry that failed: with 5
    // entries and a failure at index 2, entries 2, 3 and 4 are listed.
    lastUnsent.clear();
    for (int i = currentIndex; i < queue.size(); ++i)
        lastUnsent << entryName(queue.at(i));
    log(LogManager::Error, QStringLiteral("[DataUploader] %1").arg(error));
    reset();
    Q_EMIT uploadFailed(error);
}

// Ends the session's transfer and clears its counters. It leaves lastUnsent and `cancelled` alone;
// the callers set those.
void DataUploader::reset()
{
    uploading = false;
    if (QNetworkReply* reply = currentReply.data()) {
        currentReply = nullptr;
        // abort() emits finished, and onFileFinished must not run for a session that is being torn
        // down. Since that handler would have deleted the reply, it is done here instead.
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        // The file goes with the reply's body, which the network layer may still touch
        // while it winds the aborted request down.
        reply->deleteLater();
    } else if (currentFile) {
        currentFile->close();
    }
    currentFile = nullptr;
    queue.clear();
    currentIndex = 0;
    bytesDone = 0;
    totalBytes = 0;
}

// Does nothing, and emits nothing, when no upload runs. The file in transit counts as unsent,
// because its reply was never accepted.
void DataUploader::cancelUpload()
{
    if (!uploading)
        return;
    cancelled = true;
    lastUnsent.clear();
    for (int i = currentIndex; i < queue.size(); ++i)
        lastUnsent << entryName(queue.at(i));
    reset();
    log(LogManager::Info, QStringLiteral("[DataUploader] 上传已取消"));
    Q_EMIT uploadCancelled();
}

// Sends an init request that expects no files and ignores the id and token it brings. It neither
// reads nor changes the session's state. The callback runs once: immediately when the settings are
// refused, otherwise when the reply finishes.
void DataUploader::testConnection(TestCallback callback)
{
    if (serverUrl.isEmpty() || authKey.isEmpty()) {
        callback(false, tr("服务器地址或认证密钥未配置"));
        return;
    }
    if (const QString problem = UploadSettings::checkUploadAddress(serverUrl); !problem.isEmpty()) {
        callback(false, problem);
        return;
    }
    QJsonObject body = authFields();
    body.insert(QStringLiteral("patient_id"), QStringLiteral("test"));
    body.insert(QStringLiteral("expected_files"), QJsonObject{{QStringLiteral("dicom"), 0}});
    QNetworkRequest request = makeRequest(QStringLiteral("/api/upload/init"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Indented);
    QNetworkReply* reply = network->post(request, bytes);
    // The same bounds as a session's requests: an endless or trickling reply ends the test.
    guardReply(reply, bytes.size());
    connect(reply, &QNetworkReply::finished, this, [this, reply, callback = std::move(callback)] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError || BoundedReply::tooLarge(reply) ||
            reply->property(kOverdueProperty).toBool()) {
            callback(false, tr("连接服务器失败: %1").arg(errorText(reply)));
            return;
        }
        // Only a 2xx answer is the service's (a redirect's body proves nothing).
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status > 299) {
            callback(false, tr("连接服务器失败: %1").arg(tr("HTTP状态 %1").arg(status)));
            return;
        }
        const QJsonObject result = replyObject(reply);
        if (result.value(QStringLiteral("success")).toBool() == true) {
            callback(true, tr("连接成功"));
            return;
        }
        const QString error = result.value(QStringLiteral("error")).toString();
        // The wording of the service's error, in any letter case, decides whether the user is told
        // that the key is wrong or is shown the error itself.
        if (error.contains(QLatin1String("authentication"), Qt::CaseInsensitive)
            || error.contains(QLatin1String("Invalid"), Qt::CaseInsensitive))
            callback(false, tr("认证密钥无效"));
        else
            callback(false, tr("服务器返回错误: %1").arg(error));
    });
}
