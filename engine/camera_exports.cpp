// Camera selection and the switch between camera and desktop. This engine has
// no camera or desktop capture yet, so each answers as without a camera object.
#include "api/orvane.h"

extern "C" {

int SetVideoDeviceSource(DeviceSource*) { return -1; }
int SetVideoDeviceSourceWithHWND(HWND, DeviceSource*) { return -1; }
void ChangeVideoSource(void) {}
int ChangeVideoSourceEx(int) { return -1; }
int ResizeSelfViewWindow(void) { return -10; }

}  // extern "C"
