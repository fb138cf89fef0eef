// The frame-rate adaptation seen from outside: frames handed to the frame
// sink reach the encoder at the encoder's rate and, under load, down to the
// minimum; the host's processor figures come from it.
#include "codec/video_encoding_path.h"

#include "recording_encoder.h"
#include "tests/winport/busy_cores.h"
#include "video_encoding_fixture.h"
#include "winport/sim/processor_load.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using recording_encoder::Recorder;
using recording_encoder::RecordingEncoder;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

int ORVANE_CALL IgnoreUnit(const void*, int) { return 0; }

class AdaptiveEncodingTest : public video_encoding_test::EncodingPathTest {
protected:
    void SetUp() override {
        EncodingPathTest::SetUp();
        hostdb::SetSetting("//Device/Video/AdaptiveFPS_FLAG", "1");
        hostdb::SetSetting("//Device/Video/AdaptiveFPS_MINFPS", "15");
        hostdb::SetSetting("//Device/Video/MaxFps", "28");
        winport::sim::SetProcessorLoad({20});
        encoder_class_ = std::make_unique<winport::ScopedClass>(
            CLSID_H264EncoderFilter, winport::FactoryOf<RecordingEncoder>(recorder_));
    }
    void TearDown() override {
        CodecCont_closeVideoEncoder();
        encoder_class_.reset();
        winport::sim::ClearProcessorLoad();
        EncodingPathTest::TearDown();
    }
    int Open(int fps) {
        VideoEncodeParams p = video_encoding_test::CameraRecord(kWidth, kHeight, 2000000, 100, IgnoreUnit);
        p.fps = fps;
        return CodecCont_openVideoEncoder(&p);
    }
    // Hands `seconds` of a 30 fps source to the frame sink (100 ns ticks).
    void Feed30(int seconds) {
        for (int k = 0; k < 30 * seconds; ++k) {
            EXPECT_EQ(CodecCont_encodeCameraVideo(frame_.data(), static_cast<int>(frame_.size())), 0);
            clock_.SetCounter(clock_.PerformanceCounter() + (k % 3 == 2 ? 333334 : 333333));
        }
    }

    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::vector<uint8_t> frame_ = std::vector<uint8_t>(kWidth * kHeight * 3 / 2, 128);

private:
    std::unique_ptr<winport::ScopedClass> encoder_class_;
};

// A 30 fps camera into a 28 fps encoder: 28 pictures a second, every one of
// them counted; under load down to the minimum, the discards counted too.
TEST_F(AdaptiveEncodingTest, FrameSinkDeliversTheAdaptedRate) {
    ASSERT_EQ(Open(28), 0);
    Feed30(2);
    EXPECT_NEAR(recorder_->Count("PICTURE"), 56, 1);
    CodecCont_closeVideoEncoder();
    EXPECT_TRUE(log_.Contains("[AdaptiveFPS]  Input 28 fps Output 28 fps AllFrame 56 Discarded 0"));

    recorder_->calls.clear();
    winport::sim::SetProcessorLoad({90});
    ASSERT_EQ(Open(28), 0);
    Feed30(10);
    const int pictures = recorder_->Count("PICTURE");
    EXPECT_GE(pictures, 150);
    EXPECT_LE(pictures, 195) << "19 a second, and the frames before the first sample";
    CodecCont_closeVideoEncoder();
    EXPECT_TRUE(log_.Contains("AllFrame 280 Discarded " + std::to_string(280 - pictures)));
}

TEST_F(AdaptiveEncodingTest, CpuFiguresForTheHost) {
    int cpu = 5, ticks = 5;
    EXPECT_EQ(Orvane_getCpuInfo(&cpu, &ticks), -2) << "no encoder";
    EXPECT_EQ(Orvane_getCpuInfo(nullptr, &ticks), -3);

    hostdb::SetSetting("//Device/Video/AdaptiveFPS_FLAG", "0");
    ASSERT_EQ(Open(30), 0);
    EXPECT_EQ(Orvane_getCpuInfo(&cpu, &ticks), E_FAIL);
    EXPECT_EQ(cpu, -1);
    EXPECT_EQ(ticks, -1);

    hostdb::SetSetting("//Device/Video/AdaptiveFPS_FLAG", "1");
    winport::sim::SetProcessorLoad({60});
    ASSERT_EQ(Open(30), 0);
    EXPECT_EQ(Orvane_getCpuInfo(&cpu, &ticks), 0);
    EXPECT_EQ(cpu, 0) << "no sample yet";
    EXPECT_EQ(ticks, 10000) << "the manual clock counts 10 MHz";
    Feed30(1);
    EXPECT_EQ(Orvane_getCpuInfo(&cpu, &ticks), 0);
    EXPECT_EQ(cpu, 60);
}

// The machine's own processor time, on the system clock: the figure climbs
// while every core is kept busy, and stays a percentage.
TEST_F(AdaptiveEncodingTest, CpuFigureFollowsARealLoad) {
    winport::sim::ClearProcessorLoad();
    winport::SetClock(nullptr);
    hostdb::SetSetting("//Device/Video/MaxFps", "30");
    ASSERT_EQ(Open(30), 0);
    auto feedFor = [&](int ms) {
        for (int elapsed = 0; elapsed < ms; elapsed += 20) {
            CodecCont_encodeCameraVideo(frame_.data(), static_cast<int>(frame_.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    int cpu = -1, ticks = -1;
    feedFor(400);
    ASSERT_EQ(Orvane_getCpuInfo(&cpu, &ticks), 0);
    const int before = cpu;
    EXPECT_GE(before, 0);
    EXPECT_LE(before, 100);
    EXPECT_EQ(ticks, 1000000);

    {
        BusyCores busy;
        feedFor(1200);
        ASSERT_EQ(Orvane_getCpuInfo(&cpu, &ticks), 0);
    }
    EXPECT_GE(cpu, 80) << "before the load: " << before;
    EXPECT_LE(cpu, 100);
    if (before < 80) {
        EXPECT_GT(cpu, before);
    }
}

}  // namespace
