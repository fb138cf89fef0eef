// Windows painted from several threads: each window has its own lock.
#include "winport/user.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// While one window is being painted, another is painted, read and resized.
TEST(WindowThreads, PaintingOneWindowDoesNotHoldUpAnother) {
    HWND busy = winport::CreateHostWindow(64, 32), other = winport::CreateHostWindow(32, 16);
    std::mutex mutex;
    std::condition_variable changed;
    bool painting = false, otherDone = false, otherDoneWhilePainting = false;

    std::thread painter([&] {
        winport::PaintWindow(busy, [&](uint32_t* pixels, int, int) {
            pixels[0] = 1;
            std::unique_lock<std::mutex> lock(mutex);
            painting = true;
            changed.notify_all();
            // Bounded, so a shared lock shows as a failure rather than a hang.
            otherDoneWhilePainting = changed.wait_for(lock, std::chrono::seconds(5), [&] { return otherDone; });
        });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return painting; });
    }
    EXPECT_TRUE(winport::PaintWindow(other, [](uint32_t* pixels, int, int) { pixels[0] = 2; }));
    EXPECT_EQ(winport::ReadWindowPixels(other).pixels[0], 2u);
    EXPECT_TRUE(winport::ResizeHostWindow(other, 16, 8));
    RECT client{};
    EXPECT_TRUE(GetClientRect(other, &client));
    EXPECT_EQ(client.right, 16);
    {
        std::lock_guard<std::mutex> lock(mutex);
        otherDone = true;
    }
    changed.notify_all();
    painter.join();
    EXPECT_TRUE(otherDoneWhilePainting);
    EXPECT_EQ(winport::ReadWindowPixels(busy).pixels[0], 1u);
    winport::DestroyHostWindow(busy);
    winport::DestroyHostWindow(other);
}

// A window destroyed while it is painted: the paint finishes on its pixels,
// and the handle is unknown afterwards.
TEST(WindowThreads, WindowDestroyedDuringAPaintIsGoneAfterIt) {
    HWND window = winport::CreateHostWindow(64, 32);
    std::mutex mutex;
    std::condition_variable changed;
    bool painting = false, destroyed = false;
    std::thread painter([&] {
        winport::PaintWindow(window, [&](uint32_t* pixels, int width, int height) {
            std::unique_lock<std::mutex> lock(mutex);
            painting = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(5), [&] { return destroyed; });
            std::fill(pixels, pixels + width * height, 7u);
        });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return painting; });
    }
    winport::DestroyHostWindow(window);
    {
        std::lock_guard<std::mutex> lock(mutex);
        destroyed = true;
    }
    changed.notify_all();
    painter.join();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(winport::PaintWindow(window, [](uint32_t*, int, int) {}));
}

}  // namespace
