// Which device world stands behind the platform interfaces: the simulated
// one (the default) or the machine's own devices (ORVANE_DEVICES=system, or
// a line `system` in the device-world file).
#pragma once

namespace winport::sim {

// True when the machine's own devices replace the simulated ones.
bool SystemDevices();

}  // namespace winport::sim
