// The loopback stand-in of the data-collection and update services (upload_server.py), run as a
// child process for one test: its behaviour per endpoint is set through control requests and
// every request it received can be read back.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QUrl>

#include <functional>

namespace zerova::test {

class UploadTestServer
{
public:
    // Starts the server recording into `recordDir` (created); `discard` keeps no bodies.
    explicit UploadTestServer(const QString& recordDir, bool discard = false);
    ~UploadTestServer();

    bool isRunning() const { return port > 0; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    // Merges `state` into the server's state (see upload_server.py).
    bool control(const QJsonObject& state);
    QJsonArray records();
    bool reset();

private:
    QJsonObject post(const QString& path, const QJsonObject& body);

    QProcess process;
    int port = 0;
};

// Records the addresses the program asks the desktop to open (install it with
// QDesktopServices::setUrlHandler for the schemes of interest).
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

// Presses the button with `text` of the next message box (300 ms from now), after saving a
// picture of it as `screenshot` when given.
void answerNextBox(const QString& text, const QString& screenshot = {});

// This process's memory: the resident size now and its peak since the last resetPeakMemory()
// (kB, from /proc/self/status; -1 when unknown).
qint64 residentKb();
qint64 peakResidentKb();
void resetPeakMemory();

// Runs the event loop until `done` holds or `timeoutMs` passed; returns `done()`.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000);
// The value of a recorded part's header (case-insensitive name), or empty.
QString partHeader(const QJsonObject& part, const QString& name);
// The records of one path ("/api/upload/chunk", ...).
QJsonArray recordsOf(const QJsonArray& records, const QString& pathEnd);

} // namespace zerova::test
