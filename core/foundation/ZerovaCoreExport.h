// Symbol visibility of the core library. Everything public in ZerovaCore is part of the
// interface the workstation and the plug-in link against.
#pragma once

#if defined(ZEROVACORE_LIBRARY)
#define ZEROVACORE_EXPORT __attribute__((visibility("default")))
#else
#define ZEROVACORE_EXPORT
#endif
