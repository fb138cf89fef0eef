#include "components/h264/h264_decoder_core.h"

#include "tests/components/h264_test_stream.h"
#include "tests/components/sequence_parameters_writer.h"
#include "winport/kernel.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using h264test::MovingPicture;
using h264test::Psnr;
using h264test::StreamSetup;
using Outcome = H264DecoderCore::Outcome;

// Floors for every picture and for the mean over a stream.
constexpr double kPsnrFloorDb = 25.0;
constexpr double kMeanPsnrFloorDb = 34.0;

// Encodes frames of the moving picture, one unit per picture: in single-NAL mode
// the NAL units of a picture are put back together as a receiving host does.
std::vector<std::vector<uint8_t>> EncodeStream(const StreamSetup& s, int frames, std::vector<int> idrAt = {}) {
    std::vector<std::vector<uint8_t>> units;
    H264EncoderCore encoder([&](const uint8_t* data, size_t length, bool) {
        units.back().insert(units.back().end(), data, data + length);
    });
    EXPECT_EQ(h264test::Configure(encoder, s), S_OK);
    for (int i = 0; i < frames; ++i) {
        for (int at : idrAt)
            if (at == i) encoder.RequestIdr();
        std::vector<uint8_t> picture = MovingPicture(s.width, s.height, i);
        units.emplace_back();
        EXPECT_EQ(encoder.Encode(picture.data(), picture.size()), S_OK);
    }
    return units;
}

// Decodes from a buffer of exactly the unit's length, so that a read past it is caught.
Outcome DecodeExact(H264DecoderCore& decoder, const std::vector<uint8_t>& unit) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[unit.size()]);
    std::copy(unit.begin(), unit.end(), exact.get());
    return decoder.Decode(exact.get(), unit.size());
}

struct RoundTripCase {
    int width;
    int height;
    int kbps;
    int singleNal;
};

class DecoderRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(DecoderRoundTrip, SixtyFramesDecodeAboveFloor) {
    const RoundTripCase c = GetParam();
    StreamSetup s;
    s.width = c.width;
    s.height = c.height;
    s.kbps = c.kbps;
    s.singleNal = c.singleNal;
    constexpr int kFrames = 60;
    std::vector<std::vector<uint8_t>> units = EncodeStream(s, kFrames);

    H264DecoderCore decoder;
    ASSERT_TRUE(decoder.IsOpen());
    int pictures = 0;
    double worst = 99.0, sum = 0.0;
    for (const std::vector<uint8_t>& unit : units) {
        Outcome outcome = DecodeExact(decoder, unit);
        ASSERT_EQ(outcome, Outcome::Picture);
        EXPECT_FALSE(decoder.LastUnitFailed());
        const Yuv420Picture& picture = decoder.Picture();
        ASSERT_EQ(picture.width, c.width);
        ASSERT_EQ(picture.height, c.height);
        double psnr = Psnr(picture.bytes, MovingPicture(c.width, c.height, pictures++));
        worst = std::min(worst, psnr);
        sum += psnr;
    }
    EXPECT_EQ(pictures, kFrames);
    EXPECT_GT(worst, kPsnrFloorDb);
    EXPECT_GT(sum / pictures, kMeanPsnrFloorDb);
    RecordProperty("psnr_mean_db", std::to_string(sum / pictures));
    RecordProperty("psnr_worst_db", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(Sizes, DecoderRoundTrip,
                         ::testing::Values(RoundTripCase{1280, 720, 2000, 0}, RoundTripCase{768, 432, 1000, 0},
                                           RoundTripCase{1280, 720, 2000, 1}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                             const RoundTripCase& c = info.param;
                             return std::to_string(c.width) + "x" + std::to_string(c.height) +
                                    (c.singleNal ? "_single_nal" : "_access_units");
                         });

struct Damage {
    const char* name;
    void (*apply)(std::vector<uint8_t>& unit);
};

const Damage kDamages[] = {
    {"overwritten", [](std::vector<uint8_t>& unit) {
         for (size_t i = unit.size() / 3; i < unit.size() / 3 + 48 && i < unit.size(); ++i) unit[i] = 0xA5;
     }},
    {"truncated", [](std::vector<uint8_t>& unit) { unit.resize(unit.size() / 2); }},
    {"last slice lost", [](std::vector<uint8_t>& unit) {
         unit.resize(static_cast<size_t>(h264test::SplitNals(unit).back().data - unit.data()) - 3);
     }},
};

TEST(DecoderRecovery, DamagedUnitReportedThenRecoversAtNextIdr) {
    StreamSetup s;
    s.width = 640;
    s.height = 360;
    s.kbps = 1000;
    s.profile = 77;  // two slices per picture, so one can be lost
    std::vector<std::vector<uint8_t>> units = EncodeStream(s, 30, {20});
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        H264DecoderCore decoder;
        for (int i = 0; i < 10; ++i) ASSERT_EQ(DecodeExact(decoder, units[i]), Outcome::Picture) << i;

        std::vector<uint8_t> broken = units[10];
        damage.apply(broken);
        Outcome outcome = DecodeExact(decoder, broken);
        EXPECT_EQ(outcome, Outcome::Failed);
        EXPECT_TRUE(decoder.LastUnitFailed());

        // Pictures that refer to the lost one are not shown until the IDR.
        for (int i = 11; i < 20; ++i) {
            EXPECT_EQ(DecodeExact(decoder, units[i]), Outcome::Skipped) << i;
            EXPECT_TRUE(decoder.LastUnitFailed());
        }
        for (int i = 20; i < 30; ++i) {
            ASSERT_EQ(DecodeExact(decoder, units[i]), Outcome::Picture) << i;
            EXPECT_FALSE(decoder.LastUnitFailed());
            EXPECT_GT(Psnr(decoder.Picture().bytes, MovingPicture(s.width, s.height, i)), kPsnrFloorDb) << i;
        }
    }
}

// Joining a stream after its IDR: nothing is shown before the next one.
TEST(DecoderRecovery, StreamJoinedMidwayStartsAtIdr) {
    StreamSetup s;
    s.width = 320;
    s.height = 240;
    std::vector<std::vector<uint8_t>> units = EncodeStream(s, 8, {5});
    H264DecoderCore decoder;
    for (int i = 1; i < 5; ++i) EXPECT_EQ(DecodeExact(decoder, units[i]), Outcome::Skipped) << i;
    for (int i = 5; i < 8; ++i) EXPECT_EQ(DecodeExact(decoder, units[i]), Outcome::Picture) << i;
}

TEST(DecoderInput, EmptyOrForeignUnitsRefused) {
    H264DecoderCore decoder;
    const uint8_t notAnnexB[] = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0x01, 0x65};
    const uint8_t startCodeOnly[] = {0x00, 0x00, 0x01};
    EXPECT_EQ(decoder.Decode(nullptr, 10), Outcome::Refused);
    EXPECT_EQ(decoder.Decode(notAnnexB, 0), Outcome::Refused);
    EXPECT_EQ(decoder.Decode(notAnnexB, sizeof notAnnexB), Outcome::Refused);
    EXPECT_TRUE(decoder.LastUnitFailed());
    Outcome outcome = DecodeExact(decoder, std::vector<uint8_t>(startCodeOnly, startCodeOnly + 3));
    EXPECT_NE(outcome, Outcome::Picture);
    // A unit cut inside its start code or NAL header is read only within its length.
    const std::vector<uint8_t> idrStart = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    for (size_t cut = 1; cut <= idrStart.size(); ++cut)
        EXPECT_NE(DecodeExact(decoder, std::vector<uint8_t>(idrStart.begin(), idrStart.begin() + cut)), Outcome::Picture);
}

// An IDR unit behind access unit delimiters: up to 2048 NAL units in all it
// decodes, one more and it is refused unread. A parameter set declaring a
// picture beyond the largest taken is refused too, and the stream decodes
// again from its next IDR.
TEST(DecoderInput, UnitsNoPictureNeedsAreRefused) {
    StreamSetup s;
    s.width = 160;
    s.height = 96;
    const std::vector<std::vector<uint8_t>> units = EncodeStream(s, 2);
    const size_t own = h264test::SplitNals(units[0]).size();
    for (size_t delimiters : {2048 - own, 2049 - own}) {
        std::vector<uint8_t> unit;
        for (size_t i = 0; i < delimiters; ++i) unit.insert(unit.end(), {0, 0, 0, 1, 0x09, 0xF0});
        unit.insert(unit.end(), units[0].begin(), units[0].end());
        H264DecoderCore decoder;
        EXPECT_EQ(DecodeExact(decoder, unit), delimiters + own > 2048 ? Outcome::Refused : Outcome::Picture) << delimiters;
    }

    H264DecoderCore decoder;
    const std::vector<uint8_t> huge = h264test::WithSequenceParameterSet(
        units[0], h264test::SequenceParameterSet({.widthMbs = 2048, .heightMapUnits = 444}));
    EXPECT_EQ(DecodeExact(decoder, huge), Outcome::TooLarge);
    EXPECT_TRUE(decoder.LastUnitFailed());
    EXPECT_EQ(DecodeExact(decoder, units[1]), Outcome::Skipped) << "waits for an IDR";
    EXPECT_EQ(DecodeExact(decoder, units[0]), Outcome::Picture);
    EXPECT_EQ(decoder.PictureWidth(), 160);
}

class DecoderFrameRate : public ::testing::Test {
protected:
    void SetUp() override { winport::SetClock(&clock_); }
    void TearDown() override { winport::SetClock(nullptr); }
    winport::ManualClock clock_;
};

TEST_F(DecoderFrameRate, RateOfDecodedPicturesOverWindow) {
    StreamSetup s;
    s.width = 320;
    s.height = 240;
    std::vector<std::vector<uint8_t>> units = EncodeStream(s, 55);
    H264DecoderCore decoder;
    decoder.RateMeter().SetWindowMs(3000);
    EXPECT_EQ(decoder.RateMeter().FramesPerSecond(), 0.0);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(decoder.Decode(units[i].data(), units[i].size()), Outcome::Picture);
        clock_.AdvanceMs(40);
    }
    EXPECT_NEAR(decoder.RateMeter().FramesPerSecond(), 25.0, 0.01);

    // A failed unit is no picture and does not count.
    const uint8_t foreign[] = {1, 2, 3, 4};
    decoder.Decode(foreign, sizeof foreign);
    for (int i = 20; i < 55; ++i) {
        ASSERT_EQ(decoder.Decode(units[i].data(), units[i].size()), Outcome::Picture);
        clock_.AdvanceMs(100);
    }
    // Only the last 3 s of arrivals count: ten per second.
    EXPECT_NEAR(decoder.RateMeter().FramesPerSecond(), 10.0, 0.01);
    clock_.AdvanceMs(5000);
    EXPECT_EQ(decoder.RateMeter().FramesPerSecond(), 0.0);
}

}  // namespace
