// Inside winport: the world's audio devices as endpoints of one flow.
#pragma once

#include "winport/audio/mmdevice.h"
#include "winport/sim/faults.h"

#include <string>
#include <vector>

namespace winport {

struct AudioEndpointInfo {
    std::wstring name;      // friendly name
    std::wstring guidText;  // endpoint GUID property, as the world gives it
    DWORD state;
    std::string systemName;  // the server's device name in the system world, else empty
};

// Runs a step of the audio stand-in that tests can make fail.
template <class Work>
HRESULT Step(const char* name, Work work) {
    HRESULT injected = sim::InjectedResult(name);
    if (FAILED(injected)) return injected;
    return sim::StepResult(injected, work());
}

// In the world's order: loudspeakers for eRender, microphones for eCapture;
// in the system world, the server's sinks and sources.
std::vector<AudioEndpointInfo> ListAudioEndpoints(EDataFlow flow);

}  // namespace winport
