/*
 * Builds encoder graphs with H264EncoderControl while a recording encoder stands under the
 * encoder's class id, and checks which calls reach it, in which order and with which values. A
 * test puts settings into the host store, lets Build make a fresh control, then reads the
 * recorder, the log or the control's own members. The settings, the class table and the injected
 * failures belong to the process, not to a test, so SetUp starts from an empty store and TearDown
 * withdraws the class and the failures. A count of live objects taken before the first build shows
 * whether a graph was let go completely.
 */
#include "codec/video/h264_encoder_control.h"

#include "components/component_classes.h"
#include "components/h264_encoder_interfaces.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "recording_encoder.h"
#include "winport/kernel.h"
#include "winport/sim/faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using recording_encoder::Recorder;
using recording_encoder::RecordingEncoder;
using Calls = std::vector<std::string>;

namespace {

// The expected strings below rest on these numbers: 30 fps goes out as FRAMERATE=30000 and 2000
// kbit/s as RC_BITRATE=1931. A change here has to be carried into the expected lists.
VideoEncoderSettings CameraSettings(uint32_t profile) {
    VideoEncoderSettings s{};
    s.encoderWord1 = 0x11;
    s.encoderWord2 = 0x22;
    s.profile = profile;
    s.level = 31;
    s.bitRateKbps = 2000;
    s.maxCpbSize = 892000;
    s.fps = 30;
    // With 1 here a refused CPB size falls back on the MAXCPBSIZE_CAM setting; the desktop test
    // sets 2 to get the SCREEN one.
    s.sourceKind = 1;
    return s;
}

// The calls after "QMATRIX_MODE" up to the end for a stream without keys.
Calls Closing(const std::string& cabac) {
    // Here 4 is the processor count fixed in SetUp, and 1352 is the packet size of 1400 less 48
    // bytes of overhead. The list fits only while no setting adds a parameter in between, as
    // REALTIMESKIP or ME_MODE would.
    return {"CABAC_FLG=" + cabac, "SDK_PARALLELNUM=4", "#7=1", "#11=17", "#4=0", "#9=34", "#13=1352", "#16"};
}

Calls Join(Calls a, const Calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class EncoderControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        hostdb::ClearAllSettings();
        // A packet of 1400 bytes leaves 1352 for payload and a coefficient of 100 changes nothing,
        // so 2000 kbit/s becomes 2000 * 1352 / 1400 = 1931.
        hostdb::SetSetting("//GUI/MaxPacketSize", "1400");
        hostdb::SetSetting("//Stream/BitrateCoef", "100");
        // Fixed so that SDK_PARALLELNUM does not depend on the machine that runs the test.
        winport::SetProcessorCountForTest(4);
        RegisterComponentClasses();
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        // Taken before a control or an encoder exists, so a later count equal to this one means
        // that no graph object is left.
        live_before_ = winport::LiveObjectCount();
        // From here on, creating the encoder by its class id yields a RecordingEncoder that writes
        // into recorder_. The recorder is shared, so its calls stay readable after the encoder
        // itself is gone.
        encoder_class_ = std::make_unique<winport::ScopedClass>(
            CLSID_H264EncoderFilter, winport::FactoryOf<RecordingEncoder>(recorder_));
    }
    void TearDown() override {
        winport::sim::ClearFaults();
        // The control holds the graph objects, so it has to go before they are counted and before
        // CoUninitialize.
        control_.reset();
        encoder_class_.reset();
        EXPECT_EQ(winport::LiveObjectCount(), live_before_) << "objects left alive";
        winport::SetProcessorCountForTest(0);
        CoUninitialize();
    }

    // The new control is constructed before the assignment destroys the old one, so repeated
    // builds in one test each start with fresh members. The result is handed on as it is, because
    // some tests tell apart success codes such as 0 and 1.
    HRESULT Build(const VideoEncoderSettings& s, int width = 1280, int height = 720) {
        control_ = std::make_unique<H264EncoderControl>(&s);
        return control_->BuildGraph(width, height, static_cast<int>(s.fps));
    }
    // The named parameters and closing calls, without what the graph does later.
    Calls SetUpCalls() { return recorder_->Calls(); }

    // Looks at the members first, because they can only be read while the control lives, then
    // destroys it and counts. A pointer set to null without its Release passes the first part and
    // is caught by the count. Afterwards control_ is null, so a test has to call Build again
    // before using it.
    void ExpectReleased() {
        const H264EncoderControl& c = *control_;
        EXPECT_FALSE(c.m_built);
        EXPECT_FALSE(c.m_running);
        for (const void* p : {(const void*)c.m_pGraph, (const void*)c.m_pFilterGraph2, (const void*)c.m_pMC,
                              (const void*)c.m_pME, (const void*)c.m_pEncoder, (const void*)c.m_pEncParam,
                              (const void*)c.m_pEncIDR, (const void*)c.m_pEncESRate, (const void*)c.m_pGrabberFilter,
                              (const void*)c.m_pGrabber, (const void*)c.m_pSourceFilter, (const void*)c.m_pInputSource})
            EXPECT_EQ(p, nullptr);
        control_.reset();
        EXPECT_EQ(winport::LiveObjectCount(), live_before_) << "objects left alive after the failed build";
    }

    hostdb::LogCapture log_;
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::unique_ptr<H264EncoderControl> control_;

private:
    long live_before_ = 0;
    std::unique_ptr<winport::ScopedClass> encoder_class_;
};

// Matches the default size of Build and the 30 fps of CameraSettings, sent in thousandths.
// VIDEO_FORMAT goes out even without a setting, then as 0.
const Calls kOpening = {"IMAGEWIDTH=1280", "IMAGEHEIGHT=720", "FRAMERATE=30000", "VIDEO_FORMAT=0"};

// The values are kept as the text that follows the equals sign in a recorded call.
struct ProfileCase {
    uint32_t profile;
    const char* slices;
    const char* transform;
    const char* matrix;
    const char* cabac;
};

TEST_F(EncoderControlTest, ParameterSequenceFollowsTheProfile) {
    // Of these four profiles only 100 gets a single slice, only 66 goes without CABAC, and 66 and
    // 77 go without the 8x8 transform and the matrix. Profile 88 shows that the last two depend on
    // being 66 or 77, not on being 100.
    const ProfileCase cases[] = {
        {66, "2", "0", "0", "0"}, {77, "2", "0", "0", "1"}, {100, "1", "1", "1", "1"}, {88, "2", "1", "1", "1"}};
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.profile);
        // The comparison covers the whole list, so calls left from the profile before would make
        // it fail.
        recorder_->calls.clear();
        ASSERT_EQ(Build(CameraSettings(c.profile)), S_OK);
        Calls expected = Join(kOpening, {"PROFILE=" + std::to_string(c.profile), "LEVEL=31", "RC_BITRATE=1931",
                                         "SDK_MAXCPBSIZE=892000", std::string("SDK_SLICENUM=") + c.slices,
                                         std::string("TRANS8x8_MODE=") + c.transform,
                                         std::string("QMATRIX_MODE=") + c.matrix});
        EXPECT_EQ(SetUpCalls(), Join(expected, Closing(c.cabac)));
        EXPECT_TRUE(control_->m_built);
    }
}

// Profiles 77 and 100 have CABAC on by default, so for them the 0 can only come from the setting;
// 66 has it off either way.
TEST_F(EncoderControlTest, SingleNalModeTurnsCabacOffForEveryProfile) {
    hostdb::SetSetting("//H.264/H264PRM_SINGLE_NAL_MODE", "1");
    for (uint32_t profile : {66u, 77u, 100u}) {
        recorder_->calls.clear();
        ASSERT_EQ(Build(CameraSettings(profile)), S_OK);
        Calls calls = SetUpCalls();
        // The neighbours of the found call are checked as well, which fixes its place between
        // QMATRIX_MODE and CABAC_FLG.
        auto nal = std::find(calls.begin(), calls.end(), "SINGLE_NAL_MODE=1");
        ASSERT_NE(nal, calls.end());
        EXPECT_EQ(*(nal - 1), profile == 66 || profile == 77 ? "QMATRIX_MODE=0" : "QMATRIX_MODE=1");
        EXPECT_EQ(*(nal + 1), "CABAC_FLG=0");
    }
}

TEST_F(EncoderControlTest, EverySettingGoesOutUnderItsNameInOrder) {
    const std::pair<const char*, const char*> keys[] = {
        {"VIDEO_FORMAT", "VIDEO_FORMAT"},         {"BUFSIZE_VIDEOES", "BUFSIZE_VIDEO"},
        {"CHROMA_FORMAT", "CHROMA_FORMAT"},       {"INTRA_REFRESH_MODE", "INTRA_REFRESH_MODE"},
        {"SINGLE_NAL_MODE", "SINGLE_NAL_MODE"},   {"BUFSIZE_FRAME", "BUFSIZE_INQUEUE"},
        {"CONFORMANCE_MODE", "SDK_CONFORMANCE_MODE"}, {"DISPLAY_ASPECT_RATIO", "SDK_DISPLAY_ASPECT_RADIO"},
        {"GOP_MAXLEN", "SDK_GOP_MAXLEN"},         {"OPENGOP", "SDK_OPENGOP"},
        {"INTRA_MODE", "SDK_INTRA_MODE"},         {"REALTIMESKIP", "REALTIMESKIP"},
        {"REALTIMEDELAY", "REALTIMEDELAY"},       {"IDRINSERT_TIMING_MODE", "IDRINSERT_TIMING_MODE"},
        {"ME_MODE", "ME_MODE"},                   {"ME_HRANGE", "ME_OFFLINE_RANGE"},
        {"ME_VRANGE", "ME_OFFLINE_RANGE_Y"}};
    int n = 0;
    // Each key gets its own position as value, 1 for VIDEO_FORMAT up to 17 for ME_VRANGE. Two
    // settings that swapped places or names would show up as two wrong numbers in the expected
    // list.
    for (const auto& [key, name] : keys) hostdb::SetSetting(std::string("//H.264/H264PRM_") + key, std::to_string(++n));
    ASSERT_EQ(Build(CameraSettings(100)), S_OK);
    // Some parameters leave under another name than their key: BUFSIZE_FRAME=6 arrives as
    // BUFSIZE_INQUEUE=6. SINGLE_NAL_MODE is 5 here, and this also turns CABAC off, so values other
    // than 1 count as on.
    const Calls expected = {
        "IMAGEWIDTH=1280",   "IMAGEHEIGHT=720",      "FRAMERATE=30000",          "VIDEO_FORMAT=1",
        "PROFILE=100",       "LEVEL=31",             "RC_BITRATE=1931",          "SDK_MAXCPBSIZE=892000",
        "BUFSIZE_VIDEO=2",   "CHROMA_FORMAT=3",      "SDK_SLICENUM=1",           "TRANS8x8_MODE=1",
        "QMATRIX_MODE=1",    "INTRA_REFRESH_MODE=4", "SINGLE_NAL_MODE=5",        "CABAC_FLG=0",
        "BUFSIZE_INQUEUE=6", "SDK_CONFORMANCE_MODE=7", "SDK_DISPLAY_ASPECT_RADIO=8", "SDK_GOP_MAXLEN=9",
        "SDK_OPENGOP=10",    "SDK_INTRA_MODE=11",    "SDK_PARALLELNUM=4",        "REALTIMESKIP=12",
        "REALTIMEDELAY=13",  "IDRINSERT_TIMING_MODE=14", "ME_MODE=15",           "ME_OFFLINE_RANGE=16",
        "ME_OFFLINE_RANGE_Y=17", "#7=1",             "#11=17",                   "#4=0",
        "#9=34",             "#13=1352",             "#16"};
    EXPECT_EQ(SetUpCalls(), expected);
}

// One parameter whose first value is refused, with the value that must follow it. The strings in
// `once` have to be neighbours in the recorded list, so they also show that the build went on with
// the next parameter.
struct FallbackCase {
    const char* name;
    const char* setting;  // key set for the case, or null
    const char* value;
    uint32_t level;
    Calls once;  // the calls around the refusal when refused once
};

TEST_F(EncoderControlTest, FallbacksAreTriedOnceAndASecondRefusalEndsTheBuild) {
    // What is tried second differs by parameter: the profile setting, or the same profile again
    // without one; level 31 in place of 40; the record's own 2000 kbit/s in place of the computed
    // 1931; and the CPB setting for the source kind.
    const FallbackCase cases[] = {
        {"PROFILE", nullptr, nullptr, 31, {"PROFILE=100", "PROFILE=100", "LEVEL=31"}},
        {"PROFILE", "//H.264/H264PRM_PROFILE", "66", 31, {"PROFILE=100", "PROFILE=66", "LEVEL=31"}},
        {"LEVEL", nullptr, nullptr, 40, {"LEVEL=40", "LEVEL=31", "RC_BITRATE=1931"}},
        {"RC_BITRATE", nullptr, nullptr, 31, {"RC_BITRATE=1931", "RC_BITRATE=2000", "SDK_MAXCPBSIZE=892000"}},
        {"SDK_MAXCPBSIZE", "//H.264/H264PRM_MAXCPBSIZE_CAM", "500000", 31,
         {"SDK_MAXCPBSIZE=892000", "SDK_MAXCPBSIZE=500000", "SDK_SLICENUM=1"}},
    };
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.setting ? " with setting" : ""));
        // The store keeps its values from row to row, and a profile left from an earlier row would
        // change the fallback of the next one.
        hostdb::ClearSetting("//H.264/H264PRM_PROFILE");
        hostdb::ClearSetting("//H.264/H264PRM_MAXCPBSIZE_CAM");
        if (c.setting) hostdb::SetSetting(c.setting, c.value);
        VideoEncoderSettings s = CameraSettings(100);
        s.level = c.level;

        recorder_->calls.clear();
        // One refusal is used up by the first value, so the fallback is accepted and the build
        // succeeds.
        recorder_->Refuse(c.name, 1);
        ASSERT_EQ(Build(s), S_OK);
        Calls calls = SetUpCalls();
        auto first = std::search(calls.begin(), calls.end(), c.once.begin(), c.once.end());
        EXPECT_NE(first, calls.end()) << "fallback sequence missing";
        if (c.setting && std::string(c.name) == "PROFILE") {  // the setting's profile rules the rows after
            // The record asks for 100, which would give CABAC_FLG=1. A 0 here means that the later
            // parameters were chosen for the 66 that was accepted.
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "CABAC_FLG=0"), 1);
        }

        recorder_->calls.clear();
        // Now both the first value and the fallback are refused, and the build must return the
        // encoder's answer, by default E_INVALIDARG.
        recorder_->Refuse(c.name, 2);
        ASSERT_EQ(Build(s), E_INVALIDARG);
        // The parameters must not be committed after a build has given up.
        EXPECT_EQ(recorder_->Count("#16"), 0);
        ExpectReleased();
    }
}

// Unlike the other parameters with a fallback, the CPB size may stay unset: one refusal and no
// setting to try, and the next call is already the slice count.
TEST_F(EncoderControlTest, RefusedCpbSizeWithoutSettingIsPassedOver) {
    recorder_->Refuse("SDK_MAXCPBSIZE", 1);
    ASSERT_EQ(Build(CameraSettings(100)), S_OK);
    Calls calls = SetUpCalls();
    auto cpb = std::find(calls.begin(), calls.end(), "SDK_MAXCPBSIZE=892000");
    ASSERT_NE(cpb, calls.end());
    EXPECT_EQ(*(cpb + 1), "SDK_SLICENUM=1");
}

TEST_F(EncoderControlTest, DesktopTakesTheScreenCpbSetting) {
    // Both settings are present with different values, so the one that is sent tells which key was
    // read.
    hostdb::SetSetting("//H.264/H264PRM_MAXCPBSIZE_CAM", "1");
    hostdb::SetSetting("//H.264/H264PRM_MAXCPBSIZE_SCREEN", "2");
    recorder_->Refuse("SDK_MAXCPBSIZE", 1);
    VideoEncoderSettings s = CameraSettings(100);
    s.sourceKind = 2;
    ASSERT_EQ(Build(s), S_OK);
    EXPECT_EQ(recorder_->Count("SDK_MAXCPBSIZE=2"), 1);
    EXPECT_EQ(recorder_->Count("SDK_MAXCPBSIZE=1"), 0);
}

TEST_F(EncoderControlTest, RefusalWithoutFallbackEndsTheBuildWithTheComponentsAnswer) {
    for (const char* name : {"IMAGEWIDTH", "VIDEO_FORMAT", "SDK_SLICENUM", "CABAC_FLG", "SDK_PARALLELNUM", "#7", "#13",
                             "#16"}) {
        SCOPED_TRACE(name);
        recorder_->calls.clear();
        // As an HRESULT, 1 is a success code that SUCCEEDED would let through. The build must
        // compare with 0 and hand back this very value.
        recorder_->refusal = 1;  // any answer but 0 is a refusal
        recorder_->Refuse(name, 1);
        ASSERT_EQ(Build(CameraSettings(100)), 1);
        ExpectReleased();
    }
}

// `skip` is the number of calls of that step that go through before one fails: CoCreateInstance
// with 2 fails at the third object created.
struct StepCase {
    const char* step;
    int skip;
};

// The rows follow the build from the first object to the last connection, so the amount to be
// released grows from row to row. A step that the build no longer reaches also fails its row,
// because the build then succeeds.
TEST_F(EncoderControlTest, FailureAtAnyGraphStepReleasesEverything) {
    const StepCase steps[] = {
        {"CoCreateInstance", 0},           {"QueryInterface(IFilterGraph2)", 0},
        {"QueryInterface(IMediaControl)", 0}, {"QueryInterface(IMediaEventEx)", 0},
        {"CoCreateInstance", 1},           {"QueryInterface(IRenderSource)", 0},
        {"IFilterGraph::AddFilter", 0},    {"CoCreateInstance", 2},
        {"IFilterGraph::AddFilter", 1},    {"CoCreateInstance", 3},
        {"IFilterGraph::AddFilter", 2},    {"QueryInterface(ISampleGrabber)", 0},
        {"ISampleGrabber::SetMediaType", 0}, {"ISampleGrabber::SetCallback", 0},
        {"QueryInterface(IH264VEncParam)", 0}, {"QueryInterface(IH264VEncIDR)", 0},
        {"QueryInterface(IH264VEncESRate)", 0}, {"QueryInterface(IMediaFilter)", 0},
        {"IMediaFilter::SetSyncSource", 0}, {"IBaseFilter::FindPin", 0},
        {"IBaseFilter::EnumPins", 0},      {"IBaseFilter::EnumPins", 1},
        {"IBaseFilter::EnumPins", 2},      {"IGraphBuilder::Connect", 0},
        {"IGraphBuilder::Connect", 1},
    };
    // A code of its own, so that a failure from another place cannot be taken for the injected
    // one.
    constexpr HRESULT kInjected = (HRESULT)0x80040999u;
    for (const StepCase& s : steps) {
        SCOPED_TRACE(std::string(s.step) + " #" + std::to_string(s.skip));
        // A failure that the previous row did not use up would otherwise strike in this one.
        winport::sim::ClearFaults();
        winport::sim::FailNext(s.step, kInjected, 1, s.skip);
        EXPECT_EQ(Build(CameraSettings(100)), kInjected);
        ExpectReleased();
    }
}

TEST_F(EncoderControlTest, BuiltGraphIsReleasedInFull) {
    ASSERT_EQ(Build(CameraSettings(100)), S_OK);
    // Started first, so that the release has to deal with a running graph and also reset
    // m_running.
    control_->Run();
    EXPECT_TRUE(control_->m_running);
    control_->ReleaseGraph();
    ExpectReleased();
}

TEST_F(EncoderControlTest, EncodeFrameBeforeTheBuild) {
    VideoEncoderSettings s = CameraSettings(100);
    control_ = std::make_unique<H264EncoderControl>(&s);
    const BYTE frame[16] = {};
    // The null check comes before the check for a graph: a null frame gives E_POINTER, a valid one
    // gives 1 as long as nothing is built.
    EXPECT_EQ(control_->EncodeFrame(nullptr, 16), E_POINTER);
    EXPECT_EQ(control_->EncodeFrame(frame, 16), 1);
}

TEST_F(EncoderControlTest, EncodeFrameDeliversThroughTheInputSourceAndLogsItsFailure) {
    ASSERT_EQ(Build(CameraSettings(100), 64, 64), S_OK);
    control_->Run();
    // One and a half bytes per pixel, so 64 x 64 makes 6144 bytes.
    std::vector<BYTE> frame(64 * 64 * 3 / 2);
    EXPECT_EQ(control_->EncodeFrame(frame.data(), static_cast<int>(frame.size())), 0);
    EXPECT_EQ(recorder_->Count("PICTURE"), 1);

    log_.Clear();
    // A single byte more than the picture size must be turned down before it reaches the encoder,
    // so the count of pictures stays at 1.
    std::vector<BYTE> oversized(frame.size() + 1);
    int hr = control_->EncodeFrame(oversized.data(), static_cast<int>(oversized.size()));
    EXPECT_NE(hr, 0);
    EXPECT_TRUE(log_.Contains("H264EncoderControl::EncodeFrame failed: " + std::to_string(hr)));
    EXPECT_EQ(recorder_->Count("PICTURE"), 1);
}

// The first four fields are the texts of the settings; the last two are the results expected for
// `rate`.
struct RateCase {
    const char* packet;
    const char* coefficient;
    const char* encryption;
    const char* qos;
    uint32_t rate;
    uint32_t expected;
    uint32_t payload;
};

// The payload is the packet less 48 bytes, less 14 with encryption on and less 16 with QoS on,
// where values other than 0 count as on. The rate is scaled by payload / packet and cut to a whole
// number before the coefficient applies: 2000 gives 1931, and 80 percent of that gives 1544, where
// a single division at the end would give 1545.
TEST(ComputeESRateTest, OverheadsAndCoefficient) {
    // A packet is usable only if some payload remains: 49 leaves one byte and gives 2000 / 49 =
    // 40, while 60 with encryption would leave -2 and falls back on 1400. In the last row 1931 *
    // 1000000000 / 100 exceeds 32 bits and ends at the largest value instead of wrapping round.
    const RateCase cases[] = {
        {"1400", "100", "0", "0", 2000, 1931, 1352}, {"1400", "100", "0", "0", 512, 494, 1352},
        {"1400", "80", "0", "0", 2000, 1544, 1352},  {"1400", "100", "1", "1", 2000, 1888, 1322},
        {"1400", "100", "7", "0", 2000, 1911, 1338}, {"1400", "100", "0", "-1", 2000, 1908, 1336},
        // No usable packet size: the default packet of 1400 bytes stands in.
        {"0", "100", "0", "0", 2000, 1931, 1352},    {"abc", "100", "0", "0", 2000, 1931, 1352},
        {"48", "100", "0", "0", 2000, 1931, 1352},   {"60", "100", "1", "0", 2000, 1911, 1338},
        {"-5", "100", "0", "0", 2000, 1931, 1352},   {"49", "100", "0", "0", 2000, 40, 1},
        // Products past 32 bits: computed wide, and the result cut to 32 bits.
        {"100000000", "100", "0", "0", 4000000, 3999998, 99999952},
        {"1400", "1000000000", "0", "0", 2000, 4294967295u, 1352},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(std::string(c.packet) + "/" + c.coefficient + "/" + c.encryption + "/" + c.qos);
        hostdb::SetSetting("//GUI/MaxPacketSize", c.packet);
        hostdb::SetSetting("//Stream/BitrateCoef", c.coefficient);
        hostdb::SetSetting("//GUI/Encryption", c.encryption);
        hostdb::SetSetting("//GUI/QoS", c.qos);
        uint32_t payload = 0;
        EXPECT_EQ(ComputeESRate(c.rate, &payload), c.expected);
        EXPECT_EQ(payload, c.payload);
    }
    // This test has no fixture to tidy up after it, and the store outlives it.
    hostdb::ClearAllSettings();
}

// Encryption and QoS take 30 bytes together, and both the opening rate and the payload size sent
// to the encoder must reflect that.
TEST_F(EncoderControlTest, ClosingPayloadFollowsTheOverheads) {
    hostdb::SetSetting("//GUI/Encryption", "1");
    hostdb::SetSetting("//GUI/QoS", "1");
    ASSERT_EQ(Build(CameraSettings(100)), S_OK);
    EXPECT_EQ(recorder_->Count("RC_BITRATE=1888"), 1);
    EXPECT_EQ(recorder_->Count("#13=1322"), 1);
}

TEST_F(EncoderControlTest, FrameIntervalFromTheFrameRate) {
    // The interval is 1000 / fps rounded up: 29 fps gives 34.48 and so 35, while 25 divides evenly
    // into 40. A rate of 0 yields 0 and must not be divided by.
    const std::pair<uint32_t, int> cases[] = {{15, 67}, {25, 40}, {28, 36}, {29, 35}, {30, 34}, {0, 0}};
    for (auto [fps, interval] : cases) {
        log_.Clear();
        VideoEncoderSettings s = CameraSettings(100);
        s.fps = fps;
        H264EncoderControl control(&s);
        EXPECT_EQ(control.m_minFrameIntervalMs, interval) << fps;
        EXPECT_TRUE(log_.Contains("[EncoderControl] frame_rate=" + std::to_string(fps) +
                                 ", interval=" + std::to_string(interval)));
    }
}

TEST_F(EncoderControlTest, PendingRateIsAppliedOnceAndRetriedAfterARefusal) {
    VideoEncoderSettings s = CameraSettings(100);
    s.bitRateKbps = 512;
    control_ = std::make_unique<H264EncoderControl>(&s);
    // The constructor already computes the rate from the record, 512 * 1352 / 1400 = 494, before a
    // graph exists.
    EXPECT_EQ(control_->m_requestedESRate, 494u);
    // Build replaces the control above with one opened at 1931, so the 494 set next is a real
    // change.
    ASSERT_EQ(Build(CameraSettings(100)), S_OK);
    control_->m_requestedESRate = 494;
    recorder_->Refuse("ESRATE", 1);
    EXPECT_EQ(control_->ApplyPendingESRate(), -1);
    EXPECT_EQ(control_->ApplyPendingESRate(), 0);
    // The recorder notes a call before it refuses it, so the refused attempt and the successful
    // retry make two.
    EXPECT_EQ(recorder_->Count("ESRATE=494"), 2);
    EXPECT_EQ(control_->ApplyPendingESRate(), 0);
    EXPECT_EQ(recorder_->Count("ESRATE=494"), 2) << "an applied rate is not sent again";
}

// The encoder opens at the ES rate of the record, so no picture goes out at
// another and the first check of the output path finds nothing to change;
// a later request is compared with that rate. Without the record's rate
// (refused) it starts at the record's kbit/s.
TEST_F(EncoderControlTest, EncoderOpensAtTheRateItWillSend) {
    VideoEncoderSettings s = CameraSettings(100);
    s.bitRateKbps = 768;
    // Scales the 892000 that belongs to 2000 kbit/s down to 768 kbit/s, which gives 342528.
    s.maxCpbSize = 768000 * 892 / 2000;
    ASSERT_EQ(Build(s), S_OK);
    // 768 * 1352 / 1400 is 741 after cutting.
    EXPECT_EQ(recorder_->Count("RC_BITRATE=741"), 1);
    EXPECT_EQ(recorder_->Count("RC_BITRATE=1931"), 0);
    EXPECT_EQ(control_->ApplyPendingESRate(), 0);
    EXPECT_EQ(recorder_->Count("ESRATE="), 0) << "the encoder already runs at 741";
    control_->m_requestedESRate = 2000;
    EXPECT_EQ(control_->ApplyPendingESRate(), 0);
    EXPECT_EQ(recorder_->Count("ESRATE=2000"), 1);

    recorder_->calls.clear();
    recorder_->Refuse("RC_BITRATE", 1);
    ASSERT_EQ(Build(s), S_OK);
    EXPECT_EQ(recorder_->Count("RC_BITRATE=768"), 1);
    // The encoder now runs at 768, so 741, which needed no change after the first build, has to be
    // sent.
    control_->m_requestedESRate = 741;
    EXPECT_EQ(control_->ApplyPendingESRate(), 0);
    EXPECT_EQ(recorder_->Count("ESRATE=741"), 1);

    // A record under 1 kbit/s has no rate of its own to fall back on: the
    // encoder still opens, at the least its size carries.
    recorder_->calls.clear();
    recorder_->Refuse("RC_BITRATE", 1);
    s.bitRateKbps = 0;
    ASSERT_EQ(Build(s, 768, 432), S_OK);
    EXPECT_EQ(recorder_->Count("RC_BITRATE=" + std::to_string(LeastRateKbps(768, 432))), 1);
}

// A rate below what the picture size carries is sent at that least rate by
// the encoder; the log says so once per encoder, at the open or at the first
// such change.
TEST_F(EncoderControlTest, RateThatTheSizeCannotCarryIsLoggedOnce) {
    const std::string line = "[EncoderControl] 768x432 cannot carry ";
    VideoEncoderSettings s = CameraSettings(66);
    s.bitRateKbps = 50;
    ASSERT_EQ(Build(s, 768, 432), S_OK);
    // The 50 kbit/s of the record shrink to 50 * 1352 / 1400 = 48 before they are compared with
    // the least rate, so the log shows 48.
    EXPECT_EQ(log_.Count(line + "48 kbit/s: sent at " + std::to_string(LeastRateKbps(768, 432)) + " kbit/s"), 1);
    control_->m_requestedESRate = 30;
    EXPECT_EQ(control_->ApplyPendingESRate(), 0);
    EXPECT_EQ(log_.Count(line), 1) << "once per encoder";

    log_.Clear();
    s.bitRateKbps = 300;
    // A new control may log again. Its 300 kbit/s shrink to 289, which is still enough for this
    // size, so the line is left for the first change that falls short.
    ASSERT_EQ(Build(s, 1280, 720), S_OK);
    EXPECT_EQ(log_.Count("cannot carry"), 0) << "300 kbit/s carries 1280x720";
    control_->m_requestedESRate = 200;
    EXPECT_EQ(control_->ApplyPendingESRate(), 0);
    EXPECT_EQ(log_.Count("[EncoderControl] 1280x720 cannot carry 200 kbit/s: sent at " +
                         std::to_string(LeastRateKbps(1280, 720)) + " kbit/s"),
              1);
}

TEST_F(EncoderControlTest, CpuFiguresWithoutTheAdaptation) {
    VideoEncoderSettings s = CameraSettings(100);
    control_ = std::make_unique<H264EncoderControl>(&s);
    // Set to 0 so that the -1 proves both outputs are written even though the call fails.
    int cpu = 0, ticks = 0;
    EXPECT_EQ(control_->GetCpuInfo(&cpu, &ticks), E_FAIL);
    EXPECT_EQ(cpu, -1);
    EXPECT_EQ(ticks, -1);
}

}  // namespace
