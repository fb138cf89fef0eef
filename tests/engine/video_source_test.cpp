// The switch between camera and desktop through the exports: which source is
// current, when the encoder is reopened and for what, and what a failed
// reopening answers.
#include "api/orvane.h"
#include "components/component_classes.h"
#include "device/capture/camera_capture.h"
#include "device/capture/screen_capture.h"
#include "engine/sender_stream.h"
#include "engine/video_source.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/codec/recording_encoder.h"
#include "tests/support/module_locks.h"
#include "tests/support/scoped_work_dir.h"
#include "winport/com.h"
#include "winport/sim/world.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

int ORVANE_CALL IgnoreVideo(const void*, int) { return 0; }
void ORVANE_CALL IgnoreAudio(const void*, int) {}

// Each test brings the exports up and down again, with CLSID_H264EncoderFilter answered by a
// RecordingEncoder. All its instances report to the one recorder_, so a test can count encoders
// and see what they were opened for.
class VideoSource : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterComponentClasses();
        CoInitialize(nullptr);
        hostdb::ClearAllSettings();
        // Registered before the first export runs, so no encoder can be created ahead of the
        // replacement.
        encoder_ = std::make_unique<winport::ScopedClass>(
            CLSID_H264EncoderFilter, winport::FactoryOf<recording_encoder::RecordingEncoder>(recorder_));
        ASSERT_EQ(StartDevCtl(1), 0);
        ASSERT_EQ(Orvane_init(1), 0);
        world_ = winport::sim::DefaultWorld();
        // Path and name are kept as members because DeviceSource takes bare pointers into them;
        // they stay valid until the test is over.
        path_ = world_.cameras[0].devicePath;
        name_ = world_.cameras[0].friendlyName;
        DeviceSource camera{0, name_.data(), path_.data()};
        ASSERT_EQ(SetVideoDeviceSource(&camera), 0);
    }
    // Undoes SetUp in reverse, and the encoder class stays registered until the exports are down.
    // The sender is stopped here even if a test has stopped it already.
    void TearDown() override {
        Orvane_stopSenderStream(0);
        Orvane_uninit();
        StopDevCtl();
        encoder_.reset();
        hostdb::ClearAllSettings();
        CoUninitialize();
    }

    // The record is a member because the export writes to it: a test can read back sourceKind and
    // width after the start. Both are zero going in.
    int StartSender() {
        AudioCodecParams audio{};
        audio.codec = 1;
        audio.onEncodedAudio = IgnoreAudio;
        video_ = VideoEncodeParams{};
        video_.fpsNum = 30;
        video_.fpsDen = 1;
        video_.bitRate = 500000;
        video_.profile = 66;
        video_.level = 31;
        video_.onEncodedVideo = IgnoreVideo;
        return Orvane_startSenderStream(&audio, &video_, 256, 0);  // 768x432
    }

    // The size the encoder was last opened for.
    std::string LastOpenedWidth() {
        // The last match wins, so after several openings this is the newest one. The prefix is 11
        // characters long: "IMAGEWIDTH=768" gives "768". With no opening recorded the answer is
        // empty.
        std::string width;
        for (const std::string& call : recorder_->Calls())
            if (call.rfind("IMAGEWIDTH=", 0) == 0) width = call.substr(11);
        return width;
    }

    // A probe with a side effect: Start answers E_FAIL on a camera that already runs, but it
    // starts a paused one. After a false answer the test must call Pause to put the camera back as
    // it was.
    static bool CameraRuns() { return g_CameraCapture->Start() == E_FAIL; }

    std::shared_ptr<recording_encoder::Recorder> recorder_ = std::make_shared<recording_encoder::Recorder>();
    std::unique_ptr<winport::ScopedClass> encoder_;
    ScopedWorkDir dir_;
    winport::sim::World world_;
    std::wstring path_, name_;
    VideoEncodeParams video_{};
};

TEST_F(VideoSource, WithoutASenderTheSourceChangesAndNoEncoderOpens) {
    EXPECT_EQ(ChangeVideoSourceEx(0), 0);
    EXPECT_TRUE(DeviceCont_desktopIsSource());
    EXPECT_FALSE(CameraRuns()) << "the camera is paused while the desktop is the source";
    g_CameraCapture->Pause();
    EXPECT_EQ(recorder_->encoders, 0) << "no stream, no encoder";
    EXPECT_EQ(ResizeSelfViewWindow(), 0);

    EXPECT_EQ(ChangeVideoSourceEx(0), 0) << "already the source";
    EXPECT_TRUE(DeviceCont_desktopIsSource());
    // Only 0 (desktop) and 1 (camera) are sources; another number is refused and the current
    // source stays.
    EXPECT_EQ(ChangeVideoSourceEx(2), -1);
    EXPECT_TRUE(DeviceCont_desktopIsSource());

    EXPECT_EQ(ChangeVideoSourceEx(1), 0);
    EXPECT_FALSE(DeviceCont_desktopIsSource());
    EXPECT_TRUE(CameraRuns()) << "back on the camera, the self view runs";
    EXPECT_EQ(ChangeVideoSourceEx(1), 0) << "already the source";
    EXPECT_EQ(recorder_->encoders, 0);

    // The call without an argument toggles, so two of them end on the camera again.
    ChangeVideoSource();
    EXPECT_TRUE(DeviceCont_desktopIsSource());
    ChangeVideoSource();
    EXPECT_FALSE(DeviceCont_desktopIsSource());
}

TEST_F(VideoSource, DuringACallTheEncoderFollowsTheSource) {
    ASSERT_EQ(StartSender(), 0);
    EXPECT_EQ(LastOpenedWidth(), "768");
    EXPECT_EQ(ChangeVideoSourceEx(0), 0);
    EXPECT_EQ(LastOpenedWidth(), "1280") << "the desktop goes at 1280x720";
    EXPECT_EQ(g_SavedVideoParams.sourceKind, 2);
    EXPECT_EQ(g_SavedVideoParams.width, 768) << "the saved record keeps the camera's size";
    EXPECT_EQ(ChangeVideoSourceEx(1), 0);
    EXPECT_EQ(LastOpenedWidth(), "768");
    EXPECT_EQ(g_SavedVideoParams.sourceKind, 1);
    // One encoder for the start, one for the desktop and one for the way back: a switch opens a
    // new encoder and does not resize the old one.
    EXPECT_EQ(recorder_->encoders, 3);
}

TEST_F(VideoSource, ASwitchWhoseEncoderCannotOpenAnswersMinusOne) {
    ASSERT_EQ(StartSender(), 0);
    recorder_->Refuse("IMAGEWIDTH", 2);  // the encoder and its fallback
    EXPECT_EQ(ChangeVideoSourceEx(0), -1);
    EXPECT_FALSE(DeviceCont_desktopIsSource()) << "no desktop capture without its encoder";
    EXPECT_FALSE(CameraRuns()) << "the camera stays paused";
    g_CameraCapture->Pause();
    // Both refusals are used up by now, so the same call goes through without the sender being
    // restarted.
    EXPECT_EQ(ChangeVideoSourceEx(0), 0) << "the next try works";
    EXPECT_TRUE(DeviceCont_desktopIsSource());
}

TEST_F(VideoSource, ASenderStartedOnTheDesktopOpensItsEncoderAt1280x720) {
    ASSERT_EQ(ChangeVideoSourceEx(0), 0);
    ASSERT_EQ(StartSender(), 0);
    EXPECT_EQ(LastOpenedWidth(), "1280");
    EXPECT_EQ(video_.sourceKind, 2);
    EXPECT_EQ(video_.width, 768) << "the host's record keeps its size";
    EXPECT_EQ(g_SavedVideoParams.sourceKind, 2);
    // Created after the start, so that it holds only what the stop logs.
    hostdb::LogCapture log;
    EXPECT_EQ(Orvane_stopSenderStream(0), 0);
    EXPECT_TRUE(log.Contains("Orvane_stopSenderStream[L.1570] g_ScreenCapture->Stop() calling."));
    EXPECT_FALSE(log.Contains("Orvane_stopSenderStream[L.1588] g_CameraCapture->Start() calling."));
}

}  // namespace
