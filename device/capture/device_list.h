// Device lists for the host's menus: cameras (the video input category),
// microphones and loudspeakers (the active audio endpoints of one direction)
// into the host's DeviceSource records, whose strings hold 256 wide
// characters each.
#pragma once

#include "api/orvane.h"
#include "winport/audio/mmdevice.h"

// kind 0 cameras, 1 microphones, 2 loudspeakers. *count is the capacity on
// entry and the number of devices accounted for on return.
HRESULT GetDeviceList(int kind, DeviceSource* list, int* count);
HRESULT GetVideoInputList(DeviceSource* list, int capacity, int* count);
HRESULT GetAudioEndpointList(EDataFlow flow, DeviceSource* list, int capacity, int* count);
// One string property of an endpoint into a 256-character buffer; false
// when it cannot be read or does not fit (the buffer then holds it cut).
bool GetEndpointProp(const PROPERTYKEY& key, IMMDeviceCollection* endpoints, int index, wchar_t* buffer);
