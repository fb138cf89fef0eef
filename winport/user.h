// Windows of the host and of the desktop, and the display mode. Each window has
// a client area of 32-bit pixels (0x00RRGGBB, rows top-down) that renderers draw
// into and that tests and hosts read back.
#pragma once

#include "winport/base.h"

#include <cstdint>
#include <functional>
#include <vector>

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;

inline constexpr DWORD ENUM_CURRENT_SETTINGS = 0xFFFFFFFFu;

struct DEVMODEW {
    DWORD dmSize;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFrequency;
};

// The display mode; only ENUM_CURRENT_SETTINGS on the primary display (null name) is known.
// It is the simulated display's (1920x1080 unless changed), or, once a desktop
// source has opened the X11 screen that DISPLAY names, that screen's size.
BOOL EnumDisplaySettingsW(LPCWSTR deviceName, DWORD modeNum, DEVMODEW* devMode);

// The desktop's window: its client area is the display mode's size.
HWND GetDesktopWindow();

BOOL IsWindow(HWND window);
BOOL IsWindowVisible(HWND window);
BOOL GetClientRect(HWND window, RECT* rect);

// Returns whether the window was visible before.
BOOL ShowWindow(HWND window, int command);

namespace winport {

// A top-level window of a host, hidden, with a black client area of the given size.
HWND CreateHostWindow(int clientWidth, int clientHeight);
// A window standing for the host's X11 window `window` on `display` (an X
// display name; null: DISPLAY): visible, its client size the X11 window's,
// every picture painted into it put into the X11 window. Null, logged, when
// the window cannot be reached or shows pixels of another format.
HWND WrapX11Window(const char* display, uint32_t window);
// Whether pictures reach a wrapped window through MIT-SHM.
BOOL X11WindowUsesSharedMemory(HWND window);
// Forgets the window (a wrapped X11 window itself stays the host's).
void DestroyHostWindow(HWND window);
// A wrapped window asks the X server for the new size too.
BOOL ResizeHostWindow(HWND window, int clientWidth, int clientHeight);

// Changes the display mode that EnumDisplaySettingsW reports (a desktop source
// reading a real screen sets it to that screen's size, and again when it changes).
void SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel = 32, DWORD frequency = 60);

struct WindowPixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // width * height, rows top-down
};

// A copy of the client area (0x00RRGGBB); empty for an unknown window.
WindowPixels ReadWindowPixels(HWND window);

// Runs `paint` on the client area under the window's lock. The pixels are
// width * height values, rows top-down, followed by kPaintSlack more that a
// painter may write past its last row; the top byte of each is the painter's
// to leave as it likes (ReadWindowPixels answers it as 0). False for an
// unknown window.
inline constexpr size_t kPaintSlack = 64;
BOOL PaintWindow(HWND window, const std::function<void(uint32_t* pixels, int width, int height)>& paint);

}  // namespace winport
