#include "engine/ringing.h"

#include "device/common/device_text.h"
#include "device/render/audio_render.h"
#include "engine/audio_devices.h"
#include "engine/module.h"
#include "engine/stream_control.h"
#include "platform/log.h"
#include "platform/worker_thread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

BYTE* g_RingSound = nullptr;
HANDLE g_RingingThread = nullptr;
std::atomic<bool> g_RingFlag{false};

namespace {

constexpr long kWaveHeaderBytes = 44;
constexpr size_t kRingFrames = 102268;  // 4-byte stereo frames read at most
// The whole loaded sound loops; a short file leaves the rest of it silent.
constexpr int kRingCellBytes = kRingSoundBytes;

// Makes a start and a stop on two host threads take turns, so neither
// leaves a thread or a handle behind for the other. Taken before g_AudioRenderLock.
std::recursive_mutex g_RingControl;

// Each stop moves the generation on: the thread it stops ends even when a new
// ring has set g_RingFlag again in the meantime.
std::atomic<uintptr_t> g_RingGeneration{0};

unsigned RingingThread(void* generation) {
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
    while (g_RingFlag && g_RingGeneration == reinterpret_cast<uintptr_t>(generation)) Sleep(1);
    return 0;
}

// Opens the ring file only when it is a regular file: a FIFO or a device of
// that name would block or never end.
FILE* OpenRingFile() {
    int fd = open("ring_normal.wav", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb");
    if (!file) close(fd);
    return file;
}

}  // namespace

// The sound is written and freed under g_AudioRenderLock, under which the
// ringing thread hands it to the render, which keeps the pointer: a refill
// copies into the same buffer. The file is read before the lock, so that a
// slow disk never holds up the render.
int DeviceCont_loadRingSound() {
    BYTE* loaded = static_cast<BYTE*>(std::calloc(kRingSoundBytes, 1));
    if (!loaded) return -1;
    FILE* file = OpenRingFile();
    if (file) {
        // The canonical header is skipped unread; a short file leaves silence.
        if (std::fseek(file, kWaveHeaderBytes, SEEK_SET) == 0) std::fread(loaded, 4, kRingFrames, file);
        std::fclose(file);
    }
    EnterCriticalSection(&g_AudioRenderLock);
    if (!g_RingSound) g_RingSound = static_cast<BYTE*>(std::malloc(kRingSoundBytes));
    if (g_RingSound) std::memcpy(g_RingSound, loaded, kRingSoundBytes);
    const bool kept = g_RingSound != nullptr;
    LeaveCriticalSection(&g_AudioRenderLock);
    std::free(loaded);
    return kept ? 0 : -1;
}

void DeviceCont_freeRingSound() {
    EnterCriticalSection(&g_AudioRenderLock);
    std::free(g_RingSound);
    g_RingSound = nullptr;
    LeaveCriticalSection(&g_AudioRenderLock);
}

int DeviceCont_startAudioTest(const DeviceSource* speaker) {
    std::lock_guard<std::recursive_mutex> turn(g_RingControl);
    // A second start without a stop replaces the ring rather than leaking it.
    DeviceCont_stopAudioTest();
    EnterCriticalSection(&g_AudioRenderLock);
    bool made = false;
    if (!g_AudioRender) {
        g_AudioRender = new (std::nothrow) CAudioRender(2, 16, 12000, kRingCellBytes, 0, nullptr);
        made = g_AudioRender != nullptr;
    }
    if (!g_AudioRender || g_AudioRender->SetDeviceSource(speaker) != 0) {
        // A ring render without a device would make volume and mute fail
        // until the next call: the one made here goes again.
        CAudioRender* unbound = made ? g_AudioRender : nullptr;
        if (made) g_AudioRender = nullptr;
        LeaveCriticalSection(&g_AudioRenderLock);
        delete unbound;
        DataBaseLog_Printf("[DevCtrl] AudioRender[L.%d] SetDeviceSource failed.", 1016);
        return -5;
    }
    LeaveCriticalSection(&g_AudioRenderLock);
    DeviceCont_setSpeakersVolume(g_SpeakersVolume);

    EnterCriticalSection(&g_AudioRenderLock);
    g_RingFlag = true;
    g_RingingThread = reinterpret_cast<HANDLE>(_beginthreadex(
        nullptr, 0, RingingThread, reinterpret_cast<void*>(g_RingGeneration.load()), 0, nullptr));
    int result = g_RingingThread ? 0 : E_FAIL;
    LeaveCriticalSection(&g_AudioRenderLock);
    return result;
}

void DeviceCont_stopAudioTest() {
    std::lock_guard<std::recursive_mutex> turn(g_RingControl);
    EnterCriticalSection(&g_AudioRenderLock);
    HANDLE thread = g_RingingThread;
    g_RingingThread = nullptr;
    if (thread) {
        g_RingFlag = false;
        ++g_RingGeneration;
    }
    LeaveCriticalSection(&g_AudioRenderLock);
    if (!thread) return;
    platform::StopWorkerThread(&thread, g_WorkerJoinMs, "[DevCtrl] - Forcefully closed Ringing Thread.");
    EnterCriticalSection(&g_AudioRenderLock);
    if (g_AudioRender) g_AudioRender->Stop();
    LeaveCriticalSection(&g_AudioRenderLock);
}

int DeviceCont_startRinging() {
    std::lock_guard<std::recursive_mutex> turn(g_RingControl);
    // The stored choice is copied under the lock that guards its writer.
    wchar_t name[kDeviceTextChars] = {};
    wchar_t id[kDeviceTextChars] = {};
    DeviceSource speaker{0, name, id};
    EnterCriticalSection(&g_AudioRenderLock);
    bool stored = g_SpeakersSource != nullptr;
    if (stored) {
        speaker.index = g_SpeakersSource->index;
        CopyDeviceText(name, g_SpeakersSource->name);
        CopyDeviceText(id, g_SpeakersSource->id);
    }
    LeaveCriticalSection(&g_AudioRenderLock);
    int result = DeviceCont_startAudioTest(stored ? &speaker : nullptr);
    if (result == 0 && g_SpeakersMuted == 1) DeviceCont_muteSpeaker();
    return result;
}

int DeviceCont_stopRinging() {
    DeviceCont_stopAudioTest();
    return 0;
}

extern "C" {
int Orvane_startRinging(void) { return stream_control::Run(DeviceCont_startRinging); }
int Orvane_stopRinging(void) { return stream_control::Run(DeviceCont_stopRinging); }
int StartAudioTestEx(DeviceSource* loudspeaker, int) {
    stream_control::DeviceCopy copy(loudspeaker);
    return stream_control::Run([copy] { return DeviceCont_startAudioTest(copy.Get()); });
}
void StopAudioTest(void) {
    stream_control::Run([] {
        DeviceCont_stopAudioTest();
        return 0;
    });
}
}
