// The engine's one log call: the settings and log library's printf-style line.
#pragma once

#include "libs/hostdb/hostdb.h"
