// MaskVoxelCounts: how many voxels each mask holds, counted once per change of the mask.
//
// A mask table shows every mask's volume and is rebuilt on every change of any mask; counting
// every voxel of every mask on every rebuild would cost one full pass over all masks per brush
// stroke. The counts are kept by the entry's serial (stable across removals of other masks)
// and counted anew when the entry is marked changed, or when its image, voxel buffer or the
// image's modification time is not the one the count was taken from. A count the entry itself
// knows (a new empty mask) is taken without reading the voxels, as long as the mask was never
// marked changed here and its buffer and modification time are the ones it was known for.
//
// With a context object (the mask list), a large mask (4 MiB and more) is counted on the background
// pool instead of the caller's thread: count() answers kCounting, and `arrived` is called on the
// application's thread (the context's: the GUI thread) once the count is in, for the caller to ask
// again. A count that comes for a
// mask since changed (buffer or modification time) is not used; the next count() starts anew.
// The same pass reads the mask's facts (maskforge::MaskFacts), told to whoever asked for them.
#pragma once

#include "MaskImageSupport.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <memory>

struct MaskEntry;

namespace maskforge {

// The number of non-zero bytes among the first n.
qint64 countSetVoxels(const std::uint8_t* voxels, qint64 n);

} // namespace maskforge

class MaskVoxelCounts
{
public:
    // count()'s answer while a large mask is counted on the background pool.
    static constexpr qint64 kCounting = -2;
    // Masks of at least this many bytes are counted on the background pool (with a context).
    static constexpr qint64 kBackgroundBytes = maskforge::kStudyMaskBytes;

    MaskVoxelCounts() = default;
    // Large masks counted off the calling thread; `arrived` runs on the application's thread, which
    // must be the context's, after each count that came in (not after one this object no longer
    // waits for). The object lives and is deleted on that thread.
    MaskVoxelCounts(QObject* context, std::function<void()> arrived);
    ~MaskVoxelCounts();
    MaskVoxelCounts(const MaskVoxelCounts&) = delete;
    MaskVoxelCounts& operator=(const MaskVoxelCounts&) = delete;

    // The entry's non-zero voxels (its image's width × height × depth bytes); -1 for an entry
    // without an image, 0 for an image without a voxel buffer, kCounting while it is counted.
    qint64 count(const MaskEntry& entry);
    // The next count of the mask with this serial reads its voxels again.
    void markChanged(quint64 serial);
    // The entry's mask changed by `delta` set voxels (a change recorded voxel by voxel): a count
    // kept of its voxel buffer follows without reading them; without one, as markChanged.
    void applyChange(const MaskEntry& entry, qint64 delta);
    void markAllChanged();
    // Drops the counts of masks whose serials are not listed (removed masks).
    void retainOnly(const QSet<quint64>& serials);
    // How many times voxels were counted (diagnostics and tests).
    int countsTaken() const { return taken; }
    // Called on the application's thread with what a count read of a mask's set voxels besides
    // their number (their bounds and slices of constant z), for the voxel buffer and modification
    // time it was read at, whenever a count of a mask is taken or comes in.
    using FactsRead =
        std::function<void(quint64 serial, const void* voxels, quint64 modified, maskforge::MaskFacts)>;
    void setFactsRead(FactsRead read) { factsRead = std::move(read); }

private:
    struct Count
    {
        const void* image = nullptr;
        const void* voxels = nullptr;
        quint64 modified = 0;
        qint64 voxelCount = 0;
    };
    // Counts the first n bytes of `voxels` (one byte per voxel of a grid of `dims`), reading their
    // facts besides when they are a mask's (`mask`) of exactly those bytes.
    static qint64 countReadingFacts(bool mask, const int dims[3], const void* voxels, qint64 n,
                                    maskforge::MaskFacts& facts);
    void tellFacts(quint64 serial, const Count& count, maskforge::MaskFacts facts);
    // A count on the background pool comes back here, if this object still lives.
    void countArrived(quint64 serial, const Count& count, maskforge::MaskFacts facts);

    QHash<quint64, Count> counts;
    // Counts under way on the background pool, by serial: what each was started for.
    QHash<quint64, Count> underWay;
    QPointer<QObject> context;
    std::function<void()> arrived;
    FactsRead factsRead;
    // Shared with the counts under way: they deliver only while this object lives.
    std::shared_ptr<MaskVoxelCounts*> self = std::make_shared<MaskVoxelCounts*>(this);
    // Serials marked changed: an entry's own count is no longer trusted for them; none at all
    // once every mask was marked changed.
    QSet<quint64> changed;
    bool knownCountsTrusted = true;
    int taken = 0;
};
