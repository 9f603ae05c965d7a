// MaskForge: the calls into the view model's AI workflow (model loading, the three prompts, the
// preview). Each one calls the view model's operation directly when the view model has it (a
// compile-time test); a build of the plug-in without the AI workflow leaves the AI tools idle and
// logs that once.
#include "MaskForge.h"

#include "SegmentationViewModel.h"

#include "data/DBVolume.h"
#include "foundation/LogManager.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QSet>

#include <vtkImageData.h>

#include <concepts>

namespace {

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

// The operations, resolved when the view model's type is known.
template <class Model>
bool loadModels(Model* model, const QString& dir)
{
    if constexpr (requires { { model->loadAIModels(dir) } -> std::convertible_to<bool>; })
        return model->loadAIModels(dir);
    reportMissing("loadAIModels");
    return false;
}

template <class Model>
void box(Model* model, int plane, int slice, int xA, int yA, int xB, int yB)
{
    if constexpr (requires { model->segmentByBox(plane, slice, xA, yA, xB, yB); })
        model->segmentByBox(plane, slice, xA, yA, xB, yB);
    else
        reportMissing("segmentByBox");
}

template <class Model>
void points(Model* model, int plane, int slice, const QList<QPointF>& positive, const QList<QPointF>& negative)
{
    if constexpr (requires { model->segmentByPoints(plane, slice, positive, negative); })
        model->segmentByPoints(plane, slice, positive, negative);
    else
        reportMissing("segmentByPoints");
}

template <class Model>
void paint(Model* model, int plane, int slice, const QImage& positive, const QImage& negative)
{
    if constexpr (requires { model->segmentByPaint(plane, slice, positive, negative); })
        model->segmentByPaint(plane, slice, positive, negative);
    else
        reportMissing("segmentByPaint");
}

template <class Model>
vtkImageData* preview(const Model* model)
{
    if constexpr (requires { { model->aiPreview() } -> std::convertible_to<vtkImageData*>; })
        return model->aiPreview();
    return nullptr;
}

template <class Model>
void discard(Model* model)
{
    if constexpr (requires { model->discardAIResult(); })
        model->discardAIResult();
    else
        reportMissing("discardAIResult");
}

} // namespace

bool MaskForge::aiLoadModels(const QString& modelDir)
{
    return viewModel && loadModels(viewModel, modelDir);
}

void MaskForge::aiSegmentByBox(int plane, int slice, int xA, int yA, int xB, int yB)
{
    if (viewModel)
        box(viewModel, plane, slice, xA, yA, xB, yB);
}

void MaskForge::aiSegmentByPoints(int plane, int slice, const QList<QPointF>& positive,
                                  const QList<QPointF>& negative)
{
    if (viewModel)
        points(viewModel, plane, slice, positive, negative);
}

void MaskForge::aiSegmentByPaint(int plane, int slice, const QImage& positive, const QImage& negative)
{
    if (viewModel)
        paint(viewModel, plane, slice, positive, negative);
}

vtkImageData* MaskForge::aiPreview() const
{
    return viewModel ? preview(viewModel) : nullptr;
}

void MaskForge::aiDiscardResult()
{
    if (viewModel)
        discard(viewModel);
}

bool MaskForge::hasVolumeData() const
{
    return viewModel && viewModel->volume() && viewModel->volume()->GetVolumeData();
}
