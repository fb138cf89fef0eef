// The system world's cameras: the switch that selects it, the Video4Linux2
// cameras listed with their formats (where this machine has any), and the
// camera filter over a device's pictures, down to a device that goes away.
#include "winport/v4l2/v4l2_camera.h"

#include "winport/devenum.h"
#include "winport/filter_graph.h"
#include "winport/system_devices.h"
#include "winport/variant.h"

#include "tests/support/scoped_work_dir.h"
#include "tests/winport/test_filters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

using testing_filters::Create;
using testing_filters::TestFilter;
using winport::ComPtr;

namespace {

// ORVANE_DEVICES set for one test, put back after it.
class DevicesSetting {
public:
    explicit DevicesSetting(const char* value) {
        if (const char* old = std::getenv("ORVANE_DEVICES")) previous_ = old, had_ = true;
        if (value) setenv("ORVANE_DEVICES", value, 1);
        else unsetenv("ORVANE_DEVICES");
        winport::sim::ResetWorld();  // the world is read from the variable once
    }
    ~DevicesSetting() {
        if (had_) setenv("ORVANE_DEVICES", previous_.c_str(), 1);
        else unsetenv("ORVANE_DEVICES");
        winport::sim::ResetWorld();
    }

private:
    std::string previous_;
    bool had_ = false;
};

struct SwitchCase {
    const char* name;
    const char* file;  // null: the variable holds `value`
    const char* value;
    bool system;
};

class SystemSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SystemSwitchTest, SelectsTheMachinesDevices) {
    const SwitchCase& c = GetParam();
    ScopedWorkDir dir;
    std::string setting = c.value ? c.value : "";
    if (c.file) {
        setting = (dir.path() / "devices.txt").string();
        std::ofstream(setting) << c.file;
        winport::sim::World parsed;
        std::string error;
        EXPECT_TRUE(winport::sim::ParseWorld(c.file, &parsed, &error)) << error;
    }
    DevicesSetting env(c.value || c.file ? setting.c_str() : nullptr);
    EXPECT_EQ(winport::sim::SystemDevices(), c.system);
}

const SwitchCase kSwitchCases[] = {
    {"Unset", nullptr, nullptr, false},
    {"TheWord", nullptr, "system", true},
    {"AnotherWord", nullptr, "systems", false},
    {"FileWithTheLine", "speaker name=\"Speakers\"\n  system   # the machine's own\n", nullptr, true},
    {"FileWithoutIt", "speaker name=\"Speakers\"\n# system\n", nullptr, false},
};

INSTANTIATE_TEST_SUITE_P(Settings, SystemSwitchTest, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::wstring Property(IMoniker* moniker, const wchar_t* name) {
    ComPtr<IPropertyBag> bag;
    if (moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(bag.Receive())) != S_OK)
        return {};
    VARIANT value;
    VariantInit(&value);
    std::wstring text;
    if (bag->Read(name, &value, nullptr) == S_OK && value.vt == VT_BSTR) text = value.bstrVal;
    VariantClear(&value);
    return text;
}

class SystemCamerasTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
    DevicesSetting system_{"system"};
};

TEST_F(SystemCamerasTest, VideoInputsAreTheVideo4LinuxCameras) {
    const std::vector<winport::v4l2::Device> cameras = winport::v4l2::ListCameras();
    auto devices = Create<ICreateDevEnum>(CLSID_SystemDeviceEnum);
    ComPtr<IEnumMoniker> monikers;
    const HRESULT listed = devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Receive(), 0);
    if (cameras.empty()) {
        EXPECT_EQ(listed, S_FALSE) << "no simulated camera under the system world";
        GTEST_SKIP() << "no /dev/video capture device on this machine: camera listing not tried";
    }
    ASSERT_EQ(listed, S_OK);
    for (const winport::v4l2::Device& camera : cameras) {
        ComPtr<IMoniker> moniker;
        ASSERT_EQ(monikers->Next(1, moniker.Receive(), nullptr), S_OK);
        EXPECT_EQ(Property(moniker.Get(), L"FriendlyName"), camera.camera.friendlyName);
        EXPECT_EQ(Property(moniker.Get(), L"DevicePath"), camera.camera.devicePath);
        EXPECT_FALSE(camera.camera.friendlyName.empty());
        std::printf("%s: %ls at %ls, %zu capabilities\n", camera.node.c_str(), camera.camera.friendlyName.c_str(),
                    camera.camera.devicePath.c_str(), camera.camera.capabilities.size());
    }
}

TEST_F(SystemCamerasTest, EachCameraOffersItsFormatsWithTheirRates) {
    const std::vector<winport::v4l2::Device> cameras = winport::v4l2::ListCameras();
    if (cameras.empty()) GTEST_SKIP() << "no /dev/video capture device on this machine: format listing not tried";
    for (const winport::v4l2::Device& camera : cameras) {
        SCOPED_TRACE(camera.node);
        ComPtr<IBaseFilter> filter;
        ASSERT_EQ(winport::v4l2::BindCamera(camera, IID_IBaseFilter, reinterpret_cast<void**>(filter.Receive())), S_OK);
        ComPtr<IPin> pin;
        ASSERT_EQ(filter->FindPin(L"Capture", pin.Receive()), S_OK);
        ComPtr<IAMStreamConfig> config = winport::QueryAs<IAMStreamConfig>(pin.Get());
        ComPtr<IAMVideoControl> control = winport::QueryAs<IAMVideoControl>(filter.Get());
        ASSERT_TRUE(config && control);
        int count = 0, bytes = 0;
        ASSERT_EQ(config->GetNumberOfCapabilities(&count, &bytes), S_OK);
        EXPECT_EQ(size_t(count), camera.camera.capabilities.size());
        for (int i = 0; i < count; ++i) {
            AM_MEDIA_TYPE* type = nullptr;
            VIDEO_STREAM_CONFIG_CAPS caps{};
            ASSERT_EQ(config->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
            const VIDEOINFOHEADER* vih = winport::VideoInfo(*type);
            ASSERT_NE(vih, nullptr);
            EXPECT_GT(vih->AvgTimePerFrame, 0);
            LONG rates = 0;
            LONGLONG* intervals = nullptr;
            SIZE size{vih->bmiHeader.biWidth, vih->bmiHeader.biHeight};
            EXPECT_EQ(control->GetFrameRateList(pin.Get(), i, size, &rates, &intervals), S_OK);
            for (LONG r = 0; r < rates; ++r) EXPECT_GE(intervals[r], vih->AvgTimePerFrame) << "the default is the fastest";
            CoTaskMemFree(intervals);
            winport::DestroyMediaType(type);
        }
    }
}

TEST(DeviceFrames, ANodeThatIsNotThereIsGoneAtStart) {
    winport::v4l2::DeviceFrames frames("/dev/video-not-here");
    EXPECT_TRUE(frames.Present());
    const winport::MediaType type = winport::MakeVideoType(MEDIASUBTYPE_YUY2, 640, 480, 333333);
    EXPECT_EQ(frames.Start(type.Get(), 333333), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_FALSE(frames.Present());
}

// Pictures that stop as a device does when it is pulled out.
class VanishingFrames : public winport::sim::CameraFrames {
public:
    explicit VanishingFrames(int pictures) : left_(pictures) {}
    std::atomic<int> starts{0}, stops{0};
    bool Present() override { return true; }
    HRESULT Start(const AM_MEDIA_TYPE&, REFERENCE_TIME) override {
        ++starts;
        return S_OK;
    }
    void Stop() override { ++stops; }
    HRESULT Fill(IMediaSample* sample, const AM_MEDIA_TYPE& type, int64_t) override {
        if (left_-- <= 0) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
        const VIDEOINFOHEADER* vih = winport::VideoInfo(type);
        return sample->SetActualDataLength(
            LONG(winport::ImageBytes(type.subtype, vih->bmiHeader.biWidth, vih->bmiHeader.biHeight)));
    }
    REFERENCE_TIME Pacing(REFERENCE_TIME) override { return 20000; }

private:
    std::atomic<int> left_;
};

TEST(CameraOverDeviceFrames, ADeviceThatGoesAwayEndsTheStreamWithDeviceLost) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        winport::sim::Camera camera;
        camera.friendlyName = L"Vanishing";
        camera.capabilities = {{MEDIASUBTYPE_RGB24, 64, 48, 333333, {333333}}};
        auto frames = std::make_unique<VanishingFrames>(3);
        VanishingFrames* seen = frames.get();
        auto* source = new winport::sim::CameraFilter(camera, std::move(frames));
        auto* sink = new TestFilter({PINDIR_INPUT});
        ComPtr<IGraphBuilder> graph = Create<IGraphBuilder>(CLSID_FilterGraph);
        graph->AddFilter(source, L"Camera");
        graph->AddFilter(sink, L"Sink");
        ComPtr<IPin> out, in;
        source->FindPin(L"Capture", out.Receive());
        sink->FindPin(L"In0", in.Receive());
        ASSERT_EQ(graph->Connect(out.Get(), in.Get()), S_OK);
        ComPtr<IMediaControl> control = winport::QueryAs<IMediaControl>(graph.Get());
        ComPtr<IMediaEventEx> events = winport::QueryAs<IMediaEventEx>(graph.Get());
        ASSERT_EQ(control->Run(), S_OK);
        EXPECT_EQ(seen->starts, 1);
        LONG code = 0;
        LONG_PTR param1 = 0, param2 = 0;
        ASSERT_EQ(events->GetEvent(&code, &param1, &param2, 5000), S_OK);
        EXPECT_EQ(code, EC_DEVICE_LOST);
        EXPECT_EQ(param1, reinterpret_cast<LONG_PTR>(static_cast<IUnknown*>(static_cast<IBaseFilter*>(source))));
        events->FreeEventParams(code, param1, param2);
        EXPECT_EQ(sink->received, 3) << "every picture before the loss, none after";
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(control->Stop(), S_OK);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << "Stop does not hang";
        EXPECT_EQ(seen->stops, 1) << "the device is closed when the stream stops";
        graph->RemoveFilter(source);
        graph->RemoveFilter(sink);
        source->Release();
        sink->Release();
    }
    CoUninitialize();
}

}  // namespace
