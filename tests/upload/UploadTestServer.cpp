#include "UploadTestServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>

#include <functional>

namespace zerova::test {

void answerNextBox(const QString& text, const QString& screenshot)
{
    // Call this before the box opens: a modal box blocks its caller, so the press must come from a
    // timer that the box's own event loop runs. When no message box is active by then, nothing is
    // pressed.
    QTimer::singleShot(300, [text, screenshot] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (!screenshot.isEmpty())
            box->grab().save(screenshot);
        for (QAbstractButton* button : box->buttons())
            if (button->text() == text)
                button->click();
    });
}

UploadTestServer::UploadTestServer(const QString& recordDir, bool discard)
{
    QDir().mkpath(recordDir);
    QStringList args{QStringLiteral(ZEROVA_SOURCE_DIR "/tests/upload/upload_server.py"), recordDir};
    if (discard)
        args << QStringLiteral("--discard");
    // Errors go straight to the test's own error output, which leaves standard output to the port
    // line.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("/usr/bin/python3"), args);
    if (!process.waitForStarted(10000))
        return;
    QByteArray line;
    QElapsedTimer timer;
    timer.start();
    // The line may come in pieces, so they are gathered until a newline or until 15 s have passed.
    while (!line.contains('\n') && timer.elapsed() < 15000) {
        process.waitForReadyRead(500);
        line += process.readAllStandardOutput();
    }
    // "PORT 40123" gives 40123. With other text the port stays 0 and isRunning() is false.
    if (line.startsWith("PORT "))
        port = line.mid(5).trimmed().toInt();
}

UploadTestServer::~UploadTestServer()
{
    process.kill();
    process.waitForFinished(5000);
}

QJsonObject UploadTestServer::post(const QString& path, const QJsonObject& body)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(baseUrl() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = network.post(request, QJsonDocument(body).toJson());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // A body that is not a JSON object gives an empty one, so control() and reset() then return
    // false.
    const QJsonObject result = QJsonDocument::fromJson(reply->readAll()).object();
    delete reply;
    return result;
}

bool UploadTestServer::control(const QJsonObject& state)
{
    return post(QStringLiteral("/_control"), state).value(QStringLiteral("success")).toBool();
}

bool UploadTestServer::reset() { return post(QStringLiteral("/_reset"), {}).value(QStringLiteral("success")).toBool(); }

QJsonArray UploadTestServer::records()
{
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(baseUrl() + QStringLiteral("/_records"))));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonArray result = QJsonDocument::fromJson(reply->readAll()).array();
    delete reply;
    return result;
}

namespace {

qint64 statusKb(const QByteArray& key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The colon keeps a longer key with the same beginning from matching. "VmRSS:   1234 kB"
        // becomes "1234 kB" and then 1234.
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

qint64 residentKb() { return statusKb("VmRSS"); }
qint64 peakResidentKb() { return statusKb("VmHWM"); }

void resetPeakMemory()
{
    // Linux then lowers VmHWM to the present resident size; if the file cannot be opened, the old
    // peak stays.
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // `done` is called repeatedly and once more at the end, so it must bear repetition; a
    // condition met in the last round still counts.
    while (!done() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

QString partHeader(const QJsonObject& part, const QString& name)
{
    for (const QJsonValue& header : part.value(QStringLiteral("headers")).toArray()) {
        const QJsonArray pair = header.toArray();
        if (pair.at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            return pair.at(1).toString();
    }
    return {};
}

QJsonArray recordsOf(const QJsonArray& records, const QString& pathEnd)
{
    // Compares the end of the path only, so "/chunk" finds "/api/upload/chunk".
    QJsonArray result;
    for (const QJsonValue& record : records)
        if (record.toObject().value(QStringLiteral("path")).toString().endsWith(pathEnd))
            result.append(record);
    return result;
}

} // namespace zerova::test
