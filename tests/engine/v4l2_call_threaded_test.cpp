// Calls on a Video4Linux2 camera, made as a host makes them: a fake camera
// that libv4l2 takes for a driver, listed, chosen (with and without a
// self-view window) and sent. For each format, padded rows and not, the H.264
// at the host's callback decodes into the camera's pictures, one for every
// picture the camera sent; a camera pulled mid-call ends the video with its
// line and the call stops cleanly; a camera in use elsewhere is logged so.
#include "api/orvane.h"
#include "components/component_classes.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "platform/library_output.h"
#include "tests/engine/sent_video.h"
#include "tests/fake_camera/fake_v4l2_camera.h"
#include "tests/support/module_locks.h"
#include "tests/support/scoped_work_dir.h"
#include "winport/colour_converter.h"
#include "winport/com.h"
#include "winport/sim/world.h"
#include "winport/user.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using fake_v4l2::FakeCamera;
using fake_v4l2::FakeCameraFolder;
using fake_v4l2::FakeCameraSpec;
using fake_v4l2::FakeFormat;
using sent_video::UnitCount;

constexpr int kWidth = 768, kHeight = 432;  // what a call of 384 kbit/s sends

bool WaitFor(const std::function<bool()>& done, int ms) {
    for (int waited = 0; waited < ms && !done(); waited += 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// Picture n as the camera graph hands it to the frame pipeline: RGB24, rows
// bottom-up.
std::vector<BYTE> CameraFrame(uint32_t width, uint32_t height, int64_t n) {
    const std::vector<uint8_t> planes = fake_v4l2::PatternI420(width, height, n);
    const int stride = int(width * 3 + width % 4);
    std::vector<BYTE> frame(size_t(stride) * height);
    winport::ConvertToRgb24(MEDIASUBTYPE_I420, planes.data(), int(width), int(height), frame.data(), stride);
    return frame;
}

// A host on the machine's own devices, with one fake camera in the folder.
class V4l2Call : public ::testing::Test {
protected:
    void StartHost(FakeCameraSpec spec) {
        camera_ = std::make_unique<FakeCamera>(folder_.Path(), 0, std::move(spec));
        platform::RouteLibraryOutputToLog();  // as the library's load does
        RegisterComponentClasses();
        CoInitialize(nullptr);
        hostdb::ClearAllSettings();
        winport::sim::World world;
        world.system = true;
        winport::sim::SetWorld(world);
        sent_video::Reset();
        ASSERT_EQ(StartDevCtl(1), 0);
        ASSERT_EQ(Orvane_init(1), 0);
    }
    void TearDown() override {
        Orvane_uninit();
        StopDevCtl();
        if (window_) winport::DestroyHostWindow(window_);
        winport::sim::ResetWorld();
        hostdb::ClearAllSettings();
        platform::RestoreLibraryOutput();
        CoUninitialize();
    }
    // The host's list has the camera; it is chosen (the result into `chosen`).
    void ChooseCamera(bool selfView, int* result = nullptr) {
        wchar_t names[4][256] = {}, ids[4][256] = {};
        DeviceSource list[4];
        for (int i = 0; i < 4; ++i) list[i] = {0, names[i], ids[i]};
        int count = 4;
        ASSERT_EQ(Orvane_getVideoCaptureDeviceList(list, &count), S_OK);
        ASSERT_EQ(count, 1);
        chosen_ = list[0];
        if (selfView) window_ = winport::CreateHostWindow(320, 180);
        const int answer = selfView ? SetVideoDeviceSourceWithHWND(window_, &chosen_) : SetVideoDeviceSource(&chosen_);
        if (result) *result = answer;
        else EXPECT_EQ(answer, 0);
    }
    void StartSender() {
        audio_.codec = 1;
        audio_.onEncodedAudio = [](const void*, int) {};
        video_ = sent_video::SenderRecord(1500000);
        ASSERT_EQ(Orvane_startSenderStream(&audio_, &video_, 384, 0), 0);
        ASSERT_EQ(video_.width, kWidth);
        ASSERT_EQ(video_.height, kHeight);
    }

    hostdb::LogCapture log_;
    FakeCameraFolder folder_;
    std::unique_ptr<FakeCamera> camera_;
    DeviceSource chosen_{};
    HWND window_ = nullptr;
    AudioCodecParams audio_{};
    VideoEncodeParams video_{};
};

struct CallCase {
    const char* name;
    FakeFormat format;
    bool selfView;
    double psnrFloor;  // luma, dB, of the last picture decoded against the camera's
};

class V4l2CallPictures : public V4l2Call, public ::testing::WithParamInterface<CallCase> {};

TEST_P(V4l2CallPictures, EveryPictureTheCameraSentReachesTheHostAsH264) {
    const CallCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartHost(FakeCameraSpec{"Call Camera", "usb-call-1", {c.format}, true, 30}));
    ASSERT_NO_FATAL_FAILURE(ChooseCamera(c.selfView));
    ASSERT_NO_FATAL_FAILURE(StartSender());
    const size_t before = camera_->SentCount();
    ASSERT_TRUE(WaitFor([&] { return camera_->SentCount() >= before + 45; }, 30000)) << camera_->SentCount();
    EXPECT_EQ(Orvane_stopSenderStream(0), 0);
    const std::vector<fake_v4l2::SentPicture> sent = camera_->Sent();
    const size_t during = sent.size() - before;

    // One unit a picture, from the pictures sent while the sender ran (the
    // one in hand at the start or the stop aside).
    H264DecoderCore decoder;
    const int pictures = sent_video::DecodeAll(&decoder);
    RecordProperty("sent", std::to_string(during));
    RecordProperty("decoded", std::to_string(pictures));
    EXPECT_GE(pictures, int(during) - 2) << during << " sent";
    EXPECT_LE(pictures, int(sent.size()));

    // The last picture is one of the camera's last ones, put through the
    // frame pipeline.
    const v4l2_pix_format format = camera_->Format();
    ASSERT_EQ(decoder.Picture().width, kWidth);
    ASSERT_EQ(decoder.Picture().height, kHeight);
    const std::vector<uint8_t> luma(decoder.Picture().bytes.begin(),
                                    decoder.Picture().bytes.begin() + kWidth * kHeight);
    double best = 0;
    for (size_t k = sent.size() > 12 ? sent.size() - 12 : 0; k < sent.size(); ++k)
        best = std::max(best, h264test::Psnr(luma, sent_video::PipelineLuma(
                                                       FrameSource::Camera,
                                                       CameraFrame(format.width, format.height, sent[k].number),
                                                       kWidth, kHeight)));
    RecordProperty("luma_psnr_db", std::to_string(best));
    EXPECT_GT(best, c.psnrFloor);
    EXPECT_FALSE(log_.Contains("[v4l2]")) << log_.Lines().front();

    if (c.selfView) {  // the camera in the window, with the black of the letterbox beside
        winport::WindowPixels shown = winport::ReadWindowPixels(window_);
        int lit = 0;
        for (int x = 0; x < 320; x += 5) lit += (shown.pixels[90 * 320 + x] & 0xFFFFFF) != 0;
        EXPECT_GT(lit, 40);
    }
}

FakeFormat Discrete(uint32_t fourcc, uint32_t padding) { return {fourcc, {{640, 360}, {320, 240}}, {}, padding}; }
FakeFormat Range(uint32_t padding) { return {V4L2_PIX_FMT_YUV420, {}, {160, 1280, 16, 120, 720, 8}, padding}; }

const CallCase kCallCases[] = {
    // Flat bands and blocks: H.264 keeps them all but exactly (some 80 dB);
    // rows read at the wrong step, or a picture other than the camera's
    // last ones, come out below 20 dB.
    {"Yuyv", Discrete(V4L2_PIX_FMT_YUYV, 0), false, 45},
    {"YuyvSelfView", Discrete(V4L2_PIX_FMT_YUYV, 0), true, 45},
    {"YuyvPadded", Discrete(V4L2_PIX_FMT_YUYV, 64), false, 45},
    {"YuyvPaddedSelfView", Discrete(V4L2_PIX_FMT_YUYV, 64), true, 45},
    {"I420", Range(0), false, 45},
    {"I420SelfView", Range(0), true, 45},
    {"I420Padded", Range(96), false, 45},
    {"I420PaddedSelfView", Range(96), true, 45},
    // Motion JPEG loses a little more on the way (some 50 dB).
    {"Mjpg", Discrete(V4L2_PIX_FMT_MJPEG, 0), false, 40},
    {"MjpgSelfView", Discrete(V4L2_PIX_FMT_MJPEG, 0), true, 40},
};

INSTANTIATE_TEST_SUITE_P(Formats, V4l2CallPictures, ::testing::ValuesIn(kCallCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Pulled out mid-call: the loss is logged once, nothing more is sent, and the
// call stops without asking the gone device to stop.
TEST_F(V4l2Call, ACameraPulledMidCallStopsCleanlyWithItsLine) {
    ASSERT_NO_FATAL_FAILURE(
        StartHost(FakeCameraSpec{"Call Camera", "usb-call-1", {Discrete(V4L2_PIX_FMT_YUYV, 64)}, true, 30}));
    ASSERT_NO_FATAL_FAILURE(ChooseCamera(true));
    ASSERT_NO_FATAL_FAILURE(StartSender());
    ASSERT_TRUE(WaitFor([] { return UnitCount() >= 10; }, 20000));
    camera_->Pull();
    // Whichever call on the device heard it first (taking a buffer or giving one back).
    const std::string line = "the camera is gone";
    ASSERT_TRUE(WaitFor([&] { return log_.Contains(line); }, 5000));
    EXPECT_EQ(log_.Count("[v4l2] " + camera_->Node() + " VIDIOC_"), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t units = UnitCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(UnitCount(), units) << "nothing after the loss";
    EXPECT_EQ(Orvane_stopSenderStream(0), 0);
    EXPECT_EQ(log_.Count(line), 1);
    EXPECT_EQ(log_.Count("[v4l2]"), 1);
    EXPECT_EQ(log_.Count("CCameraCapture[L."), 0) << "stopped as a disconnected camera: no graph call to fail";
    // The host chooses no camera: the still picture stands in.
    EXPECT_EQ(SetVideoDeviceSource(nullptr), 0);
}

TEST_F(V4l2Call, ACameraInUseByAnotherProgramIsLoggedAsBusy) {
    ASSERT_NO_FATAL_FAILURE(
        StartHost(FakeCameraSpec{"Call Camera", "usb-call-1", {Discrete(V4L2_PIX_FMT_YUYV, 0)}, true, 30}));
    camera_->AnswerBusy(true);
    int chosen = 0;
    ASSERT_NO_FATAL_FAILURE(ChooseCamera(false, &chosen));
    EXPECT_EQ(chosen, HRESULT_FROM_WIN32(ERROR_BUSY)) << "the camera's start, as it failed";
    EXPECT_TRUE(log_.Contains(camera_->Node() + " VIDIOC_S_FMT: the camera is in use by another program"));
    EXPECT_TRUE(log_.Contains("[DevCtrl] CCameraCapture[L.564] Graph couldn't be started. [0x800700aa]"));
    EXPECT_FALSE(log_.Contains("refused"));
}

}  // namespace
