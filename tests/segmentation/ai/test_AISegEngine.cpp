// AISegEngine with tiny models: loaders and states, LiteMedSAM and MedSAM2 decoding on the three
// planes, IoU choice and refine pass, caches, and models of the wrong shape.
#include "AISegEncoderWorker.h"
#include "AISegEngine.h"
#include "AITestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <thread>

using namespace aitest;

namespace {


// A 64 x 48 x 40 volume at -1000 with a bright (1000) box x 10..40, y 8..30, z 5..25.
vtkSmartPointer<vtkImageData> phantom()
{
    // Both values lie far outside the usual test window of level 40 and width 400, which spans
    // -160..240, so small window changes leave the contrast between box and background intact.
    auto volume = makeVolume(64, 48, 40, -1000);
    fillBox(volume, 10, 40, 8, 30, 5, 25, 1000);
    return volume;
}

// One slice of each plane, with the bright rectangle as it appears there and a box clipping it.
struct PlaneCase {
    const char* name;
    // Width and height are those of the slice image: x by y for axial (64 x 48), x by z for
    // coronal (64 x 40), y by z for sagittal (48 x 40).
    int plane, slice, width, height;
    // Inclusive columns and rows. Rows follow the voxel index without a flip: z 5..25 is rows
    // 5..25 on the coronal and sagittal planes.
    PixelRect bright;
    // Built from two corner points, so right() and bottom() are exactly the coordinates written in
    // the table.
    QRect box;
};

// Each box cuts off part of the bright rectangle and also reaches beyond it, so neither the whole
// rectangle nor the whole box passes for the right mask. The overlaps are {20, 40, 8, 19} axial,
// {10, 30, 12, 25} coronal and {15, 30, 5, 17} sagittal, as columns and then rows.
const PlaneCase kPlanes[] = {
    {"axial", 0, 15, 64, 48, {10, 40, 8, 30}, QRect(QPoint(20, 0), QPoint(59, 19))},
    {"coronal", 1, 20, 64, 40, {10, 40, 5, 25}, QRect(QPoint(2, 12), QPoint(30, 39))},
    {"sagittal", 2, 25, 48, 40, {8, 30, 5, 25}, QRect(QPoint(15, 0), QPoint(47, 17))},
};

PixelRect rectOf(const QRect& r)
{
    // QRect::right() is left + width - 1 and bottom() likewise, which matches the inclusive bounds
    // of PixelRect.
    return {r.left(), r.right(), r.top(), r.bottom()};
}

// Turns the recorded states into their enum numbers, so a whole sequence compares as one list. In
// the tests below "0" is Uninitialized, "1" Ready and "4" Error.
QStringList stateNames(const QSignalSpy& spy)
{
    QStringList names;
    for (const QList<QVariant>& args : spy)
        names << QString::number(args.at(0).value<AISegEngine::EngineState>());
    return names;
}

} // namespace

class AISegEngineTest : public ::testing::Test {
protected:
    // The first call in the process runs the python script that writes the models. A fatal failure
    // here keeps the test body from running without them.
    void SetUp() override { ASSERT_FALSE(modelsDir().isEmpty()); }
    static QString m(const QString& relative) { return modelPath(relative); }
    vtkSmartPointer<vtkImageData> volume = phantom();
};

TEST_F(AISegEngineTest, ConstructionInstallsNoTerminateHandler)
{
    // The handler is process-wide state, so it is compared both while the engine lives and after
    // its destructor.
    const std::terminate_handler before = std::get_terminate();
    {
        AISegEngine engine;
        EXPECT_EQ(engine.state(), AISegEngine::Uninitialized);
        EXPECT_EQ(std::get_terminate(), before);
    }
    EXPECT_EQ(std::get_terminate(), before);
}

// Body of a child process that runChild starts by this name. The uncaught exception ends in
// std::terminate, which would take the whole test run down if it were thrown in the parent.
ZEROVA_TEST_CHILD(throwAfterEngine)
{
    // Must be built before the throw: the test is about what the constructor leaves in force when
    // an exception goes unhandled.
    AISegEngine engine;
    throw std::runtime_error("unhandled after the engine was built");
}

TEST_F(AISegEngineTest, AnUnhandledExceptionAfterConstructionEndsTheProcessWithAFailure)
{
    const zerova::test::ChildResult result = zerova::test::runChild("throwAfterEngine");
    EXPECT_NE(result.exitCode, 0) << result.stdErr.toStdString();
}

// The spy collects over several loads, so a list that is still {"1"} proves that the later loaders
// emitted nothing. It is cleared before the reload to show that sequence alone.
TEST_F(AISegEngineTest, LoadersFollowTheStateTable)
{
    AISegEngine engine;
    QSignalSpy states(&engine, &AISegEngine::stateChanged);
    QSignalSpy errors(&engine, &AISegEngine::errorOccurred);
    LogCapture log;

    // Unloading an empty engine says nothing; the first load reports Ready once.
    engine.unloadModels();
    EXPECT_EQ(states.count(), 0);
    ASSERT_TRUE(engine.loadMedSAM2Model(m(kSam2Encoder), m(kSam2Decoder)));
    EXPECT_EQ(stateNames(states), QStringList{"1"});
    EXPECT_EQ(log.count("[loadMedSAM2Model] Refine decoder not found, two-pass disabled"), 1);
    // Pins the order of the decoder's inputs as well as their names, since the logged line lists
    // them one after another.
    EXPECT_EQ(log.count("[loadMedSAM2Model] Decoder 5 inputs: image_embeddings, backbone_fpn_0, "
                        "backbone_fpn_1, point_coords, point_labels"),
              1)
        << log.lines().join("\n").toStdString();
    EXPECT_FALSE(engine.isMedSAM2RefineLoaded());

    // A second loader in Ready says nothing.
    ASSERT_TRUE(engine.loadModel(m(kLiteEncoder), m(kLiteDecoder)));
    // This load succeeds beside the other two families. It is also the last one before the type
    // check, hence OrganSeg3D there.
    ASSERT_TRUE(engine.loadOrganSegModel(m(kOrgan)));
    EXPECT_EQ(stateNames(states), QStringList{"1"});
    EXPECT_EQ(engine.organModelFilePath(), m(kOrgan));
    EXPECT_EQ(engine.lastLoadedModelType(), AISegEngine::OrganSeg3D);

    // Reloading LiteMedSAM unloads every family first: Uninitialized, then Ready.
    states.clear();
    // The first loadModel, with only MedSAM2 present, left that family alone. This one finds
    // LiteMedSAM already loaded and drops everything, so a caller has to load MedSAM2 and the
    // organ model again afterwards.
    ASSERT_TRUE(engine.loadModel(m(kLiteEncoder), m(kLiteDecoder)));
    EXPECT_EQ(stateNames(states), (QStringList{"0", "1"}));
    EXPECT_FALSE(engine.isMedSAM2ModelLoaded());
    EXPECT_FALSE(engine.isOrganModelLoaded());
    EXPECT_EQ(engine.organModelFilePath(), m(kOrgan)); // kept by unloading
    EXPECT_EQ(errors.count(), 0);
}

TEST_F(AISegEngineTest, ADamagedDecoderFailsTheLoadButKeepsTheEncoder)
{
    const QString damaged = QDir::currentPath() + "/damaged_decoder.onnx";
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is not a model");
    file.close();

    AISegEngine engine;
    QSignalSpy states(&engine, &AISegEngine::stateChanged);
    QSignalSpy errors(&engine, &AISegEngine::errorOccurred);
    // The encoder file is good and only the decoder is damaged. The single state signal is Error,
    // with no Ready before it.
    EXPECT_FALSE(engine.loadModel(m(kLiteEncoder), damaged));
    EXPECT_EQ(engine.state(), AISegEngine::Error);
    EXPECT_EQ(stateNames(states), QStringList{"4"});
    ASSERT_EQ(errors.count(), 1);
    EXPECT_FALSE(errors.at(0).at(0).toString().isEmpty());
    EXPECT_FALSE(engine.isLiteMedSAMLoaded());
    // The encoder stays loaded: a slice still encodes.
    EXPECT_TRUE(engine.encodeSlice(volume, 0, 15, 40, 400));
    // The slice was encoded just above, so the null result comes from the missing decoder and not
    // from an empty cache.
    EXPECT_FALSE(engine.decodeSliceBBox(0, 15, QRect(0, 0, 10, 10), nullptr));
}

TEST_F(AISegEngineTest, MedSAM2LoaderTable)
{
    AISegEngine engine;
    // Loaded first so that the failing calls in the next block have sessions to drop.
    ASSERT_TRUE(engine.loadMedSAM2Model(m(kSam2Encoder), m(kSam2Decoder)));

    // A missing path: false, no line, no signal, and the previous sessions are gone.
    {
        QSignalSpy states(&engine, &AISegEngine::stateChanged);
        QSignalSpy errors(&engine, &AISegEngine::errorOccurred);
        LogCapture log;
        EXPECT_FALSE(engine.loadMedSAM2Model(m(kSam2Encoder), m("medsam2/missing.onnx")));
        // The first call lacks the decoder file, this one the encoder path; both have to stay
        // silent.
        EXPECT_FALSE(engine.loadMedSAM2Model(QString(), m(kSam2Decoder)));
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join("\n").toStdString();
        EXPECT_EQ(states.count(), 0);
        EXPECT_EQ(errors.count(), 0);
        EXPECT_FALSE(engine.isMedSAM2ModelLoaded());
        // Ready does not mean that a model is loaded: no family is left here, yet the state has
        // not moved. Callers must ask isMedSAM2ModelLoaded() instead.
        EXPECT_EQ(engine.state(), AISegEngine::Ready);
    }
    // The refine file beside the decoder is loaded and reported.
    {
        LogCapture log;
        // This folder has a refine decoder next to the normal one. Only the decoder's path is
        // passed; the loader finds the other file by itself.
        ASSERT_TRUE(engine.loadMedSAM2Model(m(kSam2Encoder), m("medsam2_refine/sam2.1_tiny_decoder.onnx")));
        EXPECT_TRUE(engine.isMedSAM2RefineLoaded());
        EXPECT_EQ(log.count("[loadMedSAM2Model] Refine decoder loaded"), 1);
    }
    // A decoder path without an extension: no refine path, the decoder is not loaded twice.
    {
        // The refine file's path is derived from the decoder's name, and this name offers no
        // extension to work from.
        const QString bare = QDir::currentPath() + "/decoder_without_extension";
        ASSERT_TRUE(copyFile(m(kSam2Decoder), bare));
        LogCapture log;
        ASSERT_TRUE(engine.loadMedSAM2Model(m(kSam2Encoder), bare));
        EXPECT_FALSE(engine.isMedSAM2RefineLoaded());
        EXPECT_EQ(log.count("Refine decoder not found"), 1);
    }
    // A damaged decoder: the runtime's text as warning and signal; the state stays.
    {
        const QString damaged = QDir::currentPath() + "/damaged/sam2.1_tiny_decoder.onnx";
        QDir().mkpath(QDir::currentPath() + "/damaged");
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("garbage");
        file.close();
        QSignalSpy errors(&engine, &AISegEngine::errorOccurred);
        LogCapture log;
        EXPECT_FALSE(engine.loadMedSAM2Model(m(kSam2Encoder), damaged));
        EXPECT_EQ(errors.count(), 1);
        EXPECT_EQ(log.count("[loadMedSAM2Model] Ort::Exception:"), 1);
        EXPECT_FALSE(engine.isMedSAM2ModelLoaded());
        // Differs from loadModel, where a damaged decoder puts the engine into Error.
        EXPECT_EQ(engine.state(), AISegEngine::Ready);
    }
    // The organ loader: a missing file is logged with its path and changes nothing.
    {
        // A good model is loaded first, so the block shows what a failed call does to it.
        ASSERT_TRUE(engine.loadOrganSegModel(m(kOrgan)));
        QSignalSpy states(&engine, &AISegEngine::stateChanged);
        LogCapture log;
        const QString missing = m("totalseg_v2/missing.onnx");
        EXPECT_FALSE(engine.loadOrganSegModel(missing));
        EXPECT_EQ(log.count("[loadOrganSegModel] Model file not found: " + missing), 1);
        // The session loaded above is gone after the failed call, while organModelFilePath() still
        // names the last file that did load.
        EXPECT_FALSE(engine.isOrganModelLoaded());
        EXPECT_EQ(engine.organModelFilePath(), m(kOrgan));
        EXPECT_EQ(states.count(), 0);
    }
}

TEST_F(AISegEngineTest, ModelsInAFolderNamedInChineseLoad)
{
    const QString folder = QDir::currentPath() + QStringLiteral("/人工智能模型/");
    // copyFile creates the folder. Qt reads the narrow literals as UTF-8, so the file names are
    // non-ASCII as well as the folder.
    ASSERT_TRUE(copyFile(m(kLiteEncoder), folder + "编码器.onnx"));
    ASSERT_TRUE(copyFile(m(kLiteDecoder), folder + "解码器.onnx"));
    AISegEngine engine;
    ASSERT_TRUE(engine.loadModel(folder + "编码器.onnx", folder + "解码器.onnx"));
    ASSERT_TRUE(engine.encodeSlice(volume, 0, 15, 40, 400));
    // A correct mask, and not just a successful load, shows that both files were read in full.
    EXPECT_EQ(mismatches(engine.decodeSliceBBox(0, 15, kPlanes[0].box, nullptr), 64, 48,
                         intersect(kPlanes[0].bright, rectOf(kPlanes[0].box))),
              0);
}

TEST_F(AISegEngineTest, EveryDecoderMasksTheBrightRectangleOnEachPlane)
{
    AISegEngine engine;
    ASSERT_TRUE(engine.loadModel(m(kLiteEncoder), m(kLiteDecoder)));
    ASSERT_TRUE(engine.loadMedSAM2Model(m(kSam2Encoder), m(kSam2Decoder)));
    for (const PlaneCase& p : kPlanes) {
        SCOPED_TRACE(p.name);
        // What a box prompt should give: the bright pixels inside the box. On the axial slice this
        // is {20, 40, 8, 19}.
        const PixelRect expected = intersect(p.bright, rectOf(p.box));
        ASSERT_FALSE(expected.empty());

        // decodeSliceBBox and decodeSlicePaint take no volume and work from the cached embedding,
        // so the slice has to be encoded first. decodeSliceMedSAM2 gets the volume and window and
        // encodes by itself.
        ASSERT_TRUE(engine.encodeSlice(volume, p.plane, p.slice, 40, 400));
        EXPECT_EQ(mismatches(engine.decodeSliceBBox(p.plane, p.slice, p.box, nullptr), p.width, p.height, expected), 0);

        const QRect& b = p.box;
        EXPECT_EQ(mismatches(engine.decodeSliceMedSAM2(volume, p.plane, p.slice, 40, 400, b.left(), b.top(),
                                                       b.right(), b.bottom(), {}, {}),
                             p.width, p.height, expected),
                  0);

        // A scribble over the left part of the slice (a 129 byte counts, 128 does not).
        QImage scribble(p.width, p.height, QImage::Format_Grayscale8);
        scribble.fill(128);
        // A count of 0, not -1, means that a mask came back and is empty: the paint decoder ran
        // with a scribble in which no pixel counts.
        EXPECT_EQ(countSet(engine.decodeSlicePaint(p.plane, p.slice, scribble, nullptr, {}, {})), 0);
        // The scribble covers columns 0..split over the full height. Axial: (10 + 40) / 2 = 25, so
        // the mask should be {10, 25, 8, 30}. Sagittal: (8 + 30) / 2 = 19, giving {8, 19, 5, 25}.
        const int split = (p.bright.c0 + p.bright.c1) / 2;
        for (int r = 0; r < p.height; ++r)
            for (int c = 0; c <= split; ++c)
                scribble.scanLine(r)[c] = 129;
        EXPECT_EQ(mismatches(engine.decodeSlicePaint(p.plane, p.slice, scribble, nullptr, {}, {}), p.width,
                             p.height, intersect(p.bright, {0, split, 0, p.height - 1})),
                  0);
    }
}

TEST_F(AISegEngineTest, PointPromptsMaskAroundThePositivePoints)
{
    AISegEngine engine;
    ASSERT_TRUE(engine.loadModel(m(kLiteEncoder), m(kLiteDecoder)));
    ASSERT_TRUE(engine.loadMedSAM2Model(m(kSam2Encoder), m(kSam2Decoder)));
    ASSERT_TRUE(engine.encodeSlice(volume, 0, 15, 40, 400));
    // Axial 64 x 48: LiteMedSAM scale 4 (24 model pixels = 6 voxels), MedSAM2 scale 8 (3 voxels).
    const QPointF point(25, 20);
    // For radius 6 this wants column 29 set, column 34 and row 11 clear, and fewer than 4 * 8 * 8
    // = 256 pixels. For radius 3 it wants column 26 set, column 31 and row 14 clear, and fewer
    // than 100. All probed pixels are bright in the phantom, so a clear one is due to its distance
    // from the point and not to the image.
    auto expectAround = [&](vtkImageData* mask, int radius) {
        ASSERT_TRUE(mask);
        auto at = [&](int c, int r) { return *static_cast<uint8_t*>(mask->GetScalarPointer(c, r, 0)); };
        EXPECT_EQ(at(25, 20), 1);
        EXPECT_EQ(at(25 + radius - 2, 20), 1);
        EXPECT_EQ(at(25 + radius + 3, 20), 0);
        EXPECT_EQ(at(25, 20 - radius - 3), 0);
        EXPECT_EQ(countSet(mask) > 0 && countSet(mask) < 4 * (radius + 2) * (radius + 2), true);
    };
    // The negative point (-3, -3) lies outside the slice and must not disturb the result.
    expectAround(engine.decodeSlicePoint(0, 15, {point}, {QPointF(5, 5), QPointF(-3, -3)}, nullptr), 6);
    // With a null image the paint decoder works from the points alone and gives the same mask as
    // the point decoder.
    expectAround(engine.decodeSlicePaint(0, 15, QImage(), nullptr, {point}, {QPointF(5, 5), QPointF(-3, -3)}), 6);
    // Four zeros for the box leave the point as the only prompt: the mask lies around (25, 20),
    // not at pixel (0, 0).
    expectAround(engine.decodeSliceMedSAM2(volume, 0, 15, 40, 400, 0, 0, 0, 0, {point}, {}), 3);
    // Without any point the result is null, unlike the empty mask that a lone negative point gives
    // below.
    EXPECT_FALSE(engine.decodeSlicePoint(0, 15, {}, {}, nullptr));
    // Only negative points: the decoder runs and finds nothing.
    EXPECT_EQ(countSet(engine.decodeSlicePoint(0, 15, {}, {point}, nullptr)), 0);
}

TEST_F(AISegEngineTest, DecodersWithoutTheirInputsReturnNothing)
{
    AISegEngine engine;
    QSignalSpy errors(&engine, &AISegEngine::errorOccurred);
    EXPECT_FALSE(engine.encodeSlice(volume, 0, 15, 40, 400));
    ASSERT_TRUE(engine.loadModel(m(kLiteEncoder), m(kLiteDecoder)));
    EXPECT_FALSE(engine.encodeSlice(nullptr, 0, 15, 40, 400));
    EXPECT_FALSE(engine.encodeSlice(volume, 0, 40, 40, 400)); // outside the volume
    // Each of the three refused encodes reports exactly one error, in call order. The volume has
    // slices 0..39, so 40 is the first index outside.
    ASSERT_EQ(errors.count(), 3);
    EXPECT_EQ(errors.at(0).at(0).toString(), "Encoder model not loaded");
    EXPECT_EQ(errors.at(1).at(0).toString(), "No volume data");
    EXPECT_TRUE(errors.at(2).at(0).toString().startsWith("Encoder error: "));

    // Never encoded, or cancelled before the run.
    EXPECT_FALSE(engine.decodeSliceBBox(0, 3, QRect(0, 0, 8, 8), nullptr));
    ASSERT_TRUE(engine.encodeSlice(volume, 0, 15, 40, 400));
    std::atomic<bool> cancel{true};
    // The slice is encoded by now, so only the raised flag can cause the null. The same flag, once
    // lowered, lets the same call succeed.
    EXPECT_FALSE(engine.decodeSliceBBox(0, 15, kPlanes[0].box, &cancel));
    cancel = false;
    EXPECT_TRUE(engine.decodeSliceBBox(0, 15, kPlanes[0].box, &cancel));

    // MedSAM2 without models, with an empty box; a single-pixel box decodes.
    EXPECT_FALSE(engine.decodeSliceMedSAM2(volume, 0, 15, 40, 400, 0, 0, 10, 10, {}, {}));
    ASSERT_TRUE(engine.loadMedSAM2Model(m(kSam2Encoder), m(kSam2Decoder)));
    // Columns 10..9 make an empty box. The corners are inclusive, so 20..20 below is a box one
    // pixel wide and valid.
    EXPECT_FALSE(engine.decodeSliceMedSAM2(volume, 0, 15, 40, 400, 10, 0, 9, 10, {}, {}));
    EXPECT_FALSE(engine.decodeSliceMedSAM2(nullptr, 0, 15, 40, 400, 0, 0, 10, 10, {}, {}));
    EXPECT_TRUE(engine.decodeSliceMedSAM2(volume, 0, 15, 40, 400, 20, 20, 20, 20, {}, {}));
    EXPECT_FALSE(engine.encodeSliceMedSAM2(nullptr, 0, 15, 40, 400));
}

TEST_F(AISegEngineTest, MedSAM2PicksTheCandidateOfTheBestScore)
{
    // Three scores, then the expected index. Equal best scores go to the lowest index: 0.8, 0.8,
    // 0.7 gives 0 and 0.5, 0.9, 0.9 gives 1. The fourth number must not be read as a score; in the
    // rows ending in 2 it would win.
    const float ties[][4] = {{0.8f, 0.8f, 0.7f, 0}, {0.5f, 0.9f, 0.9f, 1}, {0.1f, 0.2f, 0.9f, 2},
                             {0.3f, 0.3f, 0.3f, 0}, {0.2f, 0.1f, 0.9f, 2}};
    for (const auto& t : ties)
        EXPECT_EQ(AISegEngine::chooseMask(t), int(t[3])) << t[0] << " " << t[1] << " " << t[2];

    // Candidates: 0 the prompted mask, 1 nothing, 2 every bright pixel.
    const PlaneCase& p = kPlanes[1];
    // An empty rectangle makes mismatches() demand a clear mask everywhere, with no tolerance
    // band.
    const PixelRect nothing{0, -1, 0, -1};
    // The folder names carry the scores of the decoder inside. By the rule above they select
    // candidates 0, 1 and 2 in turn, and each candidate draws a different mask, so the result
    // shows which one was taken.
    const struct { const char* folder; PixelRect expected; } table[] = {
        {"iou/0.8_0.8_0.7", intersect(p.bright, rectOf(p.box))},
        {"iou/0.5_0.9_0.9", nothing},
        {"iou/0.1_0.2_0.9", p.bright},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.folder);
        AISegEngine engine;
        ASSERT_TRUE(engine.loadMedSAM2Model(m(kSam2Encoder), m(QString(t.folder) + "/sam2.1_tiny_decoder.onnx")));
        const QRect& b = p.box;
        EXPECT_EQ(mismatches(engine.decodeSliceMedSAM2(volume, p.plane, p.slice, 40, 400, b.left(), b.top(),
                                                       b.right(), b.bottom(), {}, {}),
                             p.width, p.height, t.expected),
                  0);
    }
}

TEST_F(AISegEngineTest, TheRefineDecoderDecidesWithTheFirstPassMask)
{
    // The refine model's scores pick its candidate 1, the inverse of the mask it was given.
    AISegEngine engine;
    ASSERT_TRUE(engine.loadMedSAM2Model(m(kSam2Encoder), m("medsam2_refine/sam2.1_tiny_decoder.onnx")));
    // Without this check a refine file that was not found would only show up as a puzzling mask
    // mismatch further down.
    ASSERT_TRUE(engine.isMedSAM2RefineLoaded());
    for (const PlaneCase& p : kPlanes) {
        SCOPED_TRACE(p.name);
        const QRect& b = p.box;
        // The last argument asks for the complement: on the axial slice {20, 40, 8, 19} must be
        // clear and the rest set. If the second pass were skipped, the plain rectangle would come
        // back and nearly every pixel would differ.
        EXPECT_EQ(mismatches(engine.decodeSliceMedSAM2(volume, p.plane, p.slice, 40, 400, b.left(), b.top(),
                                                       b.right(), b.bottom(), {}, {}),
                             p.width, p.height, intersect(p.bright, rectOf(p.box)), 2, true),
                  0);
    }
}

TEST_F(AISegEngineTest, CachesEncodeEachSliceOncePerWindow)
{
    AISegEngine engine;
    ASSERT_TRUE(engine.loadModel(m(kLiteEncoder), m(kLiteDecoder)));
    ASSERT_TRUE(engine.loadMedSAM2Model(m(kSam2Encoder), m(kSam2Decoder)));

    const auto first = engine.encodeSlice(volume, 0, 15, 40, 400);
    ASSERT_TRUE(first);
    // Compares the shared pointers, so this proves that the entry was reused, not merely that an
    // equal one was computed again.
    EXPECT_EQ(engine.encodeSlice(volume, 0, 15, 40, 400), first);
    const auto rewindowed = engine.encodeSlice(volume, 0, 15, 40, 350);
    ASSERT_TRUE(rewindowed);
    EXPECT_NE(rewindowed, first);
    EXPECT_EQ(rewindowed->windowWidth, 350);
    // LiteMedSAM keeps one entry per plane and slice. A new window width replaces the old entry
    // instead of adding a second one.
    EXPECT_EQ(engine.embeddingCache().liteCount(), 1);
    EXPECT_EQ(first->windowWidth, 400); // a decoder holding the old entry keeps it intact

    LogCapture log;
    const QRect& b = kPlanes[0].box;
    // The first pass has to encode and the second finds the entry, so the log shows one hit for
    // two decodes.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(engine.decodeSliceMedSAM2(volume, 0, 15, 40, 400, b.left(), b.top(), b.right(), b.bottom(), {}, {}));
    EXPECT_EQ(log.count("[MedSAM2] Cache hit: plane=0 slice=15 WL=40 WW=400"), 1);
    ASSERT_TRUE(engine.decodeSliceMedSAM2(volume, 0, 15, 40, 300, b.left(), b.top(), b.right(), b.bottom(), {}, {}));
    EXPECT_EQ(log.count("[MedSAM2] Cache hit"), 1);
    // Here the window is part of the key: widths 400 and 300 of the same slice are two entries.
    EXPECT_EQ(engine.embeddingCache().medsam2Count(), 2);

    // The propagation cache is keyed by slice alone.
    EXPECT_TRUE(engine.encodeSliceMedSAM2(volume, 0, 15, 40, 400));
    const auto propagated = engine.medsam2PropagationEmbedding(15);
    ASSERT_TRUE(propagated);
    // Another window still succeeds but encodes nothing; the embedding of the first window stays
    // in use until the cache is dropped, as unloadModels() does below.
    EXPECT_TRUE(engine.encodeSliceMedSAM2(volume, 0, 15, 900, 100));
    EXPECT_EQ(engine.medsam2PropagationEmbedding(15), propagated);

    engine.unloadModels();
    EXPECT_EQ(engine.embeddingCache().liteCount(), 0);
    EXPECT_EQ(engine.embeddingCache().medsam2Count(), 0);
    EXPECT_FALSE(engine.medsam2PropagationEmbedding(15));
}

TEST(EmbeddingCacheBudget, EvictsLeastRecentlyUsedAcrossBothMaps)
{
    // The entries are never decoded; only their size matters. 1000 floats are 4000 bytes on top of
    // the struct itself.
    auto lite = [](size_t floats) {
        auto e = std::make_shared<LiteMedSAMEmbedding>();
        e->embedding.resize(floats);
        return e;
    };
    auto sam2 = [](size_t floats) {
        auto e = std::make_shared<MedSAM2Embedding>();
        e->visionFeatures.resize(floats);
        return e;
    };
    EmbeddingCache cache;
    EXPECT_EQ(cache.budget(), int64_t(1) << 30);
    const int64_t unit = EmbeddingCache::sizeOf(*lite(1000));
    // With the struct sizes taken off, the same number of floats must cost the same in both types;
    // otherwise the shared budget would favour one map.
    ASSERT_EQ(EmbeddingCache::sizeOf(*sam2(1000)) - sizeof(MedSAM2Embedding), unit - sizeof(LiteMedSAMEmbedding));
    // Room for any mix of three small entries, whichever type is larger; a fourth forces an
    // eviction.
    cache.setBudget(3 * std::max(unit, EmbeddingCache::sizeOf(*sam2(1000))));

    cache.putLite(0, 1, lite(1000));
    cache.putMedSAM2({0, 2, 40, 400}, sam2(1000));
    cache.putLite(0, 3, lite(1000));
    EXPECT_TRUE(cache.lite(0, 1)); // slice 1 is now more recent than the MedSAM2 entry
    // Order of use before this call, oldest first: MedSAM2 slice 2, lite 3, lite 1. The fourth
    // entry therefore pushes out the MedSAM2 one, although lite 1 was inserted earlier.
    cache.putLite(0, 4, lite(1000));
    EXPECT_EQ(cache.medsam2Count(), 0);
    EXPECT_EQ(cache.liteCount(), 3);
    EXPECT_TRUE(cache.lite(0, 1));
    EXPECT_LE(cache.bytesUsed(), cache.budget());

    // A held entry stays valid after eviction; an entry bigger than the budget still goes in alone.
    const auto held = cache.lite(0, 3);
    // 100000 floats are about 400 KB against a budget of little more than 12 KB. Everything else
    // is evicted and the new entry stays, so bytesUsed() may exceed the budget while a single
    // entry is left.
    cache.putMedSAM2({1, 1, 40, 400}, sam2(100000));
    EXPECT_EQ(cache.liteCount(), 0);
    EXPECT_EQ(cache.medsam2Count(), 1);
    EXPECT_EQ(held->embedding.size(), 1000u);
    // Lowering the budget evicts at once, without waiting for the next put, and this time takes
    // the last entry too. The exact 0 below shows that the byte count balances over all puts and
    // evictions.
    cache.setBudget(0);
    EXPECT_EQ(cache.medsam2Count(), 0);
    EXPECT_EQ(cache.bytesUsed(), 0);
}

TEST_F(AISegEngineTest, DecodingOnAnotherThreadSurvivesReencodingAndUnloading)
{
    AISegEngine engine;
    ASSERT_TRUE(engine.loadModel(m(kLiteEncoder), m(kLiteDecoder)));
    ASSERT_TRUE(engine.encodeSlice(volume, 0, 15, 40, 400));
    std::atomic<bool> stop{false};
    std::atomic<int> masks{0};
    // Decodes in a loop until told to stop and counts only real masks, since null is a valid
    // answer once the models are unloaded. Nothing may return from the test between here and
    // join(): destroying a joinable std::thread terminates the process.
    std::thread worker([&] {
        while (!stop)
            if (engine.decodeSliceBBox(0, 15, kPlanes[0].box, nullptr))
                ++masks;
    });
    // Waits up to 1000 * 5 ms for the first mask, so that the encodes below overlap with a loop
    // that is known to be decoding.
    for (int wait = 0; wait < 1000 && masks == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Widths 300..311 differ from the cached 400 and from each other, so each call replaces the
    // entry that the other thread may be using.
    for (int i = 0; i < 12; ++i)
        engine.encodeSlice(volume, 0, 15, 40, 300 + i);
    // Called while the thread is still decoding; `stop` is raised only afterwards, so the unload
    // meets live calls.
    engine.unloadModels();
    stop = true;
    worker.join();
    EXPECT_GT(masks.load(), 0);
    EXPECT_FALSE(engine.decodeSliceBBox(0, 15, kPlanes[0].box, nullptr));
}

// Also run under AddressSanitizer (test_ai_engine_asan): no read past a buffer.
TEST_F(AISegEngineTest, WrongShapeModelsFailTheCallWithoutReadingPastABuffer)
{
    AISegEngine engine;
    QSignalSpy errors(&engine, &AISegEngine::errorOccurred);
    // Loading succeeds: the wrong output size shows only when the encoder runs. The error must
    // name the tensor, and the bad embedding must not reach the cache.
    ASSERT_TRUE(engine.loadModel(m("wrong/lite_encoder_small_embedding.onnx"), m(kLiteDecoder)));
    EXPECT_FALSE(engine.encodeSlice(volume, 0, 15, 40, 400));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_TRUE(errors.at(0).at(0).toString().startsWith("Encoder error: ")) << errors.at(0).at(0).toString().toStdString();
    EXPECT_TRUE(errors.at(0).at(0).toString().contains("image_embeddings"));
    EXPECT_EQ(engine.embeddingCache().liteCount(), 0);

    // Now a good encoder with a bad decoder, so the encode passes and the failure moves to the two
    // decode calls.
    ASSERT_TRUE(engine.loadModel(m(kLiteEncoder), m("wrong/lite_decoder_small_masks.onnx")));
    ASSERT_TRUE(engine.encodeSlice(volume, 0, 15, 40, 400));
    EXPECT_FALSE(engine.decodeSliceBBox(0, 15, kPlanes[0].box, nullptr));
    EXPECT_FALSE(engine.decodeSlicePoint(0, 15, {QPointF(25, 20)}, {}, nullptr));

    LogCapture log;
    const QRect& b = kPlanes[0].box;
    // The same for MedSAM2, with one encoder output too small. Both paths that run this encoder
    // are tried, and each logs the exception under its own name.
    ASSERT_TRUE(engine.loadMedSAM2Model(m("wrong/sam2_encoder_small_fpn0.onnx"), m(kSam2Decoder)));
    EXPECT_FALSE(engine.decodeSliceMedSAM2(volume, 0, 15, 40, 400, b.left(), b.top(), b.right(), b.bottom(), {}, {}));
    EXPECT_EQ(engine.embeddingCache().medsam2Count(), 0);
    EXPECT_FALSE(engine.encodeSliceMedSAM2(volume, 0, 15, 40, 400));
    EXPECT_EQ(log.count("[decodeSliceMedSAM2] Ort::Exception:"), 1);
    EXPECT_EQ(log.count("[encodeSliceMedSAM2] encoder exception at slice 15 :"), 1);

    ASSERT_TRUE(engine.loadMedSAM2Model(m(kSam2Encoder), m("wrong/sam2_decoder_small_masks.onnx")));
    EXPECT_FALSE(engine.decodeSliceMedSAM2(volume, 0, 15, 40, 400, b.left(), b.top(), b.right(), b.bottom(), {}, {}));
    // The single line with this tensor's name belongs to the decode just made; the encoder
    // failures above do not mention it.
    EXPECT_EQ(log.count("low_res_masks"), 1);
}

TEST_F(AISegEngineTest, ABatchEncodingFillsTheCacheAndSkipsCachedSlices)
{
    AISegEngine engine;
    ASSERT_TRUE(engine.loadModel(m(kLiteEncoder), m(kLiteDecoder)));
    AISegEncoderWorker worker;
    EXPECT_EQ(worker.engine, nullptr);
    QSignalSpy errors(&worker, &AISegEncoderWorker::errorOccurred);
    QSignalSpy finished(&worker, &AISegEncoderWorker::finished);
    QSignalSpy encoded(&worker, &AISegEncoderWorker::sliceEncoded);
    QSignalSpy progress(&worker, &AISegEncoderWorker::progressChanged);

    // The worker has no engine either at this point; the missing volume is what gets reported. An
    // error comes instead of finished(), not in addition to it.
    worker.doEncode(); // no volume
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(), "No volume data for batch encoding");
    EXPECT_EQ(finished.count(), 0);

    // The worker takes its job from these public fields, so they must be set before doEncode() is
    // called. Both slice bounds are inclusive: 20..23 is four slices.
    worker.engine = &engine;
    worker.volume = volume;
    worker.plane = 2;
    worker.windowLevel = 40;
    worker.windowWidth = 400;
    worker.firstSlice = 20;
    worker.lastSlice = 23;
    // Encoded beforehand with the worker's own plane and window, so the batch meets one slice that
    // is already cached.
    const auto kept = engine.encodeSlice(volume, 2, 21, 40, 400);
    worker.doEncode();
    EXPECT_EQ(finished.count(), 1);
    // The cached slice 21 is announced like the others; that keeps the signals at four and lets
    // the progress reach 4 / 4.
    ASSERT_EQ(encoded.count(), 4);
    EXPECT_EQ(encoded.at(3).at(0).toInt(), 23);
    EXPECT_FLOAT_EQ(progress.at(3).at(0).toFloat(), 1.0f);
    EXPECT_EQ(engine.embeddingCache().liteCount(), 4);
    EXPECT_EQ(engine.encodeSlice(volume, 2, 21, 40, 400), kept); // cached with the same window: kept
    // Slice 22 was encoded by the batch alone. It still cuts the box at x 10..40, so the rectangle
    // listed for slice 25 applies.
    const auto slice25 = engine.decodeSliceBBox(2, 22, kPlanes[2].box, nullptr);
    EXPECT_EQ(mismatches(slice25, 48, 40, intersect(kPlanes[2].bright, rectOf(kPlanes[2].box))), 0);

    // With firstSlice still 20 the range is empty. That counts as success: finished() comes a
    // second time, without any slice or error.
    worker.lastSlice = 19; // an empty range only finishes
    encoded.clear();
    worker.doEncode();
    EXPECT_EQ(finished.count(), 2);
    EXPECT_EQ(encoded.count(), 0);
}

TEST_F(AISegEngineTest, ABatchEncodingThinsLongRangesAndStopsAtAnEncoderFailure)
{
    AISegEngine engine;
    ASSERT_TRUE(engine.loadModel(m(kLiteEncoder), m(kLiteDecoder)));
    engine.embeddingCache().setBudget(int64_t(64) << 20); // a few entries are enough here
    // 501 slices along z, one more than the longest range that is encoded in full. Tiny slices
    // keep the volume small.
    auto tall = makeVolume(8, 8, 501, 0);
    struct Case {
        int first, last, encoded;
        float lastProgress;
    };
    // 0..499 is 500 slices and each is encoded. 0..500 is 501, so every second one is taken: 0, 2,
    // ... 500 makes 251. Progress divides by the full range, so the thinned run ends at 251 / 501,
    // about one half, and only finished() marks its end.
    for (const Case& c : {Case{0, 499, 500, 1.0f}, Case{0, 500, 251, 251.0f / 501.0f}}) {
        SCOPED_TRACE(c.last);
        // The plane is left at its default, which has to be axial here: the other two directions
        // of this volume have only 8 slices.
        AISegEncoderWorker worker;
        worker.engine = &engine;
        worker.volume = tall;
        worker.windowLevel = 40;
        worker.windowWidth = 400;
        worker.firstSlice = c.first;
        worker.lastSlice = c.last;
        QSignalSpy encoded(&worker, &AISegEncoderWorker::sliceEncoded);
        QSignalSpy progress(&worker, &AISegEncoderWorker::progressChanged);
        QSignalSpy finished(&worker, &AISegEncoderWorker::finished);
        worker.doEncode();
        ASSERT_EQ(encoded.count(), c.encoded);
        // The second announced slice shows the step directly: 1 for the full run, 2 for the
        // thinned one.
        EXPECT_EQ(encoded.at(1).at(0).toInt(), c.encoded == 500 ? 1 : 2);
        EXPECT_EQ(encoded.last().at(0).toInt(), c.last);
        EXPECT_FLOAT_EQ(progress.last().at(0).toFloat(), c.lastProgress);
        EXPECT_EQ(finished.count(), 1);
    }

    // The third slice lies outside the volume: the first two stay cached, no finished().
    AISegEngine fresh;
    ASSERT_TRUE(fresh.loadModel(m(kLiteEncoder), m(kLiteDecoder)));
    AISegEncoderWorker worker;
    worker.engine = &fresh;
    worker.volume = volume;
    worker.windowWidth = 400;
    // The volume ends at slice 39, so 38 and 39 succeed and 40 fails. There is one error, not two:
    // the worker stops there and does not try 41.
    worker.firstSlice = 38;
    worker.lastSlice = 41;
    QSignalSpy errors(&worker, &AISegEncoderWorker::errorOccurred);
    QSignalSpy finished(&worker, &AISegEncoderWorker::finished);
    QSignalSpy encoded(&worker, &AISegEncoderWorker::sliceEncoded);
    worker.doEncode();
    EXPECT_EQ(encoded.count(), 2);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_TRUE(errors.at(0).at(0).toString().contains("outside")) << errors.at(0).at(0).toString().toStdString();
    // After a failure finished() stays away, so whoever waits for the batch must listen to
    // errorOccurred as well.
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(fresh.embeddingCache().liteCount(), 2);
}

// ---- outputs that are not numbers, decoders of the wrong shape, model files that are FIFOs -----

#include <sys/stat.h>

#include <cstdio>

TEST_F(AISegEngineTest, OutputsThatAreNotNumbersFailTheDecodeWithTheirTensorsName)
{
    const PlaneCase& p = kPlanes[0];
    const QRect& b = p.box;
    {
        SCOPED_TRACE("LiteMedSAM logits");
        AISegEngine engine;
        ASSERT_TRUE(engine.loadModel(m(kLiteEncoder), m("nan/lite_decoder_nan_masks.onnx")));
        ASSERT_TRUE(engine.encodeSlice(volume, p.plane, p.slice, 40, 400));
        // Both spies exist before the request starts, so no answer can be missed; the one on
        // inferenceFinished shows that no mask was delivered as well.
        QSignalSpy failed(&engine, &AISegEngine::inferenceFailed);
        QSignalSpy finished(&engine, &AISegEngine::inferenceFinished);
        ASSERT_NE(engine.asyncDecodeBBox(p.plane, p.slice, b, false), 0u);
        // The failure comes from the worker's thread and arrives only while waitFor runs events.
        ASSERT_TRUE(waitFor(failed, 1)) << "an empty mask instead of an error";
        EXPECT_EQ(finished.count(), 0);
        const QString reason = failed.at(0).at(1).toString();
        EXPECT_TRUE(reason.startsWith(QStringLiteral("Decoder failed: "))) << reason.toStdString();
        EXPECT_TRUE(reason.contains(QStringLiteral("\"masks\" holds values that are not numbers"))) << reason.toStdString();
    }
    // Each model spoils one of the two outputs that the mask depends on: the mask values
    // themselves, or the scores that choose between the candidates.
    const struct {
        const char* decoder;
        const char* tensor;
    } sam2[] = {{"nan/sam2_decoder_nan_masks.onnx", "low_res_masks"}, {"nan/sam2_decoder_nan_iou.onnx", "iou_predictions"}};
    for (const auto& c : sam2) {
        SCOPED_TRACE(c.decoder);
        // A fresh engine for each decoder, so no session, cached embedding or pending request of
        // the previous case is left.
        AISegEngine engine;
        ASSERT_TRUE(engine.loadMedSAM2Model(m(kSam2Encoder), m(c.decoder)));
        // Synchronously: no mask (the NaN score of candidate 0 no longer chooses it silently).
        EXPECT_FALSE(engine.decodeSliceMedSAM2(volume, p.plane, p.slice, 40, 400, b.left(), b.top(), b.right(),
                                               b.bottom(), {}, {}));
        (void)AISegEngine::takeDecodeError();
        // On the worker: the failure names the tensor.
        QSignalSpy failed(&engine, &AISegEngine::inferenceFailed);
        ASSERT_NE(engine.asyncDecodeMedSAM2(p.plane, p.slice, b, {}, {}, volume, 40, 400), 0u);
        ASSERT_TRUE(waitFor(failed, 1));
        const QString reason = failed.at(0).at(1).toString();
        // The match begins at the tensor's name and includes its closing quote, so the wording in
        // front of it is left open.
        EXPECT_TRUE(reason.contains(QString::fromLatin1(c.tensor) + QStringLiteral("\" holds values that are not numbers")))
            << reason.toStdString();
    }
}

TEST_F(AISegEngineTest, AWrongShapedLiteMedSAMDecoderNamesTheTensorAndShapeInTheFailure)
{
    AISegEngine engine;
    // The load accepts this decoder; its output shape is checked when a decode runs.
    ASSERT_TRUE(engine.loadModel(m(kLiteEncoder), m("wrong/lite_decoder_small_masks.onnx")));
    ASSERT_TRUE(engine.encodeSlice(volume, 0, 15, 40, 400));
    QSignalSpy failed(&engine, &AISegEngine::inferenceFailed);
    ASSERT_NE(engine.asyncDecodeBBox(0, 15, kPlanes[0].box, false), 0u);
    ASSERT_TRUE(waitFor(failed, 1));
    // The text the page shows after "AI 推理失败: ".
    const QString reason = failed.at(0).at(1).toString();
    // The decoder gives 64 * 64 = 4096 values where 256 * 256 = 65536 are needed. The whole text
    // is compared, so a change of wording in the engine must be repeated here.
    EXPECT_EQ(reason, QStringLiteral("Decoder failed: output \"masks\" has shape [1, 1, 64, 64], expected 65536 elements"));
}

// Loads the models named by args (kind, then one or two paths) with a FIFO among them; exit 0
// when the load is refused.
ZEROVA_TEST_CHILD(load_fifo_model)
{
    AISegEngine engine;
    // "lite" and "medsam2" take an encoder and a decoder path; any other kind is treated as the
    // organ model with one path.
    const QString kind = args.value(0);
    bool loaded = false;
    if (kind == QLatin1String("lite"))
        loaded = engine.loadModel(args.value(1), args.value(2));
    else if (kind == QLatin1String("medsam2"))
        loaded = engine.loadMedSAM2Model(args.value(1), args.value(2));
    else
        loaded = engine.loadOrganSegModel(args.value(1));
    std::printf("%s\n", loaded ? "loaded" : "refused");
    // Inverted on purpose: a load that succeeds is the failure here, so it gives exit code 1.
    return loaded ? 1 : 0;
}

// Opening a FIFO for reading normally blocks until somebody opens it for writing, and nobody does
// here. Each load therefore runs in a child process, where a hang cannot stop the whole test run.
TEST_F(AISegEngineTest, AModelFileThatIsAFifoIsRefusedWithoutBlocking)
{
    const QString folder = zerova::test::testRoot() + QStringLiteral("/fifo_models");
    QDir().mkpath(folder);
    const QString fifo = folder + QStringLiteral("/model.onnx");
    // mkfifo fails when the path already exists, so the folder must not hold a FIFO from an
    // earlier run.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The FIFO takes each model's place in turn while the partner file is good, so a refusal can
    // only be due to the FIFO.
    const QStringList cases[] = {
        {QStringLiteral("lite"), fifo, m(kLiteDecoder)},
        {QStringLiteral("lite"), m(kLiteEncoder), fifo},
        {QStringLiteral("medsam2"), fifo, m(kSam2Decoder)},
        {QStringLiteral("medsam2"), m(kSam2Encoder), fifo},
        {QStringLiteral("organ"), fifo},
    };
    for (const QStringList& c : cases) {
        SCOPED_TRACE(c.join(QLatin1Char(' ')).toStdString());
        const auto result = zerova::test::runChild(QStringLiteral("load_fifo_model"), c, {}, 60000);
        // Exit code 0 is given only after the loader returned false. The last 2000 bytes of the
        // error output are enough to show why a child ended otherwise.
        EXPECT_EQ(result.exitCode, 0) << result.stdOut.constData() << result.stdErr.right(2000).constData();
    }
}
