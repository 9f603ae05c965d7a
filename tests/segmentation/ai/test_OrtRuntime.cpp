// The runtime layer: every table slot the engine uses, checked by creating, querying and running
// a real (tiny) model, and the failures the runtime reports with their codes.
#include "AITestSupport.h"
#include "OrtObjects.h"
#include "OrtPoolAllocator.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace aitest;

namespace {

std::shared_ptr<ort::Env> makeEnv()
{
    return std::make_shared<ort::Env>(ort::LogWarning, "Quorvel-AI");
}

ort::SessionOptions& defaultOptions()
{
    static ort::SessionOptions options;
    static bool configured = false;
    if (!configured) {
        options.setIntraOpThreads(1);
        options.setGraphOptimizationLevel(ort::kGraphOptimizationAll);
        options.setLogSeverityLevel(ort::LogError);
        configured = true;
    }
    return options;
}

int failureCode(const std::function<void()>& call)
{
    try {
        call();
    } catch (const ort::Exception& e) {
        EXPECT_STRNE(e.what(), "");
        return e.code();
    }
    return ort::Ok;
}

} // namespace

TEST(OrtRuntime, ReportsVersionAndRunsAModelOpenedFromAChinesePath)
{
    ASSERT_FALSE(modelsDir().isEmpty());
    EXPECT_TRUE(ort::versionString().startsWith("1.")) << ort::versionString().toStdString();

    const QString path = QDir::currentPath() + QStringLiteral("/模型 文件夹/编码器.onnx");
    ASSERT_TRUE(copyFile(modelPath("lite_medsam/lite_medsam_encoder.onnx"), path));
    EXPECT_EQ(ort::toOrtPath(path), path.toUtf8());

    const auto env = makeEnv();
    ort::Session session(env, path, defaultOptions());
    EXPECT_EQ(session.inputCount(), 1u);
    EXPECT_EQ(session.outputCount(), 1u);
    EXPECT_EQ(session.inputNames(), std::vector<std::string>{"input_image"});
    EXPECT_EQ(session.outputNames(), std::vector<std::string>{"image_embeddings"});
    EXPECT_EQ(session.inputShape(0), (std::vector<int64_t>{1, 3, 256, 256}));
    EXPECT_EQ(session.outputShape(0), (std::vector<int64_t>{1, 256, 64, 64}));

    // Channel 0 holds a ramp; the encoder keeps it (space-to-depth by 4, tiled 16 times).
    std::vector<float> input(3 * 256 * 256, -5.0f);
    for (int i = 0; i < 256 * 256; ++i)
        input[i] = static_cast<float>(i % 1000);
    const ort::MemoryInfo memory = ort::MemoryInfo::cpu();
    std::vector<ort::Value> inputs;
    inputs.push_back(ort::Value::tensor(memory, input.data(), input.size(), {1, 3, 256, 256}));
    EXPECT_TRUE(inputs[0].isTensor());
    EXPECT_EQ(inputs[0].elementType(), ort::ElementFloat);
    const std::vector<ort::Value> outputs = session.run({"input_image"}, inputs, {"image_embeddings"});
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].shape(), (std::vector<int64_t>{1, 256, 64, 64}));
    EXPECT_EQ(outputs[0].elementCount(), 256u * 64 * 64);
    const float* out = outputs[0].floatData();
    for (int block : {0, 5, 15, 16 + 7, 255})
        for (int h : {0, 13, 63})
            for (int w : {0, 40, 63}) {
                const int b = block % 16;
                const int y = h * 4 + b / 4, x = w * 4 + b % 4;
                EXPECT_EQ(out[(block * 64 + h) * 64 + w], input[y * 256 + x]) << block << " " << h << " " << w;
            }

    const std::vector<int32_t> labels{2, 3, 1};
    const ort::Value intTensor = ort::Value::tensor(memory, labels.data(), labels.size(), {1, 3});
    EXPECT_EQ(intTensor.elementType(), ort::ElementInt32);
    EXPECT_EQ(intTensor.shape(), (std::vector<int64_t>{1, 3}));
    EXPECT_THROW(intTensor.floatData(), ort::Exception);
}

TEST(OrtRuntime, RunsIntoTheSameCallerOutputBufferRunAfterRun)
{
    ASSERT_FALSE(modelsDir().isEmpty());
    const auto env = makeEnv();
    ort::Session session(env, modelPath("lite_medsam/lite_medsam_encoder.onnx"), defaultOptions());
    const ort::MemoryInfo memory = ort::MemoryInfo::cpu();
    std::vector<float> input(3 * 256 * 256);
    std::vector<float> output(256 * 64 * 64, -1.0f);
    std::vector<ort::Value> inputs, outputs;
    inputs.push_back(ort::Value::tensor(memory, input.data(), input.size(), {1, 3, 256, 256}));
    outputs.push_back(ort::Value::outputTensor(memory, output.data(), output.size(), {1, 256, 64, 64}));
    // Block 0 of the encoder's output is the input's channel 0 sampled at every fourth pixel.
    for (float offset : {100.0f, 7.0f}) {
        for (int i = 0; i < 256 * 256; ++i)
            input[i] = offset + static_cast<float>(i % 997);
        session.runInto({"input_image"}, inputs, {"image_embeddings"}, outputs);
        for (int h : {0, 21, 63})
            for (int w : {0, 40, 63})
                ASSERT_EQ(output[h * 64 + w], input[(h * 4) * 256 + w * 4]) << offset << " " << h << " " << w;
    }

    // An output of another shape, or none, is refused.
    std::vector<ort::Value> wrong;
    wrong.push_back(ort::Value::outputTensor(memory, output.data(), output.size(), {1, 64, 64, 256}));
    EXPECT_NE(failureCode([&] { session.runInto({"input_image"}, inputs, {"image_embeddings"}, wrong); }), ort::Ok);
    std::vector<ort::Value> empty(1);
    EXPECT_EQ(failureCode([&] { session.runInto({"input_image"}, inputs, {"image_embeddings"}, empty); }),
              ort::InvalidArgument);
}

TEST(OrtRuntime, PoolAllocatorServesRunsAlikeAndGivesItsBlocksBackAfterTheBatch)
{
    ASSERT_FALSE(modelsDir().isEmpty());
    const auto env = makeEnv();
    const ort::MemoryInfo memory = ort::MemoryInfo::cpu();
    std::vector<float> image(3 * 512 * 512);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<float>(i % 1013) / 1013.0f;
    std::vector<ort::Value> inputs;
    inputs.push_back(ort::Value::tensor(memory, image.data(), image.size(), {1, 3, 512, 512}));
    // backbone_fpn_0: 256 x 128 x 128 floats (16 MiB), allocated by the session for the caller.
    const auto runOnce = [&](const ort::Session& session) {
        const std::vector<ort::Value> out = session.run({"image"}, inputs, {"backbone_fpn_0"});
        return std::vector<float>(out[0].floatData(), out[0].floatData() + out[0].elementCount());
    };
    const ort::Session plain(env, modelPath(kSam2Encoder), defaultOptions());
    const std::vector<float> expected = runOnce(plain);
    ASSERT_EQ(expected.size(), size_t(256) * 128 * 128);
    {
        const ort::PoolAllocator::Scope scope(*env);
        ASSERT_TRUE(scope.active());
        ort::SessionOptions options;
        options.setIntraOpThreads(1);
        options.setLogSeverityLevel(ort::LogError);
        scope.apply(options);
        const ort::Session pooled(env, modelPath(kSam2Encoder), options);
        EXPECT_EQ(runOnce(pooled), expected);
        // The output and the working tensors came back to the pool ...
        const size_t kept = ort::PoolAllocator::keptBytes();
        EXPECT_GE(kept, size_t(16) << 20);
        // ... and serve the next run: nothing more is kept.
        EXPECT_EQ(runOnce(pooled), expected);
        EXPECT_EQ(ort::PoolAllocator::keptBytes(), kept);
    }
    // The batch is over: the kept blocks went back to the system, sessions without the pool run.
    EXPECT_EQ(ort::PoolAllocator::keptBytes(), 0u);
    EXPECT_EQ(runOnce(plain), expected);
}

TEST(OrtRuntime, FailuresCarryTheRuntimesCodeAndMessage)
{
    ASSERT_FALSE(modelsDir().isEmpty());
    const auto env = makeEnv();
    EXPECT_EQ(failureCode([&] { ort::Session(env, QDir::currentPath() + "/missing.onnx", defaultOptions()); }),
              ort::NoSuchFile);

    QFile damaged(QDir::currentPath() + "/damaged.onnx");
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray(200, '\x07'));
    damaged.close();
    const int damagedCode = failureCode([&] { ort::Session(env, damaged.fileName(), defaultOptions()); });
    EXPECT_NE(damagedCode, ort::Ok);

    ort::Session session(env, modelPath("lite_medsam/lite_medsam_encoder.onnx"), defaultOptions());
    const ort::MemoryInfo memory = ort::MemoryInfo::cpu();
    std::vector<float> input(3 * 256 * 256, 0.0f);
    std::vector<ort::Value> inputs;
    inputs.push_back(ort::Value::tensor(memory, input.data(), input.size(), {1, 3, 256, 256}));
    EXPECT_EQ(failureCode([&] { session.run({"no_such_input"}, inputs, {"image_embeddings"}); }),
              ort::InvalidArgument);

    // A buffer that does not fill its shape is refused before the runtime sees it.
    EXPECT_EQ(failureCode([&] { ort::Value::tensor(memory, input.data(), 10, {1, 3, 256, 256}); }),
              ort::InvalidArgument);
}

// Makes an environment and opens a model in a home folder of its own (the argument). Its
// environment is a workstation's: no switch set, and none of the variables by which the runtime
// recognises a build machine (where it sends nothing anyway).
ZEROVA_TEST_CHILD(runtimeInAHomeOfItsOwn)
{
    for (const char* name : {"ORT_DISABLE_TELEMETRY", "CI", "GITHUB_ACTIONS", "TF_BUILD", "JENKINS_URL"})
        qunsetenv(name);
    qputenv("HOME", args.value(0).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (args.value(0) + "/.cache").toLocal8Bit());
    const auto env = makeEnv();
    ort::Session session(env, modelPath("lite_medsam/lite_medsam_encoder.onnx"), defaultOptions());
    return session.inputCount() == 1 ? 0 : 1;
}

// The runtime as shipped keeps an identifier of the machine in the user's cache folder
// (".cache/Microsoft/DeveloperTools/.onnxruntime/deviceid", beside the reports it has yet to
// send) and reports its use to its maker, unless its switch says no. The environment the engine
// makes leaves nothing of the kind. (The case of a site that sets the switch otherwise is not
// run: the runtime would send its reports from the test machine.)
TEST(OrtRuntime, KeepsNoIdentifierOfTheMachineAndSendsNoReports)
{
    ASSERT_FALSE(modelsDir().isEmpty());
    const QString home = QDir::currentPath() + QStringLiteral("/a home");
    ASSERT_TRUE(QDir().mkpath(home + "/.cache"));
    const auto result = zerova::test::runChild(QStringLiteral("runtimeInAHomeOfItsOwn"), {home});
    ASSERT_EQ(result.exitCode, 0) << result.stdErr.toStdString();
    QStringList kept;
    QDirIterator it(home, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QStringLiteral("onnxruntime"), Qt::CaseInsensitive) || path.endsWith("/deviceid"))
            kept << path;
    }
    EXPECT_TRUE(kept.isEmpty()) << kept.join('\n').toStdString();
}

#ifdef AI_PROBE_MODULE
TEST(OrtRuntime, AModuleInPluginsFindsTheRuntimeOneFolderUp)
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(AI_PROBE_MODULE)});
    ASSERT_TRUE(ldd.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    const QString expected = QFileInfo(QStringLiteral(AI_PROBE_MODULE)).absolutePath() + "/../libonnxruntime.so.1";
    EXPECT_TRUE(out.contains("libonnxruntime.so.1 => " + expected)) << out.toStdString();
}
#endif
