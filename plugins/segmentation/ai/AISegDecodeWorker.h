// AISegDecodeWorker: runs the engine's prompts (encoder and decoder of one slice), decoders and
// slice propagations on the engine's decode thread. The engine queues every request by slot
// name with its request id; the worker answers each one with signals carrying that id.
//
// Cancellation is per request: the engine marks ids as cancelled (cancelRequest, cancelUpTo), a
// marked request that has not started yet never runs, and a running one stops at its next check
// of cancelRequested. requestCancel raises the flag of whatever runs now. The propagation context
// (volume and window) is stored per request id, so a queued run always finds its own.
#pragma once

#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QSet>
#include <QString>
#include <QWaitCondition>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <atomic>
#include <map>

class AISegEngine;

class AISegDecodeWorker : public QObject {
    Q_OBJECT

public:
    explicit AISegDecodeWorker(QObject* parent = nullptr);
    ~AISegDecodeWorker() override;

    AISegEngine* engine = nullptr; // not owned
    std::atomic<bool> cancelRequested{false};

    // Raises the flag of the running request (any thread).
    void requestCancel();
    // Marks one id, or every id up to and including `lastId`, as cancelled (any thread); the
    // running request stops when it is among them.
    void cancelRequest(quint64 reqId);
    void cancelUpTo(quint64 lastId);

    // Context of the next directly invoked run (volume kept by counted reference).
    void setPropagateContext(vtkImageData* image, int level, int width);
    // Context of one request, taken by the run of that id.
    void setRequestContext(quint64 reqId, vtkImageData* image, int level, int width);

    // Requests queued and not yet ended: the engine registers each id it queues.
    void requestQueued(quint64 reqId);
    // Blocks until every registered request has ended (never call it on the worker's thread).
    void waitUntilIdle();
    int requestsInFlight() const;

    // Most threads an organ extraction runs its patches on (0: the parallel runtime's maximum);
    // the extraction runs fewer when fewer fit into the available memory.
    void setOrganThreadLimit(int threads) { organThreadLimit = threads; }
    // Threads the last organ extraction used (0 before the first or when it was refused).
    int lastOrganThreads() const { return organThreadsUsed.load(); }
    // Wall time of the last organ extraction's patch inference (sessions, runs and blending).
    double lastOrganInferenceSeconds() const { return organInferenceNs.load() / 1e9; }

    // Context of the run without a per-request entry (read by tests).
    vtkSmartPointer<vtkImageData> volume;
    int windowLevel = 40;
    int windowWidth = 400;

signals:
    void inferenceFinished(qulonglong reqId, vtkSmartPointer<vtkImageData> mask, int sliceIndex);
    void inferenceFailed(qulonglong reqId, QString reason);
    void batchPropagationDone(qulonglong reqId, int successCount, int totalCount);
    void organLabelMapReady(qulonglong reqId, vtkSmartPointer<vtkImageData> labelMap);
    void organExtractProgress(qulonglong reqId, int done, int total);
    // The slice of a prompt could not be encoded (message: the encoder's text).
    void sliceEncodeFailed(qulonglong reqId, QString message);

public slots:
    void doDecodeBBox(qulonglong reqId, int plane, int sliceIndex, QRect bbox);
    void doDecodePoint(qulonglong reqId, int plane, int sliceIndex, QList<QPointF> posPts, QList<QPointF> negPts);
    void doDecodePaint(qulonglong reqId, int plane, int sliceIndex, QImage scribbleMask,
                       QList<QPointF> posPts = {}, QList<QPointF> negPts = {});
    void doPropagateLiteMedSAM(qulonglong reqId, int plane, int anchorSlice, QList<int> targetSlices, QRect bbox);
    void doPropagateMedSAM2(qulonglong reqId, int plane, int anchorSlice, QList<int> targetSlices, QRect bbox);
    void doExtractOrgan(qulonglong reqId, int plane, QList<int> organIds, float targetSpacing);
    // Prompts that encode their slice here first (volume and window from the request's context):
    // a LiteMedSAM box, and a MedSAM2 box (corners left-top and right-bottom, inclusive) with
    // points.
    void doEncodeDecodeBBox(qulonglong reqId, int plane, int sliceIndex, QRect bbox);
    void doDecodeMedSAM2(qulonglong reqId, int plane, int sliceIndex, QRect box, QList<QPointF> posPts,
                         QList<QPointF> negPts);

private:
    struct Context {
        vtkSmartPointer<vtkImageData> volume;
        int windowLevel = 40;
        int windowWidth = 400;
    };
    // Start of every slot: marks the request running and sets the flag from its cancel state.
    // False when the request was cancelled before it started (it then emits nothing).
    bool beginRequest(quint64 reqId);
    void endRequest(quint64 reqId);
    // The run's context: its own entry, else the directly set one (which the run then consumes).
    Context takeContext(quint64 reqId);
    // Runs one slot body, turning any exception into inferenceFailed.
    template <typename Body>
    void guarded(quint64 reqId, const char* slot, Body&& body);
    // Emits the decoded mask, or the failure text without one; nothing when cancelled.
    void decodeSingle(quint64 reqId, int sliceIndex, const QString& failure, vtkSmartPointer<vtkImageData> mask);

    void propagateLiteMedSAM(quint64 reqId, int plane, int anchorSlice, const QList<int>& targets,
                             const QRect& bbox);
    void propagateMedSAM2(quint64 reqId, int plane, int anchorSlice, const QList<int>& targets,
                          const QRect& bbox);

    // The organ extraction (body of doExtractOrgan) and its parallel patch inference, which
    // returns the number of patches that were accumulated and the first error met.
    void extractOrgan(quint64 reqId, float targetSpacing);
    struct PatchInference;
    int inferPatches(PatchInference& run);

    // The run's last log line and batchPropagationDone.
    void finishPropagation(quint64 reqId, const char* tag, int successes, int targets, qint64 ms);

    mutable QMutex requestMutex;
    QWaitCondition idle;
    QSet<quint64> cancelledIds;
    quint64 cancelledThrough = 0;
    quint64 runningId = 0;
    QSet<quint64> queuedIds;
    std::map<quint64, Context> contexts;
    std::atomic<int> organThreadLimit{0};
    std::atomic<int> organThreadsUsed{0};
    std::atomic<qint64> organInferenceNs{0};
};
