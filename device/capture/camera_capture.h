// The camera capture. Its frames reach the frame pipeline through
// OnCameraFrame on the camera's frame path state, under g_CameraFrameLock.
#pragma once

#include "winport/kernel.h"

// Guards the camera's frame path state and its frame-rate meter.
extern CRITICAL_SECTION g_CameraFrameLock;

class CCameraCapture {
public:
    // The camera's FrameFunction: the frame pipeline, then the meter.
    static int OnCameraFrame(BYTE* rgb24, LONG bytes, void* user);
};
