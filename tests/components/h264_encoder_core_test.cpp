/*
 * Tests the H.264 encoder core directly, without COM or a graph: parameters go in by name, Open()
 * closes the set-up, and each Encode() hands finished units to a callback before it returns. The
 * callbacks collect the units in a vector, which the tests then split into NAL units, measure or
 * decode. The checks cover parameter limits, IDR placement, unit size, slices and threads, bit
 * rate, and how the decoded pictures look. Settings can't be reopened, so a test that tries
 * several configurations builds a new encoder for each.
 */
#include "components/h264/h264_encoder_core.h"

#include "components/h264_encoder_interfaces.h"
#include "tests/components/h264_test_stream.h"
#include "tests/components/video_quality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using h264test::Configure;
using h264test::HasNal;
using h264test::MovingPicture;
using h264test::SplitNals;
using h264test::StreamSetup;

// NAL unit types from the H.264 standard: 5 is a slice of an IDR picture, 7 a sequence parameter
// set.
constexpr int kNalIdr = 5;
constexpr int kNalSps = 7;

struct Unit {
    std::vector<uint8_t> bytes;
    bool idr;
};

// Owns one encoder whose output lands in units_. The callback copies the bytes, so a unit can
// still be examined after the Encode() call that produced it.
class EncoderFixture : public ::testing::Test {
protected:
    H264EncoderCore encoder_{[this](const uint8_t* data, size_t length, bool idr) {
        units_.push_back({std::vector<uint8_t>(data, data + length), idr});
    }};
    std::vector<Unit> units_;

    // Numbers the pictures from first on, so a later call can carry on the motion where the
    // previous one stopped. A failed ASSERT leaves only this helper, not the calling test, which
    // is why callers check the unit count afterwards.
    void EncodeFrames(const StreamSetup& s, int first, int count) {
        for (int i = first; i < first + count; ++i) {
            std::vector<uint8_t> picture = MovingPicture(s.width, s.height, i);
            ASSERT_EQ(encoder_.Encode(picture.data(), picture.size()), S_OK);
        }
    }
    // Sums the half-open range from <= i < to, so (0, 300) and (300, 600) share no unit.
    size_t UnitBytes(size_t from, size_t to) const {
        size_t bytes = 0;
        for (size_t i = from; i < to; ++i) bytes += units_[i].bytes.size();
        return bytes;
    }
};

struct ParamCase {
    const wchar_t* name;
    const wchar_t* value;
    bool accepted;
};

// All cases go to the same encoder, which is never opened, so SetParam() judges each name and
// value by itself. Refused values are E_INVALIDARG and don't prevent later ones from being
// accepted.
TEST_F(EncoderFixture, NamedParametersAcceptedOrRefused) {
    // Blanks around a number are allowed, but trailing letters, an empty text and a number too
    // large for 32 bits are not. Names must match exactly, including case and the spelling
    // SDK_DISPLAY_ASPECT_RADIO; the RATIO spelling is refused. SDK_PARALLELNUM takes 1024 here
    // although the encoder later uses fewer threads.
    const ParamCase cases[] = {
        {L"IMAGEWIDTH", L"1280", true},        {L"IMAGEWIDTH", L"1281", false},
        {L"IMAGEWIDTH", L"0", false},          {L"IMAGEHEIGHT", L" 720 ", true},
        {L"FRAMERATE", L"29970", true},        {L"FRAMERATE", L"0", false},
        {L"FRAMERATE", L"30fps", false},       {L"VIDEO_FORMAT", L"0", true},
        {L"VIDEO_FORMAT", L"6", false},        {L"PROFILE", L"66", true},
        {L"PROFILE", L"77", true},             {L"PROFILE", L"100", true},
        {L"PROFILE", L"88", false},            {L"LEVEL", L"31", true},
        {L"LEVEL", L"33", false},              {L"RC_BITRATE", L"1931", true},
        {L"RC_BITRATE", L"-5", false},         {L"RC_BITRATE", L"", false},
        {L"SDK_MAXCPBSIZE", L"892000", true},  {L"BUFSIZE_VIDEO", L"65536", true},
        {L"CHROMA_FORMAT", L"1", true},        {L"CHROMA_FORMAT", L"2", false},
        {L"SDK_SLICENUM", L"2", true},         {L"SDK_SLICENUM", L"0", false},
        {L"TRANS8x8_MODE", L"1", true},        {L"QMATRIX_MODE", L"0", true},
        {L"INTRA_REFRESH_MODE", L"1", true},   {L"SINGLE_NAL_MODE", L"1", true},
        {L"CABAC_FLG", L"0", true},            {L"BUFSIZE_INQUEUE", L"4", true},
        {L"SDK_CONFORMANCE_MODE", L"0", true}, {L"SDK_DISPLAY_ASPECT_RADIO", L"1", true},
        {L"SDK_GOP_MAXLEN", L"300", true},     {L"SDK_OPENGOP", L"0", true},
        {L"SDK_INTRA_MODE", L"0", true},       {L"SDK_PARALLELNUM", L"15", true},     {L"SDK_PARALLELNUM", L"129", true},
        {L"SDK_PARALLELNUM", L"1024", true},
        {L"SDK_PARALLELNUM", L"0", false},     {L"REALTIMESKIP", L"0", true},
        {L"REALTIMEDELAY", L"0", true},        {L"IDRINSERT_TIMING_MODE", L"1", true},
        {L"ME_MODE", L"1", true},              {L"ME_MODE", L"9", false},
        {L"ME_OFFLINE_RANGE", L"16", true},    {L"ME_OFFLINE_RANGE_Y", L"64", true},
        {L"SDK_DISPLAY_ASPECT_RATIO", L"1", false},
        {L"imagewidth", L"1280", false},       {L"FRAMERATE", L"99999999999", false},
        {L"FRAMERATE", nullptr, false},        {nullptr, L"1", false},
    };
    for (const ParamCase& c : cases) {
        HRESULT hr = encoder_.SetParam(c.name, c.value);
        // Null names and values are among the cases, so they are replaced by a text before being
        // printed.
        EXPECT_EQ(hr, c.accepted ? S_OK : E_INVALIDARG)
            << (c.name ? c.name : L"(null)") << L"=" << (c.value ? c.value : L"(null)");
    }
}

// Walks through the two states of the core. Before Open() the set-up calls work and Encode() is
// refused; afterwards it is the set-up that is refused with E_UNEXPECTED.
TEST_F(EncoderFixture, ClosingValuesAndOpenChecks) {
    EXPECT_EQ(encoder_.SetHostValue(7, 1), S_OK);
    EXPECT_EQ(encoder_.SetHostValue(5, 1), E_INVALIDARG);
    EXPECT_EQ(encoder_.SetPayloadSize(0), E_INVALIDARG);
    // 0xFFFFFFB2 is 2^32 - 78, the result of 0 - 78 in unsigned 32-bit arithmetic. Checking for
    // zero alone would let it through as a payload of about 4 GB.
    EXPECT_EQ(encoder_.SetPayloadSize(0xFFFFFFB2u), E_INVALIDARG);  // a wrapped packet size less overhead
    EXPECT_EQ(encoder_.Open(), E_UNEXPECTED);                       // no picture size yet
    std::vector<uint8_t> picture(100);
    EXPECT_EQ(encoder_.Encode(picture.data(), picture.size()), E_UNEXPECTED);

    StreamSetup s;
    s.width = 320;
    s.height = 240;
    ASSERT_EQ(Configure(encoder_, s), S_OK);
    // Configure() has already opened the encoder, so this is a second Open(). PROFILE 66 is a
    // valid value and fails below only because the set-up is closed.
    EXPECT_EQ(encoder_.Open(), E_UNEXPECTED);
    EXPECT_EQ(encoder_.SetParam(L"PROFILE", L"66"), E_UNEXPECTED);
    // The bit rate may still change after opening, so 0 is refused for its value, not for the
    // state.
    EXPECT_EQ(encoder_.SetBitrateKbps(0), E_INVALIDARG);
}

// A 320x240 I420 picture is 320 * 240 * 3 / 2 = 115200 bytes, and one byte fewer or more is
// refused. A short buffer would otherwise be read past its end.
TEST_F(EncoderFixture, PictureOfWrongLengthRefused) {
    StreamSetup s;
    s.width = 320;
    s.height = 240;
    ASSERT_EQ(Configure(encoder_, s), S_OK);
    std::vector<uint8_t> picture = MovingPicture(320, 240, 0);
    EXPECT_EQ(encoder_.Encode(picture.data(), picture.size() - 1), E_INVALIDARG);
    EXPECT_EQ(encoder_.Encode(picture.data(), picture.size() + 1), E_INVALIDARG);
    EXPECT_EQ(encoder_.Encode(nullptr, picture.size()), E_POINTER);
    // Refused pictures leave no trace: nothing was emitted, and the next good picture is still the
    // first of the stream and therefore an IDR.
    EXPECT_TRUE(units_.empty());
    EXPECT_EQ(encoder_.Encode(picture.data(), picture.size()), S_OK);
    ASSERT_EQ(units_.size(), 1u);  // synchronous: out before Encode returns
    EXPECT_TRUE(units_[0].idr);
}

// profile_idc is the byte after the SPS NAL header, level_idc two further on.
TEST_F(EncoderFixture, ProfileAndLevelInSequenceParameterSet) {
    for (int profile : {66, 77, 100}) {
        H264EncoderCore encoder([&](const uint8_t* data, size_t length, bool) {
            units_.push_back({std::vector<uint8_t>(data, data + length), false});
        });
        // The vector is shared by the three rounds, so the units of the previous profile have to
        // go before this encoder adds its own.
        units_.clear();
        StreamSetup s;
        s.width = 320;
        s.height = 240;
        s.profile = profile;
        s.level = 30;
        ASSERT_EQ(Configure(encoder, s), S_OK);
        std::vector<uint8_t> picture = MovingPicture(320, 240, 0);
        ASSERT_EQ(encoder.Encode(picture.data(), picture.size()), S_OK);
        ASSERT_EQ(units_.size(), 1u);
        bool sawSps = false;
        for (const h264test::Nal& nal : SplitNals(units_[0].bytes)) {
            if (nal.type != kNalSps) continue;
            sawSps = true;
            // Index 3 is read below, so the header, profile, constraint and level bytes must all
            // be present.
            ASSERT_GE(nal.length, 4u);
            EXPECT_EQ(nal.data[1], profile);
            EXPECT_EQ(nal.data[3], 30);
        }
        // Without this flag a unit lacking a parameter set would pass, since the checks in the
        // loop would never run.
        EXPECT_TRUE(sawSps) << profile;
    }
}

// No GOP length is set here, so after the opening picture an IDR should appear only on request.
TEST_F(EncoderFixture, RequestedIdrInNextUnit) {
    StreamSetup s;
    s.width = 640;
    s.height = 360;
    ASSERT_EQ(Configure(encoder_, s), S_OK);
    EncodeFrames(s, 0, 10);
    ASSERT_EQ(units_.size(), 10u);
    // Starts at 1 because the first unit is an IDR anyway.
    for (size_t i = 1; i < units_.size(); ++i) EXPECT_FALSE(HasNal(units_[i].bytes, kNalIdr)) << i;
    ASSERT_EQ(encoder_.RequestIdr(), S_OK);
    EncodeFrames(s, 10, 2);
    ASSERT_EQ(units_.size(), 12u);
    // The request applies to the next picture encoded, number 10, and is used up by it: number 11
    // is an ordinary picture again. The parameter set comes along so that a decoder can start at
    // this unit.
    EXPECT_TRUE(HasNal(units_[10].bytes, kNalIdr));
    EXPECT_TRUE(HasNal(units_[10].bytes, kNalSps));
    EXPECT_TRUE(units_[10].idr);
    EXPECT_FALSE(HasNal(units_[11].bytes, kNalIdr));
}

// With a GOP length the encoder starts one every that many pictures; a
// request in between starts the count anew.
TEST_F(EncoderFixture, IntraPictureEveryGopLength) {
    StreamSetup s;
    s.width = 320;
    s.height = 240;
    // The GOP length goes in before Configure(), which opens the encoder and closes the
    // parameters.
    ASSERT_EQ(h264test::SetNumber(encoder_, L"SDK_GOP_MAXLEN", 10), S_OK);
    ASSERT_EQ(Configure(encoder_, s), S_OK);
    EncodeFrames(s, 0, 15);
    ASSERT_EQ(encoder_.RequestIdr(), S_OK);
    EncodeFrames(s, 15, 15);
    std::vector<size_t> idr;
    for (size_t i = 0; i < units_.size(); ++i)
        if (HasNal(units_[i].bytes, kNalIdr)) idr.push_back(i);
    // Picture 10 is due by the count. The request makes 15 an IDR, and the next follows 10 later
    // at 25; had the count not restarted, it would have come at 20.
    EXPECT_EQ(idr, (std::vector<size_t>{0, 10, 15, 25}));
}

// Every unit is one NAL unit, none longer than the payload, also for IDR pictures.
TEST_F(EncoderFixture, SingleNalModeKeepsUnitsWithinPayload) {
    // The two payloads are tried at a high bit rate, so that pictures are larger than one payload
    // and have to be split.
    for (uint32_t payload : {1352u, 500u}) {
        H264EncoderCore encoder([&](const uint8_t* data, size_t length, bool idr) {
            units_.push_back({std::vector<uint8_t>(data, data + length), idr});
        });
        units_.clear();
        StreamSetup s;
        s.singleNal = 1;
        s.payload = payload;
        s.kbps = 4000;
        ASSERT_EQ(Configure(encoder, s), S_OK);
        for (int i = 0; i < 12; ++i) {
            // Asks for an IDR in mid-stream, as intra pictures are the largest and the most likely
            // to exceed the limit.
            if (i == 6) encoder.RequestIdr();
            std::vector<uint8_t> picture = MovingPicture(s.width, s.height, i);
            ASSERT_EQ(encoder.Encode(picture.data(), picture.size()), S_OK);
        }
        // 12 pictures giving more than 24 units means over two units per picture on average. This
        // shows that splitting really took place and the size check below isn't met by small
        // pictures alone.
        ASSERT_GT(units_.size(), 24u);
        size_t largest = 0;
        for (const Unit& unit : units_) {
            ASSERT_EQ(SplitNals(unit.bytes).size(), 1u);
            largest = std::max(largest, unit.bytes.size());
        }
        EXPECT_LE(largest, payload);
        RecordProperty("largest_unit_" + std::to_string(payload), static_cast<int>(largest));
    }
}

// More processors than x264 takes threads: the encoder still opens, with x264's most.
TEST_F(EncoderFixture, ThreadCountAboveTheEncodersMostStillOpens) {
    for (int threads : {129, 256, 1024}) {
        // No picture is encoded here, so the null callback is never called.
        H264EncoderCore encoder(nullptr);
        StreamSetup s;
        s.width = 320;
        s.height = 176;
        s.threads = threads;
        EXPECT_EQ(Configure(encoder, s), S_OK) << threads;
        // The settings report the number in use, 128, and not the 129, 256 or 1024 asked for.
        EXPECT_EQ(encoder.CurrentSettings().threads, 128) << threads;
    }
}

// Counts slices by NAL type: 1 is a slice of a non-IDR picture, 5 of an IDR picture. Parameter
// sets and other NAL units in the same access unit are left out, so the first unit isn't
// overcounted.
int SlicesOf(const std::vector<uint8_t>& unit) {
    int slices = 0;
    for (const h264test::Nal& nal : SplitNals(unit))
        if (nal.type == 1 || nal.type == kNalIdr) ++slices;
    return slices;
}

struct SliceCase {
    int slices;
    int threads;
};

// Combines the unit-collecting fixture with the parameter interface TEST_P needs.
class SliceCountTest : public EncoderFixture, public ::testing::WithParamInterface<SliceCase> {};

// Every picture carries the slices asked for, whatever the thread count.
TEST_P(SliceCountTest, EveryPictureHasTheSlicesAskedFor) {
    const SliceCase& c = GetParam();
    StreamSetup s;
    s.width = 640;
    s.height = 368;
    H264EncoderCore encoder([this](const uint8_t* data, size_t length, bool idr) {
        units_.push_back({std::vector<uint8_t>(data, data + length), idr});
    });
    // Sets only these four parameters and opens the encoder itself instead of using Configure(),
    // so everything else keeps the core's defaults.
    const std::pair<const wchar_t*, int64_t> params[] = {
        {L"IMAGEWIDTH", s.width}, {L"IMAGEHEIGHT", s.height}, {L"SDK_SLICENUM", c.slices},
        {L"SDK_PARALLELNUM", c.threads}};
    for (auto [name, value] : params) ASSERT_EQ(h264test::SetNumber(encoder, name, value), S_OK);
    ASSERT_EQ(encoder.Open(), S_OK);
    units_.clear();
    for (int i = 0; i < 6; ++i) {
        std::vector<uint8_t> picture = MovingPicture(s.width, s.height, i);
        ASSERT_EQ(encoder.Encode(picture.data(), picture.size()), S_OK);
    }
    ASSERT_EQ(units_.size(), 6u);
    for (size_t i = 0; i < units_.size(); ++i) EXPECT_EQ(SlicesOf(units_[i].bytes), c.slices) << "picture " << i;
}

// The pairs cover fewer slices than threads, more slices than threads, and equal numbers, because
// sliced threading would otherwise tie the slice count to the thread count.
INSTANTIATE_TEST_SUITE_P(Table, SliceCountTest,
                         ::testing::Values(SliceCase{1, 1}, SliceCase{1, 15}, SliceCase{2, 15}, SliceCase{4, 2},
                                           SliceCase{3, 3}),
                         [](const auto& info) {
                             // Test names have to be unique and made of letters, digits or
                             // underscores; {2, 15} becomes 2SlicesOn15Threads.
                             return std::to_string(info.param.slices) + "SlicesOn" +
                                    std::to_string(info.param.threads) + "Threads";
                         });

// Single-NAL mode on many threads, one slice (profile 100) or two sliced
// threads (profile 77): still no unit longer than the payload.
TEST_F(EncoderFixture, SingleNalModeOnManyThreadsKeepsUnitsWithinPayload) {
    for (int profile : {100, 77}) {
        H264EncoderCore encoder([&](const uint8_t* data, size_t length, bool idr) {
            units_.push_back({std::vector<uint8_t>(data, data + length), idr});
        });
        units_.clear();
        StreamSetup s;
        s.profile = profile;
        s.singleNal = 1;
        s.payload = 1100;
        s.kbps = 6000;
        s.threads = 15;
        ASSERT_EQ(Configure(encoder, s), S_OK);
        for (int i = 0; i < 8; ++i) {
            std::vector<uint8_t> picture = MovingPicture(s.width, s.height, i);
            ASSERT_EQ(encoder.Encode(picture.data(), picture.size()), S_OK);
        }
        // 8 pictures must give more than 16 units, so the payload limit is tested on pictures that
        // were really split.
        ASSERT_GT(units_.size(), 16u);
        for (const Unit& unit : units_) {
            ASSERT_EQ(SplitNals(unit.bytes).size(), 1u) << profile;
            EXPECT_LE(unit.bytes.size(), s.payload) << profile;
        }
    }
}

// 300 frames at 30 fps are 10 s of stream: their bytes against the target, then after a change.
TEST_F(EncoderFixture, BitRateFollowsTargetAndChange) {
    StreamSetup s;
    s.width = 640;
    s.height = 360;
    s.kbps = 800;
    ASSERT_EQ(Configure(encoder_, s), S_OK);
    EncodeFrames(s, 0, 300);
    ASSERT_EQ(units_.size(), 300u);
    // Bytes * 8 are bits, divided by 10 s and by 1000 for kbit/s: 1,000,000 bytes in 300 pictures
    // come to exactly 800.
    double firstKbps = UnitBytes(0, 300) * 8.0 / 10.0 / 1000.0;

    ASSERT_EQ(encoder_.SetBitrateKbps(400), S_OK);
    // Picture numbers continue at 300, so the motion doesn't jump when the rate changes. The
    // measurement includes the first pictures after the change, so a slow adaptation would count
    // against the 10 percent tolerance, 360 to 440 kbit/s.
    EncodeFrames(s, 300, 300);
    ASSERT_EQ(units_.size(), 600u);
    double secondKbps = UnitBytes(300, 600) * 8.0 / 10.0 / 1000.0;
    RecordProperty("kbps_at_800", std::to_string(firstKbps));
    RecordProperty("kbps_at_400", std::to_string(secondKbps));
    EXPECT_NEAR(firstKbps, 800.0, 800.0 * 0.10);
    EXPECT_NEAR(secondKbps, 400.0, 400.0 * 0.10);
    EXPECT_EQ(encoder_.CurrentSettings().bitrateKbps, 400);
}

// ---- what the pictures look like after decoding ---------------------------------------

using video_quality::Decode;
using video_quality::Score;
using video_quality::Units;

struct PictureCase {
    const char* name;
    int width, height;
    int kbps;
    bool natural;  // the panned photograph, else the moving test pattern
};

class DecodedPictures : public ::testing::TestWithParam<PictureCase> {
protected:
    // Returns a function that draws picture n. The pattern version copies the case into the
    // lambda. The photograph version captures the shared pointer itself, so the clip lives as long
    // as the function does, even apart from the fixture.
    video_quality::Source SourceFor(const PictureCase& c) {
        if (!c.natural) return [=](int64_t n) { return camera_clip::PatternPicture(c.width, c.height, n); };
        clip_ = std::make_shared<camera_clip::NaturalClip>(camera_clip::LoadPng(camera_clip::kPhoto), c.width, c.height);
        // An ASSERT isn't possible in a function that returns a value, so a missing photograph is
        // recorded as a failure and the test goes on.
        EXPECT_TRUE(clip_->Valid()) << "the photograph " << camera_clip::kPhoto << " (python3-skimage) is missing";
        return [clip = clip_](int64_t n) { return clip->Picture(n); };
    }
    std::shared_ptr<camera_clip::NaturalClip> clip_;
};

std::vector<int64_t> PictureNumbers(int count) {
    std::vector<int64_t> numbers(static_cast<size_t>(count));
    for (int n = 0; n < count; ++n) numbers[static_cast<size_t>(n)] = n;
    return numbers;
}

// At the least rate a size is sent at, and below it, every picture shows its
// own number (none grey, none frozen) and only the first is an intra
// picture: the pattern's jumps and the clip's loop are no reason for one.
TEST_P(DecodedPictures, EveryPictureShowsAndOnlyTheFirstIsIntra) {
    const PictureCase& c = GetParam();
    const video_quality::Source source = SourceFor(c);
    StreamSetup s;
    s.width = c.width;
    s.height = c.height;
    s.profile = 66;
    s.kbps = c.kbps;
    std::vector<int64_t> numbers = PictureNumbers(45);
    // 45 numbers become 0 to 29 followed by 0 to 14, so picture 30 jumps from 29 back to 0.
    for (int64_t& n : numbers) n %= 30;  // the clip loops: a cut
    Units units;
    H264EncoderCore encoder([&](const uint8_t* data, size_t length, bool) { units.emplace_back(data, data + length); });
    ASSERT_EQ(Configure(encoder, s), S_OK);
    for (int64_t n : numbers) {
        std::vector<uint8_t> picture = source(n);
        ASSERT_EQ(encoder.Encode(picture.data(), picture.size()), S_OK);
    }
    ASSERT_EQ(units.size(), numbers.size());
    for (size_t i = 0; i < units.size(); ++i) EXPECT_EQ(HasNal(units[i], kNalIdr), i == 0) << "picture " << i;
    const Score score = video_quality::Compare(Decode(units), source);
    EXPECT_EQ(score.pictures, int(units.size()));
    EXPECT_EQ(score.unreadable, 0) << "grey or broken pictures";
    EXPECT_EQ(score.stuck, 0) << "frozen pictures";
    // The numbers are read back from the decoded pictures, so a dropped, repeated or swapped
    // picture shows up even when the count is right.
    EXPECT_EQ(score.numbers, numbers);
    RecordProperty("psnr", std::to_string(score.psnr));
    RecordProperty("worst_psnr", std::to_string(score.worstPsnr));
    // The worst picture is tested and not the mean, in which one ruined picture among 45 could go
    // unnoticed.
    EXPECT_GT(score.worstPsnr, 20.0) << "a picture far from its source";
}

// The cases pair both sources with rates at and below the least. One takes its rate from
// LeastRateKbps(), so it follows that function if the figure changes.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodedPictures,
    ::testing::Values(PictureCase{"PatternAt720pAndTheLeastBandwidth", 1280, 720, 372, false},
                      PictureCase{"NaturalAt720pAndTheLeastBandwidth", 1280, 720, 372, true},
                      PictureCase{"PatternAt720pBelowTheLeastRate", 1280, 720, 100, false},
                      PictureCase{"NaturalAt432pAndTheLeastRate", 768, 432, int(LeastRateKbps(768, 432)), true},
                      PictureCase{"PatternAt432pBelowTheLeastRate", 768, 432, 40, false}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Decoded as the stream describes itself (matrix and range from its video
// usability information), the pattern's colours come back as they were drawn:
// players that read the description show the hues the camera saw.
TEST_F(EncoderFixture, ColoursComeBackThroughTheStreamsColourDescription) {
    StreamSetup s;
    s.kbps = 4000;  // 1280x720, where a player that finds no description takes BT.709
    ASSERT_EQ(Configure(encoder_, s), S_OK);
    std::vector<std::vector<uint8_t>> units;
    for (int n = 0; n < 4; ++n) {
        std::vector<uint8_t> picture(size_t(s.width) * s.height * 3 / 2);
        winport::sim::DrawTestPattern(MEDIASUBTYPE_I420, s.width, s.height, n, picture.data(), picture.size());
        ASSERT_EQ(encoder_.Encode(picture.data(), picture.size()), S_OK);
    }
    // Decode() takes plain byte vectors, so the IDR flags are left behind.
    for (const Unit& unit : units_) units.push_back(unit.bytes);
    const std::vector<video_quality::Decoded> pictures = Decode(units);
    ASSERT_EQ(pictures.size(), 4u);
    const video_quality::Decoded& last = pictures.back();
    // The stream must name its matrix, primaries and transfer as SMPTE 170M, with limited range. A
    // player that assumed BT.709 instead would show visibly shifted hues.
    EXPECT_EQ(last.matrix, AVCOL_SPC_SMPTE170M);
    EXPECT_EQ(last.primaries, AVCOL_PRI_SMPTE170M);
    EXPECT_EQ(last.transfer, AVCOL_TRC_SMPTE170M);
    EXPECT_EQ(last.range, AVCOL_RANGE_MPEG);

    const std::vector<uint8_t> rgb = video_quality::ToRgb(last);
    int checked = 0, worst = 0;
    // Samples every fourth pixel. The margin of 8 keeps the neighbours looked up below inside the
    // picture.
    for (int y = 8; y < s.height - 8; y += 4)
        for (int x = 8; x < s.width - 8; x += 4) {
            BYTE bgr[3], around[3];
            // Picture 3 is the last of the four drawn, so the expected colour has to be taken from
            // that same number.
            winport::sim::TestPatternColour(s.width, s.height, 3, x, y, bgr);
            bool flat = true;
            // Chroma is stored at half resolution and coding blurs edges, so a point counts only
            // if the points 8 pixels away on all four sides have its colour.
            for (auto [dx, dy] : {std::pair{-8, 0}, {8, 0}, {0, -8}, {0, 8}}) {
                winport::sim::TestPatternColour(s.width, s.height, 3, x + dx, y + dy, around);
                flat = flat && std::equal(bgr, bgr + 3, around);
            }
            if (!flat) continue;
            ++checked;
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, std::abs(int(rgb[(size_t(y) * s.width + x) * 3 + k]) - int(bgr[2 - k])));
        }
    // Were no point flat, worst would stay 0 and the next check would pass on nothing. The grid
    // has 176 * 316 = 55616 points, so 1000 is easily reached.
    EXPECT_GT(checked, 1000);
    EXPECT_LE(worst, 2) << "levels off in the flat parts of the bars";
}

}  // namespace
