// Failure injection: any step of the stand-in that the engine checks can be
// made to answer a chosen HRESULT on request.
//
// Steps are named "Interface::Method" ("IGraphBuilder::Connect",
// "IMediaControl::Run", "IAMStreamConfig::SetFormat", "IMoniker::BindToStorage"),
// "QueryInterface(IName)" for an interface query of a winport object
// ("QueryInterface(IMediaControl)"), and "CoCreateInstance" for object creation
// (a test can also put a failing class in the table, see com.h).
//
//     winport::sim::FailNext("IGraphBuilder::Connect", VFW_E_CANNOT_CONNECT);
//
// A failing code makes the call do nothing and answer it. A success code
// other than S_OK (S_FALSE) lets the call do its work and then answer that
// code, as a platform call that reports a pending transition does.
#pragma once

#include "winport/base.h"

#include <string>

namespace winport::sim {

// The next `times` calls of `step`, after `skip` calls that run normally,
// answer hr. times < 0: every call from then on.
void FailNext(const std::string& step, HRESULT hr, int times = 1, int skip = 0);
// Forgets every armed failure.
void ClearFaults();

// Used by the stand-in at each named step: S_OK when nothing is armed,
// else the armed code (consumed).
HRESULT InjectedResult(const char* step);
// The armed result of "QueryInterface(IName)" for iid.
HRESULT InjectedQueryResult(REFIID iid);
// What a step that did its work answers: its own failure, else an armed
// success code, else its own result.
inline HRESULT StepResult(HRESULT injected, HRESULT actual) {
    if (FAILED(actual) || injected == S_OK) return actual;
    return injected;
}

}  // namespace winport::sim
