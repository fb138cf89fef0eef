#include "winport/system_devices.h"

#include "winport/sim/world.h"

namespace winport::sim {

bool SystemDevices() { return UsesSystemDevices(); }

}  // namespace winport::sim
