// Helpers shared by the mask algorithms: checking that an image is an 8-bit mask, making result
// images on an input's grid, and the slice geometry of the two orientation codes.
//
// Grid of a result: the input's extent (so its dimensions), spacing, origin and direction
// matrix, one unsigned 8-bit component. Every function that returns vtkImageData* hands one
// reference to the caller.
#pragma once

#include <QtGlobal>

#include <vtkSmartPointer.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class vtkImageData;

namespace maskforge {

// A whole study's mask: at least this many bytes. Work over one (a count, an edit) runs off the
// GUI thread.
constexpr qint64 kStudyMaskBytes = qint64(4) << 20;

// True for an image with voxel data of one unsigned 8-bit component and a non-empty grid.
bool isMaskImage(vtkImageData* image);
// Voxel pointer of a mask (isMaskImage must hold).
std::uint8_t* maskVoxels(vtkImageData* image);
qint64 maskVoxelCount(vtkImageData* image);
bool sameDimensions(vtkImageData* a, vtkImageData* b);

// A new mask on the grid of `source` (extent, spacing, origin, direction matrix), its voxels
// copied from the source, all 0, or left as allocated (for callers that write every voxel).
// One reference passes to the caller.
enum class MaskFill { Copy, Zero, None };
vtkImageData* newMaskLike(vtkImageData* source, MaskFill fill);

// Gives `image` (its grid already set) point scalars of one unsigned 8-bit component, all 0, as
// AllocateScalars followed by a memset would, but a whole study's mask takes huge pages cleared
// on all cores (small masks come zeroed by calloc). False (the image unchanged) when the memory
// is not there.
bool allocateZeroedScalars(vtkImageData* image);

// Gives `image` (its grid already set) voxels of one unsigned 8-bit component, all 0, as
// AllocateScalars followed by a memset would, but from memory the system hands out zeroed: no
// pass over the volume, pages are only touched where voxels get written (a single-slice mask
// of a large volume costs a slice). False, the image unchanged, when the memory is not there.
bool allocateZeroedMaskScalars(vtkImageData* image);

// A deep copy of `image` made on all cores (VTK's own deep copy when that cannot get the
// memory); null for null.
vtkSmartPointer<vtkImageData> copyOfImage(vtkImageData* image);

// Has the system back the voxel memory of `image` (made by allocateZeroedMaskScalars, say) with
// pages on a worker thread, without reading or writing a voxel: a later pass over the whole mask
// on the GUI thread (counting it, scanning its slices) then meets no page faults, which the
// system would otherwise serve there by clearing every page. The worker holds the voxel array
// until it is done. Nothing for a null image or one without voxels.
void backVoxelsInBackground(vtkImageData* image);

// True while a worker backs the voxel array of `image` (backVoxelsInBackground): pages of it may
// not be there yet.
bool voxelsBeingBacked(vtkImageData* image);

// True when nothing but `image` holds its voxel array: no other image shares the voxels, so they
// may be written for `image` alone. A worker backing the array (backVoxelsInBackground) does not
// count; it never reads or writes a voxel.
bool voxelsHeldAlone(vtkImageData* image);

// The slices along one axis of a mask that may hold set voxels, as the code writing the mask
// records them: every voxel off those slices is known to be 0 and need not be read (a reader of a
// fresh, mostly untouched volume then takes no page faults off the written slices). Nothing is
// known (`anywhere()`) until `reset` names an axis.
struct WrittenSlices
{
    int axis = -1; // 0: x, 1: y, 2: z; -1: set voxels may lie anywhere
    std::vector<std::uint8_t> marks; // marks[i] != 0: slice i along `axis` may hold set voxels

    bool anywhere() const { return axis < 0 || axis > 2; }
    // Whether it names slices of a grid of `dims` (an axis, as many marks as slices along it).
    bool namesSlicesOf(const int dims[3]) const
    {
        return !anywhere() && marks.size() == std::size_t(std::max(dims[axis], 0));
    }
    // No slice written along `axis`, of `count` slices; an axis outside 0..2 makes it anywhere.
    void reset(int newAxis, int count);
    // Slice `slice` may hold set voxels; a slice outside the count makes it anywhere.
    void mark(int slice);
    void clear() { *this = WrittenSlices(); }
};

// The index bounds of voxels of a grid: x0 ... x1, y0 ... y1, z0 ... z1 (inclusive); empty (x0 >
// x1) until a voxel is added.
struct VoxelBounds
{
    int x0 = 0, x1 = -1, y0 = 0, y1 = -1, z0 = 0, z1 = -1;

    bool empty() const { return x0 > x1 || y0 > y1 || z0 > z1; }
    void add(int x, int y, int z)
    {
        if (empty()) {
            x0 = x1 = x, y0 = y1 = y, z0 = z1 = z;
            return;
        }
        x0 = std::min(x0, x), x1 = std::max(x1, x);
        y0 = std::min(y0, y), y1 = std::max(y1, y);
        z0 = std::min(z0, z), z1 = std::max(z1, z);
    }
    VoxelBounds united(const VoxelBounds& other) const
    {
        if (other.empty())
            return *this;
        VoxelBounds out = *this;
        out.add(other.x0, other.y0, other.z0);
        out.add(other.x1, other.y1, other.z1);
        return out;
    }
};

// What is known of a mask's set voxels without reading it again: their count (-1: not known),
// and with it their index bounds and the slices of constant z holding them.
struct MaskFacts
{
    qint64 setVoxels = -1;
    VoxelBounds extent;                // empty when no voxel is set
    std::vector<std::uint8_t> zSlices; // zSlices[z] != 0: slice z holds a set voxel

    bool known() const { return setVoxels >= 0; }
};

// The facts of a mask whose set voxels all lie on `written`, read on those slices alone; not
// known when `written` names no slices of the mask's grid (anywhere, or another slice count).
MaskFacts factsOnSlices(vtkImageData* mask, const WrittenSlices& written);
// The same for a mask on a grid of `dims` whose slices are known apart from it: `pixelsOf(slice)`
// gives each slice `written` marks, in copySliceOut's order (null: not known, nor are the facts).
MaskFacts factsOfSlicePixels(const int dims[3], const WrittenSlices& written,
                             const std::function<const std::uint8_t*(int slice)>& pixelsOf);
// The facts of a whole mask, every voxel read (on all cores): for work off the GUI thread (an
// import, a split) that hands its masks over. Not known for an image that is no mask.
MaskFacts factsOfMask(vtkImageData* mask);
// The same for a mask's voxel buffer (one byte per voxel of a grid of `dims`), for a worker that
// holds the buffer and must not touch the image, which the GUI thread may change meanwhile.
MaskFacts factsOfVoxels(const std::uint8_t* voxels, const int dims[3]);
// Has make(z, voxels of slice z) write every slice of constant z of `mask` (on all cores, a slice
// per item) and reads the facts of each slice as it was written, still in the cache: a mask made
// in one pass knows its facts without a second one. Not known for an image that is no mask.
MaskFacts writeSlicesReadingFacts(vtkImageData* mask, const std::function<void(int, std::uint8_t*)>& make);
// The slices of constant z `facts` names as written slices (anywhere when it knows none).
WrittenSlices zSlicesOf(const MaskFacts& facts);

// Voxels per value of an 8-bit label map, counted on all cores; all zero for another image.
using LabelVoxelCounts = std::array<std::int64_t, 256>; // the organ extraction's own counts too
LabelVoxelCounts countLabelValues(vtkImageData* labels);

// Copies the slices `written` marks from `from` into `to` (same grid), every voxel of them; the
// voxels off those slices are neither read nor written. False, nothing copied, when `written`
// names no slices of that grid or the images are not masks of one size.
bool copyWrittenSlices(vtkImageData* from, vtkImageData* to, const WrittenSlices& written);
// The voxel indices [begin, end) that hold every slice of constant z `written` marks on a grid of
// `dims` (from the first marked slice to the last: such slices lie in one block); an empty range
// when none is marked. False when `written` names no slices of constant z of that grid.
bool writtenVoxelRange(const WrittenSlices& written, const int dims[3], qint64& begin, qint64& end);

// Sets target[i] to 1 wherever source[i] is non-zero (i < n); other bytes stay (parallel).
void setWhereNonZero(std::uint8_t* target, const std::uint8_t* source, qint64 n);

// Width and height of a slice held constant along `axis` (0: x, 1: y, otherwise z): axis 0 is
// ny × nz, axis 1 nx × nz, axis 2 nx × ny.
void sliceExtent(const int dims[3], int axis, int& width, int& height);
// The slice count along `axis` (nx for 0, ny for 1, nz otherwise).
int sliceCount(const int dims[3], int axis);

// Copies slice `slice` along `axis` out of / back into a volume of `dims` voxels; pixel (u, v)
// lies at u + width·v (u along y for axis 0 and along x otherwise; v along y for axis 2 and
// along z otherwise).
void copySliceOut(const std::uint8_t* voxels, const int dims[3], int slice, int axis, std::uint8_t* pixels);
void copySliceIn(std::uint8_t* voxels, const int dims[3], int slice, int axis, const std::uint8_t* pixels);

struct Overwrites;
// Sets to 1 the voxels of the slice where `pixels` (ordered as copySliceOut gives them) are
// non-zero; returns what that overwrote.
Overwrites setSliceWhereNonZero(std::uint8_t* voxels, const int dims[3], int slice, int axis,
                                const std::uint8_t* pixels);

// What an edit in place overwrote: each changed voxel's index and former value, in ascending
// order. The undo step of the edit (MaskManager::pushUndoOverwrites), without a copy of the mask.
struct Overwrites
{
    std::vector<std::int32_t> indices;
    std::vector<std::uint8_t> oldValues;
};

// A copy of a mask's voxels as they are before an edit, for the edit's undo step
// (MaskUndoRedoManager::PushUndo compares it with the voxels after). A whole study's copy takes a
// large block freed before where one fits: fresh memory is faulted in page by page by the thread
// that first writes it, which on a virtual machine cost more than the edit itself. Copied in
// ranges shared with helper threads. Null data() when the memory is not there.
class VoxelsBefore
{
public:
    VoxelsBefore(const std::uint8_t* voxels, qint64 n);
    ~VoxelsBefore();
    VoxelsBefore(const VoxelsBefore&) = delete;
    VoxelsBefore& operator=(const VoxelsBefore&) = delete;
    const std::uint8_t* data() const { return m_data; }

private:
    std::uint8_t* m_data = nullptr;
};

} // namespace maskforge
