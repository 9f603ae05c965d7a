// SegmentationViewModel: operations on the 3D view's label mask (scalpel modes, scalpel
// history, invert, reset, region delete and keep, transfers between the 3D mask and masks).
#include "SegmentationViewModel.h"

#include "AnalogScalpelObj.h"
#include "MaskImageSupport.h"
#include "MaskManager.h"

#include "data/DBVolume.h"
#include "foundation/BackgroundPool.h"
#include "data/OrderedParallel.h"
#include "view2d/DrawObjManager.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/MaskUndoRedoManager.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"

#include <QColor>
#include <QCoreApplication>
#include <QPointer>
#include <QScopeGuard>

#include <vtkPiecewiseFunction.h>
#include <vtkRenderer.h>
#include <vtkType.h>
#include <vtkVolumeCollection.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <type_traits>

using maskforge::isMaskImage;
using maskforge::maskVoxelCount;
using maskforge::maskVoxels;

namespace {

constexpr double kVisibleOpacity = 1.0 / 255.0;

// One bit per voxel (voxel i is bit i % 64 of word i / 64): set where the 3D mask holds `label`
// and `rendered(i)` holds. Words of 64 voxels are shared by the calling thread and helpers as
// they come.
template <typename Rendered>
void fillVisibleWords(const unsigned char* mask, unsigned char label, Rendered rendered, std::uint64_t* out,
                      qint64 n)
{
    OrderedParallel::runSharedRanges((n + 63) / 64, qint64(1) << 10,
                                     [mask, label, rendered, out, n](qint64 first, qint64 last) {
                                         for (qint64 w = first; w < last; ++w) {
                                             std::uint64_t word = 0;
                                             const qint64 end = std::min(n, (w + 1) * 64);
                                             for (qint64 i = w * 64; i < end; ++i)
                                                 if (mask[i] == label && rendered(i))
                                                     word |= std::uint64_t(1) << (i & 63);
                                             out[w] = word;
                                         }
                                     });
}

// The bits of fillVisibleWords for the voxels rendered with an opacity above kVisibleOpacity, the
// volume read by its own scalar type.
template <typename T>
void fillVisible(const T* scalars, const unsigned char* mask, unsigned char label,
                 vtkPiecewiseFunction* opacity, std::uint64_t* out, qint64 n)
{
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
        // Values of 8 or 16 bits: whether each value is rendered, asked of the function once.
        constexpr qint64 lowest = std::numeric_limits<T>::lowest();
        std::vector<std::uint8_t> rendered(std::size_t(qint64(std::numeric_limits<T>::max()) - lowest + 1));
        for (std::size_t v = 0; v < rendered.size(); ++v)
            rendered[v] = float(opacity->GetValue(double(qint64(v) + lowest))) > kVisibleOpacity;
        const std::uint8_t* const table = rendered.data();
        fillVisibleWords(
            mask, label, [scalars, table](qint64 i) { return table[qint64(scalars[i]) - lowest] != 0; }, out,
            n);
    } else {
        fillVisibleWords(
            mask, label,
            [scalars, opacity](qint64 i) {
                return float(opacity->GetValue(double(scalars[i]))) > kVisibleOpacity;
            },
            out, n);
    }
}

bool visibleVoxels(vtkImageData* volumeImage, const unsigned char* mask, unsigned char label,
                   vtkPiecewiseFunction* opacity, qint64 n, std::vector<std::uint64_t>& out)
{
    if (volumeImage->GetNumberOfScalarComponents() != 1
        || qint64(volumeImage->GetNumberOfPoints()) != n || !volumeImage->GetScalarPointer())
        return false;
    out.assign(std::size_t((n + 63) / 64), 0);
    // vtkPiecewiseFunction::GetValue is read-only once built; build it before the threads start.
    opacity->GetValue(0.0);
    void* scalars = volumeImage->GetScalarPointer();
    switch (volumeImage->GetScalarType()) {
        vtkTemplateMacro(
            fillVisible(static_cast<const VTK_TT*>(scalars), mask, label, opacity, out.data(), n));
    default:
        return false;
    }
    return true;
}

// Sets the bit of voxel i; true when this call set it.
inline bool claim(std::uint64_t* bits, qint64 i)
{
    const std::uint64_t bit = std::uint64_t(1) << (i & 63);
    return (__atomic_fetch_or(&bits[i >> 6], bit, __ATOMIC_RELAXED) & bit) == 0;
}

inline bool isClaimed(const std::uint64_t* bits, qint64 i)
{
    return (bits[std::size_t(i >> 6)] >> (i & 63)) & 1u;
}

// Whether the bit of voxel i is set, read while other threads may set bits (a plain read first
// spares the atomic write for the many neighbours visited already).
inline bool claimedNow(const std::uint64_t* bits, qint64 i)
{
    return (__atomic_load_n(&bits[std::size_t(i >> 6)], __ATOMIC_RELAXED) >> (i & 63)) & 1u;
}

// One axis of the box dilation for `width` lines side by side in memory (starting at base,
// base + 1, ...), each `length` voxels `stride` apart: every voxel becomes the OR of the voxels
// within `radius` along its line. The block's rows are copied out first, then each row is
// written as the OR of its neighbours' copies (loops over contiguous bytes).
void dilateBlock(unsigned char* base, qint64 width, qint64 length, qint64 stride, int radius,
                 std::vector<unsigned char>& rows)
{
    rows.resize(std::size_t(width * length));
    unsigned char* const copy = rows.data();
    for (qint64 k = 0; k < length; ++k)
        std::memcpy(copy + k * width, base + k * stride, std::size_t(width));
    for (qint64 k = 0; k < length; ++k) {
        unsigned char* const out = base + k * stride;
        const qint64 first = std::max<qint64>(0, k - radius), last = std::min(length - 1, k + radius);
        std::memcpy(out, copy + first * width, std::size_t(width));
        for (qint64 d = first + 1; d <= last; ++d) {
            const unsigned char* const in = copy + d * width;
            for (qint64 i = 0; i < width; ++i)
                out[i] |= in[i];
        }
    }
}

// Grows the set bytes (0 or 1) to every voxel within `radius` voxels (in each axis) of one: a
// box dilation done as three one-dimensional passes.
void dilateBox(std::vector<unsigned char>& marks, const int dims[3], int radius)
{
    const qint64 nx = dims[0], ny = dims[1], nz = dims[2], nxy = nx * ny;
    unsigned char* const marked = marks.data();
    // Along x: each row from a copy of it.
    OrderedParallel::runSharedRanges(ny * nz, std::max<qint64>(1, (qint64(1) << 16) / nx),
                                     [marked, nx, radius](qint64 first, qint64 last) {
                                         std::vector<unsigned char> line(std::size_t(nx), 0);
                                         for (qint64 row = first; row < last; ++row) {
                                             unsigned char* const out = marked + row * nx;
                                             std::memcpy(line.data(), out, std::size_t(nx));
                                             for (qint64 k = 0; k < nx; ++k) {
                                                 unsigned char any = 0;
                                                 const qint64 to = std::min(nx - 1, k + radius);
                                                 for (qint64 d = std::max<qint64>(0, k - radius); d <= to;
                                                      ++d)
                                                     any |= line[std::size_t(d)];
                                                 out[k] = any;
                                             }
                                         }
                                     });
    // Along y: each slice's rows side by side.
    OrderedParallel::runSharedRanges(nz, 1, [marked, nx, ny, nxy, radius](qint64 first, qint64 last) {
        std::vector<unsigned char> rows;
        for (qint64 z = first; z < last; ++z)
            dilateBlock(marked + z * nxy, nx, ny, nx, radius, rows);
    });
    // Along z: runs of a slice's voxels side by side, through every slice.
    static constexpr qint64 kRun = 4096;
    OrderedParallel::runSharedRanges(
        (nxy + kRun - 1) / kRun, 1, [marked, nxy, nz, radius](qint64 first, qint64 last) {
            std::vector<unsigned char> rows;
            for (qint64 run = first; run < last; ++run) {
                const qint64 from = run * kRun;
                dilateBlock(marked + from, std::min(kRun, nxy - from), nz, nxy, radius, rows);
            }
        });
}

// The progress box's title while a pass over a study's 3D mask runs.
const QString kVRMaskWork = QStringLiteral("正在处理VR Mask...");

// Whether any of the n bytes differs from `value`: blocks of 64 KiB read whole (a loop the
// compiler vectorises), the first block holding one ends the read.
bool anyOtherThan(const unsigned char* bytes, qint64 n, unsigned char value)
{
    constexpr qint64 kBlock = qint64(1) << 16;
    for (qint64 from = 0; from < n; from += kBlock) {
        const qint64 to = std::min(n, from + kBlock);
        unsigned char differs = 0;
        for (qint64 i = from; i < to; ++i)
            differs |= static_cast<unsigned char>(bytes[i] ^ value);
        if (differs)
            return true;
    }
    return false;
}

// Runs `work`, a pass over n voxels, on the background pool while this thread serves events
// when it is a study's pass on the GUI thread; at once otherwise.
void passServingEvents(qint64 n, const std::function<void()>& work)
{
    if (n >= maskforge::kStudyMaskBytes)
        BackgroundPool::runServingEvents(work);
    else
        work();
}

} // namespace

View3DWidget* SegmentationViewModel::view3D()
{
    View3DWidget* view = mainView ? mainView->GetView3D() : nullptr;
    if (view)
        view->SetMaskWorkRunner([model = QPointer<SegmentationViewModel>(this)](
                                    qint64 voxels, const std::function<bool()>& work) {
            if (!model)
                return work();
            return model->runOffTheGuiThread(voxels, kVRMaskWork, work).value_or(false);
        });
    return view;
}

void SegmentationViewModel::deleteSelectedRegionByScalpel()
{
    scalpelMode(true);
}

void SegmentationViewModel::keepSelectedRegionByScalpel()
{
    scalpelMode(false);
}

void SegmentationViewModel::scalpelMode(bool deleteMode)
{
    View3DWidget* view = view3D();
    if (!view)
        return;
    view->updateVTK();
    DrawObjManager* objects = view->GetDrawObjManager();
    if (!objects || objects->FindDrawObject(QStringLiteral("AnalogScalpelObj")))
        return; // a scalpel is already waiting for its lasso
    auto* scalpel = new AnalogScalpelObj();
    scalpel->setViewWidget(view);
    scalpel->setDeleteMode(deleteMode);
    if (!objects->PushDrawObject(scalpel, QStringLiteral("AnalogScalpelObj"))) {
        delete scalpel;
        return;
    }
    view->setCursor(Qt::CrossCursor);
    if (View3DWidgetBase* render = view->GetRenderWidget())
        render->setCursor(Qt::CrossCursor);
    emit statusMessage(deleteMode ? QStringLiteral("已进入删除选中区域模式，请在3D视图中勾画区域")
                                  : QStringLiteral("已进入保留选中区域模式，请在3D视图中勾画区域"));
}

void SegmentationViewModel::undoScalpelEdit()
{
    scalpelHistoryStep(false);
}

void SegmentationViewModel::redoScalpelEdit()
{
    scalpelHistoryStep(true);
}

void SegmentationViewModel::scalpelHistoryStep(bool forward)
{
    View3DWidget* view = view3D();
    if (!view || refusedWhileMaskWorkRuns())
        return;
    if (forward ? view->ClipRedo() : view->ClipUndo()) {
        emit statusMessage(forward ? QStringLiteral("重做成功") : QStringLiteral("撤销成功"));
        emit undoRedoStateChanged();
    } else {
        emit statusMessage(forward ? QStringLiteral("已无3D手术刀可重做的操作")
                                   : QStringLiteral("已无3D手术刀可撤销的操作"));
    }
}

void SegmentationViewModel::invertEditMask()
{
    View3DWidget* view = view3D();
    if (!view || refusedWhileMaskWorkRuns())
        return;
    if (view->InvertAnalogScalpel()) {
        emit undoRedoStateChanged();
        emit statusMessage(QStringLiteral("已反转VR Mask"));
    } else {
        emit statusMessage(QStringLiteral("没有可反转的VR Mask"));
    }
}

void SegmentationViewModel::resetEdit()
{
    QPointer<View3DWidget> view = view3D();
    if (!view || refusedWhileMaskWorkRuns())
        return;
    // The erase of a study's mask serves events while it runs: the view, its mask or the mask
    // work may change meanwhile. An erase that did not happen leaves both histories as they are:
    // they are the only way back to the edits the reset was to drop.
    const bool hadMask = view->GetMask();
    if (!view->EraseAnalogScalpel() && hadMask) {
        emit statusMessage(QStringLiteral("复位编辑失败，3D Mask未改变"));
        return;
    }
    if (!view)
        return;
    if (MaskUndoRedoManager* history = view->GetClipUndoManager())
        history->Clear();
    emit undoRedoStateChanged();
    m_maskManager->clearUndoStack();
    emit statusMessage(QStringLiteral("已复位编辑，所有修改已恢复"));
}

bool SegmentationViewModel::deleteVRRegion(View3DWidget* view, const double point[3])
{
    return regionOperation(view, point, true);
}

bool SegmentationViewModel::keepVRRegion(View3DWidget* view, const double point[3])
{
    return regionOperation(view, point, false);
}

bool SegmentationViewModel::regionOperation(View3DWidget* viewArg, const double point[3], bool deleteRegion)
{
    // The growth processes events: one operation at a time, and everything it reads is held here.
    if (vrRegionBusy || !viewArg || !point)
        return false;
    QPointer<View3DWidget> view(viewArg);
    vtkSmartPointer<vtkImageData> mask = view->GetMask();
    View3DWidgetBase* render = view->GetRenderWidget();
    DBVolume* dbVolume = render ? render->GetDBVolume() : nullptr;
    vtkSmartPointer<vtkImageData> volumeImage = dbVolume ? dbVolume->GetVolumeData() : nullptr;
    if (!isMaskImage(mask) || !volumeImage)
        return false;

    int dims[3];
    mask->GetDimensions(dims);
    double continuous[3];
    dbVolume->DeviceToIndex(point, continuous);
    int seed[3];
    for (int a = 0; a < 3; ++a) {
        seed[a] = static_cast<int>(continuous[a] + 0.5);
        if (!(continuous[a] + 0.5 >= 0.0) || seed[a] < 0 || seed[a] >= dims[a])
            return false;
    }
    const qint64 nx = dims[0], ny = dims[1], nz = dims[2];
    const qint64 n = nx * ny * nz;
    unsigned char* voxels = maskVoxels(mask);
    const qint64 seedIndex = seed[0] + nx * (seed[1] + ny * seed[2]);
    const unsigned char label = voxels[seedIndex];
    if (label == 0)
        return false;
    vtkRenderer* renderer = render->GetRenderer();
    if (!renderer || !renderer->GetVolumes() || renderer->GetVolumes()->GetNumberOfItems() < 1)
        return false;
    vtkSmartPointer<vtkPiecewiseFunction> opacityFunction = render->GetActualRenderedLabelOpacity(label);
    if (!opacityFunction)
        return false;

    vrRegionBusy = true;
    const auto notBusy = qScopeGuard([this] { vrRegionBusy = false; });
    // Which voxels the growth may enter: a bit each (a float of opacity each was four bytes per
    // voxel of fresh memory, faulted in on this thread). A pass over the study: off this thread,
    // which serves events meanwhile (the pick's progress box stands).
    std::vector<std::uint64_t> visible;
    bool visibleRead = false;
    passServingEvents(
        n, [&] { visibleRead = visibleVoxels(volumeImage, voxels, label, opacityFunction, n, visible); });
    if (!visibleRead || vrRegionCancel || !view || view->GetMask() != mask.Get())
        return false;

    const std::uint64_t* const shown = visible.data();
    std::vector<std::uint64_t> visited(std::size_t((n + 63) / 64), 0);
    std::vector<qint64> frontier;
    frontier.reserve(10000);
    frontier.push_back(seedIndex);
    claim(visited.data(), seedIndex);
    qint64 regionSize = 1;
    bool cancelled = false;
    while (!frontier.empty()) {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        if (vrRegionCancel || !view || view->GetMask() != mask.Get()) {
            cancelled = true;
            break;
        }
        // Ranges of the frontier, taken by this thread and by helpers as they come; what each
        // range found is joined in range order.
        constexpr qint64 kFrontierRange = 4096;
        const qint64 frontierSize = qint64(frontier.size());
        std::vector<std::vector<qint64>> foundIn(
            std::size_t((frontierSize + kFrontierRange - 1) / kFrontierRange));
        OrderedParallel::runSharedRanges(frontierSize, kFrontierRange, [&](qint64 first, qint64 last) {
            std::vector<qint64>& found = foundIn[std::size_t(first / kFrontierRange)];
            for (qint64 f = first; f < last; ++f) {
                if (vrRegionCancel)
                    continue;
                const qint64 index = frontier[std::size_t(f)];
                const qint64 x = index % nx, y = (index / nx) % ny, z = index / (nx * ny);
                for (int dx = -1; dx <= 1; ++dx)
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dz = -1; dz <= 1; ++dz) {
                            if (!dx && !dy && !dz)
                                continue;
                            const qint64 px = x + dx, py = y + dy, pz = z + dz;
                            if (px < 0 || py < 0 || pz < 0 || px >= nx || py >= ny || pz >= nz)
                                continue;
                            const qint64 neighbour = px + nx * (py + ny * pz);
                            if (voxels[neighbour] != label || !isClaimed(shown, neighbour) ||
                                claimedNow(visited.data(), neighbour))
                                continue;
                            if (claim(visited.data(), neighbour))
                                found.push_back(neighbour);
                        }
            }
        });
        std::vector<qint64> next;
        for (const std::vector<qint64>& found : foundIn)
            next.insert(next.end(), found.begin(), found.end());
        regionSize += qint64(next.size());
        frontier.swap(next);
    }
    if (cancelled || vrRegionCancel)
        return false;
    Q_UNUSED(regionSize);
    const std::uint64_t* const bits = visited.data();

    // The write and its step: passes over the study, off this thread as above.
    bool written = false;
    DeltaMaskRecord step;
    passServingEvents(n, [&] {
        const maskforge::VoxelsBefore before(voxels, n);
        if (!before.data())
            return; // no memory for the undo step: nothing is written
        if (deleteRegion) {
            // The region and every voxel within two voxels of it, whatever its value.
            std::vector<unsigned char> marks(std::size_t(n), 0);
            unsigned char* const marked = marks.data();
            OrderedParallel::forEachShared(n, OrderedParallel::kBytesPerRange, [marked, bits](qint64 i) {
                marked[i] = isClaimed(bits, i) ? 1 : 0;
            });
            dilateBox(marks, dims, 2);
            OrderedParallel::forEachShared(n, OrderedParallel::kBytesPerRange, [marked, voxels](qint64 i) {
                if (marked[i])
                    voxels[i] = 0;
            });
        } else {
            OrderedParallel::forEachShared(n, OrderedParallel::kBytesPerRange, [bits, voxels](qint64 i) {
                if (!isClaimed(bits, i))
                    voxels[i] = 0;
            });
        }
        written = true;
        if (n <= std::numeric_limits<int>::max())
            step.RecordDifferences(before.data(), voxels, int(n));
    });
    if (!written || !view || view->GetMask() != mask.Get())
        return false;
    mask->Modified();
    if (MaskUndoRedoManager* history = view->GetClipUndoManager(); history && !step.IsEmpty())
        history->PushRecord(std::move(step), dims);
    view->UpdateMask();
    return true;
}

int SegmentationViewModel::askThreeWay(const QString& text, const QString& yes, const QString& no,
                                       const QString& cancel)
{
    return threeWayQuestion ? threeWayQuestion(text, yes, no, cancel) : 2;
}

void SegmentationViewModel::saveVRToMask()
{
    View3DWidget* view = view3D();
    if (!view || refusedWhileMaskWorkRuns())
        return;
    vtkSmartPointer<vtkImageData> vrMask = view->GetMask();
    if (!isMaskImage(vrMask)) {
        emit statusMessage(QStringLiteral("没有可保存的VR数据"));
        return;
    }
    const qint64 n = maskVoxelCount(vrMask);
    const unsigned char* shown = maskVoxels(vrMask);
    // Whether any voxel is other than 1: a read of the whole study where it is all 1.
    const std::optional<bool> modified =
        runOffTheGuiThread(n, kVRMaskWork, [vrMask, shown, n] { return anyOtherThan(shown, n, 1); });
    if (!modified)
        return;
    if (!*modified) {
        emit statusMessage(QStringLiteral("VR数据没有修改，无需保存"));
        return;
    }
    const int answer = askThreeWay(QStringLiteral("是否保存到新Mask？"), QStringLiteral("新建"),
                                   QStringLiteral("追加"), QStringLiteral("取消"));
    if (answer == 2)
        return;
    // The question processed events: take the 3D mask again.
    view = view3D();
    if (!view || view->GetMask() != vrMask.Get() || refusedWhileMaskWorkRuns())
        return;
    const QString sizeText = QStringLiteral("Mask尺寸与VR数据不一致，无法保存");
    if (answer == 0) {
        if (m_volume) {
            vtkImageData* grid = m_volume->GetVolumeData();
            if (!grid || !maskforge::sameDimensions(grid, vrMask)) {
                emit statusMessage(sizeText);
                return;
            }
            const MaskManager::StructuralEdit edit(m_maskManager);
            const int index = m_maskManager->addMask(QString(), QColor());
            if (index >= 0) {
                m_maskManager->setEditMask(index);
                MaskEntry* entry = m_maskManager->maskAt(index);
                emit statusMessage(QStringLiteral("已创建新Mask: %1").arg(entry ? entry->name : QString()));
            }
        }
    }
    vtkImageData* target = m_maskManager->editMaskData();
    if (!isMaskImage(target)) {
        if (answer == 1)
            emit statusMessage(QStringLiteral("没有可追加的Mask"));
        return;
    }
    if (!maskforge::sameDimensions(target, vrMask)) {
        emit statusMessage(sizeText);
        return;
    }
    // A new mask made of the editable one and the 3D mask's voxels, replacing it as one undo step
    // (an older step undone later must not land on voxels it never saw): a study's on the
    // background pool, as the other whole-mask edits.
    editWithAlgorithm(
        QString(),
        [vrMask](vtkImageData* before) -> vtkImageData* {
            const qint64 count = maskVoxelCount(before);
            if (maskVoxelCount(vrMask) != count)
                return nullptr;
            vtkImageData* made = maskforge::newMaskLike(before, maskforge::MaskFill::None);
            if (!isMaskImage(made)) {
                if (made)
                    made->Delete();
                return nullptr;
            }
            const unsigned char* in = maskVoxels(vrMask);
            const std::uint8_t* old = maskVoxels(before);
            std::uint8_t* out = maskVoxels(made);
            OrderedParallel::forEachShared(count, OrderedParallel::kBytesPerRange,
                                           [in, old, out](qint64 i) { out[i] = in[i] ? 1 : old[i]; });
            return made;
        },
        // Only the memory for the new image can be missing here: the mask then stays as it was.
        QStringLiteral("VR数据保存失败：内存不足"),
        answer == 0 ? QStringLiteral("已保存到新Mask") : QStringLiteral("已追加到当前Mask"), kVRMaskWork);
}

void SegmentationViewModel::updateMaskToVR()
{
    View3DWidget* view = view3D();
    if (!view || refusedWhileMaskWorkRuns())
        return;
    vtkSmartPointer<vtkImageData> source = m_maskManager->editMaskData();
    if (!isMaskImage(source)) {
        emit statusMessage(QStringLiteral("没有可提交的Mask数据"));
        return;
    }
    vtkSmartPointer<vtkImageData> vrMask = view->GetMask();
    if (!isMaskImage(vrMask))
        return;
    if (!maskforge::sameDimensions(source, vrMask)) {
        emit statusMessage(QStringLiteral("Mask尺寸与VR数据不一致，无法提交"));
        return;
    }
    const int answer = askThreeWay(QStringLiteral("确认提交数据显示？"), QStringLiteral("仅显示"),
                                   QStringLiteral("追加显示"), QStringLiteral("取消"));
    if (answer == 2) {
        emit statusMessage(QStringLiteral("已取消提交"));
        return;
    }
    view = view3D();
    if (!view || view->GetMask() != vrMask.Get() || m_maskManager->editMaskData() != source.Get() ||
        refusedWhileMaskWorkRuns())
        return;
    const qint64 n = std::min(maskVoxelCount(source), maskVoxelCount(vrMask));
    const unsigned char* in = maskVoxels(source);
    unsigned char* out = maskVoxels(vrMask);
    const bool only = answer == 0;
    // A pass over the study: off this thread while it serves events (the mask and the 3D mask
    // held; no mask edit reaches either meanwhile).
    const std::optional<bool> done = runOffTheGuiThread(n, kVRMaskWork, [source, vrMask, in, out, n, only] {
        OrderedParallel::forEachShared(n, OrderedParallel::kBytesPerRange, [in, out, only](qint64 i) {
            if (in[i])
                out[i] = 1;
            else if (only)
                out[i] = 0;
        });
        return true;
    });
    if (!done || !*done)
        return;
    view = view3D();
    if (!view || view->GetMask() != vrMask.Get())
        return;
    vrMask->Modified();
    view->UpdateMask();
    emit maskUpdatedToVR();
    emit statusMessage(only ? QStringLiteral("已提交Mask数据（仅显示模式）")
                            : QStringLiteral("已提交Mask数据（追加显示模式）"));
}
