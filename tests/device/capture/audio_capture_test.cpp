// The microphone capture's graph on the simulated microphones: device
// matching by name prefix, each graph step's failure with its line, the
// format and buffer size the capture pin is given, the input level, and the
// buffer path (suspend, processor, whole frames).
#include "device/capture/audio_capture.h"
#include "device/common/graph_routines.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "winport/com.h"
#include "winport/sim/faults.h"
#include "winport/sim/world.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using winport::ComPtr;

// The sink appends to these vectors without a lock, so the tests that read them drive BufferCB on
// their own thread. Tests with a running graph read just the atomic counter, which is not reset
// between tests and has to be compared with an earlier reading.
std::vector<int> g_sink_lengths;
std::vector<short> g_sink_samples;
std::atomic<int> g_sink_calls{0};

// The length arrives in bytes while the samples are 16-bit, so a 640-byte buffer adds one entry of
// 640 to the lengths and 320 values to the samples.
int ORVANE_CALL RecordingSink(short* pcm, int bytes) {
    ++g_sink_calls;
    g_sink_lengths.push_back(bytes);
    g_sink_samples.insert(g_sink_samples.end(), pcm, pcm + bytes / 2);
    return 0;
}

// Every simulated microphone shares one endpoint id, so the devices of a test differ by name
// alone.
winport::sim::Microphone Mic(const wchar_t* name) {
    winport::sim::Microphone mic;
    mic.endpointName = name;
    mic.endpointId = L"{BBBBBBBB-0000-0000-0000-000000000001}";
    return mic;
}

// The capture_ member is constructed before SetUp has called CoInitialize and destroyed after
// TearDown has called CoUninitialize. Its constructor and destructor therefore run outside the
// fixture's own COM initialization.
class AudioCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        UseMicrophones({L"Microphone (Test Device)"});
        g_sink_lengths.clear();
        g_sink_samples.clear();
        // Keeps the graph that the capture creates, to look into it.
        real_graph_ = winport::RegisterComClass(CLSID_FilterGraph, [this](REFIID iid, void** object) {
            // RegisterComClass hands back the factory it replaces, and this wrapper forwards to
            // it. The member is read when a graph is created, by which time the assignment has
            // been made.
            HRESULT hr = real_graph_(iid, object);
            // A later graph replaces the earlier one, so graph_ refers to the last graph created
            // successfully, whichever capture asked for it.
            if (SUCCEEDED(hr)) graph_ = static_cast<IUnknown*>(*object);
            return hr;
        });
    }
    void TearDown() override {
        // The reference is dropped here because the member would otherwise live until the
        // fixture's destructor, after CoUninitialize.
        graph_.Reset();
        // The wrapper captured this fixture by pointer, so the previous factory has to be back in
        // place before the fixture is destroyed.
        winport::RegisterComClass(CLSID_FilterGraph, real_graph_);
        winport::sim::ClearFaults();
        winport::sim::ResetWorld();
        CoUninitialize();
    }

    // The whole world is replaced and not added to: a second call removes the devices of the
    // first, and an empty list leaves no microphones.
    void UseMicrophones(std::vector<std::wstring> names) {
        winport::sim::World world;
        for (const std::wstring& name : names) world.microphones.push_back(Mic(name.c_str()));
        winport::sim::SetWorld(world);
    }

    // DeviceSource wants a writable string, hence the local copy. Both the record and its text end
    // with this call, so a test that passes shows the capture working on after they are gone.
    int Bind(CAudioCapture& capture, const std::wstring& name) {
        std::wstring text = name;
        DeviceSource record{0, text.data(), nullptr};
        return capture.SetDeviceSource(&record);
    }

    // The lookup goes through the kept graph and gives an empty pointer when no graph has been
    // made or the filter is not in it. Callers check the result before using it.
    ComPtr<IBaseFilter> CaptureFilter() {
        ComPtr<IBaseFilter> filter;
        auto graph = winport::QueryAs<IGraphBuilder>(graph_.Get());
        if (graph) graph->FindFilterByName(L"Capture Filter", filter.Receive());
        return filter;
    }

    winport::ClassFactory real_graph_;
    ComPtr<IUnknown> graph_;
    // One channel of 16 bits at 16000 Hz in 640-byte frames: 640 / 2 = 320 samples, which is 20 ms
    // of sound.
    CAudioCapture capture_{RecordingSink, 1, 16, 16000, 640, nullptr};
};

// A row matches when the listed device name is a prefix of the record's name, and not the other
// way round. "Mic" serves the record "Mic (extra)", but "Mic Long" does not serve "Mic". The
// 41-character name is listed under its first 31 characters and still matches, because the full
// record begins with them.
struct MatchCase {
    std::vector<std::wstring> devices;  // endpoint names; listed under their first 31 characters
    std::wstring record;
    int result;
};

TEST_F(AudioCaptureTest, DeviceIsMatchedByItsFriendlyNameAsPrefix) {
    const MatchCase cases[] = {
        {{L"Mic"}, L"Mic", 0},
        {{L"Mic"}, L"Mic (extra)", 0},
        {{L"Microphone (A very long device name here)"}, L"Microphone (A very long device name here)", 0},
        {{L"Mic Long"}, L"Mic", 1},
        {{L"Mik"}, L"Mic", 1},
        {{L"Other", L"Mi", L"Mic"}, L"Mic", 0},
        {{}, L"Mic", 1},
    };
    // The same capture goes through all rows, so each bind starts from what the previous row left.
    // The log is made anew per row, which keeps an earlier "Device not found." from counting
    // again.
    for (const MatchCase& c : cases) {
        UseMicrophones(c.devices);
        hostdb::LogCapture log;
        EXPECT_EQ(Bind(capture_, c.record), c.result) << std::string(c.record.begin(), c.record.end());
        EXPECT_EQ(log.Contains("[AudioCapture(498)]Device not found."), c.result == 1);
    }
    hostdb::LogCapture log;
    // With no microphone in the world the enumerator call answers 1, which is S_FALSE. That is a
    // success code in COM, yet the capture logs it as an error because there is nothing to
    // enumerate.
    UseMicrophones({});
    Bind(capture_, L"Mic");
    EXPECT_TRUE(log.Contains("[AudioCapture(454)]CreateClassEnumerator error(00000001)"));
    EXPECT_EQ(capture_.Start(), 0);  // nothing to run
}

TEST_F(AudioCaptureTest, BindFailureLetsALaterMatchBind) {
    // Both names are prefixes of "Mic 2", so both devices match the record. The single fault hits
    // the first bind, and the result 0 shows that the search went on to the other match instead of
    // ending there.
    UseMicrophones({L"Mic", L"Mic 2"});
    hostdb::LogCapture log;
    winport::sim::FailNext("IMoniker::BindToObject", E_OUTOFMEMORY);
    EXPECT_EQ(Bind(capture_, L"Mic 2"), 0);
    EXPECT_TRUE(log.Contains("[AudioCapture(481)]BindToObject error(8007000E)"));
}

TEST_F(AudioCaptureTest, BadRecordsAreRefusedSilently) {
    hostdb::LogCapture log;
    EXPECT_EQ(capture_.SetDeviceSource(nullptr), 1);
    std::wstring name = L"Microphone (Test Device)";
    // The name would match the device of the fixture, so the -1 in the first field is what causes
    // the refusal. Nothing reaches the log in either case.
    DeviceSource negative{-1, name.data(), nullptr};
    EXPECT_EQ(capture_.SetDeviceSource(&negative), 1);
    EXPECT_TRUE(log.Lines().empty());
}

// One row arms a single fault. The skip value is the number of calls to that step which succeed
// first, and the lines are the complete expected log in order, so a surplus line fails the row
// too.
struct StepFailure {
    const char* step;
    int skip;
    std::vector<std::string> lines;
    int result;
};

TEST_F(AudioCaptureTest, EachGraphStepFailureIsLoggedAndReturned) {
    // Initialization failures come back as plain 1 and lose their HRESULT, whereas the later graph
    // steps return the code itself. Failures while enumerating also end in 1, since the only
    // device is passed over and the search finds nothing.
    const int kInit = 1;
    const HRESULT F = E_FAIL;
    // The rows follow the order in which a bind does its work, and the skip values depend on that
    // order. CoCreateInstance with skip 3 lets three creations pass and fails the fourth, the one
    // for the null renderer. An additional creation in the capture would shift the later rows.
    // Within a row the innermost step logs first and its callers follow.
    const StepFailure cases[] = {
        {"CoCreateInstance", 0, {"[AudioCapture(334)]CoCreateInstance error(80004005)", "[AudioCapture(429)]Initialize error"}, kInit},
        {"CoCreateInstance", 1, {"[AudioCapture(341)]CoCreateInstance error(80004005)", "[AudioCapture(429)]Initialize error"}, kInit},
        {"ICaptureGraphBuilder2::SetFiltergraph", 0, {"[AudioCapture(347)]SetFiltergraph error(80004005)", "[AudioCapture(429)]Initialize error"}, kInit},
        {"CoCreateInstance", 2, {"[AudioCapture(444)]CoCreateInstance error(80004005)"}, F},
        {"ICreateDevEnum::CreateClassEnumerator", 0, {"[AudioCapture(454)]CreateClassEnumerator error(80004005)", "[AudioCapture(498)]Device not found."}, 1},
        {"IMoniker::BindToStorage", 0, {"[AudioCapture(467)]BindToStorage error(80004005)", "[AudioCapture(498)]Device not found."}, 1},
        {"IPropertyBag::Read", 0, {"[AudioCapture(486)]pPropBag->Read error(80004005)", "[AudioCapture(498)]Device not found."}, 1},
        {"IBaseFilter::FindPin", 0, {"[AudioCapture(637)]FindPin error(80004005)", "[AudioCapture(504)]SetIBufferNegotiation error(80004005)"}, F},
        {"IFilterGraph::AddFilter", 0, {"[AudioCapture(643)]AddFilter error(80004005)", "[AudioCapture(504)]SetIBufferNegotiation error(80004005)"}, F},
        {"QueryInterface(IMediaControl)", 0, {"[AudioCapture(649)]QueryInterface error(80004005)", "[AudioCapture(504)]SetIBufferNegotiation error(80004005)"}, F},
        {"ICaptureGraphBuilder2::FindInterface", 0, {"[AudioCapture(593)]FindInterface error(80004005)", "[AudioCapture(661)]SetInputFormat error(80004005)", "[AudioCapture(504)]SetIBufferNegotiation error(80004005)"}, F},
        {"IAMStreamConfig::GetFormat", 0, {"[AudioCapture(604)]GetFormat error(80004005)", "[AudioCapture(661)]SetInputFormat error(80004005)", "[AudioCapture(504)]SetIBufferNegotiation error(80004005)"}, F},
        {"IAMStreamConfig::SetFormat", 0, {"[AudioCapture(617)]SetFormat error(80004005)", "[AudioCapture(661)]SetInputFormat error(80004005)", "[AudioCapture(504)]SetIBufferNegotiation error(80004005)"}, F},
        {"QueryInterface(IAMBufferNegotiation)", 0, {"[AudioCapture(668)]QueryInterface error(80004005)", "[AudioCapture(504)]SetIBufferNegotiation error(80004005)"}, F},
        {"IAMBufferNegotiation::SuggestAllocatorProperties", 0, {"[AudioCapture(676)]SuggestAllocatorProperties error(80004005)", "[AudioCapture(504)]SetIBufferNegotiation error(80004005)"}, F},
        {"CoCreateInstance", 3, {"[AudioCapture(358)]CoCreateInstance error(80004005)", "[AudioCapture(510)]SetNullRenderer error(80004005)"}, F},
        {"IFilterGraph::AddFilter", 1, {"[AudioCapture(364)]AddFilter error(80004005)", "[AudioCapture(510)]SetNullRenderer error(80004005)"}, F},
        {"CoCreateInstance", 4, {"[AudioCapture(525)]CoCreateInstance error(80004005)", "[AudioCapture(516)]SetSampleGrabber error(80004005)"}, F},
        {"IFilterGraph::AddFilter", 2, {"[AudioCapture(531)]AddFilter error(80004005)", "[AudioCapture(516)]SetSampleGrabber error(80004005)"}, F},
        {"QueryInterface(ISampleGrabber)", 0, {"[AudioCapture(537)]QueryInterface error(80004005)", "[AudioCapture(516)]SetSampleGrabber error(80004005)"}, F},
        {"ISampleGrabber::SetMediaType", 0, {"[AudioCapture(549)]SetMediaType error(80004005)", "[AudioCapture(516)]SetSampleGrabber error(80004005)"}, F},
        {"ISampleGrabber::SetBufferSamples", 0, {"[AudioCapture(556)]SetBufferSamples error(80004005)", "[AudioCapture(516)]SetSampleGrabber error(80004005)"}, F},
        {"ISampleGrabber::SetCallback", 0, {"[AudioCapture(563)]SetCallback error(80004005)", "[AudioCapture(516)]SetSampleGrabber error(80004005)"}, F},
        {"ICaptureGraphBuilder2::RenderStream", 0, {"[AudioCapture(577)]RenderStream error(80004005)", "[AudioCapture(516)]SetSampleGrabber error(80004005)"}, F},
    };
    for (const StepFailure& c : cases) {
        // The arguments after the code are how often to fail, here once, and how many calls to let
        // through before that.
        winport::sim::FailNext(c.step, E_FAIL, 1, c.skip);
        hostdb::LogCapture log;
        EXPECT_EQ(Bind(capture_, L"Microphone (Test Device)"), c.result) << c.step << " +" << c.skip;
        EXPECT_EQ(log.Lines(), c.lines) << c.step << " +" << c.skip;
        // A fault that its row did not reach would otherwise stay armed and strike in the next
        // row.
        winport::sim::ClearFaults();
    }
    // After all the failed binds the same capture object has to bind normally, which shows that no
    // half-built graph is left in the way.
    EXPECT_EQ(Bind(capture_, L"Microphone (Test Device)"), 0);
}

TEST_F(AudioCaptureTest, CapturePinGetsTheCodecFormatAndOneFrameBuffers) {
    // A rate other than the fixture's is used, so values fixed at 16000 Hz would be noticed. The
    // 1280 bytes are 640 samples, again 20 ms at 32000 Hz.
    CAudioCapture wide(RecordingSink, 1, 16, 32000, 1280, nullptr);
    ASSERT_EQ(Bind(wide, L"Microphone (Test Device) and more"), 0);
    ComPtr<IBaseFilter> filter = CaptureFilter();
    ASSERT_TRUE(filter);
    ComPtr<IPin> pin;
    ASSERT_EQ(filter->FindPin(L"Capture", pin.Receive()), S_OK);
    AM_MEDIA_TYPE type{};
    ASSERT_EQ(pin->ConnectionMediaType(&type), S_OK);
    // The size is checked first because the next line reads the format block as a WAVEFORMATEX.
    ASSERT_GE(type.cbFormat, sizeof(WAVEFORMATEX));
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    EXPECT_EQ(wave->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(wave->nChannels, 1);
    EXPECT_EQ(wave->nSamplesPerSec, 32000u);
    EXPECT_EQ(wave->wBitsPerSample, 16);
    // One channel times 16 bits gives 2 bytes per block, and 32000 blocks per second give the
    // 64000 bytes checked below.
    EXPECT_EQ(wave->nBlockAlign, 2);
    EXPECT_EQ(wave->nAvgBytesPerSec, 64000u);
    // ConnectionMediaType allocates the format block for its caller, who has to free it. The wave
    // pointer leads into that block and must not be used from here on.
    FreeMediaType(type);
    auto negotiation = winport::QueryAs<IAMBufferNegotiation>(pin.Get());
    ALLOCATOR_PROPERTIES properties{};
    ASSERT_EQ(negotiation->GetAllocatorProperties(&properties), S_OK);
    // The suggested buffer equals one frame, so the pin hands over sound in frame-sized pieces
    // instead of its larger default.
    EXPECT_EQ(properties.cbBuffer, 1280);
}

TEST_F(AudioCaptureTest, InputLevelRoundTripsForEveryPercent) {
    int percent = -7;
    EXPECT_EQ(capture_.GetSoundVolume(&percent), 1);  // no device
    EXPECT_EQ(capture_.SetSoundVolume(50), 1);
    ASSERT_EQ(Bind(capture_, L"Microphone (Test Device)"), 0);
    // Each percent must come back unchanged. The mixer interface works with a level from 0 to 1 in
    // double precision, where 0.29 * 100 is slightly below 29, so a conversion that merely
    // truncated would return 28.
    for (int p = 0; p <= 100; ++p) {
        ASSERT_EQ(capture_.SetSoundVolume(p), 0);
        ASSERT_EQ(capture_.GetSoundVolume(&percent), 0);
        EXPECT_EQ(percent, p);
    }
    // Values just outside 0 to 100 and a null result pointer are refused with 1, the same answer
    // as for a capture without a device.
    EXPECT_EQ(capture_.SetSoundVolume(101), 1);
    EXPECT_EQ(capture_.SetSoundVolume(-1), 1);
    EXPECT_EQ(capture_.GetSoundVolume(nullptr), 1);

    hostdb::LogCapture log;
    winport::sim::FailNext("IAMAudioInputMixer::put_MixLevel", E_FAIL);
    EXPECT_EQ(capture_.SetSoundVolume(40), E_FAIL);
    EXPECT_TRUE(log.Contains("[AudioCapture(200)]put_MixLevel error(80004005)"));
    // A failed read is reported, and the caller's value stays as it was.
    percent = -7;
    winport::sim::FailNext("IAMAudioInputMixer::get_MixLevel", E_FAIL);
    EXPECT_EQ(capture_.GetSoundVolume(&percent), E_FAIL);
    // This failure comes earlier, while the pins are being enumerated. The check below covers both
    // failed reads, as neither may overwrite the -7.
    winport::sim::FailNext("IBaseFilter::EnumPins", E_FAIL);
    EXPECT_NE(capture_.GetSoundVolume(&percent), 0);
    EXPECT_EQ(percent, -7);
}

// Frames keep reaching the sink within a few seconds.
bool Flowing() {
    // The counter keeps its value across tests, so three calls beyond this reading are needed, not
    // three in total.
    int before = g_sink_calls;
    // Each pass sleeps at least 1 ms, so a stream that has died takes 20 seconds or more before
    // the answer is false.
    for (int i = 0; i < 20000 && g_sink_calls < before + 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return g_sink_calls >= before + 3;
}

TEST_F(AudioCaptureTest, RefusedDeviceKeepsTheRunningOne) {
    ASSERT_EQ(Bind(capture_, L"Microphone (Test Device)"), 0);
    ASSERT_EQ(capture_.Start(), 0);
    ASSERT_TRUE(Flowing());
    // The name matches no device. The bind fails, and the graph that was already running must go
    // on delivering.
    EXPECT_NE(Bind(capture_, L"No Such Microphone"), 0);
    EXPECT_TRUE(Flowing());
    winport::sim::FailNext("IMediaControl::Run", E_FAIL);  // the new graph is not the one running
    EXPECT_EQ(Bind(capture_, L"Microphone (Test Device)"), 0);
    // The successful bind replaced the running graph with one that is stopped, so this Start has
    // to call Run and meets the armed fault. If the capture still counted as running, Run would
    // not be reached and the fault would stay unused. The second Start finds the fault spent.
    EXPECT_NE(capture_.Start(), 0);
    EXPECT_EQ(capture_.Start(), 0);
    EXPECT_TRUE(Flowing());
}

TEST_F(AudioCaptureTest, FailedStopLeavesACaptureThatRebindsAndStartsAgain) {
    ASSERT_EQ(Bind(capture_, L"Microphone (Test Device)"), 0);
    ASSERT_EQ(capture_.Start(), 0);
    ASSERT_TRUE(Flowing());
    winport::sim::FailNext("IMediaControl::StopWhenReady", E_FAIL);
    hostdb::LogCapture log;
    // The error is reported to the caller, but the capture must not remain stuck in its running
    // state: the bind and start that follow have to bring frames again.
    EXPECT_NE(capture_.Stop(), 0);
    EXPECT_TRUE(log.Contains("[DevCtrl] CAudioCapture[L.127] Graph couldn't be stoped. [0x80004005]"));
    ASSERT_EQ(Bind(capture_, L"Microphone (Test Device)"), 0);
    ASSERT_EQ(capture_.Start(), 0);
    EXPECT_TRUE(Flowing());
    EXPECT_EQ(capture_.Stop(), 0);
    // The reading is taken right after Stop returns. No call may arrive later, and 60 ms would be
    // enough for three 20 ms frames.
    int stopped = g_sink_calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(g_sink_calls, stopped);
}

TEST_F(AudioCaptureTest, ThreadsWithoutComMakeBindAndCloseACaptureAndKeepTheirState) {
    CAudioCapture* capture = nullptr;
    std::vector<int> depths;
    // New threads start without COM, and the capture is made, used and deleted on three different
    // ones. Each is joined before the next begins, so the shared pointer and vector need no lock.
    std::thread maker([&] {
        depths.push_back(winport::CoInitializeDepth());
        capture = new CAudioCapture(RecordingSink, 1, 16, 16000, 640, nullptr);
        depths.push_back(winport::CoInitializeDepth());
    });
    maker.join();
    std::thread user([&] {
        EXPECT_EQ(Bind(*capture, L"Microphone (Test Device)"), 0);
        EXPECT_EQ(capture->Start(), 0);
        depths.push_back(winport::CoInitializeDepth());
    });
    user.join();
    // The thread that bound and started the capture has ended by now, and the frames must not
    // depend on it.
    EXPECT_TRUE(Flowing());
    std::thread closer([&] {
        capture->Stop();
        delete capture;
        depths.push_back(winport::CoInitializeDepth());
    });
    closer.join();
    // The four readings are taken before and after construction, after the start and after the
    // deletion. A depth other than 0 would mean that a COM initialization was left behind on the
    // caller's thread.
    EXPECT_EQ(depths, std::vector<int>(4, 0));
}

// Stop answers 0 both without a device and with one that is bound but not started, so callers need
// not track whether the capture ran.
TEST_F(AudioCaptureTest, StopOfACaptureThatNeverRanDoesNothing) {
    EXPECT_EQ(capture_.Stop(), 0);
    ASSERT_EQ(Bind(capture_, L"Microphone (Test Device)"), 0);
    EXPECT_EQ(capture_.Stop(), 0);
    EXPECT_FALSE(capture_.HasEchoCanceller());
}

// The handler lives on the stack here, and its reference count stays at 1 whatever COM callers do.
// Release does not end its life, so its owner must keep it alive as long as a grabber may call it.
TEST(AudioCaptureHandler, InterfaceAndReferenceCount) {
    CAudioCapture::CallbackHandler handler(RecordingSink, nullptr, 640);
    EXPECT_EQ(handler.QueryInterface(IID_IUnknown, nullptr), HRESULT(-1));
    void* out = nullptr;
    EXPECT_EQ(handler.QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<ISampleGrabberCB*>(&handler));
    EXPECT_EQ(handler.QueryInterface(IID_ISampleGrabber, &out), E_NOINTERFACE);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(handler.AddRef(), 1u);
        EXPECT_EQ(handler.Release(), 1u);
    }
}

TEST(AudioCaptureHandler, SuspendDropsBuffersAndNullIsRefused) {
    g_sink_lengths.clear();
    CAudioCapture::CallbackHandler handler(RecordingSink, nullptr, 640);
    std::vector<BYTE> frame(640, 1);
    handler.SetSuspended(true);
    // A suspended handler still answers 0, so the caller sees success although the buffer is
    // dropped.
    EXPECT_EQ(handler.BufferCB(0, frame.data(), 640), 0);
    EXPECT_TRUE(g_sink_lengths.empty());
    handler.SetSuspended(false);
    EXPECT_EQ(handler.BufferCB(0, nullptr, 640), 1);
    EXPECT_EQ(handler.BufferCB(0, frame.data(), 640), 0);
    // A single entry shows that neither the suspended buffer nor the null one reached the sink.
    EXPECT_EQ(g_sink_lengths, std::vector<int>{640});
}

TEST(AudioCaptureHandler, BuffersOfOtherSizesReachTheSinkAsWholeFramesInOrder) {
    g_sink_lengths.clear();
    g_sink_samples.clear();
    // No option set: the processor takes each frame whole and leaves it as it is.
    CSpeexProcessor processor(0, 320, 6400, 16000);
    // The handler takes the processor by pointer, and declaring the processor first lets it
    // outlive the handler.
    CAudioCapture::CallbackHandler handler(RecordingSink, &processor, 640);
    hostdb::LogCapture log;
    std::vector<short> stream(320 * 4);
    // A period of 200 does not divide the frame of 320 samples, so the first three frames begin
    // with 0, 120 and 40. Swapped or repeated frames would show in the comparison.
    for (size_t i = 0; i < stream.size(); ++i) stream[i] = short(i % 200);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(stream.data());
    std::vector<BYTE> copy(bytes, bytes + stream.size() * 2);
    size_t offset = 0;
    // The running totals are 100, 1100, 2000 and 2300 bytes, enough for 0, 1, 3 and 3 frames of
    // 640. The last 380 bytes make no frame and must not reach the sink.
    for (size_t piece : {100u, 1000u, 900u, 300u}) {  // 2300 bytes: three frames and a rest
        EXPECT_EQ(handler.BufferCB(0, copy.data() + offset, LONG(piece)), 0);
        offset += piece;
    }
    EXPECT_EQ(g_sink_lengths, (std::vector<int>{640, 640, 640}));
    EXPECT_EQ(g_sink_samples, std::vector<short>(stream.begin(), stream.begin() + 3 * 320));
    EXPECT_EQ(log.Count("left unprocessed"), 0);
}

}  // namespace
