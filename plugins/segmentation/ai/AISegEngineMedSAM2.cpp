// AISegEngine: MedSAM2 encoding, the decode and propagation caches, and the single-slice decoder
// with its optional refine pass.
#include "AISegEngine.h"

#include "OrtObjects.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kSide = 512;       // model input side
constexpr int kLowRes = 128;     // side of a low-resolution candidate mask
// One candidate holds 128 * 128 = 16384 floats. The three candidates lie one after another, so
// candidate c begins at float c * 16384 of the output.
constexpr size_t kPlaneCount = kLowRes * kLowRes;
// The three embedding shapes hold 262144, 4194304 and 1048576 floats. Together that is 5505024
// floats, or 21 MiB for each encoded slice.
const std::vector<int64_t> kVisionFeaturesShape{1, 256, 32, 32};
const std::vector<int64_t> kFpn0Shape{1, 256, 128, 128};
const std::vector<int64_t> kFpn1Shape{1, 256, 64, 64};
const std::vector<int64_t> kLowResMasksShape{1, 3, kLowRes, kLowRes};
const std::vector<int64_t> kIouShape{1, 3};

// Copies an encoder output after checking its shape.
std::vector<float> takeOutput(const ort::Value& value, const char* name, const std::vector<int64_t>& shape)
{
    // The length of the copy below comes from the expected shape and not from the value, so the
    // check has to come first. The copy lets the data outlive the encoder's output tensors.
    ort::requireShape(value, name, shape);
    const float* data = value.floatData();
    return std::vector<float>(data, data + ort::elementCount(shape));
}

// Compares element counts only, since a plain vector carries no dimensions.
bool hasShape(const std::vector<float>& data, const std::vector<int64_t>& shape)
{
    return data.size() == ort::elementCount(shape);
}

// Runs one MedSAM2 decoder and returns the candidate of the best predicted IoU; an empty result
// when the run gives fewer than two outputs.
std::vector<float> runDecoder(const ort::Session& session, const std::vector<const char*>& names,
                              const std::vector<ort::Value>& inputs)
{
    std::vector<ort::Value> outputs = session.run(names, inputs, {"low_res_masks", "iou_predictions"});
    // An empty vector, not an exception, reports missing outputs: medsam2Logits passes it on after
    // the first run but falls back to the first mask after the refine run.
    if (outputs.size() < 2 || !outputs[0] || !outputs[1])
        return {};
    ort::requireShape(outputs[0], "low_res_masks", kLowResMasksShape);
    ort::requireShape(outputs[1], "iou_predictions", kIouShape);
    // NaN scores would choose candidate 0 without a word, NaN logits give an empty mask.
    ort::requireFinite(outputs[1], "iou_predictions");
    ort::requireFinite(outputs[0], "low_res_masks");
    const int chosen = AISegEngine::chooseMask(outputs[1].floatData());
    // Candidate 2, for example, starts at float 32768 of 49152. The plane is copied because the
    // outputs end with this function.
    const float* plane = outputs[0].floatData() + static_cast<size_t>(chosen) * kPlaneCount;
    return std::vector<float>(plane, plane + kPlaneCount);
}

} // namespace

// Decodes one prompt against a stored embedding, and a second time with the first mask as extra
// input when a refine session is given. Coordinates must already be in model input pixels, as x, y
// pairs with one label per pair. Unfitting sizes or an empty prompt give an empty result.
std::vector<float> AISegEngine::medsam2Logits(const ort::Session& decoderSession, const ort::Session* refineSession,
                                            const MedSAM2Embedding& entry, const std::vector<float>& coords,
                                            const std::vector<int32_t>& labels)
{
    // A cached vector of another size would make the runtime read past its end.
    if (!hasShape(entry.visionFeatures, kVisionFeaturesShape) || !hasShape(entry.backboneFpn0, kFpn0Shape) ||
        !hasShape(entry.backboneFpn1, kFpn1Shape) || coords.size() != 2 * labels.size() || labels.empty())
        return {};
    // A box and one point make n = 3: six coordinates in a {1, 3, 2} tensor and three labels in a
    // {1, 3} tensor.
    const int64_t n = static_cast<int64_t>(labels.size());
    const ort::MemoryInfo memory = ort::MemoryInfo::cpu();
    std::vector<const char*> names{"image_embeddings", "backbone_fpn_0", "backbone_fpn_1", "point_coords",
                                   "point_labels"};
    std::vector<ort::Value> inputs;
    // Inputs are pushed in the order of the names above, because the two lists are matched by
    // position.
    inputs.push_back(ort::Value::tensor(memory, entry.visionFeatures.data(), entry.visionFeatures.size(),
                                        kVisionFeaturesShape));
    inputs.push_back(ort::Value::tensor(memory, entry.backboneFpn0.data(), entry.backboneFpn0.size(), kFpn0Shape));
    inputs.push_back(ort::Value::tensor(memory, entry.backboneFpn1.data(), entry.backboneFpn1.size(), kFpn1Shape));
    inputs.push_back(ort::Value::tensor(memory, coords.data(), coords.size(), {1, n, 2}));
    inputs.push_back(ort::Value::tensor(memory, labels.data(), labels.size(), {1, n}));

    std::vector<float> chosen = runDecoder(decoderSession, names, inputs);
    if (chosen.empty() || !refineSession)
        return chosen;
    // The name and the tensor are added together to keep both lists in step. The first pass goes
    // in as raw logits, with no threshold applied.
    names.push_back("mask_input");
    inputs.push_back(ort::Value::tensor(memory, chosen.data(), chosen.size(), {1, 1, kLowRes, kLowRes}));
    std::vector<float> refined = runDecoder(*refineSession, names, inputs);
    // A refine run without both outputs costs only the refinement. An exception from it is not
    // caught here and ends the whole decode in the caller.
    return refined.empty() ? chosen : refined;
}

// Encodes one slice and bundles the kept outputs with the slice geometry. The scale is written
// only on success; too few outputs give null.
std::shared_ptr<MedSAM2Embedding> AISegEngine::runMedSAM2Encoder(const ort::Session& encoderSession,
                                                                 vtkImageData* image, int plane, int slice,
                                                                 int windowLevel, int windowWidth,
                                                                 float& scale) const
{
    SliceModelGeometry g;
    std::vector<ort::Value> outputs =
        runEncoder(encoderSession, "image", {"vision_features", "vision_pos_enc", "backbone_fpn_0", "backbone_fpn_1"},
                   SliceModel::MedSAM2, image, plane, slice, windowLevel, windowWidth, g);
    // Indices follow the order of the requested names. Output 1, vision_pos_enc, is neither
    // checked nor kept.
    if (outputs.size() < 4 || !outputs[0] || !outputs[2] || !outputs[3])
        return nullptr;
    auto entry = std::make_shared<MedSAM2Embedding>();
    entry->visionFeatures = takeOutput(outputs[0], "vision_features", kVisionFeaturesShape);
    entry->backboneFpn0 = takeOutput(outputs[2], "backbone_fpn_0", kFpn0Shape);
    entry->backboneFpn1 = takeOutput(outputs[3], "backbone_fpn_1", kFpn1Shape);
    // The geometry travels with the entry so that a cache hit can crop the mask and bring it to
    // slice size without another encoder run.
    entry->resizedWidth = g.resizedWidth;
    entry->resizedHeight = g.resizedHeight;
    entry->sliceWidth = g.sliceWidth;
    entry->sliceHeight = g.sliceHeight;
    scale = g.scale;
    return entry;
}

// Looks up or encodes the slice, scales the prompt to model input, decodes it and turns the logits
// into a mask of slice size. Box corners may coincide but not be swapped. Null stands for failure
// and for cancellation alike.
vtkSmartPointer<vtkImageData> AISegEngine::decodeSliceMedSAM2(vtkImageData* image, int plane, int slice,
                                                              int windowLevel, int windowWidth, int x1,
                                                              int y1, int x2, int y2,
                                                              const QList<QPointF>& positivePoints,
                                                              const QList<QPointF>& negativePoints,
                                                              const std::atomic<bool>* cancel)
{
    // A null flag means the call cannot be cancelled. The flag is polled between stages, so a
    // session run that has begun is finished first.
    const auto cancelled = [cancel] { return cancel && cancel->load(); };
    const SessionPtr encoderSession = session(medsam2Encoder);
    const SessionPtr decoderSession = session(medsam2Decoder);
    // This session may be missing: the decode then stops after the first pass.
    const SessionPtr refineSession = session(medsam2DecoderRefine);
    if (!encoderSession || !decoderSession || !image)
        return nullptr;
    if (x2 < x1 || y2 < y1 || cancelled())
        return nullptr;

    try {
        // Window level and width belong to the key because the encoder input is made with them.
        const MedSAM2CacheKey key{plane, slice, windowLevel, windowWidth};
        std::shared_ptr<const MedSAM2Embedding> entry = caches.medsam2(key);
        float scale = 0.0f;
        if (!entry) {
            auto encoded = runMedSAM2Encoder(*encoderSession, image, plane, slice, windowLevel, windowWidth, scale);
            if (!encoded)
                return nullptr;
            // Stored before the pointer is moved from. Cache and local pointer share one
            // embedding, so an eviction during the decode cannot free it.
            caches.putMedSAM2(key, encoded);
            entry = std::move(encoded);
            if (cancelled())
                return nullptr; // the encoding stays cached for the prompt that replaced this one
        } else {
            qInfo().noquote() << QStringLiteral("[MedSAM2] Cache hit: plane=%1 slice=%2 WL=%3 WW=%4")
                                     .arg(plane)
                                     .arg(slice)
                                     .arg(windowLevel)
                                     .arg(windowWidth);
            // The entry keeps no scale, so a hit derives it from the longer slice side: 1024 x 768
            // gives 512 / 1024 = 0.5.
            scale = static_cast<float>(kSide) /
                    static_cast<float>(std::max(entry->sliceWidth, entry->sliceHeight));
        }
        // Box as two labelled corners (2 top-left, 3 bottom-right), then the points.
        std::vector<float> coords;
        std::vector<int32_t> labels;
        auto push = [&](double x, double y, int32_t label) {
            // With scale 0.5, x = 300 becomes 150 and x = -4 becomes 0. The upper bound is 512
            // itself, not 511.
            coords.push_back(std::clamp(static_cast<float>(x * scale), 0.0f, static_cast<float>(kSide)));
            coords.push_back(std::clamp(static_cast<float>(y * scale), 0.0f, static_cast<float>(kSide)));
            labels.push_back(label);
        };
        push(x1, y1, 2);
        push(x2, y2, 3);
        for (const QPointF& p : positivePoints)
            push(p.x(), p.y(), 1);
        for (const QPointF& p : negativePoints)
            push(p.x(), p.y(), 0);

        const std::vector<float> chosen =
            medsam2Logits(*decoderSession, refineSession.get(), *entry, coords, labels);
        if (chosen.empty() || cancelled())
            return nullptr;
        // A mask plane has a quarter of the input side, so a slice resized to 512 x 384 fills 128
        // x 96 of it. A side that rounds to 0 is raised to 1.
        const int cropWidth = std::max(1, static_cast<int>(std::lround(entry->resizedWidth * 0.25)));
        const int cropHeight = std::max(1, static_cast<int>(std::lround(entry->resizedHeight * 0.25)));
        return maskFromLogits(chosen.data(), std::min(cropWidth, kLowRes), std::min(cropHeight, kLowRes),
                              entry->sliceWidth, entry->sliceHeight, kLowRes);
    } catch (const ort::Exception& e) {
        qWarning().noquote() << "[decodeSliceMedSAM2] Ort::Exception:" << QString::fromUtf8(e.what());
        // Only exceptions are noted as decode errors; cancellation and empty results return null
        // without one.
        noteDecodeError(QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        qWarning().noquote() << "[decodeSliceMedSAM2] std::exception:" << QString::fromUtf8(e.what());
        noteDecodeError(QString::fromUtf8(e.what()));
    }
    return nullptr;
}

// Fills the propagation cache, which is separate from the prompt cache and keyed by slice number
// alone. A slice already present returns true without encoding.
bool AISegEngine::encodeSliceMedSAM2(vtkImageData* image, int plane, int slice, int windowLevel, int windowWidth)
{
    const SessionPtr encoderSession = session(medsam2Encoder);
    if (!encoderSession || !image)
        return false;
    if (medsam2PropagationEmbedding(slice))
        return true;
    try {
        float scale = 0.0f;
        auto entry = runMedSAM2Encoder(*encoderSession, image, plane, slice, windowLevel, windowWidth, scale);
        if (!entry)
            return false;
        // The lock is taken only after the encoder run, so readers do not wait for it. Two threads
        // encoding one slice both finish, and the later one replaces the entry.
        QMutexLocker lock(&propagationMutex);
        medsam2PropagationCache[slice] = std::move(entry);
        return true;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[encodeSliceMedSAM2] encoder exception at slice" << slice << ":"
                             << QString::fromUtf8(e.what());
        return false;
    }
}

// Returns a shared pointer, so a holder can go on using the embedding after it is dropped or
// cleared. A miss gives null.
std::shared_ptr<const MedSAM2Embedding> AISegEngine::medsam2PropagationEmbedding(int slice) const
{
    QMutexLocker lock(&propagationMutex);
    auto it = medsam2PropagationCache.find(slice);
    return it == medsam2PropagationCache.end() ? nullptr : it->second;
}

// No budget bounds this map: 100 slices take about 2 GiB until they are dropped here or cleared.
// An unknown slice is ignored.
void AISegEngine::dropMedSAM2PropagationEmbedding(int slice)
{
    QMutexLocker lock(&propagationMutex);
    medsam2PropagationCache.erase(slice);
}

int AISegEngine::medsam2PropagationCount() const
{
    QMutexLocker lock(&propagationMutex);
    return static_cast<int>(medsam2PropagationCache.size());
}

void AISegEngine::clearMedSAM2PropagationCache()
{
    QMutexLocker lock(&propagationMutex);
    medsam2PropagationCache.clear();
}
