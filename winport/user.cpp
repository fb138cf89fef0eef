/*
 * Keeps the host's windows and the desktop in one table, each as a block of 32-bit pixels in
 * memory that callers size, show, paint and read. A handle is the address of the window object and
 * the table's key; it is looked up before it is followed, so an unknown one is answered with a
 * failure or an empty result. Painting and reading hold the table's lock just long enough to get a
 * shared pointer, then work under the window's own lock. SetDisplayMode, which holds both, takes
 * the table's first. A window standing for an X11 window takes over that window's size before a
 * paint and sends it the pixels afterwards.
 */
#include "winport/user.h"

#include "winport/kernel.h"
#include "winport/sim/world.h"
#include "winport/x11_window.h"

#include <algorithm>
#include <string>
#include <map>
#include <memory>
#include <mutex>

// The table's lock finds a window; the window's own lock guards its size and
// pixels, so painting one window never waits for another.
struct HWND__ {
    std::mutex mutex;
    int width = 0;
    int height = 0;
    bool visible = false;
    std::vector<uint32_t> pixels;
    std::unique_ptr<winport::X11Window> x11;  // the host's X11 window it stands for, if any
    bool x11_failed = false;                  // a picture was refused (logged once)
};

namespace {

// Guards g_windows and g_desktop, not what is inside a window.
std::mutex g_windows_mutex;
// The table holds one reference and a call at work on a window another, so a window destroyed
// during a paint is freed only when that paint returns.
std::map<HWND, std::shared_ptr<HWND__>> g_windows;
// Null until GetDesktopWindow is first called.
HWND g_desktop = nullptr;

// Caller holds g_windows_mutex.
HWND__* FindLocked(HWND window) {
    auto it = g_windows.find(window);
    return it == g_windows.end() ? nullptr : it->second.get();
}

// The window, kept alive while the caller uses it; null for an unknown one.
std::shared_ptr<HWND__> Find(HWND window) {
    std::lock_guard<std::mutex> lock(g_windows_mutex);
    auto it = g_windows.find(window);
    return it == g_windows.end() ? nullptr : it->second;
}

// Caller holds the window's lock (or the window is not yet shared).
void SizeLocked(HWND__* window, int width, int height) {
    // Negative sizes become 0, so the product below cannot wrap to a huge count. 1920x1080 gives
    // 2073600 values plus the 64 of slack. Everything is zeroed, so a resize leaves a black
    // picture.
    window->width = std::max(width, 0);
    window->height = std::max(height, 0);
    window->pixels.assign(size_t(window->width) * size_t(window->height) + winport::kPaintSlack, 0);
}

// A wrapped window takes the X11 window's size when that changed; false once
// the X11 window is gone. Caller holds the window's lock.
bool FollowX11SizeLocked(HWND__* window) {
    if (!window->x11) return true;
    int width = 0, height = 0;
    if (!window->x11->Size(&width, &height)) return false;
    // Only a real change goes through, because SizeLocked wipes the picture.
    if (width != window->width || height != window->height) SizeLocked(window, width, height);
    return true;
}

// Caller holds g_windows_mutex. The new window needs no lock of its own while it is filled in,
// since nobody can find it before the caller lets the table go.
HWND CreateLocked(int width, int height, bool visible) {
    auto window = std::make_shared<HWND__>();
    SizeLocked(window.get(), width, height);
    window->visible = visible;
    // Taken before the move below, which leaves `window` empty.
    HWND handle = window.get();
    g_windows[handle] = std::move(window);
    return handle;
}

}  // namespace

BOOL EnumDisplaySettingsW(LPCWSTR deviceName, DWORD modeNum, DEVMODEW* devMode) {
    if (deviceName || modeNum != ENUM_CURRENT_SETTINGS || !devMode) return FALSE;
    const winport::sim::Display display = winport::sim::GetDisplay();
    *devMode = DEVMODEW{sizeof(DEVMODEW), display.bitsPerPixel, display.width, display.height, display.frequency};
    return TRUE;
}

HWND GetDesktopWindow() {
    const winport::sim::Display display = winport::sim::GetDisplay();
    std::lock_guard<std::mutex> lock(g_windows_mutex);
    if (!g_desktop) g_desktop = CreateLocked(int(display.width), int(display.height), true);
    return g_desktop;
}

BOOL IsWindow(HWND window) {
    std::lock_guard<std::mutex> lock(g_windows_mutex);
    return FindLocked(window) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
    std::shared_ptr<HWND__> w = Find(window);
    if (!w) return FALSE;
    std::lock_guard<std::mutex> lock(w->mutex);
    return w->visible ? TRUE : FALSE;
}

// Has a side effect on a wrapped window: when the X11 window has changed size, its pixels are
// reallocated and cleared here.
BOOL GetClientRect(HWND window, RECT* rect) {
    std::shared_ptr<HWND__> w = Find(window);
    if (!w || !rect) return FALSE;
    std::lock_guard<std::mutex> lock(w->mutex);
    if (!FollowX11SizeLocked(w.get())) return FALSE;
    *rect = RECT{0, 0, w->width, w->height};
    return TRUE;
}

BOOL ShowWindow(HWND window, int command) {
    std::shared_ptr<HWND__> w = Find(window);
    if (!w) return FALSE;
    std::lock_guard<std::mutex> lock(w->mutex);
    BOOL wasVisible = w->visible ? TRUE : FALSE;
    // Any command but SW_HIDE counts as showing. Only this flag changes; a wrapped X11 window is
    // not told.
    w->visible = command != SW_HIDE;
    return wasVisible;
}

namespace winport {

HWND CreateHostWindow(int clientWidth, int clientHeight) {
    std::lock_guard<std::mutex> lock(g_windows_mutex);
    return CreateLocked(clientWidth, clientHeight, false);
}

HWND WrapX11Window(const char* display, uint32_t window) {
    std::string why;
    // Opened before the table is locked, so waiting for the X server holds up no other window's
    // lookup.
    std::unique_ptr<X11Window> x11 = X11Window::Open(display, window, &why);
    if (!x11) {
        OutputDebugStringA(("[winport] X11 window " + std::to_string(window) + " not wrapped: " + why + "\n").c_str());
        return nullptr;
    }
    int width = 0, height = 0;
    x11->Size(&width, &height);
    std::lock_guard<std::mutex> lock(g_windows_mutex);
    HWND handle = CreateLocked(width, height, true);
    // Set while the table is still locked, so nobody finds the window without its X11 side.
    g_windows[handle]->x11 = std::move(x11);
    return handle;
}

BOOL X11WindowUsesSharedMemory(HWND window) {
    std::shared_ptr<HWND__> w = Find(window);
    if (!w) return FALSE;
    std::lock_guard<std::mutex> lock(w->mutex);
    return w->x11 && w->x11->UsesSharedMemory() ? TRUE : FALSE;
}

void DestroyHostWindow(HWND window) {
    std::lock_guard<std::mutex> lock(g_windows_mutex);
    // The desktop is never erased, as g_desktop would go on handing out its handle.
    if (window != g_desktop) g_windows.erase(window);
}

BOOL ResizeHostWindow(HWND window, int clientWidth, int clientHeight) {
    std::shared_ptr<HWND__> w = Find(window);
    if (!w) return FALSE;
    std::lock_guard<std::mutex> lock(w->mutex);
    if (w->x11) w->x11->Resize(clientWidth, clientHeight);
    // The asked size applies here at once. If the X11 window ends up with another, the next
    // GetClientRect or PaintWindow takes that one over.
    SizeLocked(w.get(), clientWidth, clientHeight);
    return TRUE;
}

void SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD frequency) {
    winport::sim::SetDisplay({width, height, bitsPerPixel, frequency});
    std::lock_guard<std::mutex> lock(g_windows_mutex);
    // Without a desktop window there is nothing to resize; one created later starts from the new
    // mode.
    if (HWND__* desktop = FindLocked(g_desktop)) {
        std::lock_guard<std::mutex> windowLock(desktop->mutex);
        SizeLocked(desktop, int(width), int(height));
    }
}

WindowPixels ReadWindowPixels(HWND window) {
    WindowPixels copy;
    if (std::shared_ptr<HWND__> w = Find(window)) {
        std::lock_guard<std::mutex> lock(w->mutex);
        copy.width = w->width;
        copy.height = w->height;
        // The slack stays behind, and the mask clears the byte painters may leave dirty:
        // 0xFF102030 reads back as 0x00102030.
        copy.pixels.resize(size_t(w->width) * size_t(w->height));
        for (size_t i = 0; i < copy.pixels.size(); ++i) copy.pixels[i] = w->pixels[i] & 0x00FFFFFFu;
    }
    return copy;
}

BOOL PaintWindow(HWND window, const std::function<void(uint32_t* pixels, int width, int height)>& paint) {
    std::shared_ptr<HWND__> w = Find(window);
    if (!w) return FALSE;
    std::lock_guard<std::mutex> lock(w->mutex);
    // Comes before the paint, so that `paint` is given the X11 window's present size.
    if (!FollowX11SizeLocked(w.get())) return FALSE;
    // The window's lock is held and is not recursive, so `paint` must not call GetClientRect,
    // ReadWindowPixels or the like on this same window.
    paint(w->pixels.data(), w->width, w->height);
    if (w->x11) {
        if (!w->x11->Put(w->pixels.data(), w->width, w->height)) {
            // A refusal gives FALSE each time but is logged only the first. The painted pixels
            // stay and can still be read back.
            if (!w->x11_failed) OutputDebugStringA("[winport] X11 window refused a picture\n");
            w->x11_failed = true;
            return FALSE;
        }
    }
    return TRUE;
}

}  // namespace winport
