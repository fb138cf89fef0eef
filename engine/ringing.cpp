#include "engine/ringing.h"

#include "device/render/audio_render.h"
#include "engine/audio_devices.h"
#include "engine/module.h"
#include "platform/log.h"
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
constexpr int kRingCellBytes = 102268;  // the part of the sound that loops

unsigned RingingThread(void*) {
    EnterCriticalSection(&g_AudioRenderLock);
    if (!g_AudioRender) {
        LeaveCriticalSection(&g_AudioRenderLock);
        return 0;
    }
    const short* sound = reinterpret_cast<const short*>(g_RingSound);
    g_AudioRender->WriteSound(&sound);
    g_AudioRender->Play();
    LeaveCriticalSection(&g_AudioRenderLock);
    // The render loops the cell by itself; the thread only holds until stopped.
    while (g_RingFlag) Sleep(1);
    return 0;
}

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

int DeviceCont_startAudioTest(const DeviceSource* speaker) {
    EnterCriticalSection(&g_AudioRenderLock);
    if (!g_AudioRender) g_AudioRender = new CAudioRender(2, 16, 12000, kRingCellBytes, 0, nullptr);
    if (g_AudioRender->SetDeviceSource(speaker) != 0) {
        LeaveCriticalSection(&g_AudioRenderLock);
        DataBaseLog_Printf("[DevCtrl] AudioRender[L.%d] SetDeviceSource failed.", 1016);
        return -5;
    }
    LeaveCriticalSection(&g_AudioRenderLock);
    DeviceCont_setSpeakersVolume(g_SpeakersVolume);

    EnterCriticalSection(&g_AudioRenderLock);
    g_RingFlag = true;
    g_RingingThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, RingingThread, nullptr, 0, nullptr));
    int result = g_RingingThread ? 0 : E_FAIL;
    LeaveCriticalSection(&g_AudioRenderLock);
    return result;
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
        if (g_AudioRender) g_AudioRender->Stop();
    }
    LeaveCriticalSection(&g_AudioRenderLock);
}

int DeviceCont_startRinging() {
    DeviceCont_stopAudioTest();
    int result = DeviceCont_startAudioTest(g_SpeakersSource);
    if (result == 0 && g_SpeakersMuted == 1) DeviceCont_muteSpeaker();
    return result;
}

int DeviceCont_stopRinging() {
    DeviceCont_stopAudioTest();
    return 0;
}

extern "C" {
int Orvane_startRinging(void) { return DeviceCont_startRinging(); }
int Orvane_stopRinging(void) { return DeviceCont_stopRinging(); }
int StartAudioTestEx(DeviceSource* loudspeaker, int) { return DeviceCont_startAudioTest(loudspeaker); }
void StopAudioTest(void) { DeviceCont_stopAudioTest(); }
}
