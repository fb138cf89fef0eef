#include "platform/worker_thread.h"

#include "platform/log.h"

namespace platform {

bool StopWorkerThread(HANDLE* thread, DWORD timeoutMs, const char* forcedLine) {
    if (!thread || !*thread) return true;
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
