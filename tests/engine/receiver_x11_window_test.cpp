// Received H.264 decoded into an X11 window that the host made on a real X
// server and handed over as an HWND: the host reads its window back from the
// server and finds the picture.
#include "api/orvane.h"
#include "components/component_classes.h"
#include "tests/codec/decoded_video.h"
#include "tests/support/module_locks.h"
#include "tests/support/scoped_work_dir.h"
#include "tests/support/x11_host_window.h"
#include "tests/support/xvfb_server.h"
#include "winport/com.h"
#include "winport/orvane_window.h"

#include <gtest/gtest.h>

namespace {

TEST(ReceiverX11Window, DecodedPicturesReachTheHostsWindow) {
    XvfbServer server("640x480x24");
    ORVANE_REQUIRE_RUNNING(server);
    RegisterComponentClasses();
    CoInitialize(nullptr);
    ScopedWorkDir dir;
    HostWindow host(server.Display(), 320, 180);
    HWND window = OrvaneWindow_WrapX11(server.Display().c_str(), host.Id());
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(StartDevCtl(1), 0);
    ASSERT_EQ(Orvane_init(1), 0);
    SetRenderWindowParent(window);
    AudioCodecParams audio{};
    audio.codec = 1;
    const int record = 0;
    ASSERT_EQ(Orvane_startReceiverStream(0, &audio, 1, const_cast<int*>(&record)), 0);

    constexpr int kFrames = 20;
    const std::vector<decoded_video::Unit> stream = decoded_video::EncodeStream(320, 180, kFrames);
    for (const decoded_video::Unit& unit : stream)
        ASSERT_EQ(Orvane_decodeVideo(const_cast<uint8_t*>(unit.data()), int(unit.size())), 0);

    // What the X server shows in the host's window: the last picture.
    const std::vector<uint32_t> shown = host.Read(320, 180);
    ASSERT_EQ(shown.size(), size_t(320 * 180));
    std::vector<uint8_t> luma;
    for (uint32_t p : shown) luma.push_back(decoded_video::StudioLuma(p));
    const double psnr = h264test::Psnr(luma, decoded_video::SourceLuma(320, 180, kFrames - 1));
    RecordProperty("luma_psnr_db", std::to_string(psnr));
    EXPECT_GT(psnr, 30.0);

    Orvane_stopReceiverStream(0, 1);
    Orvane_uninit();
    StopDevCtl();
    OrvaneWindow_Destroy(window);
    CoUninitialize();
}

}  // namespace
