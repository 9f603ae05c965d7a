// Peers and helpers of the network tests: real DICOM programs as child processes on 127.0.0.1
// and free ports, stopped by PID when the test ends.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace zerova::test {

// A TCP port that nothing listens on at the moment of the call (unusedListenPort: one that no
// outgoing connection takes meanwhile).
int freePort();

// Processes events until `condition` holds or `timeoutMs` passed; the condition's last value.
bool waitFor(const std::function<bool()>& condition, int timeoutMs);

// A peer program running as a child process; killed (by its PID) when the object goes.
class PeerProcess
{
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool start(const QString& program, const QStringList& arguments, const QString& workingFolder = QString());
    void stop();
    qint64 pid() const;
    bool running() const;
    QByteArray output();

private:
    std::unique_ptr<QProcess> m_process;
};

// scripted_peer.py on 127.0.0.1 in one of its modes (see the script), killed when the object
// goes; port() is 0 when it did not start.
class ScriptedPeer
{
public:
    explicit ScriptedPeer(const QString& mode);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;
    int port() const { return m_port; }

private:
    std::unique_ptr<QProcess> m_process;
    QString m_folder;
    int m_port = 0;
};

// Answers a C-ECHO with echoscu (called AE `aeTitle`) within `timeoutMs`.
bool waitForEcho(const QString& aeTitle, int port, int timeoutMs);
// Runs a DCMTK tool (or any program) to its end; false when it fails or takes over a minute.
bool runTool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr);

// Records every log line written with user-interface output while it exists.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString& text) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace zerova::test
