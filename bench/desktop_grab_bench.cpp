// One desktop frame of a 1920x1080 X screen (a private Xvfb) from the grab to
// YUV 4:2:0 at 1280x720, alternately on the same screen in one run:
//   engine:  the desktop source's grab (MIT-SHM, to bottom-up BGR rows) and
//            the desktop frame pipeline, CScreenCapture::OnScreenFrame;
//   by hand: a plain MIT-SHM grab of the root window, libyuv's ARGBScale
//            (bilinear) to 1280x720 and ARGBToI420.
// Reports engine_us (engine_grab_us of it the grab) and by_hand_us per frame
// and their ratio.
#include "bench/take_turns.h"
#include "components/desktop/x11_screen.h"
#include "device/capture/screen_capture.h"
#include "device/image/frame_path_state.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/support/xvfb_server.h"
#include "winport/user.h"

#include <libyuv.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

// Both axes shrink by the same 1.5, so the picture keeps its shape. The source size must agree
// with the mode string given to XvfbServer below, because an X server refuses a GetImage that
// reaches past the root window.
constexpr int kWidth = 1920, kHeight = 1080, kTargetWidth = 1280, kTargetHeight = 720;

int DropFrame(uint8_t*, int) { return 0; }

// The plain way: one shared segment, one ShmGetImage a frame, libyuv after it.
class PlainGrab {
public:
    // Each early return leaves ok_ false, so a caller has to test Ok() before Run(), which reads
    // data_ and writes the two vectors unchecked.
    explicit PlainGrab(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        // Four bytes a pixel with no row padding, 1920 * 1080 * 4 = 8294400 bytes, which is also
        // the stride that Run() gives libyuv.
        const size_t bytes = size_t(kWidth) * kHeight * 4;
        id_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id_ < 0) return;
        data_ = static_cast<uint8_t*>(shmat(id_, nullptr, 0));
        segment_ = xcb_generate_id(connection_);
        xcb_generic_error_t* error = xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment_, id_, 0));
        // Removal only marks the segment: it lives on until the last process detaches. It has to
        // follow the checked attach, whose round trip ensures that the server has already dealt
        // with the id, and it spares the destructor any cleanup of the id.
        shmctl(id_, IPC_RMID, nullptr);
        ok_ = !error;
        std::free(error);
        scaled_.resize(size_t(kTargetWidth) * kTargetHeight * 4);
        yuv_.resize(size_t(kTargetWidth) * kTargetHeight * 3 / 2);
    }
    ~PlainGrab() {
        if (ok_) xcb_shm_detach(connection_, segment_);
        if (data_) shmdt(data_);
        xcb_disconnect(connection_);
    }
    bool Ok() const { return ok_; }

    bool Run() {
        // Waiting for the reply is what makes data_ readable: the server has written the pixels
        // into the segment by the time it answers. The reply itself holds no pixels, so it can be
        // freed before the scaling.
        xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(
            connection_,
            xcb_shm_get_image(connection_, root_, 0, 0, kWidth, kHeight, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
            nullptr);
        if (!reply) return false;
        std::free(reply);
        libyuv::ARGBScale(data_, kWidth * 4, kWidth, kHeight, scaled_.data(), kTargetWidth * 4, kTargetWidth,
                          kTargetHeight, libyuv::kFilterBilinear);
        uint8_t* y = yuv_.data();
        // The planes lie back to back in yuv_: Y takes 1280 * 720 = 921600 bytes, U starts there,
        // V starts 230400 later at 1152000, and the end is 1382400, the size set in the
        // constructor.
        uint8_t* u = y + kTargetWidth * kTargetHeight;
        uint8_t* v = u + kTargetWidth * kTargetHeight / 4;
        return libyuv::ARGBToI420(scaled_.data(), kTargetWidth * 4, y, kTargetWidth, u, kTargetWidth / 2, v,
                                  kTargetWidth / 2, kTargetWidth, kTargetHeight) == 0;
    }

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    int id_ = -1;
    uint8_t* data_ = nullptr;
    xcb_shm_seg_t segment_ = 0;
    bool ok_ = false;
    std::vector<uint8_t> scaled_, yuv_;
};

void GrabToYuvAgainstPlainShm(benchmark::State& state) {
    XvfbServer x("1920x1080x24");
    if (!x.Running()) {
        state.SkipWithError(("no X server: " + x.Failure()).c_str());
        return;
    }
    // Red grows to the right, green downwards, and blue is the low byte of x XOR y, so
    // neighbouring pixels differ. At (960, 540) this gives 127, 127 and 220, or 0x7F7FDC.
    DrawOnRoot(x.Display(), kWidth, kHeight, [](int px, int py) {
        return uint32_t(px * 255 / kWidth) << 16 | uint32_t(py * 255 / kHeight) << 8 | uint32_t((px ^ py) & 0xFF);
    });
    hostdb::ClearAllSettings();
    std::string why;
    std::unique_ptr<desktop::X11Screen> screen = desktop::X11Screen::Open(x.Display().c_str(), true, &why);
    PlainGrab plain(x.Display());
    // Without shared memory on both sides the two grabs would not be comparable, so the run stops
    // here, before the global frame buffers are made.
    if (!screen || !screen->UsesSharedMemory() || !plain.Ok()) {
        state.SkipWithError("the screen cannot be read through MIT-SHM");
        return;
    }
    MakeFrameBuffers(&g_ScreenFramePath, kTargetWidth, kTargetHeight);
    std::vector<BYTE> sample(desktop::PictureBytes({kWidth, kHeight}));
    void* sink = reinterpret_cast<void*>(&DropFrame);
    double engineUs = 0, grabUs = 0, byHandUs = 0;
    auto engine = [&] {
        desktop::ScreenSize grabbed;
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = screen->Grab(0, sample.data(), sample.size(), &grabbed) == desktop::GrabResult::Picture;
        grabUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        return ok && CScreenCapture::OnScreenFrame(sample.data(), LONG(sample.size()), sink) == 0;
    };
    // One untimed turn of each side checks the results, since the timed by-hand turn discards what
    // Run() returns.
    if (!engine() || !plain.Run()) state.SkipWithError("a frame did not make it to YUV");
    // The trial turn above already added its grab to grabUs; left in, it would inflate the
    // average, which is divided by the iterations alone.
    grabUs = 0;

    TakeTurns(state, engine, [&] { plain.Run(); }, &engineUs, &byHandUs, [] {});
    const double n = double(state.iterations());
    state.counters["engine_us"] = engineUs / n;
    state.counters["engine_grab_us"] = grabUs / n;
    state.counters["by_hand_us"] = byHandUs / n;
    FreeFrameBuffers(&g_ScreenFramePath);
    winport::SetDisplayMode(1920, 1080);
}

}  // namespace

BENCHMARK(GrabToYuvAgainstPlainShm)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
