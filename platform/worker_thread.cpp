#include "platform/worker_thread.h"

#include "platform/log.h"

namespace platform {

bool StopWorkerThread(HANDLE* thread, DWORD timeoutMs, const char* forcedLine) {
    if (!thread || !*thread) return true;
    // Stopped from inside itself (the host ended the engine in a callback on
    // it): it ends on its own once it is back in its loop.
    if (GetThreadId(*thread) == GetCurrentThreadId()) {
        CloseHandle(*thread);
        *thread = nullptr;
        return true;
    }
    bool ended = WaitForSingleObject(*thread, timeoutMs) != WAIT_TIMEOUT;
    if (!ended) {
        DataBaseLog_Printf("%s", forcedLine);
        TerminateThread(*thread, 0);
    }
    CloseHandle(*thread);
    *thread = nullptr;
    return ended;
}

}  // namespace platform
