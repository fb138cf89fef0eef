// The simulated display: its moving picture at the size of the device
// world's display mode, which tests and hosts change while it runs.
#pragma once

#include "components/desktop/screen_grabber.h"

namespace desktop {

class SimulatedScreen : public ScreenGrabber {
public:
    ScreenSize Size() override;
    GrabResult Grab(int64_t index, BYTE* out, size_t capacity, ScreenSize* grabbed) override;
};

}  // namespace desktop
