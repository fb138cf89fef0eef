// A host's own X11 window for the tests: its own connection, a mapped window
// of the given size, and its pixels read back as the server shows them.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// What a host does: its own connection and a mapped window of its own.
class HostWindow {
public:
    HostWindow(const std::string& display, int width, int height) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        const uint32_t white[] = {screen->white_pixel};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, uint16_t(width),
                          uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                          white);
        xcb_map_window(connection_, window_);
        Sync();
    }
    ~HostWindow() { xcb_disconnect(connection_); }
    uint32_t Id() const { return window_; }
    void Resize(int width, int height) {
        const uint32_t size[] = {uint32_t(width), uint32_t(height)};
        xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        Sync();
    }
    void Destroy() {
        xcb_destroy_window(connection_, window_);
        Sync();
    }
    // The window's pixels as the server shows them (0x00RRGGBB).
    std::vector<uint32_t> Read(int width, int height) {
        std::vector<uint32_t> pixels;
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, 0, 0, uint16_t(width), uint16_t(height), ~0u),
            nullptr);
        if (!image) return pixels;
        const uint32_t* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image));
        if (xcb_get_image_data_length(image) >= width * height * 4)
            for (int i = 0; i < width * height; ++i) pixels.push_back(data[i] & 0x00FFFFFFu);
        std::free(image);
        return pixels;
    }

private:
    void Sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }
    xcb_connection_t* connection_ = nullptr;
    uint32_t window_ = 0;
};
