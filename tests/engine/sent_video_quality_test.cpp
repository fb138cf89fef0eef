// What a host's callback receives from a camera call showing a panned
// photograph, decoded and matched picture by picture to what the camera
// showed: every picture there and moving on, none grey, and as good as x264
// alone makes it with the same parameters from the same pictures at the same
// bits. The rates are the least that gives 1280x720 and a low one at
// 768x432, where an intra picture that the buffer cannot hold, a cut taken
// for an intra picture or a stream opened at another rate would show; the
// clip loops, so the call crosses a cut.
#include "components/component_classes.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/engine/sent_video_call.h"
#include "tests/support/module_locks.h"
#include "tests/support/scoped_work_dir.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using camera_clip::NaturalClip;
using video_quality::Score;

struct QualityCase {
    const char* name;
    int width, height;
    uint32_t bitRate;
    unsigned bandwidth;
};

class SentVideoQuality : public ::testing::TestWithParam<QualityCase> {
protected:
    void SetUp() override {
        RegisterComponentClasses();
        CoInitialize(nullptr);
        hostdb::ClearAllSettings();
        hostdb::SetSetting("//GUI/Zelvo720p", "1");
    }
    void TearDown() override {
        hostdb::ClearAllSettings();
        CoUninitialize();
    }
    ScopedWorkDir dir_;
};

// A clip of 30 pictures that loops, so the call also crosses a cut.
constexpr int kClipPictures = 30;

TEST_P(SentVideoQuality, EveryPictureArrivesAsGoodAsX264AloneMakesIt) {
    const QualityCase& c = GetParam();
    const NaturalClip clip(camera_clip::LoadPng(camera_clip::kPhoto), c.width, c.height);
    ASSERT_TRUE(clip.Valid()) << "the photograph " << camera_clip::kPhoto << " (python3-skimage) is missing";
    video_quality::Source source = [&](int64_t n) { return clip.Picture(n); };
    std::vector<std::vector<uint8_t>> pictures;
    for (int n = 0; n < kClipPictures; ++n) pictures.push_back(source(n));
    ASSERT_TRUE(camera_clip::WriteY4m("clip.y4m", c.width, c.height, pictures));

    sent_video_call::Call call{c.width, c.height, c.bitRate, c.bandwidth, "clip.y4m", 50};
    hostdb::LogCapture log;
    const video_quality::Units units = sent_video_call::Run(call);
    ASSERT_GE(units.size(), call.units) << "the call sent too little";
    const Score engine = video_quality::Compare(video_quality::Decode(units), source);
    EXPECT_EQ(engine.pictures, int(units.size()));
    EXPECT_EQ(engine.unreadable, 0) << "grey or broken pictures";
    EXPECT_EQ(engine.stuck, 0) << "frozen pictures";

    const video_quality::Units alone = video_quality::EncodeAloneAtBytes(
        sent_video_call::AloneSetup(call), source, engine.numbers, video_quality::Bytes(units));
    const Score reference = video_quality::Compare(video_quality::Decode(alone), source);
    RecordProperty("engine_psnr", std::to_string(engine.psnr));
    RecordProperty("alone_psnr", std::to_string(reference.psnr));
    RecordProperty("engine_ssim", std::to_string(engine.ssim));
    RecordProperty("alone_ssim", std::to_string(reference.ssim));
    // x264's rate control at these rates turns small differences of input
    // (the camera's colour round trip) into a few tenths of a decibel either
    // way from call to call; a stream opened at another rate, or an intra
    // picture that its buffer cannot hold, costs whole decibels.
    EXPECT_GT(engine.worstPsnr, reference.worstPsnr - 3.0) << "a picture came out far from its source";
    EXPECT_GT(engine.psnr, reference.psnr - 1.5) << "x264 alone: " << reference.psnr << " dB";
    // What structure is lost, against what x264 alone loses: at the least rate
    // a tenth more of a large loss is the same few tenths of a decibel.
    EXPECT_LT(1.0 - engine.ssim, 1.1 * (1.0 - reference.ssim)) << "engine " << engine.ssim << ", x264 alone "
                                                                 << reference.ssim;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SentVideoQuality,
    ::testing::Values(QualityCase{"At720pAndTheLeastBandwidthFor720p", 1280, 720, 385000, 385},
                      QualityCase{"At432pAnd300", 768, 432, 300000, 300}),
    [](const ::testing::TestParamInfo<QualityCase>& info) { return std::string(info.param.name); });

}  // namespace
