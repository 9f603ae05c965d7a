// The upload protocol client against the loopback stand-in server: what a session sends (init
// keys and authentication, the five parts of each file with their exact headers, the bodies byte
// for byte, the metadata, complete), how refusals, HTTP errors, dropped connections and stalls
// end a session, cancelling with a late reply after a new start, and files that cannot be read.
#include "UploadTestServer.h"

#include "upload/DataUploader.h"
#include "upload/UploadSettings.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace zerova::test;

namespace {

const QString kKey = QStringLiteral("test-key-0123456789ab");

// The same size and seed give the same bytes on every run. Missing parent folders are created, and
// the path is returned so that the call can stand inside a file list.
QString writeRandomFile(const QString& path, int size, quint32 seed)
{
    QDir().mkpath(QFileInfo(path).path());
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& byte : bytes)
        byte = char(generator.generate() & 0xff);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// Reads the file again at the time of the call, so the file must still be there and unchanged when
// a test compares hashes.
QString sha256Of(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

// The uploader is one instance for the whole process, so its address, key, time-out and any
// running session outlive a test. SetUp therefore sets all three anew against a fresh server, and
// TearDown cancels whatever a failed test left running.
class DataUploaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets a folder of its own below the current one, uploader/1, uploader/2 and so
        // on, so files and server records of different tests do not mix.
        folder = QDir::current().filePath(QStringLiteral("uploader/%1").arg(++counter));
        restartServer();
        ASSERT_TRUE(server->isRunning());
        uploader()->setAuthKey(kKey);
        uploader()->setTransferTimeout(60);
    }
    // A new server process; the old one's connections end with it (a refused endless reply's
    // connection would otherwise keep a core busy for the next cases).
    void restartServer()
    {
        // The old server must be gone before the new one is made, since both record into the same
        // folder. Without this line make_unique would start the new process first and the
        // assignment would end the old one only afterwards.
        server.reset();
        server = std::make_unique<UploadTestServer>(folder + QStringLiteral("/records"));
        // The address ends in a slash while the recorded path is expected as /api/upload/init, so
        // the tests also cover the joining of the two.
        uploader()->setServerUrl(server->baseUrl() + QStringLiteral("/"));
    }
    void TearDown() override
    {
        uploader()->cancelUpload();
    }
    static DataUploader* uploader() { return DataUploader::instance(); }

    // Four files go out for this task: two DICOM files, one mask and the metadata text. The seeds
    // differ, so bodies sent under the wrong name show up in the hashes, and the names with
    // Chinese characters and a space test the part headers. Each call writes the same files again,
    // which also restores one that a test removed.
    UploadTask makeTask()
    {
        UploadTask task;
        task.seriesId = QStringLiteral("1.2.3");
        task.patientId = QStringLiteral("P1");
        task.patientName = QStringLiteral("张三");
        task.studyDescription = QStringLiteral("Chest");
        task.seriesDescription = QStringLiteral("Axial");
        task.modality = QStringLiteral("CT");
        task.dicomFiles = {writeRandomFile(folder + QStringLiteral("/a/IM1.dcm"), 70000, 1),
                           writeRandomFile(folder + QStringLiteral("/b/影像 2.dcm"), 1000, 2)};
        task.maskFiles = {writeRandomFile(folder + QStringLiteral("/m/mask_0_肝.nii.gz"), 5000, 3)};
        task.metaData = QStringLiteral("{\"masks\": [\"肝\"]}");
        task.anonymized = true;
        task.anonLevel = 2;
        return task;
    }

    // Runs a session to its end; the name of the signal that ended it.
    QString run(const UploadTask& task, int timeoutMs = 20000)
    {
        // Both spies must exist before startUpload, which can emit uploadFailed before it returns,
        // as it does when a session is already running.
        QSignalSpy completed(uploader(), &DataUploader::uploadCompleted);
        QSignalSpy failed(uploader(), &DataUploader::uploadFailed);
        uploader()->startUpload(task);
        waitFor([&] { return !completed.isEmpty() || !failed.isEmpty(); }, timeoutMs);
        lastError = failed.isEmpty() ? QString() : failed.first().first().toString();
        // "none" means that the time ran out with the session still open, which sets a hang apart
        // from a reported failure. lastError is empty unless uploadFailed came.
        return !completed.isEmpty() ? QStringLiteral("completed") : !failed.isEmpty() ? QStringLiteral("failed") : QStringLiteral("none");
    }

    static inline int counter = 0;
    QString folder;
    QString lastError;
    std::unique_ptr<UploadTestServer> server;
};

} // namespace

// Follows one complete session through the server's records. The order of the records matters:
// init first, then the files in the order DICOM, mask, metadata, and complete last.
TEST_F(DataUploaderTest, SessionSendsAnnouncedFilesWithExactPartsAndBodies)
{
    const UploadTask task = makeTask();
    QSignalSpy started(uploader(), &DataUploader::uploadStarted);
    QSignalSpy uploaded(uploader(), &DataUploader::fileUploaded);
    QSignalSpy progress(uploader(), &DataUploader::uploadProgress);
    // Taken before and after the run, the two times enclose the stamp the client puts into init,
    // so the check needs no fixed clock.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    ASSERT_EQ(run(task), QStringLiteral("completed")) << lastError.toStdString();
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    const QJsonArray records = server->records();
    ASSERT_EQ(records.size(), 6); // init, 4 files (2 DICOM, 1 mask, the metadata), complete
    const QJsonObject init = records[0].toObject();
    EXPECT_EQ(init.value(QStringLiteral("path")).toString(), QStringLiteral("/api/upload/init"));
    const QJsonObject body = init.value(QStringLiteral("json")).toObject();
    const qint64 stamp = body.value(QStringLiteral("auth_timestamp")).toInteger();
    EXPECT_TRUE(stamp >= before && stamp <= after);
    // The expected hash is the SHA-256, in hex, of the key followed directly by the stamp's
    // decimal digits; for a stamp of 42 the hashed text is the key and then "42".
    EXPECT_EQ(body.value(QStringLiteral("auth_hash")).toString(),
              QString::fromLatin1(QCryptographicHash::hash((kKey + QString::number(stamp)).toUtf8(),
                                                           QCryptographicHash::Sha256).toHex()));
    EXPECT_FALSE(QJsonDocument(body).toJson().contains(kKey.toUtf8())) << "the key itself never travels";
    EXPECT_EQ(body.value(QStringLiteral("patient_name")).toString(), QStringLiteral("张三"));
    EXPECT_EQ(body.value(QStringLiteral("modality")).toString(), QStringLiteral("CT"));
    EXPECT_EQ(body.value(QStringLiteral("anonymized")), QJsonValue(true));
    EXPECT_EQ(body.value(QStringLiteral("anon_level")), QJsonValue(2));
    // The counts add up to the four files sent: 2 + 0 + 1 + 0 + 1. The metadata is announced as a
    // file of its own although it exists only as a string in the task. Kinds with no files must be
    // present as 0, because whole objects are compared.
    EXPECT_EQ(body.value(QStringLiteral("expected_files")).toObject(),
              (QJsonObject{{QStringLiteral("dicom"), 2}, {QStringLiteral("volume"), 0}, {QStringLiteral("mask"), 1},
                           {QStringLiteral("companion"), 0}, {QStringLiteral("meta"), 1}}));
    // partHeader looks for a "headers" member, so the request's own headers are wrapped in an
    // object to use the same lookup.
    EXPECT_EQ(partHeader(QJsonObject{{QStringLiteral("headers"), init.value(QStringLiteral("headers"))}},
                         QStringLiteral("Content-Type")),
              QStringLiteral("application/json"));

    const QStringList types{QStringLiteral("dicom"), QStringLiteral("dicom"), QStringLiteral("mask"), QStringLiteral("meta")};
    // The empty path marks the metadata, which has no file on disk: its name is then the fixed
    // mask_meta.json and its hash is taken from the task's string.
    const QStringList paths{task.dicomFiles[0], task.dicomFiles[1], task.maskFiles[0], QString()};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Record 0 is init, so file i is found in record i + 1.
        const QJsonObject chunk = records[i + 1].toObject();
        EXPECT_EQ(chunk.value(QStringLiteral("path")).toString(), QStringLiteral("/api/upload/chunk"));
        const QJsonArray parts = chunk.value(QStringLiteral("parts")).toArray();
        ASSERT_EQ(parts.size(), 5);
        const QString name = paths[i].isEmpty() ? QStringLiteral("mask_meta.json") : QFileInfo(paths[i]).fileName();
        const QStringList names{QStringLiteral("upload_token"), QStringLiteral("data_id"), QStringLiteral("file_type"),
                                QStringLiteral("file_name")};
        // T1 and D1 are the token and data id expected for the first session on a server; SetUp
        // has just started this one, so no earlier session can have shifted them.
        const QStringList values{QStringLiteral("T1"), QStringLiteral("D1"), types[i], name};
        for (int p = 0; p < 4; ++p) {
            const QJsonObject part = parts[p].toObject();
            EXPECT_EQ(part.value(QStringLiteral("headers")).toArray().size(), 1) << "only Content-Disposition";
            EXPECT_EQ(partHeader(part, QStringLiteral("Content-Disposition")),
                      QStringLiteral("form-data; name=\"%1\"").arg(names[p]));
            EXPECT_EQ(part.value(QStringLiteral("text")).toString(), values[p]);
        }
        // The file's content is the fifth part, after the four text fields; the order of the parts
        // is checked along with their content.
        const QJsonObject file = parts[4].toObject();
        EXPECT_EQ(partHeader(file, QStringLiteral("Content-Disposition")),
                  QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(name));
        EXPECT_EQ(partHeader(file, QStringLiteral("Content-Type")), QStringLiteral("application/octet-stream"));
        const QString expected = paths[i].isEmpty()
                                     ? QString::fromLatin1(QCryptographicHash::hash(task.metaData.toUtf8(), QCryptographicHash::Sha256).toHex())
                                     : sha256Of(paths[i]);
        // The server records a hash of the body it received, which is compared with the source, so
        // a single changed or missing byte fails here.
        EXPECT_EQ(file.value(QStringLiteral("sha256")).toString(), expected);
    }
    const QJsonObject complete = records[5].toObject().value(QStringLiteral("json")).toObject();
    // Comparing the whole object also catches an additional field in the complete request.
    EXPECT_EQ(complete, (QJsonObject{{QStringLiteral("upload_token"), QStringLiteral("T1")}, {QStringLiteral("data_id"), QStringLiteral("D1")}}));

    EXPECT_EQ(started.size(), 1);
    ASSERT_EQ(uploaded.size(), 4);
    EXPECT_EQ(uploaded.last().at(1).toInt(), 4);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().at(0).toInt(), 4);
    EXPECT_GE(progress.last().at(2).toLongLong(), task.totalSize());
    EXPECT_TRUE(uploader()->unsentFiles().isEmpty());
    EXPECT_FALSE(uploader()->isUploading());
}

// Runs a full session per case on the same server and uploader, so each pass also shows that a
// failed session leaves the uploader ready for the next start.
TEST_F(DataUploaderTest, EveryServerFailureEndsTheSessionWithItsMessage)
{
    struct Case {
        const char* endpoint;
        const char* mode;
        const char* message; // start of the uploadFailed text
        int unsent;          // files named as not sent
    };
    // A failure at init or at the first chunk leaves all four files unsent. At complete the files
    // have already been accepted, so none is named, although the session still fails.
    const Case cases[] = {
        {"init", "refuse", "服务器拒绝: refused by test server", 4},
        {"init", "error500", "初始化贡献失败: ", 4},
        {"chunk", "refuse", "服务器错误: refused by test server", 4},
        {"chunk", "drop", "文件贡献失败: ", 4},
        {"chunk", "error500", "文件贡献失败: ", 4},
        {"complete", "error500", "完成贡献失败: ", 0},
        {"complete", "refuse", "服务器错误: refused by test server", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.endpoint) + " " + c.mode);
        // The server keeps its state between cases, so all three endpoints are put back to accept
        // each time. The case's own entry comes last because a repeated key replaces the earlier
        // value: for "chunk" with "drop", init and complete accept and chunk drops.
        ASSERT_TRUE(server->control({{QStringLiteral("init"), QStringLiteral("accept")},
                                     {QStringLiteral("chunk"), QStringLiteral("accept")},
                                     {QStringLiteral("complete"), QStringLiteral("accept")},
                                     {QString::fromLatin1(c.endpoint), QString::fromLatin1(c.mode)}}));
        EXPECT_EQ(run(makeTask()), QStringLiteral("failed"));
        EXPECT_TRUE(lastError.startsWith(QString::fromUtf8(c.message))) << lastError.toStdString();
        EXPECT_FALSE(lastError.contains(QStringLiteral("body error text"))) << "an HTTP error is the network layer's";
        EXPECT_EQ(uploader()->unsentFiles().size(), c.unsent);
        EXPECT_FALSE(uploader()->isUploading());
    }
}

// A server that takes a request and never answers must end the session through the client's own
// time-out, here one second.
TEST_F(DataUploaderTest, StalledServerEndsInTheTransferTimeout)
{
    uploader()->setTransferTimeout(1);
    // The second pass sets init back to accept, since the session has to get past it to reach the
    // stalled chunk.
    for (const char* endpoint : {"init", "chunk"}) {
        SCOPED_TRACE(endpoint);
        ASSERT_TRUE(server->control({{QStringLiteral("init"), QStringLiteral("accept")},
                                     {QStringLiteral("chunk"), QStringLiteral("accept")},
                                     {QString::fromLatin1(endpoint), QStringLiteral("stall")}}));
        QElapsedTimer timer;
        timer.start();
        // The wait of 15 s is longer than the 10 s allowed below, so a late failure is told apart
        // from none at all.
        EXPECT_EQ(run(makeTask(), 15000), QStringLiteral("failed"));
        EXPECT_TRUE(lastError.contains(QStringLiteral("超时"))) << lastError.toStdString();
        EXPECT_LT(timer.elapsed(), 10000);
    }
}

namespace {

// What the server has written of its endless reply (-1: no endless reply was asked for).
// Qt's HTTP layer may go on reading a refused reply's connection in the background until the
// server stops (nothing it reads is kept), so this is how far the server got, not where the
// client stopped.
qint64 endlessBytesWritten(UploadTestServer& server)
{
    const QJsonArray endless = recordsOf(server.records(), QStringLiteral("/_endless"));
    return endless.isEmpty() ? -1 : endless.last().toObject().value(QStringLiteral("written")).toInteger();
}

// The bound of a reply body, and how much this process may grow while an endless reply is
// refused: the bound and the network thread's small read-ahead (1 to 4 MB seen on loopback).
// A network thread reading ahead without bound held 57 to 97 MB here before the GUI thread saw
// the bound passed, a body read without bound gigabytes.
constexpr qint64 kReplyBound = 1 << 20;
// This limit is in kB while kReplyBound is in bytes: 8 << 10 is 8192 kB, or 8 MB, against a bound
// of 1048576 bytes, or 1 MB. The second figure also stands in the expected messages, so a change
// of the client's bound must be made in both places.
constexpr qint64 kMostGrowthKb = 8 << 10;

} // namespace

// Covers replies that arrive but must not be believed: too long, too slow, redirected, lacking an
// id or token, or reporting a wrong number of files. Each must fail the session with a message
// that names the step.
TEST_F(DataUploaderTest, UntrueOrUnboundedRepliesFailTheSession)
{
    struct Case {
        const char* endpoint;
        const char* mode;
        int filesReceived; // what complete reports, -1: the real count
        const char* message;
    };
    // The last two cases leave every endpoint accepting and change only the reported count: 0 or 2
    // received against 3 sent. A success reply alone is therefore not enough to complete a
    // session.
    const Case cases[] = {
        {"init", "endless", -1, "初始化贡献失败: 服务器回复过大 (超过 1048576 字节)"},
        {"chunk", "endless", -1, "文件贡献失败: 服务器回复过大 (超过 1048576 字节)"},
        {"complete", "endless", -1, "完成贡献失败: 服务器回复过大 (超过 1048576 字节)"},
        {"init", "trickle", -1, "初始化贡献失败: 请求超时：服务器未在时限内完成回复"},
        {"complete", "trickle", -1, "完成贡献失败: 请求超时：服务器未在时限内完成回复"},
        {"init", "redirect", -1, "初始化贡献失败: HTTP状态 302"},
        {"chunk", "redirect", -1, "文件贡献失败: HTTP状态 302"},
        {"complete", "redirect", -1, "完成贡献失败: HTTP状态 302"},
        {"init", "no_data_id", -1, "初始化贡献失败: 服务器回复缺少 data_id 或 upload_token"},
        {"init", "no_token", -1, "初始化贡献失败: 服务器回复缺少 data_id 或 upload_token"},
        {"complete", "accept", 0, "完成贡献失败: 服务器收到 0 个文件，已发送 3 个"},
        {"complete", "accept", 2, "完成贡献失败: 服务器收到 2 个文件，已发送 3 个"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.endpoint) + " " + c.mode + " " + std::to_string(c.filesReceived));
        ASSERT_TRUE(server->reset());
        // The state is merged, so files_received is written in every case: a JSON null brings back
        // the real count. As the endpoint's own mode comes last, it overrides the accept above it.
        ASSERT_TRUE(server->control({{QStringLiteral("init"), QStringLiteral("accept")},
                                     {QStringLiteral("chunk"), QStringLiteral("accept")},
                                     {QStringLiteral("complete"), QStringLiteral("accept")},
                                     {QStringLiteral("files_received"),
                                      c.filesReceived < 0 ? QJsonValue() : QJsonValue(c.filesReceived)},
                                     {QString::fromLatin1(c.endpoint), QString::fromLatin1(c.mode)}}));
        // The overall limit of a small request is then 3 s; the trickle sends a byte a second,
        // which the transfer time-out alone (no byte for 3 s) never trips.
        uploader()->setTransferTimeout(QByteArray(c.mode) == "trickle" ? 3 : 30);
        UploadTask task = makeTask();
        task.metaData.clear(); // three files
        QSignalSpy started(uploader(), &DataUploader::uploadStarted);
        // Read after the task's files are written, so memory used to prepare them is already in
        // the starting value. The peak is then reset so that an earlier, higher one cannot be
        // counted as growth of this run.
        const qint64 residentBefore = residentKb();
        resetPeakMemory();
        EXPECT_EQ(run(task), QStringLiteral("failed"));
        // Uses the peak and not the size at the end, since a buffer freed before the session
        // failed would otherwise go unnoticed. A start of 90000 kB and a peak of 93000 kB give
        // 3000 kB, which is below the limit of 8192.
        const qint64 growthKb = peakResidentKb() - residentBefore;
        EXPECT_TRUE(lastError.startsWith(QString::fromUtf8(c.message))) << lastError.toStdString();
        EXPECT_FALSE(uploader()->isUploading());
        if (QByteArray(c.endpoint) == "init")
            EXPECT_TRUE(started.isEmpty()) << "a session the server did not open is not started";
        if (QByteArray(c.mode) == "endless") {
            // The server got past the bound and the client refused there instead of buffering
            // what came.
            EXPECT_GT(endlessBytesWritten(*server), kReplyBound);
            // Growth is checked for the endless replies only; the line printed below shows how
            // near a passing run came to the limit.
            EXPECT_LT(growthKb, kMostGrowthKb);
            std::printf("%s endless: peak growth %lld kB\n", c.endpoint, growthKb);
            restartServer();
        }
    }
}

// The connection test must apply the same reply limits as a session. It is steered through the
// mode of the init endpoint, the only one set here.
TEST_F(DataUploaderTest, ConnectionTestRefusesUntrueOrUnboundedReplies)
{
    const struct {
        const char* mode;
        const char* message;
    } cases[] = {
        {"endless", "连接服务器失败: 服务器回复过大 (超过 1048576 字节)"},
        {"trickle", "连接服务器失败: 请求超时：服务器未在时限内完成回复"},
        {"redirect", "连接服务器失败: HTTP状态 302"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(server->reset());
        ASSERT_TRUE(server->control({{QStringLiteral("init"), QString::fromLatin1(c.mode)}}));
        uploader()->setTransferTimeout(QByteArray(c.mode) == "trickle" ? 3 : 30);
        struct Answer {
            bool done = false;
            // Starts as true, so the check for false further down can pass only through a value
            // the callback wrote.
            bool ok = true;
            QString message;
        };
        // Shared: a late answer must not write into a finished test.
        const auto answer = std::make_shared<Answer>();
        // The callback holds its own reference to the answer, so the object lives on even if the
        // wait below gives up and the loop body is left.
        uploader()->testConnection([answer](bool success, const QString& text) {
            answer->done = true;
            answer->ok = success;
            answer->message = text;
        });
        const qint64 residentBefore = residentKb();
        resetPeakMemory();
        ASSERT_TRUE(waitFor([&] { return answer->done; }, 20000));
        const qint64 growthKb = peakResidentKb() - residentBefore;
        EXPECT_FALSE(answer->ok);
        // The whole text must match here, unlike in the session cases, which compare only its
        // beginning.
        EXPECT_EQ(answer->message, QString::fromUtf8(c.message));
        if (QByteArray(c.mode) == "endless") {
            EXPECT_GT(endlessBytesWritten(*server), kReplyBound);
            EXPECT_LT(growthKb, kMostGrowthKb);
            restartServer();
        }
    }
}

// Seconds are easily turned into milliseconds that no longer fit an int, so the limit is checked
// where the setting is read and again where the uploader takes it. Real requests then show that
// the clamped value works as a time-out.
TEST_F(DataUploaderTest, AHugeTimeOutSettingIsClampedAndRequestsStillRun)
{
    {
        // The inner block ends the settings object, whose destructor writes the value out before
        // it is read back through UploadSettings.
        QSettings settings(QStringLiteral("Quorvel"), QStringLiteral("Upload"));
        // The largest 32-bit int: it can be read as a number of seconds, but a thousand times as
        // much would overflow.
        settings.setValue(QStringLiteral("transferTimeout"), 2147483647);
    }
    EXPECT_EQ(UploadSettings::transferTimeoutSeconds(), UploadSettings::kMaxTransferTimeoutSeconds);
    {
        QSettings settings(QStringLiteral("Quorvel"), QStringLiteral("Upload"));
        // This number does not even fit a 32-bit int, and it is stored as text. It must still come
        // out as the maximum, not as the default of a value that could not be read.
        settings.setValue(QStringLiteral("transferTimeout"), QStringLiteral("99999999999"));
    }
    EXPECT_EQ(UploadSettings::transferTimeoutSeconds(), UploadSettings::kMaxTransferTimeoutSeconds);
    uploader()->setTransferTimeout(2147483647);
    EXPECT_EQ(uploader()->transferTimeout(), UploadSettings::kMaxTransferTimeoutSeconds);
    uploader()->setTransferTimeout(UploadSettings::transferTimeoutSeconds());
    EXPECT_EQ(uploader()->transferTimeout(), UploadSettings::kMaxTransferTimeoutSeconds);

    // No time-out overflowed to nothing: a session runs to its end ...
    EXPECT_EQ(run(makeTask()), QStringLiteral("completed")) << lastError.toStdString();
    // ... and a request the server holds is still waited for, not failed at once.
    ASSERT_TRUE(server->control({{QStringLiteral("init"), QStringLiteral("stall")}}));
    QSignalSpy failed(uploader(), &DataUploader::uploadFailed);
    uploader()->startUpload(makeTask());
    // Here the time running out is the good outcome: the wait takes its full 2 s, and a failure
    // within it means that the time-out fired far too early.
    waitFor([&] { return !failed.isEmpty(); }, 2000);
    // The text after << is evaluated only when the check fails, that is, when the spy has an
    // entry; first() on an empty list would not be allowed.
    EXPECT_TRUE(failed.isEmpty()) << failed.first().first().toString().toStdString();
    EXPECT_TRUE(uploader()->isUploading());
    uploader()->cancelUpload();
    // Stored settings outlast the test within this process's home folder, and
    // StoredSettingsAreOwnerOnlyWithDefaults expects the default of 60 s, so the key is removed
    // again.
    QSettings(QStringLiteral("Quorvel"), QStringLiteral("Upload")).remove(QStringLiteral("transferTimeout"));
}

TEST_F(DataUploaderTest, CancelDuringInitThenNewStartIgnoresTheLateReply)
{
    // Holds the first init reply back for 1.5 s, long enough to cancel and start again before it
    // comes. The wait of 2.5 s near the end is longer than this delay, so the late reply falls
    // inside the test; the two values belong together.
    ASSERT_TRUE(server->control({{QStringLiteral("init_delay"), 1.5}}));
    QSignalSpy cancelled(uploader(), &DataUploader::uploadCancelled);
    QSignalSpy started(uploader(), &DataUploader::uploadStarted);
    QSignalSpy uploaded(uploader(), &DataUploader::fileUploaded);
    uploader()->startUpload(makeTask());
    // Cancelling only after the server has recorded the request makes sure that there is a reply
    // under way which can arrive late.
    ASSERT_TRUE(waitFor([&] { return server->records().size() == 1; }));
    uploader()->cancelUpload();
    EXPECT_EQ(cancelled.size(), 1) << "cancelled at once, not when the reply comes";
    EXPECT_FALSE(uploader()->isUploading());

    // Only the delay for new requests is lifted, so the second session runs at once.
    ASSERT_TRUE(server->control({{QStringLiteral("init_delay"), 0}}));
    UploadTask second = makeTask();
    // The second task has three files, not four, so the counts below tell the two sessions apart.
    second.dicomFiles.removeLast();
    EXPECT_EQ(run(second), QStringLiteral("completed")) << lastError.toStdString();
    // Let the first session's init reply arrive, too.
    waitFor([] { return false; }, 2500);
    // Just one start is reported in all: the first session was cancelled before its init was
    // answered, and its late reply must not announce it after all.
    ASSERT_EQ(started.size(), 1);
    const QString dataId = started.first().first().toString();
    const QJsonArray chunks = recordsOf(server->records(), QStringLiteral("/chunk"));
    EXPECT_EQ(chunks.size(), 3);
    // Element 1 of the parts is the data_id field. Each chunk must carry the id of the session
    // that was started, or files would have gone to the cancelled one.
    for (const QJsonValue& chunk : chunks)
        EXPECT_EQ(chunk.toObject().value(QStringLiteral("parts")).toArray()[1].toObject().value(QStringLiteral("text")).toString(), dataId);
    EXPECT_EQ(uploaded.size(), 3);
}

// The files are checked before the first request, so one that cannot be read stops the session
// before the server hears of it.
TEST_F(DataUploaderTest, UnreadableFilesAreNamedAndNothingIsSent)
{
    UploadTask task = makeTask();
    const QString missing = folder + QStringLiteral("/gone.dcm");
    const QString locked = writeRandomFile(folder + QStringLiteral("/locked.dcm"), 10, 9);
    // Takes away every permission, so the file exists but opening it fails for an ordinary user;
    // it stands beside one that is missing altogether.
    QFile::setPermissions(locked, QFileDevice::Permissions());
    task.dicomFiles << missing << locked;
    EXPECT_EQ(run(task), QStringLiteral("failed"));
    EXPECT_TRUE(lastError.contains(missing)) << lastError.toStdString();
    if (QFile(locked).open(QIODevice::ReadOnly) == false) // not when the tests run as root
        EXPECT_TRUE(lastError.contains(locked));
    EXPECT_TRUE(server->records().isEmpty());
    // The readable files count as unsent too, since the session ended before any was sent.
    EXPECT_EQ(uploader()->unsentFiles().size(), task.totalFileCount());
}

// Complements the check at the start: a file can also vanish while the session runs, and the
// session must then stop at it and not complete without it.
TEST_F(DataUploaderTest, FileRemovedAfterTheStartFailsTheSessionNamingIt)
{
    // The half second before the init reply is the time in which the file is removed, after the
    // start has checked it and before its turn to be sent.
    ASSERT_TRUE(server->control({{QStringLiteral("init_delay"), 0.5}}));
    const UploadTask task = makeTask();
    QSignalSpy completed(uploader(), &DataUploader::uploadCompleted);
    QSignalSpy failed(uploader(), &DataUploader::uploadFailed);
    QSignalSpy uploaded(uploader(), &DataUploader::fileUploaded);
    uploader()->startUpload(task);
    // A second start while one runs is refused and leaves the running one alone.
    uploader()->startUpload(task);
    // No events are handled between the second start and this line, so the refusal must be emitted
    // inside startUpload itself.
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.first().first().toString(), QStringLiteral("已有贡献任务正在进行"));
    ASSERT_TRUE(QFile::remove(task.dicomFiles[1]));
    // Waits for the second entry, as the first is the refusal above. A completed session also ends
    // the wait, so that a wrong success is reported at once and not after the time-out.
    ASSERT_TRUE(waitFor([&] { return failed.size() == 2 || !completed.isEmpty(); }));
    EXPECT_TRUE(completed.isEmpty());
    EXPECT_TRUE(failed.last().first().toString().contains(task.dicomFiles[1]));
    // Only dicomFiles[0] was sent; the removed file was next in line.
    EXPECT_EQ(uploaded.size(), 1);
    // The list keeps the sending order and begins with the file that failed, followed by those
    // whose turn never came.
    EXPECT_EQ(uploader()->unsentFiles(),
              (QStringList{task.dicomFiles[1], task.maskFiles[0], QStringLiteral("mask_meta.json")}));
    EXPECT_TRUE(recordsOf(server->records(), QStringLiteral("/complete")).isEmpty());
}

TEST_F(DataUploaderTest, ConnectionTestAndAddressRules)
{
    // The callback writes to locals of this lambda by reference, so it has to run before the wait
    // ends.
    auto test = [](QString* message) {
        bool done = false;
        bool ok = false;
        DataUploader::instance()->testConnection([&](bool success, const QString& text) {
            done = true;
            ok = success;
            *message = text;
        });
        waitFor([&] { return done; });
        return ok;
    };
    QString message;
    EXPECT_TRUE(test(&message));
    EXPECT_EQ(message, QStringLiteral("连接成功"));
    ASSERT_TRUE(server->control({{QStringLiteral("init"), QStringLiteral("refuse")}}));
    EXPECT_FALSE(test(&message));
    EXPECT_EQ(message, QStringLiteral("服务器返回错误: refused by test server"));

    // From here on the uploader no longer points at the test server, so the checks that need the
    // server must stand above. The next SetUp sets the address again. Plain http to a host that is
    // not this machine is refused, and the message has to mention https.
    uploader()->setServerUrl(QStringLiteral("http://192.0.2.10:8080"));
    EXPECT_FALSE(test(&message));
    EXPECT_TRUE(message.contains(QStringLiteral("https"))) << message.toStdString();

    // The rule shown by the table: https is accepted for a remote host, http only for this machine
    // by its name or its IPv4 or IPv6 loopback address. Another scheme is refused even on
    // loopback, as is text that is no URL.
    const QList<QPair<QString, bool>> addresses = {
        {QStringLiteral("https://collect.example.org/base"), true}, {QStringLiteral("http://127.0.0.1:9000"), true},
        {QStringLiteral("http://localhost:9000"), true},           {QStringLiteral("http://[::1]:9000"), true},
        {QStringLiteral("http://collect.example.org"), false},     {QStringLiteral("ftp://127.0.0.1"), false},
        {QStringLiteral("not a url"), false}};
    // checkUploadAddress returns the reason for a refusal, so an empty text means accepted.
    for (const auto& [address, accepted] : addresses)
        EXPECT_EQ(UploadSettings::checkUploadAddress(address).isEmpty(), accepted) << address.toStdString();
}

// Needs no server and so does not use the fixture. The first two checks expect that nothing is
// stored yet, so a test that stores upload settings has to remove them.
TEST(UploadSettingsTest, StoredSettingsAreOwnerOnlyWithDefaults)
{
    EXPECT_EQ(UploadSettings::transferTimeoutSeconds(), 60);
    EXPECT_TRUE(UploadSettings::uploadServerUrl().isEmpty());
    ASSERT_TRUE(UploadSettings::storeUpload(QStringLiteral("https://collect.example.org"), QStringLiteral("k"), 5));
    ASSERT_TRUE(UploadSettings::storeUpdate(QStringLiteral("http://127.0.0.1:1")));
    EXPECT_EQ(UploadSettings::transferTimeoutSeconds(), 5);
    EXPECT_EQ(UploadSettings::uploadAuthKey(), QStringLiteral("k"));
    // The two scopes are separate files, and the permissions of each are checked.
    for (const char* scope : {"Upload", "Update"}) {
        const QString path = QSettings(QStringLiteral("Quorvel"), QString::fromLatin1(scope)).fileName();
        // Gathers the six group and other bits; a single one of them set on the file makes the
        // check below fail.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                                | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        EXPECT_TRUE(QFileInfo(path).permissions() & QFileDevice::ReadOwner) << scope;
        EXPECT_FALSE(QFileInfo(path).permissions() & others) << scope;
    }
    // Puts back an empty address, an empty key and 60 s, the values the test found at its start,
    // for whatever runs later in this process.
    ASSERT_TRUE(UploadSettings::storeUpload(QString(), QString(), 60));
    ASSERT_TRUE(UploadSettings::storeUpdate(QString()));
}
