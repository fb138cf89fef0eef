#include "device/capture/camera_capture.h"

#include "device/image/frame_pipeline.h"
#include "device/image/frame_rate_meter.h"

CRITICAL_SECTION g_CameraFrameLock;

int CCameraCapture::OnCameraFrame(BYTE* rgb24, LONG bytes, void* user) {
    EnterCriticalSection(&g_CameraFrameLock);
    int result = RunFramePipeline(FrameSource::Camera, &g_CameraFramePath, rgb24, bytes, user);
    if (result == 0 && g_CameraFrameRateMeter) g_CameraFrameRateMeter->OnFrame();
    LeaveCriticalSection(&g_CameraFrameLock);
    return result;
}
