// The video source of the call: the camera, or the desktop while a desktop
// capture exists, and the switch between them.
#pragma once

// Whether the desktop is the source, read under g_ScreenCaptureLock.
bool DeviceCont_desktopIsSource();
void DeviceCont_changeVideoSource();
int DeviceCont_changeVideoSourceEx(int mode);
