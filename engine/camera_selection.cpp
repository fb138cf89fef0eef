// Camera selection: the one camera capture is made by the first choice and
// started at once, so the self view shows while no call runs, unless the
// desktop is the source (the switch back to the camera starts it).
#include "engine/camera_selection.h"

#include "codec/video_encoding_path.h"
#include "device/capture/camera_capture.h"
#include "engine/module.h"
#include "engine/stream_control.h"
#include "engine/video_source.h"
#include "platform/log.h"

#include <new>

HWND g_SelfViewWindow = nullptr;

int DeviceCont_setVideoDeviceSource(const DeviceSource* camera) {
    if (!g_CameraCapture) {
        g_CameraCapture = g_SelfViewWindow ? new (std::nothrow) CCameraCapture(g_SelfViewWindow,
                                                                               CodecCont_encodeCameraVideo, 1,
                                                                               g_CaptureWidth, g_CaptureHeight,
                                                                               g_CaptureFps)
                                           : new (std::nothrow) CCameraCapture(CodecCont_encodeCameraVideo, 1,
                                                                               g_CaptureWidth, g_CaptureHeight,
                                                                               g_CaptureFps);
        if (!g_CameraCapture) {
            DataBaseLog_Printf("[DevCtrl] CameraCapture[L.%d] Create failed.", 480);
            return E_OUTOFMEMORY;
        }
        DataBaseLog_Printf("[DevCtrl] CameraCapture create OK.");
    }
    if (camera && (!camera->name || !camera->id)) return -1;
    HRESULT hr = g_CameraCapture->SetDeviceSource(camera);
    if (hr != 0) {
        DataBaseLog_Printf("[DevCtrl] CameraCapture[L.%d] SetDeviceSource failed. (L.%08x)", 493, unsigned(hr));
        return hr;
    }
    if (DeviceCont_desktopIsSource()) return 0;
    // A real camera always runs, for the self view; the still picture only
    // while an encoder takes its frames.
    if (CodecCont_isVideoEncoderOpen() || !g_CameraCapture->IsMuteSource()) {
        hr = g_CameraCapture->Start();
        if (FAILED(hr)) {
            DataBaseLog_Printf("[DevCtrl] CameraCapture[L.%d] Start failed. (L.%08x)", 511, unsigned(hr));
            return hr;
        }
    }
    return 0;
}

int DeviceCont_setVideoDeviceSourceWithHWND(HWND window, const DeviceSource* camera) {
    g_SelfViewWindow = window;
    // Handed over first: the window the host gives now is the one every camera
    // graph built from here on draws into, the still picture's time included;
    // the window it replaces may be gone.
    if (g_CameraCapture) g_CameraCapture->UseSelfViewWindow(window);
    int result = DeviceCont_setVideoDeviceSource(camera);
    if (result != 0) return result;
    return g_CameraCapture ? g_CameraCapture->SetSelfViewWindow(g_SelfViewWindow) : 0;
}

extern "C" {

int SetVideoDeviceSource(DeviceSource* camera) {
    stream_control::DeviceCopy copy(camera);
    return stream_control::Run([copy] { return DeviceCont_setVideoDeviceSource(copy.Get()); });
}

int SetVideoDeviceSourceWithHWND(HWND window, DeviceSource* camera) {
    stream_control::DeviceCopy copy(camera);
    return stream_control::Run([window, copy] { return DeviceCont_setVideoDeviceSourceWithHWND(window, copy.Get()); });
}

int ResizeSelfViewWindow(void) {
    return stream_control::Run([] {
        if (DeviceCont_desktopIsSource()) return 0;
        if (!g_CameraCapture) return -10;
        return g_CameraCapture->ResizeVideoWindow() != 0 ? -27 : 0;
    });
}

double GetSelfViewRatio() {
    double ratio = 0.0;
    stream_control::Query(
        [&ratio] {
            if (g_CameraCapture) ratio = g_CameraCapture->GetSelfViewRatio();
            return 0;
        },
        -1);
    return ratio;
}

void Orvane_SetDisconnectCamera(int32_t disconnected) {
    stream_control::Run([disconnected] {
        if (g_CameraCapture) g_CameraCapture->SetCameraDisconnected(uint8_t(disconnected & 0xFF));
        return 0;
    });
}

}  // extern "C"
