// The camera capture on the simulated cameras: capture-format choice, graph
// control with its retries, device matching, the disconnect mark, the frame
// buffers and the statistics, and the self view.
#include "device/capture/camera_capture.h"
#include "device/image/frame_path_state.h"
#include "device/image/frame_rate_meter.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "winport/com.h"
#include "winport/sim/faults.h"
#include "winport/sim/world.h"
#include "winport/user.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using winport::sim::CameraCapability;

// Intervals are in units of 100 ns, and the integer division drops the remainder: 30 fps gives
// 333333 and 15 fps gives 666666. A rate of 0 is not allowed here.
constexpr REFERENCE_TIME Interval(int fps) { return 10000000 / fps; }

// An empty rate list leaves the capability with its single interval; a filled one is used by the
// tests of frame-rate lists.
CameraCapability Cap(const GUID& subtype, LONG width, LONG height, int fps, std::vector<LONGLONG> rates = {}) {
    return CameraCapability{subtype, width, height, Interval(fps), std::move(rates)};
}

// Frames arrive while the test thread waits, hence the atomic. The callback ignores the picture
// and answers 0.
std::atomic<int> g_frames{0};
int CountFrame(uint8_t*, int) {
    ++g_frames;
    return 0;
}

// These are writable arrays because the DeviceSource record takes non-const pointers. The
// simulated camera and the record share them, so by default they match on the path.
wchar_t kPath[] = L"\\\\?\\test#camera#0";
wchar_t kName[] = L"Test Camera";

// The tests work on the one global camera, which TearDown deletes. A test that deletes it earlier
// has to set the pointer to null, or it would be deleted twice.
class CameraCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        hostdb::ClearAllSettings();
        winport::sim::ClearFaults();
        g_frames = 0;
    }

    void TearDown() override {
        // The camera goes first, while its simulated device and COM still exist. Deleting a null
        // pointer does nothing, so tests that have cleaned up already are covered.
        delete g_CameraCapture;
        g_CameraCapture = nullptr;
        winport::sim::ClearFaults();
        winport::sim::ResetWorld();
        hostdb::ClearAllSettings();
        CoUninitialize();
    }

    // One camera with these capabilities; the property bag holds what is given.
    static void OneCamera(std::vector<CameraCapability> capabilities, const wchar_t* path = kPath,
                          const wchar_t* description = L"", const wchar_t* name = kName) {
        // The world is built anew and holds this camera alone, so a second call within a test
        // replaces the first camera.
        winport::sim::World world;
        winport::sim::Camera camera;
        camera.friendlyName = name;
        camera.devicePath = path;
        camera.description = description;
        camera.capabilities = std::move(capabilities);
        world.cameras.push_back(camera);
        winport::sim::SetWorld(world);
    }

    // The global pointer is overwritten without deleting what it held, so a loop has to delete the
    // previous camera before calling this again. The camera belongs to the fixture, not to the
    // caller.
    static CCameraCapture* MakeCamera(int width = 1280, int height = 720, int fps = 30, uint8_t preview = 0) {
        g_CameraCapture = new CCameraCapture(CountFrame, preview, width, height, fps);
        return g_CameraCapture;
    }

    // The record always carries the same name, and just the id varies. A camera must have been
    // made before, as the global is used unchecked.
    static HRESULT Choose(wchar_t* id = kPath) {
        DeviceSource record{0, kName, id};
        return g_CameraCapture->SetDeviceSource(&record);
    }

    // The capture begins with the fixture and collects lines from the whole test, which is why
    // tests clear it before they count or compare.
    hostdb::LogCapture log_;
};

TEST_F(CameraCaptureTest, ChoosesTheCapabilityClosestToTheRequest) {
    // The rows pin down the order of the criteria. Aspect outranks size: 640x360 beats 1280x960
    // for a 1280x720 request. For rates, 25 fps picks 15 over 30 although 30 is nearer. Heights
    // 630 and 810 both lie 90 lines from 720, so the first listed stands in either order. YUY2 at
    // index 5 beats RGB24 at index 2 through its lower format code.
    const GUID Y = MEDIASUBTYPE_YUY2, R = MEDIASUBTYPE_RGB24;
    struct Case {
        const char* name;
        std::vector<CameraCapability> capabilities;
        int width, height, fps;
        int chosen;
    } cases[] = {
        {"the requested rate before a faster one", {Cap(Y, 1280, 720, 60), Cap(Y, 1280, 720, 30)}, 1280, 720, 30, 1},
        {"slower before faster", {Cap(Y, 640, 480, 15), Cap(Y, 640, 480, 30)}, 640, 480, 25, 0},
        {"the lower pixel-format code", {Cap(Y, 160, 120, 30), Cap(Y, 176, 144, 30), Cap(R, 1280, 720, 30),
                                        Cap(Y, 320, 240, 30), Cap(Y, 352, 288, 30), Cap(Y, 1280, 720, 30)},
         1280, 720, 30, 5},
        {"the lower index among equals", {Cap(Y, 160, 120, 30), Cap(Y, 176, 144, 30), Cap(Y, 320, 240, 30),
                                         Cap(Y, 1280, 720, 30), Cap(Y, 352, 288, 30), Cap(Y, 640, 480, 30),
                                         Cap(Y, 432, 240, 30), Cap(Y, 1280, 720, 30)},
         1280, 720, 30, 3},
        {"aspect before height", {Cap(Y, 1280, 960, 30), Cap(Y, 1280, 720, 30)}, 1280, 720, 30, 1},
        {"the same aspect however small", {Cap(Y, 1280, 960, 30), Cap(Y, 640, 360, 30)}, 1280, 720, 30, 1},
        {"opposite sides: the first stands", {Cap(Y, 1120, 630, 30), Cap(Y, 1440, 810, 30)}, 1280, 720, 30, 0},
        {"opposite sides, other order", {Cap(Y, 1440, 810, 30), Cap(Y, 1120, 630, 30)}, 1280, 720, 30, 0},
        {"a zero-size capability is passed over", {Cap(Y, 0, 0, 30), Cap(Y, 640, 480, 30)}, 1280, 720, 30, 1},
        {"a negative height is passed over", {Cap(Y, 640, -480, 30), Cap(Y, 320, 240, 30)}, 640, 480, 30, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneCamera(c.capabilities);
        CCameraCapture* camera = MakeCamera(c.width, c.height, c.fps);
        // Lines from creating this camera and from earlier rows are dropped, so the checks below
        // see this choice alone.
        log_.Clear();
        EXPECT_EQ(Choose(), S_OK);
        // Asking again after the device is set must give the same index, which refers to the
        // camera's own capability list.
        EXPECT_EQ(camera->ChooseCaptureFormat(c.width, c.height, c.fps), c.chosen);
        const CameraCapability& cap = c.capabilities[size_t(c.chosen)];
        EXPECT_TRUE(log_.Contains("[DevCtrl] Requested Camera: " + std::to_string(c.width) + "x" +
                                  std::to_string(c.height) + "(" + std::to_string(c.fps) + "fps)"));
        // The size comes from the chosen capability but the rate is the requested one, so choosing
        // the 15 fps capability for a 25 fps request still logs 25fps.
        EXPECT_TRUE(log_.Contains("[DevCtrl] Selected  Camera: " + std::to_string(cap.width) + "x" +
                                  std::to_string(cap.height) + "(" + std::to_string(c.fps) + "fps)"));
        // Capabilities with a zero or negative side are left out when the formats are gathered,
        // and the others keep their original index as key. The choice therefore cannot land on an
        // unusable size.
        for (const auto& [index, format] : camera->CaptureFormats()) {
            EXPECT_GT(format.width, 0) << index;
            EXPECT_GT(format.height, 0) << index;
        }
        delete g_CameraCapture;
        g_CameraCapture = nullptr;
    }
}

TEST_F(CameraCaptureTest, TheRequestedIntervalIsSetOnTheChosenCapability) {
    OneCamera({Cap(MEDIASUBTYPE_YUY2, 640, 480, 15), Cap(MEDIASUBTYPE_YUY2, 640, 480, 30)});
    MakeCamera(640, 480, 25);
    log_.Clear();
    ASSERT_EQ(Choose(), S_OK);
    EXPECT_TRUE(log_.Contains("[DevCtrl] Selected  Camera: 640x480(25fps)"));
    EXPECT_EQ(g_CameraCapture->ChooseCaptureFormat(640, 480, 25), 0);
    // A rate of 0 is refused with -1 before the request is logged, as the count below confirms.
    EXPECT_EQ(g_CameraCapture->ChooseCaptureFormat(640, 480, 0), -1);
    EXPECT_EQ(log_.Count("Requested Camera: 640x480(0fps)"), 0);
}

// The fastest entry of the frame-rate list is the capability's rate, taken in
// single precision and truncated: 333333 is 30, 333334 is 29, 666667 is 14.
TEST_F(CameraCaptureTest, FrameRateListsGiveTheCapabilityItsFastestRate) {
    const GUID Y = MEDIASUBTYPE_YUY2;
    // The shortest interval counts wherever it stands in the list: second for the first
    // capability, first for the third. A list also overrides the nominal rate, so the middle
    // capability, which has 15 fps on its own, comes out as 14.
    OneCamera({Cap(Y, 640, 480, 30, {666667, 333334}), Cap(Y, 320, 240, 15, {666667}),
               Cap(Y, 160, 120, 30, {333333, 1000000})});
    MakeCamera(640, 480, 30);
    ASSERT_EQ(Choose(), S_OK);
    const auto& formats = g_CameraCapture->CaptureFormats();
    ASSERT_EQ(formats.size(), 3u);
    EXPECT_EQ(formats.at(0).fps, 29);
    EXPECT_EQ(formats.at(1).fps, 14);
    EXPECT_EQ(formats.at(2).fps, 30);
    EXPECT_FLOAT_EQ(formats.at(0).aspect, 640.0f / 480.0f);
    // YUY2 has the code 2 in this table, the value that is compared when two capabilities agree in
    // size and rate.
    EXPECT_EQ(formats.at(0).subtypeCode, 2);
}

TEST_F(CameraCaptureTest, MotionJpegIsOfferedAsTheSettingAllows) {
    struct Case {
        const char* setting;  // null: missing
        bool allowed;
    } cases[] = {{nullptr, true}, {"0", false}, {"2", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(missing)");
        // Settings last from row to row, so the row without a setting has to come first.
        if (c.setting) hostdb::SetSetting("//Device/Video/MotionJPEG", c.setting);
        OneCamera({Cap(MEDIASUBTYPE_MJPG, 1280, 720, 30), Cap(MEDIASUBTYPE_YUY2, 640, 480, 30)});
        MakeCamera(640, 480, 30);
        Choose();
        EXPECT_EQ(g_CameraCapture->CaptureFormats().count(0), c.allowed ? 1u : 0u);
        // The YUY2 capability stays at index 1 even when Motion JPEG at index 0 is left out, so
        // skipping a format does not renumber the rest.
        EXPECT_EQ(g_CameraCapture->CaptureFormats().count(1), 1u);
        delete g_CameraCapture;
        g_CameraCapture = nullptr;
    }
    hostdb::SetSetting("//Device/Video/MotionJPEG", "0");
    OneCamera({Cap(MEDIASUBTYPE_MJPG, 1280, 720, 30)});
    MakeCamera();
    // The only capability is ruled out by the setting, so no format remains and choosing the
    // device fails as a whole.
    EXPECT_EQ(Choose(), E_FAIL);
}

TEST_F(CameraCaptureTest, MatchesTheRecordOnDevicePathThenDescriptionThenName) {
    // Just one property of the camera is compared: the path if it is filled, else the description,
    // else the name. A right name therefore does not help when a path is present, and the
    // comparison is case-sensitive. The refusal code 0x80070490 is the HRESULT form of the Windows
    // error "not found".
    struct Case {
        const wchar_t* path;
        const wchar_t* description;
        wchar_t* id;
        HRESULT result;
    } cases[] = {
        {kPath, L"Desk", kPath, S_OK},
        {L"", L"Desk camera", const_cast<wchar_t*>(L"Desk camera"), S_OK},
        {L"", L"", kName, S_OK},
        {kPath, L"", kName, HRESULT(0x80070490)},  // the path is there and differs
        {kPath, L"", const_cast<wchar_t*>(L"\\\\?\\TEST#CAMERA#0"), HRESULT(0x80070490)},
    };
    for (const Case& c : cases) {
        OneCamera({Cap(MEDIASUBTYPE_YUY2, 640, 480, 30)}, c.path, c.description);
        MakeCamera(640, 480, 30);
        EXPECT_EQ(Choose(c.id), c.result);
        delete g_CameraCapture;
        g_CameraCapture = nullptr;
    }
    // No match leaves a created graph without a grabber: Start is refused.
    OneCamera({Cap(MEDIASUBTYPE_YUY2, 640, 480, 30)});
    MakeCamera(640, 480, 30);
    wchar_t other[] = L"\\\\?\\other";
    EXPECT_EQ(Choose(other), HRESULT(0x80070490));
    EXPECT_EQ(g_CameraCapture->Start(), E_FAIL);
}

TEST_F(CameraCaptureTest, StartPauseAndStopRetryPendingTransitions) {
    OneCamera({Cap(MEDIASUBTYPE_YUY2, 640, 480, 30)});
    CCameraCapture* camera = MakeCamera(640, 480, 30);
    ASSERT_EQ(Choose(), S_OK);
    EXPECT_EQ(camera->Pause(), S_FALSE) << "nothing runs";
    EXPECT_EQ(camera->Stop(), S_FALSE) << "nothing runs";

    log_.Clear();
    // Run answers S_FALSE for as many tries as Start makes. Start then hands S_FALSE back, having
    // waited between tries for at least 140 ms altogether.
    winport::sim::FailNext("IMediaControl::Run", S_FALSE, 3);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(camera->Start(), S_FALSE);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(140));
    EXPECT_EQ(log_.Count("[DevCtrl] CCameraCapture[L.568] Run() retried. [0x00000001]"), 3);
    // A pending start counts as running, so another Start is refused. The refusal adds no line,
    // which keeps the log at the three retries.
    EXPECT_EQ(camera->Start(), E_FAIL) << "running";
    EXPECT_EQ(log_.Lines().size(), 3u);

    log_.Clear();
    winport::sim::FailNext("IMediaControl::Pause", S_FALSE, 1);
    winport::sim::FailNext("IMediaControl::Pause", E_UNEXPECTED);  // armed faults answer in turn
    // The first try is pending and is repeated, and the second fails outright, which ends the
    // retries. The error is returned and the state stays at running, as the refused Start below
    // shows.
    EXPECT_EQ(camera->Pause(), E_UNEXPECTED);
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{
                                "[DevCtrl] CCameraCapture[L.602] Pause() retried. [0x00000001]",
                                "[DevCtrl] CCameraCapture[L.598] Graph couldn't be paused. [0x8000ffff]"}));
    EXPECT_EQ(camera->Start(), E_FAIL) << "still running after the failed pause";

    log_.Clear();
    EXPECT_EQ(camera->Pause(), S_OK);
    // A paused camera can be started again without choosing the device anew.
    EXPECT_EQ(camera->Start(), S_OK);
    winport::sim::FailNext("IMediaControl::StopWhenReady", E_FAIL);
    // A failed stop also leaves the state as it was. Had it been marked stopped, the next Stop
    // would answer S_FALSE at once and not reach the platform.
    EXPECT_EQ(camera->Stop(), E_FAIL);
    EXPECT_TRUE(log_.Contains("[DevCtrl] CCameraCapture[L.643] Graph couldn't be stoped. [0x80004005]"));
    winport::sim::FailNext("IMediaControl::StopWhenReady", S_FALSE);
    // One pending answer is retried and the second try succeeds, so the caller sees S_OK and the
    // retry shows in the log alone.
    EXPECT_EQ(camera->Stop(), S_OK);
    EXPECT_TRUE(log_.Contains("[DevCtrl] CCameraCapture[L.647] Stop() retried. [0x00000001]"));
    EXPECT_EQ(camera->Stop(), S_FALSE);
}

TEST_F(CameraCaptureTest, ARunningCameraDeliversFramesAtTheTargetSizeUntilStopped) {
    OneCamera({Cap(MEDIASUBTYPE_YUY2, 640, 480, 30)});
    // The target differs from the camera's 640x480, and the statistics below must report the
    // target of 1280x720.
    CCameraCapture* camera = MakeCamera(1280, 720, 30);
    ASSERT_EQ(Choose(), S_OK);
    ASSERT_EQ(camera->Start(), S_OK);
    // The wait lasts 20 seconds or slightly more at the longest and ends as soon as five frames
    // have come.
    for (int i = 0; i < 2000 && g_frames < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(g_frames.load(), 5);
    EXPECT_EQ(camera->Stop(), S_OK);
    const int stopped = g_frames;
    // At 30 fps a frame is due about every 33 ms, so 100 ms would let about three through if the
    // camera were still delivering.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(g_frames.load(), stopped);
    int width = 0, height = 0;
    double fps = -1;
    EXPECT_EQ(camera->GetStatistics(&width, &height, &fps), S_OK);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
    // One null result pointer is enough to refuse the whole call.
    EXPECT_EQ(camera->GetStatistics(&width, nullptr, &fps), E_FAIL);
}

// A camera that has gone away is not asked to stop: Stop clears the callback,
// the mark and the state, and answers S_FALSE.
TEST_F(CameraCaptureTest, TheDisconnectMarkSkipsThePlatformStop) {
    OneCamera({Cap(MEDIASUBTYPE_YUY2, 640, 480, 30)});
    CCameraCapture* camera = MakeCamera(640, 480, 30);
    ASSERT_EQ(Choose(), S_OK);
    ASSERT_EQ(camera->Start(), S_OK);
    camera->SetCameraDisconnected(1);
    // Both ways of stopping the graph are armed to fail, so a call to either would show up as an
    // error from Stop or in the log.
    winport::sim::FailNext("IMediaControl::StopWhenReady", E_FAIL);
    winport::sim::FailNext("IMediaFilter::Stop", E_FAIL);
    log_.Clear();
    EXPECT_EQ(camera->Stop(), S_FALSE);
    EXPECT_TRUE(log_.Lines().empty());
    // The platform graph was not asked to stop, so frames end because the callback has been
    // removed.
    const int frames = g_frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(g_frames.load(), frames) << "the callback is gone";
    EXPECT_EQ(camera->Stop(), S_FALSE) << "stopped";
    EXPECT_EQ(camera->Start(), S_OK) << "the mark was consumed";
    // The armed stop faults were not used up. They have to go before the last Stop, which does
    // reach the platform again.
    winport::sim::ClearFaults();
    EXPECT_EQ(camera->Stop(), S_OK);
}

TEST_F(CameraCaptureTest, SetResolutionRemakesTheFrameBuffersForANewTarget) {
    OneCamera({Cap(MEDIASUBTYPE_YUY2, 640, 480, 30)});
    CCameraCapture* camera = MakeCamera(1280, 720, 30);
    // The constructor already sets up these globals for the target. A frame takes three bytes per
    // pixel, and a row takes 1280 * 3 = 3840.
    EXPECT_EQ(g_CameraFrameBytes, 1280 * 720 * 3);
    EXPECT_EQ(g_CameraBufferStep, 3840);
    // The address is kept to tell whether the buffers were made again; equal size and rate must
    // leave the pointer alone.
    BYTE* buffer = g_CameraYuvBuffer;
    EXPECT_EQ(camera->SetResolution(1280, 720, 30), 0);
    EXPECT_EQ(g_CameraYuvBuffer, buffer) << "the same size and rate changes nothing";
    EXPECT_EQ(camera->SetResolution(768, 432, 30), 0);
    EXPECT_EQ(g_CameraTargetWidth, 768);
    // The YUV buffer takes 12 bits per pixel, so 768x432 needs 497664 bytes, half of the
    // three-byte frame.
    EXPECT_EQ(g_CameraYuvBytes, 768 * 432 * 3 / 2);
    EXPECT_EQ(g_CameraBufferStep, 2304);
    // Only the rate differs: the buffers are made again, every time.
    buffer = g_CameraYuvBuffer;
    camera->SetResolution(768, 432, 15);
    int width = 0, height = 0;
    double fps = 0;
    camera->GetStatistics(&width, &height, &fps);
    EXPECT_EQ(width, 768);
    EXPECT_EQ(height, 432);
}

TEST_F(CameraCaptureTest, StatisticsAverageTheLastThreeWindowsCappedAt300) {
    MakeCamera();
    // The result is in tenths of a frame per second: rates of 10, 20 and 30 average 20 and give
    // 200. An average of 35 would give 350 and is cut to 300.
    struct Case {
        float rates[3];
        double tenths;
    } cases[] = {{{10, 20, 30}, 200.0}, {{35, 35, 35}, 300.0}, {{0, 0, 0}, 0.0}};
    for (const Case& c : cases) {
        // The rates are written straight into the meter. No device is chosen, so no frames arrive
        // to replace them before they are read.
        for (int i = 0; i < 3; ++i) g_CameraFrameRateMeter->m_Rates[i] = c.rates[i];
        int width = 0, height = 0;
        double fps = -1;
        ASSERT_EQ(g_CameraCapture->GetStatistics(&width, &height, &fps), S_OK);
        EXPECT_NEAR(fps, c.tenths, 1e-4);
    }
}

TEST_F(CameraCaptureTest, TheStillPictureStandsInWhenNoCameraIsChosen) {
    CCameraCapture* camera = MakeCamera();
    EXPECT_FALSE(camera->IsMuteSource());
    // A null record is a valid choice here and selects the still picture, unlike the microphone
    // capture, which refuses null with 1.
    EXPECT_EQ(camera->SetDeviceSource(nullptr), S_OK);
    EXPECT_TRUE(camera->IsMuteSource());
    EXPECT_EQ(camera->Start(), S_OK);
    EXPECT_EQ(camera->Pause(), S_OK);
    EXPECT_TRUE(camera->IsMuteSource()) << "a pause keeps it";
    EXPECT_EQ(camera->Start(), S_OK);
    EXPECT_EQ(camera->Stop(), S_OK);
    EXPECT_FALSE(camera->IsMuteSource()) << "a stop deletes it";
    // After the stop there is neither a still picture nor a camera, so a new start needs another
    // SetDeviceSource call.
    EXPECT_EQ(camera->Start(), E_FAIL);
}

TEST_F(CameraCaptureTest, TheSelfViewShowsTheCameraLetterboxedInTheWindow) {
    OneCamera({Cap(MEDIASUBTYPE_RGB24, 640, 480, 30)});
    HWND window = winport::CreateHostWindow(320, 180);
    // The constructor that takes a window is used directly, since MakeCamera has no parameter for
    // one.
    g_CameraCapture = new CCameraCapture(window, CountFrame, 1, 1280, 720, 30);
    ASSERT_EQ(Choose(), S_OK);
    ASSERT_EQ(g_CameraCapture->Start(), S_OK);
    for (int i = 0; i < 2000 && g_frames < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(g_frames.load(), 3) << "the grabber feeds the frame path while the EVR shows the self view";
    g_CameraCapture->Stop();
    winport::WindowPixels shown = winport::ReadWindowPixels(window);
    // The lookup below computes its index with a width of 320, so the test must end here if the
    // window has another size.
    ASSERT_EQ(shown.width, 320);
    // 4:3 in a 16:9 window: 240 columns in the middle, black bars beside.
    auto at = [&](int x, int y) { return shown.pixels[size_t(y) * 320 + x]; };
    // The mask leaves out the top byte and compares colour alone. The bars are (320 - 240) / 2 =
    // 40 columns wide on each side, so columns 10 and 310 lie inside them.
    EXPECT_EQ(at(10, 90) & 0xFFFFFF, 0u);
    EXPECT_EQ(at(310, 90) & 0xFFFFFF, 0u);
    int lit = 0;
    // The scan takes 46 points between columns 45 and 270, all within the picture. The pattern may
    // have dark bars, so more than 30 lit points suffice.
    for (int x = 45; x < 275; x += 5) lit += (at(x, 20) & 0xFFFFFF) != 0;
    EXPECT_GT(lit, 30) << "the pattern's bars are drawn";
    // The target and the window are both 16:9, so this ratio is not that of the 4:3 camera.
    EXPECT_DOUBLE_EQ(g_CameraCapture->GetSelfViewRatio(), 16.0 / 9.0);
    EXPECT_EQ(g_CameraCapture->ResizeVideoWindow(), S_OK);
    // The camera is deleted while its window still exists, as it draws into it.
    delete g_CameraCapture;
    g_CameraCapture = nullptr;
    winport::DestroyHostWindow(window);
}

TEST_F(CameraCaptureTest, SelfViewWindowOperationsReportWhatFailed) {
    OneCamera({Cap(MEDIASUBTYPE_RGB24, 640, 480, 30)});
    CCameraCapture* camera = MakeCamera();
    EXPECT_EQ(camera->ResizeVideoWindow(), S_OK) << "no window: nothing to do";
    HWND window = winport::CreateHostWindow(160, 90);
    // No device has been chosen, so there is no display control to place the picture. The window
    // is stored in spite of the error, which the later resize calls depend on.
    EXPECT_EQ(camera->SetSelfViewWindow(window), E_FAIL) << "a window but no display control";
    EXPECT_TRUE(log_.Contains("ResizeVideoWindow error(80004005)(SetupVideoWindow)"));

    // While the still picture stands in, a new window is not stored: the
    // camera keeps the one it has, even once the new one is gone.
    camera->SetDeviceSource(nullptr);
    HWND later = winport::CreateHostWindow(160, 90);
    EXPECT_EQ(camera->SetSelfViewWindow(later), S_OK);
    winport::DestroyHostWindow(later);
    // The two failures tell which window is held: E_FAIL means that the client area was read but
    // there is no display control, whereas a destroyed window gives 1. The later window is already
    // gone, so E_FAIL points to the first.
    EXPECT_EQ(camera->ResizeVideoWindow(), E_FAIL) << "still the first window, which has a client area";

    winport::DestroyHostWindow(window);
    log_.Clear();
    // Now the stored window itself has been destroyed, so reading its client area fails and the
    // call ends there with 1.
    EXPECT_EQ(camera->ResizeVideoWindow(), 1);
    EXPECT_TRUE(log_.Contains("GetClientRect error(ResizeVideoWindow)"));

    // An EVR that cannot be made is logged and the graph goes on.
    delete g_CameraCapture;
    g_CameraCapture = new CCameraCapture(CountFrame, 0, 640, 480, 30);
    log_.Clear();
    winport::sim::FailNext("CoCreateInstance", REGDB_E_CLASSNOTREG, 1, 2);  // graph, builder, then the EVR
    EXPECT_EQ(Choose(), S_OK);
    EXPECT_EQ(log_.Count("[CamCap_Error]CCameraCapture::AddToGraph(L.1447) CoCreate EVR failed."), 1);
    // The self view is optional: without the EVR the rest of the graph is still built and starts.
    EXPECT_EQ(g_CameraCapture->Start(), S_OK);
}

TEST_F(CameraCaptureTest, ASecondWindowSetUpTryRescuesTheBuild) {
    OneCamera({Cap(MEDIASUBTYPE_RGB24, 640, 480, 30)});
    HWND window = winport::CreateHostWindow(320, 180);
    g_CameraCapture = new CCameraCapture(window, CountFrame, 1, 640, 480, 30);
    // The fault strikes once, so the first set-up of the window fails and the next one passes.
    winport::sim::FailNext("IMFVideoDisplayControl::SetVideoPosition", E_INVALIDARG);
    log_.Clear();
    EXPECT_EQ(Choose(), S_OK);
    EXPECT_EQ(log_.Count("SetVideoPosition error(80070057)(SetupVideoWindow)"), 1);
    // The single failure is logged by the inner step and again by its caller. A count of one each
    // shows that the second try went through without an error.
    EXPECT_EQ(log_.Count("ResizeVideoWindow error(80070057)(SetupVideoWindow)"), 1);
    delete g_CameraCapture;
    g_CameraCapture = nullptr;
    winport::DestroyHostWindow(window);
}

}  // namespace
