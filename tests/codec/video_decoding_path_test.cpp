/*
 * The tests drive the main and the sub video decoding path from opening a decoder, through
 * decoding units and recovering from failures, to the window calls, the statistics and the close.
 * They judge it by return codes, log lines, the state of the main decoder object and the pixels in
 * the host windows. The fixture brings up COM and two windows, and afterwards checks that no live
 * object or GDI object is left over. A scripted frame source can stand in for the normal one, so a
 * test chooses what a delivery answers. Pending windows, the run log and the script outlive a
 * single test, so the fixture resets them.
 */
#include "codec/video_decoding_path.h"

#include "api/orvane.h"
#include "codec/codec_container.h"
#include "codec/video/h264_decoder_control.h"
#include "components/component_classes.h"
#include "components/render_source.h"
#include "decoded_video.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/support/module_locks.h"
#include "winport/sim/faults.h"

#include <gtest/gtest.h>

#include <deque>

using decoded_video::EncodeStream;
using decoded_video::Unit;

namespace {

const int kVideoRecord = 0;  // the open only tests the record for null
// Used only where the answer comes from the script or from the lack of a decoder or graph, so
// nothing here depends on these bytes decoding to a picture.
const Unit kUnit = {0, 0, 0, 1, 0x65, 0x88};

// A frame input source whose deliveries answer a script of results first.
class ScriptedSource : public CRenderSource {
public:
    // Shared by every instance, because the graph creates the source through its class factory and
    // the test holds no pointer to it. A script also carries over to the source of a rebuilt
    // graph.
    static std::deque<HRESULT>& Script() {
        static std::deque<HRESULT> script;
        return script;
    }
    // A scripted answer uses up one entry and does not pass the data on. With the script {E_FAIL}
    // the first delivery fails, and the next one reaches the real source again.
    HRESULT Deliver(const BYTE* data, int length) override {
        if (Script().empty()) return CRenderSource::Deliver(data, length);
        HRESULT hr = Script().front();
        Script().pop_front();
        return hr;
    }
};

class DecodingPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterComponentClasses();
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        // Both baselines are taken before the windows exist and are compared while the windows
        // still do, so the check relies on host windows counting in neither figure.
        gdi_before_ = winport::LiveGdiObjectCount();
        live_before_ = winport::LiveObjectCount();
        main_window_ = winport::CreateHostWindow(640, 360);
        sub_window_ = winport::CreateHostWindow(320, 240);
        // A window left pending by an earlier test would let an open succeed that is expected to
        // fail for want of one.
        g_PendingRenderWindow = nullptr;
        g_PendingRenderWindowSub = nullptr;
        // The run log starts from a success.
        CodecCont_logDecodeResult(0);
        // Runs are kept apart for main and sub, so each is reset by its own calls. Should a zero
        // end a run left by an earlier test, its line is logged here, before the test body starts
        // its own capture.
        CodecCont_logDecodeResult(0);
        CodecCont_logDecodeResultSub(0);
        CodecCont_logDecodeResultSub(0);
    }
    void TearDown() override {
        // The decoders go first: their graphs hold the objects counted below and use the windows
        // destroyed after that. A close without a decoder answers 0, so tests that have already
        // closed theirs need no special case.
        CodecCont_closeVideoDecoder();
        CodecCont_closeVideoDecoderSub();
        winport::sim::ClearFaults();
        // The script is static, so unused entries would otherwise answer deliveries in the next
        // test.
        ScriptedSource::Script().clear();
        EXPECT_EQ(winport::LiveObjectCount(), live_before_);
        EXPECT_EQ(winport::LiveGdiObjectCount(), gdi_before_);
        winport::DestroyHostWindow(main_window_);
        winport::DestroyHostWindow(sub_window_);
        g_PendingRenderWindow = nullptr;
        g_PendingRenderWindowSub = nullptr;
        CoUninitialize();
    }
    // The window has to be set before the open. A failed ASSERT leaves only this helper, so the
    // calling test goes on after recording the failure.
    void OpenMain() {
        CodecCont_setRenderWindowParent(main_window_);
        ASSERT_EQ(CodecCont_openVideoDecoder(&kVideoRecord), 0);
    }

    HWND main_window_ = nullptr;
    HWND sub_window_ = nullptr;
    long live_before_ = 0;
    long gdi_before_ = 0;
};

TEST_F(DecodingPathTest, OpenAndDecodeArguments) {
    EXPECT_EQ(CodecCont_openVideoDecoder(nullptr), -3);
    // No decoder is open here, yet the answer is -3 and not -2: the argument is checked before the
    // decoder is looked up.
    EXPECT_EQ(CodecCont_decodeVideo(nullptr, 5), -3);
    EXPECT_EQ(CodecCont_decodeVideo(kUnit.data(), int(kUnit.size())), -2);
    EXPECT_EQ(CodecCont_decodeVideoSub(kUnit.data(), int(kUnit.size())), -2);
    EXPECT_EQ(Orvane_decodeVideo(kUnit.data(), int(kUnit.size())), -2);
    // Without a window the graph cannot be built: the open fails.
    EXPECT_EQ(CodecCont_openVideoDecoder(&kVideoRecord), -1);
    // A failed open leaves no half-built decoder behind, and the close that follows still
    // succeeds.
    EXPECT_EQ(gp_H264DecoderControl, nullptr);
    EXPECT_EQ(CodecCont_closeVideoDecoder(), 0);
}

TEST_F(DecodingPathTest, OnlyTheMainOpenLogsTheDefaultSize) {
    hostdb::SetSetting("//Device/Video/ReceiveFullHD", "1");
    hostdb::LogCapture log;
    CodecCont_setRenderWindowParentSub(sub_window_);
    // The sub stream opens first, so that the absence of the line can be checked before the main
    // open writes it to the same capture.
    ASSERT_EQ(CodecCont_openVideoDecoderSub(&kVideoRecord), 0);
    EXPECT_FALSE(log.Contains("Video Default"));
    OpenMain();
    EXPECT_EQ(log.Count("Video Default w = 1920, h = 1080"), 1);
    // The recovery tests expect the 1280 x 720 line, so this setting must not reach them.
    hostdb::ClearSetting("//Device/Video/ReceiveFullHD");
}

TEST_F(DecodingPathTest, PendingWindowGoesToEveryNewDecoder) {
    HWND other = winport::CreateHostWindow(200, 100);
    CodecCont_setRenderWindowParent(main_window_);  // A, before the open
    ASSERT_EQ(CodecCont_openVideoDecoder(&kVideoRecord), 0);
    EXPECT_EQ(gp_H264DecoderControl->m_Window, main_window_);
    // While a decoder is open the new window goes to that decoder only. The pending window stays
    // A, which is why the second open below starts with main_window_ and not with B.
    CodecCont_setRenderWindowParent(other);  // B, while open
    EXPECT_EQ(gp_H264DecoderControl->m_Window, other);
    CodecCont_closeVideoDecoder();
    ASSERT_EQ(CodecCont_openVideoDecoder(&kVideoRecord), 0);
    EXPECT_EQ(gp_H264DecoderControl->m_Window, main_window_);
    CodecCont_closeVideoDecoder();
    winport::DestroyHostWindow(other);
}

struct DecodeResultCase {
    const char* name;
    // Serves both as the scripted delivery result and as the expected return value of the decode
    // call.
    HRESULT result;
    bool resets;  // graph released and built again
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DecodeResultTest : public DecodingPathTest, public ::testing::WithParamInterface<DecodeResultCase> {};

TEST_P(DecodeResultTest, ResultIsReturnedAndRecoveryFollowsIt) {
    const DecodeResultCase& c = GetParam();
    // Must be in place before the open, since building the graph is what creates the source.
    winport::ScopedClass scripted(CLSID_RenderSource, winport::FactoryOf<ScriptedSource>());
    OpenMain();
    H264DecoderControl* decoder = gp_H264DecoderControl;
    ScriptedSource::Script() = {c.result};
    // Capturing starts after the open, so the lines of the first build are not counted and a count
    // of 1 means a rebuild.
    hostdb::LogCapture log;
    EXPECT_EQ(CodecCont_decodeVideo(kUnit.data(), int(kUnit.size())), c.result);
    EXPECT_EQ(gp_H264DecoderControl, decoder);  // the object survives every recovery
    EXPECT_TRUE(decoder->m_dec_init_sts);
    EXPECT_TRUE(decoder->m_bRunning);
    EXPECT_EQ(log.Count("Video Default w = 1280, h = 720"), c.resets ? 1 : 0);
    EXPECT_EQ(log.Count("[CreateInputSourceFilters:774]"), c.resets ? 1 : 0);  // a graph built again
}

// The five rows cover three reactions: 0x80040205 stops and runs the existing graph, E_FAIL and
// VFW_E_WRONG_STATE rebuild it, and 1 and kDecodeFrameFailed leave it alone. The row's name
// becomes the test's suffix, so it may hold only characters that gtest accepts in test names.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeResultTest,
    ::testing::Values(DecodeResultCase{"FilterActiveRestarts", (HRESULT)0x80040205u, false},
                      DecodeResultCase{"FailureResets", E_FAIL, true},
                      DecodeResultCase{"WrongStateResets", VFW_E_WRONG_STATE, true},
                      DecodeResultCase{"OneChangesNothing", 1, false},
                      DecodeResultCase{"DecodeFailedChangesNothing", kDecodeFrameFailed, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecodingPathTest, RestartStopsAndRunsTheSameGraph) {
    winport::ScopedClass scripted(CLSID_RenderSource, winport::FactoryOf<ScriptedSource>());
    OpenMain();
    IGraphBuilder* graph = gp_H264DecoderControl->m_pGraphBuilder;
    ScriptedSource::Script() = {(HRESULT)0x80040205u};
    // Set after the open, whose own Run would otherwise use up the fault. The failing Run does not
    // show in the decode's answer, which remains the delivery's result.
    winport::sim::FailNext("IMediaControl::Run", E_FAIL);  // taken by the restart's Run
    EXPECT_EQ(CodecCont_decodeVideo(kUnit.data(), int(kUnit.size())), (HRESULT)0x80040205u);
    EXPECT_EQ(gp_H264DecoderControl->m_pGraphBuilder, graph);
    // The injected fault serves as a probe: had the restart not called Run, E_FAIL would still be
    // waiting and would come back here.
    EXPECT_EQ(winport::sim::InjectedResult("IMediaControl::Run"), S_OK) << "the restart did not run the graph";
}

TEST_F(DecodingPathTest, FailedResetLeavesTheDecoderWithoutGraphAndRetries) {
    winport::ScopedClass scripted(CLSID_RenderSource, winport::FactoryOf<ScriptedSource>());
    OpenMain();
    ScriptedSource::Script() = {E_FAIL};
    // Only one Connect fails, so the reset inside the next decode breaks off while the one after
    // it can succeed.
    winport::sim::FailNext("IGraphBuilder::Connect", VFW_E_CANNOT_CONNECT);
    EXPECT_EQ(CodecCont_decodeVideo(kUnit.data(), int(kUnit.size())), E_FAIL);
    ASSERT_NE(gp_H264DecoderControl, nullptr);
    EXPECT_FALSE(gp_H264DecoderControl->m_dec_init_sts);
    // A released decoder answers E_POINTER, which tries the reset again.
    EXPECT_EQ(CodecCont_decodeVideo(kUnit.data(), int(kUnit.size())), E_POINTER);
    EXPECT_TRUE(gp_H264DecoderControl->m_dec_init_sts);
    EXPECT_EQ(CodecCont_resizeRenderWindow(), 0);
}

// Units the frame input source cannot take: empty, negative, one byte
// longer than the received frame size.
TEST_F(DecodingPathTest, UnitsTheSourceCannotTakeAreRefusedWithoutLosingTheDecoder) {
    OpenMain();
    // Units 0 to 2 are decoded before the refused ones and units 3 to 5 after them. The later
    // pictures build on the earlier ones, so a decoder that had lost its state would show up
    // there.
    std::vector<Unit> stream = EncodeStream(320, 180, 6);
    ASSERT_EQ(stream.size(), 6u);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(CodecCont_decodeVideo(stream[i].data(), int(stream[i].size())), 0) << i;
    // 1280 * 720 * 3 is 2764800 bytes, so this buffer of 2764801 is the smallest that is too long.
    const Unit oversized(1280 * 720 * 3 + 1, 0);
    hostdb::LogCapture log;
    // The same valid buffer is passed each time, so the length alone is the reason for the
    // refusal.
    for (int length : {0, -1, int(oversized.size())}) {
        int r = CodecCont_decodeVideo(oversized.data(), length);
        EXPECT_EQ(r, int(kDecodeFrameFailed)) << length;
    }
    EXPECT_EQ(log.Count("Video Default"), 0) << "the graph was rebuilt";
    // The decoder kept its state: the next P pictures still decode.
    for (int i = 3; i < 6; ++i) EXPECT_EQ(CodecCont_decodeVideo(stream[i].data(), int(stream[i].size())), 0) << i;
}

// A rebuild that keeps failing: only the first unit of the run logs the
// rebuild's lines; the run's line counts every unit.
TEST_F(DecodingPathTest, RebuildLinesOfARepeatedFailureAreFoldedIntoTheRun) {
    winport::ScopedClass scripted(CLSID_RenderSource, winport::FactoryOf<ScriptedSource>());
    OpenMain();
    ScriptedSource::Script() = {E_FAIL};
    // Six failures cover the E_FAIL unit and the five E_POINTER units after it, one Connect for
    // each rebuild. The seventh unit's rebuild then goes through.
    winport::sim::FailNext("IGraphBuilder::Connect", VFW_E_CANNOT_CONNECT, 6);
    hostdb::LogCapture log;
    EXPECT_EQ(CodecCont_decodeVideo(kUnit.data(), int(kUnit.size())), E_FAIL);
    // Measured and not written as a fixed number, so the test does not depend on how many lines a
    // rebuild logs.
    const int linesOfOneRebuild = int(log.Lines().size());
    EXPECT_GE(linesOfOneRebuild, 2);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(CodecCont_decodeVideo(kUnit.data(), int(kUnit.size())), E_POINTER);
    EXPECT_EQ(int(log.Lines().size()), 2 * linesOfOneRebuild) << "the first E_POINTER rebuilds aloud, the rest quietly";
    log.Clear();
    // The graph builds again at the next unit, which ends the run.
    EXPECT_EQ(CodecCont_decodeVideo(kUnit.data(), int(kUnit.size())), E_POINTER);
    EXPECT_TRUE(gp_H264DecoderControl->m_dec_init_sts);
    // The unit that rebuilt the graph still answered E_POINTER, so it belongs to the run and
    // nothing is logged yet.
    EXPECT_EQ(log.Count("DecodeFrame returned"), 0);
    ScriptedSource::Script() = {S_OK};
    EXPECT_EQ(CodecCont_decodeVideo(kUnit.data(), int(kUnit.size())), 0);
    // Five units failed in the loop and one more while the graph was rebuilt, which makes 6. The
    // single E_FAIL before them gets no line of its own, as a run of one is not logged.
    EXPECT_EQ(log.Count("CodecCont_decodeVideo: DecodeFrame returned 0x80004003 (6)."), 1);
}

struct RunLogCase {
    const char* name;
    // Fed to the run log directly in this order; no decoder is opened.
    std::vector<int> results;
    // Expected lines without the function name in front, which differs between main and sub and is
    // added by the test.
    std::vector<std::string> lines;
};

class RunLogTest : public DecodingPathTest, public ::testing::WithParamInterface<RunLogCase> {};

TEST_P(RunLogTest, RepeatedResultsAreLoggedOnceWhenTheirRunEnds) {
    const RunLogCase& c = GetParam();
    for (bool sub : {false, true}) {
        hostdb::LogCapture log;
        for (int r : c.results) sub ? CodecCont_logDecodeResultSub(r) : CodecCont_logDecodeResult(r);
        std::vector<std::string> expected;
        for (const std::string& line : c.lines) expected.push_back((sub ? "CodecCont_decodeVideoSub: " : "CodecCont_decodeVideo: ") + line);
        // The whole list is compared, so an additional or reordered line fails as well.
        EXPECT_EQ(log.Lines(), expected) << (sub ? "sub" : "main");
        // Ends a run that the case left open, such as the four ones of RunInProgress, after the
        // comparison so that its line does not disturb the result.
        sub ? CodecCont_logDecodeResultSub(0) : CodecCont_logDecodeResult(0);
        sub ? CodecCont_logDecodeResultSub(0) : CodecCont_logDecodeResult(0);
    }
}

// A line appears when a different result ends a failure run of at least two: 0, F, F, F, 0 gives
// one line with (3), while 0, F, 0 gives none. In RunEndedByOtherFailure the two ones are logged
// when 0xE0000001 arrives, and that run of two when the 0 does.
INSTANTIATE_TEST_SUITE_P(
    Sequences, RunLogTest,
    ::testing::Values(
        RunLogCase{"RunOfThree", {0, int(0x80004005u), int(0x80004005u), int(0x80004005u), 0},
                   {"DecodeFrame returned 0x80004005 (3)."}},
        RunLogCase{"SingleFailure", {0, int(0x80004005u), 0}, {}},
        RunLogCase{"RunInProgress", {0, 1, 1, 1, 1}, {}},
        RunLogCase{"RunEndedByOtherFailure", {0, 1, 1, int(0xE0000001u), int(0xE0000001u), 0},
                   {"DecodeFrame returned 0x1 (2).", "DecodeFrame returned 0xE0000001 (2)."}},
        RunLogCase{"RepeatedSuccessIsNotLogged", {0, 0, 0, 1}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecodingPathTest, EveryThirtiethGoodFrameChecksTheFrameRate) {
    winport::ManualClock clock;
    // Installed before the open, so the decoder measures on the manual clock from its first frame.
    winport::SetClock(&clock);
    OpenMain();
    std::vector<Unit> stream = EncodeStream(320, 180, 120);
    std::vector<int> checks;  // the frames answered -1
    for (int i = 0; i < 60; ++i) {  // time stands still: no rate
        int r = CodecCont_decodeVideo(stream[i].data(), int(stream[i].size()));
        if (r == -1) {
            checks.push_back(i);
        } else {
            EXPECT_EQ(r, 0) << i;
        }
    }
    ASSERT_EQ(checks.size(), 2u);
    // Only the distance is fixed; the index of the first check is left open.
    EXPECT_EQ(checks[1] - checks[0], 30);
    for (int i = 60; i < 120; ++i) {  // 25 frames per second
        clock.AdvanceMs(40);
        int r = CodecCont_decodeVideo(stream[i].data(), int(stream[i].size()));
        // The check at checks[1] + 30 may span frames from before the clock moved, so its answer
        // is not tested. With checks at 29 and 59, frames 60 to 89 are left open and 90 to 119
        // must all answer 0.
        if (i > checks[1] + 30) {
            EXPECT_EQ(r, 0) << i;
        }
    }
    // The clock is a local object, so the decoder is closed and the system clock put back before
    // it goes out of scope.
    CodecCont_closeVideoDecoder();
    winport::SetClock(nullptr);
}

TEST_F(DecodingPathTest, MainAndSubDecodeIntoTheirWindowsAtOnce) {
    winport::ManualClock clock;
    winport::SetClock(&clock);
    // As large as the picture, so the window's pixels can be compared with the source without
    // scaling. The sub window matches its 320 x 240 stream in the same way.
    HWND mainWindow = winport::CreateHostWindow(1280, 720);
    CodecCont_setRenderWindowParent(mainWindow);
    CodecCont_setRenderWindowParentSub(sub_window_);
    ASSERT_EQ(CodecCont_openVideoDecoder(&kVideoRecord), 0);
    ASSERT_EQ(CodecCont_openVideoDecoderSub(&kVideoRecord), 0);
    std::vector<Unit> mainStream = EncodeStream(1280, 720, 60), subStream = EncodeStream(320, 240, 60);
    ASSERT_EQ(mainStream.size(), 60u);
    for (int i = 0; i < 60; ++i) {
        // One step of 40 ms for each pair of frames gives both streams 25 frames per second, the
        // rate expected from the statistics below.
        clock.AdvanceMs(40);
        // Only -2, the answer without a decoder, stops the test, since the frame rate check may
        // answer -1 for a good frame.
        ASSERT_NE(Orvane_decodeVideo(mainStream[i].data(), int(mainStream[i].size())), -2);
        ASSERT_NE(Orvane_decodeVideoSub(subStream[i].data(), int(subStream[i].size())), -2);
    }
    // Frame 59 is the last of the 60, so the window must show the newest picture. The coding is
    // lossy, hence a threshold of 30 dB and not equality.
    EXPECT_GT(h264test::Psnr(decoded_video::WindowLuma(mainWindow, 0, 0, 1280, 720),
                             decoded_video::SourceLuma(1280, 720, 59)),
              30.0);
    EXPECT_GT(h264test::Psnr(decoded_video::WindowLuma(sub_window_, 0, 0, 320, 240),
                             decoded_video::SourceLuma(320, 240, 59)),
              30.0);

    CodecStatistics stats{};
    ASSERT_EQ(CodecCont_getStatistics(&stats), 0);
    EXPECT_EQ(stats.mainWidth, 1280);
    EXPECT_EQ(stats.mainHeight, 720);
    EXPECT_EQ(stats.subWidth, 320);
    EXPECT_EQ(stats.subHeight, 240);
    EXPECT_NEAR(stats.mainFps, 25.0, 0.5);
    EXPECT_NEAR(stats.subFps, 25.0, 0.5);

    CodecCont_closeVideoDecoder();
    CodecCont_closeVideoDecoderSub();
    // With neither decoder open there is nothing to report, which is told apart from a failed
    // query (-1).
    EXPECT_EQ(CodecCont_getStatistics(&stats), -2);
    winport::DestroyHostWindow(mainWindow);
    winport::SetClock(nullptr);
}

TEST_F(DecodingPathTest, StatisticsTakeTheSubDecodersOutcomeLast) {
    OpenMain();
    CodecCont_setRenderWindowParentSub(sub_window_);
    ASSERT_EQ(CodecCont_openVideoDecoderSub(&kVideoRecord), 0);
    CodecStatistics stats{};
    winport::sim::FailNext("IPin::ConnectionMediaType", E_FAIL);  // the main decoder's query
    EXPECT_EQ(CodecCont_getStatistics(&stats), 0);
    // The last argument lets one query pass first, so the main decoder's succeeds and the fault
    // hits the sub decoder's. Together with the case above this shows that a main failure is
    // overwritten by the sub's success, but not the reverse.
    winport::sim::FailNext("IPin::ConnectionMediaType", E_FAIL, 1, 1);  // the sub decoder's
    EXPECT_EQ(CodecCont_getStatistics(&stats), -1);
}

// The window operations in each state of a stream: no decoder, a decoder
// whose window was taken away, a decoder with its window.
struct WindowOperation {
    // Also steers the test: the ending "Sub" selects the sub stream, and "SetParent" takes a path
    // of its own. Renaming a row can therefore change what is tested.
    const char* name;
    std::function<int()> call;
    // The table fills these by position, in this order, while the test visits the state with a
    // window before the one without.
    int withoutDecoder, withoutWindow, withWindow;
};

// Some answers do not follow the general pattern. A changed display mode is accepted without a
// window, a null window handle is accepted even without a decoder, and resetting without a decoder
// succeeds, but without a window it fails because the graph cannot be rebuilt.
const WindowOperation kWindowOperations[] = {
    {"Hide", [] { return HideRenderWindow(); }, -1, -1, 0},
    {"Show", [] { return ShowRenderWindow(); }, -1, -1, 0},
    {"Resize", [] { return ResizeRenderWindow(); }, -11, -27, 0},
    {"Repaint", [] { return RepaintRenderWindow(nullptr); }, -11, -27, 0},
    {"DisplayModeChanged", [] { return VideoRenderDisplayModeChanged(); }, -11, 0, 0},
    {"SetParent", [] { return SetRenderWindowParent(nullptr); }, -1, -1, -1},
    {"ResetWindowHandleNull", [] { return ResetRenderWindowHandle(nullptr); }, 0, 0, 0},
    {"ResetDecoder", [] { return ResetVideoDecoder(); }, 0, -1, 0},
    {"HideSub", [] { return HideRenderWindowSub(); }, -1, -1, 0},
    {"ShowSub", [] { return ShowRenderWindowSub(); }, -1, -1, 0},
    {"ResizeSub", [] { return ResizeRenderWindowSub(); }, -11, -27, 0},
    {"RepaintSub", [] { return RepaintRenderWindowSub(nullptr); }, -11, -27, 0},
    {"DisplayModeChangedSub", [] { return VideoRenderDisplayModeChangedSub(); }, -11, 0, 0},
};

class WindowOperationTest : public DecodingPathTest, public ::testing::WithParamInterface<WindowOperation> {
protected:
    bool IsSub() const { return std::string(GetParam().name).ends_with("Sub"); }
    void Open() {
        if (IsSub()) {
            CodecCont_setRenderWindowParentSub(sub_window_);
            ASSERT_EQ(CodecCont_openVideoDecoderSub(&kVideoRecord), 0);
        } else {
            OpenMain();
        }
    }
    // Takes the window from the open decoder without closing it, which gives the state behind the
    // withoutWindow column.
    void TakeWindowAway() {
        if (IsSub())
            CodecCont_setRenderWindowParentSub(nullptr);
        else
            CodecCont_setRenderWindowParent(nullptr);
    }
};

// The states are visited in the only order that needs no reopening: nothing open, then open with a
// window, then the window removed.
TEST_P(WindowOperationTest, AnswersForEachState) {
    const WindowOperation& op = GetParam();
    EXPECT_EQ(op.call(), op.withoutDecoder) << "without decoder";
    Open();
    if (std::string(op.name) == "SetParent") {
        // The hide that follows finds the decoder's new (null) window.
        EXPECT_EQ(op.call(), -1);
        // The call above has itself replaced the window with null, so one is given back before the
        // success case is tried.
        CodecCont_setRenderWindowParent(main_window_);
        EXPECT_EQ(SetRenderWindowParent(main_window_), 0);
        return;
    }
    EXPECT_EQ(op.call(), op.withWindow) << "with window";
    TakeWindowAway();
    EXPECT_EQ(op.call(), op.withoutWindow) << "without window";
}

INSTANTIATE_TEST_SUITE_P(Exports, WindowOperationTest, ::testing::ValuesIn(kWindowOperations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecodingPathTest, HideAndShowChangeTheWindowAndLogWithoutOne) {
    OpenMain();
    // Made visible first, so that the hide has something to change.
    ShowWindow(main_window_, SW_SHOW);
    EXPECT_EQ(CodecCont_hideRenderWindow(), 0);
    EXPECT_FALSE(IsWindowVisible(main_window_));
    EXPECT_EQ(CodecCont_showRenderWindow(), 0);
    EXPECT_TRUE(IsWindowVisible(main_window_));
    CodecCont_setRenderWindowParent(nullptr);
    hostdb::LogCapture log;
    EXPECT_EQ(CodecCont_hideRenderWindow(), -1);
    EXPECT_EQ(CodecCont_showRenderWindow(), -1);
    EXPECT_TRUE(log.Contains("m_Window is NULL(HideRenderWindow)"));
    EXPECT_TRUE(log.Contains("m_Window is NULL(ShowRenderWindow)"));
}

TEST_F(DecodingPathTest, RepaintKeepsTheHandedObjectUntilTheGraphGoes) {
    OpenMain();
    HBRUSH first = CreateSolidBrush(RGB(9, 9, 9)), second = CreateSolidBrush(RGB(8, 8, 8));
    winport::sim::FailNext("IMFVideoDisplayControl::RepaintVideo", E_FAIL);
    // The repaint fails, yet the decoder has taken over the brush, so the caller must not delete
    // it.
    EXPECT_EQ(CodecCont_repaintRenderWindow(first), -27);
    EXPECT_EQ(gp_H264DecoderControl->m_hGdiObject, first);
    EXPECT_EQ(CodecCont_repaintRenderWindow(second), 0);  // the first one goes
    EXPECT_EQ(gp_H264DecoderControl->m_hGdiObject, second);
    // Two brushes were created and the first was deleted when the second replaced it, which leaves
    // one more than at the start.
    EXPECT_EQ(winport::LiveGdiObjectCount(), gdi_before_ + 1);
    EXPECT_EQ(CodecCont_resetVideoDecoder(), 0);  // the graph's release deletes it
    EXPECT_EQ(gp_H264DecoderControl->m_hGdiObject, nullptr);
    EXPECT_EQ(winport::LiveGdiObjectCount(), gdi_before_);

    HBRUSH third = CreateSolidBrush(RGB(7, 7, 7));
    CodecCont_setRenderWindowParent(nullptr);
    EXPECT_EQ(CodecCont_repaintRenderWindow(third), -27);  // not kept without window
    EXPECT_EQ(gp_H264DecoderControl->m_hGdiObject, nullptr);
    // Without a window the brush stays with the caller. Left undeleted, it would make the GDI
    // count in TearDown one too high.
    DeleteObject(third);
}

TEST_F(DecodingPathTest, ResetRenderWindowHandleGivesTheMainDecoderTheWindow) {
    EXPECT_EQ(CodecCont_resetRenderWindowHandle(main_window_), -1);
    OpenMain();
    HWND other = winport::CreateHostWindow(100, 100);
    EXPECT_EQ(CodecCont_resetRenderWindowHandle(other), 0);
    EXPECT_EQ(gp_H264DecoderControl->m_Window, other);
    // Null is answered with success but ignored: the decoder keeps the window it has.
    EXPECT_EQ(CodecCont_resetRenderWindowHandle(nullptr), 0);
    EXPECT_EQ(gp_H264DecoderControl->m_Window, other);
    // The decoder still holds this window, so it is closed before the window is destroyed.
    CodecCont_closeVideoDecoder();
    winport::DestroyHostWindow(other);
}

}  // namespace
