// The calls on a Video4Linux2 device that its listing and its streaming
// share, and what a failed call's error number means.
#pragma once

#include "winport/base.h"

#include <linux/videodev2.h>

#include <string>

namespace winport::v4l2 {

// Opens the node through libv4l2: with its conversions (the formats it makes
// of the camera's own offered beside them) or without (the camera's own
// formats passed through untouched). -1 with errno when it cannot.
int OpenDevice(const std::string& node, bool converting);

// v4l2_ioctl, again when a signal broke in.
int Ioctl(int fd, unsigned long request, void* argument);

// The node's own capabilities where the driver reports them apart.
uint32_t OfferedCaps(const v4l2_capability& caps);

// The device is gone for good (unplugged).
bool LostError(int error);

// Logs a failed call as what it is (gone, in use by another program, not
// permitted, or another failure) and answers the matching result:
// HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED), HRESULT_FROM_WIN32(ERROR_BUSY),
// E_ACCESSDENIED or E_FAIL.
HRESULT LogDeviceError(const std::string& node, const char* call, int error);

}  // namespace winport::v4l2
