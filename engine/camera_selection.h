// Camera selection and the self-view window.
#pragma once

#include "api/orvane.h"

// The host's self-view window; null until SetVideoDeviceSourceWithHWND.
extern HWND g_SelfViewWindow;

int DeviceCont_setVideoDeviceSource(const DeviceSource* camera);
int DeviceCont_setVideoDeviceSourceWithHWND(HWND window, const DeviceSource* camera);
