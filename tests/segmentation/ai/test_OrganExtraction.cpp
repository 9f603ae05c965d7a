// Whole-volume organ extraction: the grid, plan, vote and map-back tables, and full runs of the
// organ stand-in (the real tensor shapes; classes by intensity band and by the patch's x half)
// on a phantom with blobs on both sides of the body.
#include "AISegDecodeWorker.h"
#include "AISegEngine.h"
#include "AITestSupport.h"
#include "OrganExtraction.h"
#include "OrtPoolAllocator.h"

#include <QSignalSpy>

#include <vtkFieldData.h>
#include <vtkMatrix3x3.h>
#include <vtkTypeInt64Array.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <limits>
#include <vector>

using namespace aitest;

namespace {

const QString kFailingOrgan = QStringLiteral("organ_failing/totalseg_v2_3d_fullres.onnx");
const QString kSmallOrgan = QStringLiteral("wrong/organ_small.onnx");

// Phantom: 128 x 56 x 20 voxels of 1.5 mm (the target grid is the volume grid). Its plan has two
// patches, each the whole grid (x is planned twice); every patch run writes 758 MB of scores, so
// the tests keep to few of them.
// Two intensities on each side: HU 300 (kidneys in the stand-in) and HU 900 (spleen / liver).
// Stored x grows towards the patient's left (identity direction, LPS).
constexpr int kX = 128, kY = 56, kZ = 20;
constexpr int kPatches = 2;

struct Blob {
    int x0, x1, y0, y1;
    short hu;
    int label; // expected class
};
// Patient right is small stored x: the network (x towards the right) sees it in its upper half.
const Blob kBlobs[] = {
    {16, 40, 6, 24, 300, 2},   // right kidney
    {88, 112, 6, 24, 300, 3},  // left kidney
    {16, 40, 32, 50, 900, 5},  // liver (right)
    {88, 112, 32, 50, 900, 1}, // spleen (left)
};

vtkSmartPointer<vtkImageData> phantom(bool mirrored)
{
    auto volume = makeVolume(kX, kY, kZ, -1000);
    volume->SetSpacing(1.5, 1.5, 1.5);
    for (const Blob& b : kBlobs) {
        if (mirrored)
            fillBox(volume, kX - 1 - (b.x1 - 1), kX - 1 - b.x0, kY - 1 - (b.y1 - 1), kY - 1 - b.y0, 5, 14, b.hu);
        else
            fillBox(volume, b.x0, b.x1 - 1, b.y0, b.y1 - 1, 5, 14, b.hu);
    }
    if (mirrored) {
        volume->SetOrigin(10.0 + (kX - 1) * 1.5, 20.0 + (kY - 1) * 1.5, 30.0);
        volume->SetDirectionMatrix(-1, 0, 0, 0, -1, 0, 0, 0, 1);
    } else {
        volume->SetOrigin(10.0, 20.0, 30.0);
    }
    return volume;
}

uint8_t labelAt(vtkImageData* labels, int x, int y, int z)
{
    return *static_cast<uint8_t*>(labels->GetScalarPointer(x, y, z));
}

struct Outcome {
    vtkSmartPointer<vtkImageData> labels;
    QString failure;
    QList<int> progress; // done values
    int batchDone = 0;
    bool labelsBeforeDone = false;
};

Outcome extract(AISegEngine& engine, vtkImageData* volume, float spacing, int threads = 0,
                std::function<void(AISegDecodeWorker*, int)> onProgress = {})
{
    engine.setupDecodeWorker();
    AISegDecodeWorker* worker = engine.decodeWorkerObject();
    worker->setOrganThreadLimit(threads);
    QMetaObject::Connection hook;
    if (onProgress)
        hook = QObject::connect(worker, &AISegDecodeWorker::organExtractProgress, worker,
                                [worker, onProgress](qulonglong, int done, int) { onProgress(worker, done); },
                                Qt::DirectConnection);
    Outcome out;
    QSignalSpy ready(&engine, &AISegEngine::organLabelMapReady);
    QSignalSpy failed(&engine, &AISegEngine::inferenceFailed);
    QSignalSpy done(&engine, &AISegEngine::batchPropagationDone);
    QObject::connect(&engine, &AISegEngine::organExtractProgress, &engine,
                     [&out](qulonglong, int d, int) { out.progress << d; });
    QObject::connect(&engine, &AISegEngine::batchPropagationDone, &engine,
                     [&out, &ready](qulonglong, int, int) { out.labelsBeforeDone = ready.count() == 1; });
    const quint64 id = engine.asyncExtractOrgan(0, volume, 40, 400, {5, 1, 2, 3, 6, 7}, spacing);
    EXPECT_NE(id, 0u);
    QElapsedTimer clock;
    clock.start();
    while (ready.isEmpty() && failed.isEmpty() && clock.elapsed() < 120000)
        ready.wait(50);
    done.wait(100);
    QObject::disconnect(&engine, &AISegEngine::organExtractProgress, &engine, nullptr);
    QObject::disconnect(&engine, &AISegEngine::batchPropagationDone, &engine, nullptr);
    if (hook)
        QObject::disconnect(hook);
    if (!ready.isEmpty())
        out.labels = ready.at(0).at(1).value<vtkSmartPointer<vtkImageData>>();
    if (!failed.isEmpty())
        out.failure = failed.at(0).at(1).toString();
    out.batchDone = done.count();
    return out;
}

class OrganExtractionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(modelsDir().isEmpty());
        ASSERT_TRUE(engine.loadOrganSegModel(modelPath(kOrgan)));
    }
    // The plain phantom extracted on one thread, once for all tests (the run takes seconds).
    const Outcome& plainOnOneThread()
    {
        static const Outcome run = extract(engine, phantom(false), 1.5f, 1);
        return run;
    }
    AISegEngine engine;
};

} // namespace

TEST(OrganGeometry, TargetGridAndPatchPlanFollowTheTables)
{
    int dims[3] = {100, 100, 40}, target[3];
    double spacing[3] = {1.0, 1.0, 1.0};
    ASSERT_TRUE(organ::targetGrid(dims, spacing, 1.5, target));
    EXPECT_EQ(target[0], 67);
    EXPECT_EQ(target[1], 67);
    EXPECT_EQ(target[2], 27);
    const auto patches = organ::planPatches(target);
    ASSERT_EQ(patches.size(), 4u);
    for (const organ::Patch& p : patches)
        EXPECT_EQ(p, (organ::Patch{0, 0, 0, 27, 67, 67}));

    // Z' = 120: 0 ... 112, then 8 ... 120 twice (the duplicate stays).
    const auto z = organ::axisWindows(120, organ::kPatchZ, organ::kStepZ);
    ASSERT_EQ(z.size(), 3u);
    EXPECT_EQ(z[0], std::make_pair(0, 112));
    EXPECT_EQ(z[1], std::make_pair(8, 120));
    EXPECT_EQ(z[2], std::make_pair(8, 120));
    // x windows of 128 with steps of 64; a short axis is one window.
    EXPECT_EQ(organ::axisWindows(200, 128, 64), (std::vector<std::pair<int, int>>{{0, 128}, {64, 192}, {72, 200}, {72, 200}}));
    EXPECT_EQ(organ::axisWindows(5, 128, 64), (std::vector<std::pair<int, int>>{{0, 5}}));

    // A single slice still gives at least 4 target slices; spacings that are not positive
    // finite numbers are refused.
    int thin[3] = {10, 10, 1};
    ASSERT_TRUE(organ::targetGrid(thin, spacing, 3.0, target));
    EXPECT_EQ(target[0], 4);
    EXPECT_EQ(target[2], 4);
    for (double bad : {0.0, -1.5, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(organ::targetGrid(dims, spacing, bad, target)) << bad;
}

TEST(OrganGeometry, VoteTakesTheFirstStrictMaximumAboveZero)
{
    // Voxels: a tie of classes 4 and 9, all values <= 0, weight 0 (no patch), and a patch corner
    // whose weight is tiny (still voted).
    const size_t n = 4;
    std::vector<float> acc(organ::kClasses * n, 0.0f), weight{1.0f, 1.0f, 0.0f, 5.8e-11f};
    acc[4 * n + 0] = 2.0f;
    acc[9 * n + 0] = 2.0f;
    acc[1 * n + 1] = -3.0f;
    acc[7 * n + 2] = 5.0f;
    acc[3 * n + 3] = 1e-10f;
    std::vector<uint8_t> labels(n, 99);
    organ::vote(acc.data(), weight.data(), n, labels.data());
    EXPECT_EQ(labels, (std::vector<uint8_t>{4, 0, 0, 3}));
}

TEST(OrganGeometry, MapBackWithOneSliceUsesIndexZero)
{
    EXPECT_EQ(organ::mapBackIndex(0, 1, 4), 0);
    EXPECT_EQ(organ::mapBackIndex(0, 10, 4), 0);
    EXPECT_EQ(organ::mapBackIndex(9, 10, 4), 3);
    EXPECT_EQ(organ::mapBackIndex(5, 10, 4), 2); // 5 * 3 / 9 + 0.5 = 2.17

    // Target 4 x 4 x 4 whose slices hold their index; the volume is 3 x 2 x 1.
    const int target[3] = {4, 4, 4}, dims[3] = {3, 2, 1};
    std::vector<uint8_t> resampled(64);
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 16; ++i)
            resampled[size_t(k) * 16 + i] = uint8_t(10 * (k + 1) + i % 4);
    std::vector<uint8_t> out;
    organ::mapBack(resampled, target, dims, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{10, 12, 13, 10, 12, 13}));
}

TEST(OrganGeometry, OrientationFollowsTheDirectionMatrix)
{
    struct Case {
        double d[9];
        int axis[3];
        bool flip[3];
    };
    const Case cases[] = {
        {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2}, {true, true, false}},
        {{-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 1, 2}, {false, false, false}},
        {{1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 1, 2}, {true, true, true}},
        // Coronal stack: array y runs along patient z (downwards), array z along patient y.
        {{1, 0, 0, 0, 0, 1, 0, -1, 0}, {0, 2, 1}, {true, true, true}},
    };
    for (const Case& c : cases) {
        const organ::Orientation o = organ::orientationFor(c.d);
        for (int m = 0; m < 3; ++m) {
            EXPECT_EQ(o.axis[m], c.axis[m]) << m;
            EXPECT_EQ(o.flip[m], c.flip[m]) << m;
        }
    }
}

TEST(OrganGeometry, MemoryEstimateMatchesTheBufferSizes)
{
    const int dims[3] = {512, 512, 300};
    const double spacing[3] = {0.7, 0.7, 2.5};
    int target[3];
    ASSERT_TRUE(organ::targetGrid(dims, spacing, 1.5, target));
    EXPECT_EQ(target[0], 239);
    EXPECT_EQ(target[2], 500);
    const organ::MemoryEstimate e = organ::estimateMemory(dims, target, 0.0);
    EXPECT_NEAR(e.accumulation / 1e9, 13.48, 0.01);
    EXPECT_NEAR(e.perThread / 1e9, 0.878, 0.001); // 6.4 MB input + 758 MB output + 15 % run memory
    EXPECT_EQ(organ::threadsThatFit(e, e.shared + 2.5 * e.perThread, 8), 2);
    EXPECT_EQ(organ::threadsThatFit(e, e.shared + 0.5 * e.perThread, 8), 0);
    EXPECT_EQ(organ::threadsThatFit(e, 1e15, 3), 3);
}

// The voxels per label the extraction keeps with its map are read back only where they fit the
// map: counts that no longer add up to its voxels, a negative count, a short list or a map of
// another type are none.
TEST(OrganLabelCounts, AreReadBackOnlyWhereTheyFitTheMap)
{
    const auto map = [](int type) {
        auto image = vtkSmartPointer<vtkImageData>::New();
        image->SetDimensions(7, 5, 3);
        image->AllocateScalars(type, 1);
        std::memset(image->GetScalarPointer(), 0, std::size_t(105) * std::size_t(image->GetScalarSize()));
        return image;
    };
    std::vector<uint8_t> voxels(105, 0);
    voxels[3] = 7, voxels[50] = 7, voxels[104] = 255;
    const organ::LabelCounts counts = organ::countLabels(voxels);
    EXPECT_EQ(counts[0], 102);
    EXPECT_EQ(counts[7], 2);
    EXPECT_EQ(counts[255], 1);

    struct Row
    {
        const char* what;
        std::function<void(vtkImageData*)> change; // after the counts were attached
        int type;
        bool read;
    };
    const std::vector<Row> rows = {
        {"as attached", [](vtkImageData*) {}, VTK_UNSIGNED_CHAR, true},
        {"none attached", [](vtkImageData* m) { m->GetFieldData()->Initialize(); }, VTK_UNSIGNED_CHAR, false},
        {"a count changed",
         [](vtkImageData* m) {
             vtkTypeInt64Array::SafeDownCast(m->GetFieldData()->GetAbstractArray(0))->SetValue(7, 3);
         },
         VTK_UNSIGNED_CHAR, false},
        {"a negative count balanced by another",
         [](vtkImageData* m) {
             auto* a = vtkTypeInt64Array::SafeDownCast(m->GetFieldData()->GetAbstractArray(0));
             a->SetValue(7, -1);
             a->SetValue(0, 105);
         },
         VTK_UNSIGNED_CHAR, false},
        {"a short list",
         [](vtkImageData* m) {
             vtkTypeInt64Array::SafeDownCast(m->GetFieldData()->GetAbstractArray(0))->SetNumberOfValues(255);
         },
         VTK_UNSIGNED_CHAR, false},
        {"a 16-bit map", [](vtkImageData*) {}, VTK_SHORT, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        vtkSmartPointer<vtkImageData> labels = map(row.type);
        organ::attachLabelCounts(labels, counts);
        row.change(labels);
        const std::optional<organ::LabelCounts> read = organ::attachedLabelCounts(labels);
        ASSERT_EQ(read.has_value(), row.read);
        if (read)
            EXPECT_EQ(*read, counts);
    }
}

TEST_F(OrganExtractionTest, LabelsLandOnTheBlobsOnTheRightSide)
{
    LogCapture log;
    const Outcome& run = plainOnOneThread();
    ASSERT_TRUE(run.labels) << run.failure.toStdString();
    EXPECT_EQ(run.batchDone, 1);
    EXPECT_TRUE(run.labelsBeforeDone);
    // -1, -2, 0 and one per patch.
    EXPECT_EQ(run.progress, (QList<int>{-1, -2, 0, 1, 2}));

    int dims[3];
    run.labels->GetDimensions(dims);
    EXPECT_EQ(dims[0], kX);
    EXPECT_EQ(dims[1], kY);
    EXPECT_EQ(dims[2], kZ);
    EXPECT_DOUBLE_EQ(run.labels->GetOrigin()[0], 10.0);
    EXPECT_DOUBLE_EQ(run.labels->GetSpacing()[2], 1.5);
    for (const Blob& b : kBlobs) {
        const int cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
        EXPECT_EQ(labelAt(run.labels, cx, cy, 10), b.label) << cx << "," << cy;
        EXPECT_EQ(labelAt(run.labels, b.x0 + 2, b.y0 + 2, 7), b.label);
    }
    EXPECT_EQ(labelAt(run.labels, 64, 28, 10), 0);
    EXPECT_EQ(labelAt(run.labels, 28, 15, 1), 0); // outside the blobs in z

    // The map carries its voxels per label, counted as it was made: those of its voxels.
    const auto* v = static_cast<const uint8_t*>(run.labels->GetScalarPointer());
    const std::optional<organ::LabelCounts> kept = organ::attachedLabelCounts(run.labels);
    ASSERT_TRUE(kept);
    organ::LabelCounts counted{};
    for (vtkIdType i = 0; i < run.labels->GetNumberOfPoints(); ++i)
        ++counted[v[i]];
    EXPECT_EQ(*kept, counted);
    for (const Blob& b : kBlobs)
        EXPECT_GT((*kept)[b.label], 0) << b.label;
}

TEST_F(OrganExtractionTest, MirroredStorageOnFourThreadsGivesTheSameLabelsInPatientSpaceAsOneThread)
{
    const Outcome& plain = plainOnOneThread();
    LogCapture log;
    const Outcome mirrored = extract(engine, phantom(true), 1.5f, 4);
    ASSERT_TRUE(plain.labels) << plain.failure.toStdString();
    ASSERT_TRUE(mirrored.labels) << mirrored.failure.toStdString();
    EXPECT_EQ(engine.decodeWorkerObject()->lastOrganThreads(), kPatches); // 4 wanted, one per patch
    EXPECT_EQ(log.count("[doExtractOrgan] Patch#1 input range"), 1);
    EXPECT_EQ(log.count("[doExtractOrgan] Model axis X <- array axis X"), 1);
    EXPECT_EQ(log.count("(flipped)"), 0);
    // The patch threads' working memory went back to the system with the end of the extraction.
    EXPECT_EQ(ort::PoolAllocator::keptBytes(), 0u);
    int differing = 0, labelled = 0;
    for (int z = 0; z < kZ; ++z)
        for (int y = 0; y < kY; ++y)
            for (int x = 0; x < kX; ++x) {
                const uint8_t a = labelAt(plain.labels, x, y, z);
                labelled += a != 0;
                differing += a != labelAt(mirrored.labels, kX - 1 - x, kY - 1 - y, z);
            }
    EXPECT_GT(labelled, 4 * 20 * 14 * 8);
    EXPECT_EQ(differing, 0);
    // The mirrored result keeps its own geometry.
    EXPECT_DOUBLE_EQ(mirrored.labels->GetDirectionMatrix()->GetElement(0, 0), -1.0);
}

TEST_F(OrganExtractionTest, OneSliceVolumeMapsBackOntoItsOnlySlice)
{
    // 60 voxels across: one patch, all in its lower x half.
    auto volume = makeVolume(60, 50, 1, -1000);
    volume->SetSpacing(1.5, 1.5, 5.0);
    fillBox(volume, 16, 40, 20, 40, 0, 0, 300);
    const Outcome run = extract(engine, volume, 1.5f, 2);
    ASSERT_TRUE(run.labels) << run.failure.toStdString();
    EXPECT_EQ(run.labels->GetDimensions()[2], 1);
    EXPECT_EQ(labelAt(run.labels, 28, 30, 0), 3);
    EXPECT_EQ(labelAt(run.labels, 28, 45, 0), 0);
}

TEST_F(OrganExtractionTest, CancelDuringPreprocessingReportsCancelled)
{
    const Outcome run = extract(engine, phantom(false), 1.5f, 1, [](AISegDecodeWorker* worker, int done) {
        if (done == -1)
            worker->requestCancel();
    });
    EXPECT_EQ(run.failure, QStringLiteral("Cancelled"));
    EXPECT_FALSE(run.labels);
    EXPECT_FALSE(run.progress.contains(0)); // inference never started
}

TEST_F(OrganExtractionTest, RefusalsComeBeforeAnyLargeAllocation)
{
    LogCapture log;
    // An impossible spacing: terabytes of class buffers.
    Outcome run = extract(engine, phantom(false), 0.01f, 1);
    EXPECT_TRUE(run.failure.startsWith(QStringLiteral("Not enough memory: organ extraction at 0.0 mm needs about")))
        << run.failure.toStdString();
    run = extract(engine, phantom(false), 0.0f, 1);
    EXPECT_EQ(run.failure, QStringLiteral("Invalid target spacing 0 mm"));
    EXPECT_EQ(log.count("Float accumulation buffer"), 0);
    EXPECT_EQ(log.count("Tricubic resampled"), 0);

    // A model of other shapes is refused before the volume is touched.
    ASSERT_TRUE(engine.loadOrganSegModel(modelPath(kSmallOrgan)));
    run = extract(engine, phantom(false), 1.5f, 1);
    EXPECT_TRUE(run.failure.startsWith(QStringLiteral("OrganSeg model has unexpected shapes: input [1,1,4,4,4]")))
        << run.failure.toStdString();
    EXPECT_TRUE(run.progress.isEmpty());
}

TEST_F(OrganExtractionTest, AModelThatFailsOnEveryPatchFailsTheExtraction)
{
    ASSERT_TRUE(engine.loadOrganSegModel(modelPath(kFailingOrgan)));
    LogCapture log;
    const Outcome run = extract(engine, phantom(false), 1.5f, 2);
    EXPECT_FALSE(run.labels);
    EXPECT_TRUE(run.failure.startsWith(QStringLiteral("No patch could be inferred: "))) << run.failure.toStdString();
    EXPECT_EQ(run.batchDone, 0);
    EXPECT_EQ(log.count("[doExtractOrgan] ONNX error:"), kPatches);
}
