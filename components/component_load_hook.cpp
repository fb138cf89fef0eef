// Installs the components when their library loads.
#include "components/component_classes.h"

namespace {

__attribute__((constructor)) void OnComponentsLoad() { RegisterComponentClasses(); }

}  // namespace
