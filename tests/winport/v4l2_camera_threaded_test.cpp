// The system world's cameras: the switch that selects it, the Video4Linux2
// cameras (fake ones that libv4l2 takes for drivers) listed with their
// formats, and the camera filter over a device's pictures: their bytes, their
// times, and a device that goes away, is busy or may not be opened.
#include "winport/v4l2/v4l2_camera.h"

#include "device/image/video_resolution.h"
#include "tests/fake_camera/fake_v4l2_camera.h"
#include "winport/colour_converter.h"
#include "winport/v4l2/device_frames.h"
#include "winport/v4l2/frame_sizes.h"

#include "winport/devenum.h"
#include "winport/filter_graph.h"
#include "winport/system_devices.h"
#include "winport/variant.h"

#include "tests/support/scoped_work_dir.h"
#include "tests/winport/test_filters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

using testing_filters::Create;
using testing_filters::TestFilter;
using winport::ComPtr;

namespace {

// ORVANE_DEVICES set for one test, put back after it.
class DevicesSetting {
public:
    // A null value removes the variable instead of setting it to an empty string. The old value is
    // copied into a string before setenv runs, because the pointer from getenv may not survive a
    // change of the environment.
    explicit DevicesSetting(const char* value) {
        if (const char* old = std::getenv("ORVANE_DEVICES")) previous_ = old, had_ = true;
        if (value) setenv("ORVANE_DEVICES", value, 1);
        else unsetenv("ORVANE_DEVICES");
        winport::sim::ResetWorld();  // the world is read from the variable once
    }
    // The variable is put back before the reset, so that the next reading of the world finds the
    // restored value and not this test's.
    ~DevicesSetting() {
        if (had_) setenv("ORVANE_DEVICES", previous_.c_str(), 1);
        else unsetenv("ORVANE_DEVICES");
        winport::sim::ResetWorld();
    }

private:
    std::string previous_;
    // Tells a variable that was set to an empty string from one that was not set at all; previous_
    // is empty in both cases.
    bool had_ = false;
};

// One row of the switch table. A row gives a file's text or a plain value, and with both null the
// variable is unset for the test.
struct SwitchCase {
    const char* name;
    const char* file;  // null: the variable holds `value`
    const char* value;
    bool system;
};

class SystemSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SystemSwitchTest, SelectsTheMachinesDevices) {
    const SwitchCase& c = GetParam();
    // Declared before env and so destroyed after it: the variable no longer names the file when
    // the directory object goes.
    ScopedWorkDir dir;
    std::string setting = c.value ? c.value : "";
    if (c.file) {
        setting = (dir.path() / "devices.txt").string();
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before the setting makes anything read it.
        std::ofstream(setting) << c.file;
        // The same text is parsed directly first. Without this, a file that fails to parse could
        // pass for one that merely lacks the line, since both might leave the switch off.
        winport::sim::World parsed;
        std::string error;
        EXPECT_TRUE(winport::sim::ParseWorld(c.file, &parsed, &error)) << error;
    }
    DevicesSetting env(c.value || c.file ? setting.c_str() : nullptr);
    EXPECT_EQ(winport::sim::SystemDevices(), c.system);
}

// "systems" starts with the right word, so a match by prefix would fail that row. In the last row
// the word stands behind a comment sign and must not count, while the row before it has spaces in
// front and a comment after.
const SwitchCase kSwitchCases[] = {
    {"Unset", nullptr, nullptr, false},
    {"TheWord", nullptr, "system", true},
    {"AnotherWord", nullptr, "systems", false},
    {"FileWithTheLine", "speaker name=\"Speakers\"\n  system   # the machine's own\n", nullptr, true},
    {"FileWithoutIt", "speaker name=\"Speakers\"\n# system\n", nullptr, false},
};

INSTANTIATE_TEST_SUITE_P(Settings, SystemSwitchTest, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads one string property of a device's moniker. The result is empty when the bag cannot be
// bound, the property cannot be read or its value is not a BSTR, so a missing property shows up as
// a failed comparison in the test.
std::wstring Property(IMoniker* moniker, const wchar_t* name) {
    ComPtr<IPropertyBag> bag;
    if (moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(bag.Receive())) != S_OK)
        return {};
    VARIANT value;
    VariantInit(&value);
    std::wstring text;
    // The text is copied out here because VariantClear frees the BSTR below.
    if (bag->Read(name, &value, nullptr) == S_OK && value.vt == VT_BSTR) text = value.bstrVal;
    VariantClear(&value);
    return text;
}

using fake_v4l2::FakeCamera;
using fake_v4l2::FakeCameraFolder;
using fake_v4l2::FakeCameraSpec;
using fake_v4l2::FakeFormat;

// Describes a format with a list of fixed sizes; the range stays empty.
FakeFormat Discrete(uint32_t fourcc, std::vector<std::pair<uint32_t, uint32_t>> sizes, uint32_t padding = 0) {
    return {fourcc, std::move(sizes), {}, padding};
}

// The counterpart of Discrete: the list of sizes stays empty and the range alone says what the
// camera can do.
FakeFormat Range(uint32_t fourcc, v4l2_frmsize_stepwise range, uint32_t padding = 0) {
    return {fourcc, {}, range, padding};
}

// Widths run from 160 to 1280 in steps of 16, heights from 120 to 720 in steps of 8. For example
// 640x360 fits, being 30 steps above the minimum each way: 160 + 30 * 16 and 120 + 30 * 8.
constexpr v4l2_frmsize_stepwise kSteps{160, 1280, 16, 120, 720, 8};

// Two cameras: one that streams YUYV (rows padded), Motion JPEG and a
// stepwise I420 range; one that only reads YUYV.
class SystemCamerasTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
    // The order of these members matters: the cameras take the folder's path as they are built,
    // and system_ comes after both. All of them exist before SetUp runs, and they go in reverse
    // order, so the cameras go before their folder.
    FakeCameraFolder folder_;
    FakeCamera streaming_{folder_.Path(), 0,
                          FakeCameraSpec{"Fake Streaming Camera",
                                         "usb-0000:00:14.0-1",
                                         {Discrete(V4L2_PIX_FMT_YUYV, {{640, 480}, {1280, 720}}, 64),
                                          Discrete(V4L2_PIX_FMT_MJPEG, {{1280, 720}, {640, 360}}),
                                          Range(V4L2_PIX_FMT_YUV420, kSteps)},
                                         true,
                                         30}};
    // The false near the end of the spec makes this camera one that is read instead of streamed,
    // which is why the tests expect no converted formats from it.
    FakeCamera reading_{folder_.Path(), 2,
                        FakeCameraSpec{"Fake Reading Camera",
                                       "platform:reader",
                                       {Discrete(V4L2_PIX_FMT_YUYV, {{320, 240}})},
                                       false,
                                       30}};
    DevicesSetting system_{"system"};
};

// Compares two views of the same cameras: the list from ListCameras and the monikers of the
// platform's device enumerator. The loop takes one moniker per listed camera, so both must keep
// the same order.
TEST_F(SystemCamerasTest, VideoInputsAreTheVideo4LinuxCameras) {
    const std::vector<winport::v4l2::Device> cameras = winport::v4l2::ListCameras();
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].node, streaming_.Node());
    EXPECT_EQ(cameras[1].node, reading_.Node());
    auto devices = Create<ICreateDevEnum>(CLSID_SystemDeviceEnum);
    ComPtr<IEnumMoniker> monikers;
    ASSERT_EQ(devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Receive(), 0), S_OK);
    const wchar_t* names[] = {L"Fake Streaming Camera", L"Fake Reading Camera"};
    const wchar_t* paths[] = {L"usb-0000:00:14.0-1", L"platform:reader"};
    for (size_t i = 0; i < cameras.size(); ++i) {
        ComPtr<IMoniker> moniker;
        ASSERT_EQ(monikers->Next(1, moniker.Receive(), nullptr), S_OK);
        EXPECT_EQ(Property(moniker.Get(), L"FriendlyName"), names[i]);
        EXPECT_EQ(Property(moniker.Get(), L"DevicePath"), paths[i]);
        EXPECT_EQ(Property(moniker.Get(), L"Description"), winport::sim::WidenUtf8(cameras[i].node));
    }
    // S_FALSE here shows that the enumerator has nothing beyond the cameras listed.
    ComPtr<IMoniker> none;
    EXPECT_EQ(monikers->Next(1, none.Receive(), nullptr), S_FALSE);
}

// Goes through the filter's stream configuration the way an application does, and holds what it
// reports against the capabilities of the listed device.
TEST_F(SystemCamerasTest, EachCameraOffersItsFormatsWithTheirRates) {
    const std::vector<winport::v4l2::Device> cameras = winport::v4l2::ListCameras();
    ASSERT_EQ(cameras.size(), 2u);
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
        ASSERT_EQ(size_t(count), camera.camera.capabilities.size());
        // The two lists run in parallel: sources[i] tells where capability i comes from. The loop
        // below, and other tests here, index both with the same number.
        ASSERT_EQ(camera.sources.size(), camera.camera.capabilities.size());
        bool emulatedSeen = false;
        for (int i = 0; i < count; ++i) {
            AM_MEDIA_TYPE* type = nullptr;
            VIDEO_STREAM_CONFIG_CAPS caps{};
            ASSERT_EQ(config->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
            const VIDEOINFOHEADER* vih = winport::VideoInfo(*type);
            ASSERT_NE(vih, nullptr);
            EXPECT_EQ(vih->AvgTimePerFrame, 333333) << "the default is the fastest";
            LONG rates = 0;
            LONGLONG* intervals = nullptr;
            // The rates are asked for at the very size the capability reports, since a frame rate
            // list belongs to one size.
            SIZE size{vih->bmiHeader.biWidth, vih->bmiHeader.biHeight};
            EXPECT_EQ(control->GetFrameRateList(pin.Get(), i, size, &rates, &intervals), S_OK);
            // Intervals are in units of 100 ns, so 333333 is 30 pictures a second and 666666 is
            // 15. The order counts too: the fastest comes first.
            EXPECT_EQ(std::vector<LONGLONG>(intervals, intervals + rates), (std::vector<LONGLONG>{333333, 666666}));
            // The list was allocated for the caller, as was the media type, so both are freed in
            // each round.
            CoTaskMemFree(intervals);
            winport::DestroyMediaType(type);
            // The camera's own formats first, libv4l2's conversions after.
            if (camera.sources[size_t(i)].emulated) emulatedSeen = true;
            else EXPECT_FALSE(emulatedSeen) << "capability " << i << " is the camera's own, after a converted one";
        }
        // libv4l2 converts what a camera streams (YUYV into RGB24 at least),
        // not what it reads.
        EXPECT_EQ(emulatedSeen, camera.node == streaming_.Node());
    }
}

// What the streaming camera offers, in order: YUYV and Motion JPEG at their
// discrete sizes, I420 at the table's sizes its range covers, then what
// libv4l2 converts into.
TEST_F(SystemCamerasTest, ARangeIsOfferedAtTheSizesOfThePipelinesTableThatItCovers) {
    const std::vector<winport::v4l2::Device> cameras = winport::v4l2::ListCameras();
    ASSERT_FALSE(cameras.empty());
    const auto& caps = cameras[0].camera.capabilities;
    const auto& sources = cameras[0].sources;
    // Only the camera's own formats are collected, in the order offered, so that the comparison
    // below checks order as well as content.
    std::vector<std::tuple<GUID, LONG, LONG>> own;
    for (size_t i = 0; i < caps.size(); ++i)
        if (!sources[i].emulated) own.emplace_back(caps[i].subtype, caps[i].width, caps[i].height);
    std::vector<std::tuple<GUID, LONG, LONG>> expected = {{MEDIASUBTYPE_YUY2, 640, 480},
                                                          {MEDIASUBTYPE_YUY2, 1280, 720},
                                                          {MEDIASUBTYPE_MJPG, 1280, 720},
                                                          {MEDIASUBTYPE_MJPG, 640, 360}};
    for (const VideoResolution& entry : g_ResolutionTable) {
        // A size is covered when it lies within the limits and a whole number of steps above the
        // minimum. A width of 854, for instance, would not be: 854 - 160 = 694 leaves a remainder
        // of 6 when divided by 16.
        const bool covered = entry.width >= 160 && entry.width <= 1280 && entry.height >= 120 &&
                             entry.height <= 720 && (entry.width - 160) % 16 == 0 && (entry.height - 120) % 8 == 0;
        if (covered) expected.emplace_back(MEDIASUBTYPE_I420, entry.width, entry.height);
    }
    // Four entries come from the fixed lists above, so this asks for at least seven from the
    // table. Otherwise the comparison could pass with hardly any size of the range tested.
    EXPECT_GT(expected.size(), 10u);
    EXPECT_EQ(own, expected);
    // No subtype offered twice at one size.
    for (size_t i = 0; i < caps.size(); ++i)
        for (size_t j = i + 1; j < caps.size(); ++j)
            EXPECT_FALSE(caps[i].subtype == caps[j].subtype && caps[i].width == caps[j].width &&
                         caps[i].height == caps[j].height)
                << i << " and " << j;
}

// Two tables hold the same sizes and must be changed together, in the same order. The sizes are
// asserted equal first, which keeps the index within both.
TEST(PipelineFrameSizes, AreTheFramePipelinesTable) {
    ASSERT_EQ(winport::v4l2::kPipelineFrameSizes.size(), size_t(kResolutionTableSize));
    for (int i = 0; i < kResolutionTableSize; ++i) {
        EXPECT_EQ(winport::v4l2::kPipelineFrameSizes[size_t(i)].first, g_ResolutionTable[i].width) << i;
        EXPECT_EQ(winport::v4l2::kPipelineFrameSizes[size_t(i)].second, g_ResolutionTable[i].height) << i;
    }
}

// ---- pictures, their bytes and their times ----------------------------------------------

// Keeps every sample's bytes and times.
class SampleSink : public winport::FilterBase {
public:
    SampleSink() : FilterBase(GUID_NULL) { AddPin(std::make_unique<In>(this)); }
    struct Sample {
        std::vector<BYTE> bytes;
        // Negative until filled in, so a sample that came without a time does not pass for one
        // that starts at 0.
        REFERENCE_TIME start = -1, end = -1;
    };
    // Hands out a copy made under the lock, because pictures may still be arriving while a test
    // looks at them. The copy does not grow afterwards, so a test that needs later pictures has to
    // call again.
    std::vector<Sample> Samples() {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_;
    }
    // Looks every 5 ms until at least n samples are there. Only the sleeps count towards the
    // limit, so on a loaded machine the real wait can be longer than `ms`.
    bool WaitFor(size_t n, int ms = 10000) {
        for (int waited = 0; waited < ms; waited += 5) {
            if (Samples().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    struct In : winport::InputPin {
        explicit In(SampleSink* sink) : InputPin(sink, L"In"), owner(sink) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE& t) override {
            return t.majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        // The sample's buffer belongs to the sender and may be used again after this returns, so
        // the bytes are copied. That happens before the lock is taken, which is then held only for
        // the move into the list.
        HRESULT OnReceive(IMediaSample* sample) override {
            Sample kept;
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            kept.bytes.assign(data, data + sample->GetActualDataLength());
            sample->GetTime(&kept.start, &kept.end);
            std::lock_guard<std::mutex> lock(owner->mutex_);
            owner->samples_.push_back(std::move(kept));
            return S_OK;
        }
        SampleSink* owner;
    };
    std::mutex mutex_;
    std::vector<Sample> samples_;
};

// Picture n in the layout of a sample of the subtype (rows unpadded).
std::vector<BYTE> Expected(const GUID& subtype, LONG width, LONG height, int64_t n) {
    // The fake camera's own pattern for picture n is the source of all the layouts: I420 is
    // returned as it stands, RGB24 is converted from it, and any other subtype falls through to
    // the YUY2 packing below. Asking for a further subtype would therefore need a branch of its
    // own.
    const std::vector<uint8_t> planes = fake_v4l2::PatternI420(uint32_t(width), uint32_t(height), n);
    if (subtype == MEDIASUBTYPE_I420) return planes;
    std::vector<BYTE> out(winport::ImageBytes(subtype, width, height));
    if (subtype == MEDIASUBTYPE_RGB24) {
        // The row step is taken from the image size and not from the width, so that it includes
        // whatever padding an RGB24 row has. At 640x480 it is 921600 / 480 = 1920 bytes.
        winport::ConvertToRgb24(MEDIASUBTYPE_I420, planes.data(), width, height, out.data(),
                                int(out.size() / size_t(height)));
        return out;
    }
    // The planes follow each other without gaps. At 640x480 the U plane starts at byte 307200 and
    // the V plane 320 * 240 = 76800 bytes later, at 384000.
    const uint8_t* u = planes.data() + size_t(width) * height;
    const uint8_t* v = u + size_t(width / 2) * (height / 2);
    for (LONG row = 0; row < height; ++row)
        for (LONG x = 0; x < width; x += 2) {
            // Each step packs two pixels into four bytes: luma, U, luma, V. Both rows of a pair
            // take the same chroma row, as I420 has half the height there. For row 3 and x = 10 at
            // width 640, p is at byte (1920 + 10) * 2 = 3860 and c is 1 * 320 + 5 = 325.
            BYTE* p = out.data() + (size_t(row) * width + x) * 2;
            const size_t c = size_t(row / 2) * (width / 2) + x / 2;
            p[0] = planes[size_t(row) * width + x];
            p[1] = u[c];
            p[2] = planes[size_t(row) * width + x + 1];
            p[3] = v[c];
        }
    return out;
}

double MeanDifference(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
    // Pictures of different sizes, or empty ones, get the largest difference a byte can have. That
    // exceeds every tolerance in the table, and it avoids both reading past the shorter one and
    // dividing by zero.
    if (a.size() != b.size() || a.empty()) return 255;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

// A graph of one fake camera's filter, set to one of its capabilities,
// and a sink.
class CameraGraph {
public:
    // Builds the whole chain: binds the camera, adds both filters, sets the format and only then
    // connects the pins, so that the connection is made with the chosen format. Failures are
    // reported with EXPECT because GoogleTest's ASSERT macros return from the function and cannot
    // be used in a constructor.
    CameraGraph(const winport::v4l2::Device& device, const GUID& subtype, LONG width, LONG height, bool emulated) {
        EXPECT_EQ(winport::v4l2::BindCamera(device, IID_IBaseFilter, reinterpret_cast<void**>(camera_.Receive())),
                  S_OK);
        // The reference that comes with new is held until the destructor releases it, so Sink()
        // stays valid for as long as this object lives, whatever the graph does with its own
        // references.
        sink_ = new SampleSink();
        graph_ = Create<IGraphBuilder>(CLSID_FilterGraph);
        graph_->AddFilter(camera_.Get(), L"Camera");
        graph_->AddFilter(sink_, L"Sink");
        ComPtr<IPin> out, in;
        camera_->FindPin(L"Capture", out.Receive());
        sink_->FindPin(L"In", in.Receive());
        ComPtr<IAMStreamConfig> config = winport::QueryAs<IAMStreamConfig>(out.Get());
        bool found = false;
        const auto& caps = device.camera.capabilities;
        // The flag `emulated` takes part only in this check; SetFormat below is given the subtype
        // and the size alone. That is enough to pick the entry as long as no subtype is offered
        // twice at one size, which another test here holds to.
        for (size_t i = 0; i < caps.size(); ++i)
            if (caps[i].subtype == subtype && caps[i].width == width && caps[i].height == height &&
                device.sources[i].emulated == emulated)
                found = true;
        EXPECT_TRUE(found) << "no such capability";
        winport::MediaType type = winport::MakeVideoType(subtype, width, height, 333333);
        EXPECT_EQ(config->SetFormat(const_cast<AM_MEDIA_TYPE*>(&type.Get())), S_OK);
        EXPECT_EQ(graph_->Connect(out.Get(), in.Get()), S_OK);
        control_ = winport::QueryAs<IMediaControl>(graph_.Get());
        events_ = winport::QueryAs<IMediaEventEx>(graph_.Get());
    }
    ~CameraGraph() {
        // Stopping comes first, so that no picture is on its way to the sink while the graph is
        // taken apart. Tests that have stopped the graph themselves stop it a second time here.
        control_->Stop();
        graph_->RemoveFilter(camera_.Get());
        graph_->RemoveFilter(sink_);
        sink_->Release();
    }
    IMediaControl* Control() { return control_.Get(); }
    IMediaEventEx* Events() { return events_.Get(); }
    SampleSink* Sink() { return sink_; }

private:
    ComPtr<IBaseFilter> camera_;
    SampleSink* sink_ = nullptr;
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaEventEx> events_;
};

// The platform's debug output, for one test.
class DebugLines {
public:
    DebugLines() {
        // The callback holds a pointer to this object, so it has to be taken away in the
        // destructor before the text and the mutex are gone. The lock is there because lines may
        // be written by a streaming thread while the test reads them.
        winport::SetDebugOutputSink([this](const char* text) {
            std::lock_guard<std::mutex> lock(mutex_);
            text_ += text;
        });
    }
    ~DebugLines() { winport::SetDebugOutputSink(nullptr); }
    // Counts occurrences in the whole text, not lines. The search goes on one character after each
    // hit, so overlapping hits count too: "aa" is found twice in "aaa".
    int Count(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (size_t at = text_.find(part); at != std::string::npos; at = text_.find(part, at + 1)) ++n;
        return n;
    }
    std::string Text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::string text_;
};

// One row of the picture table: what the fake camera makes, and which of the resulting
// capabilities the graph is set to. When `emulated` is true, `subtype` differs from the camera's
// own `format`.
struct PictureCase {
    const char* name;
    FakeFormat format;
    bool streaming;
    GUID subtype;
    LONG width, height;
    bool emulated;     // libv4l2 converts the camera's own format into it
    // Zero asks for equality byte for byte; the test takes a separate branch for it, as a mean
    // below zero is impossible.
    double tolerance;  // mean difference per byte from the expected picture
};

class CameraPictures : public ::testing::TestWithParam<PictureCase> {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
};

// Every picture arrives as the camera made it, its rows read the device's
// step apart (the padding left behind), and with the driver's time.
TEST_P(CameraPictures, ArriveAsTheCameraMadeThemAtTheDriversTimes) {
    const PictureCase& c = GetParam();
    FakeCameraFolder folder;
    FakeCamera fake(folder.Path(), 0, FakeCameraSpec{"Pictures", "usb-pictures", {c.format}, c.streaming, 30});
    const std::vector<winport::v4l2::Device> cameras = winport::v4l2::ListCameras();
    ASSERT_EQ(cameras.size(), 1u);
    {
        // The graph lives only in this block, so the camera filter is gone before the fake camera
        // and its folder are, and before TearDown leaves COM.
        CameraGraph graph(cameras[0], c.subtype, c.width, c.height, c.emulated);
        ASSERT_EQ(graph.Control()->Run(), S_OK);
        ASSERT_TRUE(graph.Sink()->WaitFor(8));
        graph.Control()->Stop();
        // Both lists are taken after the stop, when neither is growing any more. Sample k is then
        // held against sent picture k, which works only if nothing was dropped in between: one
        // missing picture would shift all the later ones and fail their comparison.
        const std::vector<SampleSink::Sample> samples = graph.Sink()->Samples();
        const std::vector<fake_v4l2::SentPicture> sent = fake.Sent();
        ASSERT_GE(sent.size(), samples.size());
        ASSERT_LE(sent.size(), samples.size() + 1) << "at most the picture in hand at the stop is not delivered";
        for (size_t k = 0; k < samples.size(); ++k) {
            SCOPED_TRACE(k);
            const std::vector<BYTE> expected = Expected(c.subtype, c.width, c.height, sent[k].number);
            if (c.tolerance == 0) EXPECT_TRUE(samples[k].bytes == expected) << "picture " << sent[k].number;
            else EXPECT_LT(MeanDifference(samples[k].bytes, expected), c.tolerance) << "picture " << sent[k].number;
            // The driver counts microseconds and samples count units of 100 ns, hence the factor
            // of 10. A picture sent 33333 us after the first has to start at 333330. Pictures that
            // are read are held only to rising times.
            if (c.streaming) {
                // Streamed pictures carry the driver's time, from the first one.
                EXPECT_EQ(samples[k].start, (sent[k].microseconds - sent[0].microseconds) * 10);
            } else if (k > 0) {
                EXPECT_GT(samples[k].start, samples[k - 1].start);
            }
            // The end is the start plus the nominal interval, not the start of the next picture. A
            // sample starting at 333330 ends at 666663.
            EXPECT_EQ(samples[k].end, samples[k].start + 333333);
        }
    }
    // The device itself must have been set to the width asked for, also where libv4l2 converts the
    // pictures.
    EXPECT_EQ(fake.Format().width, uint32_t(c.width));
}

// Steps of 1 both ways, so every size within the limits is valid.
constexpr v4l2_frmsize_stepwise kContinuous{160, 1280, 1, 120, 720, 1};

// Rows taken in the camera's own format have a tolerance of 0, because copying must not change a
// byte. The converted rows need a margin: libv4l2 does those conversions, while Expected() uses
// other code.
const PictureCase kPictureCases[] = {
    {"YuyvStreamed", Discrete(V4L2_PIX_FMT_YUYV, {{640, 480}}), true, MEDIASUBTYPE_YUY2, 640, 480, false, 0},
    {"YuyvPadded", Discrete(V4L2_PIX_FMT_YUYV, {{640, 480}}, 64), true, MEDIASUBTYPE_YUY2, 640, 480, false, 0},
    {"YuyvRead", Discrete(V4L2_PIX_FMT_YUYV, {{320, 240}}, 32), false, MEDIASUBTYPE_YUY2, 320, 240, false, 0},
    {"I420Streamed", Range(V4L2_PIX_FMT_YUV420, kSteps), true, MEDIASUBTYPE_I420, 640, 360, false, 0},
    {"I420Padded", Range(V4L2_PIX_FMT_YUV420, kContinuous, 96), true, MEDIASUBTYPE_I420, 768, 432, false, 0},
    {"I420Read", Discrete(V4L2_PIX_FMT_YUV420, {{352, 288}}, 32), false, MEDIASUBTYPE_I420, 352, 288, false, 0},
    // libv4l2's conversions, colour for colour within a few steps (its YUYV
    // to RGB takes luma as full range: some 9 steps on these bands; rows
    // read at the wrong step would differ by tens).
    {"RgbFromPaddedYuyv", Discrete(V4L2_PIX_FMT_YUYV, {{640, 480}}, 64), true, MEDIASUBTYPE_RGB24, 640, 480, true, 12},
    {"RgbFromMotionJpeg", Discrete(V4L2_PIX_FMT_MJPEG, {{640, 480}}), true, MEDIASUBTYPE_RGB24, 640, 480, true, 8},
    {"I420FromPaddedYuyv", Discrete(V4L2_PIX_FMT_YUYV, {{320, 240}}, 32), true, MEDIASUBTYPE_I420, 320, 240, true, 3},
};

INSTANTIATE_TEST_SUITE_P(Formats, CameraPictures, ::testing::ValuesIn(kPictureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Motion JPEG comes as the camera compressed it: whole pictures, each its own size.
TEST(CameraMotionJpeg, ArrivesAsTheCameraCompressedIt) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        // The inner block releases the graph and its COM objects before CoUninitialize is called
        // below.
        FakeCameraFolder folder;
        FakeCamera fake(folder.Path(), 0,
                        FakeCameraSpec{"Jpeg", "usb-jpeg", {Discrete(V4L2_PIX_FMT_MJPEG, {{640, 360}})}, true, 30});
        const std::vector<winport::v4l2::Device> cameras = winport::v4l2::ListCameras();
        ASSERT_EQ(cameras.size(), 1u);
        CameraGraph graph(cameras[0], MEDIASUBTYPE_MJPG, 640, 360, false);
        ASSERT_EQ(graph.Control()->Run(), S_OK);
        ASSERT_TRUE(graph.Sink()->WaitFor(3));
        graph.Control()->Stop();
        for (const SampleSink::Sample& sample : graph.Sink()->Samples()) {
            ASSERT_GT(sample.bytes.size(), 4u);
            // A JPEG picture begins with the marker FF D8 and ends with FF D9. Checking the last
            // two bytes of the sample shows that its length is the picture's own: one cut short,
            // or one with the rest of a buffer behind it, would not end there.
            EXPECT_EQ(sample.bytes[0], 0xFF);
            EXPECT_EQ(sample.bytes[1], 0xD8);
            EXPECT_EQ(sample.bytes[sample.bytes.size() - 2], 0xFF);
            EXPECT_EQ(sample.bytes.back(), 0xD9);
        }
    }
    CoUninitialize();
}

// A camera for which libv4l2 would hand back only its conversions (here: one
// it believes mounted upside down) still streams the format chosen, its own
// YUYV taken as it comes.
// The shared memory in which libv4l2 keeps the controls of the camera it
// converts for (its card and bus in the name), removed with the test.
class Libv4l2Controls {
public:
    explicit Libv4l2Controls(std::string suffix) : suffix_(std::move(suffix)) {}
    ~Libv4l2Controls() {
        // With an error code passed in, a missing /dev/shm or a file that is already gone is
        // passed over without an exception from these calls.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
            const std::string name = entry.path().filename().string();
            // The name has to start with libv4l2's prefix and end with this camera's suffix, so
            // the controls of other cameras stay. The size is compared first because the
            // subtraction after it is unsigned and would wrap for a name shorter than the suffix.
            if (name.rfind("libv4l-", 0) == 0 && name.size() > suffix_.size() &&
                name.compare(name.size() - suffix_.size(), suffix_.size(), suffix_) == 0)
                std::filesystem::remove(entry.path(), ignored);
        }
    }

private:
    std::string suffix_;
};

TEST(CameraOwnFormat, IsTakenAsItComesWhateverLibv4l2WouldConvertItInto) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        // Declared first and so destroyed last: the shared memory is removed only after the graph
        // and the fake camera are gone.
        Libv4l2Controls controls(":usb-flip:Flipped");
        FakeCameraFolder folder;
        FakeCamera fake(folder.Path(), 0,
                        FakeCameraSpec{"Flipped", "usb-flip", {Discrete(V4L2_PIX_FMT_YUYV, {{640, 480}}, 64)}, true, 30});
        const std::vector<winport::v4l2::Device> cameras = winport::v4l2::ListCameras();
        ASSERT_EQ(cameras.size(), 1u);
        // Set after the cameras are listed and removed before the first assertion that can leave
        // the test. The results of Run and WaitFor are kept in variables for that reason: an early
        // return in between would leave the flags set for the tests that follow.
        setenv("LIBV4LCONTROL_FLAGS", "3", 1);  // flipped both ways: libv4l2 converts every picture
        CameraGraph graph(cameras[0], MEDIASUBTYPE_YUY2, 640, 480, false);
        const HRESULT ran = graph.Control()->Run();
        const bool arrived = ran == S_OK && graph.Sink()->WaitFor(3);
        unsetenv("LIBV4LCONTROL_FLAGS");
        ASSERT_EQ(ran, S_OK);
        ASSERT_TRUE(arrived);
        graph.Control()->Stop();
        const std::vector<fake_v4l2::SentPicture> sent = fake.Sent();
        const std::vector<SampleSink::Sample> samples = graph.Sink()->Samples();
        // Equality with the unflipped pattern shows that no conversion took place, and the format
        // check below that the device was really set to YUYV.
        EXPECT_TRUE(samples[0].bytes == Expected(MEDIASUBTYPE_YUY2, 640, 480, sent[0].number));
        EXPECT_EQ(fake.Format().pixelformat, uint32_t(V4L2_PIX_FMT_YUYV));
    }
    CoUninitialize();
}

// One healthy YUYV camera for each test, which then makes it fail in its own way, before the
// listing or after it.
class CameraTrouble : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
    FakeCameraFolder folder_;
    FakeCamera fake_{folder_.Path(), 0,
                     FakeCameraSpec{"Trouble", "usb-trouble", {Discrete(V4L2_PIX_FMT_YUYV, {{640, 480}})}, true, 30}};
    // Built after the camera and before the test body, so it catches what listing, starting and
    // streaming write. The tests count lines exactly, so an additional message that names the
    // device can break them.
    DebugLines log_;
};

// Unplugged while streaming: one EC_DEVICE_LOST, one line, nothing more
// delivered, a prompt stop, and no second start.
TEST_F(CameraTrouble, ADeviceGoneMidStreamIsLostOnce) {
    const std::vector<winport::v4l2::Device> cameras = winport::v4l2::ListCameras();
    ASSERT_EQ(cameras.size(), 1u);
    CameraGraph graph(cameras[0], MEDIASUBTYPE_YUY2, 640, 480, false);
    ASSERT_EQ(graph.Control()->Run(), S_OK);
    ASSERT_TRUE(graph.Sink()->WaitFor(3));
    // At least three pictures have arrived by now, so the loss comes in the middle of a running
    // stream and not at its start.
    fake_.Pull();
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    ASSERT_EQ(graph.Events()->GetEvent(&code, &param1, &param2, 5000), S_OK);
    EXPECT_EQ(code, EC_DEVICE_LOST);
    graph.Events()->FreeEventParams(code, param1, param2);
    // The counts must be equal, not just close: a picture sent before the pull must not be lost
    // along with the device.
    EXPECT_EQ(graph.Sink()->Samples().size(), fake_.SentCount());
    EXPECT_EQ(log_.Count("the camera is gone"), 1) << log_.Text();
    // The node's name may appear once in the whole log. Together with the check above, no other
    // line about this device is allowed.
    EXPECT_EQ(log_.Count(fake_.Node()), 1) << log_.Text();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(graph.Control()->Stop(), S_OK);
    // A hang, not a pace: a loaded machine may take its time.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20)) << "Stop does not hang";
    // Starting again has to fail at once with the device's error. The wait of 200 ms after it ends
    // in E_ABORT, meaning no event came, so the failed start must not report the loss a second
    // time.
    EXPECT_EQ(graph.Control()->Run(), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(graph.Events()->GetEvent(&code, &param1, &param2, 200), E_ABORT) << "lost once: " << code;
    EXPECT_EQ(log_.Count("the camera is gone"), 1) << log_.Text();
}

TEST_F(CameraTrouble, ACameraInUseByAnotherProgramIsLoggedAsBusy) {
    const std::vector<winport::v4l2::Device> cameras = winport::v4l2::ListCameras();
    ASSERT_EQ(cameras.size(), 1u);
    // Set after the listing, which must still find the camera. Connecting in CameraGraph must
    // succeed as well; the error is expected from Run, where the format is set on the device.
    fake_.AnswerBusy(true);
    CameraGraph graph(cameras[0], MEDIASUBTYPE_YUY2, 640, 480, false);
    EXPECT_EQ(graph.Control()->Run(), HRESULT_FROM_WIN32(ERROR_BUSY));
    EXPECT_EQ(log_.Count(fake_.Node() + " VIDIOC_S_FMT: the camera is in use by another program"), 1) << log_.Text();
    // A busy camera and a refused format both show up when the format is set, so the log must name
    // only the first.
    EXPECT_EQ(log_.Count("refused the format"), 0) << log_.Text();
    graph.Control()->Stop();
    // Free again: it streams.
    fake_.AnswerBusy(false);
    // The same graph is started again without being rebuilt, so a failed start has to leave the
    // filter in a state from which it can run.
    EXPECT_EQ(graph.Control()->Run(), S_OK);
    EXPECT_TRUE(graph.Sink()->WaitFor(2));
}

// What the device answers is checked before a byte of a picture is read:
// pictures shorter than the format fills are dropped, and rows too short for
// the width refuse the format.
TEST_F(CameraTrouble, PicturesShortOfTheirFormatAreDroppedUnread) {
    const std::vector<winport::v4l2::Device> cameras = winport::v4l2::ListCameras();
    ASSERT_EQ(cameras.size(), 1u);
    fake_.CutPictures(true);
    CameraGraph graph(cameras[0], MEDIASUBTYPE_YUY2, 640, 480, false);
    ASSERT_EQ(graph.Control()->Run(), S_OK);
    // Waits for the camera to send, since nothing is supposed to reach the sink whose count the
    // other tests wait on.
    for (int waited = 0; waited < 10000 && fake_.SentCount() < 4; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(fake_.SentCount(), 4u);
    EXPECT_TRUE(graph.Sink()->Samples().empty());
    // A full picture has 640 * 480 * 2 = 614400 bytes, and the cut ones half of that. At least
    // four were sent by now but the line is expected once, so repeated drops must not fill the
    // log.
    EXPECT_EQ(log_.Count(fake_.Node() + " dropped a picture of 307200 bytes (the format fills 614400"), 1)
        << log_.Text();
    // Changed while the graph runs: the stream has to recover by itself, without a stop and a new
    // start.
    fake_.CutPictures(false);
    EXPECT_TRUE(graph.Sink()->WaitFor(2)) << "whole pictures go through again";
}

TEST_F(CameraTrouble, RowsTooShortForTheWidthRefuseTheFormat) {
    const std::vector<winport::v4l2::Device> cameras = winport::v4l2::ListCameras();
    ASSERT_EQ(cameras.size(), 1u);
    // A YUYV row of 640 pixels needs 1280 bytes and the device answers with 640. The size and the
    // pixel format in the answer are right, so only a check of the row length can catch this, and
    // Run must fail before any picture is sent.
    fake_.AnswerShortRows(true);
    CameraGraph graph(cameras[0], MEDIASUBTYPE_YUY2, 640, 480, false);
    EXPECT_EQ(graph.Control()->Run(), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(log_.Count(fake_.Node() +
                         " refused the format: asked 640x480 YUYV, got 640x480 YUYV in rows of 640 bytes"),
              1)
        << log_.Text();
    EXPECT_EQ(fake_.SentCount(), 0u);
}

TEST_F(CameraTrouble, ACameraThisUserMayNotOpenIsLoggedAsSuchAndNotListed) {
    // Set before the listing this time, because listing already has to open the node. A camera
    // that cannot be opened is left out and logged, and the call returns the list without it.
    fake_.RefuseOpen(EACCES);
    EXPECT_TRUE(winport::v4l2::ListCameras().empty());
    EXPECT_EQ(log_.Count(fake_.Node() + " open: this user may not use the camera"), 1) << log_.Text();
}

// The formats taken with a swap: YVU420 (chroma planes the other way round)
// and RGB24 in red, green, blue order, both with padded rows.
TEST(PictureLayout, SwappedFormatsArriveInThePlatformsOrder) {
    using winport::v4l2::CopyPicture;
    using winport::v4l2::DeviceLayout;
    constexpr LONG w = 4, h = 2;
    // YVU420, rows of 6 (chroma rows of 3): Y 1..8, V 20 21, U 30 31.
    const std::vector<BYTE> yvu = {1, 2, 3, 4, 0xEE, 0xEE, 5, 6, 7, 8, 0xEE, 0xEE, 20, 21, 0xEE, 30, 31, 0xEE};
    std::vector<BYTE> i420(12);
    // The rows of 6 and the total of 18 follow from the bytes above: 2 * 6 for luma, then one
    // chroma row of 3 for each of V and U. Without the padding 8 + 2 + 2 = 12 bytes are left, the
    // value the copy returns.
    const DeviceLayout planar{V4L2_PIX_FMT_YVU420, w, h, 6, 18};
    ASSERT_EQ(CopyPicture(planar, yvu.data(), yvu.size(), MEDIASUBTYPE_I420, false, i420.data(), i420.size()), 12u);
    // U comes before V in I420, so 30 31 has to stand ahead of 20 21.
    EXPECT_EQ(i420, (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8, 30, 31, 20, 21}));
    // One byte less than the layout needs gives 0, even though the missing byte would only be
    // padding.
    EXPECT_EQ(CopyPicture(planar, yvu.data(), yvu.size() - 1, MEDIASUBTYPE_I420, false, i420.data(), i420.size()), 0u)
        << "a picture short of its planes";
    // RGB24 (red first), rows of 14; to bottom-up blue, green, red rows of 12.
    std::vector<BYTE> rgb(28, 0xEE);
    // Each byte tells where it came from: row 1, x 2, component 0 holds 120. The largest value is
    // 132, so all fit in a byte, and the padding keeps 0xEE, which is none of them.
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) rgb[size_t(row * 14 + x * 3 + c)] = BYTE(100 * row + 10 * x + c);
    std::vector<BYTE> bitmap(24);
    const DeviceLayout packed{V4L2_PIX_FMT_RGB24, w, h, 14, 28};
    ASSERT_EQ(CopyPicture(packed, rgb.data(), rgb.size(), MEDIASUBTYPE_RGB24, true, bitmap.data(), bitmap.size()), 24u);
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 4; ++x) {
            // Row 0 of the device is the last row of the bitmap. Its pixel x = 1 holds 10, 11, 12
            // in red, green, blue order and lands at byte 12 + 3 = 15 as 12, 11, 10.
            const size_t at = size_t((1 - row) * 12 + x * 3);  // bottom-up
            EXPECT_EQ(bitmap[at], BYTE(100 * row + 10 * x + 2)) << row << "," << x << ": blue first";
            EXPECT_EQ(bitmap[at + 1], BYTE(100 * row + 10 * x + 1));
            EXPECT_EQ(bitmap[at + 2], BYTE(100 * row + 10 * x));
        }
}

TEST(DeviceFrames, ANodeThatIsNotThereIsGoneAtStart) {
    // The device is put together by hand, with one capability and its matching source, because a
    // listing would not turn up a node that does not exist.
    winport::v4l2::Device device;
    device.node = "/dev/video-not-here";
    device.camera.capabilities = {{MEDIASUBTYPE_YUY2, 640, 480, 333333, {333333}}};
    device.sources = {{V4L2_PIX_FMT_YUYV, false}};
    winport::v4l2::DeviceFrames frames(device);
    // Present() is true although the node was never there: building the object does not look for
    // it. Only the failed Start below turns the answer to false.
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
    // Stays true even after the pictures run out, so the camera filter has to learn of the loss
    // from the error that Fill returns.
    bool Present() override { return true; }
    HRESULT Start(const AM_MEDIA_TYPE&, REFERENCE_TIME) override {
        ++starts;
        return S_OK;
    }
    void Stop() override { ++stops; }
    HRESULT Fill(IMediaSample* sample, const AM_MEDIA_TYPE& type, int64_t) override {
        // The count is tested before it goes down, so 3 gives three good pictures and the fourth
        // call fails. The counter is atomic, as are the two above, because the stream may run on a
        // thread other than the test's.
        if (left_-- <= 0) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
        const VIDEOINFOHEADER* vih = winport::VideoInfo(type);
        // Only the length is set and the bytes are left as they are; the sink in this test counts
        // samples and does not look into them.
        return sample->SetActualDataLength(
            LONG(winport::ImageBytes(type.subtype, vih->bmiHeader.biWidth, vih->bmiHeader.biHeight)));
    }
    // 20000 units of 100 ns are 2 ms, far shorter than the 333333 of the media type, so the stream
    // gets to its end quickly.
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
        // The filter takes over the frames in the next statement. This plain pointer is kept for
        // reading the counters and is valid only while the filter lives, so it is not used after
        // the releases below.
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
        // The event names the filter that lost its device. The cast goes through IBaseFilter to
        // choose one IUnknown among the filter's bases; the comparison is of plain addresses, so
        // another route could give a different value for the same object.
        EXPECT_EQ(param1, reinterpret_cast<LONG_PTR>(static_cast<IUnknown*>(static_cast<IBaseFilter*>(source))));
        events->FreeEventParams(code, param1, param2);
        EXPECT_EQ(sink->received, 3) << "every picture before the loss, none after";
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(control->Stop(), S_OK);
        // A hang, not a pace: a loaded machine may take its time.
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20)) << "Stop does not hang";
        // Exactly one stop for the one start: the loss and the graph's Stop together must not
        // close the device twice.
        EXPECT_EQ(seen->stops, 1) << "the device is closed when the stream stops";
        // The filters were made with new, so besides leaving the graph each needs its own Release
        // for the reference the test holds.
        graph->RemoveFilter(source);
        graph->RemoveFilter(sink);
        source->Release();
        sink->Release();
    }
    CoUninitialize();
}

}  // namespace
