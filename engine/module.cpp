#include "engine/module.h"

#include "codec/audio_path.h"
#include "codec/codec_container.h"
#include "codec/video_decoding_path.h"
#include "codec/video_encoding_path.h"
#include "device/capture/audio_capture.h"
#include "device/capture/camera_capture.h"
#include "device/capture/screen_capture.h"
#include "device/render/audio_render.h"
#include "engine/audio_devices.h"
#include "engine/echo_canceller.h"
#include "engine/ringing.h"
#include "engine/stream_control.h"
#include "platform/host_callback.h"
#include "platform/log.h"
#include "platform/settings.h"

#include <atomic>
#include <cstdlib>
#include <cwchar>

int32_t g_ReadyToken = 0;
int32_t g_CaptureWidth = 0;
int32_t g_CaptureHeight = 0;
int32_t g_CaptureFps = 0;
DWORD g_WorkerJoinMs = 5000;

CRITICAL_SECTION g_ScreenCaptureLock;
CRITICAL_SECTION g_AudioCaptureLock;
CRITICAL_SECTION g_AudioRenderLock;
CRITICAL_SECTION g_SpeexProcessorLock;
CRITICAL_SECTION g_SendZeroValueLock;

namespace {

// The silence-thread lock lives with the others: a sender start made ready by
// Orvane_init alone, and a stop after StopDevCtl, use it too.
CRITICAL_SECTION* const kDeviceLocks[] = {&g_ScreenCaptureLock, &g_AudioCaptureLock, &g_AudioRenderLock,
                                          &g_SpeexProcessorLock, &g_SendZeroValueLock};

void CreateLock(CRITICAL_SECTION* lock) { InitializeCriticalSectionEx(lock, 0, CRITICAL_SECTION_NO_DEBUG_INFO); }

void SetDefaultCaptureFormat(int fps) {
    g_CaptureWidth = 1280;
    g_CaptureHeight = 720;
    g_CaptureFps = fps;
}

// Each object is taken out of its global under its lock and destroyed after
// the lock is left. Capture and render are not stopped first and their share of
// the canceller is not released: the canceller goes with them.
template <class T>
void DestroyTakenOut(CRITICAL_SECTION* lock, T*& global) {
    EnterCriticalSection(lock);
    T* taken = global;
    global = nullptr;
    LeaveCriticalSection(lock);
    delete taken;
}

// The ringing and silence threads are stopped before the objects they use go.
void DestroyDeviceObjects() {
    DeviceCont_stopAudioTest();
    DeviceCont_stopSendZeroValueThread();
    // The camera guards itself: no module lock.
    CCameraCapture* camera = g_CameraCapture;
    g_CameraCapture = nullptr;
    delete camera;
    DestroyTakenOut(&g_AudioCaptureLock, g_AudioCapture);
    DestroyTakenOut(&g_AudioRenderLock, g_AudioRender);
    DeviceCont_destroyEchoCanceller();
    DestroyTakenOut(&g_ScreenCaptureLock, g_ScreenCapture);
}

int StartDeviceControl(int token) {
    if (token != 0) g_ReadyToken = token;
    int result = DeviceCont_loadRingSound();
    SetDefaultCaptureFormat(30);
    return result;
}

void StopDeviceControl() {
    DestroyDeviceObjects();
    DeviceCont_freeRingSound();
    DeviceCont_freeDeviceChoices();
    g_ReadyToken = 0;
}

int InitCodecControl(int token) {
    if (g_ReadyToken == 0 && token != 0) g_ReadyToken = token;
    int result = CodecCont_init();
    if (result != 0) {
        DataBaseLog_Printf("Orvane_init[L.%d] CodecCont_init failed (ret %X).", 1120, unsigned(result));
        return -1;
    }
    DataBaseLog_Printf("Orvane_init[L.%d] CodecCont_init OK.", 1123);
    SetDefaultCaptureFormat(30);
    int maxFps = 0;
    if (platform::ReadSettingInt("//Device/Video/MaxFps", &maxFps)) g_CaptureFps = maxFps > 0 ? maxFps : 30;
    DataBaseLog_Printf("Orvane_init[L.%d] width=%d height=%d fps=%d", 1137, g_CaptureWidth, g_CaptureHeight,
                       g_CaptureFps);
    return 0;
}

int UninitCodecControl() {
    if (CodecCont_uninit() != 0) DataBaseLog_Printf("Orvane_uninit[L.%d] CodecCont_uninit failed.", 1151);
    DeviceCont_stopRinging();
    return 0;
}

// The stop runs once per attach: at process exit the exit handler runs it
// first and the detach after it, at an unload the other way round.
std::atomic<bool> g_Stopped{false};
// Whether the stop ran its teardown; one asked inside a callback may not.
std::atomic<bool> g_TornDown{false};

}  // namespace

void Module_stopEverything() {
    if (g_Stopped.exchange(true)) return;
    // Never queued, inside a callback too: the host exits or unloads there,
    // and nothing of ours may run once the code or the objects below are gone
    // (the capture's streaming thread would enter a deleted lock). What a host
    // that never stopped made is freed.
    g_TornDown = stream_control::RunTeardown([] {
        g_WorkerJoinMs = INFINITE;
        StopDeviceControl();
        CodecCont_closeVideoEncoder();
        CodecCont_closeVideoDecoderSub();
        CodecCont_closeVideoDecoder();
        CodecCont_closeAudioEncoder();
        CodecCont_closeAudioDecoder();
        CodecCont_uninit();
    });
}

BOOL DllMain(HMODULE, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) {
        CodecCont_initCriticalSections();
        for (CRITICAL_SECTION* lock : kDeviceLocks) CreateLock(lock);
        g_Stopped = false;
        g_TornDown = false;
        stream_control::Attach(Module_stopEverything);
    } else if (reason == DLL_PROCESS_DETACH) {
        Module_stopEverything();
        // A thread left running after a missed join (it keeps the module
        // loaded), the host's callback this runs in (the host exits from
        // there) or a teardown that could not run may still take these locks:
        // they stay.
        if (!g_TornDown || platform::InsideHostCallback() || winport::ThreadsLeftRunning() > 0) return TRUE;
        stream_control::Release();
        for (int i = int(std::size(kDeviceLocks)) - 1; i >= 0; --i) DeleteCriticalSection(kDeviceLocks[i]);
        CodecCont_deleteCriticalSections();
    }
    return TRUE;
}

extern "C" int StartDevCtl(int token) {
    return stream_control::Run([token] { return StartDeviceControl(token); });
}

extern "C" void StopDevCtl() {
    stream_control::Run([] {
        StopDeviceControl();
        return 0;
    });
}

extern "C" int Orvane_init(int token) {
    return stream_control::Run([token] { return InitCodecControl(token); });
}

extern "C" int Orvane_uninit() { return stream_control::Run(UninitCodecControl); }

extern "C" char* GetChar(const wchar_t* text, int count) {
    if (count <= 0 || !text) return nullptr;
    size_t capacity = size_t(count) * 4;
    char* buffer = static_cast<char*>(std::malloc(capacity));
    if (!buffer) return nullptr;
    // At most count bytes of text and the terminator, cut at a character;
    // a character the locale cannot express becomes '?'.
    size_t limit = size_t(count) + 1 < capacity ? size_t(count) + 1 : capacity;
    size_t used = 0;
    std::mbstate_t state{};
    char piece[16];
    for (const wchar_t* p = text; *p; ++p) {
        size_t n = std::wcrtomb(piece, *p, &state);
        if (n == size_t(-1)) {
            piece[0] = '?';
            n = 1;
            state = std::mbstate_t{};
        }
        if (used + n + 1 > limit) break;
        for (size_t i = 0; i < n; ++i) buffer[used++] = piece[i];
    }
    buffer[used] = '\0';
    return buffer;
}

extern "C" void FreeCharBuf(char** buffer) {
    if (buffer && *buffer) {
        std::free(*buffer);
        *buffer = nullptr;
    }
}

