#include "engine/video_source.h"

#include "api/orvane.h"
#include "codec/video_encoding_path.h"
#include "device/capture/camera_capture.h"
#include "device/capture/screen_capture.h"
#include "engine/module.h"
#include "engine/sender_stream.h"
#include "engine/stream_control.h"

#include <new>

namespace {

// The camera runs for its self view; the still picture only while an encoder
// takes its frames.
void StartCameraIfItShows() {
    if (g_CameraCapture && (CodecCont_isVideoEncoderOpen() || !g_CameraCapture->IsMuteSource()))
        g_CameraCapture->Start();
}

// The encoder is reopened for the new source only while a sender stream runs
// (its encoder is open): a stopped stream's saved record and callback are
// not the host's any more. 0, or -1 when the new source's encoder did not open.
int SwitchSource() {
    EnterCriticalSection(&g_ScreenCaptureLock);
    CScreenCapture* desktop = g_ScreenCapture;
    g_ScreenCapture = nullptr;
    LeaveCriticalSection(&g_ScreenCaptureLock);
    const bool sending = CodecCont_isVideoEncoderOpen();

    if (desktop) {
        desktop->Stop();
        delete desktop;
        if (sending) {
            CodecCont_closeVideoEncoder();
            g_SavedVideoParams.sourceKind = 1;
            if (CodecCont_openVideoEncoder(&g_SavedVideoParams) != 0) return -1;
        }
        StartCameraIfItShows();
        return 0;
    }

    if (g_CameraCapture) g_CameraCapture->Pause();
    if (sending) {
        CodecCont_closeVideoEncoder();
        g_SavedVideoParams.sourceKind = 2;
        VideoEncodeParams desktopParams = g_SavedVideoParams;
        desktopParams.width = 1280;
        desktopParams.height = 720;
        if (CodecCont_openVideoEncoder(&desktopParams) != 0) return -1;
    }
    desktop = new (std::nothrow) CScreenCapture(CodecCont_encodeCameraVideo, 0, 1280, 720, g_CaptureFps);
    if (desktop) {
        desktop->CreateGraph();
        // Without a sender the desktop waits for the next sender start.
        if (sending) desktop->Start();
    }
    EnterCriticalSection(&g_ScreenCaptureLock);
    g_ScreenCapture = desktop;
    LeaveCriticalSection(&g_ScreenCaptureLock);
    return 0;
}

}  // namespace

bool DeviceCont_desktopIsSource() {
    EnterCriticalSection(&g_ScreenCaptureLock);
    const bool desktop = g_ScreenCapture != nullptr;
    LeaveCriticalSection(&g_ScreenCaptureLock);
    return desktop;
}

void DeviceCont_changeVideoSource() { SwitchSource(); }

int DeviceCont_changeVideoSourceEx(int mode) {
    if (mode != 0 && mode != 1) return -1;
    const bool desktop = DeviceCont_desktopIsSource();
    if ((mode == 0) == desktop) return 0;  // already the source
    return SwitchSource();
}

extern "C" {

void ChangeVideoSource(void) {
    stream_control::Run([] {
        DeviceCont_changeVideoSource();
        return 0;
    });
}

int ChangeVideoSourceEx(int mode) {
    if (mode != 0 && mode != 1) return -1;
    return stream_control::Run([mode] { return DeviceCont_changeVideoSourceEx(mode); });
}

}  // extern "C"
