#include "device/capture/camera_capture.h"
#include "device/capture/screen_capture.h"
#include "device/image/frame_pipeline.h"
#include "device/image/frame_rate_meter.h"
#include "device/image/resize_image.h"
#include "device/image/resize_level.h"
#include "device/image/video_resolution.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "libs/imagekit/imagekit_test_api.h"
#include "winport/user.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using Bgr = std::array<uint8_t, 3>;  // bytes in frame order: blue, green, red

int g_sinkCalls = 0;
std::vector<uint8_t> g_sinkFrame;

int RecordingSink(uint8_t* yuv, int bytes) {
    ++g_sinkCalls;
    g_sinkFrame.assign(yuv, yuv + bytes);
    return 0;
}

void* Sink() { return reinterpret_cast<void*>(&RecordingSink); }

// A source frame in the capture layout: rows bottom-up, `rowBytes` apart,
// exactly height x rowBytes bytes. `colour` is asked for picture row y from the top.
std::vector<uint8_t> MakeFrame(int width, int height, int rowBytes, const std::function<Bgr(int x, int y)>& colour) {
    std::vector<uint8_t> frame(size_t(rowBytes) * height, 0);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = frame.data() + size_t(height - 1 - y) * rowBytes;
        for (int x = 0; x < width; ++x) {
            Bgr c = colour(x, y);
            row[x * 3] = c[0], row[x * 3 + 1] = c[1], row[x * 3 + 2] = c[2];
        }
    }
    return frame;
}

std::vector<uint8_t> SolidFrame(int width, int height, int rowBytes, Bgr c = {90, 60, 30}) {
    return MakeFrame(width, height, rowBytes, [c](int, int) { return c; });
}

// The sink's frame back to B, G, R with libswscale, as a decoder would show
// a stream that signals no range: BT.601, studio range.
std::vector<uint8_t> SinkFrameAsBgr(int width, int height) {
    std::vector<uint8_t> bgr(size_t(width) * height * 3);
    SwsContext* context = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_BGR24,
                                         SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    const uint8_t* planes[3] = {g_sinkFrame.data(), g_sinkFrame.data() + width * height,
                                g_sinkFrame.data() + width * height * 5 / 4};
    const int steps[3] = {width, width / 2, width / 2};
    uint8_t* out[1] = {bgr.data()};
    const int outSteps[1] = {width * 3};
    sws_scale(context, planes, steps, 0, height, out, outSteps);
    sws_freeContext(context);
    return bgr;
}

class FramePipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeCriticalSection(&g_CameraFrameLock);
        hostdb::ClearAllSettings();
        imagekit::ClearFailures();
        winport::SetDisplayMode(1920, 1080);
        g_sinkCalls = 0;
        g_sinkFrame.clear();
        g_CameraFramePath.resizeLevel = 2;
        g_ScreenFramePath.resizeLevel = 2;
        SetTarget(&g_CameraFramePath, 1280, 720);
        SetTarget(&g_ScreenFramePath, 1280, 720);
    }

    void TearDown() override {
        FreeFrameBuffers(&g_CameraFramePath);
        FreeFrameBuffers(&g_ScreenFramePath);
        delete g_CameraFrameRateMeter;
        g_CameraFrameRateMeter = nullptr;
        DeleteCriticalSection(&g_CameraFrameLock);
        imagekit::ClearFailures();
        winport::SetDisplayMode(1920, 1080);
        winport::SetClock(nullptr);
    }

    static void SetTarget(FramePathState* state, int width, int height) {
        ASSERT_TRUE(MakeFrameBuffers(state, width, height));
    }

    static int Camera(std::vector<uint8_t>& frame, void* sink = Sink()) {
        return CCameraCapture::OnCameraFrame(frame.data(), LONG(frame.size()), sink);
    }

    static int Desktop(std::vector<uint8_t>& frame, void* sink = Sink()) {
        return CScreenCapture::OnScreenFrame(frame.data(), LONG(frame.size()), sink);
    }

    hostdb::LogCapture log_;
};

TEST_F(FramePipelineTest, LetterboxGeometryFollowsTheTargetAspect) {
    struct Case {
        const char* name;
        FrameSource source;
        int width, height, rowBytes;
        int targetWidth, targetHeight;
        bool canvas;
        int canvasWidth, canvasHeight, canvasStep, canvasOffset;
    } cases[] = {
        {"desktop 1920x1080", FrameSource::Desktop, 1920, 1080, 5760, 1280, 720, false, 0, 0, 0, 0},
        {"desktop 1280x720 direct", FrameSource::Desktop, 1280, 720, 3840, 1280, 720, false, 0, 0, 0, 0},
        {"desktop 1280x1024", FrameSource::Desktop, 1280, 1024, 3840, 1280, 720, true, 1820, 1024, 5504, 810},
        {"desktop 1366x768 padded", FrameSource::Desktop, 1366, 768, 4100, 1280, 720, true, 1366, 768, 4160, 0},
        {"camera 640x480, tie to even", FrameSource::Camera, 640, 480, 1920, 1280, 720, true, 853, 480, 2560, 318},
        {"camera 800x448", FrameSource::Camera, 800, 448, 2400, 1280, 720, true, 800, 450, 2432, 2432},
        {"camera 1280x720 on 768x432", FrameSource::Camera, 1280, 720, 3840, 768, 432, false, 0, 0, 0, 0},
        {"camera 854x480 padded", FrameSource::Camera, 854, 480, 2564, 1280, 720, true, 854, 480, 2624, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool desktop = c.source == FrameSource::Desktop;
        FramePathState* state = desktop ? &g_ScreenFramePath : &g_CameraFramePath;
        SetTarget(state, c.targetWidth, c.targetHeight);
        if (desktop) winport::SetDisplayMode(DWORD(c.width), DWORD(c.height));
        std::vector<uint8_t> frame = SolidFrame(c.width, c.height, c.rowBytes);
        g_sinkCalls = 0;
        ASSERT_EQ(desktop ? Desktop(frame) : Camera(frame), 0);
        EXPECT_EQ(g_sinkCalls, 1);
        EXPECT_EQ(g_sinkFrame.size(), size_t(c.targetWidth) * c.targetHeight * 3 / 2);
        EXPECT_EQ(state->canvas != nullptr, c.canvas);
        if (!c.canvas) continue;
        EXPECT_EQ(state->canvasWidth, c.canvasWidth);
        EXPECT_EQ(state->canvasHeight, c.canvasHeight);
        EXPECT_EQ(state->canvasStep, c.canvasStep);
        EXPECT_EQ(state->canvasOffset, c.canvasOffset);
        EXPECT_EQ(state->canvasSourceWidth, c.width);
        EXPECT_EQ(state->canvasSourceHeight, c.height);
    }
}

TEST_F(FramePipelineTest, ResolutionTableMapsEveryByteSize) {
    for (const VideoResolution& entry : g_ResolutionTable) {
        int width = 0, height = 0;
        ASSERT_EQ(ParserVideoResolution(entry.width * entry.height * 3, &width, &height), 0);
        EXPECT_EQ(width, entry.width);
        EXPECT_EQ(height, entry.height);
    }
    struct Case {
        int bytes;
        int result, width, height;
    } cases[] = {{3148800, 0, 1366, 768}, {1230720, 0, 854, 480}, {3147264, 0, 1366, 768},
                 {921600, 0, 640, 480},   {1000, -1, -7, -7},     {0, -1, -7, -7},
                 {-921600, -1, -7, -7}};
    for (const Case& c : cases) {
        int width = -7, height = -7;
        EXPECT_EQ(ParserVideoResolution(c.bytes, &width, &height), c.result) << c.bytes;
        EXPECT_EQ(width, c.width) << c.bytes;
        EXPECT_EQ(height, c.height) << c.bytes;
    }
    int width = 0;
    EXPECT_EQ(ParserVideoResolution(921600, &width, nullptr), -1);
    EXPECT_EQ(ParserVideoResolution(921600, nullptr, &width), -1);
}

TEST_F(FramePipelineTest, ResizeLevelComesFromTheSettingTextExactly) {
    struct Case {
        const char* text;  // null: no setting
        int level;
    } cases[] = {{"Nearest", 1}, {"Lanczos", 16}, {"Cubic", 6},  {"Super", 8}, {"nearest", 2},
                 {"Linear", 2},  {"Super ", 2},   {nullptr, 2}, {"", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(missing)");
        if (c.text) hostdb::SetSetting("//Device/Video/ResizeLevel", c.text);
        else hostdb::ClearSetting("//Device/Video/ResizeLevel");
        g_ScreenResizeLevel = g_CameraResizeLevel = -1;
        ReadScreenResizeLevel();
        ReadCameraResizeLevel();
        EXPECT_EQ(g_ScreenResizeLevel, c.level);
        EXPECT_EQ(g_CameraResizeLevel, c.level);
    }
    // The camera reads into 16 bytes, the desktop into 128: a long text is cut
    // for one and not the other, and matches neither.
    hostdb::SetSetting("//Device/Video/ResizeLevel", "Super" + std::string(20, ' '));
    ReadScreenResizeLevel();
    ReadCameraResizeLevel();
    EXPECT_EQ(g_ScreenResizeLevel, 2);
    EXPECT_EQ(g_CameraResizeLevel, 2);
}

// Each failing step drops the frame with its message and detail line; nothing
// reaches the sink, and the camera's meter is not fed.
TEST_F(FramePipelineTest, EveryFailingStepLogsItsLinesAndDropsTheFrame) {
    struct Case {
        const char* name;
        FrameSource source;
        int width, height;  // the source frame (unpadded rows); 0: 1000 bytes
        const char* operation;  // injected failure, or null
        const char* message;
        const char* detail;
    } cases[] = {
        {"size, camera", FrameSource::Camera, 0, 0, nullptr,
         "[DevCtrl] CCameraCapture[L.72] ParserVideoResolution failed.", "[DevCtrl] 1000 1280 720"},
        {"size, desktop", FrameSource::Desktop, 0, 0, nullptr,
         "[DevCtrl] CScreenCapture[L.407] ScreenCapture data size error.", "[DevCtrl] 1000 1920 1080"},
        {"canvas, camera", FrameSource::Camera, 640, 480, "AllocImage",
         "[DevCtrl] CCameraCapture[L.103] Malloc failed.", "[DevCtrl] 853 480"},
        {"canvas, desktop", FrameSource::Desktop, 1280, 1024, "AllocImage",
         "[DevCtrl] CScreenCapture[L.470] Malloc failed.", "[DevCtrl] 1820 1024"},
        {"fill, camera", FrameSource::Camera, 640, 480, "Fill",
         "[DevCtrl] CCameraCapture[L.113] Set failed.", "[DevCtrl] 853 480 2560"},
        {"fill, desktop", FrameSource::Desktop, 1280, 1024, "Fill",
         "[DevCtrl] CScreenCapture[L.479] Set failed.", "[DevCtrl] 1820 1024 5504"},
        {"copy, camera", FrameSource::Camera, 640, 480, "Copy",
         "[DevCtrl] CCameraCapture[L.127] Copy failed.", "[DevCtrl] 640 480 2560 640 480 1280 720"},
        {"copy, desktop", FrameSource::Desktop, 1280, 1024, "Copy",
         "[DevCtrl] CScreenCapture[L.492] Copy failed.", "[DevCtrl] 1280 1024 5504 1280 1024 1280 720"},
        {"resize, camera", FrameSource::Camera, 640, 480, "Resize",
         "[DevCtrl] CCameraCapture[L.137] Resize failed.", "[DevCtrl] 853 480 2560 1280 720 3840"},
        {"resize, desktop", FrameSource::Desktop, 1920, 1080, "Resize",
         "[DevCtrl] CScreenCapture[L.502] Resize failed.", "[DevCtrl] 1920 1080 5760 1280 720 3840"},
        {"mirror after resize, camera", FrameSource::Camera, 640, 480, "MirrorHorizontalAxis",
         "[DevCtrl] CCameraCapture[L.145] Mirror failed.", "[DevCtrl] 853 480 2560 1280 720 3840"},
        {"mirror after resize, desktop", FrameSource::Desktop, 1920, 1080, "MirrorHorizontalAxis",
         "[DevCtrl] CScreenCapture[L.509] Mirror failed.", "[DevCtrl] 1920 1080 5760 1280 720 3840"},
        {"conversion, camera", FrameSource::Camera, 640, 480, "BGRToYUV420",
         "[DevCtrl] CCameraCapture[L.161] RGBToYUV420 failed.", "[DevCtrl] 1280 720 3840"},
        {"conversion, desktop", FrameSource::Desktop, 1920, 1080, "BGRToYUV420",
         "[DevCtrl] CScreenCapture[L.524] RGBToYUV420 failed.", "[DevCtrl] 1280 720 3840"},
        {"conversion of a target-size frame, camera", FrameSource::Camera, 1280, 720, "BGRToYUV420",
         "[DevCtrl] CCameraCapture[L.161] RGBToYUV420 failed.", "[DevCtrl] 1280 720 3840"},
        {"conversion of a target-size frame, desktop", FrameSource::Desktop, 1280, 720, "BGRToYUV420",
         "[DevCtrl] CScreenCapture[L.524] RGBToYUV420 failed.", "[DevCtrl] 1280 720 3840"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool desktop = c.source == FrameSource::Desktop;
        if (desktop && c.width) winport::SetDisplayMode(DWORD(c.width), DWORD(c.height));
        std::vector<uint8_t> frame = c.width ? SolidFrame(c.width, c.height, c.width * 3) : std::vector<uint8_t>(1000);
        if (c.operation) imagekit::FailNext(c.operation, -6);
        delete g_CameraFrameRateMeter;
        g_CameraFrameRateMeter = new FrameRateMeter();
        log_.Clear();
        g_sinkCalls = 0;
        EXPECT_EQ(desktop ? Desktop(frame) : Camera(frame), -1);
        EXPECT_EQ(g_sinkCalls, 0);
        EXPECT_EQ(g_CameraFrameRateMeter->m_Frames, 0);
        EXPECT_EQ(log_.Lines(), (std::vector<std::string>{c.message, c.detail}));
        imagekit::ClearFailures();
        FreeCanvas(&g_CameraFramePath);
        FreeCanvas(&g_ScreenFramePath);
        winport::SetDisplayMode(1920, 1080);
    }
}

TEST_F(FramePipelineTest, AFailedCanvasLeavesNoneAndTheNextFrameMakesOne) {
    std::vector<uint8_t> frame = SolidFrame(640, 480, 1920);
    imagekit::FailNext("AllocImage", -9);
    EXPECT_EQ(Camera(frame), -1);
    EXPECT_EQ(g_CameraCanvas, nullptr);
    EXPECT_EQ(Camera(frame), 0);
    EXPECT_NE(g_CameraCanvas, nullptr);
    EXPECT_EQ(g_sinkCalls, 1);
}

TEST_F(FramePipelineTest, TheCanvasIsMadeOncePerSourceSizeAndAnewOnAChange) {
    std::vector<uint8_t> small = SolidFrame(640, 480, 1920), other = SolidFrame(800, 448, 2400);
    ASSERT_EQ(Camera(small), 0);
    BYTE* first = g_CameraCanvas;
    ASSERT_EQ(Camera(small), 0);
    EXPECT_EQ(g_CameraCanvas, first);
    ASSERT_EQ(Camera(other), 0);
    EXPECT_EQ(g_CameraFramePath.canvasWidth, 800);
    EXPECT_EQ(g_CameraFramePath.canvasHeight, 450);
    ASSERT_EQ(Camera(small), 0);
    EXPECT_EQ(g_CameraFramePath.canvasWidth, 853);
    // A new target drops the canvas made for the old one.
    SetTarget(&g_CameraFramePath, 768, 432);
    EXPECT_EQ(g_CameraCanvas, nullptr);
    ASSERT_EQ(Camera(small), 0);
    EXPECT_EQ(g_sinkFrame.size(), size_t(768 * 432 * 3 / 2));
}

// The display changes while frames of the old size are in flight: those are
// dropped, and once the sizes agree one canvas is made and kept.
TEST_F(FramePipelineTest, DesktopFramesOfAnOldDisplaySizeAreDropped) {
    std::vector<uint8_t> old = SolidFrame(1920, 1080, 5760), current = SolidFrame(1280, 1024, 3840);
    winport::SetDisplayMode(1280, 1024);
    EXPECT_EQ(Desktop(old), -1);
    EXPECT_TRUE(log_.Contains("[DevCtrl] CScreenCapture[L.407] ScreenCapture data size error."));
    EXPECT_TRUE(log_.Contains("[DevCtrl] 6220800 1280 1024"));
    ASSERT_EQ(Desktop(current), 0);
    BYTE* canvas = g_ScreenCanvas;
    ASSERT_EQ(Desktop(current), 0);
    EXPECT_EQ(g_ScreenCanvas, canvas);
    EXPECT_EQ(g_sinkCalls, 2);
    // The desktop's rows are padded: a 1366-wide display sends 4100-byte rows,
    // and an unpadded frame of that display does not fit them.
    winport::SetDisplayMode(1366, 768);
    std::vector<uint8_t> unpadded = SolidFrame(1366, 768, 1366 * 3);
    EXPECT_EQ(Desktop(unpadded), -1);
}

// A frame whose last byte ends a page, the next page unmapped: a read past
// the frame faults even inside a library the sanitizers do not see into.
class GuardedFrame {
public:
    explicit GuardedFrame(const std::vector<uint8_t>& bytes) : size_(bytes.size()) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        mapped_ = (size_ + page - 1) / page * page + page;
        base_ = static_cast<uint8_t*>(mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + mapped_ - page, page, PROT_NONE);
        data_ = base_ + mapped_ - page - size_;
        std::memcpy(data_, bytes.data(), size_);
    }
    ~GuardedFrame() { munmap(base_, mapped_); }
    GuardedFrame(const GuardedFrame&) = delete;
    GuardedFrame& operator=(const GuardedFrame&) = delete;
    BYTE* data() { return data_; }
    LONG size() const { return LONG(size_); }

private:
    size_t size_;
    size_t mapped_;
    uint8_t* base_;
    uint8_t* data_;
};

// Unpadded camera frames of the two sizes whose table rows are padded are
// read with rows of 3 x width bytes: never past the frame, and the picture
// stays whole (rows read from the wrong place would shear its middle edge).
TEST_F(FramePipelineTest, UnpaddedFramesOfPaddedSizesAreReadWithinTheirBytes) {
    struct Case {
        int width, height, rowBytes;
    } cases[] = {{1366, 768, 1366 * 3}, {854, 480, 854 * 3}, {1366, 768, 4100}, {854, 480, 2564}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " rows " << c.rowBytes);
        // White where x and y lie in the same half, black elsewhere.
        GuardedFrame frame(MakeFrame(c.width, c.height, c.rowBytes, [&](int x, int y) {
            return (x < c.width / 2) == (y < c.height / 2) ? Bgr{255, 255, 255} : Bgr{0, 0, 0};
        }));
        ASSERT_EQ(CCameraCapture::OnCameraFrame(frame.data(), frame.size(), Sink()), 0);
        std::vector<uint8_t> bgr = SinkFrameAsBgr(1280, 720);
        auto green = [&](int x, int y) { return bgr[size_t(y * 1280 + x) * 3 + 1]; };
        for (int y : {40, 300, 420, 680}) {
            const bool top = y < 360;
            EXPECT_EQ(green(540, y) > 128, top) << "left of the middle, row " << y;
            EXPECT_EQ(green(740, y) > 128, !top) << "right of the middle, row " << y;
        }
        FreeCanvas(&g_CameraFramePath);
    }
}

TEST_F(FramePipelineTest, AZeroOrOddTargetDropsTheFrame) {
    struct Case {
        int width, height;
    } cases[] = {{0, 0}, {1279, 720}, {1280, 719}, {0, 720}};
    std::vector<uint8_t> frame = SolidFrame(640, 480, 1920);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        MakeFrameBuffers(&g_CameraFramePath, c.width, c.height);
        log_.Clear();
        EXPECT_EQ(Camera(frame), -1);
        EXPECT_TRUE(log_.Contains("[DevCtrl] CCameraCapture[L.161] RGBToYUV420 failed."));
    }
    // A target changed without new buffers would overrun them: refused too.
    SetTarget(&g_CameraFramePath, 768, 432);
    g_CameraTargetWidth = 1280;
    g_CameraTargetHeight = 720;
    EXPECT_EQ(Camera(frame), -1);
    EXPECT_EQ(g_sinkCalls, 0);
}

TEST_F(FramePipelineTest, ANullSinkStillConvertsAndCountsTheFrame) {
    g_CameraFrameRateMeter = new FrameRateMeter();
    std::vector<uint8_t> direct = SolidFrame(1280, 720, 3840);
    EXPECT_EQ(Camera(direct, nullptr), 0);
    EXPECT_EQ(g_CameraFrameRateMeter->m_Frames, 1);
    std::vector<uint8_t> desktop = SolidFrame(1920, 1080, 5760);
    EXPECT_EQ(Desktop(desktop, nullptr), 0);
    EXPECT_EQ(Desktop(desktop, nullptr), 0);
    EXPECT_TRUE(log_.Lines().empty());
    EXPECT_EQ(CScreenCapture::OnScreenFrame(nullptr, 100, Sink()), -1);
    EXPECT_EQ(CScreenCapture::OnScreenFrame(direct.data(), 0, Sink()), -1);
}

// Solid patches and a ramp go through each path and come back through a
// decoder's conversion within a few levels; the picture's top row stays on
// top and the letterbox bars are black.
TEST_F(FramePipelineTest, ColoursSurviveThePipelineAndAStudioRangeDecoder) {
    const Bgr patches[8] = {
        {0, 0, 0},   {255, 255, 255}, {0, 0, 255},   {0, 255, 0},      // black, white, red, green
        {255, 0, 0}, {130, 165, 224}, {128, 128, 128}, {0, 0, 0},      // blue, skin, grey, ramp (below)
    };
    auto picture = [&](int width, int height) {
        return [=](int x, int y) {
            const int cell = (y * 2 / height) * 4 + (x * 4 / width);
            if (cell == 7) {
                const uint8_t v = uint8_t(255 * (x - 3 * width / 4) / (width / 4));
                return Bgr{v, v, v};
            }
            return patches[cell];
        };
    };
    struct Case {
        const char* name;
        FrameSource source;
        int width, height;
        int level;
        int left, shownWidth;  // where the picture lies across the 1280-wide target
    } cases[] = {
        {"desktop 1920x1080 linear", FrameSource::Desktop, 1920, 1080, 2, 0, 1280},
        {"desktop 1920x1080 super", FrameSource::Desktop, 1920, 1080, 8, 0, 1280},
        {"camera 1280x720 direct", FrameSource::Camera, 1280, 720, 2, 0, 1280},
        {"camera 640x480 cubic", FrameSource::Camera, 640, 480, 6, 160, 960},
        {"camera 640x480 lanczos", FrameSource::Camera, 640, 480, 16, 160, 960},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool desktop = c.source == FrameSource::Desktop;
        if (desktop) winport::SetDisplayMode(DWORD(c.width), DWORD(c.height));
        FramePathState* state = desktop ? &g_ScreenFramePath : &g_CameraFramePath;
        state->resizeLevel = c.level;
        std::vector<uint8_t> frame = MakeFrame(c.width, c.height, c.width * 3, picture(c.width, c.height));
        ASSERT_EQ(desktop ? Desktop(frame) : Camera(frame), 0);
        std::vector<uint8_t> bgr = SinkFrameAsBgr(1280, 720);
        auto at = [&](int x, int y) { return bgr.data() + (size_t(y) * 1280 + x) * 3; };
        for (int cell = 0; cell < 7; ++cell) {
            const int x = c.left + c.shownWidth * (2 * (cell % 4) + 1) / 8, y = 720 * (2 * (cell / 4) + 1) / 4;
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(at(x, y)[k], patches[cell][k], 4) << "cell " << cell << " byte " << k;
        }
        for (int step = 1; step < 8; ++step) {  // the ramp, bottom right
            const int x = c.left + c.shownWidth * 3 / 4 + c.shownWidth * step / 32;
            const int expected = 255 * step / 8;
            EXPECT_NEAR(at(x, 540)[1], expected, 8) << "ramp at " << x;
        }
        if (c.left > 0) {
            for (int k = 0; k < 3; ++k) {
                EXPECT_LE(at(c.left / 2, 360)[k], 2);
                EXPECT_LE(at(1280 - c.left / 2, 360)[k], 2);
            }
        }
    }
}

TEST_F(FramePipelineTest, ResizeImageAnswersForItsLevelsAndMemory) {
    // Distinct sizes per case, so no set-up kept from another case serves it.
    std::vector<BYTE> src(64 * 3 * 40, 0x40), dst(64 * 3 * 80), linear(64 * 3 * 80);
    for (size_t i = 0; i < src.size(); ++i) src[i] = BYTE(i * 7);
    EXPECT_EQ(ResizeImage(3, src.data(), 192, dst.data(), 192, 64, 40, 62, 38), -5);
    EXPECT_EQ(ResizeImage(0, src.data(), 192, dst.data(), 192, 64, 40, 62, 36), -5);
    imagekit::FailNext("AllocBytes", -9);
    EXPECT_EQ(ResizeImage(2, src.data(), 192, dst.data(), 192, 64, 40, 60, 38), -4);
    imagekit::FailNext("Resize", -6);
    EXPECT_EQ(ResizeImage(1, src.data(), 192, dst.data(), 192, 64, 40, 58, 38), -6) << "the kit's status";
    // Super-sampling of an enlargement in either direction is linear.
    ASSERT_EQ(ResizeImage(8, src.data(), 192, dst.data(), 192, 64, 40, 64, 80), 0);
    ASSERT_EQ(ResizeImage(2, src.data(), 192, linear.data(), 192, 64, 40, 64, 80), 0);
    EXPECT_EQ(dst, linear);
    // Kept between calls, and the same result again.
    ASSERT_EQ(ResizeImage(2, src.data(), 192, dst.data(), 192, 64, 40, 64, 80), 0);
    EXPECT_EQ(dst, linear);
}

TEST(FrameRateMeterTest, ThirtyThreeMillisecondFramesReportTheCapNot303) {
    winport::ManualClock clock;
    winport::SetClock(&clock);
    FrameRateMeter meter;
    for (int frame = 1; frame <= 31; ++frame) {
        clock.AdvanceMs(33);
        meter.OnFrame();
        if (frame < 31) {
            EXPECT_EQ(meter.m_Frames, frame);
        }
    }
    // The window closed on its 31st frame, 1023 ms after it opened.
    EXPECT_EQ(meter.m_Frames, 0);
    EXPECT_EQ(meter.m_Index, 1);
    EXPECT_FLOAT_EQ(meter.m_Rates[0], 31000.0f / 1023.0f);
    for (int frame = 0; frame < 62; ++frame) {
        clock.AdvanceMs(33);
        meter.OnFrame();
    }
    EXPECT_EQ(meter.m_Index, 0);
    EXPECT_FLOAT_EQ(meter.TenthsPerSecond(), 300.0f);
    // No frames: nothing changes however long the pause.
    clock.AdvanceMs(5000);
    EXPECT_FLOAT_EQ(meter.TenthsPerSecond(), 300.0f);
    // The frame after the pause closes a window of one frame in 5 s, the next
    // one of one frame in 1 s: the figure comes down.
    meter.OnFrame();
    EXPECT_FLOAT_EQ(meter.m_Rates[0], 0.2f);
    clock.AdvanceMs(1000);
    meter.OnFrame();
    EXPECT_NEAR(meter.TenthsPerSecond(), (0.2f + 1.0f + 31000.0f / 1023.0f) * 10 / 3, 0.01);
    winport::SetClock(nullptr);
}

}  // namespace
