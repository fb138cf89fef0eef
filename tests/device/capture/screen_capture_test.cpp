// The desktop capture over a stand-in desktop source: the graph build and its
// failing steps, Start and Stop with their retries, the statistics, preview.
#include "device/capture/screen_capture.h"
#include "device/image/frame_path_state.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "winport/com.h"
#include "winport/media_type.h"
#include "winport/push_source.h"
#include "winport/sim/faults.h"
#include "winport/user.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// A desktop source: grey pictures of the display's size, rows padded to 4
// bytes, at 30 frames per second (333333 x 100 ns).
class StandInDesktop : public winport::FilterBase {
public:
    StandInDesktop() : FilterBase(CLSID_DesktopCaptureSource) { AddPin(std::make_unique<Pin>(this)); }

private:
    struct Pin : winport::PushPin {
        explicit Pin(FilterBase* filter) : PushPin(filter, L"Out") {}
        // The display mode is read at each call, so the type offered follows what SetUp has set.
        static winport::MediaType Offered() {
            DEVMODEW mode{};
            EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode);
            return winport::MakeVideoType(MEDIASUBTYPE_RGB24, LONG(mode.dmPelsWidth), LONG(mode.dmPelsHeight), 333333);
        }
        // Only the subtype is checked; the size is taken later from whatever type was connected.
        HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
            return type.subtype == MEDIASUBTYPE_RGB24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override {
            if (index != 0) return VFW_S_NO_MORE_ITEMS;
            return winport::CopyMediaType(type, Offered().Get());
        }
        REFERENCE_TIME SampleInterval() override { return 333333; }
        HRESULT FillSample(IMediaSample* sample, int64_t) override {
            const winport::MediaType type = ConnectedType();
            const VIDEOINFOHEADER* info = winport::VideoInfo(type.Get());
            const LONG width = info->bmiHeader.biWidth, height = info->bmiHeader.biHeight;
            // Adding width % 4 to 3 * width always gives a multiple of 4. For 1366 pixels it is
            // 4098 + 2 = 4100 bytes a row, and 768 rows make 3148800.
            const LONG bytes = height * (3 * width + width % 4);
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            // The size must be checked before the fill, which would otherwise run past a smaller
            // buffer.
            if (sample->GetSize() < bytes) return VFW_E_BUFFER_OVERFLOW;
            std::memset(data, 0x80, size_t(bytes));
            return sample->SetActualDataLength(bytes);
        }
    };
};

// Atomic because the frames may be counted on a streaming thread while the test polls the number.
std::atomic<int> g_frames{0};
int CountFrame(uint8_t*, int bytes) {
    // Only a full 1280 x 720 picture at 12 bits per pixel, 1382400 bytes, is counted. Frames of
    // another length leave the tests waiting until their polling runs out.
    if (bytes == 1280 * 720 * 3 / 2) ++g_frames;
    return 0;
}

class ScreenCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        hostdb::ClearAllSettings();
        winport::sim::ClearFaults();
        // 1366 is not a multiple of 4, so the source's rows carry padding that the capture has to
        // step over.
        winport::SetDisplayMode(1366, 768);
        g_frames = 0;
    }
    void TearDown() override {
        winport::sim::ClearFaults();
        winport::SetDisplayMode(1920, 1080);
        CoUninitialize();
    }
    winport::ScopedClass desktop_{CLSID_DesktopCaptureSource, winport::FactoryOf<StandInDesktop>()};
    hostdb::LogCapture log_;
};

TEST_F(ScreenCaptureTest, ABuiltCaptureDeliversTheDesktopUntilStopped) {
    CScreenCapture capture(CountFrame, 0, 1280, 720, 30);
    // 1 is the value of S_FALSE: nothing was done, but it is no error.
    EXPECT_EQ(capture.Start(), 1) << "not built";
    EXPECT_EQ(capture.Stop(), 1) << "not built";
    ASSERT_EQ(capture.CreateGraph(), S_OK);
    EXPECT_EQ(g_ScreenTargetWidth, 1280);
    EXPECT_EQ(g_ScreenYuvBytes, 1280 * 720 * 3 / 2);
    EXPECT_EQ(capture.CreateGraph(), S_OK) << "built once";
    EXPECT_EQ(capture.Start(), S_OK);
    EXPECT_EQ(capture.Start(), 1) << "running";
    // Polls for at most 2000 x 10 ms = 20 s. At 30 frames per second three frames need about a
    // tenth of a second, so the rest is room for a loaded machine.
    for (int i = 0; i < 2000 && g_frames < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(g_frames.load(), 3) << "1366-wide padded rows letterboxed to 1280x720";
    EXPECT_EQ(capture.Stop(), S_OK);
    EXPECT_EQ(capture.Stop(), 1) << "stopped";
    const int frames = g_frames;
    // 100 ms is about three frame intervals, enough for a graph still running to raise the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(g_frames.load(), frames);
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(ScreenCaptureTest, PendingTransitionsAreRetriedAndCountAsDone) {
    CScreenCapture capture(CountFrame, 0, 1280, 720, 30);
    ASSERT_EQ(capture.CreateGraph(), S_OK);
    // Run answers S_FALSE three times, meaning the change of state is still pending. The 30 ms
    // lower bound shows that Start pauses between its tries.
    winport::sim::FailNext("IMediaControl::Run", S_FALSE, 3);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(capture.Start(), S_FALSE);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30));
    // A pending start returns S_FALSE, which equals the 1 for an already running capture, so the
    // value alone does not tell the two apart.
    EXPECT_EQ(capture.Start(), 1) << "counts as running";
    winport::sim::FailNext("IMediaControl::StopWhenReady", E_UNEXPECTED);
    // A failed stop must leave the capture marked as running; otherwise the next Stop would answer
    // 1 and never reach the graph.
    EXPECT_EQ(capture.Stop(), E_UNEXPECTED);
    EXPECT_TRUE(log_.Contains("[DevCtrl] CScreenCapture[L.342] Graph couldn't be stoped. [0x8000ffff]"));
    EXPECT_EQ(capture.Stop(), S_OK) << "still running after the failure";
    winport::sim::FailNext("IMediaControl::Run", E_FAIL);
    EXPECT_EQ(capture.Start(), E_FAIL);
    EXPECT_TRUE(log_.Contains("[DevCtrl] CScreenCapture[L.292] Graph couldn't be started. [0x80004005]"));
}

TEST_F(ScreenCaptureTest, EachFailingBuildStepAnswersItsResult) {
    struct Case {
        const char* step;
        // How many calls of the step succeed before the fault strikes: with 2, the third
        // CoCreateInstance fails.
        int skip;
        HRESULT hr;
    } cases[] = {
        {"CoCreateInstance", 0, REGDB_E_CLASSNOTREG},          // the graph
        {"CoCreateInstance", 2, REGDB_E_CLASSNOTREG},          // the source
        {"CoCreateInstance", 3, E_OUTOFMEMORY},                // the grabber
        {"IFilterGraph::AddFilter", 0, E_UNEXPECTED},          // the source
        {"ICaptureGraphBuilder2::SetFiltergraph", 0, E_FAIL},
        {"IGraphBuilder::Connect", 0, VFW_E_CANNOT_CONNECT},
        {"IGraphBuilder::Render", 0, VFW_E_CANNOT_RENDER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        CScreenCapture capture(CountFrame, 0, 1280, 720, 30);
        winport::sim::FailNext(c.step, c.hr, 1, c.skip);
        EXPECT_EQ(capture.CreateGraph(), c.hr);
        // A build that broke off halfway counts as not built, so Start refuses with 1 instead of
        // running a partial graph.
        EXPECT_EQ(capture.Start(), 1) << "never runs";
        // A fault that was not used up would otherwise strike in the next case.
        winport::sim::ClearFaults();
    }
    CScreenCapture capture(CountFrame, 0, 1280, 720, 30);
    winport::sim::FailNext("IBaseFilter::EnumPins", E_FAIL);
    // Only failure is required here, not a particular code, unlike in the table above.
    EXPECT_NE(capture.CreateGraph(), S_OK) << "no pin to connect";
}

TEST_F(ScreenCaptureTest, StatisticsGiveTheSourcesNominalRateAndTheTargetSize) {
    CScreenCapture capture(CountFrame, 0, 1280, 720, 30);
    int width = 0, height = 0;
    double fps = 0;
    EXPECT_EQ(capture.GetStatistics(&width, &height, &fps), E_FAIL) << "no grabber yet";
    ASSERT_EQ(capture.CreateGraph(), S_OK);
    ASSERT_EQ(capture.GetStatistics(&width, &height, &fps), S_OK);
    // The interval is in units of 100 ns, so the rate is 10000000 / 333333 = 30.00003. The graph
    // was never started, so this cannot be a measured rate, and the exact comparison also tells it
    // from the 30 given to the constructor.
    EXPECT_DOUBLE_EQ(fps, 1.0e7 / 333333.0);
    EXPECT_NEAR(fps, 30.00003, 1e-5);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
    EXPECT_EQ(capture.GetStatistics(nullptr, &height, &fps), E_FAIL);
}

TEST_F(ScreenCaptureTest, PreviewLeavesTheNullRendererOut) {
    // Without preview the Null Renderer is the graph's third filter: failing
    // its addition fails the build.
    {
        CScreenCapture capture(CountFrame, 0, 1280, 720, 30);
        // The last argument lets two additions pass, so the fault strikes the third.
        winport::sim::FailNext("IFilterGraph::AddFilter", E_UNEXPECTED, 1, 2);
        EXPECT_EQ(capture.CreateGraph(), E_UNEXPECTED);
    }
    // With preview the grabber's output goes to a renderer of the graph's
    // choice, and the frames still reach the sink.
    winport::sim::ClearFaults();
    CScreenCapture capture(CountFrame, 1, 1280, 720, 30);
    ASSERT_EQ(capture.CreateGraph(), S_OK);
    ASSERT_EQ(capture.Start(), S_OK);
    // The count is still 0 at this point, because the capture in the block above was never
    // started.
    for (int i = 0; i < 2000 && g_frames < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(g_frames.load(), 2);
    capture.Stop();
}

}  // namespace
