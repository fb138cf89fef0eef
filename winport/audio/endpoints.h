// Inside winport: the world's audio devices as endpoints of one flow.
#pragma once

#include "winport/audio/mmdevice.h"

#include <string>
#include <vector>

namespace winport {

struct AudioEndpointInfo {
    std::wstring name;      // friendly name
    std::wstring guidText;  // endpoint GUID property, as the world gives it
    DWORD state;
};

// In the world's order: loudspeakers for eRender, microphones for eCapture.
std::vector<AudioEndpointInfo> ListAudioEndpoints(EDataFlow flow);

}  // namespace winport
