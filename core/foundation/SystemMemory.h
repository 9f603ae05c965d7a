// SystemMemory: how much memory the system can still hand out without swapping.
//
// Header only, with nothing but the C library and POSIX: the parts that do not link the core
// library (the segmentation plug-in's AI engine) size their work by the same reading.
#pragma once

#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace SystemMemory {

// MemAvailable of /proc/meminfo in bytes; the free physical memory when it cannot be read.
inline std::int64_t availableBytes()
{
    if (FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned long long kb = 0;
            if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
                std::fclose(f);
                return std::int64_t(kb) * 1024;
            }
        }
        std::fclose(f);
    }
    return std::int64_t(sysconf(_SC_AVPHYS_PAGES)) * std::int64_t(sysconf(_SC_PAGESIZE));
}

} // namespace SystemMemory
