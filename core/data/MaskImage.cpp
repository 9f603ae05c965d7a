#include "MaskImage.h"

#include "OrderedParallel.h"
#include "SharedPixelBlock.h"

#include "foundation/LogManager.h"

#include <QMutex>

#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkFieldData.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <limits>
#include <functional>
#include <memory>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

// Runs `step(begin, length)` over [0, count) in chunks of 4 MiB, on the calling thread and on
// helper threads (one per other core) that join while chunks remain. The caller takes chunks
// itself and waits only for chunks a helper is in, never for a helper that has not started: on
// a busy machine helpers may get a core late, and a GUI thread waiting for them would stall.
constexpr std::size_t kChunk = std::size_t(4) << 20;

template <typename Step>
void inChunks(std::size_t count, Step step)
{
    OrderedParallel::runSharedRanges(
        std::int64_t(count), std::int64_t(kChunk),
        [&](std::int64_t begin, std::int64_t end) { step(std::size_t(begin), std::size_t(end - begin)); });
}

// A block of `bytes`; null when it cannot be had. Freed with SharedPixelBlock::recycle, which
// adopt() makes the array's free function. Memory the caller writes whole before the mask is
// handed to anyone may be that of a volume or mask freed before; memory that others may read
// before it is written (a fill left for later) is new, reading as zeros.
void* allocateBlock(std::size_t bytes, bool writtenAtOnce)
{
    if (writtenAtOnce)
        return SharedPixelBlock::overwritableMemory(bytes);
    const std::shared_ptr<SharedPixelBlock> block = SharedPixelBlock::allocate(bytes);
    return block ? block->release() : nullptr;
}

// Makes `values` hold `memory` (of allocateBlock) and give it back for reuse when it goes.
void adopt(vtkDataArray* values, void* memory, vtkIdType count)
{
    values->SetVoidArray(memory, count, 0, vtkAbstractArray::VTK_DATA_ARRAY_USER_DEFINED);
    values->SetArrayFreeFunction(&SharedPixelBlock::recycle);
}

void copyGeometry(vtkImageData* from, vtkImageData* to)
{
    to->SetExtent(from->GetExtent());
    to->SetSpacing(from->GetSpacing());
    to->SetOrigin(from->GetOrigin());
    to->SetDirectionMatrix(from->GetDirectionMatrix());
}

void logFailure(const QString& text)
{
    LogManager::instance()->log(LogManager::Error, QStringLiteral("[MaskImage] %1").arg(text));
}

// One point array (the scalars), no cell arrays.
bool plainImage(vtkImageData* image)
{
    return image->GetPointData()->GetNumberOfArrays() == 1 && image->GetCellData()->GetNumberOfArrays() == 0;
}

bool sameLayout(vtkDataArray* a, vtkDataArray* b)
{
    return a->GetDataType() == b->GetDataType() && a->GetNumberOfComponents() == b->GetNumberOfComponents()
           && a->GetNumberOfTuples() == b->GetNumberOfTuples();
}

std::size_t byteCount(vtkDataArray* values)
{
    return std::size_t(values->GetNumberOfTuples()) * std::size_t(values->GetNumberOfComponents())
           * std::size_t(values->GetDataTypeSize());
}

// Copies `bytes` on all cores, or here alone when no helper threads are to be had.
void copyBytes(const char* from, char* to, std::size_t bytes)
{
    if (!bytes)
        return;
    try {
        inChunks(bytes, [from, to](std::size_t begin, std::size_t length) { std::memcpy(to + begin, from + begin, length); });
    } catch (...) {
        std::memcpy(to, from, bytes);
    }
}

// An array of the name, type, components and length of `like`, its voxels not yet written; null
// (logged) when the memory is not there.
vtkSmartPointer<vtkDataArray> newArrayLike(vtkDataArray* like)
{
    const std::size_t bytes = byteCount(like);
    vtkSmartPointer<vtkDataArray> values;
    values.TakeReference(vtkDataArray::CreateDataArray(like->GetDataType()));
    void* memory = bytes ? allocateBlock(bytes, true) : nullptr;
    if (!values || (bytes && !memory)) {
        logFailure(QStringLiteral("no memory to copy a mask of %1 bytes").arg(bytes));
        SharedPixelBlock::recycle(memory);
        return nullptr;
    }
    values->SetName(like->GetName());
    values->SetNumberOfComponents(like->GetNumberOfComponents());
    if (memory)
        adopt(values, memory, like->GetNumberOfTuples() * like->GetNumberOfComponents());
    return values;
}

// The mask volume of `like` with its memory allocated and its voxels not yet written; null
// (logged) for a null or empty `like` or when the memory is not there.
vtkSmartPointer<vtkImageData> createUnwritten(vtkImageData* like, bool writtenAtOnce)
{
    if (!like || like->GetNumberOfPoints() <= 0) {
        logFailure(QStringLiteral("no volume to build a mask on"));
        return nullptr;
    }
    const vtkIdType count = like->GetNumberOfPoints();
    void* memory = allocateBlock(std::size_t(count), writtenAtOnce);
    if (!memory) {
        logFailure(QStringLiteral("no memory for a mask of %1 voxels").arg(count));
        return nullptr;
    }
    auto mask = vtkSmartPointer<vtkImageData>::New();
    copyGeometry(like, mask);
    auto values = vtkSmartPointer<vtkUnsignedCharArray>::New();
    values->SetName("Mask");
    values->SetNumberOfComponents(1);
    adopt(values, memory, count);
    mask->GetPointData()->SetScalars(values);
    return mask;
}

// createToFill, with memory that may be reused when the mask is filled before anyone sees it.
vtkSmartPointer<vtkImageData> maskToFill(vtkImageData* like, unsigned char value, std::function<void()>& fill,
                                         bool filledAtOnce)
{
    fill = nullptr;
    vtkSmartPointer<vtkImageData> mask = createUnwritten(like, filledAtOnce);
    if (mask) {
        // The fill holds the voxels' array, so it may outlive the caller's mask.
        vtkSmartPointer<vtkDataArray> values = mask->GetPointData()->GetScalars();
        fill = [values, value] {
            auto* bytes = static_cast<unsigned char*>(values->GetVoidPointer(0));
            const std::size_t count = std::size_t(values->GetNumberOfTuples());
            try {
                inChunks(count, [bytes, value](std::size_t begin, std::size_t length) {
                    std::memset(bytes + begin, value, length);
                });
            } catch (...) {
                // No helper threads to be had: written here alone.
                std::memset(bytes, value, count);
            }
            // Whoever copied the voxels before they were written (a view's texture) sees them
            // changed.
            values->Modified();
        };
    }
    return mask;
}

} // namespace

namespace MaskImage {

vtkSmartPointer<vtkImageData> createFilled(vtkImageData* like, unsigned char value)
{
    std::function<void()> fill;
    vtkSmartPointer<vtkImageData> mask = maskToFill(like, value, fill, true);
    if (mask)
        fill();
    return mask;
}

vtkSmartPointer<vtkImageData> createToFill(vtkImageData* like, unsigned char value, std::function<void()>& fill)
{
    return maskToFill(like, value, fill, false);
}

vtkSmartPointer<vtkImageData> deepCopy(vtkImageData* source)
{
    auto copy = vtkSmartPointer<vtkImageData>::New();
    if (!source)
        return copy;
    vtkDataArray* scalars = source->GetPointData()->GetScalars();
    if (!scalars || !plainImage(source)) {
        copy->DeepCopy(source);
        return copy;
    }
    const std::size_t bytes = byteCount(scalars);
    const vtkSmartPointer<vtkDataArray> values = newArrayLike(scalars);
    if (!values)
        return nullptr;
    copyBytes(static_cast<const char*>(scalars->GetVoidPointer(0)), static_cast<char*>(values->GetVoidPointer(0)), bytes);

    copyGeometry(source, copy);
    copy->GetFieldData()->DeepCopy(source->GetFieldData());
    copy->GetPointData()->SetScalars(values);
    return copy;
}

bool copyInto(vtkImageData* source, vtkImageData* target)
{
    return copyPartInto(source, target, 0, std::numeric_limits<std::size_t>::max());
}

std::size_t copyByteCount(vtkImageData* source)
{
    vtkDataArray* from = source ? source->GetPointData()->GetScalars() : nullptr;
    return from ? byteCount(from) : 0;
}

bool copyPartInto(vtkImageData* source, vtkImageData* target, std::size_t begin, std::size_t end)
{
    if (!source || !target || source == target)
        return false;
    vtkDataArray* from = source->GetPointData()->GetScalars();
    vtkDataArray* to = target->GetPointData()->GetScalars();
    if (!from || !to || !plainImage(source) || !plainImage(target) || !sameLayout(from, to))
        return false;
    const std::size_t bytes = byteCount(from);
    end = std::min(end, bytes);
    if (begin < end)
        copyBytes(static_cast<const char*>(from->GetVoidPointer(0)) + begin,
                  static_cast<char*>(to->GetVoidPointer(0)) + begin, end - begin);
    if (end < bytes)
        return true;
    to->SetName(from->GetName());
    to->Modified();
    copyGeometry(source, target);
    target->GetFieldData()->DeepCopy(source->GetFieldData());
    target->Modified();
    return true;
}

namespace {

// The blanks noted last (a handful: masks are added one at a time); an entry whose image is gone
// matches nothing any more, its time being that of no later modification.
struct NotedBlank
{
    const void* voxels = nullptr;
    vtkMTimeType imageTime = 0;
    vtkMTimeType voxelsTime = 0;
};
constexpr std::size_t kBlanksNoted = 32;
// Kept to the program's end (never destroyed: a mask may be copied while statics go). A Qt
// mutex: callers built with ThreadSanitizer saw the standard one's locks taken in this library
// as unlocks of a mutex never locked.
struct NotedBlanks
{
    QMutex mutex;
    std::vector<NotedBlank> entries;
};
NotedBlanks& notedBlanks()
{
    static NotedBlanks* const blanks = new NotedBlanks;
    return *blanks;
}

bool blankLayout(vtkImageData* image, vtkDataArray*& scalars)
{
    scalars = image && image->GetPointData() ? image->GetPointData()->GetScalars() : nullptr;
    return scalars && plainImage(image) && scalars->GetDataType() == VTK_UNSIGNED_CHAR &&
           scalars->GetNumberOfComponents() == 1 && scalars->GetNumberOfTuples() > 0;
}

} // namespace

void noteBlank(vtkImageData* image)
{
    vtkDataArray* scalars = nullptr;
    if (!blankLayout(image, scalars))
        return;
    const NotedBlank noted{scalars->GetVoidPointer(0), image->GetMTime(), scalars->GetMTime()};
    NotedBlanks& blanks = notedBlanks();
    const QMutexLocker lock(&blanks.mutex);
    std::vector<NotedBlank>& entries = blanks.entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const NotedBlank& n) { return n.voxels == noted.voxels; }),
                  entries.end());
    if (entries.size() >= kBlanksNoted)
        entries.erase(entries.begin());
    entries.push_back(noted);
}

bool knownBlank(vtkImageData* image)
{
    vtkDataArray* scalars = nullptr;
    if (!blankLayout(image, scalars))
        return false;
    const void* voxels = scalars->GetVoidPointer(0);
    const vtkMTimeType imageTime = image->GetMTime(), voxelsTime = scalars->GetMTime();
    NotedBlanks& blanks = notedBlanks();
    const QMutexLocker lock(&blanks.mutex);
    return std::any_of(blanks.entries.begin(), blanks.entries.end(), [&](const NotedBlank& n) {
        return n.voxels == voxels && n.imageTime == imageTime && n.voxelsTime == voxelsTime;
    });
}

vtkSmartPointer<vtkImageData> blankCopy(vtkImageData* image)
{
    if (!knownBlank(image))
        return nullptr;
    const vtkIdType count = image->GetNumberOfPoints();
    // A large block comes as fresh pages the system hands out zeroed, written by nobody here; a
    // small one is cleared by calloc itself.
    void* memory = std::calloc(std::size_t(count), 1);
    if (!memory) {
        logFailure(QStringLiteral("no memory to copy a mask of %1 bytes").arg(count));
        return nullptr;
    }
    auto values = vtkSmartPointer<vtkUnsignedCharArray>::New();
    values->SetName(image->GetPointData()->GetScalars()->GetName());
    values->SetNumberOfComponents(1);
    values->SetVoidArray(memory, count, 0, vtkAbstractArray::VTK_DATA_ARRAY_FREE);
    auto copy = vtkSmartPointer<vtkImageData>::New();
    copyGeometry(image, copy);
    copy->GetFieldData()->DeepCopy(image->GetFieldData());
    copy->GetPointData()->SetScalars(values);
    return copy;
}

void FilledAhead::make(vtkImageData* like, unsigned char value)
{
    vtkSmartPointer<vtkImageData> made;
    try {
        made = createFilled(like, value);
    } catch (...) {
        made = nullptr; // the taker makes it, and logs why it cannot
    }
    std::lock_guard<std::mutex> lock(mutex);
    madeFor = made ? like : nullptr;
    mask = made;
}

vtkSmartPointer<vtkImageData> FilledAhead::take(vtkImageData* like)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!like || like != madeFor)
        return nullptr;
    madeFor = nullptr;
    return std::exchange(mask, nullptr);
}

} // namespace MaskImage
