// A camera graph as the capture code builds one: simulated camera, Sample
// Grabber asking for RGB24, Null Renderer, through the capture graph builder,
// for every pixel format a camera sends (YUV through the colour converter,
// Motion JPEG through the decompressor), and a camera unplugged mid-stream.
#include "device/common/graph_routines.h"
#include "tests/winport/test_filters.h"
#include "winport/colour_converter.h"
#include "winport/devenum.h"
#include "winport/sim/test_pattern.h"
#include "winport/sim/world.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using testing_filters::Create;
using testing_filters::Psnr;
using testing_filters::RecordingCallback;
using winport::ComPtr;

constexpr const wchar_t* kCameraName = L"Test Camera";

// Each row serves twice: as one capability of the single simulated camera and as one set of test
// parameters. Subtype, width and height together must stay unique, because Build picks the
// capability by all three.
struct CameraCase {
    const char* name;
    GUID subtype;
    LONG width, height;
    const wchar_t* inserted;  // the filter intelligent connection puts in, or null
    // The exact comparison in the first test expects 99 from Psnr for identical pictures, so a
    // floor of 99 asks for an exact match.
    double psnrFloor;         // against the pattern's own RGB, in dB
};

// Every case's capability on one camera, so it offers all five formats.
const CameraCase kCases[] = {
    {"Rgb24Direct", MEDIASUBTYPE_RGB24, 160, 120, nullptr, 99},
    {"Yuy2ThroughConverter", MEDIASUBTYPE_YUY2, 320, 240, L"Color Space Converter", 44},
    // Bar edges between chroma samples: the shared chroma blurs them.
    {"Yuy2PaddedRows", MEDIASUBTYPE_YUY2, 854, 480, L"Color Space Converter", 28},
    {"I420ThroughConverter", MEDIASUBTYPE_I420, 1366, 768, L"Color Space Converter", 28},
    {"IyuvThroughConverter", MEDIASUBTYPE_IYUV, 424, 240, L"Color Space Converter", 28},
    {"MjpegThroughDecompressor", MEDIASUBTYPE_MJPG, 640, 360, L"MJPEG Decompressor", 30},
    {"MjpegPaddedRows", MEDIASUBTYPE_MJPG, 1366, 768, L"MJPEG Decompressor", 30},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const CameraCase& c, std::ostream* os) { *os << c.name; }

// Each test calls Build, runs the graph and then calls Teardown itself. The ComPtr members outlive
// the TearDown hook, so a graph still held at that point would show up in its object count.
class CameraGraphTest : public ::testing::TestWithParam<CameraCase> {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        winport::sim::World world;
        winport::sim::Camera camera;
        camera.friendlyName = kCameraName;
        camera.devicePath = L"\\\\?\\test#camera";
        // Intervals are in 100 ns units: 333333 is about 33.3 ms, or 30 frames a second, and
        // 666666 is half that rate.
        for (const CameraCase& c : kCases) camera.capabilities.push_back({c.subtype, c.width, c.height, 333333, {333333, 666666}});
        world.cameras.push_back(camera);
        winport::sim::SetWorld(world);
        // Taken after the world is set, so that only objects a test creates and keeps count as a
        // difference.
        objects_ = winport::LiveObjectCount();
    }
    void TearDown() override {
        EXPECT_EQ(winport::LiveObjectCount(), objects_) << "every object released";
        winport::sim::ResetWorld();
        CoUninitialize();
    }

    // Builds the graph for the capability with the case's subtype.
    void Build(RecordingCallback* callback) {
        graph_ = Create<IFilterGraph2>(CLSID_FilterGraph);
        builder_ = Create<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
        ASSERT_EQ(builder_->SetFiltergraph(graph_.Get()), S_OK);
        control_ = winport::QueryAs<IMediaControl>(graph_.Get());
        ComPtr<IMediaFilter> mediaFilter = winport::QueryAs<IMediaFilter>(graph_.Get());
        // Without a reference clock the graph does not hold samples back for their presentation
        // time; they pass through as they arrive.
        ASSERT_EQ(mediaFilter->SetSyncSource(nullptr), S_OK);

        renderer_ = Create<IBaseFilter>(CLSID_NullRenderer);
        ASSERT_EQ(graph_->AddFilter(renderer_.Get(), L"Null Renderer"), S_OK);

        auto devices = Create<ICreateDevEnum>(CLSID_SystemDeviceEnum);
        ComPtr<IEnumMoniker> monikers;
        ASSERT_EQ(devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Receive(), 0), S_OK);
        ComPtr<IMoniker> moniker;
        // The world holds one camera, so the first moniker is the camera under test.
        ASSERT_EQ(monikers->Next(1, moniker.Receive(), nullptr), S_OK);
        ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(source_.Receive())), S_OK);
        ASSERT_EQ(graph_->AddFilter(source_.Get(), L"DeviceSource"), S_OK);

        IPin* pin = GetFirstPin(source_.Get(), PINDIR_OUTPUT);
        ASSERT_NE(pin, nullptr);
        ComPtr<IAMStreamConfig> config = winport::QueryAs<IAMStreamConfig>(pin);
        // QueryAs holds a reference of its own in config, so the one GetFirstPin returned is given
        // back here; keeping it would upset the object count.
        pin->Release();
        int count = 0, size = 0;
        ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
        // GetStreamCaps fills the caps structure through a plain byte pointer, so the size has to
        // agree before the loop passes one in.
        ASSERT_EQ(size, static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
        for (int i = 0; i < count; ++i) {
            AM_MEDIA_TYPE* mt = nullptr;
            VIDEO_STREAM_CONFIG_CAPS caps{};
            ASSERT_EQ(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
            // The subtype alone would be ambiguous: YUY2 is offered at 320x240 and 854x480, and
            // Motion JPEG at 640x360 and 1366x768.
            if (mt->subtype == GetParam().subtype && caps.InputSize.cx == GetParam().width &&
                caps.InputSize.cy == GetParam().height) {
                // Chosen before RenderStream connects the pins, so that the connection is
                // negotiated from this format.
                EXPECT_EQ(config->SetFormat(mt), S_OK);
            }
            // Every GetStreamCaps call allocates a media type, so it is freed whether or not it
            // matched.
            DeleteMediaType(mt);
        }

        grabberFilter_ = Create<IBaseFilter>(CLSID_SampleGrabber);
        ASSERT_EQ(graph_->AddFilter(grabberFilter_.Get(), L"Sample Grabber"), S_OK);
        grabber_ = winport::QueryAs<ISampleGrabber>(grabberFilter_.Get());
        // A partial type: the frame size stays open, so the same request serves every case.
        // Insisting on RGB24 is what makes the graph builder insert a converter or decompressor
        // for the other formats.
        AM_MEDIA_TYPE mt{};
        mt.majortype = MEDIATYPE_Video;
        mt.subtype = MEDIASUBTYPE_RGB24;
        mt.formattype = FORMAT_VideoInfo;
        ASSERT_EQ(grabber_->SetMediaType(&mt), S_OK);
        ASSERT_EQ(grabber_->SetBufferSamples(FALSE), S_OK);
        // The 1 selects BufferCB rather than SampleCB. The callback lives on the test's stack, so
        // Teardown has to release the grabber before the test returns.
        ASSERT_EQ(grabber_->SetCallback(callback, 1), S_OK);
        ASSERT_EQ(builder_->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, source_.Get(), grabberFilter_.Get(),
                                         renderer_.Get()),
                  S_OK);
    }

    // Takes the graph apart, releasing everything.
    void Teardown() {
        // Results are ignored because the source may be gone already: the removal test takes it
        // out before calling Teardown.
        for (IBaseFilter* f : {source_.Get(), grabberFilter_.Get(), renderer_.Get()}) graph_->RemoveFilter(f);
        if (GetParam().inserted) {
            ComPtr<IBaseFilter> inserted;
            // RenderStream added this filter on its own and no member points to it, so it has to
            // be looked up by name.
            if (SUCCEEDED(graph_->FindFilterByName(GetParam().inserted, inserted.Receive())))
                graph_->RemoveFilter(inserted.Get());
        }
        grabber_.Reset();
        grabberFilter_.Reset();
        source_.Reset();
        renderer_.Reset();
        // control_ and graph_ are interfaces of the same object, so both must be dropped before it
        // can go away.
        control_.Reset();
        builder_.Reset();
        graph_.Reset();
    }

    long objects_ = 0;
    ComPtr<IFilterGraph2> graph_;
    ComPtr<ICaptureGraphBuilder2> builder_;
    ComPtr<IMediaControl> control_;
    ComPtr<IBaseFilter> renderer_, source_, grabberFilter_;
    ComPtr<ISampleGrabber> grabber_;
};

TEST_P(CameraGraphTest, DeliversThePatternAsRgb24BitmapsOfTheCaptureSize) {
    const CameraCase& c = GetParam();
    RecordingCallback callback;
    Build(&callback);
    for (const CameraCase& other : kCases) {
        if (!other.inserted) continue;
        ComPtr<IBaseFilter> filter;
        // Compares the text, not the pointers. A Motion JPEG case must therefore find the
        // decompressor and must not find the colour converter, while Rgb24Direct must find
        // neither.
        bool expected = c.inserted && std::wstring(c.inserted) == other.inserted;
        EXPECT_EQ(SUCCEEDED(graph_->FindFilterByName(other.inserted, filter.Receive())), expected) << other.name;
    }

    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(grabber_->GetConnectedMediaType(&connected), S_OK);
    EXPECT_EQ(connected.subtype, MEDIASUBTYPE_RGB24);
    const VIDEOINFOHEADER* vih = winport::VideoInfo(connected);
    ASSERT_NE(vih, nullptr);
    EXPECT_EQ(vih->bmiHeader.biWidth, c.width);
    EXPECT_EQ(vih->bmiHeader.biHeight, c.height) << "positive: bottom-up rows";
    EXPECT_EQ(vih->AvgTimePerFrame, 333333);
    // Frees the format block that vih points into, so vih must not be used below. The structure
    // itself is on the stack.
    FreeMediaType(connected);

    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_TRUE(callback.WaitFor(3));
    ASSERT_EQ(control_->Stop(), S_OK);
    int atStop = callback.calls;
    Sleep(150);  // several frame intervals
    EXPECT_EQ(callback.calls, atStop) << "no callback after Stop returned";

    // Rows padded to 4 bytes: 854 and 1366 pixels make 2564 and 4100 bytes.
    const LONG frameBytes = static_cast<LONG>(winport::ImageBytes(MEDIASUBTYPE_RGB24, c.width, c.height));
    // Integer division rounds up to a multiple of 4: 854 * 3 + 3 = 2565, / 4 = 641, * 4 = 2564,
    // and 480 such rows make 1230720 bytes.
    EXPECT_EQ(frameBytes, ((c.width * 3 + 3) / 4 * 4) * c.height);
    for (LONG length : callback.Lengths()) EXPECT_EQ(length, frameBytes);
    std::vector<BYTE> first = callback.First();
    ASSERT_EQ(first.size(), static_cast<size_t>(frameBytes));

    // The first frame is frame 0 of the pattern. Uncompressed formats arrive
    // exactly as the converter makes them from what the camera sent.
    std::vector<BYTE> pattern(static_cast<size_t>(frameBytes));
    ASSERT_TRUE(winport::sim::DrawTestPattern(MEDIASUBTYPE_RGB24, c.width, c.height, 0, pattern.data(), pattern.size()));
    // JPEG is lossy, so Motion JPEG frames have no exact expectation and are held only to the
    // floor below.
    if (c.subtype != MEDIASUBTYPE_MJPG) {
        std::vector<BYTE> raw(winport::ImageBytes(c.subtype, c.width, c.height));
        ASSERT_TRUE(winport::sim::DrawTestPattern(c.subtype, c.width, c.height, 0, raw.data(), raw.size()));
        std::vector<BYTE> expected = raw;
        if (c.inserted) {
            expected.assign(static_cast<size_t>(frameBytes), 0);
            // Divides evenly, as frameBytes is whole padded rows: 1230720 / 480 = 2564.
            int stride = frameBytes / c.height;
            ASSERT_TRUE(winport::ConvertToRgb24(c.subtype, raw.data(), c.width, c.height, expected.data(), stride));
        }
        EXPECT_EQ(Psnr(first, expected, c.width, c.height), 99) << "exactly the converted camera frame";
    }
    // Every format comes close to the pattern's own colours; a picture upside
    // down or with red and blue swapped falls far below the floor.
    double psnr = Psnr(first, pattern, c.width, c.height);
    EXPECT_GE(psnr, c.psnrFloor);
    RecordProperty("psnr_db", std::to_string(psnr));
    std::printf("%s: %.1f dB against the pattern\n", c.name, psnr);
    Teardown();
}

TEST_P(CameraGraphTest, ARemovedSourceDeliversNothingMore) {
    RecordingCallback callback;
    Build(&callback);
    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_TRUE(callback.WaitFor(2));
    ASSERT_EQ(graph_->RemoveFilter(source_.Get()), S_OK);
    // Read after RemoveFilter has returned, so a frame delivered during the removal is allowed but
    // a later one is not. The 150 ms wait spans four whole frame intervals.
    int atRemoval = callback.calls;
    Sleep(150);
    EXPECT_EQ(callback.calls, atRemoval);
    control_->Stop();
    Teardown();
}

bool CameraListed() {
    auto devices = Create<ICreateDevEnum>(CLSID_SystemDeviceEnum);
    ComPtr<IEnumMoniker> monikers;
    // An empty category gives S_FALSE, which SUCCEEDED would accept, so only S_OK means that a
    // camera is listed.
    return devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Receive(), 0) == S_OK;
}

TEST_P(CameraGraphTest, AnUnpluggedCameraReportsTheLossStopsDeliveringAndTheGraphStops) {
    RecordingCallback callback;
    Build(&callback);
    ComPtr<IMediaEventEx> events = winport::QueryAs<IMediaEventEx>(graph_.Get());
    ASSERT_TRUE(events);
    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_TRUE(callback.WaitFor(2));

    ASSERT_TRUE(winport::sim::PullCamera(kCameraName));
    EXPECT_FALSE(CameraListed()) << "the enumerator no longer lists it";
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    ASSERT_EQ(events->GetEvent(&code, &param1, &param2, 5000), S_OK);
    EXPECT_EQ(code, EC_DEVICE_LOST);
    EXPECT_EQ(param1, reinterpret_cast<LONG_PTR>(static_cast<IUnknown*>(source_.Get())));
    // Zero marks a removal; EC_DEVICE_LOST carries 1 here when a device comes back.
    EXPECT_EQ(param2, 0);
    // Releases what the event parameters hold, such as a reference to the source filter.
    events->FreeEventParams(code, param1, param2);
    int atLoss = callback.calls;
    Sleep(150);
    EXPECT_EQ(callback.calls, atLoss) << "nothing after the loss";
    // With a zero timeout GetEvent returns at once, and E_ABORT means the queue is empty.
    EXPECT_EQ(events->GetEvent(&code, &param1, &param2, 0), E_ABORT) << "one event, no error abort";

    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(control_->Stop(), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << "Stop does not hang";
    EXPECT_EQ(control_->Run(), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)) << "a lost device does not run again";
    EXPECT_EQ(callback.calls, atLoss);
    EXPECT_FALSE(winport::sim::PullCamera(kCameraName)) << "already gone";

    winport::sim::Camera again;
    // Only the name matches the pulled camera. The graph still holds the old source filter, so
    // this checks the listing and not a recovery of the stream.
    again.friendlyName = kCameraName;
    winport::sim::PlugCamera(again);
    EXPECT_TRUE(CameraListed());
    // This is one more pointer to the graph object, dropped first so that Teardown releases the
    // last ones.
    events.Reset();
    Teardown();
}

// The generator makes the case name the test's suffix, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Subtypes, CameraGraphTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
