// Which device world stands behind the platform interfaces: the simulated one
// (the default) or the machine's own devices, chosen by ORVANE_DEVICES=system
// or by a line `system` in the device-world file ORVANE_DEVICES names.
#pragma once

namespace winport::sim {

// Asked afresh at each call, so a test may switch worlds between enumerations.
bool SystemDevices();

}  // namespace winport::sim
