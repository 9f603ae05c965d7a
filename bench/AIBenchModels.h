// The AI benchmarks' stand-in models, written once per run by the tests' make_test_models.py
// into a temporary folder (laid out as an "ai_models" folder), and their event-loop probe.
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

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


} // namespace aibench
