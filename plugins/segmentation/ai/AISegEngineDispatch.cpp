// AISegEngine: asynchronous requests on the decode worker: ids, deadlines, hand-over by slot
// name, result forwarding and cancellation. Everything here runs on the GUI thread.
#include "AISegDecodeWorker.h"
#include "AISegEngine.h"

#include <QDebug>
#include <QImage>
#include <QMetaObject>
#include <QMetaType>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

// Hands segmentation work to a worker object on its own thread and passes the answers on as engine
// signals. An async call checks its input, creates the worker if needed, normally cancels older
// work, then goes through startRequest, which draws an id, posts the slot and arms one shared
// timer. Worker signals return to the onWorker slots, which look after the pending request and
// emit. Just one request, the one in pendingRequestId, has a deadline at a time; answers to older
// ids are still forwarded, so receivers have to compare ids. A returned id of 0 means that nothing
// was started.
constexpr int kMaxTargets = 128;
// Ten minutes without a sign of progress, not in total: onWorkerProgress restarts the interval.
constexpr int kOrganTimeoutMs = 600000;
// Time per slice at a base interval of 8000 ms; a timeoutMs of 4000 halves it to 1000.
constexpr int kMedSAM2SliceMs = 2000;

void registerRequestTypes()
{
    // Queued calls and signals store copies of their arguments and find the type by its name, so
    // both spellings of the 64-bit id are registered: Q_ARG uses one, the worker's signals the
    // other.
    qRegisterMetaType<quint64>("quint64");
    qRegisterMetaType<qulonglong>("qulonglong");
    qRegisterMetaType<QRect>("QRect");
    qRegisterMetaType<QList<int>>("QList<int>");
    qRegisterMetaType<QList<QPointF>>("QList<QPointF>");
    qRegisterMetaType<QImage>("QImage");
    qRegisterMetaType<vtkSmartPointer<vtkImageData>>("vtkSmartPointer<vtkImageData>");
}

// A copy the receiver owns alone; a missing or empty image becomes one voxel holding 0 when
// `placeholder` is set, else an empty image.
vtkSmartPointer<vtkImageData> ownedCopy(vtkImageData* image, bool placeholder)
{
    auto copy = vtkSmartPointer<vtkImageData>::New();
    if (image && image->GetNumberOfPoints() > 0) {
        copy->DeepCopy(image);
    } else if (placeholder) {
        // AllocateScalars sizes the buffer from the dimensions, so they are set first. It leaves
        // the memory uninitialised, hence the explicit 0.
        copy->SetDimensions(1, 1, 1);
        copy->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
        *static_cast<unsigned char*>(copy->GetScalarPointer()) = 0;
    }
    return copy;
}

} // namespace

void AISegEngine::setupDecodeWorker()
{
    // Leaving early when a worker exists keeps the signals below from being connected twice, which
    // would forward each answer twice.
    if ((decodeThread && decodeThread->isRunning()) || decodeWorker)
        return;
    registerRequestTypes();
    // Created without a parent, because Qt refuses to move an object that has one to another
    // thread.
    decodeWorker = new AISegDecodeWorker();
    decodeWorker->engine = this;
    decodeThread = new QThread(this);
    decodeThread->setObjectName(QStringLiteral("AISegDecode"));
    decodeWorker->moveToThread(decodeThread);

    // The worker's slots run on its own thread, so these automatic connections queue the answers
    // to the engine's thread, where the handlers can change the request state without a lock.
    connect(decodeWorker, &AISegDecodeWorker::inferenceFinished, this, &AISegEngine::onWorkerFinished);
    connect(decodeWorker, &AISegDecodeWorker::inferenceFailed, this, &AISegEngine::onWorkerFailed);
    connect(decodeWorker, &AISegDecodeWorker::batchPropagationDone, this, &AISegEngine::onWorkerBatchDone);
    connect(decodeWorker, &AISegDecodeWorker::organLabelMapReady, this, &AISegEngine::onWorkerLabelMap);
    connect(decodeWorker, &AISegDecodeWorker::organExtractProgress, this, &AISegEngine::onWorkerProgress);
    connect(decodeWorker, &AISegDecodeWorker::sliceEncodeFailed, this, &AISegEngine::onWorkerEncodeFailed);

    // No timer exists before this point. The cancelling methods therefore test it for null, while
    // startRequest relies on this setup having run.
    timeoutTimer = new QTimer(this);
    timeoutTimer->setSingleShot(true);
    connect(timeoutTimer, &QTimer::timeout, this, &AISegEngine::onTimeout);

    decodeThread->start(QThread::InheritPriority);
}

// Common tail of the async calls. The invoke callable gets the new id and must post the worker
// slot with it. The batch flag is only ever set here; cancelAllRequests clears it, so callers run
// that first when they replace older work.
template <typename Invoke>
quint64 AISegEngine::startRequest(bool batch, int interval, Invoke&& invoke)
{
    const quint64 id = nextRequestId++;
    pendingRequestId = id;
    if (batch)
        pendingIsBatch = true;
    // The worker hears of the id before the slot is posted, so the slot cannot start for an id it
    // was not told about.
    decodeWorker->requestQueued(id);
    invoke(id);
    // Starting a running QTimer replaces its countdown, so the deadline now belongs to the new id
    // alone.
    timeoutTimer->start(std::max(1, interval));
    return id;
}

// With keepPending, earlier work is left running and its answer still gets forwarded, but the
// pending id and the deadline move to the new request.
quint64 AISegEngine::asyncDecodeBBox(int plane, int sliceIndex, const QRect& bbox, bool keepPending)
{
    if (!decodeWorker || !decodeThread)
        setupDecodeWorker();
    if (!decodeWorker || !decodeThread)
        return 0;
    if (!keepPending)
        cancelAllRequests();
    return startRequest(false, timeoutMs, [&](quint64 id) {
        // The slot is found by its name and argument types at run time; a change to its signature
        // in the worker has to be repeated here, as the compiler will not notice a mismatch.
        QMetaObject::invokeMethod(decodeWorker, "doDecodeBBox", Qt::QueuedConnection, Q_ARG(quint64, id),
                                  Q_ARG(int, plane), Q_ARG(int, sliceIndex), Q_ARG(QRect, bbox));
    });
}

quint64 AISegEngine::asyncEncodeDecodeBBox(int plane, int sliceIndex, const QRect& bbox, vtkImageData* volume,
                                           int windowLevel, int windowWidth)
{
    if (!decodeWorker || !decodeThread)
        setupDecodeWorker();
    if (!decodeWorker || !decodeThread)
        return 0;
    cancelAllRequests();
    // One base interval for the encoder and the decoder of the slice, as a propagated slice has.
    return startRequest(false, timeoutMs, [&](quint64 id) {
        // The context is stored under the id before the slot is posted, so it is in place when the
        // slot runs.
        decodeWorker->setRequestContext(id, volume, windowLevel, windowWidth);
        QMetaObject::invokeMethod(decodeWorker, "doEncodeDecodeBBox", Qt::QueuedConnection, Q_ARG(quint64, id),
                                  Q_ARG(int, plane), Q_ARG(int, sliceIndex), Q_ARG(QRect, bbox));
    });
}

quint64 AISegEngine::asyncDecodeMedSAM2(int plane, int sliceIndex, const QRect& box,
                                        const QList<QPointF>& positivePoints, const QList<QPointF>& negativePoints,
                                        vtkImageData* volume, int windowLevel, int windowWidth)
{
    if (!session(medsam2Encoder) || !session(medsam2Decoder) || !volume)
        return 0;
    if (!decodeWorker || !decodeThread)
        setupDecodeWorker();
    if (!decodeWorker || !decodeThread)
        return 0;
    cancelAllRequests();
    // A MedSAM2 propagation of one slice would get the same interval.
    const int perSlice = std::max(1, timeoutMs * kMedSAM2SliceMs / 8000);
    // At a timeoutMs of 8000, perSlice is 2000 and the interval 14000 ms.
    return startRequest(false, std::max(timeoutMs, 7 * perSlice), [&](quint64 id) {
        decodeWorker->setRequestContext(id, volume, windowLevel, windowWidth);
        QMetaObject::invokeMethod(decodeWorker, "doDecodeMedSAM2", Qt::QueuedConnection, Q_ARG(quint64, id),
                                  Q_ARG(int, plane), Q_ARG(int, sliceIndex), Q_ARG(QRect, box),
                                  Q_ARG(QList<QPointF>, positivePoints), Q_ARG(QList<QPointF>, negativePoints));
    });
}

quint64 AISegEngine::asyncPropagateSlices(int plane, int anchorSlice, const QList<int>& targetSlices,
                                          const QRect& bbox, vtkImageData* volume, int windowLevel,
                                          int windowWidth)
{
    if (engineState != Ready && engineState != Encoding)
        return 0;
    if (!session(encoder) || !session(decoder))
        return 0;
    if (!decodeWorker || !decodeThread)
        setupDecodeWorker();
    if (!decodeWorker || !decodeThread)
        return 0;
    const int n = targetSlices.size();
    // Rejected before cancelAllRequests, so a call with no targets or more than 128 leaves the
    // running request untouched.
    if (n < 1 || n > kMaxTargets)
        return 0;
    cancelAllRequests();
    // One base interval more than there are targets: 3 targets at 8000 ms give 32000 ms. Each
    // finished slice starts the interval again through onWorkerFinished.
    return startRequest(true, std::max(timeoutMs, timeoutMs * (n + 1)), [&](quint64 id) {
        decodeWorker->setRequestContext(id, volume, windowLevel, windowWidth);
        QMetaObject::invokeMethod(decodeWorker, "doPropagateLiteMedSAM", Qt::QueuedConnection,
                                  Q_ARG(quint64, id), Q_ARG(int, plane), Q_ARG(int, anchorSlice),
                                  Q_ARG(QList<int>, targetSlices), Q_ARG(QRect, bbox));
    });
}

// Depends on the two MedSAM2 sessions and, unlike asyncPropagateSlices, does not look at
// engineState.
quint64 AISegEngine::asyncPropagateSlicesMedSAM2(int plane, int anchorSlice, const QList<int>& targetSlices,
                                                 const QRect& bbox, vtkImageData* volume, int windowLevel,
                                                 int windowWidth)
{
    if (!decodeWorker || !decodeThread)
        setupDecodeWorker();
    if (!decodeWorker || !decodeThread) {
        qWarning().noquote() << "[asyncPropagateSlicesMedSAM2] setupDecodeWorker failed";
        return 0;
    }
    const int n = targetSlices.size();
    if (n < 1 || !session(medsam2Encoder) || !session(medsam2Decoder) || n > kMaxTargets)
        return 0;
    cancelAllRequests();
    // The MedSAM2 interval scales with the base one (2000 ms per slice at the usual 8000).
    const int perSlice = std::max(1, timeoutMs * kMedSAM2SliceMs / 8000);
    // Six slice intervals are added to those of the targets: 10 targets at 2000 ms give 32000 ms.
    return startRequest(true, (n + 6) * perSlice, [&](quint64 id) {
        decodeWorker->setRequestContext(id, volume, windowLevel, windowWidth);
        QMetaObject::invokeMethod(decodeWorker, "doPropagateMedSAM2", Qt::QueuedConnection, Q_ARG(quint64, id),
                                  Q_ARG(int, plane), Q_ARG(int, anchorSlice), Q_ARG(QList<int>, targetSlices),
                                  Q_ARG(QRect, bbox));
    });
}

quint64 AISegEngine::asyncExtractOrgan(int plane, vtkImageData* volume, int windowLevel, int windowWidth,
                                       const QList<int>& organIds, float targetSpacing)
{
    if (!session(organSeg)) {
        qWarning().noquote() << "[asyncExtractOrgan] OrganSeg model not loaded";
        return 0;
    }
    if (!volume || organIds.isEmpty())
        return 0;
    if (!decodeWorker || !decodeThread)
        setupDecodeWorker();
    if (!decodeWorker || !decodeThread)
        return 0;
    cancelAllRequests();
    // Started as a batch, so a single finished result would extend the deadline rather than end
    // the request.
    return startRequest(true, kOrganTimeoutMs, [&](quint64 id) {
        decodeWorker->setRequestContext(id, volume, windowLevel, windowWidth);
        QMetaObject::invokeMethod(decodeWorker, "doExtractOrgan", Qt::QueuedConnection, Q_ARG(quint64, id),
                                  Q_ARG(int, plane), Q_ARG(QList<int>, organIds), Q_ARG(float, targetSpacing));
    });
}

// Forgets the pending request before the next one starts. No signal is emitted for the cancelled
// ids.
void AISegEngine::cancelAllRequests()
{
    pendingRequestId = 0;
    pendingIsBatch = false;
    if (timeoutTimer)
        timeoutTimer->stop();
    // Covers each id handed out so far but not the next one: with nextRequestId at 8, ids up to 7
    // are cancelled and 8 can still run.
    if (decodeWorker)
        decodeWorker->cancelUpTo(nextRequestId - 1);
}

void AISegEngine::cancelRequest(quint64 reqId)
{
    // Ids not handed out yet are ignored, so a request cannot be cancelled in advance.
    if (reqId == 0 || reqId >= nextRequestId)
        return;
    if (decodeWorker)
        decodeWorker->cancelRequest(reqId);
    if (reqId == pendingRequestId) {
        if (timeoutTimer)
            timeoutTimer->stop();
        pendingRequestId = 0;
    }
}

// Gives the full interval of the running deadline, not the time left, and 0 when none is running.
int AISegEngine::pendingTimeoutInterval() const
{
    return timeoutTimer && timeoutTimer->isActive() ? timeoutTimer->interval() : 0;
}

// Cancels first, so that the wait is for work already told to stop. Answers queued before the wait
// can still arrive afterwards.
void AISegEngine::stopDecodeWork()
{
    if (!decodeWorker)
        return;
    cancelAllRequests();
    decodeWorker->waitUntilIdle();
}

// A late answer to an older request must not prolong the current one, hence the id check; a
// stopped timer is not revived.
void AISegEngine::restartDeadline(quint64 reqId)
{
    if (reqId != 0 && reqId == pendingRequestId && timeoutTimer && timeoutTimer->isActive())
        timeoutTimer->start(); // same interval, counted again from now
}

void AISegEngine::onWorkerFinished(qulonglong reqId, vtkSmartPointer<vtkImageData> mask, int sliceIndex)
{
    if (reqId == pendingRequestId) {
        // A batch delivers one mask after another, so a slice only proves that the worker is
        // alive; onWorkerBatchDone ends the request.
        if (pendingIsBatch) {
            restartDeadline(reqId);
        } else {
            timeoutTimer->stop();
            pendingRequestId = 0;
        }
    }
    emit inferenceFinished(reqId, ownedCopy(mask, true), sliceIndex);
}

// A failure ends the pending request, batch or not. A failure of an older id is passed on without
// touching the current deadline.
void AISegEngine::onWorkerFailed(qulonglong reqId, QString reason)
{
    if (reqId == pendingRequestId) {
        timeoutTimer->stop();
        pendingRequestId = 0;
    }
    emit inferenceFailed(reqId, reason);
}

// Receivers get two signals: the detailed message first, then inferenceFailed with the fixed
// reason text.
void AISegEngine::onWorkerEncodeFailed(qulonglong reqId, QString message)
{
    emit errorOccurred(message);
    onWorkerFailed(reqId, encodeFailureReason());
}

void AISegEngine::onWorkerBatchDone(qulonglong reqId, int successCount, int totalCount)
{
    // State is cleared before the signal, so a directly connected slot can start the next request
    // without having its timer stopped here.
    if (reqId == pendingRequestId) {
        timeoutTimer->stop();
        pendingIsBatch = false;
        pendingRequestId = 0;
    }
    emit batchPropagationDone(reqId, successCount, totalCount);
}

// Leaves the pending request and its deadline as they are. A null or empty map reaches the
// receiver as an image without points, never as a null pointer.
void AISegEngine::onWorkerLabelMap(qulonglong reqId, vtkSmartPointer<vtkImageData> labelMap)
{
    // The worker made the map for this answer and writes it no more: it is passed on uncopied.
    emit organLabelMapReady(reqId, labelMap && labelMap->GetNumberOfPoints() > 0 ? labelMap : ownedCopy(labelMap, false));
}

void AISegEngine::onWorkerProgress(qulonglong reqId, int done, int total)
{
    restartDeadline(reqId);
    emit organExtractProgress(reqId, done, total);
}

void AISegEngine::onTimeout()
{
    // The id is kept in a local because the pending one is reset before the signal goes out, which
    // lets a receiver start a new request at once.
    const quint64 id = pendingRequestId;
    if (decodeWorker && id != 0)
        decodeWorker->cancelRequest(id);
    timeoutTimer->stop();
    pendingRequestId = 0;
    if (id != 0)
        emit inferenceTimeout(id);
}
