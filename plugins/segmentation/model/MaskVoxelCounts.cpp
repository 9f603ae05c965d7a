#include "MaskVoxelCounts.h"
#include "ThreadHandOff.h"

#include "MaskEntry.h"
#include "data/OrderedParallel.h"
#include "foundation/BackgroundPool.h"

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace maskforge {

namespace {

qint64 countRun(const std::uint8_t* voxels, qint64 n)
{
    qint64 set = 0;
    qint64 i = 0;
#if defined(__SSE2__)
    // Zero bytes are counted in 16 byte lanes (at most 255 blocks per round, so no lane
    // overflows) and summed with a sum of absolute differences.
    const __m128i zero = _mm_setzero_si128();
    while (n - i >= 16) {
        const qint64 blocks = std::min<qint64>((n - i) / 16, 255);
        __m128i zeros = _mm_setzero_si128();
        for (qint64 b = 0; b < blocks; ++b, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(voxels + i));
            zeros = _mm_sub_epi8(zeros, _mm_cmpeq_epi8(v, zero));
        }
        const __m128i sums = _mm_sad_epu8(zeros, zero);
        set += blocks * 16 - (_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    }
#endif
    for (; i < n; ++i)
        set += voxels[i] != 0;
    return set;
}

} // namespace

qint64 countSetVoxels(const std::uint8_t* voxels, qint64 n)
{
    if (!voxels || n <= 0)
        return 0;
    // A whole study's mask is counted in 256 KiB runs, taken by this thread (the mask list's,
    // the GUI thread) and by helpers as they come: on a busy machine, where a woken helper waits
    // milliseconds for a core, this thread counts them all rather than wait for one.
    constexpr qint64 kRun = OrderedParallel::kBytesPerRange;
    if ((n + kRun - 1) / kRun < 16)
        return countRun(voxels, n);
    return OrderedParallel::reduceSharedRanges(
        n, kRun, qint64(0), [&](qint64 begin, qint64 end) { return countRun(voxels + begin, end - begin); },
        std::plus<qint64>());
}

} // namespace maskforge

qint64 MaskVoxelCounts::count(const MaskEntry& entry)
{
    vtkImageData* image = entry.image;
    if (!image) {
        counts.remove(entry.serial);
        return -1;
    }
    vtkDataArray* scalars = image->GetPointData() ? image->GetPointData()->GetScalars() : nullptr;
    const void* voxels = scalars ? scalars->GetVoidPointer(0) : nullptr;
    const quint64 modified = image->GetMTime();
    auto found = counts.constFind(entry.serial);
    if (found != counts.constEnd() && found->image == image && found->voxels == voxels && found->modified == modified)
        return found->voxelCount;

    Count fresh;
    fresh.image = image;
    fresh.voxels = voxels;
    fresh.modified = modified;
    if (auto pending = underWay.constFind(entry.serial); pending != underWay.constEnd()) {
        if (pending->image == image && pending->voxels == voxels && pending->modified == modified)
            return kCounting;
        underWay.erase(pending); // its answer would be for an older mask: not waited for
    }
    if (voxels) {
        int dims[3];
        image->GetDimensions(dims);
        // Masks hold one byte per voxel; never read past the buffer of an odd image.
        const qint64 wanted = qint64(dims[0]) * dims[1] * dims[2];
        const qint64 held = scalars->GetNumberOfValues() * qint64(scalars->GetDataTypeSize());
        if (entry.known.setVoxels >= 0 && knownCountsTrusted && !changed.contains(entry.serial) &&
            entry.knownVoxels == voxels && entry.knownModified == modified) {
            fresh.voxelCount = entry.known.setVoxels;
        } else if (context && QCoreApplication::instance() && std::min(wanted, held) >= kBackgroundBytes) {
            // A whole study's mask: counted on the background pool, never in a GUI handler. The
            // image and its voxel array are held until the count is done.
            ++taken;
            underWay.insert(entry.serial, fresh);
            vtkSmartPointer<vtkImageData> heldImage = image;
            vtkSmartPointer<vtkDataArray> heldVoxels = scalars;
            // The context may be deleted while the count runs.
            std::weak_ptr<MaskVoxelCounts*> owner = self;
            const qint64 n = std::min(wanted, held);
            const quint64 serial = entry.serial;
            // The worker reads the held buffer alone: the image's arrays are the GUI thread's.
            const bool mask = maskforge::isMaskImage(image);
            const std::array<int, 3> grid{dims[0], dims[1], dims[2]};
            BackgroundPool::instance()->start([heldImage, heldVoxels, owner, n, serial, fresh, mask,
                                               grid]() mutable {
                auto facts = std::make_shared<maskforge::MaskFacts>();
                fresh.voxelCount =
                    countReadingFacts(mask, grid.data(), heldVoxels->GetVoidPointer(0), n, *facts);
                maskforge::deliverWhileAlive(owner, [serial, fresh, facts](MaskVoxelCounts& counts) {
                    counts.countArrived(serial, fresh, std::move(*facts));
                });
            });
            return kCounting;
        } else {
            maskforge::MaskFacts facts;
            fresh.voxelCount =
                countReadingFacts(maskforge::isMaskImage(image), dims, voxels, std::min(wanted, held), facts);
            ++taken;
            tellFacts(entry.serial, fresh, std::move(facts));
        }
    }
    counts.insert(entry.serial, fresh);
    return fresh.voxelCount;
}

qint64 MaskVoxelCounts::countReadingFacts(bool mask, const int dims[3], const void* voxels, qint64 n,
                                          maskforge::MaskFacts& facts)
{
    if (mask && n == qint64(dims[0]) * dims[1] * dims[2]) {
        facts = maskforge::factsOfVoxels(static_cast<const std::uint8_t*>(voxels), dims);
        if (facts.known())
            return facts.setVoxels;
    }
    facts = {};
    return maskforge::countSetVoxels(static_cast<const std::uint8_t*>(voxels), n);
}

void MaskVoxelCounts::tellFacts(quint64 serial, const Count& count, maskforge::MaskFacts facts)
{
    if (factsRead && facts.known())
        factsRead(serial, count.voxels, count.modified, std::move(facts));
}

MaskVoxelCounts::MaskVoxelCounts(QObject* context, std::function<void()> arrived)
    : context(context), arrived(std::move(arrived))
{}

MaskVoxelCounts::~MaskVoxelCounts() = default;

void MaskVoxelCounts::countArrived(quint64 serial, const Count& count, maskforge::MaskFacts facts)
{
    auto pending = underWay.find(serial);
    if (pending == underWay.end() || pending->image != count.image || pending->voxels != count.voxels ||
        pending->modified != count.modified)
        return; // a mask that changed, or was removed, since: counted anew when next asked
    underWay.erase(pending);
    // Kept as any count: used while the mask's image, voxels and modification time are these.
    counts.insert(serial, count);
    tellFacts(serial, count, std::move(facts));
    if (arrived)
        arrived();
}

void MaskVoxelCounts::markChanged(quint64 serial)
{
    counts.remove(serial);
    underWay.remove(serial);
    changed.insert(serial);
}

void MaskVoxelCounts::applyChange(const MaskEntry& entry, qint64 delta)
{
    vtkImageData* image = entry.image;
    vtkDataArray* scalars = image && image->GetPointData() ? image->GetPointData()->GetScalars() : nullptr;
    const void* voxels = scalars ? scalars->GetVoidPointer(0) : nullptr;
    auto found = counts.find(entry.serial);
    if (found == counts.end() || found->image != image || found->voxels != voxels || !voxels ||
        found->voxelCount + delta < 0) {
        markChanged(entry.serial);
        return;
    }
    found->voxelCount += delta;
    found->modified = image->GetMTime();
    changed.insert(entry.serial);
}

void MaskVoxelCounts::markAllChanged()
{
    counts.clear();
    underWay.clear();
    knownCountsTrusted = false;
}

void MaskVoxelCounts::retainOnly(const QSet<quint64>& serials)
{
    for (auto it = counts.begin(); it != counts.end();)
        it = serials.contains(it.key()) ? std::next(it) : counts.erase(it);
    for (auto it = underWay.begin(); it != underWay.end();)
        it = serials.contains(it.key()) ? std::next(it) : underWay.erase(it);
    changed.intersect(serials);
}
