#include "ClipMaskEdits.h"

#include "MaskUndoRedoManager.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

template <typename Edit>
bool editAsOneStep(unsigned char* mask, int dims[3], MaskUndoRedoManager& history, Edit edit)
{
    if (!mask || !dims || dims[0] < 1 || dims[1] < 1 || dims[2] < 1)
        return false;
    const std::size_t count = std::size_t(dims[0]) * std::size_t(dims[1]) * std::size_t(dims[2]);
    // Uninitialised: every byte is written by the copy at once.
    std::unique_ptr<unsigned char[]> before(new (std::nothrow) unsigned char[count]);
    if (!before)
        return false;
    std::memcpy(before.get(), mask, count);
    edit(mask, count);
    history.PushUndo(before.get(), mask, dims);
    return true;
}

} // namespace

namespace ClipMaskEdits {

bool invert(unsigned char* mask, int dims[3], MaskUndoRedoManager& history)
{
    return editAsOneStep(mask, dims, history, [](unsigned char* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char v = bytes[i];
            bytes[i] = v == 0 ? 1 : (v == 1 ? 0 : v);
        }
    });
}

bool fill(unsigned char* mask, int dims[3], unsigned char value, MaskUndoRedoManager& history)
{
    return editAsOneStep(mask, dims, history,
                         [value](unsigned char* bytes, std::size_t count) { std::memset(bytes, value, count); });
}

} // namespace ClipMaskEdits
