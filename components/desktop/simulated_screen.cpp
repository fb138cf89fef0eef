/*
 * Grabs by having the device world draw its desktop picture.
 */
#include "components/desktop/simulated_screen.h"

#include "winport/sim/desktop_picture.h"
#include "winport/sim/world.h"

namespace desktop {

ScreenSize SimulatedScreen::Size() {
    const winport::sim::Display display = winport::sim::GetDisplay();
    return {static_cast<LONG>(display.width), static_cast<LONG>(display.height)};
}

GrabResult SimulatedScreen::Grab(int64_t index, BYTE* out, size_t capacity, ScreenSize* grabbed) {
    *grabbed = Size();
    // The size is read anew for each picture, so a mode change shows up in the next grab; a failed
    // drawing counts as Missed, not Lost.
    return winport::sim::DrawDesktopPicture(grabbed->width, grabbed->height, index, out, capacity)
               ? GrabResult::Picture
               : GrabResult::Missed;
}

}  // namespace desktop
