// What the desktop-capture source grabs its pictures from: a real X11 screen
// when the environment variable DISPLAY names one that can be opened, else
// the simulated display of the device world.
#pragma once

#include "winport/base.h"

#include <cstddef>
#include <memory>

namespace desktop {

struct ScreenSize {
    LONG width = 0;
    LONG height = 0;
};

// Bytes of one picture: rows of 3 x width bytes padded to a multiple of 4.
size_t PictureBytes(ScreenSize size);

enum class GrabResult {
    Picture,  // the picture was written
    Missed,   // none this time: it would not fit, or the screen changed under the read
    Lost,     // the screen cannot be read any more
};

class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;
    // The size of the screen's current mode.
    virtual ScreenSize Size() = 0;
    // Picture `index` of the screen as it is now, at its current size:
    // blue, green, red, rows bottom-up, padded as PictureBytes says, into
    // `out`, which holds `capacity` bytes. Writes the size grabbed.
    virtual GrabResult Grab(int64_t index, BYTE* out, size_t capacity, ScreenSize* grabbed) = 0;
};

// The X11 screen that DISPLAY names when it can be opened and shows 24- or
// 32-bit TrueColor, else the simulated display.
std::unique_ptr<ScreenGrabber> OpenScreenGrabber();

}  // namespace desktop
