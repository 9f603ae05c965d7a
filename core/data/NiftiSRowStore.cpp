/*
 * Holds twelve floats, a flag value and a set marker in one process-wide object, each new record
 * replacing the last as a whole. Setters and copying getters take the mutex per call, so two
 * getter calls in a row can straddle a write.
 */
#include "NiftiSRowStore.h"

#include <algorithm>

NiftiSRowStore* NiftiSRowStore::instance()
{
    static NiftiSRowStore store;
    return &store;
}

void NiftiSRowStore::setOriginalSRow(const float* sRow, int flags)
{
    std::lock_guard lock(m_mutex);
    if (sRow)
        std::copy(sRow, sRow + 12, storedSRow);
    else
        std::fill(std::begin(storedSRow), std::end(storedSRow), 0.0f);
    flipFlags = flags;
    // Set for a null sRow too: it tells that a record was made, not that the rows are non-zero.
    hasSRow = true;
}

const float* NiftiSRowStore::getOriginalSRow() const
{
    return storedSRow;
}

std::array<float, 12> NiftiSRowStore::originalSRow() const
{
    std::lock_guard lock(m_mutex);
    std::array<float, 12> copy;
    std::copy(std::begin(storedSRow), std::end(storedSRow), copy.begin());
    return copy;
}

int NiftiSRowStore::getFlipFlags() const
{
    std::lock_guard lock(m_mutex);
    return flipFlags;
}

bool NiftiSRowStore::hasOriginalSRow() const
{
    std::lock_guard lock(m_mutex);
    return hasSRow;
}

void NiftiSRowStore::clear()
{
    std::lock_guard lock(m_mutex);
    std::fill(std::begin(storedSRow), std::end(storedSRow), 0.0f);
    flipFlags = 0;
    hasSRow = false;
}

NiftiSRowStore& NiftiSRowStore::operator=(const NiftiSRowStore& other)
{
    if (this == &other)
        return *this;
    // Taking both locks together avoids deadlock between opposite assignments; the self check
    // prevents locking one mutex twice.
    std::scoped_lock lock(m_mutex, other.m_mutex);
    std::copy(std::begin(other.storedSRow), std::end(other.storedSRow), storedSRow);
    flipFlags = other.flipFlags;
    hasSRow = other.hasSRow;
    return *this;
}
