// The C names of the host's window calls.
#include "winport/orvane_window.h"

#include "winport/user.h"

#include <algorithm>

extern "C" {

HWND OrvaneWindow_Create(int width, int height) {
    // Negative sizes stop here and never reach the host window code; zero is let through.
    if (width < 0 || height < 0) return nullptr;
    return winport::CreateHostWindow(width, height);
}

HWND OrvaneWindow_WrapX11(const char* display, uint32_t window) { return winport::WrapX11Window(display, window); }

// The desktop's window stays (DestroyHostWindow keeps it).
void OrvaneWindow_Destroy(HWND window) { winport::DestroyHostWindow(window); }

int OrvaneWindow_Resize(HWND window, int width, int height) {
    if (width < 0 || height < 0) return 0;
    return winport::ResizeHostWindow(window, width, height) ? 1 : 0;
}

int OrvaneWindow_GetSize(HWND window, int* width, int* height) {
    RECT client{};
    if (!GetClientRect(window, &client)) return 0;
    // A client rectangle starts at 0,0, so its right and bottom edges are the width and height.
    if (width) *width = client.right;
    if (height) *height = client.bottom;
    return 1;
}

long OrvaneWindow_ReadPixels(HWND window, uint32_t* pixels, long capacity, int* width, int* height) {
    // Tells an unknown window (-1) from a known one that holds no pixels (0).
    if (!IsWindow(window)) return -1;
    // One snapshot supplies size, count and pixels, so they agree even if the window is resized
    // meanwhile.
    const winport::WindowPixels shown = winport::ReadWindowPixels(window);
    if (width) *width = shown.width;
    if (height) *height = shown.height;
    const long count = long(shown.pixels.size());
    // All or nothing: 12 pixels with room for 10 copy none and return 12.
    if (pixels && count <= capacity) std::copy(shown.pixels.begin(), shown.pixels.end(), pixels);
    return count;
}

}  // extern "C"
