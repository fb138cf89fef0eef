/*
 * Computes the picture size in bytes and picks the screen to grab, falling back to the simulated
 * display.
 */
#include "components/desktop/screen_grabber.h"

#include "components/desktop/simulated_screen.h"
#include "components/desktop/x11_screen.h"
#include "winport/kernel.h"

#include <cstdlib>
#include <string>

namespace desktop {

size_t PictureBytes(ScreenSize size) {
    if (size.width <= 0 || size.height <= 0) return 0;
    // The remainder of width by 4 is exactly the padding: width 5 gives 15 + 1 = 16 bytes, width 6
    // gives 18 + 2 = 20.
    return (size_t(size.width) * 3 + size_t(size.width) % 4) * size_t(size.height);
}

std::unique_ptr<ScreenGrabber> OpenScreenGrabber() {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) {
        std::string why;
        if (auto screen = X11Screen::Open(display, true, &why)) return screen;
        OutputDebugStringA(("[desktop] the X screen '" + std::string(display) + "' " + why +
                            "; grabbing the simulated display\n").c_str());
    }
    return std::make_unique<SimulatedScreen>();
}

}  // namespace desktop
