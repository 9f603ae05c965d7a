// MaskForge: the calls into the view model's AI workflow (model loading, the three prompts,
// the preview). They go through the meta-object system by name, so the plug-in object does not
// depend on how the AI workflow declares them; an operation the view model does not offer is
// logged once and skipped.
#include "MaskForge.h"

#include "SegmentationViewModel.h"

#include "data/DBVolume.h"
#include "foundation/LogManager.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QSet>

#include <vtkImageData.h>

namespace {

// Whether the view model offers the operation (a slot or an invokable method).
bool offers(QObject* model, const char* signature)
{
    return model && model->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(signature)) >= 0;
}

void reportMissing(const char* method)
{
    static QSet<QByteArray> reported;
    if (reported.contains(method))
        return;
    reported.insert(method);
    LogManager::instance()->log(LogManager::Warning,
                                QStringLiteral("[MaskForge] The view model offers no %1; the AI tools stay idle")
                                    .arg(QString::fromLatin1(method)),
                                false);
}

} // namespace

bool MaskForge::aiLoadModels(const QString& modelDir)
{
    bool loaded = false;
    if (!offers(viewModel, "loadAIModels(QString)") || !QMetaObject::invokeMethod(viewModel, "loadAIModels", Qt::DirectConnection,
                                                 Q_RETURN_ARG(bool, loaded), Q_ARG(QString, modelDir)))
        reportMissing("loadAIModels");
    return loaded;
}

void MaskForge::aiSegmentByBox(int plane, int slice, int xA, int yA, int xB, int yB)
{
    if (!offers(viewModel, "segmentByBox(int,int,int,int,int,int)") ||
        !QMetaObject::invokeMethod(viewModel, "segmentByBox", Qt::DirectConnection, Q_ARG(int, plane),
                                                Q_ARG(int, slice), Q_ARG(int, xA), Q_ARG(int, yA), Q_ARG(int, xB),
                                                Q_ARG(int, yB)))
        reportMissing("segmentByBox");
}

void MaskForge::aiSegmentByPoints(int plane, int slice, const QList<QPointF>& positive,
                                  const QList<QPointF>& negative)
{
    if (!offers(viewModel, "segmentByPoints(int,int,QList<QPointF>,QList<QPointF>)") ||
        !QMetaObject::invokeMethod(viewModel, "segmentByPoints", Qt::DirectConnection,
                                                Q_ARG(int, plane), Q_ARG(int, slice),
                                                Q_ARG(QList<QPointF>, positive), Q_ARG(QList<QPointF>, negative)))
        reportMissing("segmentByPoints");
}

void MaskForge::aiSegmentByPaint(int plane, int slice, const QImage& positive, const QImage& negative)
{
    if (!offers(viewModel, "segmentByPaint(int,int,QImage,QImage)") ||
        !QMetaObject::invokeMethod(viewModel, "segmentByPaint", Qt::DirectConnection, Q_ARG(int, plane),
                                                Q_ARG(int, slice), Q_ARG(QImage, positive), Q_ARG(QImage, negative)))
        reportMissing("segmentByPaint");
}

vtkImageData* MaskForge::aiPreview() const
{
    vtkImageData* preview = nullptr;
    if (!offers(viewModel, "getAIPreview()") || !QMetaObject::invokeMethod(viewModel, "getAIPreview", Qt::DirectConnection,
                                                Q_RETURN_ARG(vtkImageData*, preview)))
        return nullptr;
    return preview;
}

void MaskForge::aiDiscardResult()
{
    if (!offers(viewModel, "discardAIResult()") ||
        !QMetaObject::invokeMethod(viewModel, "discardAIResult", Qt::DirectConnection))
        reportMissing("discardAIResult");
}

bool MaskForge::hasVolumeData() const
{
    return viewModel && viewModel->volume() && viewModel->volume()->GetVolumeData();
}
