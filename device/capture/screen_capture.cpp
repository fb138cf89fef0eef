#include "device/capture/screen_capture.h"

#include "device/image/frame_pipeline.h"

int CScreenCapture::OnScreenFrame(BYTE* rgb24, LONG bytes, void* user) {
    return RunFramePipeline(FrameSource::Desktop, &g_ScreenFramePath, rgb24, bytes, user);
}
