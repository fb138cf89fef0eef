/*
 * Tells from ORVANE_DEVICES, or from a bare `system` line in the file it names, whether the
 * machine's own devices are wanted; an unreadable file counts as no.
 */
#include "winport/system_devices.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace winport::sim {

bool SystemDevices() {
    const char* setting = std::getenv("ORVANE_DEVICES");
    if (!setting || !*setting) return false;
    if (std::strcmp(setting, "system") == 0) return true;
    std::ifstream file(setting);
    for (std::string line; std::getline(file, line);) {
        line.erase(0, line.find_first_not_of(" \t"));
        line = line.substr(0, line.find('#'));
        // On a blank line find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole line
        // is erased.
        line.erase(line.find_last_not_of(" \t\r") + 1);
        if (line == "system") return true;
    }
    return false;
}

}  // namespace winport::sim
