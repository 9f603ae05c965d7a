// AISegEngine: the segmentation plug-in's AI engine.
//
// Holds one ONNX Runtime environment ("Quorvel-AI"), the sessions of the prompt models
// (LiteMedSAM encoder and decoder; MedSAM2 encoder, decoder and optional refine decoder) and of
// the organ network, the embedding caches, and the engine state with its signals. Loading,
// unloading and single-slice encoding run on the GUI thread; the decoders may run on a worker
// thread. Sessions are shared with a running call, so unloading never frees a session under a
// decoder; cache entries are handed out as shared copies under the cache's lock.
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

class AISegEncoderWorker;
class QImage;
class QThread;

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

    EngineState state() const { return engineState; }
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
    vtkSmartPointer<vtkImageData> decodeSliceMedSAM2(vtkImageData* image, int plane, int slice,
                                                     int windowLevel, int windowWidth, int x1, int y1,
                                                     int x2, int y2,
                                                     const QList<QPointF>& positivePoints,
                                                     const QList<QPointF>& negativePoints);
    bool encodeSliceMedSAM2(vtkImageData* image, int plane, int slice, int windowLevel, int windowWidth);
    std::shared_ptr<const MedSAM2Embedding> medsam2PropagationEmbedding(int slice) const;
    void clearMedSAM2PropagationCache();

    // Index of the best of three predicted IoU scores; ties keep the lower index.
    static int chooseMask(const float* scores);

    // The LiteMedSAM and MedSAM2 decode caches (shared byte budget, 1 GiB by default).
    EmbeddingCache& embeddingCache() { return caches; }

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
    EngineState engineState = Uninitialized;
    std::atomic<bool> encoderCancelRequested{false};
    QThread* encoderThread = nullptr;
    AISegEncoderWorker* encoderWorker = nullptr;
};
