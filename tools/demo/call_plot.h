// The picture of the call: the far end (what the loudspeaker played), the
// microphone and what was sent, one above the other on one scale, shaded
// where the far end spoke alone and where both spoke, over the echo
// attenuation second by second against the 30 dB mark.
#pragma once

#include "tools/demo/echo_meter.h"

#include <string>

bool WriteCallPlot(const std::string& path, const CallMeasurement& call);
