/*
 * Combines masks voxel by voxel: two masks by a Boolean rule, several masks into a count of shared
 * voxels, or several into one 8-bit label map. All three treat any non-zero voxel as set and pair
 * voxels by their linear index, so the masks should share one grid. The loops go through
 * OrderedParallel, with bodies that write only their own voxel or their own range's buffer.
 */
#include "MaskBoolean.h"

#include "MaskImageSupport.h"

#include "data/OrderedParallel.h"
#include "foundation/LogManager.h"

#include <QThread>

#include <vtkImageData.h>
#include <vtkMatrix3x3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

using namespace maskforge;

namespace {

// Both inputs become bool before the rule sees them, so masks storing 1 and masks storing 255
// combine alike and the output holds only 0 or 1.
template <typename Rule>
void combineVoxels(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, qint64 n, Rule rule)
{
    OrderedParallel::forEachShared(n, OrderedParallel::kBytesPerRange,
                                   [a, b, out, rule](qint64 i) { out[i] = rule(a[i] != 0, b[i] != 0); });
}

} // namespace

// op selects 0 union, 1 intersection, 2 a without b, 3 exclusive or; anything else gives null. The
// caller receives a raw pointer and must release its reference.
vtkImageData* combineMasks(vtkImageData* a, vtkImageData* b, int op)
{
    if (!isMaskImage(a) || !isMaskImage(b) || !sameDimensions(a, b) || op < 0 || op > 3)
        return nullptr;
    // No clearing is needed, because the chosen rule writes every voxel.
    vtkImageData* result = newMaskLike(a, MaskFill::None);
    const std::uint8_t* va = maskVoxels(a);
    const std::uint8_t* vb = maskVoxels(b);
    std::uint8_t* out = maskVoxels(result);
    const qint64 n = maskVoxelCount(a);
    switch (op) {
    case 0: combineVoxels(va, vb, out, n, [](bool x, bool y) { return std::uint8_t(x | y); }); break;
    case 1: combineVoxels(va, vb, out, n, [](bool x, bool y) { return std::uint8_t(x & y); }); break;
    case 2: combineVoxels(va, vb, out, n, [](bool x, bool y) { return std::uint8_t(x & !y); }); break;
    default: combineVoxels(va, vb, out, n, [](bool x, bool y) { return std::uint8_t(x ^ y); }); break;
    }
    return result;
}

// Counts voxels set in at least two masks, over the length of the first one. Entries that are not
// mask images are left out, but an unusable first entry gives 0 because it sets that length.
qint64 countOverlapVoxels(const QList<vtkImageData*>& masks)
{
    if (masks.size() < 2 || !isMaskImage(masks.first()))
        return 0;
    const qint64 n = maskVoxelCount(masks.first());
    struct Voxels
    {
        const std::uint8_t* bytes;
        qint64 count;
    };
    std::vector<Voxels> voxels;
    for (vtkImageData* mask : masks)
        if (isMaskImage(mask))
            voxels.push_back({maskVoxels(mask), std::min(n, maskVoxelCount(mask))});
    // Range by range, the masks counted into a small buffer of the range's own (no whole-volume
    // counter to fault in); counts stop at 2: "two or more" is all that is asked, and no count
    // wraps around. A count whose thread is asked to stop (its dialog closed) skips the ranges
    // left, and what it returns then means nothing.
    const QThread* caller = QThread::currentThread();
    return OrderedParallel::reduceSharedRanges(
        n, OrderedParallel::kBytesPerRange, qint64(0),
        [voxels, caller](qint64 begin, qint64 end) {
            // Asks the thread that started the count, not the one running this range, which may be
            // a helper.
            if (caller->isInterruptionRequested())
                return qint64(0);
            // Each thread keeps its buffer's memory between ranges; assign resets the counts to
            // zero for the new range.
            thread_local std::vector<std::uint8_t> counts;
            counts.assign(std::size_t(end - begin), 0);
            std::uint8_t* c = counts.data();
            for (const Voxels& mask : voxels) {
                const std::uint8_t* v = mask.bytes + begin;
                // For the range 200 to 300, a mask of 250 voxels is read for 50 of them; one of
                // 150 gives -50 and the loop does not run.
                const qint64 m = std::min(end, mask.count) - begin;
                // A voxel set in three masks goes 0, 1, 2 and stays at 2.
                for (qint64 i = 0; i < m; ++i)
                    c[i] = std::uint8_t(c[i] + ((v[i] != 0) & (c[i] < 2)));
            }
            qint64 overlap = 0;
            for (qint64 i = 0; i < end - begin; ++i)
                overlap += c[i] > 1;
            return overlap;
        },
        std::plus<qint64>());
}

// Paints the masks in the sequence given by order, whose entries index both masks and labelIds.
// Where masks overlap the later one wins: with order {2, 0}, mask 0 covers mask 2. Bad dimensions
// or missing geometry give null.
vtkSmartPointer<vtkImageData> mergeMasksToLabelMap(const QList<vtkImageData*>& masks,
                                                   const QList<int>& labelIds, const QList<int>& order,
                                                   const int dims[3], const double spacing[3],
                                                   const double origin[3])
{
    if (!dims || !spacing || !origin || dims[0] < 1 || dims[1] < 1 || dims[2] < 1)
        return nullptr;
    auto labelMap = vtkSmartPointer<vtkImageData>::New();
    labelMap->SetDimensions(dims[0], dims[1], dims[2]);
    labelMap->SetSpacing(spacing[0], spacing[1], spacing[2]);
    labelMap->SetOrigin(origin[0], origin[1], origin[2]);
    // The orientation comes from the first mask in the list, whatever order says; without one the
    // default orientation stays.
    if (!masks.isEmpty() && masks.first())
        labelMap->SetDirectionMatrix(masks.first()->GetDirectionMatrix()->GetData()); // a copy
    labelMap->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    std::uint8_t* out = maskVoxels(labelMap);
    const qint64 n = maskVoxelCount(labelMap);
    // AllocateScalars does not clear the memory, and voxels outside all masks must read as
    // background 0.
    std::memset(out, 0, std::size_t(n));
    for (int p : order) {
        if (p < 0 || p >= masks.size() || !masks[p])
            continue;
        vtkImageData* mask = masks[p];
        if (p >= labelIds.size())
            continue;
        // Only the voxel count is compared here; it keeps the loop below within the mask's buffer.
        if (!isMaskImage(mask) || maskVoxelCount(mask) != n) {
            LogManager::instance()->log(
                LogManager::Warning,
                QStringLiteral("[MaskForge] label map: mask %1 skipped, it does not cover the "
                               "%2 x %3 x %4 label grid")
                    .arg(p)
                    .arg(dims[0])
                    .arg(dims[1])
                    .arg(dims[2]));
            continue;
        }
        const std::uint8_t label = std::uint8_t(labelIds[p] & 0xFF);
        const std::uint8_t* v = maskVoxels(mask);
        // Unset voxels are left alone so that labels painted by earlier masks survive.
        OrderedParallel::forEachShared(n, OrderedParallel::kBytesPerRange, [v, out, label](qint64 i) {
            if (v[i])
                out[i] = label;
        });
    }
    return labelMap;
}
