// Asynchronous AI requests: ids, deadlines, cancellation, the decode worker's single-slice slots,
// and unloading or destroying the engine while the worker runs.
#include "AISegDecodeWorker.h"
#include "AISegEngine.h"
#include "AITestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using namespace aitest;

namespace {


const QRect kBox(QPoint(20, 0), QPoint(59, 19));
const PixelRect kBright{10, 40, 8, 30};

// Lets queued signals arrive for a while.
void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QList<quint64> ids(const QSignalSpy& spy)
{
    QList<quint64> out;
    for (const QList<QVariant>& args : spy)
        out << args.at(0).value<qulonglong>();
    return out;
}

} // namespace

class AIRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(modelsDir().isEmpty());
        volume = makeVolume(64, 48, 40, -1000);
        fillBox(volume, 10, 40, 8, 30, 5, 25, 1000);
    }
    static QString m(const QString& relative) { return modelPath(relative); }
    // An engine with LiteMedSAM loaded and axial slice 15 encoded.
    std::unique_ptr<AISegEngine> liteEngine()
    {
        auto engine = std::make_unique<AISegEngine>();
        EXPECT_TRUE(engine->loadModel(m(kLiteEncoder), m(kLiteDecoder)));
        EXPECT_TRUE(engine->encodeSlice(volume, 0, 15, 40, 400));
        return engine;
    }
    vtkSmartPointer<vtkImageData> volume;
};

TEST_F(AIRequestTest, IdsStartAtOneAndRefusedRequestsTakeNone)
{
    AISegEngine engine;
    LogCapture log;
    const QList<int> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Refusals before any worker exists: no models, or no organ model (with its warning).
    EXPECT_EQ(engine.asyncPropagateSlices(0, 15, ten, kBox, volume, 40, 400), 0u);
    EXPECT_EQ(engine.asyncExtractOrgan(0, volume, 40, 400, {1}, 1.5f), 0u);
    EXPECT_EQ(log.count("[asyncExtractOrgan] OrganSeg model not loaded"), 1);
    EXPECT_EQ(engine.decodeWorkerObject(), nullptr);

    ASSERT_TRUE(engine.loadModel(m(kLiteEncoder), m(kLiteDecoder)));
    ASSERT_TRUE(engine.loadMedSAM2Model(m(kSam2Encoder), m(kSam2Decoder)));
    QSignalSpy finished(&engine, &AISegEngine::inferenceFinished);
    QSignalSpy done(&engine, &AISegEngine::batchPropagationDone);
    WorkerGate gate(engine);
    EXPECT_EQ(engine.asyncDecodeBBox(0, 15, kBox, true), 1u);
    EXPECT_EQ(engine.pendingTimeoutInterval(), 8000);
    // Target counts outside 1 ... 128 are refused without taking an id.
    EXPECT_EQ(engine.asyncPropagateSlices(0, 20, {}, kBox, volume, 40, 400), 0u);
    QList<int> many;
    for (int i = 0; i < 129; ++i)
        many << i % 40;
    EXPECT_EQ(engine.asyncPropagateSlices(0, 20, many, kBox, volume, 40, 400), 0u);
    EXPECT_EQ(engine.asyncPropagateSlicesMedSAM2(0, 20, many, kBox, volume, 40, 400), 0u);
    EXPECT_EQ(engine.asyncExtractOrgan(0, volume, 40, 400, {1}, 1.5f), 0u);
    EXPECT_EQ(engine.pendingRequest(), 1u);

    many.removeLast();
    EXPECT_EQ(engine.asyncPropagateSlices(0, 20, many, kBox, volume, 40, 400), 2u);
    EXPECT_EQ(engine.pendingTimeoutInterval(), 8000 * 129);
    EXPECT_EQ(engine.asyncPropagateSlicesMedSAM2(0, 20, ten, kBox, volume, 40, 400), 3u);
    EXPECT_EQ(engine.pendingTimeoutInterval(), (10 + 6) * 2000);
    EXPECT_EQ(engine.pendingRequest(), 3u);
    gate.release();
    ASSERT_TRUE(waitFor(done, 1, 30000));
    // Starting a request cancels the pending ones: 1 and 2 never ran, 3 ran to its end.
    EXPECT_EQ(ids(done), QList<quint64>{3u});
    for (quint64 id : ids(finished))
        EXPECT_EQ(id, 3u);
    EXPECT_EQ(engine.pendingRequest(), 0u);
    EXPECT_EQ(engine.pendingTimeoutInterval(), 0);
}

TEST_F(AIRequestTest, ABoxDecodeArrivesAsAnOwnedCopyAndAMissingMaskAsOneZeroVoxel)
{
    auto engine = liteEngine();
    QSignalSpy finished(engine.get(), &AISegEngine::inferenceFinished);
    const quint64 id = engine->asyncDecodeBBox(0, 15, kBox, false);
    ASSERT_EQ(id, 1u);
    ASSERT_TRUE(waitFor(finished, 1));
    EXPECT_EQ(finished.at(0).at(0).value<qulonglong>(), id);
    EXPECT_EQ(finished.at(0).at(2).toInt(), 15);
    auto mask = finished.at(0).at(1).value<vtkSmartPointer<vtkImageData>>();
    EXPECT_EQ(mismatches(mask, 64, 48, intersect(kBright, {20, 59, 0, 19})), 0);
    EXPECT_EQ(engine->pendingRequest(), 0u);

    // A worker answer without a mask, or with an empty one: one voxel holding 0.
    auto* worker = engine->decodeWorkerObject();
    emit worker->inferenceFinished(7, nullptr, 3);
    emit worker->inferenceFinished(8, vtkSmartPointer<vtkImageData>::New(), 4);
    ASSERT_EQ(finished.count(), 3);
    for (int i : {1, 2}) {
        auto placeholder = finished.at(i).at(1).value<vtkSmartPointer<vtkImageData>>();
        ASSERT_TRUE(placeholder);
        int dims[3];
        placeholder->GetDimensions(dims);
        EXPECT_EQ(dims[0] * dims[1] * dims[2], 1);
        EXPECT_EQ(*static_cast<unsigned char*>(placeholder->GetScalarPointer()), 0);
    }
    // The receiver's image is not the worker's.
    auto own = vtkSmartPointer<vtkImageData>::New();
    own->SetDimensions(2, 2, 1);
    own->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    emit worker->inferenceFinished(9, own, 5);
    EXPECT_NE(finished.at(3).at(1).value<vtkSmartPointer<vtkImageData>>().Get(), own.Get());
}

TEST_F(AIRequestTest, ATimeoutFiresOnceAndStaleAnswersLeaveTheNewerRequestGuarded)
{
    auto engine = liteEngine();
    engine->setBaseTimeout(150);
    QSignalSpy timeouts(engine.get(), &AISegEngine::inferenceTimeout);
    QSignalSpy finished(engine.get(), &AISegEngine::inferenceFinished);
    {
        WorkerGate gate(*engine);
        const quint64 slow = engine->asyncDecodeBBox(0, 15, kBox, false);
        ASSERT_TRUE(waitFor(timeouts, 1));
        settle(400);
        EXPECT_EQ(ids(timeouts), QList<quint64>{slow});
        EXPECT_EQ(engine->pendingRequest(), 0u);
    }
    settle(200);
    EXPECT_EQ(finished.count(), 0); // the timed-out request was cancelled before it ran
    EXPECT_EQ(timeouts.count(), 1);

    // Two box decodes kept pending: an answer of the first leaves the second guarded.
    engine->setBaseTimeout(60000);
    WorkerGate gate(*engine);
    const quint64 first = engine->asyncDecodeBBox(0, 15, kBox, true);
    const quint64 second = engine->asyncDecodeBBox(0, 15, kBox, true);
    EXPECT_EQ(second, first + 1);
    emit engine->decodeWorkerObject()->inferenceFinished(first, nullptr, 15);
    emit engine->decodeWorkerObject()->inferenceFailed(first, QStringLiteral("Decoder failed"));
    EXPECT_EQ(engine->pendingRequest(), second);
    EXPECT_GT(engine->pendingTimeoutInterval(), 0);
    gate.release();
    ASSERT_TRUE(waitFor(finished, 3));
    EXPECT_EQ(ids(finished), (QList<quint64>{first, first, second}));
    EXPECT_EQ(engine->pendingRequest(), 0u);
    EXPECT_EQ(engine->pendingTimeoutInterval(), 0);
}

TEST_F(AIRequestTest, ABatchDeadlineRestartsWithEachReportedSlice)
{
    auto engine = liteEngine();
    engine->setBaseTimeout(100); // one target: 200 ms
    QSignalSpy timeouts(engine.get(), &AISegEngine::inferenceTimeout);
    WorkerGate gate(*engine);
    const quint64 id = engine->asyncPropagateSlices(0, 15, {16}, kBox, volume, 40, 400);
    ASSERT_EQ(engine->pendingTimeoutInterval(), 200);
    auto* worker = engine->decodeWorkerObject();
    for (int step = 0; step < 4; ++step) {
        QThread::msleep(120);
        emit worker->inferenceFinished(id, nullptr, 16);          // a slice keeps it alive
        emit worker->organExtractProgress(id, step, 4);           // so does progress
        emit worker->inferenceFinished(id + 100, nullptr, 16);    // another id does not matter
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(timeouts.count(), 0);
    EXPECT_EQ(engine->pendingRequest(), id);
    ASSERT_TRUE(waitFor(timeouts, 1));
    EXPECT_EQ(ids(timeouts), QList<quint64>{id});
}

// Which requests run when one is cancelled: the gate holds the worker while the table's action
// is taken, then every request that may run answers.
TEST_F(AIRequestTest, CancellingStopsOnlyTheRequestItNames)
{
    struct Case {
        const char* name;
        int action; // 0 cancelRequest(first), 1 cancelRequest(unknown id), 2 cancelAllRequests, 3 worker requestCancel
        QList<int> answered; // which of (first, second) answer
    };
    const Case cases[] = {
        {"queued request cancelled by id", 0, {1}},
        {"another id", 1, {0, 1}},
        {"all requests", 2, {}},
        {"flag of the running request only", 3, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = liteEngine();
        QSignalSpy finished(engine.get(), &AISegEngine::inferenceFinished);
        WorkerGate gate(*engine);
        const quint64 requests[2] = {engine->asyncDecodeBBox(0, 15, kBox, true),
                                     engine->asyncDecodeBBox(0, 15, kBox, true)};
        switch (c.action) {
        case 0: engine->cancelRequest(requests[0]); break;
        case 1: engine->cancelRequest(requests[1] + 5); break;
        case 2: engine->cancelAllRequests(); break;
        case 3: engine->decodeWorkerObject()->requestCancel(); break;
        }
        gate.release();
        waitFor(finished, c.answered.size(), 3000);
        settle(100);
        QList<quint64> expected;
        for (int k : c.answered)
            expected << requests[k];
        EXPECT_EQ(ids(finished), expected);
        EXPECT_EQ(engine->decodeWorkerObject()->requestsInFlight(), 0);
    }

    // A running propagation cancelled mid-run ends with the counts so far.
    auto engine = liteEngine();
    QSignalSpy finished(engine.get(), &AISegEngine::inferenceFinished);
    QSignalSpy done(engine.get(), &AISegEngine::batchPropagationDone);
    QList<int> targets;
    for (int z = 0; z < 40; ++z)
        targets << z;
    QObject::connect(engine.get(), &AISegEngine::inferenceFinished, engine.get(),
                     [&](qulonglong id, vtkSmartPointer<vtkImageData>, int) {
                         if (finished.count() == 2)
                             engine->decodeWorkerObject()->cancelRequest(id);
                     });
    const quint64 id = engine->asyncPropagateSlices(0, 15, targets, kBox, volume, 40, 400);
    ASSERT_TRUE(waitFor(done, 1));
    EXPECT_EQ(done.at(0).at(0).value<qulonglong>(), id);
    EXPECT_EQ(done.at(0).at(2).toInt(), 41);
    EXPECT_LT(done.at(0).at(1).toInt(), 41);
    EXPECT_EQ(done.at(0).at(1).toInt(), finished.count());
}

TEST_F(AIRequestTest, SingleSliceSlotsAnswerWithTheirTexts)
{
    auto engine = liteEngine();
    AISegDecodeWorker orphan; // no engine
    QSignalSpy orphanFailed(&orphan, &AISegDecodeWorker::inferenceFailed);
    orphan.doDecodeBBox(1, 0, 15, kBox);
    orphan.doDecodePoint(2, 0, 15, {QPointF(20, 20)}, {});
    orphan.doDecodePaint(3, 0, 15, QImage());
    ASSERT_EQ(orphanFailed.count(), 3);
    for (const QList<QVariant>& args : orphanFailed)
        EXPECT_EQ(args.at(1).toString(), "Engine not set");

    AISegDecodeWorker worker;
    worker.engine = engine.get();
    QSignalSpy failed(&worker, &AISegDecodeWorker::inferenceFailed);
    QSignalSpy finished(&worker, &AISegDecodeWorker::inferenceFinished);
    worker.doDecodeBBox(1, 0, 3, kBox); // never encoded
    worker.doDecodePoint(2, 0, 3, {QPointF(20, 20)}, {});
    worker.doDecodePaint(3, 0, 3, QImage());
    ASSERT_EQ(failed.count(), 3);
    EXPECT_EQ(failed.at(0).at(1).toString(), "Decoder failed");
    EXPECT_EQ(failed.at(1).at(1).toString(), "Point decoder failed");
    EXPECT_EQ(failed.at(2).at(1).toString(), "Paint decoder failed");

    // Invoked by name with the engine's type names; the paint slot also without its lists.
    QImage scribble(64, 48, QImage::Format_Grayscale8);
    scribble.fill(0);
    for (int y = 10; y < 20; ++y)
        for (int x = 15; x < 30; ++x)
            scribble.scanLine(y)[x] = 255;
    worker.requestCancel(); // a request started after the flag was raised still runs
    ASSERT_TRUE(QMetaObject::invokeMethod(&worker, "doDecodeBBox", Qt::DirectConnection, Q_ARG(quint64, 4),
                                          Q_ARG(int, 0), Q_ARG(int, 15), Q_ARG(QRect, kBox)));
    ASSERT_TRUE(QMetaObject::invokeMethod(&worker, "doDecodePaint", Qt::DirectConnection, Q_ARG(quint64, 5),
                                          Q_ARG(int, 0), Q_ARG(int, 15), Q_ARG(QImage, scribble)));
    ASSERT_EQ(finished.count(), 2);
    auto painted = finished.at(1).at(1).value<vtkSmartPointer<vtkImageData>>();
    EXPECT_EQ(mismatches(painted, 64, 48, intersect(kBright, {15, 29, 10, 19})), 0);
}

// Prompts that encode their slice on the worker: nothing is encoded on the calling thread (the
// caches stay empty while the worker is held), the answer is the prompt's mask, a newer prompt
// cancels an older one still queued, and a slice that cannot be encoded is reported through
// errorOccurred and "Encoder failed".
TEST_F(AIRequestTest, PromptsEncodeAndDecodeOnTheWorker)
{
    auto engine = std::make_unique<AISegEngine>();
    ASSERT_TRUE(engine->loadModel(m(kLiteEncoder), m(kLiteDecoder)));
    ASSERT_TRUE(engine->loadMedSAM2Model(m(kSam2Encoder), m(kSam2Decoder)));
    EmbeddingCache& caches = engine->embeddingCache();
    QSignalSpy finished(engine.get(), &AISegEngine::inferenceFinished);
    QSignalSpy failed(engine.get(), &AISegEngine::inferenceFailed);
    QSignalSpy errors(engine.get(), &AISegEngine::errorOccurred);
    struct Case {
        const char* name;
        std::function<quint64(int slice)> start;
        PixelRect expected; // the prompt's box within the bright block
    };
    const Case cases[] = {
        {"LiteMedSAM box", [&](int slice) { return engine->asyncEncodeDecodeBBox(0, slice, kBox, volume, 40, 400); },
         intersect(kBright, {20, 59, 0, 19})},
        {"MedSAM2 box and point",
         [&](int slice) {
             return engine->asyncDecodeMedSAM2(0, slice, QRect(QPoint(12, 10), QPoint(30, 26)), {QPointF(20, 18)}, {},
                                               volume, 40, 400);
         },
         intersect(kBright, {12, 30, 10, 26})},
    };
    int slice = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        finished.clear();
        WorkerGate gate(*engine);
        const quint64 older = c.start(slice);
        const quint64 newer = c.start(++slice);
        ASSERT_NE(older, 0u);
        EXPECT_EQ(newer, older + 1);
        EXPECT_EQ(engine->pendingRequest(), newer);
        EXPECT_EQ(caches.liteCount() + caches.medsam2Count(), 0); // nothing encoded on this thread
        gate.release();
        ASSERT_TRUE(waitFor(finished, 1));
        settle(100);
        ASSERT_EQ(ids(finished), QList<quint64>{newer}); // the older one was cancelled before it ran
        EXPECT_EQ(finished.at(0).at(2).toInt(), slice);
        auto mask = finished.at(0).at(1).value<vtkSmartPointer<vtkImageData>>();
        EXPECT_EQ(mismatches(mask, 64, 48, c.expected), 0);
        EXPECT_EQ(engine->pendingRequest(), 0u);
        EXPECT_EQ(caches.liteCount() + caches.medsam2Count(), 1);
        caches.clear();
    }
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_TRUE(errors.isEmpty());

    // A slice outside the volume: the encoder's text, then the request's failure.
    const quint64 outside = engine->asyncEncodeDecodeBBox(0, 99, kBox, volume, 40, 400);
    ASSERT_TRUE(waitFor(failed, 1));
    EXPECT_EQ(failed.at(0).at(0).value<qulonglong>(), outside);
    EXPECT_EQ(failed.at(0).at(1).toString(), AISegEngine::encodeFailureReason());
    ASSERT_EQ(errors.count(), 1);
    EXPECT_TRUE(errors.at(0).at(0).toString().startsWith(QStringLiteral("Encoder error: "))) << errors.at(0).at(0).toString().toStdString();
    EXPECT_EQ(engine->pendingRequest(), 0u);

    // Without the MedSAM2 models or a volume the prompt is refused and takes no id.
    EXPECT_EQ(engine->asyncDecodeMedSAM2(0, 8, QRect(0, 0, 4, 4), {}, {}, nullptr, 40, 400), 0u);
    engine->loadMedSAM2Model(QString(), QString());
    EXPECT_EQ(engine->asyncDecodeMedSAM2(0, 8, QRect(0, 0, 4, 4), {}, {}, volume, 40, 400), 0u);
    EXPECT_EQ(engine->asyncEncodeDecodeBBox(0, 8, kBox, volume, 40, 400), outside + 1);
}

// Also run under AddressSanitizer: nothing is freed under a running propagation.
TEST_F(AIRequestTest, UnloadingOrDestroyingDuringAPropagationWaitsForTheWorker)
{
    QList<int> targets;
    for (int z = 0; z < 40; ++z)
        targets << z;
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "unload");
        for (bool medsam2 : {false, true}) {
            auto engine = std::make_unique<AISegEngine>();
            ASSERT_TRUE(medsam2 ? engine->loadMedSAM2Model(m(kSam2Encoder), m(kSam2Decoder))
                                : engine->loadModel(m(kLiteEncoder), m(kLiteDecoder)));
            QSignalSpy finished(engine.get(), &AISegEngine::inferenceFinished);
            const quint64 id = medsam2 ? engine->asyncPropagateSlicesMedSAM2(0, 15, targets, kBox, volume, 40, 400)
                                       : engine->asyncPropagateSlices(0, 15, targets, kBox, volume, 40, 400);
            ASSERT_NE(id, 0u);
            ASSERT_TRUE(waitFor(finished, 1));
            if (destroy) {
                engine.reset();
                continue;
            }
            engine->unloadModels();
            EXPECT_EQ(engine->decodeWorkerObject()->requestsInFlight(), 0);
            EXPECT_EQ(engine->medsam2PropagationCount(), 0);
            EXPECT_EQ(engine->state(), AISegEngine::Uninitialized);
        }
    }
}

// Also run under AddressSanitizer: the engine's end does not wait out a long model run on its
// decode thread (the run is ended at its next node), and nothing is used after it.
// The times are taken against the machine's own speed at the moment: one run of the slow
// encoder, and a run of the long one (24 times its nodes) ended from outside. An end that
// waited for the run would take some eight of those short runs (one run of the long encoder is
// about nine: a run has a fixed part besides its nodes).
TEST_F(AIRequestTest, DestroyingDuringALongModelRunEndsItAtItsNextNode)
{
    qint64 oneRun = 0;
    {
        auto reference = std::make_unique<AISegEngine>();
        ASSERT_TRUE(reference->loadModel(m(kSlowLiteEncoder), m(kLiteDecoder)));
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(reference->encodeSlice(volume, 0, 9, 40, 400));
        oneRun = clock.elapsed();
    }
    ASSERT_GT(oneRun, 100) << "the slow encoder is too fast to show the run being ended";

    auto engine = std::make_unique<AISegEngine>();
    ASSERT_TRUE(engine->loadModel(m(kSlowLongLiteEncoder), m(kLiteDecoder)));
    const quint64 id = engine->asyncEncodeDecodeBBox(0, 8, kBox, volume, 40, 400);
    ASSERT_NE(id, 0u);
    QThread::msleep(std::max<qint64>(300, oneRun / 2)); // the worker is inside the long run by now
    QElapsedTimer clock;
    clock.start();
    engine.reset();
    EXPECT_LT(clock.elapsed(), 3 * oneRun) << "one run of the short encoder: " << oneRun << " ms";
    settle(200);
}

// Run under ThreadSanitizer (test_ai_engine_tsan): the GUI thread encodes into the cache while
// the worker's slot decodes from it on another thread. The slot is called on a plain thread:
// Qt's own event hand-over is not instrumented, and TSan would take it for a race.
TEST_F(AIRequestTest, EncodingOnTheGuiThreadWhileTheWorkerDecodes)
{
    auto engine = liteEngine();
    AISegDecodeWorker worker;
    worker.engine = engine.get();
    std::atomic<int> masks{0};
    std::atomic<int> failures{0};
    QObject::connect(&worker, &AISegDecodeWorker::inferenceFinished,
                     [&](qulonglong, vtkSmartPointer<vtkImageData> mask, int) { masks += mask ? 1 : 0; });
    QObject::connect(&worker, &AISegDecodeWorker::inferenceFailed, [&](qulonglong, QString) { ++failures; });
    constexpr int kRequests = 12;
    std::thread decoding([&] {
        for (int i = 1; i <= kRequests; ++i)
            worker.doDecodeBBox(i, 0, 15, kBox);
    });
    for (int i = 0; i < kRequests; ++i) {
        EXPECT_TRUE(engine->encodeSlice(volume, 0, 10 + i % 8, 40, 300 + i));
        EXPECT_TRUE(engine->encodeSlice(volume, 0, 15, 40, 400)); // cached: shared with the worker
    }
    decoding.join();
    EXPECT_EQ(masks.load(), kRequests);
    EXPECT_EQ(failures.load(), 0);
}
