// The AI benchmarks' stand-in models, written once per run by the tests' make_test_models.py
// into a temporary folder (laid out as an "ai_models" folder), and their event-loop probe.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>

namespace aibench {

// The folder of the models; empty when the script failed.
inline const QString& modelsDir()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(ZEROVA_SOURCE_DIR "/tests/segmentation/ai/make_test_models.py"), dir.path()});
        return python.waitForFinished(120000) && python.exitCode() == 0 ? dir.path() : QString();
    }();
    return path;
}

// Longest gap between ticks of a timer on the GUI thread (the interval included): how long the
// event loop went without handling events while it ran.
class EventLoopProbe {
public:
    explicit EventLoopProbe(int intervalMs)
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(intervalMs);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
    }
    void start()
    {
        longest = 0;
        last = 0;
        clock.start();
        timer.start();
    }
    double stopMs()
    {
        timer.stop();
        return double(std::max(longest, clock.nsecsElapsed() - last)) / 1e6;
    }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
};

} // namespace aibench
