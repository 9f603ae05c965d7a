// AISegEngine: LiteMedSAM slice encoding into the embedding cache and the three decoders
// (box, scribble, points) against a cached embedding.
#include "AISegEngine.h"

#include "OrtObjects.h"

#include <QImage>

#include <algorithm>
#include <cmath>

namespace {

// Encodes a slice once and then answers prompts on it from the stored embedding. encodeSlice has
// to fill the cache for a plane and slice before the decodeSlice methods can work; without an
// entry they return null. Each of them scales its prompt with the scale kept in the entry, packs
// it into PromptInputs and calls runLiteMedSAMDecoder, which gets logits from liteMedSAMLogits and
// turns them into a mask of the slice. Encoding failures come back as text, while exceptions in
// decoding are recorded through noteDecodeError.
constexpr int kSide = 256;                       // model input side
const std::vector<int64_t> kEmbeddingShape{1, 256, 64, 64};
// Must stay the product of kEmbeddingShape, 1048576 floats, since liteMedSAMLogits compares cached
// vectors with it.
constexpr size_t kEmbeddingCount = 256 * 64 * 64;
constexpr size_t kMaskCount = kSide * kSide;     // "masks", read as one 256 x 256 logit grid

// Prompt tensors after "image_embeddings", in the order they are passed.
struct PromptInputs {
    // The three vectors run in parallel: entry i of each describes the same tensor, so they are
    // filled through add alone. Names are kept as bare pointers and have to outlive the struct, as
    // string literals do.
    std::vector<const char*> names;
    std::vector<std::vector<float>> buffers;
    std::vector<std::vector<int64_t>> shapes;
    void add(const char* name, std::vector<float> data, std::vector<int64_t> shape)
    {
        names.push_back(name);
        buffers.push_back(std::move(data));
        shapes.push_back(std::move(shape));
    }
};

bool cancelled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load();
}

// Positive points (label 1) first, then negative ones (label 0), in model pixels.
void addPoints(PromptInputs& prompt, const QList<QPointF>& positive, const QList<QPointF>& negative,
               float scale, bool clampToModel)
{
    // Two positive points and one negative one give n = 3, coordinates of shape {1, 3, 2} and the
    // labels 1, 1, 0.
    const int n = positive.size() + negative.size();
    std::vector<float> coords;
    std::vector<float> labels;
    coords.reserve(2 * n);
    labels.reserve(n);
    auto push = [&](const QPointF& p, float label) {
        for (double v : {p.x(), p.y()}) {
            // Slice pixels become model pixels: at a scale of 0.5 the point (100, 40) is stored as
            // 50, 20. With clamping, a point outside the slice lands on the border of the model
            // input, 256 included.
            float m = static_cast<float>(v * scale);
            if (clampToModel)
                m = std::clamp(m, 0.0f, static_cast<float>(kSide));
            coords.push_back(m);
        }
        labels.push_back(label);
    };
    for (const QPointF& p : positive)
        push(p, 1.0f);
    for (const QPointF& p : negative)
        push(p, 0.0f);
    prompt.add("point_coords", std::move(coords), {1, n, 2});
    prompt.add("point_labels", std::move(labels), {1, n});
}

// The scribble scaled to model size: 1.0 where its byte is above 128, in a 256 x 256 plane.
std::vector<float> scribbleMask(const QImage& scribble, float scale)
{
    // Starts at zero, so an absent scribble, and the area that a smaller one does not cover, count
    // as unpainted.
    std::vector<float> plane(kMaskCount, 0.0f);
    if (scribble.isNull())
        return plane;
    // A 512 x 300 scribble at a scale of 0.5 becomes 256 x 150. The lower bound of 1 keeps a thin
    // image from shrinking to nothing, and the upper one keeps the writes below inside the plane.
    const int w = std::clamp(static_cast<int>(std::lround(scribble.width() * scale)), 1, kSide);
    const int h = std::clamp(static_cast<int>(std::lround(scribble.height() * scale)), 1, kSide);
    QImage gray = scribble.format() == QImage::Format_Grayscale8
                      ? scribble
                      : scribble.convertToFormat(QImage::Format_Grayscale8);
    QImage scaled = gray.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Smooth scaling may hand back another pixel format, but the loop below reads one byte per
    // pixel.
    if (scaled.format() != QImage::Format_Grayscale8)
        scaled = scaled.convertToFormat(QImage::Format_Grayscale8);
    for (int r = 0; r < scaled.height(); ++r) {
        // Rows are fetched one by one because QImage pads its lines, so the bytes are not
        // contiguous.
        const uchar* line = scaled.constScanLine(r);
        // The plane's stride is kSide whatever the scaled width, which puts the scribble in the
        // top left corner: row 2, column 5 goes to index 517. Smoothing leaves grey edges, and the
        // threshold makes them binary again: 128 gives 0, 129 gives 1.
        for (int k = 0; k < scaled.width(); ++k)
            plane[static_cast<size_t>(r) * kSide + k] = line[k] > 128 ? 1.0f : 0.0f;
    }
    return plane;
}

} // namespace

// Reports a failure as a signal; encodeSliceEntry only returns the text, for callers that report
// it in another way.
std::shared_ptr<const LiteMedSAMEmbedding> AISegEngine::encodeSlice(vtkImageData* image, int plane, int slice,
                                                                    int windowLevel, int windowWidth)
{
    QString error;
    auto entry = encodeSliceEntry(image, plane, slice, windowLevel, windowWidth, error);
    if (!entry)
        emit errorOccurred(error);
    return entry;
}

std::shared_ptr<const LiteMedSAMEmbedding> AISegEngine::encodeSliceEntry(vtkImageData* image, int plane, int slice,
                                                                         int windowLevel, int windowWidth,
                                                                         QString& error)
{
    // Session and image are checked before the cache, so even a slice that is already encoded
    // needs a loaded encoder and a volume.
    const SessionPtr encoderSession = session(encoder);
    if (!encoderSession) {
        error = QStringLiteral("Encoder model not loaded");
        return nullptr;
    }
    if (!image) {
        error = QStringLiteral("No volume data");
        return nullptr;
    }
    // The window is part of the encoder's input, so an entry made with another level or width is
    // encoded again and replaced. The image is not compared: the cache has to be emptied when the
    // volume changes.
    if (auto cached = caches.lite(plane, slice);
        cached && cached->windowLevel == windowLevel && cached->windowWidth == windowWidth &&
        !cached->embedding.empty())
        return cached;

    try {
        auto entry = encodeLiteMedSAM(*encoderSession, image, plane, slice, windowLevel, windowWidth);
        if (!entry) {
            error = QStringLiteral("Encoder produced no output");
            return nullptr;
        }
        // Reached only after a complete encoding, so a failed attempt leaves the cache as it was.
        caches.putLite(plane, slice, entry);
        return entry;
    } catch (const std::exception& e) {
        // Exceptions from the runtime or from the shape check end here as error text and do not
        // reach the caller.
        error = QStringLiteral("Encoder error: %1").arg(QString::fromUtf8(e.what()));
        return nullptr;
    }
}

std::shared_ptr<LiteMedSAMEmbedding> AISegEngine::encodeLiteMedSAM(const ort::Session& encoderSession,
                                                                   vtkImageData* image, int plane, int slice,
                                                                   int windowLevel, int windowWidth)
{
    // Filled by runEncoder and stored with the embedding, so that prompts and masks are later
    // mapped with the same geometry the slice was encoded with.
    SliceModelGeometry g;
    std::vector<ort::Value> outputs = runEncoder(encoderSession, "input_image", {"image_embeddings"},
                                                 SliceModel::LiteMedSAM, image, plane, slice, windowLevel,
                                                 windowWidth, g);
    if (outputs.empty() || !outputs[0])
        return nullptr;
    // Checked before the copy, so an entry that gets into the cache has the size the decoder
    // expects.
    ort::requireShape(outputs[0], "image_embeddings", kEmbeddingShape);
    auto entry = std::make_shared<LiteMedSAMEmbedding>();
    const float* data = outputs[0].floatData();
    // The floats are copied because the output tensor is gone when this method returns.
    entry->embedding.assign(data, data + outputs[0].elementCount());
    entry->windowLevel = windowLevel;
    entry->windowWidth = windowWidth;
    entry->scale = g.scale;
    entry->resizedWidth = g.resizedWidth;
    entry->resizedHeight = g.resizedHeight;
    entry->sliceWidth = g.sliceWidth;
    entry->sliceHeight = g.sliceHeight;
    return entry;
}

// Runs the decoder on the embedding plus the prompt tensors and returns 65536 raw logits. names,
// buffers and shapes must be equally long. An embedding of the wrong size or a missing output
// gives an empty vector, whereas failed checks on the output throw, so callers have to handle
// both.
std::vector<float> AISegEngine::liteMedSAMLogits(const ort::Session& decoderSession,
                                                const std::vector<float>& embedding,
                                                const std::vector<const char*>& names,
                                                const std::vector<std::vector<float>>& buffers,
                                                const std::vector<std::vector<int64_t>>& shapes)
{
    // A cached vector of another size would make the runtime read past its end.
    if (embedding.size() != kEmbeddingCount)
        return {};
    const ort::MemoryInfo memory = ort::MemoryInfo::cpu();
    std::vector<const char*> inputNames{"image_embeddings"};
    std::vector<ort::Value> inputs;
    // The embedding goes first and the prompts follow in the same order as their names, since
    // names and values are matched by position.
    inputs.push_back(ort::Value::tensor(memory, embedding.data(), embedding.size(), kEmbeddingShape));
    for (size_t i = 0; i < names.size(); ++i) {
        inputNames.push_back(names[i]);
        inputs.push_back(ort::Value::tensor(memory, buffers[i].data(), buffers[i].size(), shapes[i]));
    }
    std::vector<ort::Value> outputs = decoderSession.run(inputNames, inputs, {"masks"});
    if (outputs.empty() || !outputs[0])
        return {};
    // The count is checked before the data is read, because the copy below takes kMaskCount floats
    // without looking at the tensor's size.
    ort::requireElementCount(outputs[0], "masks", kMaskCount);
    ort::requireFinite(outputs[0], "masks");
    const float* data = outputs[0].floatData();
    return std::vector<float>(data, data + kMaskCount);
}

// Expects left, top, right and bottom in model pixels already, as it neither scales nor clamps
// them. It returns logits rather than a mask and lets exceptions through to the caller.
std::vector<float> AISegEngine::liteMedSAMBoxLogits(const ort::Session& decoderSession,
                                                   const std::vector<float>& embedding, const float box[4])
{
    PromptInputs prompt;
    prompt.add("box", std::vector<float>(box, box + 4), {1, 4});
    return liteMedSAMLogits(decoderSession, embedding, prompt.names, prompt.buffers, prompt.shapes);
}

vtkSmartPointer<vtkImageData> AISegEngine::runLiteMedSAMDecoder(
    const std::shared_ptr<const LiteMedSAMEmbedding>& entry, const std::atomic<bool>* cancel,
    const std::vector<const char*>& names,
    const std::vector<std::vector<float>>& buffers, const std::vector<std::vector<int64_t>>& shapes)
{
    try {
        const SessionPtr decoderSession = session(decoder);
        // The flag is read before and after the decoder run, not during it: a cancel in between
        // lets the run finish and then drops its result.
        if (!decoderSession || !entry || cancelled(cancel))
            return nullptr;
        const std::vector<float> logits = liteMedSAMLogits(*decoderSession, entry->embedding, names, buffers, shapes);
        // Null can mean cancelled, no session, no entry or no output; of the failures in this
        // method, only an exception leaves a text behind.
        if (cancelled(cancel) || logits.empty())
            return nullptr;
        // The sizes come from the same entry as the embedding, so a slice encoded anew in the
        // meantime cannot mix two geometries.
        return maskFromLogits(logits.data(), entry->resizedWidth, entry->resizedHeight, entry->sliceWidth,
                              entry->sliceHeight, kSide);
    } catch (const std::exception& e) {
        // The caller reports the failure, with the runtime's or the shape check's text.
        noteDecodeError(QString::fromUtf8(e.what()));
        return nullptr;
    }
}

// A slice that is not in the cache gives null; nothing is encoded on demand.
vtkSmartPointer<vtkImageData> AISegEngine::decodeSliceBBox(int plane, int slice, const QRect& box,
                                                           const std::atomic<bool>* cancel)
{
    return decodeBoxWith(caches.lite(plane, slice), box, cancel);
}

// Takes the entry itself, so a caller that holds one can decode without a cache lookup.
vtkSmartPointer<vtkImageData> AISegEngine::decodeBoxWith(const std::shared_ptr<const LiteMedSAMEmbedding>& entry,
                                                         const QRect& box, const std::atomic<bool>* cancel)
{
    if (!entry)
        return nullptr;
    const float scale = entry->scale;
    std::vector<float> corners;
    // QRect's right and bottom are the last pixels inside the box. A box at (100, 60) of 200 x 80
    // has right 299 and bottom 139, and at a scale of 0.5 becomes 50, 30, 149.5, 69.5.
    for (int v : {box.left(), box.top(), box.right(), box.bottom()})
        corners.push_back(std::clamp(static_cast<float>(v) * scale, 0.0f, static_cast<float>(kSide)));
    PromptInputs prompt;
    prompt.add("box", std::move(corners), {1, 4});
    return runLiteMedSAMDecoder(entry, cancel, prompt.names, prompt.buffers, prompt.shapes);
}

vtkSmartPointer<vtkImageData> AISegEngine::decodeSlicePaint(int plane, int slice, const QImage& scribble,
                                                            const std::atomic<bool>* cancel,
                                                            const QList<QPointF>& positivePoints,
                                                            const QList<QPointF>& negativePoints)
{
    // Holding the shared pointer keeps the entry alive through the decoder run even if the cache
    // drops or replaces it.
    const auto entry = caches.lite(plane, slice);
    if (!entry)
        return nullptr;
    PromptInputs prompt;
    // A null scribble does not stop the call; the decoder then gets an all-zero mask.
    prompt.add("mask_input", scribbleMask(scribble, entry->scale), {1, 1, kSide, kSide});
    // There is no box in this mode, so zeros fill that input. The point tensors, in contrast, are
    // left out altogether when there are no points.
    prompt.add("box", std::vector<float>(4, 0.0f), {1, 4});
    if (!positivePoints.isEmpty() || !negativePoints.isEmpty())
        addPoints(prompt, positivePoints, negativePoints, entry->scale, true);
    return runLiteMedSAMDecoder(entry, cancel, prompt.names, prompt.buffers, prompt.shapes);
}

vtkSmartPointer<vtkImageData> AISegEngine::decodeSlicePoint(int plane, int slice,
                                                            const QList<QPointF>& positivePoints,
                                                            const QList<QPointF>& negativePoints,
                                                            const std::atomic<bool>* cancel)
{
    const auto entry = caches.lite(plane, slice);
    // At least one point of either kind is needed; negative points alone are accepted.
    if (!entry || (positivePoints.isEmpty() && negativePoints.isEmpty()))
        return nullptr;
    PromptInputs prompt;
    // Unlike the scribble path, the points are passed on unclamped, so one outside the slice keeps
    // its scaled position.
    addPoints(prompt, positivePoints, negativePoints, entry->scale, false);
    prompt.add("box", std::vector<float>(4, 0.0f), {1, 4});
    return runLiteMedSAMDecoder(entry, cancel, prompt.names, prompt.buffers, prompt.shapes);
}
