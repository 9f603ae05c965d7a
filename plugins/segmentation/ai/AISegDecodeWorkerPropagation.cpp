// AISegDecodeWorker: slice propagation with LiteMedSAM and with MedSAM2. A run carries the box
// prompt of the anchor slice through the target slices: each target is encoded, the box follows
// the object in feature space (matchBoxTemplate) and after the previous result, and the decoded
// result is checked; three implausible results in a row end the tracking and the remaining
// targets are sent as empty masks.
#include "AISegDecodeWorker.h"

#include "AISegEngine.h"
#include "OrtObjects.h"
#include "PropagationAnalysis.h"

#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// Both runs share one scheme: encode the anchor, cut a template box from its features, then take
// the targets in list order through trackBox, decodeAgreeing, maskFromLogits and a plausibility
// check. The box and the `severe` counter pass from slice to slice, so the order of the targets
// affects the result. LiteMedSAM keeps its embeddings in locals, MedSAM2 fetches them from the
// engine's propagation cache. Masks leave one by one through inferenceFinished, and
// finishPropagation closes the run with the counts.
constexpr int kLiteSide = 256;
// A feature cell covers 256 / 64 = 4 model pixels. The literals 0.25f and 4.0f in
// propagateLiteMedSAM depend on this ratio.
constexpr int kLiteGrid = 64;
constexpr int kSam2Side = 512;
// A feature cell covers 512 / 32 = 16 model pixels, matching the 1/16 and 16.0f in
// propagateMedSAM2.
constexpr int kSam2Grid = 32;
constexpr int kSam2Mask = 128;
constexpr int kChannels = 256;
constexpr int kSevereLimit = 3;
// Batch, channels, rows, columns: 256 * 64 * 64 = 1,048,576 floats for one slice.
const std::vector<int64_t> kLiteEmbeddingShape{1, kChannels, kLiteGrid, kLiteGrid};

// Sizes below 1 are raised to 1, so the image has at least one voxel. AllocateScalars leaves the
// memory uninitialised, which makes the memset necessary.
vtkSmartPointer<vtkImageData> emptyMask(int width, int height)
{
    auto mask = vtkSmartPointer<vtkImageData>::New();
    mask->SetDimensions(std::max(1, width), std::max(1, height), 1);
    mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    std::memset(mask->GetScalarPointer(), 0, static_cast<size_t>(std::max(1, width)) * std::max(1, height));
    return mask;
}

// The prompt box in model pixels: slice pixels times the scale, within 0 ... side.
PropagationBox modelBox(const QRect& bbox, float scale, float side)
{
    PropagationBox box{};
    // QRect's right and bottom are inclusive: a box 10 pixels wide starting at 100 has its right
    // edge at 109. With a scale of 0.5 and a side of 256, an edge at 100 becomes 50 and one at 600
    // is cut from 300 to 256.
    const int values[4] = {bbox.left(), bbox.top(), bbox.right(), bbox.bottom()};
    for (int i = 0; i < 4; ++i)
        box[i] = std::max(std::min(static_cast<float>(values[i]) * scale, side), 0.0f);
    return box;
}

// Converts between model pixels and feature cells; there is no rounding, so fractions of a cell
// survive.
PropagationBox scaled(const PropagationBox& box, float factor)
{
    return {box[0] * factor, box[1] * factor, box[2] * factor, box[3] * factor};
}

// A pixel stays high only when both decodes rate it high: 2.0 and -1.5 give -1.5. Grids of
// different size leave the first one untouched.
void keepMinimum(std::vector<float>& logits, const std::vector<float>& other)
{
    if (other.size() != logits.size())
        return;
    for (size_t i = 0; i < logits.size(); ++i)
        logits[i] = std::min(logits[i], other[i]);
}

// Decodes with the current box and, given a previous box, decodes again with it and keeps only
// what both agree on (the element-wise minimum). False when the first decode fails.
template <typename Decode>
bool decodeAgreeing(Decode&& decode, const PropagationBox& box, const std::optional<PropagationBox>& previous,
                    std::vector<float>& logits)
{
    if (!decode(box, logits))
        return false;
    // The second decode is optional. When it fails, the logits of the first stand unchanged and
    // the result still counts as decoded.
    std::vector<float> second;
    if (previous && decode(*previous, second))
        keepMinimum(logits, second);
    return true;
}

// One LiteMedSAM encoder run on a preprocessed input; empty on failure (logged).
std::vector<float> encodeLite(const ort::Session& session, const std::vector<float>& input)
{
    try {
        const ort::MemoryInfo memory = ort::MemoryInfo::cpu();
        std::vector<ort::Value> inputs;
        // The buffer has to hold 3 * 256 * 256 = 196,608 floats to match this shape.
        inputs.push_back(ort::Value::tensor(memory, input.data(), input.size(), {1, 3, kLiteSide, kLiteSide}));
        std::vector<ort::Value> outputs = session.run({"input_image"}, inputs, {"image_embeddings"});
        if (outputs.empty() || !outputs[0])
            return {};
        // Checked before the data is touched, because the copy below takes the element count from
        // the expected shape and not from the tensor.
        ort::requireShape(outputs[0], "image_embeddings", kLiteEmbeddingShape);
        const float* data = outputs[0].floatData();
        // Copied, since the output tensors are destroyed on return.
        return std::vector<float>(data, data + ort::elementCount(kLiteEmbeddingShape));
    } catch (const std::exception& e) {
        qWarning().noquote() << "[doPropagateLiteMedSAM] encoder exception:" << QString::fromUtf8(e.what());
        return {};
    }
}

} // namespace

// `targets` leaves the anchor out, so 8 of 10 is reported as 9 of 11, and a run without targets as
// 1 of 1.
void AISegDecodeWorker::finishPropagation(quint64 reqId, const char* tag, int successes, int targets, qint64 ms)
{
    qInfo().noquote() << QStringLiteral("[%1] Done: %2/%3 targets in %4ms")
                             .arg(QLatin1String(tag))
                             .arg(successes)
                             .arg(targets)
                             .arg(ms);
    // The anchor counts as one success.
    emit batchPropagationDone(reqId, successes + 1, targets + 1);
}

void AISegDecodeWorker::propagateLiteMedSAM(quint64 reqId, int plane, int anchorSlice, const QList<int>& targets,
                                            const QRect& bbox)
{
    QElapsedTimer clock;
    clock.start();
    const Context context = takeContext(reqId);
    if (!engine) {
        emit inferenceFailed(reqId, QStringLiteral("Engine not set"));
        return;
    }
    // Encoding is accepted next to Ready; any other state is reported as a model that is not
    // loaded.
    const AISegEngine::EngineState state = engine->state();
    if (state != AISegEngine::Ready && state != AISegEngine::Encoding) {
        emit inferenceFailed(reqId, QStringLiteral("LiteMedSAM 模型未加载"));
        return;
    }
    const auto encoder = engine->session(engine->encoder);
    const auto decoder = engine->session(engine->decoder);
    if (!encoder || !decoder) {
        emit inferenceFailed(reqId, QStringLiteral("LiteMedSAM encoder/decoder session 不可用"));
        return;
    }
    if (!context.volume) {
        emit inferenceFailed(reqId, QStringLiteral("Propagate context not set"));
        return;
    }

    struct Slice {
        std::vector<float> embedding;
        SliceModelGeometry g;
    };
    // Preprocessing and encoding of one slice; false with the failing step's name.
    auto encode = [&](int index, Slice& out, bool& preprocessed) {
        // Also fills the slice's geometry, which is needed later for the scale, the crop and the
        // size of the mask.
        const std::vector<float> input = preprocessSliceFor(SliceModel::LiteMedSAM, context.volume, plane, index,
                                                            context.windowLevel, context.windowWidth, out.g);
        preprocessed = !input.empty();
        if (!preprocessed)
            return false;
        out.embedding = encodeLite(*encoder, input);
        return !out.embedding.empty();
    };
    auto decode = [&](const Slice& s, const PropagationBox& box, std::vector<float>& logits) {
        // Turns an exception into empty logits, so a failed decode has one form for the callers
        // and costs one slice instead of the run.
        try {
            logits = AISegEngine::liteMedSAMBoxLogits(*decoder, s.embedding, box.data());
        } catch (const std::exception& e) {
            qWarning().noquote() << "[doPropagateLiteMedSAM] decoder exception:" << QString::fromUtf8(e.what());
            logits.clear();
        }
        return !logits.empty();
    };

    // Counts consecutive implausible results; one good result sets it back to 0.
    int severe = 0;
    // The current box in model pixels, shared by reference with processFrame. It gets its value
    // only after the anchor is preprocessed, as the scale comes from there.
    PropagationBox box{};
    // Decodes one slice with the current box and sends its mask. The check comes after the
    // sending, so here an implausible mask still goes out and only raises the counter;
    // propagateMedSAM2 checks first. False means that nothing was sent.
    auto processFrame = [&](int index, const Slice& s, const std::optional<PropagationBox>& previous) {
        std::vector<float> logits;
        if (!decodeAgreeing([&](const PropagationBox& b, std::vector<float>& out) { return decode(s, b, out); }, box,
                            previous, logits)) {
            qWarning().noquote() << "[doPropagateLiteMedSAM] decoder failed at slice" << index;
            return false;
        }
        auto mask = maskFromLogits(logits.data(), s.g.resizedWidth, s.g.resizedHeight, s.g.sliceWidth,
                                   s.g.sliceHeight, kLiteSide);
        if (!mask) {
            qWarning().noquote() << "[doPropagateLiteMedSAM] postprocess failed at slice" << index;
            return false;
        }
        emit inferenceFinished(reqId, mask, index);
        if (reestimateLiteMedSAMBox(analyseLogitGrid(logits.data(), kLiteSide), box))
            severe = 0;
        else
            ++severe;
        return true;
    };

    Slice anchor;
    bool preprocessed = false;
    const bool anchorEncoded = encode(anchorSlice, anchor, preprocessed);
    // Preprocessing is checked apart from encoding because the box and the start line in the log
    // need the anchor's geometry, even when the encoder then fails.
    if (!preprocessed) {
        emit inferenceFailed(reqId, QStringLiteral("Anchor 切片预处理失败"));
        return;
    }
    box = modelBox(bbox, anchor.g.scale, static_cast<float>(kLiteSide));
    qInfo().noquote() << QStringLiteral("[doPropagateLiteMedSAM] Start: anchor=%1, targets=%2, bbox=(%3,%4,%5,%6)")
                             .arg(anchorSlice)
                             .arg(targets.size())
                             .arg(box[0], 0, 'f', 0)
                             .arg(box[1], 0, 'f', 0)
                             .arg(box[2], 0, 'f', 0)
                             .arg(box[3], 0, 'f', 0);
    if (!anchorEncoded) {
        emit inferenceFailed(reqId, QStringLiteral("Anchor encoder 推理失败"));
        return;
    }
    qInfo().noquote() << QStringLiteral("[doPropagateLiteMedSAM] Anchor encoder: %1ms").arg(clock.elapsed());
    // The anchor has no earlier slice, so there is no second box to agree with and it is decoded
    // once.
    if (!processFrame(anchorSlice, anchor, std::nullopt)) {
        emit inferenceFailed(reqId, QStringLiteral("Anchor 解码失败"));
        return;
    }
    if (cancelRequested.load())
        return;

    // Taken after the anchor was processed and then kept for the whole run: targets are compared
    // with the anchor's features, so matching errors do not build up in the template. A box from
    // 40 to 120 covers cells 10 to 30.
    const PropagationBox templateBox = scaled(box, 0.25f);
    int successes = 0;
    for (int t : targets) {
        // Leaving the loop still leads to finishPropagation with the full target count: a cancel
        // after 3 of 10 targets reports 4 of 11.
        if (cancelRequested.load())
            break;
        Slice target;
        if (!encode(t, target, preprocessed)) {
            qWarning().noquote() << (preprocessed ? "[doPropagateLiteMedSAM] encoder failed at slice"
                                                  : "[doPropagateLiteMedSAM] preprocess failed at slice")
                                 << t;
            // A skipped slice sends no mask and is not counted. The box and the counter keep their
            // values for the next target.
            continue;
        }
        const std::optional<PropagationBox> previous = trackBox(anchor.embedding.data(), templateBox,
                                                                target.embedding.data(), kLiteGrid, kChannels, 4.0f, box);
        // Once the limit is reached processFrame is no longer called, so the counter cannot fall
        // and the remaining targets get empty masks. They are still encoded, which supplies the
        // slice size for the mask. An empty mask counts as a success.
        if (severe >= kSevereLimit) {
            qInfo().noquote() << QStringLiteral("[ABLATE] slice=%1 consecutive_severe=%2 -> emit empty").arg(t).arg(severe);
            emit inferenceFinished(reqId, emptyMask(target.g.sliceWidth, target.g.sliceHeight), t);
            ++successes;
        } else if (processFrame(t, target, previous)) {
            ++successes;
        } else {
            qWarning().noquote() << "[doPropagateLiteMedSAM] processFrame failed at slice" << t;
        }
    }
    finishPropagation(reqId, "doPropagateLiteMedSAM", successes, static_cast<int>(targets.size()), clock.elapsed());
}

void AISegDecodeWorker::propagateMedSAM2(quint64 reqId, int plane, int anchorSlice, const QList<int>& targets,
                                         const QRect& bbox)
{
    QElapsedTimer clock;
    clock.start();
    const Context context = takeContext(reqId);
    if (!engine) {
        emit inferenceFailed(reqId, QStringLiteral("Engine not set"));
        return;
    }
    const auto encoder = engine->session(engine->medsam2Encoder);
    const auto decoder = engine->session(engine->medsam2Decoder);
    // May be null, unlike the encoder and decoder; it is handed to the decode as a plain pointer
    // without a check here.
    const auto refine = engine->session(engine->medsam2DecoderRefine);
    if (!encoder) {
        emit inferenceFailed(reqId, QStringLiteral("MedSAM2 模型未加载"));
        return;
    }
    if (!decoder) {
        emit inferenceFailed(reqId, QStringLiteral("MedSAM2 encoder/decoder session 不可用"));
        return;
    }
    if (!context.volume) {
        emit inferenceFailed(reqId, QStringLiteral("Propagate context not set"));
        return;
    }

    // The propagation cache holds the anchor and the current target only, and nothing after the
    // run: a long run would otherwise keep about 22 MB per slice.
    struct EmptyCacheAtEnd {
        // Not owned. The destructor clears the cache on each return below, the early ones for a
        // failed anchor included.
        AISegEngine* engine;
        ~EmptyCacheAtEnd() { engine->clearMedSAM2PropagationCache(); }
    } emptyAtEnd{engine};
    // Cleared at the start too: entries are looked up by slice index alone, and one left behind
    // could belong to another volume or window.
    engine->clearMedSAM2PropagationCache();
    auto encode = [&](int index) {
        return engine->encodeSliceMedSAM2(context.volume, plane, index, context.windowLevel, context.windowWidth);
    };
    if (!encode(anchorSlice)) {
        emit inferenceFailed(reqId, QStringLiteral("Anchor 预编码失败"));
        return;
    }
    // The encode call reports only success, and the embedding itself is fetched from the cache, so
    // this lookup must follow it.
    const auto anchor = engine->medsam2PropagationEmbedding(anchorSlice);
    if (!anchor) {
        emit inferenceFailed(reqId, QStringLiteral("Anchor 预编码缓存缺失"));
        return;
    }
    // The longer side is mapped to 512: a 1024 x 768 slice gets a scale of 0.5.
    const float scale =
        static_cast<float>(kSam2Side) / static_cast<float>(std::max(anchor->sliceWidth, anchor->sliceHeight));
    PropagationBox box = modelBox(bbox, scale, static_cast<float>(kSam2Side));
    // Cut straight from the prompt box. This run does not decode the anchor; the anchor only
    // supplies the features that the targets are matched against.
    const PropagationBox templateBox = scaled(box, 1.0f / 16.0f);

    auto decode = [&](const MedSAM2Embedding& entry, const PropagationBox& b, std::vector<float>& logits) {
        try {
            logits = AISegEngine::medsam2Logits(*decoder, refine.get(), entry, {b[0], b[1], b[2], b[3]}, {2, 3});
        } catch (const std::exception& e) {
            qWarning().noquote() << "[doPropagateMedSAM2] decoder exception:" << QString::fromUtf8(e.what());
            logits.clear();
        }
        return !logits.empty();
    };

    int severe = 0;
    auto emitEmpty = [&](int index, const MedSAM2Embedding& entry) {
        emit inferenceFinished(reqId, emptyMask(entry.sliceWidth, entry.sliceHeight), index);
    };
    auto logAblate = [&](int index) {
        qInfo().noquote()
            << QStringLiteral("[ABLATE] M2 slice=%1 consecutive_severe=%2 -> emit empty").arg(index).arg(severe);
    };
    // The result is judged before it is sent, and the decoded mask goes out only when accepted. A
    // rejected one is replaced by an empty mask but still returns true, so it counts as a success;
    // false is left for a failed decode or mask.
    auto processFrame = [&](int index, const MedSAM2Embedding& entry, const std::optional<PropagationBox>& previous) {
        std::vector<float> logits;
        if (!decodeAgreeing([&](const PropagationBox& b, std::vector<float>& out) { return decode(entry, b, out); },
                            box, previous, logits)) {
            qWarning().noquote() << "[doPropagateMedSAM2] decoder failed at slice" << index;
            return false;
        }
        // Size of the slice's part of the 128 grid: a resized width of 384 gives 96. The lower
        // bound matters for very narrow slices, where a width of 1 would round to 0.
        const int cropWidth = std::clamp(static_cast<int>(std::lround(entry.resizedWidth * 0.25)), 1, kSam2Mask);
        const int cropHeight = std::clamp(static_cast<int>(std::lround(entry.resizedHeight * 0.25)), 1, kSam2Mask);
        auto mask = maskFromLogits(logits.data(), cropWidth, cropHeight, entry.sliceWidth, entry.sliceHeight, kSam2Mask);
        if (!mask) {
            qWarning().noquote() << "[doPropagateMedSAM2] postprocess failed at slice" << index;
            return false;
        }
        // Both implausible verdicts raise the counter, and only an accepted result resets it. At
        // the third in a row the loop below stops decoding.
        switch (judgeMedSAM2Result(analyseLogitGrid(logits.data(), kSam2Mask), box)) {
        case MedSAM2Verdict::ImplausibleShape:
            if (++severe >= kSevereLimit)
                logAblate(index);
            emitEmpty(index, entry);
            break;
        case MedSAM2Verdict::ImplausibleSize:
            ++severe;
            emitEmpty(index, entry);
            break;
        case MedSAM2Verdict::Accepted:
            severe = 0;
            emit inferenceFinished(reqId, mask, index);
            break;
        }
        return true;
    };

    int successes = 0;
    for (int t : targets) {
        if (cancelRequested.load())
            break;
        if (!encode(t)) {
            qWarning().noquote() << "[doPropagateMedSAM2] encode failed at slice" << t;
            continue;
        }
        const auto entry = engine->medsam2PropagationEmbedding(t);
        // Dropped right after it was fetched, which keeps the cache at the anchor plus one target;
        // the rest of the pass works from the handle. If the list names the anchor slice itself,
        // its entry stays.
        if (t != anchorSlice)
            engine->dropMedSAM2PropagationEmbedding(t);
        if (!entry) {
            qWarning().noquote() << "[doPropagateMedSAM2] cache miss at slice" << t;
            continue;
        }
        // As in the LiteMedSAM run, the comparison is with the anchor and not with the preceding
        // slice; 16 is the number of model pixels per feature cell.
        const std::optional<PropagationBox> previous =
            trackBox(anchor->visionFeatures.data(), templateBox, entry->visionFeatures.data(), kSam2Grid, kChannels,
                     16.0f, box);
        // Tested before decoding, so after three implausible results the later targets cost an
        // encoder run but no decoder run.
        if (severe >= kSevereLimit) {
            logAblate(t);
            emitEmpty(t, *entry);
            ++successes;
        } else if (processFrame(t, *entry, previous)) {
            ++successes;
        } else {
            qWarning().noquote() << "[doPropagateMedSAM2] processFrame failed at slice" << t;
        }
    }
    finishPropagation(reqId, "doPropagateMedSAM2", successes, static_cast<int>(targets.size()), clock.elapsed());
}
