// The video encoding path with the real encoder component: frames handed to
// the frame sink come out at the host's callback as H.264.
#include "components/h264/h264_decoder_core.h"
#include "tests/components/h264_test_stream.h"
#include "video_encoding_fixture.h"

#include <vector>

using h264test::MovingPicture;
using h264test::SplitNals;

namespace {

constexpr int kNalIdr = 5;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kFps = 30;

struct Unit {
    int picture;
    std::vector<uint8_t> bytes;
};
std::vector<Unit> g_units;
int g_picture = 0;

int ORVANE_CALL TakeUnit(const void* data, int length) {
    const auto* p = static_cast<const uint8_t*>(data);
    g_units.push_back({g_picture, std::vector<uint8_t>(p, p + length)});
    return 0;
}

bool HasNal(const Unit& unit, int type) { return h264test::HasNal(unit.bytes, type); }

class H264EncodingPathTest : public video_encoding_test::EncodingPathTest {
protected:
    void SetUp() override {
        EncodingPathTest::SetUp();
        g_units.clear();
        g_picture = 0;
    }
    void Open(int width, int height, uint32_t bitRate, uint8_t profile = 100) {
        width_ = width;
        height_ = height;
        VideoEncodeParams p = video_encoding_test::CameraRecord(width, height, bitRate, profile, TakeUnit);
        ASSERT_EQ(CodecCont_openVideoEncoder(&p), 0);
    }
    // Hands `count` pictures to the frame sink, a frame period apart.
    void Send(int count) {
        for (int i = 0; i < count; ++i, ++g_picture) {
            clock_.AdvanceMs(1000 / kFps);
            std::vector<uint8_t> picture = MovingPicture(width_, height_, g_picture);
            ASSERT_EQ(CodecCont_encodeCameraVideo(picture.data(), static_cast<int>(picture.size())), 0);
        }
    }
    // kbit/s of the units of pictures [from, to).
    double Kbps(int from, int to) const {
        size_t bytes = 0;
        for (const Unit& u : g_units)
            if (u.picture >= from && u.picture < to) bytes += u.bytes.size();
        return bytes * 8.0 * kFps / (to - from) / 1000.0;
    }

    int width_ = 0;
    int height_ = 0;
};

TEST_F(H264EncodingPathTest, PicturesDecodeBackAtTheirSize) {
    constexpr double kPsnrFloorDb = 32.0;
    for (uint8_t profile : {uint8_t{66}, uint8_t{77}, uint8_t{100}}) {
        SCOPED_TRACE(int(profile));
        g_units.clear();
        g_picture = 0;
        Open(768, 432, 2000000, profile);
        Send(30);
        ASSERT_EQ(g_units.size(), 30u) << "one unit per picture, none held back";
        H264DecoderCore decoder;
        double worst = 99.0;
        for (const Unit& unit : g_units) {
            ASSERT_EQ(decoder.Decode(unit.bytes.data(), unit.bytes.size()), H264DecoderCore::Outcome::Picture);
            ASSERT_EQ(decoder.Picture().width, 768);
            ASSERT_EQ(decoder.Picture().height, 432);
            worst = std::min(worst, h264test::Psnr(decoder.Picture().bytes, MovingPicture(768, 432, unit.picture)));
        }
        EXPECT_GT(worst, kPsnrFloorDb);
        std::vector<h264test::Nal> nals = SplitNals(g_units[0].bytes);
        ASSERT_FALSE(nals.empty());
        ASSERT_EQ(nals[0].type, kNalSps);
        EXPECT_EQ(nals[0].data[1], profile) << "profile_idc of the parameter set";
        CodecCont_closeVideoEncoder();
    }
}

TEST_F(H264EncodingPathTest, BitRateFollowsTheTargetAndItsChange) {
    constexpr double kTolerance = 0.2;
    Open(384, 216, 600000);
    Send(300);
    const double first = 579;  // the ES rate of 600 kbit/s over 1400-byte packets
    EXPECT_NEAR(Kbps(30, 300), first, first * kTolerance);
    ASSERT_EQ(CodecCont_changeESRate(300), 0);
    Send(300);
    EXPECT_NEAR(Kbps(360, 600), 300, 300 * kTolerance);
}

TEST_F(H264EncodingPathTest, RequestedIdrIsTheNextPicture) {
    Open(384, 216, 600000);
    Send(10);
    ASSERT_TRUE(HasNal(g_units[0], kNalIdr));
    for (size_t i = 1; i < g_units.size(); ++i) EXPECT_FALSE(HasNal(g_units[i], kNalIdr)) << i;
    const size_t before = g_units.size();
    ASSERT_EQ(CodecCont_insertVideoIntraRefresh(0), 0);
    Send(2);
    ASSERT_GT(g_units.size(), before);
    EXPECT_TRUE(HasNal(g_units[before], kNalIdr));
    EXPECT_FALSE(HasNal(g_units.back(), kNalIdr));
}

TEST_F(H264EncodingPathTest, SingleNalUnitsFitThePacketPayload) {
    hostdb::SetSetting("//H.264/H264PRM_SINGLE_NAL_MODE", "1");
    Open(768, 432, 2000000);
    Send(20);
    ASSERT_GT(g_units.size(), 20u);
    bool sps = false, pps = false, idr = false;
    for (const Unit& unit : g_units) {
        EXPECT_LE(unit.bytes.size(), 1352u);
        std::vector<h264test::Nal> nals = SplitNals(unit.bytes);
        ASSERT_EQ(nals.size(), 1u) << "one NAL unit per sample";
        sps |= nals[0].type == kNalSps;
        pps |= nals[0].type == kNalPps;
        idr |= nals[0].type == kNalIdr;
    }
    EXPECT_TRUE(sps && pps && idr);
}

}  // namespace
