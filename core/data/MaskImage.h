// MaskImage: 8-bit mask images on the grid of a volume, made and copied for hosts that hand
// masks to the views and the segmentation plug-in, or keep copies of them for writing.
//
// Large masks are tens to hundreds of megabytes: their memory comes from huge pages and is
// filled or copied on all cores, since touching it page by page on one core would cost more
// than the work itself. Safe on any thread.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <vtkSmartPointer.h>

#include <functional>
#include <mutex>

class vtkImageData;

namespace MaskImage {

// A mask with the dimensions, spacing, origin and direction of `like`: one unsigned 8-bit
// component named "Mask" as point scalars, every voxel `value`. Null (logged) for a null or
// empty `like` or when the memory is not there.
ZEROVACORE_EXPORT vtkSmartPointer<vtkImageData> createFilled(vtkImageData* like, unsigned char value);

// The mask of createFilled with its memory allocated but its voxels not yet written: `fill`
// (set whenever a mask is returned) writes them, on all cores, from whichever thread calls it,
// so that a caller can go on with other work meanwhile; it holds the voxels' array itself.
// Nothing may read the voxels before `fill` returned.
ZEROVACORE_EXPORT vtkSmartPointer<vtkImageData> createToFill(vtkImageData* like, unsigned char value,
                                                             std::function<void()>& fill);

// An independent copy of `source`: geometry, field data and point scalars (name, type and
// components kept). Images with further point or cell arrays are copied by VTK's own deep copy.
// A new empty image for null; null only when the memory is not there.
ZEROVACORE_EXPORT vtkSmartPointer<vtkImageData> deepCopy(vtkImageData* source);

// Makes `target` what deepCopy(source) would be (geometry, field data, point scalars with
// name, type and components) by writing into the voxel memory `target` already holds, on all
// cores: for a target prepared ahead (createToFill, filled elsewhere), so that the copy costs no
// fresh pages. False, `target` unchanged, unless `source` is a plain image (one point array, no
// cell arrays) and `target` holds one point array of the same type, components and length.
ZEROVACORE_EXPORT bool copyInto(vtkImageData* source, vtkImageData* target);
// copyInto in parts: bytes [begin, end) of the voxels (clamped to their size), and once `end`
// reaches their size the rest of what copyInto makes. A copy made of parts covering every byte,
// with `source` unchanged between them, is the copy copyInto makes. False, nothing written, as
// for copyInto. copyByteCount: the size of `source`'s voxels in bytes (0 without).
ZEROVACORE_EXPORT bool copyPartInto(vtkImageData* source, vtkImageData* target, std::size_t begin,
                                    std::size_t end);
ZEROVACORE_EXPORT std::size_t copyByteCount(vtkImageData* source);

// Masks known to hold only zeros without reading them. noteBlank(image), called right after
// every voxel of `image` was set to 0, records its voxel array and modification time; while both
// are unchanged (any write through VTK moves the time on, and no two modifications share one)
// knownBlank(image) is true. A copy of such a mask is blankCopy(image): what deepCopy would give,
// with memory that reads as zeros and is not written here (no pages to fault in). Safe on any
// thread; null from blankCopy when the memory is not there or `image` is no known blank.
ZEROVACORE_EXPORT void noteBlank(vtkImageData* image);
ZEROVACORE_EXPORT bool knownBlank(vtkImageData* image);
ZEROVACORE_EXPORT vtkSmartPointer<vtkImageData> blankCopy(vtkImageData* image);

// A filled mask made ahead on the thread that has the volume first (a load's, right after the
// volume is built), for the thread that receives the volume to take instead of filling a study's
// size of memory there. Safe on any thread.
class ZEROVACORE_EXPORT FilledAhead
{
public:
    // The mask of createFilled(like, value); nothing when it cannot be made.
    void make(vtkImageData* like, unsigned char value);
    // The mask made for `like` (compared by address, never read), once; null when there is none,
    // and the caller makes it itself.
    vtkSmartPointer<vtkImageData> take(vtkImageData* like);

private:
    std::mutex mutex;
    const vtkImageData* madeFor = nullptr;
    vtkSmartPointer<vtkImageData> mask;
};

} // namespace MaskImage
