// SegmentationViewModel: mask editing (create, delete, Boolean, interpolation acceptance,
// morphology, smoothing, component picks, undo and redo).
#include "SegmentationViewModel.h"

#include "MaskBoolean.h"
#include "MaskComponents.h"
#include "MaskImageSupport.h"
#include "MaskManager.h"
#include "MaskMorphology.h"
#include "ThreadHandOff.h"

#include "foundation/BackgroundPool.h"
#include "view3d/DeltaMaskRecord.h"

#include "view3d/MPRView.h"
#include "view3d/MainView.h"

#include <QColor>
#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <array>
#include <atomic>
#include <limits>
#include <new>

using maskforge::isMaskImage;
using maskforge::maskVoxelCount;
using maskforge::maskVoxels;

namespace {

// Plain UTF-8 bytes, to be turned into a QString with fromUtf8() where they are used; the pick
// text serves both the early check and the MaskEdit.
const char* const kNoMaskForPick = "没有正在编辑的Mask，请先选中或显示一个Mask再进行操作";
const char* const kNoMaskForSmoothing = "没有正在编辑的Mask，请先选中或显示一个Mask再进行平滑";

// A pick's highlight: the removed voxels of an erase, what remains after a keep.
void markPicked(const uchar* before, const uchar* after, qint64 n, bool isErase, uchar* out)
{
    // Writes 0 or 1 whatever value the mask uses. For an erase, before 1 and after 0 gives 1,
    // while 1 and 1 gives 0; for a keep, `before` is not looked at and any nonzero `after` gives
    // 1.
    for (qint64 i = 0; i < n; ++i)
        out[i] = isErase ? uchar(before[i] != 0 && after[i] == 0) : uchar(after[i] != 0);
}

} // namespace

// An edit of the editable mask: what runs where, and what it made.
struct SegmentationViewModel::MaskEdit
{
    QString noMaskText;    // sent when there is no editable mask
    QString progressTitle; // the progress box's title while a whole study's mask is edited
    // On any thread: a new mask made from `before` (left as it is), with whatever the finish
    // needs besides; null result when the algorithm gives none.
    std::function<void(MaskEdit&, vtkImageData* before)> work;
    // On the GUI thread, once the result replaced the mask: texts, highlights.
    std::function<void(MaskEdit&)> finish;
    // On the GUI thread, when the algorithm gave no result (none: nothing is said).
    std::function<void()> failed;

    // Null means that nothing is to be applied: the algorithm gave none, memory ran out, or the
    // undo step could not be recorded.
    vtkSmartPointer<vtkImageData> result;
    DeltaMaskRecord undo;
    // Filled by the component picks through a pointer and read again in their finish texts; other
    // edits leave it at 0.
    qint64 count = 0;
    // One byte per voxel of the whole grid for a 3D pick, of the picked slice for a 2D pick.
    QList<uchar> highlight;

    // Made on the calling thread after `work`: the undo step, from the voxels before and after.
    void recordChanges(vtkImageData* before)
    {
        // The recorder takes its count as an int, so a grid above 2147483647 voxels is refused:
        // 1290 cubed (2146689000) passes, 1291 cubed (2151685171) does not. Dropping the result
        // here means no edit is applied without its undo step.
        if (!isMaskImage(result) || maskVoxelCount(result) != maskVoxelCount(before) ||
            maskVoxelCount(before) > std::numeric_limits<int>::max()) {
            result = nullptr;
            return;
        }
        undo.RecordDifferences(maskVoxels(before), maskVoxels(result), int(maskVoxelCount(before)));
    }
};

// The common gate for work that must not overlap: background edits, region growth and the 3D pick.
// It sends the message itself, so callers just return.
bool SegmentationViewModel::refusedWhileMaskWorkRuns()
{
    if (!maskEditRunning && !vrRegionBusy && !floodFillPickRunning)
        return false;
    emit statusMessage(QStringLiteral("正在处理Mask，请稍候"));
    return true;
}

// Runs an edit in two halves. The first computes a new image and its undo step from the current
// mask without touching the model; the second, `apply`, swaps the image in on the GUI thread.
// Small masks do both at once, large ones go through runWithProgress(), and the shared MaskEdit
// carries the result from one half to the other.
void SegmentationViewModel::runMaskEdit(std::shared_ptr<MaskEdit> edit)
{
    // Holding a reference keeps the old image alive until the edit ends, so its address cannot be
    // reused by another image and the pointer comparison in `apply` stays meaningful.
    vtkSmartPointer<vtkImageData> before = m_maskManager->editMaskData();
    if (!isMaskImage(before)) {
        emit statusMessage(edit->noMaskText);
        return;
    }
    if (refusedWhileMaskWorkRuns())
        return;
    const int index = m_maskManager->editMaskIndex();
    // Tells voxel changes made in place from no change at all: the pointer stays the same then,
    // but VTK's modification time moves on if the image was marked modified.
    const vtkMTimeType stamp = before->GetMTime();
    const auto compute = [](MaskEdit& made, vtkImageData* source) {
        try {
            made.work(made, source);
            made.recordChanges(source);
        } catch (const std::bad_alloc&) {
            // A partly made result is dropped as well, for instance when the mask was computed but
            // its undo step or highlight found no memory.
            made.result = nullptr; // no memory for it: nothing changes
        }
    };
    // Replaces the mask, if it is still the one the edit was made from, and says so.
    const auto apply = [this, index, before, stamp](MaskEdit& made) {
        if (!made.result) {
            if (made.failed)
                made.failed();
            return;
        }
        MaskEntry* entry = m_maskManager->maskAt(index);
        // While the work ran, masks may have been deleted, replaced, altered or deselected.
        // Applying the result then would overwrite newer voxels or land on another mask at the
        // same index, so any difference discards it.
        if (!entry || entry->image.Get() != before.Get() || before->GetMTime() != stamp ||
            m_maskManager->editMaskIndex() != index) {
            emit statusMessage(QStringLiteral("Mask在处理期间已被修改，本次操作未应用"));
            return;
        }
        entry->image = made.result;
        entry->saved = false;
        // Pushed after the swap and before the signal, with the old image alongside, so whoever
        // reacts to the signal finds the new mask and its undo step in place. `made.undo` is moved
        // from and must not be used by `finish`.
        m_maskManager->pushUndoRecord(std::move(made.undo), before);
        emit m_maskManager->maskDataModified(index);
        if (made.finish)
            made.finish(made);
    };
    // Without an application object there is no event loop to deliver a result, so the edit then
    // runs directly whatever its size.
    if (maskVoxelCount(before) < maskforge::kStudyMaskBytes || !QCoreApplication::instance()) {
        compute(*edit, before);
        apply(*edit);
        return;
    }
    // A whole study's mask: hundreds of milliseconds to seconds of work, and memory faulted in.
    runWithProgress(
        edit->progressTitle, [edit, before, compute] { compute(*edit, before); },
        [edit, apply] { apply(*edit); });
}

// Returns at once; `work` runs on the pool and `done` follows through deliverWhileAlive(). `work`
// must therefore own what it uses and leave this object alone, which is why callers capture shared
// pointers and values.
void SegmentationViewModel::runWithProgress(const QString& title, std::function<void()> work,
                                            std::function<void()> done)
{
    maskEditRunning = true;
    vrRegionCancel = false;
    emit regionPickStarted(title);
    // The pool job carries this weak reference instead of `this`, since the model can be destroyed
    // before the work ends.
    const std::weak_ptr<SegmentationViewModel*> owner = self;
    BackgroundPool::instance()->start([work, done, owner] {
        work();
        maskforge::deliverWhileAlive(owner, [done](SegmentationViewModel& model) {
            // Cleared before `done` runs, so that `done` is not itself turned away by
            // refusedWhileMaskWorkRuns().
            model.maskEditRunning = false;
            emit model.regionPickFinished();
            // Cancelling does not interrupt `work`: it runs to its end, and its result is then
            // dropped by not calling `done`.
            if (model.vrRegionCancel) {
                model.vrRegionCancel = false;
                emit model.statusMessage(QStringLiteral("操作已取消"));
                return;
            }
            done();
        });
    });
}

// The blocking counterpart of runWithProgress(): it serves events until `work` is finished and
// hands back its result. Because it does not return earlier, `work` may refer to the caller's
// locals. An empty optional means this object was destroyed meanwhile, and the caller must then
// touch no member.
std::optional<bool> SegmentationViewModel::waitWithProgress(const QString& title,
                                                            const std::function<bool()>& work)
{
    maskEditRunning = true;
    // No cancel is offered here, as the value of `work` is returned whatever happens.
    canCancelProgress = false;
    emit regionPickStarted(title);
    const QPointer<SegmentationViewModel> alive(this);
    bool result = false;
    BackgroundPool::runServingEvents([&work, &result] { result = work(); });
    // Has to come before any member access, including the flag resets below.
    if (!alive)
        return std::nullopt;
    maskEditRunning = false;
    canCancelProgress = true;
    emit regionPickFinished();
    return result;
}

// Wraps an algorithm that returns a new image, or null, as a MaskEdit. The algorithm may run on
// the pool, so it should capture plain values. With an empty `failureText` no handler is set, and
// a null result passes in silence.
void SegmentationViewModel::editWithAlgorithm(const QString& noMaskText,
                                              std::function<vtkImageData*(vtkImageData*)> algorithm,
                                              const QString& failureText, const QString& doneText,
                                              const QString& progressTitle)
{
    auto edit = std::make_shared<MaskEdit>();
    edit->noMaskText = noMaskText;
    edit->progressTitle = progressTitle;
    edit->work = [algorithm](MaskEdit& made, vtkImageData* before) {
        // The algorithm returns an image with a reference already counted; taking it over, where
        // an assignment would add another, keeps the image from leaking.
        made.result.TakeReference(algorithm(before));
    };
    edit->finish = [this, doneText](MaskEdit&) { emit statusMessage(doneText); };
    if (!failureText.isEmpty())
        edit->failed = [this, failureText] { emit statusMessage(failureText); };
    runMaskEdit(edit);
}

void SegmentationViewModel::createMask()
{
    if (!m_volume)
        return;
    // Stays in scope until the method returns, so adding the mask and selecting it for editing
    // form one step of the mask list.
    const MaskManager::StructuralEdit edit(m_maskManager);
    const int index = m_maskManager->addMask(QString(), QColor());
    if (index < 0)
        return;
    m_maskManager->setEditMask(index);
    MaskEntry* entry = m_maskManager->maskAt(index);
    emit statusMessage(QStringLiteral("已创建新Mask: %1").arg(entry ? entry->name : QString()));
}

// Does not wait for a running background edit: once the mask is gone, the check in that edit's
// `apply` discards the result.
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

// Combines two masks into a third and leaves both inputs as they are. The new name joins the
// operation and the input names: op 2 on masks "A" and "B" gives "差集_A_B". The result is added as
// a list change, not pushed as a voxel undo record.
void SegmentationViewModel::booleanOperation(int indexA, int indexB, int op)
{
    MaskEntry* a = m_maskManager->maskAt(indexA);
    MaskEntry* b = m_maskManager->maskAt(indexB);
    if (!a || !b)
        return;
    static const char* const names[] = {"并集", "交集", "差集", "对称差"};
    // Codes outside 0..3 are never requested; they are named by their number.
    const QString opName = op >= 0 && op <= 3 ? QString::fromUtf8(names[op]) : QString::number(op);
    const QString name = opName + QLatin1Char('_') + a->name + QLatin1Char('_') + b->name;
    // References to the images, not the entries: an entry pointer may go stale while the
    // background work runs, the images may not.
    const vtkSmartPointer<vtkImageData> imageA = a->image;
    const vtkSmartPointer<vtkImageData> imageB = b->image;
    // Shared holders, because `combine` fills them and `add` reads them after this method may have
    // returned.
    auto result = std::make_shared<vtkSmartPointer<vtkImageData>>();
    auto facts = std::make_shared<maskforge::MaskFacts>();
    const auto combine = [imageA, imageB, op, result, facts] {
        try {
            result->TakeReference(combineMasks(imageA, imageB, op));
            // Read with it, where it is made: the views then compose the new mask where it lies
            // alone, and its first key-slice scan reads the slices holding it alone.
            if (*result)
                *facts = maskforge::factsOfMask(*result);
        } catch (const std::bad_alloc&) {
            *result = nullptr; // no memory for it: nothing is added
        }
    };
    // The result was made for the new mask: it is handed over, not copied.
    const auto add = [this, result, facts, name, opName] {
        // No result, no mask and no message: both a refusal by combineMasks() and a lack of memory
        // end here.
        if (!*result)
            return;
        const MaskManager::StructuralEdit edit(m_maskManager);
        m_maskManager->takeMask(name, *result, QColor(), std::move(*facts));
        emit statusMessage(QStringLiteral("布尔运算(%1)完成").arg(opName));
    };
    if (!isMaskImage(imageA) || maskVoxelCount(imageA) < maskforge::kStudyMaskBytes ||
        !QCoreApplication::instance()) {
        combine();
        add();
        return;
    }
    if (refusedWhileMaskWorkRuns())
        return;
    // Whole study's masks: combined on the background pool, added only if both are as they were.
    const vtkMTimeType stampA = imageA->GetMTime(), stampB = imageB->GetMTime();
    runWithProgress(QStringLiteral("正在计算布尔运算..."), combine,
                    [this, add, indexA, indexB, imageA, imageB, stampA, stampB] {
                        MaskEntry* nowA = m_maskManager->maskAt(indexA);
                        MaskEntry* nowB = m_maskManager->maskAt(indexB);
                        // Image identity and modification time are compared for both inputs, so a
                        // result made from outdated voxels, or from masks since moved in the list,
                        // is not added.
                        if (!nowA || !nowB || nowA->image.Get() != imageA.Get() ||
                            nowB->image.Get() != imageB.Get() || imageA->GetMTime() != stampA ||
                            imageB->GetMTime() != stampB) {
                            emit statusMessage(QStringLiteral("Mask在处理期间已被修改，本次操作未应用"));
                            return;
                        }
                        add();
                    });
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
    // The slice is taken from the view belonging to the interpolation's own axis, which need not
    // be the view last clicked.
    MPRView* view = mainView->GetMPRView(viewForAxis(axis));
    if (!view)
        return;
    m_maskManager->acceptInterpolationSlice(axis, getMprSliceIndex(view));
    emit statusMessage(QStringLiteral("已接受当前层插值结果（可撤销）"));
}

// The empty failure text makes a null result silent; erodeEditMask() does the same.
void SegmentationViewModel::dilateEditMask(int kernelSize)
{
    editWithAlgorithm(
        QStringLiteral("没有正在编辑的Mask，请先选中或显示一个Mask再进行膨胀"),
        [kernelSize](vtkImageData* image) { return dilateMask(image, kernelSize, -1, -1); }, QString(),
        QStringLiteral("膨胀完成"), QStringLiteral("正在膨胀..."));
}

void SegmentationViewModel::erodeEditMask(int kernelSize)
{
    editWithAlgorithm(
        QStringLiteral("没有正在编辑的Mask，请先选中或显示一个Mask再进行腐蚀"),
        [kernelSize](vtkImageData* image) { return erodeMask(image, kernelSize, -1, -1); }, QString(),
        QStringLiteral("腐蚀完成"), QStringLiteral("正在腐蚀..."));
}

void SegmentationViewModel::smooth3D(double strength)
{
    // Copied here, on the calling thread: activeSliceAxis can change with a click while the
    // smoothing runs on the pool.
    const int axis = activeSliceAxis;
    editWithAlgorithm(
        QString::fromUtf8(kNoMaskForSmoothing),
        [strength, axis](vtkImageData* image) { return smoothMask3D(image, strength, axis); },
        QStringLiteral("平滑操作失败，请检查参数是否有效"),
        QStringLiteral("平滑完成（%1）").arg(strengthLabel(strength)), QStringLiteral("正在平滑..."));
}

// Turns "the current slice" into a fixed index and axis before the work starts, so scrolling
// during a long run does not change which slice is smoothed. It needs an axis from 0 to 2.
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
    // The slice position in the done text is the same zero-or-higher index given to the algorithm,
    // shown without adding 1.
    editWithAlgorithm(
        QString::fromUtf8(kNoMaskForSmoothing),
        [strength, sliceIndex, axis](vtkImageData* image) {
            return smoothMaskSlice(image, strength, sliceIndex, axis);
        },
        QStringLiteral("单层平滑操作失败"),
        QStringLiteral("单层平滑完成（%1，切片%2）").arg(strengthLabel(strength)).arg(sliceIndex),
        QStringLiteral("正在平滑..."));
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
    // The 2 merely fills the axis parameter: a 3D pick skips the axis check and does not use the
    // slice derived from it.
    pickComponent(PickKind::Erase3D, x, y, z, 2);
}

void SegmentationViewModel::pickKeep3D(int x, int y, int z)
{
    pickComponent(PickKind::Keep3D, x, y, z, 2);
}

// Checks the seed first, so each kind of miss gets its own message, then hands the edit to
// runMaskEdit(). `work` computes the new mask and the highlight together, where both images are at
// hand; `finish` reports and sends the highlight once the mask is replaced. No `failed` handler is
// set, so a null result says nothing.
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
    // x runs fastest, then y, then z. On a 512 x 512 grid, (10, 20, 5) gives 10 + 512 * (20 + 512
    // * 5) = 1320970. The 64-bit casts keep large grids from overflowing int.
    const qint64 seed = x + qint64(dims[0]) * (y + qint64(dims[1]) * z);
    if (maskVoxels(image)[seed] == 0) {
        emit statusMessage(QStringLiteral("该位置不在编辑Mask上，请点击Mask区域"));
        return;
    }
    const bool is2D = kind == PickKind::Erase2D || kind == PickKind::Keep2D;
    const bool isErase = kind == PickKind::Erase2D || kind == PickKind::Erase3D;
    if (is2D && (axis < 0 || axis > 2))
        return; // no slice to pick on: the algorithm would refuse it anyway
    // The coordinate along the slice axis: a click at (10, 20, 5) with axis 1 picks slice 20.
    const int slice = axis == 0 ? x : (axis == 1 ? y : z);
    // An std::array so the lambdas can capture it by value in one go; `dims` itself is gone when
    // they run on the pool or later.
    const std::array<int, 3> grid{dims[0], dims[1], dims[2]};

    auto edit = std::make_shared<MaskEdit>();
    edit->noMaskText = QString::fromUtf8(kNoMaskForPick);
    edit->progressTitle = QStringLiteral("正在计算连通域...");
    edit->work = [kind, x, y, z, axis, is2D, isErase, slice, grid](MaskEdit& made, vtkImageData* before) {
        switch (kind) {
        case PickKind::Erase2D:
            made.result.TakeReference(eraseComponentAt2D(before, x, y, z, &made.count, axis));
            break;
        case PickKind::Keep2D:
            made.result.TakeReference(keepComponentAt2D(before, x, y, z, &made.count, axis));
            break;
        case PickKind::Erase3D:
            made.result.TakeReference(eraseComponentAt3D(before, x, y, z, &made.count));
            break;
        case PickKind::Keep3D:
            made.result.TakeReference(keepComponentAt3D(before, x, y, z, &made.count));
            break;
        }
        // The highlight of the 2D picks is of the picked slice alone.
        if (!isMaskImage(made.result) || maskVoxelCount(made.result) != maskVoxelCount(before))
            return;
        const unsigned char* old = maskVoxels(before);
        const unsigned char* now = maskVoxels(made.result);
        // The captured `grid` is const inside the lambda, so a plain int array is made for the
        // helpers.
        int dimsCopy[3] = {grid[0], grid[1], grid[2]};
        if (!is2D) {
            made.highlight = QList<uchar>(maskVoxelCount(before), 0);
            markPicked(old, now, made.highlight.size(), isErase, made.highlight.data());
            return;
        }
        int width = 0;
        int height = 0;
        maskforge::sliceExtent(dimsCopy, axis, width, height);
        // Both slices are copied out first, because along some axes a slice's voxels do not lie
        // next to each other in the volume.
        std::vector<uchar> oldSlice(std::size_t(width) * std::size_t(height));
        std::vector<uchar> newSlice(oldSlice.size());
        maskforge::copySliceOut(old, dimsCopy, slice, axis, oldSlice.data());
        maskforge::copySliceOut(now, dimsCopy, slice, axis, newSlice.data());
        made.highlight = QList<uchar>(qint64(oldSlice.size()), 0);
        markPicked(oldSlice.data(), newSlice.data(), made.highlight.size(), isErase, made.highlight.data());
    };
    edit->finish = [this, kind, is2D, isErase, slice, axis, grid](MaskEdit& made) {
        // Runs after the swap in runMaskEdit(), so what is scheduled concerns the edited mask and
        // not the previous one.
        m_maskManager->scheduleInterpolation();
        switch (kind) {
        case PickKind::Erase2D:
            emit statusMessage(
                QStringLiteral("2D点选擦除完成（切片%1，删除%2个体素）").arg(slice).arg(made.count));
            break;
        case PickKind::Keep2D:
            emit statusMessage(
                QStringLiteral("2D点选保留完成（切片%1，保留%2个体素）").arg(slice).arg(made.count));
            break;
        case PickKind::Erase3D:
            emit statusMessage(QStringLiteral("已删除3D连通域（%1个体素）").arg(made.count));
            break;
        case PickKind::Keep3D:
            emit statusMessage(QStringLiteral("3D保留完成（保留%1个体素，删除其他连通域）").arg(made.count));
            break;
        }
        int dimsCopy[3] = {grid[0], grid[1], grid[2]};
        if (!is2D) {
            emit componentHighlighted(made.highlight, dimsCopy, isErase);
            return;
        }
        int width = 0;
        int height = 0;
        maskforge::sliceExtent(dimsCopy, axis, width, height);
        emit componentHighlighted2D(made.highlight, width, height, slice, axis, isErase);
    };
    runMaskEdit(edit);
}

// Refused during background work: an undo in between would change the mask that work started from,
// and its result would then be discarded.
void SegmentationViewModel::undoMaskEdit()
{
    if (!m_maskManager || refusedWhileMaskWorkRuns())
        return;
    emit statusMessage(m_maskManager->undo() ? QStringLiteral("撤销成功") : QStringLiteral("已无可撤销的编辑操作"));
}

void SegmentationViewModel::redoMaskEdit()
{
    // The same gate as for undo; a redo also changes the mask under a running edit.
    if (!m_maskManager || refusedWhileMaskWorkRuns())
        return;
    emit statusMessage(m_maskManager->redo() ? QStringLiteral("重做成功") : QStringLiteral("已无可重做的编辑操作"));
}
