// A real X11 screen, read through xcb: with MIT-SHM when the server has it
// (the server writes the picture into a segment shared with us), with plain
// GetImage otherwise. The root window's visual must be TrueColor, depth 24
// or 32, 8 bits per colour, in 24- or 32-bit pixels.
//
// The screen's size is the device world's display mode while the screen is
// grabbed: opening it and every change of its size seen by Size() or Grab()
// set the mode, so EnumDisplaySettingsW reports what the source delivers.
#pragma once

#include "winport/x11_shm_segment.h"

#include "components/desktop/screen_grabber.h"

#include <mutex>
#include <string>
#include <vector>

struct xcb_connection_t;
struct xcb_get_image_reply_t;

namespace desktop {

class X11Screen : public ScreenGrabber {
public:
    // The screen `display` names (an X display name such as ":1"); null,
    // with the reason in `why`, when it cannot be opened or its pixels are
    // of another format. `sharedMemory` false reads with GetImage even where
    // the server has MIT-SHM.
    static std::unique_ptr<X11Screen> Open(const char* display, bool sharedMemory, std::string* why);
    ~X11Screen() override;

    ScreenSize Size() override;
    GrabResult Grab(int64_t index, BYTE* out, size_t capacity, ScreenSize* grabbed) override;
    // Whether pictures come through a shared segment (false after a segment
    // could not be made: the screen then falls back to GetImage).
    bool UsesSharedMemory();

private:
    X11Screen() = default;
    // Caller holds mutex_.
    ScreenSize QuerySizeLocked();
    // The picture as the server sends it: rows top-down, rowBytes apart,
    // in the shared segment or in the plain reply kept in `keep`.
    const BYTE* FetchLocked(ScreenSize size, winport::XcbReply<xcb_get_image_reply_t>* keep);

    std::mutex mutex_;
    xcb_connection_t* connection_ = nullptr;
    uint32_t root_ = 0;
    int pixelBytes_ = 4;  // 3 or 4
    int scanlinePad_ = 32;  // bits
    bool sharedMemory_ = false;
    winport::X11ShmSegment segment_;
    ScreenSize known_;  // last size given to the device world
};

}  // namespace desktop
