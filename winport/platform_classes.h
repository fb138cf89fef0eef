// Inside winport: the platform's own classes and interface names, put into
// the class table and the name list on first use.
#pragma once

#include "winport/com.h"

namespace winport::detail {

void RegisterPlatformClasses();
void AddPlatformClass(REFCLSID clsid, ClassFactory factory);
void NamePlatformInterfaces();

}  // namespace winport::detail
