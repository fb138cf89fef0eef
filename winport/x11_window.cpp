/*
 * Connects to an X server and paints 32-bit pictures into a window that belongs to someone else.
 * Open checks that the window's pixel format matches the pictures, since Put converts nothing but
 * the top byte. Put writes the picture into the shared segment or into plain_, then PutShared or
 * PutPlain sends it and waits for the server's verdict. Once a segment cannot be had, the object
 * stays with plain requests for the rest of its life.
 */
#include "winport/x11_window.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace winport {
namespace {

// True when the request went through; frees the error otherwise.
bool Checked(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
    // This waits for the server to process the request; a null result means success, and freeing
    // null does nothing.
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    std::free(error);
    return error == nullptr;
}

// Visuals are grouped by screen and depth, so the search finds the depth along with the visual.
// `depth` is written only on a match, and the result points into the connection's setup data,
// which the caller must not free.
const xcb_visualtype_t* FindVisual(const xcb_setup_t* setup, xcb_visualid_t id, uint8_t* depth) {
    for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(setup); s.rem > 0; xcb_screen_next(&s))
        for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(s.data); d.rem > 0; xcb_depth_next(&d))
            for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v))
                if (v.data->visual_id == id) {
                    *depth = d.data->depth;
                    return v.data;
                }
    return nullptr;
}

// Depth and storage size differ: a server may keep depth 24 in 24 or in 32 bits per pixel. A depth
// the server lists no format for gives false.
bool ThirtyTwoBitPixels(const xcb_setup_t* setup, uint8_t depth) {
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f))
        if (f.data->depth == depth) return f.data->bits_per_pixel == 32;
    return false;
}

}  // namespace

std::unique_ptr<X11Window> X11Window::Open(const char* display, uint32_t window, std::string* why) {
    std::unique_ptr<X11Window> opened(new X11Window);
    // The connection is stored in the object at once, so the early returns below close it through
    // the destructor. xcb_connect does not return null, and even a failed connection has to be
    // disconnected.
    opened->connection_ = xcb_connect(display, nullptr);
    xcb_connection_t* connection = opened->connection_;
    if (xcb_connection_has_error(connection)) {
        *why = "the display cannot be opened";
        return nullptr;
    }
    XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr));
    if (!attributes) {
        *why = "no such window";
        return nullptr;
    }
    const xcb_setup_t* setup = xcb_get_setup(connection);
    uint8_t depth = 0;
    const xcb_visualtype_t* visual = FindVisual(setup, attributes->visual, &depth);
    // These tests let Put copy pixels as plain 32-bit integers: red, green and blue must sit at
    // the masks of 0x00RRGGBB, least significant byte first.
    if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR || (depth != 24 && depth != 32) ||
        visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF ||
        !ThirtyTwoBitPixels(setup, depth) || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        *why = "the window shows no 32-bit TrueColor pixels";
        return nullptr;
    }
    opened->window_ = window;
    opened->depth_ = depth;
    opened->gc_ = xcb_generate_id(connection);
    if (!Checked(connection, xcb_create_gc_checked(connection, opened->gc_, window, 0, nullptr))) {
        // The id was generated but no context exists under it; 0 keeps the destructor from freeing
        // it.
        opened->gc_ = 0;
        *why = "no graphics context for the window";
        return nullptr;
    }
    opened->shared_memory_ = X11ShmSegment::Offered(connection);
    return opened;
}

X11Window::~X11Window() {
    if (!xcb_connection_has_error(connection_)) {
        // The segment and the graphics context are released through the connection, so this comes
        // before the disconnect.
        segment_.Drop(connection_);
        if (gc_) xcb_free_gc(connection_, gc_);
        xcb_flush(connection_);
    }
    xcb_disconnect(connection_);
}

bool X11Window::Size(int* width, int* height) {
    // Each call makes a round trip to the server, so the answer follows changes made by the
    // window's owner.
    XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), nullptr));
    if (!geometry) return false;
    *width = geometry->width;
    *height = geometry->height;
    return true;
}

void X11Window::Resize(int width, int height) {
    // X11 refuses a width or height of 0, so both are raised to at least 1.
    const uint32_t size[] = {uint32_t(std::max(width, 1)), uint32_t(std::max(height, 1))};
    xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_flush(connection_);
}

bool X11Window::Put(const uint32_t* pixels, int width, int height) {
    // An empty picture counts as put, with no request sent.
    if (width <= 0 || height <= 0) return true;
    const size_t count = size_t(width) * size_t(height);
    // A 640x480 picture needs 307200 * 4 = 1228800 bytes.
    if (shared_memory_ && !segment_.Ensure(connection_, count * 4)) shared_memory_ = false;  // no segment: plain requests from now on
    // Read after Ensure, which may have replaced the segment and moved its memory. Without a
    // segment this is null, and plain_ takes its place below.
    uint32_t* out = static_cast<uint32_t*>(segment_.Data());
    if (!shared_memory_) {
        plain_.resize(count);
        out = plain_.data();
    }
    // The top byte is the painter's; at depth 32 the server reads it as alpha.
    const uint32_t top = depth_ == 32 ? 0xFF000000u : 0;
    // A pixel 0x12345678 becomes 0xFF345678 at depth 32 and 0x00345678 at depth 24.
    for (size_t i = 0; i < count; ++i) out[i] = (pixels[i] & 0x00FFFFFFu) | top;
    return shared_memory_ ? PutShared(width, height) : PutPlain(width, height);
}

bool X11Window::PutShared(int width, int height) {
    // Checked: the reply says the server has read the segment, so the next
    // picture may be written into it.
    return Checked(connection_, xcb_shm_put_image_checked(connection_, window_, gc_, uint16_t(width), uint16_t(height),
                                                          0, 0, uint16_t(width), uint16_t(height), 0, 0, depth_,
                                                          XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_.Id(), 0));
}

bool X11Window::PutPlain(int width, int height) {
    // Strips of rows that fit one request (its length counts 4-byte units,
    // less the request's own header).
    const size_t maxBytes = size_t(xcb_get_maximum_request_length(connection_)) * 4 - 64;
    // With a maximum length of 65535 units, maxBytes is 262076; at width 640 a row takes 2560
    // bytes, so a strip holds 102 rows and 480 rows go out as four strips of 102 and one of 72.
    // The minimum of 1 keeps the loop moving.
    const int strip = int(std::max<size_t>(1, maxBytes / (size_t(width) * 4)));
    xcb_void_cookie_t last{};
    for (int top = 0; top < height; top += strip) {
        const int rows = std::min(strip, height - top);
        last = xcb_put_image_checked(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, uint16_t(width),
                                     uint16_t(rows), 0, int16_t(top), 0, depth_, uint32_t(size_t(width) * rows * 4),
                                     reinterpret_cast<const uint8_t*>(plain_.data() + size_t(top) * width));
        // Results of the earlier strips are discarded so that xcb does not keep them. The last
        // strip alone decides the return value; as the server handles requests in order, its
        // answer also means the earlier ones were processed.
        if (top + strip < height) xcb_discard_reply(connection_, last.sequence);
    }
    return Checked(connection_, last);
}

}  // namespace winport
