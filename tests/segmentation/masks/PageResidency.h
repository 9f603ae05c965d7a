// How much of an image's voxel memory is mapped: pages written (or read) since the system handed
// the block out, read with mincore. A new study-sized block comes fresh from the system (larger
// than the allocator's largest mapping threshold), so a share well below 1 shows that whoever
// made or filled the image did not pass over all of its voxels.
#pragma once

#include <vtkImageData.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace masktest {

// The share (0..1) of the pages holding the image's voxels that are mapped; -1 when it cannot
// be read.
inline double touchedShare(vtkImageData* image)
{
    if (!image || !image->GetScalarPointer())
        return -1.0;
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(image->GetScalarPointer());
    const auto begin = first / page * page;
    const auto end = first + std::uintptr_t(image->GetNumberOfPoints()) * std::uintptr_t(image->GetScalarSize());
    std::vector<unsigned char> mapped((end - begin + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(begin), end - begin, mapped.data()) != 0)
        return -1.0;
    const auto count = std::count_if(mapped.begin(), mapped.end(), [](unsigned char m) { return (m & 1) != 0; });
    return double(count) / double(mapped.size());
}

} // namespace masktest
