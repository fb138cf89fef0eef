// A host's X11 window that a winport window stands for: its size is asked of
// the server, and every picture painted into the winport window is put into
// it, through a segment shared with the server (MIT-SHM) where the server has
// that extension, with plain PutImage requests otherwise. The window's visual
// must be TrueColor, depth 24 or 32, in 32-bit LSB-first pixels 0x00RRGGBB.
#pragma once

#include "winport/x11_shm_segment.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace winport {

class X11Window {
public:
    // The window `window` on the display `display` names (null: DISPLAY);
    // null, with the reason in `why`, when it cannot be reached or shows
    // pixels of another format.
    static std::unique_ptr<X11Window> Open(const char* display, uint32_t window, std::string* why);
    ~X11Window();
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    // The window's size now; false once the window is gone.
    bool Size(int* width, int* height);
    // Puts width x height pixels (rows top-down) at the window's top left;
    // false when the server refused them (the window is gone).
    bool Put(const uint32_t* pixels, int width, int height);
    // Asks the server for a new size of the window.
    void Resize(int width, int height);
    // Whether pictures go through a shared segment.
    bool UsesSharedMemory() const { return shared_memory_; }

private:
    X11Window() = default;
    // Send the picture Put has copied into the segment or plain_.
    bool PutShared(int width, int height);
    bool PutPlain(int width, int height);

    xcb_connection_t* connection_ = nullptr;
    uint32_t window_ = 0;
    uint32_t gc_ = 0;
    uint8_t depth_ = 24;
    bool shared_memory_ = false;
    X11ShmSegment segment_;
    std::vector<uint32_t> plain_;  // the picture for plain requests
};

}  // namespace winport
