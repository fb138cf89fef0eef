// A camera graph as the capture code builds one: simulated camera, Sample
// Grabber asking for RGB24, Null Renderer, through the capture graph builder.
#include "device/common/graph_routines.h"
#include "tests/winport/test_filters.h"
#include "winport/colour_converter.h"
#include "winport/devenum.h"
#include "winport/sim/test_pattern.h"
#include "winport/sim/world.h"

#include <gtest/gtest.h>

namespace {

using testing_filters::Create;
using testing_filters::RecordingCallback;
using winport::ComPtr;

struct CameraCase {
    const char* name;
    GUID subtype;
    bool converterInserted;
};

void PrintTo(const CameraCase& c, std::ostream* os) { *os << c.name; }

class CameraGraphTest : public ::testing::TestWithParam<CameraCase> {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        winport::sim::World world;
        winport::sim::Camera camera;
        camera.friendlyName = L"Test Camera";
        camera.devicePath = L"\\\\?\\test#camera";
        camera.capabilities = {{MEDIASUBTYPE_RGB24, 160, 120, 333333, {}},
                               {MEDIASUBTYPE_YUY2, 320, 240, 333333, {333333, 666666}}};
        world.cameras.push_back(camera);
        winport::sim::SetWorld(world);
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
        ASSERT_EQ(mediaFilter->SetSyncSource(nullptr), S_OK);

        renderer_ = Create<IBaseFilter>(CLSID_NullRenderer);
        ASSERT_EQ(graph_->AddFilter(renderer_.Get(), L"Null Renderer"), S_OK);

        auto devices = Create<ICreateDevEnum>(CLSID_SystemDeviceEnum);
        ComPtr<IEnumMoniker> monikers;
        ASSERT_EQ(devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Receive(), 0), S_OK);
        ComPtr<IMoniker> moniker;
        ASSERT_EQ(monikers->Next(1, moniker.Receive(), nullptr), S_OK);
        ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(source_.Receive())), S_OK);
        ASSERT_EQ(graph_->AddFilter(source_.Get(), L"DeviceSource"), S_OK);

        IPin* pin = GetFirstPin(source_.Get(), PINDIR_OUTPUT);
        ASSERT_NE(pin, nullptr);
        ComPtr<IAMStreamConfig> config = winport::QueryAs<IAMStreamConfig>(pin);
        pin->Release();
        int count = 0, size = 0;
        ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
        ASSERT_EQ(size, static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
        for (int i = 0; i < count; ++i) {
            AM_MEDIA_TYPE* mt = nullptr;
            VIDEO_STREAM_CONFIG_CAPS caps{};
            ASSERT_EQ(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
            if (mt->subtype == GetParam().subtype) {
                width_ = caps.InputSize.cx;
                height_ = caps.InputSize.cy;
                EXPECT_EQ(config->SetFormat(mt), S_OK);
            }
            DeleteMediaType(mt);
        }

        grabberFilter_ = Create<IBaseFilter>(CLSID_SampleGrabber);
        ASSERT_EQ(graph_->AddFilter(grabberFilter_.Get(), L"Sample Grabber"), S_OK);
        grabber_ = winport::QueryAs<ISampleGrabber>(grabberFilter_.Get());
        AM_MEDIA_TYPE mt{};
        mt.majortype = MEDIATYPE_Video;
        mt.subtype = MEDIASUBTYPE_RGB24;
        mt.formattype = FORMAT_VideoInfo;
        ASSERT_EQ(grabber_->SetMediaType(&mt), S_OK);
        ASSERT_EQ(grabber_->SetBufferSamples(FALSE), S_OK);
        ASSERT_EQ(grabber_->SetCallback(callback, 1), S_OK);
        ASSERT_EQ(builder_->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, source_.Get(), grabberFilter_.Get(),
                                         renderer_.Get()),
                  S_OK);
    }

    // Takes the graph apart as the capture code does, releasing everything.
    void Teardown() {
        for (IBaseFilter* f : {source_.Get(), grabberFilter_.Get(), renderer_.Get()}) graph_->RemoveFilter(f);
        ComPtr<IBaseFilter> converter;
        if (SUCCEEDED(graph_->FindFilterByName(L"Color Space Converter", converter.Receive())))
            graph_->RemoveFilter(converter.Get());
        grabber_.Reset();
        grabberFilter_.Reset();
        source_.Reset();
        renderer_.Reset();
        control_.Reset();
        builder_.Reset();
        graph_.Reset();
    }

    long objects_ = 0;
    LONG width_ = 0, height_ = 0;
    ComPtr<IFilterGraph2> graph_;
    ComPtr<ICaptureGraphBuilder2> builder_;
    ComPtr<IMediaControl> control_;
    ComPtr<IBaseFilter> renderer_, source_, grabberFilter_;
    ComPtr<ISampleGrabber> grabber_;
};

TEST_P(CameraGraphTest, RunsDeliversFramesOfTheFormatAndStopsDelivering) {
    RecordingCallback callback;
    Build(&callback);
    ComPtr<IBaseFilter> converter;
    EXPECT_EQ(SUCCEEDED(graph_->FindFilterByName(L"Color Space Converter", converter.Receive())),
              GetParam().converterInserted);
    converter.Reset();

    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(grabber_->GetConnectedMediaType(&connected), S_OK);
    EXPECT_EQ(connected.subtype, MEDIASUBTYPE_RGB24);
    const VIDEOINFOHEADER* vih = winport::VideoInfo(connected);
    ASSERT_NE(vih, nullptr);
    EXPECT_EQ(vih->bmiHeader.biWidth, width_);
    EXPECT_EQ(vih->AvgTimePerFrame, 333333);
    FreeMediaType(connected);

    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_TRUE(callback.WaitFor(3));
    ASSERT_EQ(control_->Stop(), S_OK);
    int atStop = callback.calls;
    Sleep(150);  // several frame intervals
    EXPECT_EQ(callback.calls, atStop) << "no callback after Stop returned";

    const LONG frameBytes = width_ * height_ * 3;
    for (LONG length : callback.Lengths()) EXPECT_EQ(length, frameBytes);
    // The first frame is frame 0 of the pattern, converted to RGB24 when the camera sends YUV.
    std::vector<BYTE> expected(static_cast<size_t>(frameBytes));
    std::vector<BYTE> raw(winport::ImageBytes(GetParam().subtype, width_, height_));
    ASSERT_TRUE(winport::sim::DrawTestPattern(GetParam().subtype, width_, height_, 0, raw.data(), raw.size()));
    if (GetParam().converterInserted)
        winport::ConvertToRgb24(GetParam().subtype, raw.data(), width_, height_, expected.data(), width_ * 3);
    else
        expected = raw;
    EXPECT_TRUE(callback.First() == expected);
    Teardown();
}

TEST_P(CameraGraphTest, ARemovedSourceDeliversNothingMore) {
    RecordingCallback callback;
    Build(&callback);
    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_TRUE(callback.WaitFor(2));
    ASSERT_EQ(graph_->RemoveFilter(source_.Get()), S_OK);
    int atRemoval = callback.calls;
    Sleep(150);
    EXPECT_EQ(callback.calls, atRemoval);
    control_->Stop();
    Teardown();
}

INSTANTIATE_TEST_SUITE_P(Subtypes, CameraGraphTest,
                         ::testing::Values(CameraCase{"Rgb24Direct", MEDIASUBTYPE_RGB24, false},
                                           CameraCase{"Yuy2ThroughConverter", MEDIASUBTYPE_YUY2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
