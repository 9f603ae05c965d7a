// SegmentationViewModel: mask editing (create, delete, Boolean, interpolation acceptance,
// morphology, smoothing, component picks, undo and redo).
#include "SegmentationViewModel.h"

#include "MaskBoolean.h"
#include "MaskComponents.h"
#include "MaskImageSupport.h"
#include "MaskManager.h"
#include "MaskMorphology.h"

#include "view3d/MPRView.h"
#include "view3d/MainView.h"

#include <QColor>

using maskforge::isMaskImage;
using maskforge::maskVoxelCount;
using maskforge::maskVoxels;

namespace {

const char* const kNoMaskForPick = "没有正在编辑的Mask，请先选中或显示一个Mask再进行操作";
const char* const kNoMaskForSmoothing = "没有正在编辑的Mask，请先选中或显示一个Mask再进行平滑";

std::vector<unsigned char> snapshotOf(vtkImageData* image)
{
    const unsigned char* voxels = maskVoxels(image);
    return std::vector<unsigned char>(voxels, voxels + maskVoxelCount(image));
}

} // namespace

bool SegmentationViewModel::applyEditResult(vtkImageData* result, const std::vector<unsigned char>& snapshot)
{
    const int index = m_maskManager->editMaskIndex();
    MaskEntry* entry = m_maskManager->maskAt(index);
    // The result must be a mask on the snapshot's grid, or the undo record would not fit it.
    if (!entry || !isMaskImage(result) || std::size_t(maskVoxelCount(result)) != snapshot.size()) {
        if (result)
            result->Delete();
        return false;
    }
    entry->image.TakeReference(result);
    entry->saved = false;
    m_maskManager->pushUndo(snapshot.data(), maskVoxels(result));
    emit m_maskManager->maskDataModified(index);
    return true;
}

bool SegmentationViewModel::editWithAlgorithm(const QString& noMaskText,
                                              const std::function<vtkImageData*(vtkImageData*)>& algorithm,
                                              const QString& failureText)
{
    vtkImageData* image = m_maskManager->editMaskData();
    if (!isMaskImage(image)) {
        emit statusMessage(noMaskText);
        return false;
    }
    const std::vector<unsigned char> snapshot = snapshotOf(image);
    vtkImageData* result = algorithm(image);
    if (!result) {
        if (!failureText.isEmpty())
            emit statusMessage(failureText);
        return false;
    }
    return applyEditResult(result, snapshot);
}

void SegmentationViewModel::createMask()
{
    if (!m_volume)
        return;
    const MaskManager::StructuralEdit edit(m_maskManager);
    const int index = m_maskManager->addMask(QString(), QColor());
    if (index < 0)
        return;
    m_maskManager->setEditMask(index);
    MaskEntry* entry = m_maskManager->maskAt(index);
    emit statusMessage(QStringLiteral("已创建新Mask: %1").arg(entry ? entry->name : QString()));
}

bool SegmentationViewModel::deleteMask(int index)
{
    const MaskManager::StructuralEdit edit(m_maskManager);
    return m_maskManager->removeMask(index);
}

void SegmentationViewModel::deleteAllMasks()
{
    const MaskManager::StructuralEdit edit(m_maskManager);
    m_maskManager->clearAllMasks();
}

void SegmentationViewModel::booleanOperation(int indexA, int indexB, int op)
{
    MaskEntry* a = m_maskManager->maskAt(indexA);
    MaskEntry* b = m_maskManager->maskAt(indexB);
    if (!a || !b)
        return;
    vtkSmartPointer<vtkImageData> result;
    result.TakeReference(combineMasks(a->image, b->image, op));
    if (!result)
        return;
    static const char* const names[] = {"并集", "交集", "差集", "对称差"};
    // Codes outside 0..3 are never requested; they are named by their number.
    const QString opName = op >= 0 && op <= 3 ? QString::fromUtf8(names[op]) : QString::number(op);
    const QString name = opName + QLatin1Char('_') + a->name + QLatin1Char('_') + b->name;
    // The result was made for the new mask: it is handed over, not copied.
    const MaskManager::StructuralEdit edit(m_maskManager);
    m_maskManager->takeMask(name, result, QColor());
    emit statusMessage(QStringLiteral("布尔运算(%1)完成").arg(opName));
}

void SegmentationViewModel::acceptInterpolation()
{
    if (!m_maskManager)
        return;
    m_maskManager->acceptInterpolation();
    emit statusMessage(QStringLiteral("已接受插值结果（可撤销）"));
}

void SegmentationViewModel::acceptInterpolationSlice()
{
    if (!m_maskManager || !mainView)
        return;
    const int axis = m_maskManager->interpolationAxis();
    MPRView* view = mainView->GetMPRView(viewForAxis(axis));
    if (!view)
        return;
    m_maskManager->acceptInterpolationSlice(axis, getMprSliceIndex(view));
    emit statusMessage(QStringLiteral("已接受当前层插值结果（可撤销）"));
}

void SegmentationViewModel::dilateEditMask(int kernelSize)
{
    if (editWithAlgorithm(QStringLiteral("没有正在编辑的Mask，请先选中或显示一个Mask再进行膨胀"),
                          [&](vtkImageData* image) { return dilateMask(image, kernelSize, -1, -1); }, QString()))
        emit statusMessage(QStringLiteral("膨胀完成"));
}

void SegmentationViewModel::erodeEditMask(int kernelSize)
{
    if (editWithAlgorithm(QStringLiteral("没有正在编辑的Mask，请先选中或显示一个Mask再进行腐蚀"),
                          [&](vtkImageData* image) { return erodeMask(image, kernelSize, -1, -1); }, QString()))
        emit statusMessage(QStringLiteral("腐蚀完成"));
}

void SegmentationViewModel::smooth3D(double strength)
{
    const int axis = activeSliceAxis;
    if (editWithAlgorithm(QString::fromUtf8(kNoMaskForSmoothing),
                          [&](vtkImageData* image) { return smoothMask3D(image, strength, axis); },
                          QStringLiteral("平滑操作失败，请检查参数是否有效")))
        emit statusMessage(QStringLiteral("平滑完成（%1）").arg(strengthLabel(strength)));
}

void SegmentationViewModel::smooth2D(double strength)
{
    if (!mainView) {
        emit statusMessage(QStringLiteral("无法获取当前切片位置"));
        return;
    }
    const int axis = activeSliceAxis;
    if (axis < 0 || axis > 2) {
        emit statusMessage(QStringLiteral("请先点击一个MPR视图再进行平滑操作"));
        return;
    }
    MPRView* view = mainView->GetMPRView(viewForAxis(axis));
    if (!view) {
        emit statusMessage(QStringLiteral("无法获取当前切片位置"));
        return;
    }
    smoothSlice(strength, getMprSliceIndex(view), axis);
}

void SegmentationViewModel::smoothSlice(double strength, int sliceIndex, int axis)
{
    if (editWithAlgorithm(QString::fromUtf8(kNoMaskForSmoothing),
                          [&](vtkImageData* image) { return smoothMaskSlice(image, strength, sliceIndex, axis); },
                          QStringLiteral("单层平滑操作失败")))
        emit statusMessage(
            QStringLiteral("单层平滑完成（%1，切片%2）").arg(strengthLabel(strength)).arg(sliceIndex));
}

void SegmentationViewModel::pickErase2D(int x, int y, int z, int axis)
{
    pickComponent(PickKind::Erase2D, x, y, z, axis);
}

void SegmentationViewModel::pickKeep2D(int x, int y, int z, int axis)
{
    pickComponent(PickKind::Keep2D, x, y, z, axis);
}

void SegmentationViewModel::pickErase3D(int x, int y, int z)
{
    pickComponent(PickKind::Erase3D, x, y, z, 2);
}

void SegmentationViewModel::pickKeep3D(int x, int y, int z)
{
    pickComponent(PickKind::Keep3D, x, y, z, 2);
}

void SegmentationViewModel::pickComponent(PickKind kind, int x, int y, int z, int axis)
{
    vtkImageData* image = m_maskManager->editMaskData();
    if (!isMaskImage(image)) {
        emit statusMessage(QString::fromUtf8(kNoMaskForPick));
        return;
    }
    int dims[3];
    image->GetDimensions(dims);
    if (x < 0 || y < 0 || z < 0 || x >= dims[0] || y >= dims[1] || z >= dims[2]) {
        emit statusMessage(QStringLiteral("点击位置超出Mask范围，请点击Mask区域"));
        return;
    }
    const qint64 seed = x + qint64(dims[0]) * (y + qint64(dims[1]) * z);
    if (maskVoxels(image)[seed] == 0) {
        emit statusMessage(QStringLiteral("该位置不在编辑Mask上，请点击Mask区域"));
        return;
    }
    const bool is2D = kind == PickKind::Erase2D || kind == PickKind::Keep2D;
    const bool isErase = kind == PickKind::Erase2D || kind == PickKind::Erase3D;
    if (is2D && (axis < 0 || axis > 2))
        return; // no slice to pick on: the algorithm would refuse it anyway

    const std::vector<unsigned char> snapshot = snapshotOf(image);
    qint64 count = 0;
    vtkImageData* result = nullptr;
    switch (kind) {
    case PickKind::Erase2D: result = eraseComponentAt2D(image, x, y, z, &count, axis); break;
    case PickKind::Keep2D: result = keepComponentAt2D(image, x, y, z, &count, axis); break;
    case PickKind::Erase3D: result = eraseComponentAt3D(image, x, y, z, &count); break;
    case PickKind::Keep3D: result = keepComponentAt3D(image, x, y, z, &count); break;
    }
    if (!result)
        return;

    // Highlight: the removed voxels of an erase, what remains after a keep.
    const qint64 n = qint64(snapshot.size());
    QList<uchar> highlight(n, 0);
    if (isMaskImage(result) && maskVoxelCount(result) == n) {
        const unsigned char* after = maskVoxels(result);
        uchar* out = highlight.data();
        for (qint64 i = 0; i < n; ++i)
            out[i] = isErase ? uchar(snapshot[i] != 0 && after[i] == 0) : uchar(after[i] != 0);
    }
    if (!applyEditResult(result, snapshot))
        return;
    m_maskManager->scheduleInterpolation();

    const int slice = axis == 0 ? x : (axis == 1 ? y : z);
    switch (kind) {
    case PickKind::Erase2D:
        emit statusMessage(QStringLiteral("2D点选擦除完成（切片%1，删除%2个体素）").arg(slice).arg(count));
        break;
    case PickKind::Keep2D:
        emit statusMessage(QStringLiteral("2D点选保留完成（切片%1，保留%2个体素）").arg(slice).arg(count));
        break;
    case PickKind::Erase3D:
        emit statusMessage(QStringLiteral("已删除3D连通域（%1个体素）").arg(count));
        break;
    case PickKind::Keep3D:
        emit statusMessage(QStringLiteral("3D保留完成（保留%1个体素，删除其他连通域）").arg(count));
        break;
    }
    if (!is2D) {
        emit componentHighlighted(highlight, dims, isErase);
        return;
    }
    int width = 0;
    int height = 0;
    maskforge::sliceExtent(dims, axis, width, height);
    QList<uchar> sliceData(qint64(width) * height, 0);
    maskforge::copySliceOut(highlight.constData(), dims, slice, axis, sliceData.data());
    emit componentHighlighted2D(sliceData, width, height, slice, axis, isErase);
}

void SegmentationViewModel::undoMaskEdit()
{
    if (!m_maskManager)
        return;
    emit statusMessage(m_maskManager->undo() ? QStringLiteral("撤销成功") : QStringLiteral("已无可撤销的编辑操作"));
}

void SegmentationViewModel::redoMaskEdit()
{
    if (!m_maskManager)
        return;
    emit statusMessage(m_maskManager->redo() ? QStringLiteral("重做成功") : QStringLiteral("已无可重做的编辑操作"));
}
