// Slice propagation with both model families on a sheared bright ball, the template tracker and
// the result rules.
#include "AISegEngine.h"
#include "AITestSupport.h"
#include "PropagationAnalysis.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace aitest;

namespace {

// Its box reaches a little beyond the corners, as real masks do not stop at the prompt box.
const QString kSoftSam2Decoder = QStringLiteral("medsam2_soft/sam2.1_tiny_decoder.onnx");

constexpr int kSide = 64;
constexpr int kDepth = 40;
constexpr int kAnchor = 20;
constexpr double kRadius = 10.0;

// Centre of the ball's cross-section on axial slice z: one voxel further right per slice.
double centreX(int z)
{
    return 24.0 + (z - kAnchor);
}

bool inside(int x, int y, int z)
{
    const double dx = x - centreX(z), dy = y - 32.0, dz = (z - kAnchor) / 6.0;
    return dx * dx + dy * dy + dz * dz <= kRadius * kRadius;
}

// A ball, stretched along z and sheared so that its cross-section moves one voxel per slice.
vtkSmartPointer<vtkImageData> shearedBall()
{
    auto volume = makeVolume(kSide, kSide, kDepth, -1000);
    auto* p = static_cast<short*>(volume->GetScalarPointer());
    for (int z = 0; z < kDepth; ++z)
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                if (inside(x, y, z))
                    p[(static_cast<size_t>(z) * kSide + y) * kSide + x] = 1000;
    return volume;
}

double dice(vtkImageData* mask, int z)
{
    if (!mask)
        return 0.0;
    int dims[3];
    mask->GetDimensions(dims);
    if (dims[0] != kSide || dims[1] != kSide)
        return 0.0;
    const auto* m = static_cast<const unsigned char*>(mask->GetScalarPointer());
    int both = 0, a = 0, b = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const bool set = m[y * kSide + x] != 0, truth = inside(x, y, z);
            both += set && truth;
            a += set;
            b += truth;
        }
    return a + b == 0 ? 1.0 : 2.0 * both / (a + b);
}


// The anchor's box: the cross-section's bounding box and one voxel around it.
const QRect kAnchorBox(QPoint(13, 21), QPoint(35, 43));

struct RunResult {
    QList<int> slices; // of inferenceFinished, in order
    QList<vtkSmartPointer<vtkImageData>> masks;
    int success = -1, total = -1, doneCount = 0, failures = 0;
};

RunResult propagate(AISegEngine& engine, bool medsam2, vtkImageData* volume, const QList<int>& targets,
              const QRect& box)
{
    QSignalSpy finished(&engine, &AISegEngine::inferenceFinished);
    QSignalSpy done(&engine, &AISegEngine::batchPropagationDone);
    QSignalSpy failed(&engine, &AISegEngine::inferenceFailed);
    const quint64 id = medsam2 ? engine.asyncPropagateSlicesMedSAM2(0, kAnchor, targets, box, volume, 40, 400)
                               : engine.asyncPropagateSlices(0, kAnchor, targets, box, volume, 40, 400);
    RunResult run;
    if (id == 0 || !waitFor(done, 1))
        return run;
    QSignalSpy(&engine, &AISegEngine::batchPropagationDone).wait(100); // a second one would show here
    run.doneCount = done.count();
    run.success = done.at(0).at(1).toInt();
    run.total = done.at(0).at(2).toInt();
    run.failures = failed.count();
    for (const QList<QVariant>& args : finished) {
        EXPECT_EQ(args.at(0).value<qulonglong>(), id);
        run.slices << args.at(2).toInt();
        run.masks << args.at(1).value<vtkSmartPointer<vtkImageData>>();
    }
    return run;
}

QList<int> aroundAnchor(int n)
{
    QList<int> targets;
    for (int z = kAnchor - n; z <= kAnchor + n; ++z)
        if (z != kAnchor)
            targets << z;
    return targets;
}

} // namespace

class PropagationTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(modelsDir().isEmpty());
        medsam2 = GetParam();
        ASSERT_TRUE(medsam2 ? engine.loadMedSAM2Model(modelPath(kSam2Encoder), modelPath(kSoftSam2Decoder))
                            : engine.loadModel(modelPath(kLiteEncoder), modelPath(kLiteDecoder)));
    }
    AISegEngine engine;
    bool medsam2 = false;
    vtkSmartPointer<vtkImageData> volume = shearedBall();
};

TEST_P(PropagationTest, FollowsTheMovingCrossSectionOverFiveSlicesEachWay)
{
    const QList<int> targets = aroundAnchor(5);
    const RunResult run = propagate(engine, medsam2, volume, targets, kAnchorBox);
    ASSERT_EQ(run.doneCount, 1);
    EXPECT_EQ(run.total, 11);
    EXPECT_EQ(run.success, 11);
    EXPECT_EQ(run.failures, 0);
    // LiteMedSAM sends the anchor's mask first; MedSAM2 only the targets.
    const QList<int> expected = medsam2 ? targets : QList<int>{kAnchor} + targets;
    ASSERT_EQ(run.slices, expected);
    for (int i = 0; i < run.slices.size(); ++i)
        EXPECT_GE(dice(run.masks[i], run.slices[i]), 0.85) << "slice " << run.slices[i];
    EXPECT_EQ(engine.medsam2PropagationCount(), 0);
}

TEST_P(PropagationTest, OneTargetAndAnAnchorThatFindsNothing)
{
    RunResult run = propagate(engine, medsam2, volume, {kAnchor + 1}, kAnchorBox);
    EXPECT_EQ(run.success, 2);
    EXPECT_EQ(run.total, 2);
    EXPECT_EQ(run.slices.size(), medsam2 ? 1 : 2);

    // A box on dark background: every result is empty; after three in a row the rest are sent
    // empty without decoding, and logged.
    LogCapture log;
    const QList<int> targets = aroundAnchor(4);
    run = propagate(engine, medsam2, volume, targets, QRect(QPoint(45, 2), QPoint(60, 15)));
    EXPECT_EQ(run.total, 9);
    EXPECT_EQ(run.success, 9);
    ASSERT_EQ(run.slices.size(), medsam2 ? 8 : 9);
    for (const auto& mask : run.masks)
        EXPECT_EQ(countSet(mask), 0);
    // LiteMedSAM counts the anchor as the first empty result and logs the targets sent empty from
    // the third one on; MedSAM2 counts from the first target and logs the third one as well.
    EXPECT_EQ(log.count(medsam2 ? "[ABLATE] M2 slice=" : "[ABLATE] slice="), 6);
}

TEST_P(PropagationTest, AContextMissingOrAModelMissingFailsTheRun)
{
    AISegEngine bare;
    EXPECT_EQ(medsam2 ? bare.asyncPropagateSlicesMedSAM2(0, kAnchor, {21}, kAnchorBox, volume, 40, 400)
                      : bare.asyncPropagateSlices(0, kAnchor, {21}, kAnchorBox, volume, 40, 400),
              0u);
    // Invoked directly without a context.
    ASSERT_TRUE(medsam2 ? engine.asyncPropagateSlicesMedSAM2(0, kAnchor, {21}, kAnchorBox, nullptr, 40, 400)
                        : engine.asyncPropagateSlices(0, kAnchor, {21}, kAnchorBox, nullptr, 40, 400));
    QSignalSpy engineFailed(&engine, &AISegEngine::inferenceFailed);
    ASSERT_TRUE(waitFor(engineFailed, 1));
    EXPECT_EQ(engineFailed.at(0).at(1).toString(), "Propagate context not set");
}

INSTANTIATE_TEST_SUITE_P(Families, PropagationTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MedSAM2" : "LiteMedSAM"; });

TEST(MatchBoxTemplate, FindsAPlantedTemplateAndRefusesFlatOrTinyOnes)
{
    constexpr int H = 20, W = 24, C = 3;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> templ(C * H * W), search(C * H * W);
    for (float& v : templ)
        v = uniform(random);
    for (float& v : search)
        v = uniform(random);
    // The template's cells 3..7 x 4..9 planted at (12, 8) of the search map.
    for (int c = 0; c < C; ++c)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 5; ++x)
                search[(c * H + 8 + y) * W + 12 + x] = templ[(c * H + 4 + y) * W + 3 + x];
    PropagationBox match{};
    float score = 0.0f;
    ASSERT_TRUE(matchBoxTemplate(templ.data(), {3.4f, 4.0f, 7.0f, 9.4f}, search.data(), H, W, C, match, score, 0.7f));
    EXPECT_NEAR(score, 1.0f, 1e-5);
    EXPECT_EQ(match, (PropagationBox{12, 8, 16, 13}));
    // Reversed corners are swapped.
    ASSERT_TRUE(matchBoxTemplate(templ.data(), {7.0f, 9.0f, 3.0f, 4.0f}, search.data(), H, W, C, match, score, 0.7f));
    EXPECT_EQ(match, (PropagationBox{12, 8, 16, 13}));

    struct Refused {
        const char* name;
        PropagationBox box;
        bool flat;
    };
    for (const Refused& r : {Refused{"two cells wide", {3, 4, 4, 9}, false}, Refused{"two cells high", {3, 4, 7, 5}, false},
                             Refused{"flat", {3, 4, 7, 9}, true}}) {
        SCOPED_TRACE(r.name);
        std::vector<float> source = r.flat ? std::vector<float>(C * H * W, 0.5f) : templ;
        score = 0.5f;
        EXPECT_FALSE(matchBoxTemplate(source.data(), r.box, search.data(), H, W, C, match, score, 0.0f));
        EXPECT_EQ(score, 0.0f);
    }

    // Random features: the same best window as a plain search computed here.
    std::vector<float> other(C * H * W);
    for (float& v : other)
        v = uniform(random);
    const PropagationBox box{2, 3, 6, 7};
    ASSERT_TRUE(matchBoxTemplate(templ.data(), box, other.data(), H, W, C, match, score, -1.0f));
    double best = -2.0;
    int bx = -1, by = -1;
    for (int oy = 0; oy + 5 <= H; ++oy)
        for (int ox = 0; ox + 5 <= W; ++ox) {
            std::vector<double> a, b;
            for (int c = 0; c < C; ++c)
                for (int y = 0; y < 5; ++y)
                    for (int x = 0; x < 5; ++x) {
                        a.push_back(templ[(c * H + 3 + y) * W + 2 + x]);
                        b.push_back(other[(c * H + oy + y) * W + ox + x]);
                    }
            double ma = 0, mb = 0;
            for (size_t i = 0; i < a.size(); ++i) {
                ma += a[i];
                mb += b[i];
            }
            ma /= a.size();
            mb /= b.size();
            double sab = 0, saa = 0, sbb = 0;
            for (size_t i = 0; i < a.size(); ++i) {
                sab += (a[i] - ma) * (b[i] - mb);
                saa += (a[i] - ma) * (a[i] - ma);
                sbb += (b[i] - mb) * (b[i] - mb);
            }
            const double ncc = sab / std::sqrt(saa * sbb);
            if (ncc > best) {
                best = ncc;
                bx = ox;
                by = oy;
            }
        }
    EXPECT_EQ(match[0], bx);
    EXPECT_EQ(match[1], by);
    EXPECT_NEAR(score, best, 1e-5);
    EXPECT_FALSE(matchBoxTemplate(templ.data(), box, other.data(), H, W, C, match, score, static_cast<float>(best) + 0.01f));
}

TEST(PropagationRules, ComponentsAndTheMedSAM2Verdicts)
{
    // Three blobs on a 16 grid: 6, 4 and 4 pixels; the first 4 found ranks above the second.
    std::vector<float> grid(16 * 16, -1.0f);
    auto set = [&](int x, int y) { grid[y * 16 + x] = 1.0f; };
    for (int x = 0; x < 6; ++x)
        set(x, 1);
    for (int x = 10; x < 14; ++x)
        set(x, 3);
    for (int y = 8; y < 12; ++y)
        set(2, y);
    set(15, 15);
    const GridComponents c = analyseLogitGrid(grid.data(), 16);
    EXPECT_EQ(c.total, 15);
    ASSERT_EQ(c.kept, 3);
    EXPECT_EQ(c.largest[0].count, 6);
    EXPECT_EQ(c.largest[1].minY, 3);
    EXPECT_EQ(c.largest[2].minY, 8);
    EXPECT_EQ(c.bounds.maxX, 15);

    // MedSAM2 on the 128 grid: the largest part under a quarter of everything is implausible.
    std::vector<float> big(128 * 128, -1.0f);
    for (int y = 0; y < 128; y += 4)
        for (int x = 0; x < 128; x += 4)
            big[y * 128 + x] = 1.0f;
    PropagationBox box{0, 0, 200, 200};
    EXPECT_EQ(judgeMedSAM2Result(analyseLogitGrid(big.data(), 128), box), MedSAM2Verdict::ImplausibleShape);
    // One square of 20 x 20 cells: accepted inside a box of similar size, moved onto it.
    std::vector<float> square(128 * 128, -1.0f);
    for (int y = 40; y < 60; ++y)
        for (int x = 30; x < 50; ++x)
            square[y * 128 + x] = 1.0f;
    box = {100, 140, 200, 260};
    EXPECT_EQ(judgeMedSAM2Result(analyseLogitGrid(square.data(), 128), box), MedSAM2Verdict::Accepted);
    EXPECT_EQ(box, (PropagationBox{120, 160, 196, 236}));
    box = {0, 0, 20, 20}; // 25 cells: 400 / 25 > 5
    EXPECT_EQ(judgeMedSAM2Result(analyseLogitGrid(square.data(), 128), box), MedSAM2Verdict::ImplausibleSize);
    EXPECT_EQ(box, (PropagationBox{0, 0, 20, 20}));
}
