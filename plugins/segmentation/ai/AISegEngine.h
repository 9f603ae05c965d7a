// AISegEngine: the segmentation plug-in's AI engine.
//
// Holds one ONNX Runtime environment ("Quorvel-AI"), the sessions of the prompt models
// (LiteMedSAM encoder and decoder; MedSAM2 encoder, decoder and optional refine decoder) and of
// the organ network, the embedding caches, and the engine state with its signals. Loading and
// unloading run on the GUI thread; the prompts' encoders and decoders run on the decode worker's
// thread (the synchronous encoders stay callable from any thread). Sessions are shared with a
// running call, so unloading never frees a session under a decoder; cache entries are handed
// out as shared copies under the cache's lock, so the GUI thread, the worker and a batch encoder
// may read and fill the caches at the same time.
//
// Failures of the runtime are caught where they arise and turned into a bool or null result, a
// signal or a log line; no operation lets an exception out (the constructor excepted, when the
// runtime environment cannot be created), and the engine installs no process-wide handler.
#pragma once

#include "AIEmbeddings.h"
#include "EmbeddingCache.h"
#include "SlicePreprocessing.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QString>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

class AISegDecodeWorker;
class AISegEncoderWorker;
class QImage;
class QThread;
class QTimer;

namespace ort {
class Env;
class Value;
class Session;
class SessionOptions;
} // namespace ort

class AISegEngine : public QObject {
    Q_OBJECT

public:
    enum EngineState { Uninitialized = 0, Ready = 1, Encoding = 2, Decoding = 3, Error = 4 };
    Q_ENUM(EngineState)
    enum ModelType { LiteMedSAM = 0, MedSAM2 = 1, OrganSeg3D = 2, Auto = 3 };
    Q_ENUM(ModelType)

    // Throws ort::Exception when the runtime environment cannot be created.
    explicit AISegEngine(QObject* parent = nullptr);
    ~AISegEngine() override;

    // Loaders (GUI thread). loadModel unloads everything first when LiteMedSAM is loaded.
    bool loadModel(const QString& encoderPath, const QString& decoderPath);
    // The refine decoder is the decoder's file name with "_refine" before its extension, optional.
    bool loadMedSAM2Model(const QString& encoderPath, const QString& decoderPath);
    bool loadOrganSegModel(const QString& modelPath);
    // Releases every session and empties every cache; state Uninitialized.
    void unloadModels();
    // Stops a batch encoding (only in state Encoding).
    void cancelEncoding();

    EngineState state() const { return engineState.load(); }
    bool isMedSAM2ModelLoaded() const;
    bool isOrganModelLoaded() const;
    bool isLiteMedSAMLoaded() const;
    bool isMedSAM2RefineLoaded() const;
    ModelType lastLoadedModelType() const { return modelType; }
    QString organModelFilePath() const { return organModelPath; }

    // Slice preprocessing (pure; any thread). Empty tensor for an unreadable slice.
    static std::vector<float> preprocessSlice(vtkImageData* image, int plane, int slice, int windowLevel,
                                              int windowWidth, float& scale, int& resizedWidth,
                                              int& resizedHeight, int& sliceWidth, int& sliceHeight);
    static std::vector<float> preprocessSliceMedSAM2(vtkImageData* image, int plane, int slice,
                                                     int windowLevel, int windowWidth, float& scale,
                                                     int& resizedWidth, int& resizedHeight,
                                                     int& sliceWidth, int& sliceHeight);

    // LiteMedSAM. encodeSlice returns the cached entry of the slice (a shared copy), or null after
    // emitting errorOccurred. The decoders use the cached entry of (plane, slice) and return a
    // sliceWidth x sliceHeight mask of 0 and 1, or null (no session or entry, cancelled, failed).
    std::shared_ptr<const LiteMedSAMEmbedding> encodeSlice(vtkImageData* image, int plane, int slice,
                                                           int windowLevel, int windowWidth);
    vtkSmartPointer<vtkImageData> decodeSliceBBox(int plane, int slice, const QRect& box,
                                                  const std::atomic<bool>* cancel);
    vtkSmartPointer<vtkImageData> decodeSlicePaint(int plane, int slice, const QImage& scribble,
                                                   const std::atomic<bool>* cancel,
                                                   const QList<QPointF>& positivePoints,
                                                   const QList<QPointF>& negativePoints);
    vtkSmartPointer<vtkImageData> decodeSlicePoint(int plane, int slice,
                                                   const QList<QPointF>& positivePoints,
                                                   const QList<QPointF>& negativePoints,
                                                   const std::atomic<bool>* cancel);

    // MedSAM2. decodeSliceMedSAM2 encodes on a miss of the decode cache, decodes the box (as two
    // labelled corners) with the points, picks the candidate of the highest predicted IoU and,
    // with a refine decoder, decodes once more with that mask. encodeSliceMedSAM2 fills the
    // propagation cache (keyed by slice alone).
    // With a cancel flag it returns null once the flag is raised (tested before and after each
    // model run; an encoding that finished stays cached).
    vtkSmartPointer<vtkImageData> decodeSliceMedSAM2(vtkImageData* image, int plane, int slice,
                                                     int windowLevel, int windowWidth, int x1, int y1,
                                                     int x2, int y2,
                                                     const QList<QPointF>& positivePoints,
                                                     const QList<QPointF>& negativePoints,
                                                     const std::atomic<bool>* cancel = nullptr);
    bool encodeSliceMedSAM2(vtkImageData* image, int plane, int slice, int windowLevel, int windowWidth);
    std::shared_ptr<const MedSAM2Embedding> medsam2PropagationEmbedding(int slice) const;
    void clearMedSAM2PropagationCache();

    // Index of the best of three predicted IoU scores; ties keep the lower index.
    static int chooseMask(const float* scores);

    // The text of the last failed single-slice decode on the calling thread (the runtime's
    // error, a wrong output shape, outputs that are not numbers), taken once; empty when the
    // decoder gave no reason.
    static QString takeDecodeError();
    static void noteDecodeError(const QString& text);

    // The LiteMedSAM and MedSAM2 decode caches (shared byte budget, 1 GiB by default).
    EmbeddingCache& embeddingCache() { return caches; }
    // Slices held by the MedSAM2 propagation cache.
    int medsam2PropagationCount() const;

    // Asynchronous requests, run one after another on the decode worker's thread. Each started
    // request takes the next id (from 1; a refused one returns 0 and takes none) and becomes the
    // pending one, guarded by a deadline that restarts whenever it reports a slice or progress.
    // Results arrive as inferenceFinished / inferenceFailed / batchPropagationDone with the id.
    void setupDecodeWorker();
    quint64 asyncDecodeBBox(int plane, int sliceIndex, const QRect& bbox, bool keepPending);
    quint64 asyncPropagateSlices(int plane, int anchorSlice, const QList<int>& targetSlices, const QRect& bbox,
                                 vtkImageData* volume, int windowLevel, int windowWidth);
    quint64 asyncPropagateSlicesMedSAM2(int plane, int anchorSlice, const QList<int>& targetSlices,
                                        const QRect& bbox, vtkImageData* volume, int windowLevel,
                                        int windowWidth);
    quint64 asyncExtractOrgan(int plane, vtkImageData* volume, int windowLevel, int windowWidth,
                              const QList<int>& organIds, float targetSpacing);
    // Prompts on one slice, run whole on the decode worker so that the GUI thread never waits
    // for a model: the LiteMedSAM box encodes its slice through the cache with the window given
    // and decodes the box; the MedSAM2 prompt (box corners from `box`, inclusive, plus points)
    // runs decodeSliceMedSAM2. Each replaces whatever was pending, like asyncDecodeBBox without
    // keepPending. A LiteMedSAM encoding that fails is announced through errorOccurred with the
    // encoder's text and ends the request with inferenceFailed(reqId, encodeFailureReason()).
    quint64 asyncEncodeDecodeBBox(int plane, int sliceIndex, const QRect& bbox, vtkImageData* volume,
                                  int windowLevel, int windowWidth);
    quint64 asyncDecodeMedSAM2(int plane, int sliceIndex, const QRect& box, const QList<QPointF>& positivePoints,
                               const QList<QPointF>& negativePoints, vtkImageData* volume, int windowLevel,
                               int windowWidth);
    static QString encodeFailureReason() { return QStringLiteral("Encoder failed"); }
    // Takes the next request id for a result produced outside the worker (a synchronous decode),
    // so that no asynchronous request ever shares it.
    quint64 reserveRequestId() { return nextRequestId++; }
    // Cancels every request started so far (queued ones never run); no signal.
    void cancelAllRequests();
    // Cancels that one request, running or queued; others go on. No signal.
    void cancelRequest(quint64 reqId);
    quint64 pendingRequest() const { return pendingRequestId; }
    // Interval of the pending request's deadline in milliseconds (0 when none runs).
    int pendingTimeoutInterval() const;
    // The worker (null before the first request); its thread runs until the engine is destroyed.
    AISegDecodeWorker* decodeWorkerObject() const { return decodeWorker; }
    // Base interval of the deadlines (8000 ms); lowered only by tests and diagnostics.
    void setBaseTimeout(int milliseconds) { timeoutMs = milliseconds; }

signals:
    void stateChanged(AISegEngine::EngineState state);
    void encodingProgressChanged(float progress);
    void encodingFinished();
    void sliceEncoded(int sliceIndex);
    void errorOccurred(QString message);
    void inferenceFinished(qulonglong reqId, vtkSmartPointer<vtkImageData> mask, int sliceIndex);
    void inferenceFailed(qulonglong reqId, QString reason);
    void inferenceTimeout(qulonglong reqId);
    void batchPropagationDone(qulonglong reqId, int successCount, int totalCount);
    void organLabelMapReady(qulonglong reqId, vtkSmartPointer<vtkImageData> labelMap);
    void organExtractProgress(qulonglong reqId, int done, int total);

private:
    friend class AISegEncoderWorker; // a batch encoding uses the encoder, the cache and the cancel flag
    friend class AISegDecodeWorker;  // propagation and prompts use the sessions and the caches
    using SessionPtr = std::shared_ptr<ort::Session>;

    void setState(EngineState next);
    std::unique_ptr<ort::SessionOptions> commonSessionOptions() const;
    SessionPtr openSession(const QString& path, const ort::SessionOptions& options) const;
    // A shared copy of a session member (null when not loaded), safe against a concurrent unload.
    SessionPtr session(const SessionPtr& member) const;
    void setSession(SessionPtr& member, SessionPtr value);

    // Preprocesses the slice for the model and runs its encoder (throws for a slice outside the
    // volume and for the runtime's errors).
    static std::vector<ort::Value> runEncoder(const ort::Session& session, const char* inputName,
                                              const std::vector<const char*>& outputNames, SliceModel model,
                                              vtkImageData* image, int plane, int slice, int windowLevel,
                                              int windowWidth, SliceModelGeometry& geometry);
    // One LiteMedSAM encoder run into a new entry (not cached); null without output, throws for
    // the runtime's errors and a wrong output shape.
    static std::shared_ptr<LiteMedSAMEmbedding> encodeLiteMedSAM(const ort::Session& session, vtkImageData* image,
                                                                 int plane, int slice, int windowLevel,
                                                                 int windowWidth);
    // Logits of the LiteMedSAM decoder (one 256 x 256 grid): empty for an embedding of another
    // size or no output; throws for the runtime's errors and an output of another size.
    static std::vector<float> liteMedSAMLogits(const ort::Session& decoderSession, const std::vector<float>& embedding,
                                               const std::vector<const char*>& names,
                                               const std::vector<std::vector<float>>& buffers,
                                               const std::vector<std::vector<int64_t>>& shapes);
    // encodeSlice without its signal: the failure text goes to `error`.
    std::shared_ptr<const LiteMedSAMEmbedding> encodeSliceEntry(vtkImageData* image, int plane, int slice,
                                                                int windowLevel, int windowWidth, QString& error);
    // The box decoder against a given entry (the one the request encoded).
    vtkSmartPointer<vtkImageData> decodeBoxWith(const std::shared_ptr<const LiteMedSAMEmbedding>& entry,
                                                const QRect& box, const std::atomic<bool>* cancel);
    static std::vector<float> liteMedSAMBoxLogits(const ort::Session& decoderSession,
                                                  const std::vector<float>& embedding, const float box[4]);
    // The MedSAM2 candidate (128 x 128 logits) of the best predicted IoU, refined when a refine
    // decoder is given; empty for cached tensors of another shape or too few outputs.
    static std::vector<float> medsam2Logits(const ort::Session& decoderSession, const ort::Session* refineSession,
                                            const MedSAM2Embedding& entry, const std::vector<float>& coords,
                                            const std::vector<int32_t>& labels);
    void dropMedSAM2PropagationEmbedding(int slice);

    // Cancels every request and blocks until the worker has ended them, so nothing it uses is
    // released under it.
    void stopDecodeWork();
    // Starts a request: id, pending state, hand-over of `invoke` and the deadline.
    template <typename Invoke>
    quint64 startRequest(bool batch, int interval, Invoke&& invoke);
    void restartDeadline(quint64 reqId);
    void onWorkerFinished(qulonglong reqId, vtkSmartPointer<vtkImageData> mask, int sliceIndex);
    void onWorkerFailed(qulonglong reqId, QString reason);
    void onWorkerEncodeFailed(qulonglong reqId, QString message);
    void onWorkerBatchDone(qulonglong reqId, int successCount, int totalCount);
    void onWorkerLabelMap(qulonglong reqId, vtkSmartPointer<vtkImageData> labelMap);
    void onWorkerProgress(qulonglong reqId, int done, int total);
    void onTimeout();

    std::shared_ptr<MedSAM2Embedding> runMedSAM2Encoder(const ort::Session& session, vtkImageData* image,
                                                        int plane, int slice, int windowLevel,
                                                        int windowWidth, float& scale) const;
    vtkSmartPointer<vtkImageData> runLiteMedSAMDecoder(const std::shared_ptr<const LiteMedSAMEmbedding>& entry,
                                                       const std::atomic<bool>* cancel,
                                                       const std::vector<const char*>& names,
                                                       const std::vector<std::vector<float>>& buffers,
                                                       const std::vector<std::vector<int64_t>>& shapes);

    std::shared_ptr<ort::Env> env;
    SessionPtr encoder;
    SessionPtr decoder;
    SessionPtr medsam2Encoder;
    SessionPtr medsam2Decoder;
    SessionPtr medsam2DecoderRefine;
    SessionPtr organSeg;
    mutable QMutex sessionMutex;
    QString organModelPath;
    std::map<int, std::shared_ptr<const MedSAM2Embedding>> medsam2PropagationCache;
    mutable QMutex propagationMutex;
    EmbeddingCache caches; // the LiteMedSAM cache and the MedSAM2 decode cache
    ModelType modelType = LiteMedSAM;
    std::atomic<EngineState> engineState{Uninitialized}; // read by the decode worker
    std::atomic<bool> encoderCancelRequested{false};
    QThread* encoderThread = nullptr;
    AISegEncoderWorker* encoderWorker = nullptr;

    QThread* decodeThread = nullptr;
    AISegDecodeWorker* decodeWorker = nullptr;
    QTimer* timeoutTimer = nullptr;
    int timeoutMs = 8000;
    quint64 nextRequestId = 1;
    quint64 pendingRequestId = 0;
    bool pendingIsBatch = false;
};
