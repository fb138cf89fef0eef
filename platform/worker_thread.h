// Bounded stop of the engine's worker threads.
#pragma once

#include "winport/kernel.h"

namespace platform {

// Waits at most `timeoutMs` for *thread to end. When the wait times out the
// thread is forced down (left to finish on its own) and `forcedLine` is logged.
// Closes the handle and clears *thread. Returns true when the thread ended in time.
// Asked on that thread itself, it does not wait: the thread ends on its own.
bool StopWorkerThread(HANDLE* thread, DWORD timeoutMs, const char* forcedLine);

}  // namespace platform
