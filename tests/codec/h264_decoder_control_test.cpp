#include "codec/video/h264_decoder_control.h"

#include "components/component_classes.h"
#include "components/h264_decoder_filter.h"
#include "components/h264_decoder_interfaces.h"
#include "components/render_source.h"
#include "decoded_video.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "winport/filter_graph.h"
#include "winport/sim/faults.h"

#include <gtest/gtest.h>

#include <functional>

using decoded_video::EncodeStream;
using decoded_video::Unit;

namespace {

[[maybe_unused]] std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(hr));
    return text;
}

class DecoderControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterComponentClasses();
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        live_before_ = winport::LiveObjectCount();
        gdi_before_ = winport::LiveGdiObjectCount();
        window_ = winport::CreateHostWindow(640, 360);
    }
    void TearDown() override {
        winport::sim::ClearFaults();
        decoder_.reset();
        EXPECT_EQ(winport::LiveObjectCount(), live_before_) << "objects left alive";
        EXPECT_EQ(winport::LiveGdiObjectCount(), gdi_before_);
        winport::DestroyHostWindow(window_);
        CoUninitialize();
    }
    H264DecoderControl& Decoder() {
        if (!decoder_) decoder_ = std::make_unique<H264DecoderControl>();
        return *decoder_;
    }
    // Nothing of a failed build is held.
    void ExpectReleased(H264DecoderControl& d) {
        EXPECT_FALSE(d.m_dec_init_sts);
        EXPECT_FALSE(d.m_bRunning);
        EXPECT_EQ(d.m_pGraphBuilder, nullptr);
        EXPECT_EQ(d.m_pFilterGraph2, nullptr);
        EXPECT_EQ(d.m_pMC, nullptr);
        EXPECT_EQ(d.m_pH264DecoderFilter, nullptr);
        EXPECT_EQ(d.m_pH264VDecParam, nullptr);
        EXPECT_EQ(d.m_pInputSourceFilter, nullptr);
        EXPECT_EQ(d.m_pInputSource, nullptr);
        EXPECT_EQ(d.m_pH264VDecDebug, nullptr);
        EXPECT_EQ(d.m_pH264VDecDebugStatus, nullptr);
        EXPECT_EQ(d.m_pIH264VDecProbe, nullptr);
        EXPECT_EQ(d.m_pH264VDecProbeAux, nullptr);
        EXPECT_EQ(d.outH264Decoder, nullptr);
        EXPECT_EQ(d.m_pEVR, nullptr);
        EXPECT_EQ(d.m_pDisplayControl, nullptr);
        EXPECT_EQ(winport::LiveObjectCount(), live_before_);
    }

    HWND window_ = nullptr;
    std::unique_ptr<H264DecoderControl> decoder_;
    long live_before_ = 0;
    long gdi_before_ = 0;
};

TEST_F(DecoderControlTest, DecodesARealStreamIntoTheWindow) {
    H264DecoderControl& d = Decoder();
    d.m_Window = window_;
    ASSERT_EQ(d.BuildGraph(), S_OK);
    ASSERT_EQ(d.Run(), S_OK);
    std::vector<Unit> stream = EncodeStream(640, 360, 10);
    for (size_t i = 0; i < stream.size(); ++i)
        ASSERT_EQ(d.DecodeFrame(stream[i].data(), int(stream[i].size())), S_OK) << i;
    double psnr = h264test::Psnr(decoded_video::WindowLuma(window_, 0, 0, 640, 360),
                                 decoded_video::SourceLuma(640, 360, 9));
    EXPECT_GT(psnr, 30.0);
    int width = 0, height = 0;
    double fps = -1;
    EXPECT_EQ(d.GetDecodeInfor(&width, &height, &fps), S_OK);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 360);
}

}  // namespace
