#include "codec/video_encoding_path.h"

#include "recording_encoder.h"
#include "video_encoding_fixture.h"

#include <memory>
#include <vector>

using recording_encoder::Recorder;
using recording_encoder::RecordingEncoder;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

std::vector<int> g_unitLengths;
int ORVANE_CALL RecordUnit(const void*, int length) {
    g_unitLengths.push_back(length);
    return 0;
}

VideoEncodeParams Params(int32_t sourceKind = 1, uint32_t bitRate = 2000000, uint8_t profile = 100) {
    VideoEncodeParams p = video_encoding_test::CameraRecord(kWidth, kHeight, bitRate, profile, RecordUnit);
    p.sourceKind = sourceKind;
    return p;
}

class VideoEncodingPathTest : public video_encoding_test::EncodingPathTest {
protected:
    void SetUp() override {
        EncodingPathTest::SetUp();
        live_before_ = winport::LiveObjectCount();
        encoder_class_ = std::make_unique<winport::ScopedClass>(
            CLSID_H264EncoderFilter, winport::FactoryOf<RecordingEncoder>(recorder_));
        g_unitLengths.clear();
    }
    void TearDown() override {
        CodecCont_closeVideoEncoder();
        encoder_class_.reset();
        EXPECT_EQ(winport::LiveObjectCount(), live_before_) << "objects left alive";
        EncodingPathTest::TearDown();
    }
    int Frame() { return CodecCont_encodeCameraVideo(frame_.data(), static_cast<int>(frame_.size())); }

    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::vector<uint8_t> frame_ = std::vector<uint8_t>(kWidth * kHeight * 3 / 2, 128);

private:
    long live_before_ = 0;
    std::unique_ptr<winport::ScopedClass> encoder_class_;
};

TEST_F(VideoEncodingPathTest, OpenRefusesBadRecords) {
    EXPECT_EQ(CodecCont_openVideoEncoder(nullptr), -3);
    VideoEncodeParams zeroDen = Params();
    zeroDen.fpsDen = 0;
    EXPECT_EQ(CodecCont_openVideoEncoder(&zeroDen), -3);
    EXPECT_EQ(log_.Count("CodecCont_openVideoEncoder: argument error"), 2);
    EXPECT_FALSE(CodecCont_isVideoEncoderOpen());

    VideoEncodeParams p = Params();
    ASSERT_EQ(CodecCont_openVideoEncoder(&p), 0);
    log_.Clear();
    VideoEncodeParams unknown = Params(3);
    EXPECT_EQ(CodecCont_openVideoEncoder(&unknown), -3);
    EXPECT_TRUE(log_.Lines().empty());
    EXPECT_TRUE(CodecCont_isVideoEncoderOpen()) << "a refused open leaves the running encoder";
    EXPECT_EQ(Frame(), 0);
    EXPECT_EQ(g_unitLengths.size(), 1u);
}

TEST_F(VideoEncodingPathTest, FailedBuildLeavesNoEncoder) {
    recorder_->Refuse("#16", 1);
    VideoEncodeParams p = Params();
    EXPECT_EQ(CodecCont_openVideoEncoder(&p), -1);
    EXPECT_FALSE(CodecCont_isVideoEncoderOpen());
}

TEST_F(VideoEncodingPathTest, CpbSizeAndRateFromTheRecord) {
    const struct {
        int32_t source;
        uint32_t bitRate;
        const char* cpb;
    } cases[] = {{2, 3000000, "SDK_MAXCPBSIZE=3000000"},
                 {1, 3000000, "SDK_MAXCPBSIZE=1338000"},
                 {1, 4000000000u, "SDK_MAXCPBSIZE=1784000000"}};
    for (const auto& c : cases) {
        recorder_->calls.clear();
        VideoEncodeParams p = Params(c.source, c.bitRate);
        ASSERT_EQ(CodecCont_openVideoEncoder(&p), 0);
        EXPECT_EQ(recorder_->Count(c.cpb), 1) << c.cpb;
    }
    EXPECT_EQ(recorder_->encoders, 3) << "each open made a new encoder";
}

TEST_F(VideoEncodingPathTest, SentVideoCodeStaysAfterClose) {
    for (auto [profile, code] : {std::pair<uint8_t, int>{100, 2}, {66, 1}, {77, 1}}) {
        VideoEncodeParams p = Params(1, 2000000, profile);
        p.level = 40;
        ASSERT_EQ(CodecCont_openVideoEncoder(&p), 0);
        CodecCont_closeVideoEncoder();
        EXPECT_EQ(g_SentVideoCode, code);
        EXPECT_EQ(g_SentVideoLevel, 40);
    }
}

TEST_F(VideoEncodingPathTest, FrameSinkAnswers) {
    EXPECT_EQ(CodecCont_encodeCameraVideo(nullptr, 10), -3);
    EXPECT_EQ(log_.Count("CodecCont_encodeCameraVideo: gp_H264EncoderControl uninit."), 1);
    EXPECT_EQ(Frame(), -2);
    VideoEncodeParams p = Params();
    ASSERT_EQ(CodecCont_openVideoEncoder(&p), 0);
    EXPECT_EQ(Frame(), 0);
    EXPECT_EQ(g_unitLengths, std::vector<int>{RecordingEncoder::kUnitBytes});
    EXPECT_EQ(CodecCont_encodeCameraVideo(frame_.data(), 5), 0) << "a refused frame still answers 0";
    EXPECT_EQ(CodecCont_encodeCameraVideo(nullptr, 10), -3);
    CodecCont_closeVideoEncoder();
    EXPECT_EQ(Frame(), -2);
    EXPECT_EQ(g_unitLengths.size(), 2u);
}

TEST_F(VideoEncodingPathTest, RateRequestReachesTheEncoderWithTheFirstUnitAfter32Ms) {
    EXPECT_EQ(CodecCont_changeESRate(500), -2);
    VideoEncodeParams p = Params();
    ASSERT_EQ(CodecCont_openVideoEncoder(&p), 0);
    EXPECT_EQ(CodecCont_changeESRate(500), 0);
    clock_.AdvanceMs(31);
    Frame();
    EXPECT_EQ(recorder_->Count("ESRATE=500"), 0);
    clock_.AdvanceMs(1);
    Frame();
    EXPECT_EQ(recorder_->Count("ESRATE=500"), 1);

    EXPECT_EQ(CodecCont_changeESRate(600), 0);
    clock_.AdvanceMs(20);
    Frame();
    EXPECT_EQ(recorder_->Count("ESRATE=600"), 0) << "checked only 32 ms after the last check";
    clock_.AdvanceMs(12);
    Frame();
    EXPECT_EQ(recorder_->Count("ESRATE=600"), 1);
}

TEST_F(VideoEncodingPathTest, RefusedRateIsOfferedAgainAtLaterChecks) {
    VideoEncodeParams p = Params(1, 2000000);
    ASSERT_EQ(CodecCont_openVideoEncoder(&p), 0);
    ASSERT_EQ(CodecCont_changeESRate(494), 0);
    recorder_->Refuse("ESRATE", 1);
    for (int i = 0; i < 3; ++i) {
        clock_.AdvanceMs(40);
        Frame();
    }
    EXPECT_EQ(recorder_->Count("ESRATE=494"), 2) << "refused once, then taken, then not sent again";
}

TEST_F(VideoEncodingPathTest, IntraRefreshKeepsItsInterval) {
    EXPECT_EQ(CodecCont_insertVideoIntraRefresh(1000), -2);
    EXPECT_EQ(log_.Count("CodecCont_insertVideoIntraRefresh: InsertIDRFrame returned FFFFFFFE."), 1);
    VideoEncodeParams p = Params();
    ASSERT_EQ(CodecCont_openVideoEncoder(&p), 0);
    log_.Clear();

    EXPECT_EQ(CodecCont_insertVideoIntraRefresh(1000), 0);
    clock_.AdvanceMs(200);
    EXPECT_EQ(CodecCont_insertVideoIntraRefresh(1000), -2);
    EXPECT_TRUE(log_.Lines().empty());
    clock_.AdvanceMs(799);
    EXPECT_EQ(CodecCont_insertVideoIntraRefresh(1000), -2) << "the refused request did not move the stamp";
    clock_.AdvanceMs(1);
    EXPECT_EQ(CodecCont_insertVideoIntraRefresh(1000), 0);
    EXPECT_EQ(CodecCont_insertVideoIntraRefresh(0), 0);
    EXPECT_EQ(recorder_->Count("IDR"), 3);

    recorder_->refusal = (HRESULT)0x8000FFFFu;
    recorder_->Refuse("IDR", 1);
    clock_.AdvanceMs(5000);
    EXPECT_EQ(CodecCont_insertVideoIntraRefresh(1000), (HRESULT)0x8000FFFFu);
    EXPECT_EQ(log_.Count("CodecCont_insertVideoIntraRefresh: InsertIDRFrame returned 8000FFFF."), 1);
    EXPECT_EQ(CodecCont_insertVideoIntraRefresh(1000), -2) << "a request that reached the encoder moved the stamp";
}

TEST_F(VideoEncodingPathTest, IntraRefreshOnATimerWithoutPerformanceCounter) {
    winport::ManualClock timer(false);
    timer.SetTimerMs(0xFFFFFF00u);
    winport::SetClock(&timer);
    ASSERT_EQ(CodecCont_init(), 0);
    VideoEncodeParams p = Params();
    ASSERT_EQ(CodecCont_openVideoEncoder(&p), 0);
    EXPECT_EQ(CodecCont_insertVideoIntraRefresh(1000), 0);
    timer.AdvanceMs(0x200);  // the timer wraps
    EXPECT_EQ(CodecCont_insertVideoIntraRefresh(1000), -2);
    timer.AdvanceMs(600);
    EXPECT_EQ(CodecCont_insertVideoIntraRefresh(1000), 0);
    CodecCont_closeVideoEncoder();
    winport::SetClock(&clock_);
}

TEST(CodecCallbackHandlerTest, DropsUnitsWhileDisabled) {
    g_unitLengths.clear();
    CodecCallbackHandler handler(RecordUnit);
    EXPECT_EQ(handler.SampleCB(0.0, nullptr), 0) << "disabled: nothing looked at";
    handler.m_Enabled = true;
    EXPECT_EQ(handler.SampleCB(0.0, nullptr), 1);
    BYTE buffer[4] = {};
    EXPECT_EQ(handler.BufferCB(0.0, buffer, 4), 0);
    EXPECT_TRUE(g_unitLengths.empty());
    void* object = nullptr;
    EXPECT_EQ(handler.QueryInterface(IID_ISampleGrabberCB, &object), S_OK);
    EXPECT_EQ(object, static_cast<ISampleGrabberCB*>(&handler));
    EXPECT_EQ(handler.AddRef(), 1u);
}

}  // namespace
