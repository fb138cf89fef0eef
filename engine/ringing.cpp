#include "engine/ringing.h"

#include "engine/module.h"
#include "platform/worker_thread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

BYTE* g_RingSound = nullptr;
HANDLE g_RingingThread = nullptr;
std::atomic<bool> g_RingFlag{false};

namespace {
constexpr long kWaveHeaderBytes = 44;
constexpr size_t kRingFrames = 102268;  // 4-byte stereo frames read at most
}  // namespace

int DeviceCont_loadRingSound() {
    // A repeated load refills the buffer it made before.
    if (!g_RingSound) g_RingSound = static_cast<BYTE*>(std::malloc(kRingSoundBytes));
    if (!g_RingSound) return -1;
    std::memset(g_RingSound, 0, kRingSoundBytes);
    FILE* file = std::fopen("ring_normal.wav", "rb");
    if (file) {
        // The canonical header is skipped unread; a short file leaves silence.
        if (std::fseek(file, kWaveHeaderBytes, SEEK_SET) == 0) std::fread(g_RingSound, 4, kRingFrames, file);
        std::fclose(file);
    }
    return 0;
}

void DeviceCont_freeRingSound() {
    std::free(g_RingSound);
    g_RingSound = nullptr;
}

void DeviceCont_stopAudioTest() {
    EnterCriticalSection(&g_AudioRenderLock);
    if (g_RingingThread) {
        g_RingFlag = false;
        HANDLE thread = g_RingingThread;
        LeaveCriticalSection(&g_AudioRenderLock);
        platform::StopWorkerThread(&thread, 5000, "[DevCtrl] - Forcefully closed Ringing Thread.");
        EnterCriticalSection(&g_AudioRenderLock);
        g_RingingThread = nullptr;
    }
    LeaveCriticalSection(&g_AudioRenderLock);
}

int DeviceCont_stopRinging() {
    DeviceCont_stopAudioTest();
    return 0;
}
