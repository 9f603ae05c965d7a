// A MedSAM2 stand-in decoder that takes about as long as asked on this machine, for benchmarks
// of what the program does while a slow model runs (the stand-ins of AIBenchModels.h answer in
// milliseconds; the real decoder takes about a second on a CPU). bench/scripts/
// make_slow_sam2_decoder.py adds a chain of matrix products to the stand-in, whose results stay
// the stand-in's; its length is found here by timing a chain of known length on ONNX Runtime
// with the AI engine's session settings (every core, full graph optimisation).
#pragma once

#include "OrtObjects.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace aibench {

inline bool runSlowDecoderScript(const QString& what, const QString& path, int products)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(ZEROVA_SOURCE_DIR "/bench/scripts/make_slow_sam2_decoder.py"),
                                                      what, path, QString::number(products)});
    return python.waitForFinished(120000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

// Milliseconds of one run of a chain of `products` (the fastest of a few runs after the first);
// negative when it could not be timed.
inline double chainMs(int products)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chain.onnx"));
    if (!dir.isValid() || !runSlowDecoderScript(QStringLiteral("chain"), path, products))
        return -1.0;
    try {
        auto env = std::make_shared<const ort::Env>(ort::LogError, "bench-chain");
        ort::SessionOptions options;
        options.setIntraOpThreads(std::max(1, QThread::idealThreadCount()));
        options.setGraphOptimizationLevel(ort::kGraphOptimizationAll);
        ort::Session session(env, path, options);
        const ort::MemoryInfo memory = ort::MemoryInfo::cpu();
        std::vector<float> x(256 * 1024, 0.01f);
        double best = -1.0;
        for (int run = 0; run < 4; ++run) {
            std::vector<ort::Value> inputs;
            inputs.push_back(ort::Value::tensor(memory, x.data(), x.size(), {256, 1024}));
            QElapsedTimer clock;
            clock.start();
            session.run({"x"}, inputs, {"y"});
            const double ms = double(clock.nsecsElapsed()) * 1e-6;
            if (run > 0)
                best = best < 0.0 ? ms : std::min(best, ms);
        }
        return best;
    } catch (const std::exception&) {
        return -1.0;
    }
}

// Rewrites the stand-in decoder at `decoderPath` so that a run takes about `ms` milliseconds
// here and now; the number of products added, 0 on failure.
inline int slowDownMedSAM2Decoder(const QString& decoderPath, double ms)
{
    constexpr int kProbe = 16;
    const double probeMs = chainMs(kProbe);
    if (probeMs <= 0.0)
        return 0;
    const int products = std::max(1, int(std::lround(ms / probeMs * kProbe)));
    return runSlowDecoderScript(QStringLiteral("decoder"), decoderPath, products) ? products : 0;
}

} // namespace aibench
