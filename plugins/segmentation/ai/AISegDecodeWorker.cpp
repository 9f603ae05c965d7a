// AISegDecodeWorker: request bookkeeping (cancellation, contexts, idle wait) and the
// single-slice slots (decodes of an encoded slice, and prompts that encode their slice first).
#include "AISegDecodeWorker.h"

#include "AISegEngine.h"

#include <QDebug>
#include <QMutexLocker>

#include <exception>

AISegDecodeWorker::AISegDecodeWorker(QObject* parent)
    : QObject(parent)
{
}

AISegDecodeWorker::~AISegDecodeWorker()
{
    volume = nullptr;
}

void AISegDecodeWorker::requestCancel()
{
    cancelRequested.exchange(true);
}

void AISegDecodeWorker::cancelRequest(quint64 reqId)
{
    QMutexLocker lock(&requestMutex);
    cancelledIds.insert(reqId);
    contexts.erase(reqId);
    if (runningId == reqId)
        cancelRequested.exchange(true);
}

void AISegDecodeWorker::cancelUpTo(quint64 lastId)
{
    QMutexLocker lock(&requestMutex);
    if (lastId > cancelledThrough)
        cancelledThrough = lastId;
    contexts.erase(contexts.begin(), contexts.upper_bound(lastId));
    if (runningId != 0 && runningId <= lastId)
        cancelRequested.exchange(true);
}

void AISegDecodeWorker::setPropagateContext(vtkImageData* image, int level, int width)
{
    QMutexLocker lock(&requestMutex);
    volume = image;
    windowLevel = level;
    windowWidth = width;
}

void AISegDecodeWorker::setRequestContext(quint64 reqId, vtkImageData* image, int level, int width)
{
    QMutexLocker lock(&requestMutex);
    contexts[reqId] = Context{image, level, width};
}

void AISegDecodeWorker::requestQueued(quint64 reqId)
{
    QMutexLocker lock(&requestMutex);
    queuedIds.insert(reqId);
}

void AISegDecodeWorker::waitUntilIdle()
{
    QMutexLocker lock(&requestMutex);
    while (!queuedIds.isEmpty())
        idle.wait(&requestMutex);
}

int AISegDecodeWorker::requestsInFlight() const
{
    QMutexLocker lock(&requestMutex);
    return queuedIds.size();
}

bool AISegDecodeWorker::beginRequest(quint64 reqId)
{
    QMutexLocker lock(&requestMutex);
    const bool cancelled = (reqId != 0 && reqId <= cancelledThrough) || cancelledIds.remove(reqId);
    runningId = reqId;
    cancelRequested.exchange(cancelled);
    if (cancelled)
        contexts.erase(reqId);
    return !cancelled;
}

void AISegDecodeWorker::endRequest(quint64 reqId)
{
    QMutexLocker lock(&requestMutex);
    runningId = 0;
    contexts.erase(reqId);
    if (queuedIds.remove(reqId) && queuedIds.isEmpty())
        idle.wakeAll();
}

AISegDecodeWorker::Context AISegDecodeWorker::takeContext(quint64 reqId)
{
    QMutexLocker lock(&requestMutex);
    const auto it = contexts.find(reqId);
    if (it != contexts.end()) {
        Context own = std::move(it->second);
        contexts.erase(it);
        return own;
    }
    Context direct{volume, windowLevel, windowWidth};
    volume = nullptr; // a run consumes the context set for it
    return direct;
}

template <typename Body>
void AISegDecodeWorker::guarded(quint64 reqId, const char* slot, Body&& body)
{
    if (!beginRequest(reqId)) {
        endRequest(reqId);
        return;
    }
    // A reason noted by an earlier request that did not fail through here belongs to nobody.
    AISegEngine::takeDecodeError();
    try {
        body();
    } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("[%1] unexpected exception:").arg(QLatin1String(slot))
                             << QString::fromUtf8(e.what());
        emit inferenceFailed(reqId, QStringLiteral("Internal error: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        qWarning().noquote() << QStringLiteral("[%1] unexpected exception").arg(QLatin1String(slot));
        emit inferenceFailed(reqId, QStringLiteral("Internal error"));
    }
    endRequest(reqId);
}

void AISegDecodeWorker::decodeSingle(quint64 reqId, int sliceIndex, const QString& failure,
                                     vtkSmartPointer<vtkImageData> mask)
{
    // The decoder's own reason (a wrong output shape names the tensor) goes with the failure.
    const QString reason = AISegEngine::takeDecodeError();
    if (cancelRequested.load())
        return;
    if (mask)
        emit inferenceFinished(reqId, mask, sliceIndex);
    else
        emit inferenceFailed(reqId, reason.isEmpty() ? failure : failure + QStringLiteral(": ") + reason);
}

void AISegDecodeWorker::doDecodeBBox(qulonglong reqId, int plane, int sliceIndex, QRect bbox)
{
    guarded(reqId, "doDecodeBBox", [&] {
        if (!engine) {
            emit inferenceFailed(reqId, QStringLiteral("Engine not set"));
            return;
        }
        decodeSingle(reqId, sliceIndex, QStringLiteral("Decoder failed"),
                     engine->decodeSliceBBox(plane, sliceIndex, bbox, &cancelRequested));
    });
}

void AISegDecodeWorker::doDecodePoint(qulonglong reqId, int plane, int sliceIndex, QList<QPointF> posPts,
                                      QList<QPointF> negPts)
{
    guarded(reqId, "doDecodePoint", [&] {
        if (!engine) {
            emit inferenceFailed(reqId, QStringLiteral("Engine not set"));
            return;
        }
        decodeSingle(reqId, sliceIndex, QStringLiteral("Point decoder failed"),
                     engine->decodeSlicePoint(plane, sliceIndex, posPts, negPts, &cancelRequested));
    });
}

void AISegDecodeWorker::doDecodePaint(qulonglong reqId, int plane, int sliceIndex, QImage scribbleMask,
                                      QList<QPointF> posPts, QList<QPointF> negPts)
{
    guarded(reqId, "doDecodePaint", [&] {
        if (!engine) {
            emit inferenceFailed(reqId, QStringLiteral("Engine not set"));
            return;
        }
        decodeSingle(reqId, sliceIndex, QStringLiteral("Paint decoder failed"),
                     engine->decodeSlicePaint(plane, sliceIndex, scribbleMask, &cancelRequested, posPts, negPts));
    });
}

void AISegDecodeWorker::doPropagateLiteMedSAM(qulonglong reqId, int plane, int anchorSlice, QList<int> targetSlices,
                                              QRect bbox)
{
    guarded(reqId, "doPropagateLiteMedSAM",
            [&] { propagateLiteMedSAM(reqId, plane, anchorSlice, targetSlices, bbox); });
}

void AISegDecodeWorker::doPropagateMedSAM2(qulonglong reqId, int plane, int anchorSlice, QList<int> targetSlices,
                                           QRect bbox)
{
    guarded(reqId, "doPropagateMedSAM2", [&] { propagateMedSAM2(reqId, plane, anchorSlice, targetSlices, bbox); });
}

void AISegDecodeWorker::doExtractOrgan(qulonglong reqId, int plane, QList<int> organIds, float targetSpacing)
{
    Q_UNUSED(plane);    // every class is labelled, the caller picks what to show
    Q_UNUSED(organIds);
    guarded(reqId, "doExtractOrgan", [&] { extractOrgan(reqId, targetSpacing); });
}

void AISegDecodeWorker::doEncodeDecodeBBox(qulonglong reqId, int plane, int sliceIndex, QRect bbox)
{
    guarded(reqId, "doEncodeDecodeBBox", [&] {
        if (!engine) {
            emit inferenceFailed(reqId, QStringLiteral("Engine not set"));
            return;
        }
        const Context context = takeContext(reqId);
        QString error;
        const auto entry =
            engine->encodeSliceEntry(context.volume, plane, sliceIndex, context.windowLevel, context.windowWidth, error);
        if (cancelRequested.load())
            return;
        if (!entry) {
            emit sliceEncodeFailed(reqId, error);
            return;
        }
        decodeSingle(reqId, sliceIndex, QStringLiteral("Decoder failed"),
                     engine->decodeBoxWith(entry, bbox, &cancelRequested));
    });
}

void AISegDecodeWorker::doDecodeMedSAM2(qulonglong reqId, int plane, int sliceIndex, QRect box,
                                        QList<QPointF> posPts, QList<QPointF> negPts)
{
    guarded(reqId, "doDecodeMedSAM2", [&] {
        if (!engine) {
            emit inferenceFailed(reqId, QStringLiteral("Engine not set"));
            return;
        }
        const Context context = takeContext(reqId);
        decodeSingle(reqId, sliceIndex, QStringLiteral("MedSAM2 decoder failed"),
                     engine->decodeSliceMedSAM2(context.volume, plane, sliceIndex, context.windowLevel,
                                                context.windowWidth, box.left(), box.top(), box.right(),
                                                box.bottom(), posPts, negPts, &cancelRequested));
    });
}
