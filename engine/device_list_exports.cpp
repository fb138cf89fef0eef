// The device-list exports: each forwards to the device lists with its kind.
#include "api/orvane.h"
#include "device/capture/device_list.h"

extern "C" {

int32_t Orvane_getVideoCaptureDeviceList(DeviceSource* list, int* count) { return GetDeviceList(0, list, count); }
int32_t Orvane_getAudioCaptureDeviceList(DeviceSource* list, int* count) { return GetDeviceList(1, list, count); }
int32_t Orvane_getAudioRenderDeviceList(DeviceSource* list, int* count) { return GetDeviceList(2, list, count); }

}  // extern "C"
