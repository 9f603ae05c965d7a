// The view model's AI workflow against the engine with the stand-in models (written by the AI
// tests' make_test_models.py): model loading texts, box, point and paint prompts with their
// texts and preview voxels on each plane, batch and per-slice propagation, organ extraction,
// the request-id rules (fresh ids for every prompt, stale answers dropped, slice answers
// checked) and a reset onto a smaller volume while a run is open.
#include "SegmentationViewModel.h"

#include "AITestSupport.h"
#include "MaskManager.h"
#include "OpenMpTeamWatch.h"

#include "data/DBVolume.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>

using namespace aitest;

namespace {

using VM = SegmentationViewModel;

// A bright box (HU 1000) in air: x 20 ... 40, y 10 ... 30, z 8 ... 24 of a 64 x 48 x 32 volume.
constexpr int kX = 64, kY = 48, kZ = 32;
const int kBright[6] = {20, 40, 10, 30, 8, 24};

bool bright(int x, int y, int z)
{
    return x >= kBright[0] && x <= kBright[1] && y >= kBright[2] && y <= kBright[3] && z >= kBright[4] &&
           z <= kBright[5];
}

vtkSmartPointer<vtkImageData> brightBox(int nx = kX, int ny = kY, int nz = kZ)
{
    auto image = makeVolume(nx, ny, nz, -1000);
    fillBox(image, kBright[0], kBright[1], kBright[2], kBright[3], kBright[4], kBright[5], 1000);
    return image;
}

// An "ai_models" folder holding the chosen families of stand-in models.
QString modelFolder(const QString& name, bool lite, bool sam2, bool organ)
{
    const QString dir = modelsDir() + QStringLiteral("/../installs/") + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    QStringList files;
    if (lite)
        files << kLiteEncoder << kLiteDecoder;
    if (sam2)
        files << kSam2Encoder << kSam2Decoder;
    if (organ)
        files << kOrgan;
    for (const QString& f : files)
        EXPECT_TRUE(copyFile(modelPath(f), dir + QLatin1Char('/') + f));
    return dir;
}

bool waitUntil(const std::function<bool()>& done, int ms = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QSignalSpy(qApp, &QObject::destroyed).wait(20);
    return done();
}

uint8_t at(vtkImageData* image, int x, int y, int z)
{
    return *static_cast<uint8_t*>(image->GetScalarPointer(x, y, z));
}

// Voxels of the preview outside slice `slice` of `plane`, and inside it.
std::pair<int, int> previewCounts(vtkImageData* preview, int plane, int slice)
{
    int outside = 0, inside = 0;
    int d[3];
    preview->GetDimensions(d);
    for (int z = 0; z < d[2]; ++z)
        for (int y = 0; y < d[1]; ++y)
            for (int x = 0; x < d[0]; ++x) {
                if (!at(preview, x, y, z))
                    continue;
                const int s = plane == 0 ? z : plane == 1 ? y : x;
                (s == slice ? inside : outside)++;
            }
    return {outside, inside};
}

struct Fixture {
    explicit Fixture(bool lite = true, bool sam2 = false, bool organ = false)
    {
        model.setDBVolume(&volume);
        loaded = model.loadAIModels(modelFolder(QStringLiteral("%1%2%3").arg(lite).arg(sam2).arg(organ), lite, sam2, organ));
        texts.clear();
    }
    QStringList allTexts() const
    {
        QStringList out;
        for (const auto& args : texts)
            out << args.at(0).toString();
        return out;
    }
    bool waitForText(const QString& text, int ms = 30000)
    {
        return waitUntil([&] { return allTexts().contains(text); }, ms);
    }
    // Accepts the preview as the panel does, so that propagation may start.
    void handPreviewToMaskManager()
    {
        model.maskManager()->addPreviewMask(model.aiPreview(), model.aiPreviewSlice());
    }
    // A box prompt on axial slice 16 answered and its preview accepted: propagation may start.
    bool previewAcceptedOnSlice16()
    {
        QSignalSpy ready(&model, &VM::aiPreviewReady);
        model.segmentByBox(0, 16, 15, 5, 45, 35);
        if (!waitFor(ready, 1))
            return false;
        handPreviewToMaskManager();
        return true;
    }

    vtkSmartPointer<vtkImageData> image = brightBox();
    DBVolume volume{image, nullptr};
    VM model;
    bool loaded = false;
    QSignalSpy texts{&model, &VM::statusMessage};
};

} // namespace

TEST(SegmentationViewModelAI, LoadingReportsWhichFamiliesAreReady)
{
    ASSERT_FALSE(modelsDir().isEmpty());
    struct Case {
        bool lite, sam2, organ, ready;
        QString text;
    };
    const Case cases[] = {
        {true, true, true, true, QStringLiteral("AI 就绪 · BBox:LiteMedSAM  Point/Paint/传播:MedSAM2  器官提取:就绪")},
        {true, false, false, true, QStringLiteral("AI 就绪 · 仅 LiteMedSAM（MedSAM2 不可用）")},
        {false, true, false, true, QStringLiteral("AI 就绪 · 仅 MedSAM2（LiteMedSAM 不可用）")},
        {false, false, true, false, QStringLiteral("AI 模型加载失败，请检查 ai_models/ 目录  器官提取:就绪")},
        {false, false, false, false, QStringLiteral("AI 模型加载失败，请检查 ai_models/ 目录")},
    };
    for (const Case& c : cases) {
        VM model;
        QSignalSpy texts(&model, &VM::statusMessage);
        EXPECT_EQ(model.loadAIModels(modelFolder(QStringLiteral("load"), c.lite, c.sam2, c.organ)), c.ready);
        ASSERT_FALSE(texts.isEmpty());
        EXPECT_EQ(texts.last().at(0).toString(), c.text);
        // A MedSAM2-only installation is ready for the AI tools.
        EXPECT_EQ(model.isAIReady(), c.lite || c.sam2 || c.organ); // the organ model makes the engine Ready
    }
}

TEST(SegmentationViewModelAI, PromptTableGivesItsTextsAndSlices)
{
    struct Case {
        const char* name;
        std::function<void(VM&)> act;
        QStringList texts; // in order, the first ones sent
        int slice;         // aiPreviewSlice afterwards (-1: no prompt stored)
    };
    QImage emptyPaint(kX, kY, QImage::Format_Grayscale8);
    emptyPaint.fill(0);
    const Case cases[] = {
        {"reversed box", [](VM& m) { m.segmentByBox(0, 16, 40, 30, 20, 10); },
         {"AI 编码当前层...", "AI 正在异步推理...", "AI 分割完成，请 [保留为新]、[合入当前] 或 [丢弃]"}, 16},
        {"one-pixel box", [](VM& m) { m.segmentByBox(0, 16, 20, 10, 20, 30); }, {"BBox 无效，请重新框选"}, -1},
        {"box beyond the slice", [](VM& m) { m.segmentByBox(0, 16, 70, 60, 90, 80); }, {"BBox 无效，请重新框选"}, -1},
        {"one point", [](VM& m) { m.segmentByPoints(0, 16, {QPointF(30, 20)}, {QPointF(60, 40)}); },
         {"AI 编码当前层...", "AI 编码当前层...", "LiteMedSAM 仅支持 BBox，负点将被忽略",
          "AI 正在异步推理 (BBox from Point)...", "AI 分割完成，请 [保留为新]、[合入当前] 或 [丢弃]"}, 16},
        {"no point", [](VM& m) { m.segmentByPoints(0, 16, {}, {QPointF(3, 3)}); }, {"请至少添加一个正点"}, -1},
        {"empty paint", [&](VM& m) { m.segmentByPaint(0, 16, emptyPaint, QImage()); }, {"涂抹区域无有效像素"}, -1},
        {"negative paint only", [&](VM& m) { m.segmentByPaint(0, 16, QImage(), emptyPaint); },
         {"请先使用左键涂抹正样本区域"}, -1},
        {"no paint", [](VM& m) { m.segmentByPaint(0, 16, QImage(), QImage()); }, {"请先涂抹目标区域"}, -1},
        {"slice beyond the plane", [](VM& m) { m.segmentByBox(0, 999, 15, 5, 45, 35); },
         {"AI 编码当前层...", "AI 正在异步推理...", "AI 分割完成，请 [保留为新]、[合入当前] 或 [丢弃]"}, kZ - 1},
        {"negative slice", [](VM& m) { m.segmentByBox(1, -4, 15, 5, 45, 30); },
         {"AI 编码当前层...", "AI 正在异步推理...", "AI 分割完成，请 [保留为新]、[合入当前] 或 [丢弃]"}, 0},
    };
    Fixture f;
    ASSERT_TRUE(f.loaded);
    for (const Case& c : cases) {
        f.model.discardAIResult();
        f.texts.clear();
        c.act(f.model);
        if (c.texts.size() > 1)
            ASSERT_TRUE(f.waitForText(c.texts.last())) << c.name << ": " << f.allTexts().join(" | ").toStdString();
        EXPECT_EQ(f.allTexts().mid(0, c.texts.size()), c.texts) << c.name << ": " << f.allTexts().join(" | ").toStdString();
        EXPECT_EQ(f.model.aiPreviewSlice(), c.slice) << c.name;
    }
    // Without models or volume.
    VM bare;
    QSignalSpy texts(&bare, &VM::statusMessage);
    bare.segmentByBox(0, 0, 0, 0, 5, 5);
    bare.segmentByPoints(0, 0, {QPointF(1, 1)}, {});
    bare.startPropagation(2);
    ASSERT_EQ(texts.count(), 3);
    EXPECT_EQ(texts.at(0).at(0).toString(), QStringLiteral("AI 模型未加载，请先加载模型"));
    EXPECT_EQ(texts.at(1).at(0).toString(), QStringLiteral("AI 模型未加载"));
    EXPECT_FALSE(bare.hasVolumeData());
    EXPECT_TRUE(f.model.hasVolumeData());

    // Discarding drops the preview once; without one it still resets the prompt and reports,
    // without the signal.
    QSignalSpy cleared(&f.model, &VM::aiPreviewCleared);
    f.model.discardAIResult();
    f.model.discardAIResult();
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(f.model.aiPreviewSlice(), -1);
    EXPECT_EQ(f.allTexts().last(), QStringLiteral("AI 分割结果已丢弃"));
}

TEST(SegmentationViewModelAI, BoxPromptsFillThePreviewOnTheirPlaneAndSlice)
{
    Fixture f;
    ASSERT_TRUE(f.loaded);
    struct Case {
        int plane, slice, xA, yA, xB, yB;
        int cx, cy, cz; // a voxel of the bright box on the slice
        int ox, oy, oz; // a bright voxel outside the box
    };
    // Plane 0: columns x, rows y. Plane 1: columns x, rows z. Plane 2: columns y, rows z.
    const Case cases[] = {
        {0, 16, 15, 5, 32, 35, 26, 20, 16, 38, 20, 16},
        {1, 20, 15, 4, 32, 28, 26, 20, 16, 38, 20, 16},
        {2, 30, 5, 4, 24, 28, 30, 15, 16, 30, 28, 16},
    };
    for (const Case& c : cases) {
        QSignalSpy ready(&f.model, &VM::aiPreviewReady);
        f.model.segmentByBox(c.plane, c.slice, c.xA, c.yA, c.xB, c.yB);
        ASSERT_TRUE(waitFor(ready, 1)) << c.plane;
        vtkImageData* preview = f.model.aiPreview();
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(f.model.aiPreviewPlane(), c.plane);
        const auto [outside, inside] = previewCounts(preview, c.plane, c.slice);
        EXPECT_EQ(outside, 0) << c.plane;
        EXPECT_GT(inside, 50) << c.plane;
        EXPECT_EQ(at(preview, c.cx, c.cy, c.cz), 1) << c.plane;
        EXPECT_EQ(at(preview, c.ox, c.oy, c.oz), 0) << c.plane;
        // Nothing set where the volume is dark.
        int d[3];
        preview->GetDimensions(d);
        int darkSet = 0;
        for (int z = 0; z < d[2]; ++z)
            for (int y = 0; y < d[1]; ++y)
                for (int x = 0; x < d[0]; ++x)
                    darkSet += at(preview, x, y, z) && !bright(x, y, z);
        EXPECT_LE(darkSet, 4 * (kX + kY)) << c.plane; // edge pixels of the resized logits at most
    }

    // An answer of another size than the slice is not written: the preview stays.
    vtkSmartPointer<vtkImageData> kept = f.model.aiPreview();
    auto tiny = vtkSmartPointer<vtkImageData>::New();
    tiny->SetDimensions(1, 1, 1);
    tiny->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    *static_cast<uint8_t*>(tiny->GetScalarPointer()) = 1;
    f.texts.clear();
    emit f.model.aiEngine()->inferenceFinished(f.model.aiEngine()->reserveRequestId(), tiny, 30);
    EXPECT_EQ(f.model.aiPreview(), kept.Get());
    EXPECT_EQ(f.allTexts(), QStringList{QStringLiteral("AI 推理返回空结果")});

    // While a prompt's answer is awaited (pendingRequestId), an answer of another request is
    // stale: dropped without a word. The awaited answer clears the id.
    EXPECT_EQ(f.model.pendingRequestId(), 0u);
    QSignalSpy ready(&f.model, &VM::aiPreviewReady);
    f.model.segmentByBox(0, 12, 15, 5, 32, 35);
    const qulonglong awaited = f.model.pendingRequestId();
    ASSERT_NE(awaited, 0u);
    auto full = vtkSmartPointer<vtkImageData>::New();
    full->SetDimensions(kX, kY, 1);
    full->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    std::memset(full->GetScalarPointer(), 1, size_t(kX) * kY);
    f.texts.clear();
    emit f.model.aiEngine()->inferenceFinished(awaited - 1, full, 12);
    EXPECT_TRUE(ready.isEmpty());
    EXPECT_EQ(f.model.aiPreview(), kept.Get());
    EXPECT_TRUE(f.allTexts().isEmpty());
    ASSERT_TRUE(waitFor(ready, 1));
    EXPECT_EQ(f.model.pendingRequestId(), 0u);
    EXPECT_EQ(at(f.model.aiPreview(), 2, 2, 12), 0);
    EXPECT_EQ(at(f.model.aiPreview(), 26, 20, 12), 1);
}

// Every prompt returns at once and is answered from the decode worker while the GUI thread
// goes on handling events: the worker is held until a 5 ms timer on this thread has ticked
// twice, and nothing may be encoded on this thread meanwhile. The answer lands on the prompt's
// slice, inside the bright block, and covers what was prompted.
TEST(SegmentationViewModelAI, PromptsAreAnsweredWhileTheGuiThreadHandlesEvents)
{
    Fixture f(true, true);
    ASSERT_TRUE(f.loaded);
    QImage paint(kX, kY, QImage::Format_Grayscale8);
    paint.fill(0);
    for (int r = 16; r <= 22; ++r)
        std::memset(paint.scanLine(r) + 26, 255, 8);
    struct Case {
        const char* name;
        int slice;
        std::function<void(VM&, int)> prompt;
        QPoint prompted; // a pixel the prompt marks
    };
    const Case cases[] = {
        {"point (MedSAM2)", 12, [](VM& m, int z) { m.segmentByPoints(0, z, {QPointF(30, 20)}, {QPointF(5, 5)}); }, {30, 20}},
        {"scribble (MedSAM2)", 14, [&](VM& m, int z) { m.segmentByPaint(0, z, paint, QImage()); }, {29, 19}},
        {"box (LiteMedSAM)", 18, [](VM& m, int z) { m.segmentByBox(0, z, 15, 5, 45, 35); }, {30, 20}},
    };
    EmbeddingCache& caches = f.model.aiEngine()->embeddingCache();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.model.discardAIResult();
        QSignalSpy ready(&f.model, &VM::aiPreviewReady);
        int ticks = 0, ticksAtAnswer = -1;
        const QMetaObject::Connection noted =
            QObject::connect(&f.model, &VM::aiPreviewReady, &f.model, [&] { ticksAtAnswer = ticks; });
        const int encoded = caches.liteCount() + caches.medsam2Count();
        {
            WorkerGate gate(*f.model.aiEngine());
            QTimer timer;
            timer.setInterval(5);
            QObject::connect(&timer, &QTimer::timeout, [&] {
                if (++ticks == 2)
                    gate.release();
            });
            c.prompt(f.model, c.slice);
            EXPECT_NE(f.model.pendingRequestId(), 0u);
            EXPECT_EQ(ready.count(), 0);
            EXPECT_EQ(caches.liteCount() + caches.medsam2Count(), encoded); // not encoded on this thread
            timer.start();
            ASSERT_TRUE(waitFor(ready, 1)) << f.allTexts().join(" | ").toStdString();
        }
        QObject::disconnect(noted);
        EXPECT_GE(ticksAtAnswer, 2);
        EXPECT_EQ(caches.liteCount() + caches.medsam2Count(), encoded + 1);
        EXPECT_EQ(f.model.pendingRequestId(), 0u);
        vtkImageData* preview = f.model.aiPreview();
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(f.model.aiPreviewSlice(), c.slice);
        const auto [outside, inside] = previewCounts(preview, 0, c.slice);
        EXPECT_EQ(outside, 0);
        EXPECT_GT(inside, 50);
        EXPECT_EQ(at(preview, c.prompted.x(), c.prompted.y(), c.slice), 1);
        int dark = 0;
        for (int y = 0; y < kY; ++y)
            for (int x = 0; x < kX; ++x)
                dark += at(preview, x, y, c.slice) && !bright(x, y, c.slice);
        EXPECT_LE(dark, 2 * (kX + kY)); // resampling at the block's edges only
        EXPECT_EQ(f.allTexts().last(), QStringLiteral("AI 分割完成，请 [保留为新]、[合入当前] 或 [丢弃]"));
    }
}

// A newer prompt replaces one still on its way: the older one never reaches the preview, not
// even when its answer comes after the newer one's.
TEST(SegmentationViewModelAI, ANewerPromptReplacesTheOlderOne)
{
    for (bool sam2 : {true, false}) {
        SCOPED_TRACE(sam2 ? "MedSAM2" : "LiteMedSAM");
        Fixture f(!sam2, sam2);
        ASSERT_TRUE(f.loaded);
        QSignalSpy ready(&f.model, &VM::aiPreviewReady);
        QSignalSpy answered(&f.model, &VM::aiInferenceFinished);
        qulonglong older = 0, newer = 0;
        {
            WorkerGate gate(*f.model.aiEngine());
            f.model.segmentByPoints(0, 10, {QPointF(30, 20)}, {});
            older = f.model.pendingRequestId();
            f.model.segmentByPoints(0, 20, {QPointF(25, 15)}, {});
            newer = f.model.pendingRequestId();
            ASSERT_NE(older, 0u);
            ASSERT_NE(newer, older);
            EXPECT_TRUE(f.model.isStaleRequest(older));
        }
        ASSERT_TRUE(waitFor(ready, 1));
        QSignalSpy(&f.model, &VM::aiPreviewReady).wait(200); // no second answer
        EXPECT_EQ(ready.count(), 1);
        ASSERT_EQ(answered.count(), 1);
        EXPECT_EQ(answered.at(0).at(0).value<qulonglong>(), newer);
        EXPECT_EQ(f.model.aiPreviewSlice(), 20);
        EXPECT_EQ(previewCounts(f.model.aiPreview(), 0, 20).first, 0); // nothing on slice 10

        // The older answer arriving late (its run was already under way) is dropped silently.
        auto full = vtkSmartPointer<vtkImageData>::New();
        full->SetDimensions(kX, kY, 1);
        full->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
        std::memset(full->GetScalarPointer(), 1, size_t(kX) * kY);
        vtkImageData* shown = f.model.aiPreview();
        f.texts.clear();
        emit f.model.aiEngine()->inferenceFinished(older, full, 10);
        EXPECT_EQ(ready.count(), 1);
        EXPECT_EQ(f.model.aiPreview(), shown);
        EXPECT_EQ(previewCounts(shown, 0, 20).first, 0);
        EXPECT_TRUE(f.allTexts().isEmpty()) << f.allTexts().join(" | ").toStdString();
    }
}

// Encoding and MedSAM2 failures on the worker keep their texts and reach no other receiver.
TEST(SegmentationViewModelAI, WorkerFailuresOfPromptsKeepTheirTexts)
{
    struct Case {
        const char* name;
        QString file, standIn; // an installed model replaced by a stand-in of the wrong shape
        bool lite;
        QStringList texts;
    };
    const Case cases[] = {
        {"LiteMedSAM encoder", kLiteEncoder, QStringLiteral("wrong/lite_encoder_small_embedding.onnx"), true,
         {"AI 编码当前层...", "AI 正在异步推理...", "Encoder error:", "AI 编码失败"}},
        {"MedSAM2 decoder", kSam2Decoder, QStringLiteral("wrong/sam2_decoder_small_masks.onnx"), false,
         {"AI 编码当前层...", "AI 正在推理 (MedSAM2)...", "MedSAM2 推理失败"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = modelFolder(QStringLiteral("wrong"), c.lite, !c.lite, false);
        QFile::remove(dir + QLatin1Char('/') + c.file);
        ASSERT_TRUE(copyFile(modelPath(c.standIn), dir + QLatin1Char('/') + c.file));
        VM model;
        auto image = brightBox();
        DBVolume volume(image, nullptr);
        model.setDBVolume(&volume);
        ASSERT_TRUE(model.loadAIModels(dir));
        QSignalSpy texts(&model, &VM::statusMessage);
        QSignalSpy failed(&model, &VM::aiInferenceFailed);
        QSignalSpy engineFailed(model.aiEngine(), &AISegEngine::inferenceFailed);
        model.segmentByBox(0, 16, 15, 5, 45, 35);
        ASSERT_TRUE(waitFor(engineFailed, 1));
        QSignalSpy(&model, &VM::statusMessage).wait(100);
        QStringList got;
        for (const auto& args : texts)
            got << args.at(0).toString();
        ASSERT_EQ(got.size(), c.texts.size()) << got.join(" | ").toStdString();
        for (int i = 0; i < got.size(); ++i)
            EXPECT_TRUE(got.at(i).startsWith(c.texts.at(i))) << got.at(i).toStdString();
        EXPECT_TRUE(failed.isEmpty());
        EXPECT_EQ(model.pendingRequestId(), 0u);
        EXPECT_TRUE(model.isStaleRequest(engineFailed.at(0).at(0).value<qulonglong>())); // the panel drops it
        EXPECT_EQ(model.aiPreview(), nullptr);
    }
}

TEST(SegmentationViewModelAI, BatchPropagationEndsAfterTargetsPlusOneAnswers)
{
    for (bool sam2 : {false, true}) {
        Fixture f(!sam2, sam2);
        ASSERT_TRUE(f.loaded);
        ASSERT_TRUE(f.previewAcceptedOnSlice16()) << f.allTexts().join(" | ").toStdString();

        QSignalSpy progress(&f.model, &VM::propagationProgressChanged);
        QSignalSpy finished(&f.model, &VM::propagationFinished);
        f.texts.clear();
        f.model.startPropagation(3); // slices 13 ... 19 but 16: t = 6
        EXPECT_EQ(f.allTexts().value(0), QStringLiteral("层间传播中 (6 层)…"));
        ASSERT_TRUE(waitFor(finished, 1)) << sam2;
        QSignalSpy(&f.model, &VM::propagationFinished).wait(300); // the batch end comes after
        EXPECT_EQ(finished.count(), 1);
        if (!sam2) {
            // LiteMedSAM answers the anchor too: the run ends by its count, t + 1.
            EXPECT_EQ(finished.at(0).at(0).toInt(), 7);
            EXPECT_EQ(progress.last().at(0).toInt(), 7);
            EXPECT_EQ(progress.last().at(1).toInt(), 7);
            EXPECT_TRUE(f.allTexts().contains(QStringLiteral("传播完成 · 7 层")));
            EXPECT_TRUE(f.allTexts().contains(QStringLiteral("AI 传播完成，请 [保留为新]、[合入当前] 或 [丢弃]")));
        } else {
            // MedSAM2 answers the targets only: the engine's batch end closes the run.
            EXPECT_EQ(finished.at(0).at(0).toInt(), 6);
            EXPECT_TRUE(f.allTexts().contains(QStringLiteral("AI 传播完成（7/7 层成功），请 [保留为新]、[合入当前] 或 [丢弃]")))
                << f.allTexts().join(" | ").toStdString();
        }
        EXPECT_FALSE(f.model.isPropagationRunning());
        for (int z = 13; z <= 19; ++z)
            EXPECT_EQ(at(f.model.aiPreview(), 30, 20, z), 1) << z;
        EXPECT_EQ(at(f.model.aiPreview(), 30, 20, 12), 0);

        if (sam2) {
            // A MedSAM2 prompt afterwards is a new preview of its own slice, with a fresh id.
            QSignalSpy result(&f.model, &VM::aiInferenceFinished);
            f.model.segmentByPoints(0, 22, {QPointF(30, 20)}, {});
            ASSERT_TRUE(waitFor(result, 1));
            QSignalSpy(&f.model, &VM::aiInferenceFinished).wait(100); // no second answer
            ASSERT_EQ(result.count(), 1);
            EXPECT_GT(result.at(0).at(0).value<qulonglong>(), 1u);
            const auto [outside, inside] = previewCounts(f.model.aiPreview(), 0, 22);
            EXPECT_EQ(outside, 0);
            EXPECT_GT(inside, 50);
        }
    }
}

TEST(SegmentationViewModelAI, LongPropagationRunsSliceBySliceCountedByThePanel)
{
    // 140 sagittal slices: 138 targets are more than a batch takes, so each goes on its own.
    auto image = brightBox(140, 40, 32);
    DBVolume volume(image, nullptr);
    VM model;
    model.setDBVolume(&volume);
    ASSERT_TRUE(model.loadAIModels(modelFolder(QStringLiteral("lite"), true, false, false)));
    // The engine guards the last queued decode with one deadline; on a busy machine 138 decodes
    // may take longer than its usual 8 s.
    model.aiEngine()->setBaseTimeout(60000);
    QSignalSpy ready(&model, &VM::aiPreviewReady);
    model.segmentByBox(2, 70, 5, 4, 30, 23);
    ASSERT_TRUE(waitFor(ready, 1));
    model.maskManager()->addPreviewMask(model.aiPreview(), model.aiPreviewSlice());

    // The panel's part: every recognised per-slice answer counts once.
    int counted = 0;
    QObject::connect(model.aiEngine(), &AISegEngine::inferenceFinished, &model,
                     [&](qulonglong id, vtkSmartPointer<vtkImageData>, int) {
                         int slice = -1;
                         if (model.propagationSliceForRequest(id, slice)) {
                             ++counted;
                             model.advancePropagationProgress();
                         }
                     });
    QSignalSpy finished(&model, &VM::propagationFinished);
    model.startPropagation(69); // slices 1 ... 139 but 70
    ASSERT_TRUE(model.isPropagationRunning());
    ASSERT_TRUE(waitFor(finished, 1, 60000)) << counted;
    EXPECT_EQ(finished.at(0).at(0).toInt(), 138);
    EXPECT_EQ(counted, 138);
    EXPECT_EQ(at(model.aiPreview(), 99, 15, 12), 0); // dark there: the preview follows the image
    EXPECT_EQ(at(model.aiPreview(), 25, 15, 12), 1);
    EXPECT_EQ(at(model.aiPreview(), 35, 15, 12), 1);
    EXPECT_EQ(at(model.aiPreview(), 35, 35, 12), 0); // outside the box
}

TEST(SegmentationViewModelAI, OrganExtractionFillsTheLabelMapAndRefusesASecondRun)
{
    Fixture f(true, false, true);
    ASSERT_TRUE(f.loaded);
    fillBox(f.image, 4, 12, 4, 12, 4, 12, 300); // the stand-in's kidney band
    QSignalSpy finished(&f.model, &VM::propagationFinished);
    // The extraction runs on workers; what the GUI thread does with its answer (the label count)
    // starts no OpenMP team there.
    ASSERT_TRUE(OpenMpTeamWatch::active());
    OpenMpTeamWatch::watchThisThread();
    f.model.extractOrgans(3.0f);
    f.model.extractOrgans(3.0f);
    EXPECT_EQ(f.allTexts().mid(0, 2), (QStringList{"提取器官中…", "操作进行中，请等待完成"}));
    ASSERT_TRUE(waitFor(finished, 1, 60000));
    EXPECT_EQ(OpenMpTeamWatch::teamsStarted(), 0);
    EXPECT_TRUE(f.allTexts().contains(QStringLiteral("预处理中…")));
    EXPECT_TRUE(f.allTexts().contains(QStringLiteral("重采样完成, 准备推理…")));
    EXPECT_TRUE(f.allTexts().contains(QStringLiteral("AI 推理中… 1/1")));
    const int classes = finished.at(0).at(0).toInt();
    EXPECT_GE(classes, 1);
    EXPECT_EQ(f.allTexts().last(), QStringLiteral("器官提取完成 · %1 类器官").arg(classes));
    EXPECT_FALSE(f.model.isPropagationRunning());
    vtkImageData* labels = f.model.maskManager()->organLabelMap();
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(at(labels, 8, 8, 8), 3);  // the whole small grid is the patch's lower x half
    EXPECT_EQ(at(labels, 50, 40, 28), 0);
    // The organ list's voxels per label (counted by the extraction as it made the map) and the
    // count of organs are those of the map's voxels.
    maskforge::LabelVoxelCounts counted{};
    const auto* v = static_cast<const unsigned char*>(labels->GetScalarPointer());
    for (vtkIdType i = 0; i < labels->GetNumberOfPoints(); ++i)
        ++counted[v[i]];
    EXPECT_EQ(f.model.maskManager()->organLabelCounts(), counted);
    EXPECT_EQ(classes, std::count_if(counted.begin() + 1, counted.end(), [](qint64 n) { return n > 0; }));

    // Without the organ model the start is refused.
    Fixture bare;
    bare.model.extractOrgans(1.5f);
    EXPECT_EQ(bare.allTexts(), QStringList{QStringLiteral("器官分割模型未加载")});
}

TEST(SegmentationViewModelAI, ResetDuringARunDropsItsAnswersOnASmallerVolume)
{
    Fixture f(false, true);
    ASSERT_TRUE(f.loaded);
    ASSERT_TRUE(f.previewAcceptedOnSlice16());
    QSignalSpy finished(&f.model, &VM::propagationFinished);
    QSignalSpy cleared(&f.model, &VM::aiPreviewCleared);
    f.model.startPropagation(15);
    ASSERT_TRUE(f.model.isPropagationRunning());

    auto small = makeVolume(30, 20, 10, -1000);
    DBVolume smaller(small, nullptr);
    f.model.resetForNewData();
    f.model.setDBVolume(&smaller);
    EXPECT_FALSE(f.model.isPropagationRunning());
    EXPECT_EQ(f.model.aiPreview(), nullptr);
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
    f.texts.clear();
    QSignalSpy ready(&f.model, &VM::aiPreviewReady);
    QSignalSpy(&f.model, &VM::statusMessage).wait(1500); // late answers, if any, arrive here
    EXPECT_EQ(f.model.aiPreview(), nullptr);
    EXPECT_EQ(ready.count(), 0);
    EXPECT_TRUE(f.allTexts().isEmpty()) << f.allTexts().join(" | ").toStdString();
}

// A prompt while a propagation runs replaces it in the engine: the run ends as cancelled (its
// text, propagationFinished(0), not running any more), the prompt is answered, and a new
// propagation starts and ends as usual.
TEST(SegmentationViewModelAI, APromptDuringAPropagationEndsItAsCancelledAndANewOneRuns)
{
    const struct {
        const char* name;
        bool sam2;
        std::function<void(VM&)> prompt;
    } cases[] = {
        {"MedSAM2 point prompt", true, [](VM& m) { m.segmentByPoints(0, 22, {QPointF(30, 20)}, {}); }},
        {"MedSAM2 box prompt", true, [](VM& m) { m.segmentByBox(0, 22, 15, 5, 45, 35); }},
        {"LiteMedSAM box prompt", false, [](VM& m) { m.segmentByBox(0, 22, 15, 5, 45, 35); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(!c.sam2, c.sam2);
        ASSERT_TRUE(f.loaded);
        ASSERT_TRUE(f.previewAcceptedOnSlice16());

        QSignalSpy progress(&f.model, &VM::propagationProgressChanged);
        QSignalSpy finished(&f.model, &VM::propagationFinished);
        QSignalSpy answered(&f.model, &VM::aiInferenceFinished);
        f.texts.clear();
        f.model.startPropagation(10);
        ASSERT_TRUE(f.model.isPropagationRunning());
        c.prompt(f.model); // at once: the propagation has not answered yet
        EXPECT_FALSE(f.model.isPropagationRunning());
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
        EXPECT_TRUE(f.allTexts().contains(QStringLiteral("层间传播已取消"))) << f.allTexts().join(" | ").toStdString();
        ASSERT_TRUE(waitFor(answered, 1)) << f.allTexts().join(" | ").toStdString();
        EXPECT_EQ(f.model.aiPreviewSlice(), 22);
        // Nothing of the cancelled run arrives afterwards.
        QSignalSpy(&f.model, &VM::propagationFinished).wait(500);
        EXPECT_EQ(finished.count(), 1);
        for (const auto& args : progress)
            EXPECT_EQ(args.at(0).toInt(), 0);

        // The user starts it again from the new preview: it runs to its end.
        f.handPreviewToMaskManager();
        finished.clear();
        f.texts.clear();
        f.model.startPropagation(2);
        ASSERT_TRUE(f.model.isPropagationRunning());
        ASSERT_TRUE(waitFor(finished, 1, 60000)) << f.allTexts().join(" | ").toStdString();
        EXPECT_GT(finished.at(0).at(0).toInt(), 0);
        EXPECT_FALSE(f.model.isPropagationRunning());
        EXPECT_EQ(at(f.model.aiPreview(), 30, 20, 21), 1);
    }
}
