/*
 * Runs peer programs as child processes for the network tests and records log messages meanwhile.
 * The waits for tools and for echo replies go through one polling loop that keeps the calling
 * thread's events flowing, so work queued to that thread still gets done. Child processes and log
 * connections belong to objects that end them in their destructors, so a test that returns early
 * leaves neither behind.
 */
#include "NetworkTestSupport.h"
#include "TestSupport.h"

#include "foundation/LogManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QTcpServer>
#include <QThread>

#include <csignal>

namespace zerova::test {

int freePort()
{
    return unusedListenPort();
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // The condition is asked once more at the timeout, so one that came true during the last
        // pass still counts. It is checked at least once, even with a timeout of 0.
        if (timer.elapsed() > timeoutMs)
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

PeerProcess::~PeerProcess()
{
    stop();
}

bool PeerProcess::start(const QString& program, const QStringList& arguments, const QString& workingFolder)
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    if (!workingFolder.isEmpty())
        m_process->setWorkingDirectory(workingFolder);
    m_process->start(program, arguments);
    return m_process->waitForStarted(10000);
}

void PeerProcess::stop()
{
    if (!m_process)
        return;
    // SIGKILL cannot be ignored by the peer, and the wait collects its exit before the QProcess is
    // freed. A second stop() finds no process and returns.
    if (m_process->state() != QProcess::NotRunning) {
        const qint64 id = m_process->processId();
        if (id > 0)
            ::kill(pid_t(id), SIGKILL);
        m_process->waitForFinished(10000);
    }
    m_process.reset();
}

qint64 PeerProcess::pid() const
{
    return m_process ? m_process->processId() : 0;
}

bool PeerProcess::running() const
{
    return m_process && m_process->state() == QProcess::Running;
}

// Reading drains the buffer: each call returns only what arrived since the last one, standard
// error included.
QByteArray PeerProcess::output()
{
    return m_process ? m_process->readAll() : QByteArray();
}

bool runTool(const QString& program, const QStringList& arguments, QByteArray* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Events keep flowing meanwhile: the storage server's signals and the database's imports
    // are queued to this thread.
    const bool finished = waitFor([&] { return process.state() == QProcess::NotRunning; }, 60000);
    // A tool that overran its minute is ended before its output is read, so the caller still gets
    // what it wrote.
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    if (output)
        *output = process.readAll();
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

ScriptedPeer::ScriptedPeer(const QString& mode)
{
    // Process ID and counter keep folders apart between test programs and between peers of one
    // program: the second peer of process 4711 gets scripted-peer-4711-2.
    static int count = 0;
    m_folder = QDir::tempPath() + QStringLiteral("/scripted-peer-%1-%2").arg(QCoreApplication::applicationPid()).arg(++count);
    QDir().mkpath(m_folder);
    const QString portFile = m_folder + QStringLiteral("/port");
    m_process = std::make_unique<QProcess>();
    m_process->start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(ZEROVA_SOURCE_DIR "/tests/network/scripted_peer.py"), portFile, mode});
    // The script reports its port through this file, awaited for up to 200 x 50 ms = 10 s. Without
    // it the open fails and the port stays 0.
    for (int i = 0; i < 200 && !QFile::exists(portFile); ++i)
        QThread::msleep(50);
    QFile file(portFile);
    if (file.open(QIODevice::ReadOnly))
        m_port = file.readAll().trimmed().toInt();
}

ScriptedPeer::~ScriptedPeer()
{
    m_process->kill();
    m_process->waitForFinished(5000);
    QDir(m_folder).removeRecursively();
}

bool waitForEcho(const QString& aeTitle, int port, int timeoutMs)
{
    return waitFor(
        [&] {
            // Each try is a new echoscu that may block for 5 s, and the timeout is checked only
            // between tries, so the call can overrun timeoutMs by about that much.
            QProcess echo;
            echo.start(QStringLiteral("echoscu"),
                       {QStringLiteral("-aec"), aeTitle, QStringLiteral("127.0.0.1"), QString::number(port)});
            return echo.waitForFinished(5000) && echo.exitCode() == 0;
        },
        timeoutMs);
}

struct LogCapture::State
{
    QMutex mutex;
    QStringList lines;
    QList<QMetaObject::Connection> connections;
};

LogCapture::LogCapture() : m_state(std::make_shared<State>())
{
    // The slots hold the state weakly, so a message arriving while the capture goes away finds
    // either a live state or none.
    std::weak_ptr<State> weak = m_state;
    const auto record = [weak](const QString& message) {
        if (auto state = weak.lock()) {
            QMutexLocker lock(&state->mutex);
            state->lines.append(message);
        }
    };
    LogManager* logger = LogManager::instance();
    // Direct connections record in the thread that emits, without waiting for an event loop; this
    // is why the lines need the mutex.
    m_state->connections = {
        QObject::connect(logger, &LogManager::uiInfoMessage, logger, record, Qt::DirectConnection),
        QObject::connect(logger, &LogManager::uiWarningMessage, logger, record, Qt::DirectConnection),
        QObject::connect(logger, &LogManager::uiErrorMessage, logger, record, Qt::DirectConnection),
    };
}

LogCapture::~LogCapture()
{
    for (const auto& connection : std::as_const(m_state->connections))
        QObject::disconnect(connection);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->lines;
}

bool LogCapture::contains(const QString& text) const
{
    // Searches a copy, so logging threads are not held up meanwhile.
    const QStringList all = lines();
    return std::any_of(all.begin(), all.end(), [&](const QString& line) { return line.contains(text); });
}

} // namespace zerova::test
