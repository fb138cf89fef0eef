/*
 * Drives H264DecoderControl through build, run, decode, stop and release against the simulated
 * filter graph, and checks results, log lines and leaked objects. The base fixture records the
 * live object and GDI counts before a decoder exists and compares them after it is gone. Build
 * failures come from a table: each row arms one fault, and a single parameterized test checks that
 * the build reports it, lets go of what it had made and can be repeated. The decoding tests start
 * from a running graph on a manual clock and compare the window's pixels with the source picture.
 */
#include "codec/video/h264_decoder_control.h"

#include "components/component_classes.h"
#include "components/h264_decoder_filter.h"
#include "components/h264_decoder_interfaces.h"
#include "components/render_source.h"
#include "decoded_video.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "winport/filter_graph.h"
#include "winport/sim/faults.h"

#include <gtest/gtest.h>

#include <functional>

using decoded_video::EncodeStream;
using decoded_video::Unit;

namespace {

// Base of the fixtures here. It owns the window and at most one decoder, and fails a test that
// leaves objects or GDI handles behind.
class DecoderControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterComponentClasses();
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        // Both counts are taken before the window is made and compared while it still exists, so
        // the host window must add to neither.
        live_before_ = winport::LiveObjectCount();
        gdi_before_ = winport::LiveGdiObjectCount();
        window_ = winport::CreateHostWindow(640, 360);
    }
    void TearDown() override {
        // Faults armed with a count of -1 last until they are cleared, so they go first, before
        // the decoder's destructor makes its calls.
        winport::sim::ClearFaults();
        // The decoder must be gone before the counts are compared, and its interfaces released
        // before CoUninitialize below.
        decoder_.reset();
        EXPECT_EQ(winport::LiveObjectCount(), live_before_) << "objects left alive";
        EXPECT_EQ(winport::LiveGdiObjectCount(), gdi_before_);
        winport::DestroyHostWindow(window_);
        CoUninitialize();
    }
    // Creates the decoder on first use and returns the same one afterwards, so a test can release
    // and rebuild a single object.
    H264DecoderControl& Decoder() {
        if (!decoder_) decoder_ = std::make_unique<H264DecoderControl>();
        return *decoder_;
    }
    // Nothing of a failed build is held.
    void ExpectReleased(H264DecoderControl& d) {
        EXPECT_FALSE(d.m_dec_init_sts);
        EXPECT_FALSE(d.m_bRunning);
        EXPECT_EQ(d.m_pGraphBuilder, nullptr);
        EXPECT_EQ(d.m_pFilterGraph2, nullptr);
        EXPECT_EQ(d.m_pMC, nullptr);
        EXPECT_EQ(d.m_pH264DecoderFilter, nullptr);
        EXPECT_EQ(d.m_pH264VDecParam, nullptr);
        EXPECT_EQ(d.m_pInputSourceFilter, nullptr);
        EXPECT_EQ(d.m_pInputSource, nullptr);
        EXPECT_EQ(d.m_pH264VDecDebug, nullptr);
        EXPECT_EQ(d.m_pH264VDecDebugStatus, nullptr);
        EXPECT_EQ(d.m_pIH264VDecProbe, nullptr);
        EXPECT_EQ(d.m_pH264VDecProbeAux, nullptr);
        EXPECT_EQ(d.outH264Decoder, nullptr);
        EXPECT_EQ(d.m_pEVR, nullptr);
        EXPECT_EQ(d.m_pDisplayControl, nullptr);
        // The pointers above could be null with a reference still leaked; the count catches that.
        // It is compared while the H264DecoderControl itself is alive, so that object must not be
        // counted. m_Window is left out because a release keeps it.
        EXPECT_EQ(winport::LiveObjectCount(), live_before_);
    }

    HWND window_ = nullptr;
    std::unique_ptr<H264DecoderControl> decoder_;
    long live_before_ = 0;
    long gdi_before_ = 0;
};

constexpr HRESULT kRefused = (HRESULT)0x80070057u;  // E_INVALIDARG

// A decoder filter that refuses the set-up call at one slot of its parameter
// interface (or of its probe, slots 110 and 112).
class RefusingDecoder : public CH264DecoderFilter {
public:
    // The slot only selects which override refuses. Each override passes its own number to Refuse,
    // so the numbers given to Refusing in the table must match the ones written here.
    explicit RefusingDecoder(int slot) : slot_(slot) {}
    HRESULT put_UpdateOutputImageSize(int32_t v) override { return Refuse(23, [&] { return CH264DecoderFilter::put_UpdateOutputImageSize(v); }); }
    HRESULT put_DecErrorSkip(int32_t v) override { return Refuse(4, [&] { return CH264DecoderFilter::put_DecErrorSkip(v); }); }
    HRESULT put_PacketLossSkip(int32_t v) override { return Refuse(6, [&] { return CH264DecoderFilter::put_PacketLossSkip(v); }); }
    HRESULT put_UseDXVA2(int32_t v) override { return Refuse(12, [&] { return CH264DecoderFilter::put_UseDXVA2(v); }); }
    HRESULT put_OutputImageHeight(int32_t v) override { return Refuse(21, [&] { return CH264DecoderFilter::put_OutputImageHeight(v); }); }
    HRESULT put_OutputImageWidth(int32_t v) override { return Refuse(19, [&] { return CH264DecoderFilter::put_OutputImageWidth(v); }); }
    HRESULT put_RateRefreshMs(int32_t v) override { return Refuse(110, [&] { return CH264DecoderFilter::put_RateRefreshMs(v); }); }
    HRESULT put_RateWindowMs(int32_t v) override { return Refuse(112, [&] { return CH264DecoderFilter::put_RateWindowMs(v); }); }

private:
    // The real setter comes wrapped in a function so that it runs only when the slot is not the
    // refused one; a refused call therefore leaves the base filter unchanged. The wrapped calls
    // name CH264DecoderFilter explicitly, as a plain call would come back to the override.
    HRESULT Refuse(int slot, const std::function<HRESULT()>& otherwise) { return slot == slot_ ? kRefused : otherwise(); }
    int slot_;
};

using Holder = std::shared_ptr<void>;

// Makes one call of the named step fail after letting `skip` calls through. For
// IFilterGraph::AddFilter a skip of 0 hits the source, 1 the decoder and 2 the renderer, the order
// in which the build adds them. The fault is global state, so there is nothing to hold and the
// holder is null.
Holder Fail(const char* step, HRESULT hr, int skip = 0) {
    winport::sim::FailNext(step, hr, 1, skip);
    return nullptr;
}
// Replaces the class factory for as long as the returned holder lives. A shared_ptr<void> made
// from a typed one still destroys a ScopedClass, so rows with different kinds of fault can share
// one holder type.
Holder FailClass(REFCLSID clsid, HRESULT hr) {
    return std::make_shared<winport::ScopedClass>(clsid, winport::FailingFactory(hr));
}
// Here creating the class succeeds, and the failure comes later, when the build calls the setter
// of that slot.
Holder Refusing(int slot) {
    return std::make_shared<winport::ScopedClass>(CLSID_H264DecoderFilter, winport::FactoryOf<RefusingDecoder>(slot));
}

// One row of the failure table: the fault to arm, the value BuildGraph must return and the log
// lines it must leave.
struct BuildFailure {
    // Becomes the end of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    // Runs inside the test and not when the table is built; otherwise the faults of the whole
    // table would be armed at once, before main.
    std::function<Holder()> arm;
    HRESULT result;
    // Each must be logged exactly once. A row may name only some of the lines that its failure
    // causes.
    std::vector<std::string> lines;
};

// These two strings must stay above the table: globals of one file are initialized from top to
// bottom, and the rows copy them.
const std::string kEvr = "[H264DEC]H264DecoderControl::InitializeEVR";
const std::string kAdd = "[H264DEC]H264DecoderControl::AddToGraph";

// The rows follow the order of the build steps. A failure is logged by the helper that met it and
// again by its callers, so VideoPosition expects three lines, from ResizeVideoWindow,
// ConnectFilterPins and the build. The hex digits are the row's result, such as 8007000E for
// E_OUTOFMEMORY, and the \"L.\" numbers are part of the expected text. DecoderInputPin and
// DecoderOutputPin fail the same call, EnumPins, and differ only in the skip of 1.
const BuildFailure kBuildFailures[] = {
    {"GraphManager", [] { return FailClass(CLSID_FilterGraph, E_OUTOFMEMORY); }, E_OUTOFMEMORY,
     {"create filter graph failed(8007000E)"}},
    {"FilterGraph2", [] { return Fail("QueryInterface(IFilterGraph2)", E_NOINTERFACE); }, E_NOINTERFACE,
     {"QueryInterface(IID_IFilterGraph2, m_pFilterGraph2) failed(80004002)"}},
    {"MediaControl", [] { return Fail("QueryInterface(IMediaControl)", E_NOINTERFACE); }, E_NOINTERFACE,
     {"QueryInterface(IID_IMediaControl,m_pMC) failed(80004002)"}},
    {"MediaFilter", [] { return Fail("QueryInterface(IMediaFilter)", E_NOINTERFACE); }, E_NOINTERFACE,
     {"QueryInterface(IID_IMediaFilter, pMediaFilter) failed(80004002)"}},
    {"SourceClass", [] { return FailClass(CLSID_RenderSource, E_OUTOFMEMORY); }, E_OUTOFMEMORY,
     {"CoCreate CRenderSource failed(8007000E)", "CreateInputSourceFilters failed(8007000E)"}},
    {"SourceInterface", [] { return Fail("QueryInterface(IRenderSource)", E_NOINTERFACE); }, E_NOINTERFACE,
     {"QueryInterface(IID_IRenderSource,m_pInputSource) failed(80004002)", "CreateInputSourceFilters failed(80004002)"}},
    {"AddSource", [] { return Fail("IFilterGraph::AddFilter", E_FAIL); }, E_FAIL,
     {"Add Frame Input Source Filter failed(80004005)", "CreateInputSourceFilters failed(80004005)"}},
    {"DecoderClass", [] { return FailClass(CLSID_H264DecoderFilter, REGDB_E_CLASSNOTREG); }, REGDB_E_CLASSNOTREG,
     {"create h264 decoder filter failed(80040154)"}},
    {"AddDecoder", [] { return Fail("IFilterGraph::AddFilter", E_FAIL, 1); }, E_FAIL,
     {"add h264 decoder filter failed(80004005)"}},
    {"RendererClass", [] { return FailClass(CLSID_EnhancedVideoRenderer, REGDB_E_CLASSNOTREG); }, REGDB_E_CLASSNOTREG,
     {kAdd + "(L.1436) CoCreate EVR failed.", "CreateRenderer failed(80040154)"}},
    {"AddRenderer", [] { return Fail("IFilterGraph::AddFilter", E_FAIL, 2); }, E_FAIL,
     {kAdd + "(L.1442) add EVR failed.", "CreateRenderer failed(80004005)"}},
    {"RendererService", [] { return Fail("QueryInterface(IMFGetService)", E_NOINTERFACE); }, E_NOINTERFACE,
     {kEvr + "(L.1389) QueryInterface (80004002)", kAdd + "(L.1448) InitializeEVR Render failed.",
      "CreateRenderer failed(80004002)"}},
    {"DisplayControl", [] { return Fail("IMFGetService::GetService", E_NOINTERFACE); }, E_NOINTERFACE,
     {kEvr + "(L.1395) GetService (80004002)", "CreateRenderer failed(80004002)"}},
    {"VideoWindow", [] { return Fail("IMFVideoDisplayControl::SetVideoWindow", E_INVALIDARG); }, E_INVALIDARG,
     {kEvr + "(L.1404) SetVideoWindow (80070057)", "CreateRenderer failed(80070057)"}},
    {"AspectMode", [] { return Fail("IMFVideoDisplayControl::SetAspectRatioMode", E_FAIL); }, E_FAIL,
     {kEvr + "(L.1416) SetAspectRatioMode (80004005)", "CreateRenderer failed(80004005)"}},
    {"ParamInterface", [] { return Fail("QueryInterface(IH264VDecParam)", E_NOINTERFACE); }, E_NOINTERFACE,
     {"QueryInterface(IID_IH264VDecParam,m_pH264VDecParam) failed(80004002)", "SetDecParam failed(80004002)"}},
    {"UpdateOutputImageSize", [] { return Refusing(23); }, kRefused,
     {"put_UpdateOutputImageSize failed(80070057)", "SetDecParam failed(80070057)"}},
    {"DecErrorSkip", [] { return Refusing(4); }, kRefused,
     {"put_DecErrorSkip failed(80070057)", "SetDecParam failed(80070057)"}},
    {"PacketLossSkip", [] { return Refusing(6); }, kRefused,
     {"put_PacketLossSkip failed(80070057)", "SetDecParam failed(80070057)"}},
    {"UseDXVA2", [] { return Refusing(12); }, kRefused, {"put_UseDXVA2 failed(80070057)", "SetDecParam failed(80070057)"}},
    {"OutputImageHeight", [] { return Refusing(21); }, kRefused,
     {"put_OutputImageHeight(0) failed(80070057)", "ResetDecoderParam2 failed(80070057)"}},
    {"OutputImageWidth", [] { return Refusing(19); }, kRefused,
     {"put_OutputImageWidth(0) failed(80070057)", "ResetDecoderParam2 failed(80070057)"}},
    {"ProbeInterface", [] { return Fail("QueryInterface(IH264VDecProbe)", E_NOINTERFACE); }, E_NOINTERFACE,
     {"CreateOutputDecodeProbe failed(80004002)"}},
    {"ProbeAuxInterface", [] { return Fail("QueryInterface(IH264VDecProbeAux)", E_NOINTERFACE); }, E_NOINTERFACE,
     {"CreateOutputDecodeProbe failed(80004002)"}},
    {"ProbeRefresh", [] { return Refusing(110); }, kRefused, {"CreateOutputDecodeProbe failed(80070057)"}},
    {"ProbeWindow", [] { return Refusing(112); }, kRefused, {"CreateOutputDecodeProbe failed(80070057)"}},
    {"DebugInterface", [] { return Fail("QueryInterface(IH264VDecDebug)", E_NOINTERFACE); }, E_NOINTERFACE,
     {"DebugDecoder failed(80004002)"}},
    {"DebugStatusInterface", [] { return Fail("QueryInterface(IH264VDecDebugStatus)", E_NOINTERFACE); }, E_NOINTERFACE,
     {"DebugDecoder failed(80004002)"}},
    {"SourcePin", [] { return Fail("IBaseFilter::FindPin", VFW_E_NOT_FOUND); }, VFW_E_NOT_FOUND,
     {"FindPin error(80040216)(ConnectFilterPins)", "ConnectFilterPins failed(80040216)"}},
    {"DecoderInputPin", [] { return Fail("IBaseFilter::EnumPins", E_FAIL); }, E_FAIL,
     {"GetPin(inH264Decoder) error(80004005)(ConnectFilterPins)", "ConnectFilterPins failed(80004005)"}},
    {"DecoderOutputPin", [] { return Fail("IBaseFilter::EnumPins", E_FAIL, 1); }, E_FAIL,
     {"GetPin(outH264Decoder) error(80004005)(ConnectFilterPins)", "ConnectFilterPins failed(80004005)"}},
    {"Connect", [] { return Fail("IGraphBuilder::Connect", VFW_E_CANNOT_CONNECT); }, VFW_E_CANNOT_CONNECT,
     {"Connect(inH264Decoder, outInputSource) error(80040217)(ConnectFilterPins)",
      "ConnectFilterPins failed(80040217)"}},
    {"Render", [] { return Fail("IFilterGraph2::RenderEx", VFW_E_CANNOT_RENDER); }, VFW_E_CANNOT_RENDER,
     {"RenderEx error(80040218)(ConnectFilterPins)", "ConnectFilterPins failed(80040218)"}},
    {"VideoPosition", [] { return Fail("IMFVideoDisplayControl::SetVideoPosition", E_FAIL); }, E_FAIL,
     {"[H264DEC]SetVideoPosition error(80004005)(ResizeVideoWindow)", "ResizeVideoWindow error(80004005)(ConnectFilterPins)",
      "ConnectFilterPins failed(80004005)"}},
};

class BuildFailureTest : public DecoderControlTest, public ::testing::WithParamInterface<BuildFailure> {};

// Fails one step of the build, checks the outcome, then builds again on the same object.
TEST_P(BuildFailureTest, LogsTheStepReturnsItsResultAndHoldsNothing) {
    const BuildFailure& c = GetParam();
    H264DecoderControl& d = Decoder();
    d.m_Window = window_;
    hostdb::LogCapture log;
    {
        // The holder lives only to the end of this block, so a replaced class is back in place
        // before the second build.
        Holder armed = c.arm();
        EXPECT_EQ(d.BuildGraph(), c.result);
    }
    for (const std::string& line : c.lines) EXPECT_EQ(log.Count(line), 1) << line;
    ExpectReleased(d);
    EXPECT_EQ(d.m_Window, window_);
    // A fault set through Fail is not tied to the holder, so it is cleared here in case the first
    // build did not use it up.
    winport::sim::ClearFaults();
    // The object stays usable: the next build succeeds.
    EXPECT_EQ(d.BuildGraph(), S_OK);
    EXPECT_TRUE(d.m_dec_init_sts);
}

INSTANTIATE_TEST_SUITE_P(EachStep, BuildFailureTest, ::testing::ValuesIn(kBuildFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The missing window is logged when the renderer is set up but does not stop the build there; it
// ends only when ResizeVideoWindow finds no client area. The result 1 equals S_FALSE, which
// SUCCEEDED accepts, so callers have to compare with S_OK.
TEST_F(DecoderControlTest, BuildWithoutWindowFailsWithOneAfterItsLines) {
    H264DecoderControl& d = Decoder();
    hostdb::LogCapture log;
    EXPECT_EQ(d.BuildGraph(), 1);
    EXPECT_TRUE(log.Contains(kEvr + "(L.1410) hwnd Is NULL"));
    EXPECT_TRUE(log.Contains("GetClientRect error(ResizeVideoWindow)"));
    EXPECT_TRUE(log.Contains("ResizeVideoWindow error(00000001)(ConnectFilterPins)"));
    EXPECT_TRUE(log.Contains("ConnectFilterPins failed(00000001)"));
    ExpectReleased(d);
}

TEST_F(DecoderControlTest, BuildOnABuiltObjectBuildsNothing) {
    H264DecoderControl& d = Decoder();
    d.m_Window = window_;
    ASSERT_EQ(d.BuildGraph(), S_OK);
    IGraphBuilder* graph = d.m_pGraphBuilder;
    // Capturing starts after the first build, so an empty log shows that the second call did none
    // of the steps.
    hostdb::LogCapture log;
    EXPECT_EQ(d.BuildGraph(), S_OK);
    EXPECT_EQ(d.m_pGraphBuilder, graph);
    EXPECT_TRUE(log.Lines().empty());
}

struct FrameSizeCase {
    const char* setting;  // null: key missing
    LONG width, height;
    // Three bytes a pixel: 1280 x 720 x 3 = 2764800 and 1920 x 1080 x 3 = 6220800.
    DWORD bytes;
};

class ReceivedFrameSizeTest : public DecoderControlTest, public ::testing::WithParamInterface<FrameSizeCase> {};

// Checks the size twice, in the log line and in the format that the source itself reports, since
// the two could differ.
TEST_P(ReceivedFrameSizeTest, SourceIsToldTheSizeOfTheSetting) {
    const FrameSizeCase& c = GetParam();
    if (c.setting) hostdb::SetSetting("//Device/Video/ReceiveFullHD", c.setting);
    H264DecoderControl& d = Decoder();
    d.m_Window = window_;
    hostdb::LogCapture log;
    ASSERT_EQ(d.BuildGraph(), S_OK);
    char line[128];
    // The casts match the arguments to %d and %u, as LONG and DWORD are not int and unsigned on
    // each platform. The 774 belongs to the logged text.
    std::snprintf(line, sizeof(line), "[CreateInputSourceFilters:774] width:%d height:%d size:%u", int(c.width),
                  int(c.height), unsigned(c.bytes));
    EXPECT_TRUE(log.Contains(line));
    BITMAPINFOHEADER format{};
    ASSERT_EQ(d.m_pInputSource->GetFrameFormat(&format), S_OK);
    EXPECT_EQ(format.biWidth, c.width);
    EXPECT_EQ(format.biHeight, c.height);
    EXPECT_EQ(format.biSizeImage, c.bytes);
    // Settings outlive the test, and the row with a null setting needs the key to be missing.
    hostdb::ClearSetting("//Device/Video/ReceiveFullHD");
}

// A missing key counts as \"0\", and \"7x\" turns full HD on just as \"1\" does.
INSTANTIATE_TEST_SUITE_P(Settings, ReceivedFrameSizeTest,
                         ::testing::Values(FrameSizeCase{"1", 1920, 1080, 6220800}, FrameSizeCase{"0", 1280, 720, 2764800},
                                           FrameSizeCase{nullptr, 1280, 720, 2764800},
                                           FrameSizeCase{"7x", 1920, 1080, 6220800}));

TEST_F(DecoderControlTest, VideoPositionWithoutPictureTypeCountsAsDone) {
    H264DecoderControl& d = Decoder();
    d.m_Window = window_;
    ASSERT_EQ(d.BuildGraph(), S_OK);
    hostdb::LogCapture log;
    // MF_E_INVALIDMEDIATYPE is the one failure shown here to be forgiven: it is logged but
    // answered with S_OK, while E_FAIL below is passed on. ConnectFilterPins calls the same
    // method, so the build depends on this distinction.
    winport::sim::FailNext("IMFVideoDisplayControl::SetVideoPosition", MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(d.ResizeVideoWindow(), S_OK);
    EXPECT_TRUE(log.Contains("[H264DEC]SetVideoPosition error(C00D36B4)(ResizeVideoWindow)"));
    winport::sim::FailNext("IMFVideoDisplayControl::SetVideoPosition", E_FAIL);
    EXPECT_EQ(d.ResizeVideoWindow(), E_FAIL);
    d.m_Window = nullptr;
    EXPECT_EQ(d.ResizeVideoWindow(), 1);
}

TEST_F(DecoderControlTest, QueriesBeforeTheBuild) {
    H264DecoderControl& d = Decoder();
    hostdb::LogCapture log;
    // The odd starting values show that a refused query leaves the caller's variables alone.
    int width = -5, height = -5;
    double fps = -5.0;
    EXPECT_EQ(d.GetDecodeInfor(&width, &height, &fps), 1);
    EXPECT_TRUE(log.Contains("m_dec_init_sts is false(GetDecodeInfor)"));
    EXPECT_EQ(d.GetCurrentFrameRate(&fps), 1);
    EXPECT_EQ(fps, -5.0);
    EXPECT_EQ(width, -5);
    const Unit unit = {0, 0, 0, 1, 0x65};
    // Without a graph the answer is E_POINTER and not kDecodeFrameFailed, so a caller can tell a
    // decoder that was never built from a bad unit.
    EXPECT_EQ(d.DecodeFrame(unit.data(), int(unit.size())), E_POINTER);
}

TEST_F(DecoderControlTest, RunOnceStopBoundedReleaseKeepsTheWindow) {
    H264DecoderControl& d = Decoder();
    d.Stop();  // never run: nothing happens
    EXPECT_FALSE(d.m_bRunning);
    d.m_Window = window_;
    ASSERT_EQ(d.BuildGraph(), S_OK);
    // A count of -1 keeps the fault armed. The second Run can then return S_OK only by not calling
    // IMediaControl::Run again, because m_bRunning is already set.
    winport::sim::FailNext("IMediaControl::Run", E_FAIL, -1);
    EXPECT_EQ(d.Run(), E_FAIL);  // running whatever Run answered
    EXPECT_TRUE(d.m_bRunning);
    EXPECT_EQ(d.Run(), S_OK);  // not asked again
    winport::sim::ClearFaults();

    // A graph that never reports stopped does not hold the caller.
    winport::sim::FailNext("IMediaControl::GetState", E_FAIL, -1);
    // With GetState failing on each call, Stop has to give up waiting by itself; a loop without a
    // limit would hang the test here.
    d.Stop();
    EXPECT_FALSE(d.m_bRunning);
    winport::sim::ClearFaults();

    d.ReleaseGraph();
    ExpectReleased(d);
    EXPECT_EQ(d.m_Window, window_);
    // The window is not set again: this build works with the one that the release kept.
    EXPECT_EQ(d.BuildGraph(), S_OK);
}

TEST_F(DecoderControlTest, ReleaseDeletesTheKeptGdiObjectOnce) {
    H264DecoderControl& d = Decoder();
    d.m_Window = window_;
    ASSERT_EQ(d.BuildGraph(), S_OK);
    // The decoder owns the object once it is stored here. The release deletes it and nulls the
    // member, which is why the second release leaves the count as it is.
    d.m_hGdiObject = CreateSolidBrush(RGB(1, 2, 3));
    EXPECT_EQ(winport::LiveGdiObjectCount(), gdi_before_ + 1);
    d.ReleaseGraph();
    EXPECT_EQ(d.m_hGdiObject, nullptr);
    EXPECT_EQ(winport::LiveGdiObjectCount(), gdi_before_);
    d.ReleaseGraph();
    EXPECT_EQ(winport::LiveGdiObjectCount(), gdi_before_);
}

// Adds a running graph and a clock that moves only when a test moves it, so that measured frame
// rates do not depend on the machine's speed.
class DecodingTest : public DecoderControlTest {
protected:
    void SetUp() override {
        DecoderControlTest::SetUp();
        // The clock goes in before the decoder is built, so that no time is taken from the real
        // one.
        winport::SetClock(&clock_);
        H264DecoderControl& d = Decoder();
        d.m_Window = window_;
        ASSERT_EQ(d.BuildGraph(), S_OK);
        ASSERT_EQ(d.Run(), S_OK);
    }
    void TearDown() override {
        // The decoder goes while the manual clock is still installed; the base TearDown then finds
        // decoder_ already empty.
        decoder_.reset();
        winport::SetClock(nullptr);
        DecoderControlTest::TearDown();
    }
    winport::ManualClock clock_;
};

TEST_F(DecodingTest, SixtyFramesShowInTheWindowWithTheirSizeAndRate) {
    std::vector<Unit> stream = EncodeStream(640, 360, 60);
    ASSERT_EQ(stream.size(), 60u);
    for (size_t i = 0; i < stream.size(); ++i) {
        // One frame each 40 ms makes 1000 / 40 = 25 frames a second, the rate expected below.
        clock_.AdvanceMs(40);
        ASSERT_EQ(decoder_->DecodeFrame(stream[i].data(), int(stream[i].size())), S_OK) << i;
        // Compares pictures 14, 29, 44 and 59. Encoding and the conversion to RGB and back lose
        // detail, so the match is judged by a PSNR above 30 dB and not byte by byte.
        if (i % 15 == 14) {
            double psnr = h264test::Psnr(decoded_video::WindowLuma(window_, 0, 0, 640, 360),
                                         decoded_video::SourceLuma(640, 360, int(i)));
            EXPECT_GT(psnr, 30.0) << i;
        }
    }
    int width = 0, height = 0;
    double fps = 0.0;
    ASSERT_EQ(decoder_->GetDecodeInfor(&width, &height, &fps), S_OK);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 360);
    EXPECT_NEAR(fps, 25.0, 0.5);
    double rate = 0.0;
    EXPECT_EQ(decoder_->GetCurrentFrameRate(&rate), S_OK);
    EXPECT_NEAR(rate, 25.0, 0.5);
}

TEST_F(DecodingTest, CorruptUnitAnswersDecodeFailedUntilTheNextIdr) {
    // With an IDR at each tenth picture, units 0 and 10 can be decoded without earlier ones.
    std::vector<Unit> stream = EncodeStream(640, 360, 20, 10);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(decoder_->DecodeFrame(stream[i].data(), int(stream[i].size())), S_OK);
    Unit corrupt = stream[5];
    // The first third stays intact, so the unit still begins like a real one and breaks off
    // inside. The filling is computed from the index, which keeps the damage the same on each run.
    for (size_t i = corrupt.size() / 3; i < corrupt.size(); ++i) corrupt[i] = static_cast<uint8_t>(i * 37);
    EXPECT_EQ(decoder_->DecodeFrame(corrupt.data(), int(corrupt.size())), kDecodeFrameFailed);
    for (int i = 6; i < 10; ++i)  // references lost: skipped until the IDR
        EXPECT_EQ(decoder_->DecodeFrame(stream[i].data(), int(stream[i].size())), kDecodeFrameFailed) << i;
    for (int i = 10; i < 20; ++i)
        ASSERT_EQ(decoder_->DecodeFrame(stream[i].data(), int(stream[i].size())), S_OK) << i;
    // Picture 19 depends on the pictures since the IDR at 10, so a good match shows that no damage
    // was carried past it.
    double psnr = h264test::Psnr(decoded_video::WindowLuma(window_, 0, 0, 640, 360),
                                 decoded_video::SourceLuma(640, 360, 19));
    EXPECT_GT(psnr, 30.0);

    const Unit notH264 = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(decoder_->DecodeFrame(notH264.data(), int(notH264.size())), kDecodeFrameFailed);
    // Units the source cannot take are refused as failed units, not as graph failures.
    EXPECT_EQ(decoder_->DecodeFrame(notH264.data(), 0), kDecodeFrameFailed);
    // One byte more than the 2764800 of the source's 1280 x 720 frame, the size used when the full
    // HD setting is missing.
    std::vector<uint8_t> tooLong(1280 * 720 * 3 + 1, 0);
    EXPECT_EQ(decoder_->DecodeFrame(tooLong.data(), int(tooLong.size())), kDecodeFrameFailed);
}

}  // namespace
