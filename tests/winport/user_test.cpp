/*
 * Drives host windows and the display through the platform's own calls and reads each state back
 * before the next step. A window is created hidden, shown, painted, resized and destroyed in one
 * run, so each step rests on the one before. The display test sets a mode and expects the current
 * settings and the desktop window to agree with it.
 */
#include "winport/user.h"

#include <gtest/gtest.h>

namespace {

TEST(HostWindows, ClientAreaShowHideAndPixels) {
    HWND window = winport::CreateHostWindow(320, 180);
    ASSERT_TRUE(IsWindow(window));
    RECT rect{};
    ASSERT_TRUE(GetClientRect(window, &rect));
    EXPECT_EQ(rect.right, 320);
    EXPECT_EQ(rect.bottom, 180);

    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_FALSE(ShowWindow(window, SW_SHOW));  // was hidden
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(ShowWindow(window, SW_HIDE));  // was visible
    EXPECT_FALSE(IsWindowVisible(window));

    ASSERT_TRUE(winport::PaintWindow(window, [](uint32_t* pixels, int width, int height) {
        // Index 179 * 320 + 319 = 57599 is the last pixel, so back() finds the colour while
        // front() shows an unpainted one.
        pixels[size_t(height - 1) * size_t(width) + size_t(width - 1)] = 0x00FF8000u;
    }));
    winport::WindowPixels shown = winport::ReadWindowPixels(window);
    ASSERT_EQ(shown.pixels.size(), 320u * 180u);
    EXPECT_EQ(shown.pixels.back(), 0x00FF8000u);
    EXPECT_EQ(shown.pixels.front(), 0u);

    ASSERT_TRUE(winport::ResizeHostWindow(window, 64, 48));
    ASSERT_TRUE(GetClientRect(window, &rect));
    EXPECT_EQ(rect.right, 64);
    EXPECT_EQ(rect.bottom, 48);

    winport::DestroyHostWindow(window);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(GetClientRect(window, &rect));
    EXPECT_FALSE(ShowWindow(window, SW_SHOW));
    EXPECT_FALSE(winport::PaintWindow(window, [](uint32_t*, int, int) {}));
}

TEST(Display, CurrentModeAndDesktopFollowIt) {
    winport::SetDisplayMode(1280, 720);
    DEVMODEW mode{};
    ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(mode.dmPelsWidth, 1280u);
    EXPECT_EQ(mode.dmPelsHeight, 720u);
    // Asking for listed mode 0 fails, although the current mode was just answered.
    EXPECT_FALSE(EnumDisplaySettingsW(nullptr, 0, &mode));

    HWND desktop = GetDesktopWindow();
    ASSERT_NE(desktop, nullptr);
    EXPECT_EQ(GetDesktopWindow(), desktop);
    // The handle was taken before this change and must show the new size.
    winport::SetDisplayMode(1600, 900);
    RECT rect{};
    ASSERT_TRUE(GetClientRect(desktop, &rect));
    EXPECT_EQ(rect.right, 1600);
    EXPECT_EQ(rect.bottom, 900);
    winport::DestroyHostWindow(desktop);  // the desktop stays
    EXPECT_TRUE(IsWindow(desktop));
}

}  // namespace
