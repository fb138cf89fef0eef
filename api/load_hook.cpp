// The library's load and unload hook: process attach and detach.
#include "engine/module.h"

namespace {

__attribute__((constructor)) void OnProcessAttach() { DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr); }

__attribute__((destructor)) void OnProcessDetach() { DllMain(nullptr, DLL_PROCESS_DETACH, nullptr); }

}  // namespace
