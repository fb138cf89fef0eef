/*
 * Grabs the root window of an X11 screen over xcb and converts it to bottom-up 24-bit rows. Open
 * accepts just the pixel layouts the conversion can read; Grab then asks for the current size,
 * fetches the image through shared memory or a plain request, and converts it. The public methods
 * take the mutex, and those ending in Locked rely on it being held, since they share the
 * connection, the segment and the last known size.
 */
#include "components/desktop/x11_screen.h"

#include "winport/user.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>


#include <cstdlib>
#include <cstring>

namespace desktop {
namespace {

// Walks the list because xcb offers no access by index; null when the display names a screen the
// server lacks.
const xcb_screen_t* ScreenAt(const xcb_setup_t* setup, int number) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it))
        if (i == number) return it.data;
    return nullptr;
}

const xcb_visualtype_t* RootVisual(const xcb_screen_t* screen) {
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d))
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v))
            if (v.data->visual_id == screen->root_visual) return v.data;
    return nullptr;
}

const xcb_format_t* PixmapFormat(const xcb_setup_t* setup, uint8_t depth) {
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f))
        if (f.data->depth == depth) return f.data;
    return nullptr;
}

}  // namespace

std::unique_ptr<X11Screen> X11Screen::Open(const char* display, bool sharedMemory, std::string* why) {
    int number = 0;
    xcb_connection_t* connection = xcb_connect(display, &number);
    // xcb_connect returns an object even on failure, and that object must still be disconnected.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        *why = "cannot be opened";
        return nullptr;
    }
    std::unique_ptr<X11Screen> screen(new X11Screen);
    // From here the screen owns the connection, so the early returns below close it through the
    // destructor.
    screen->connection_ = connection;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_screen_t* root = ScreenAt(setup, number);
    const xcb_visualtype_t* visual = root ? RootVisual(root) : nullptr;
    const xcb_format_t* format = root ? PixmapFormat(setup, root->root_depth) : nullptr;
    if (!visual || !format) {
        *why = "has no root visual";
        return nullptr;
    }
    // These masks with least significant byte first put blue, green, red in memory in that order,
    // which both conversions in Grab depend on.
    if (visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR || (root->root_depth != 24 && root->root_depth != 32) ||
        visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF ||
        (format->bits_per_pixel != 24 && format->bits_per_pixel != 32) ||
        setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        *why = "shows no 24- or 32-bit TrueColor";
        return nullptr;
    }
    screen->root_ = root->root;
    // Taken from the pixmap format and not from the depth: a screen of depth 24 commonly stores 32
    // bits per pixel.
    screen->pixelBytes_ = format->bits_per_pixel / 8;
    screen->scanlinePad_ = format->scanline_pad;
    screen->sharedMemory_ = sharedMemory && winport::X11ShmSegment::Offered(connection);
    screen->Size();  // the device world learns the size
    return screen;
}

X11Screen::~X11Screen() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The segment is dropped while the connection it belongs to is still open.
    segment_.Drop(connection_);
    xcb_disconnect(connection_);
}

bool X11Screen::UsesSharedMemory() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sharedMemory_;
}

ScreenSize X11Screen::QuerySizeLocked() {
    winport::XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, root_), nullptr));
    // Without a reply the last known size stands. The display mode is set only on a change, so
    // repeated grabs do not set it again.
    if (geometry) {
        ScreenSize now{geometry->width, geometry->height};
        if (now.width != known_.width || now.height != known_.height) {
            known_ = now;
            winport::SetDisplayMode(DWORD(now.width), DWORD(now.height), DWORD(pixelBytes_ * 8));
        }
    }
    return known_;
}

ScreenSize X11Screen::Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return QuerySizeLocked();
}

const BYTE* X11Screen::FetchLocked(ScreenSize size, winport::XcbReply<xcb_get_image_reply_t>* keep) {
    // Rows are rounded up to the server's scanline pad, counted in bits: 5 pixels of 3 bytes are
    // 120 bits, which a pad of 32 makes 128, or 16 bytes.
    const size_t rowBytes = (size_t(size.width) * pixelBytes_ * 8 + scanlinePad_ - 1) / scanlinePad_ * scanlinePad_ / 8;
    const size_t bytes = rowBytes * size_t(size.height);
    const uint16_t w = uint16_t(size.width), h = uint16_t(size.height);
    if (sharedMemory_ && !segment_.Ensure(connection_, bytes)) sharedMemory_ = false;  // no segment: plain reads from now on
    if (sharedMemory_) {
        xcb_generic_error_t* error = nullptr;
        winport::XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            connection_,
            xcb_shm_get_image(connection_, root_, 0, 0, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_.Id(), 0), &error));
        std::free(error);
        // A null or short reply, as when the screen shrank after its size was read, gives no
        // picture this time but leaves shared memory in use.
        return reply && reply->size >= bytes ? static_cast<const BYTE*>(segment_.Data()) : nullptr;
    }
    xcb_generic_error_t* error = nullptr;
    *keep = winport::XcbReply<xcb_get_image_reply_t>(xcb_get_image_reply(
        connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0, w, h, ~0u), &error));
    std::free(error);
    // The returned pointer lies inside the reply, so the caller's keep must live until the
    // conversion is done.
    if (!*keep || size_t(xcb_get_image_data_length(keep->get())) < bytes) return nullptr;
    return xcb_get_image_data(keep->get());
}

GrabResult X11Screen::Grab(int64_t, BYTE* out, size_t capacity, ScreenSize* grabbed) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Read under the same lock as the fetch and reported even when the grab is missed, so the
    // caller can learn the size its buffer needs.
    const ScreenSize size = QuerySizeLocked();
    *grabbed = size;
    if (xcb_connection_has_error(connection_)) return GrabResult::Lost;
    if (size.width <= 0 || size.height <= 0 || capacity < PictureBytes(size)) return GrabResult::Missed;
    winport::XcbReply<xcb_get_image_reply_t> plain(nullptr);
    const BYTE* picture = FetchLocked(size, &plain);
    // A failed fetch is final only if the connection broke; otherwise the next grab may succeed.
    if (!picture) return xcb_connection_has_error(connection_) ? GrabResult::Lost : GrabResult::Missed;

    // Must match the row length FetchLocked worked out, or the rows would be read skewed.
    const int rowBytes = int((size_t(size.width) * pixelBytes_ * 8 + scanlinePad_ - 1) / scanlinePad_ * scanlinePad_ / 8);
    // A picture one row high gives the padded output row: 16 bytes for width 5.
    const int stride = int(PictureBytes({size.width, 1}));
    // Bottom-up rows: the conversion reads the picture from its last row.
    if (pixelBytes_ == 4)
        libyuv::ARGBToRGB24(picture, rowBytes, out, stride, size.width, -size.height);
    else
        libyuv::CopyPlane(picture, rowBytes, out, stride, size.width * 3, -size.height);
    // The conversion writes just 3 x width bytes per row, so the padding is cleared to keep old
    // buffer contents out of the picture.
    if (const int pad = stride - size.width * 3; pad > 0)
        for (LONG y = 0; y < size.height; ++y) std::memset(out + size_t(y) * stride + size.width * 3, 0, size_t(pad));
    return GrabResult::Picture;
}

}  // namespace desktop
