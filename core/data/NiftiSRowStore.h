// NiftiSRowStore: the process-wide record of the s-form rows and the flip flags of the NIfTI
// file read last.
//
// The volume loader writes it on its worker thread after each NIfTI read, and the workstation
// writes it on the GUI thread from the field arrays of a volume it received. Nothing reads it
// back to orient data: the mask writer takes the orientation from the image itself. Every
// access is serialised by an internal mutex.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <array>
#include <mutex>

class ZEROVACORE_EXPORT NiftiSRowStore
{
public:
    static NiftiSRowStore* instance();

    // Copies twelve floats (srow_x, srow_y, srow_z, row after row), stores the flags and marks
    // the record as set. A null pointer stores twelve zeros.
    void setOriginalSRow(const float* sRow, int flipFlags);

    // The twelve stored values. The pointer stays valid for the life of the process; a writer
    // on another thread may change the values behind it, so a reader on another thread takes
    // originalSRow() instead.
    const float* getOriginalSRow() const;
    std::array<float, 12> originalSRow() const;

    // 4 while a flipped file's slices have not been reversed yet, 0 otherwise.
    int getFlipFlags() const;
    bool hasOriginalSRow() const;

    // Sets every field to zero.
    void clear();

    // Copies every field (under both locks).
    NiftiSRowStore& operator=(const NiftiSRowStore& other);

private:
    NiftiSRowStore() = default;
    NiftiSRowStore(const NiftiSRowStore&) = delete;

    mutable std::mutex m_mutex;
    float storedSRow[12] = {};
    int flipFlags = 0;
    bool hasSRow = false;
};
