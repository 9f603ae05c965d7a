// The thread pool of the program's own work off the GUI thread: copies of masks and volumes,
// database reads, listings, clean-ups, frees.
//
// Not Qt's global pool. Qt's raster paint engine splits large fills (an antialiased stroke, a
// big rectangle), image scalings and conversions across the global pool and waits for the
// pieces on the painting thread. A long task of ours in that pool kept a piece waiting for a
// free thread, and with it the GUI thread's paint: with two cores, both threads of the pool
// were busy faulting in a new mask's memory, and an MPR view's scale ruler waited a quarter of
// a second. The global pool stays Qt's, so a piece always finds a thread at once.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <functional>

class QThreadPool;

namespace BackgroundPool {

// The pool, made on first use and kept for the whole process (the program's end waits for its
// tasks through ProcessEnd::waitForBackgroundWork). As many threads as cores.
ZEROVACORE_EXPORT QThreadPool* instance();

// Runs `work` on the pool while the calling thread handles its events, and returns once `work`
// has ended (also when the program is quitting meanwhile: `work` may use what the caller holds).
// The caller must keep what its events may start from meeting `work` half done. Off the
// application's thread, or without an application, `work` runs at once on the calling thread.
// What `work` throws is thrown again from here.
ZEROVACORE_EXPORT void runServingEvents(const std::function<void()>& work);

} // namespace BackgroundPool
