// The library's load and unload hook: process attach and detach.
#include "components/component_classes.h"
#include "engine/module.h"

namespace {

// The separate components come installed with the library.
__attribute__((constructor)) void OnProcessAttach() {
    RegisterComponentClasses();
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void OnProcessDetach() { DllMain(nullptr, DLL_PROCESS_DETACH, nullptr); }

}  // namespace
