/*
 * Checks how simulated cameras, microphones, loudspeakers and a display are described in text, and
 * how they then appear through the device enumerator and the display settings. The SimWorld tests
 * parse text straight into a local World or load it through ORVANE_DEVICES and GetWorld. The
 * DeviceEnumeratorTest tests build a World, install it with SetWorld before enumerating, and go
 * from category to moniker to property bag or filter. The installed world and the queued faults
 * are shared by the whole process, so the fixture's TearDown clears both.
 */
#include "device/common/graph_routines.h"
#include "winport/devenum.h"
#include "winport/media_type.h"
#include "winport/sim/camera_filter.h"
#include "winport/sim/faults.h"
#include "winport/sim/world.h"
#include "winport/user.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

using winport::ComPtr;

TEST(SimWorld, DefaultWorldHasAWebcamAMicrophoneAndALoudspeaker) {
    winport::sim::World world = winport::sim::DefaultWorld();
    ASSERT_EQ(world.cameras.size(), 1u);
    ASSERT_EQ(world.microphones.size(), 1u);
    ASSERT_EQ(world.loudspeakers.size(), 1u);
    EXPECT_FALSE(world.loudspeakers[0].endpointId.empty());
    // Intervals are in units of 100 ns, so 30 frames a second is 10000000 / 30 = 333333. The
    // capability may stand anywhere in the list.
    bool hd30 = false;
    for (const auto& cap : world.cameras[0].capabilities)
        hd30 |= cap.width == 1280 && cap.height == 720 && cap.frameInterval == 333333 && cap.subtype == MEDIASUBTYPE_YUY2;
    EXPECT_TRUE(hd30);
}

// A format line belongs to the camera line above it, and # starts a comment except inside quotes,
// as the device path shows.
TEST(SimWorld, ParsesTheDeviceFile) {
    const char* text =
        "# devices\n"
        "camera name=\"Desk Cam\" path=\"\\\\?\\usb#desk\"\n"
        "format subtype=YUY2 size=640x480 fps=30 rates=30,15  # comment\n"
        "format subtype=MJPG size=1280x720 interval=400000\n"
        "microphone name=\"Headset Mic\" id={A} signal=tone frequency=500 level=0.25\n"
        "speaker name=\"Headset\" id={B} drift=-42.5\n"
        "display size=1366x768\n";
    winport::sim::World world;
    std::string error;
    ASSERT_TRUE(winport::sim::ParseWorld(text, &world, &error)) << error;
    ASSERT_EQ(world.cameras.size(), 1u);
    EXPECT_EQ(world.cameras[0].friendlyName, L"Desk Cam");
    // Backslashes are plain characters to the parser. The doubled ones in the text above are only
    // C++ escapes, the same as here.
    EXPECT_EQ(world.cameras[0].devicePath, L"\\\\?\\usb#desk");
    // A key that is left out gives an empty string and is not an error.
    EXPECT_TRUE(world.cameras[0].description.empty());
    ASSERT_EQ(world.cameras[0].capabilities.size(), 2u);
    // Rates become intervals rounded to the nearest unit: 10000000 / 15 = 666666.67 gives 666667,
    // where cutting off would give 666666.
    EXPECT_EQ(world.cameras[0].capabilities[0].frameRateIntervals, (std::vector<LONGLONG>{333333, 666667}));
    // interval= is taken as it stands, without going through a frame rate.
    EXPECT_EQ(world.cameras[0].capabilities[1].frameInterval, 400000);
    ASSERT_EQ(world.microphones.size(), 1u);
    EXPECT_EQ(world.microphones[0].signal, winport::sim::Signal::Tone);
    EXPECT_EQ(world.microphones[0].frequency, 500);
    EXPECT_EQ(world.loudspeakers[0].endpointId, L"{B}");
    // -42.5 has an exact binary form, so an exact comparison holds.
    EXPECT_EQ(world.loudspeakers[0].driftPpm, -42.5);
    EXPECT_EQ(world.display.width, 1366u);
    EXPECT_EQ(world.display.height, 768u);
    // Parsing fills only the World it is given. The default display keeps its own size.
    EXPECT_EQ(winport::sim::DefaultWorld().display.width, 1920u);
}

TEST(SimWorld, FormatLinesTakeEveryPixelFormatACameraSends) {
    // interval is what fps= or interval= should give, and rates is what rates= should give, empty
    // when the key is missing.
    struct Case {
        const char* line;
        GUID subtype;
        LONG width, height;
        REFERENCE_TIME interval;
        std::vector<LONGLONG> rates;
    };
    // The rates keep the order of the line and need not contain the main rate, as with fps=30
    // rates=15,5. An explicit interval=333334 stays beside the 333333 computed from rates=30, so
    // neither is adjusted to the other.
    const Case cases[] = {
        {"format subtype=YUY2 size=640x480 fps=30 rates=15,5", MEDIASUBTYPE_YUY2, 640, 480, 333333, {666667, 2000000}},
        {"format subtype=I420 size=1366x768 fps=25", MEDIASUBTYPE_I420, 1366, 768, 400000, {}},
        {"format subtype=IYUV size=854x480 interval=333334 rates=30", MEDIASUBTYPE_IYUV, 854, 480, 333334, {333333}},
        {"format subtype=RGB24 size=320x240 fps=15", MEDIASUBTYPE_RGB24, 320, 240, 666667, {}},
        {"format subtype=MJPG size=1920x1080 fps=30 rates=30,60", MEDIASUBTYPE_MJPG, 1920, 1080, 333333, {333333, 166667}},
    };
    for (const Case& c : cases) {
        winport::sim::World world;
        std::string error;
        // The camera line goes in front because a format without a camera is refused.
        ASSERT_TRUE(winport::sim::ParseWorld(std::string("camera name=C\n") + c.line, &world, &error)) << c.line << ": " << error;
        ASSERT_EQ(world.cameras.at(0).capabilities.size(), 1u) << c.line;
        const winport::sim::CameraCapability& cap = world.cameras[0].capabilities[0];
        EXPECT_EQ(cap.subtype, c.subtype) << c.line;
        EXPECT_EQ(cap.width, c.width) << c.line;
        EXPECT_EQ(cap.height, c.height) << c.line;
        EXPECT_EQ(cap.frameInterval, c.interval) << c.line;
        EXPECT_EQ(cap.frameRateIntervals, c.rates) << c.line;
    }
}

// Lines are counted from 1, and the whole message is compared, so a change of wording in the
// parser has to be made here too.
TEST(SimWorld, RefusesBadLinesNamingTheLine) {
    // Some values are picked for how they would convert. A rate of 1e-300 gives an interval too
    // large for 64 bits, and 1e300 gives one that rounds to 0. 4294967297 is 2^32 + 1 and would
    // become 1 if cut to 32 bits. nan compares false with both limits of a range. In size=0x768
    // the width is zero; it is not a hexadecimal number.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"format subtype=YUY2 size=1x1\n", "line 1: format before any camera"},
        {"camera name=C\nformat subtype=NV21 size=2x2\n", "line 2: unknown subtype 'NV21'"},
        {"camera name=C\nformat subtype=YUY2 size=2by2\n", "line 2: size must be WIDTHxHEIGHT"},
        {"microphone name=M signal=wav\n", "line 1: signal=wav needs file="},
        {"camera name=\"C\n", "line 1: unterminated quote"},
        {"projector name=P\n", "line 1: unknown keyword 'projector'"},
        {"display size=0x768\n", "line 1: size must be WIDTHxHEIGHT"},
        // Values that would not convert to an interval or a size.
        {"camera name=C\nformat subtype=YUY2 size=2x2 fps=1e-300\n", "line 2: bad fps"},
        {"camera name=C\nformat subtype=YUY2 size=2x2 fps=inf\n", "line 2: bad fps"},
        {"camera name=C\nformat subtype=YUY2 size=2x2 fps=1e300\n", "line 2: bad fps"},
        {"camera name=C\nformat subtype=YUY2 size=2x2 fps=30 rates=30,1e-300\n", "line 2: bad rate '1e-300'"},
        {"camera name=C\nformat subtype=YUY2 size=2x2 interval=99999999999999999999\n", "line 2: bad interval"},
        {"camera name=C\nformat subtype=YUY2 size=2x2 interval=-333333\n", "line 2: bad interval"},
        {"camera name=C\nformat subtype=YUY2 size=99999999999x2\n", "line 2: size must be WIDTHxHEIGHT"},
        {"display size=1920x4294967297\n", "line 1: size must be WIDTHxHEIGHT"},
        {"speaker name=S drift=fast\n", "line 1: drift must be -1000 to 1000 (ppm)"},
        {"speaker name=S drift=5000\n", "line 1: drift must be -1000 to 1000 (ppm)"},
        {"speaker name=S drift=nan\n", "line 1: drift must be -1000 to 1000 (ppm)"},
    };
    for (const Case& c : cases) {
        winport::sim::World world;
        std::string error;
        EXPECT_FALSE(winport::sim::ParseWorld(c.text, &world, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(SimWorld, ReadsTheFileNamedInTheEnvironment) {
    std::string path = ::testing::TempDir() + "orvane_devices.txt";
    // The unnamed stream is closed at the end of the statement, so the file is complete before it
    // is read.
    std::ofstream(path) << "camera name=\"File Cam\"\nformat subtype=RGB24 size=320x240\ndisplay size=1366x768\n";
    setenv("ORVANE_DEVICES", path.c_str(), 1);
    // ResetWorld follows each change of the variable, here and after unsetenv, so that the next
    // GetWorld goes by the new setting.
    winport::sim::ResetWorld();
    winport::sim::World world = winport::sim::GetWorld();
    ASSERT_EQ(world.cameras.size(), 1u);
    EXPECT_EQ(world.cameras[0].friendlyName, L"File Cam");
    // The file replaces the default world and does not add to it: it names no microphone, so there
    // is none.
    EXPECT_TRUE(world.microphones.empty());
    DEVMODEW mode{};
    // The display size has to reach the Windows call too, not just the World structure.
    ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(mode.dmPelsWidth, 1366u);
    EXPECT_EQ(mode.dmPelsHeight, 768u);
    unsetenv("ORVANE_DEVICES");
    winport::sim::ResetWorld();
    EXPECT_EQ(winport::sim::GetWorld().microphones.size(), 1u) << "back to the default world";
    ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(mode.dmPelsWidth, 1920u);
    std::remove(path.c_str());
}

// Opens COM for each test and holds the steps from a category to a device's properties.
class DeviceEnumeratorTest : public ::testing::Test {
protected:
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override {
        // A fault that was queued but not used up would otherwise strike a call in a later test.
        winport::sim::ClearFaults();
        winport::sim::ResetWorld();
        CoUninitialize();
    }
    // Returns the enumerator, or a null pointer when the category is empty. In that case the
    // caller passes S_FALSE as the expected result.
    ComPtr<IEnumMoniker> Enumerate(REFCLSID category, HRESULT expected = S_OK) {
        ComPtr<ICreateDevEnum> devices;
        EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                   reinterpret_cast<void**>(devices.Receive())),
                  S_OK);
        ComPtr<IEnumMoniker> monikers;
        EXPECT_EQ(devices->CreateClassEnumerator(category, monikers.Receive(), 0), expected);
        return monikers;
    }
    // Gives back the first failing result, from the binding or from the read, and leaves *value
    // alone then. A test can so tell a missing property from a refused bag.
    static HRESULT ReadProperty(IMoniker* moniker, const wchar_t* name, std::wstring* value) {
        ComPtr<IPropertyBag> bag;
        HRESULT hr = moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(bag.Receive()));
        if (FAILED(hr)) return hr;
        VARIANT v;
        // Makes the VARIANT empty, so that VariantClear below is valid even when Read fails and
        // stores nothing.
        VariantInit(&v);
        hr = bag->Read(name, &v, nullptr);
        // The text is copied before VariantClear frees the string it comes from.
        if (SUCCEEDED(hr)) *value = v.bstrVal;
        VariantClear(&v);
        return hr;
    }
};

// Cam A has a path but no description and Cam B the reverse. An empty field must read as a missing
// property, E_FAIL, and not as an empty string.
TEST_F(DeviceEnumeratorTest, PropertyBagsHoldWhatTheDeviceHas) {
    winport::sim::World world;
    world.cameras.push_back({L"Cam A", L"\\\\?\\a", L"", {{MEDIASUBTYPE_RGB24, 8, 8, 333333, {}}}, true});
    world.cameras.push_back({L"Cam B", L"", L"Back camera", {{MEDIASUBTYPE_RGB24, 8, 8, 333333, {}}}, true});
    winport::sim::SetWorld(world);
    ComPtr<IEnumMoniker> monikers = Enumerate(CLSID_VideoInputDeviceCategory);
    IMoniker* m[3] = {};
    ULONG fetched = 0;
    // Asking for three when there are two gives S_FALSE together with the two that exist, so
    // fetched is what counts.
    ASSERT_EQ(monikers->Next(3, m, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    std::wstring value;
    EXPECT_EQ(ReadProperty(m[0], L"DevicePath", &value), S_OK);
    EXPECT_EQ(value, L"\\\\?\\a");
    EXPECT_EQ(ReadProperty(m[0], L"Description", &value), E_FAIL);
    EXPECT_EQ(ReadProperty(m[1], L"DevicePath", &value), E_FAIL);
    EXPECT_EQ(ReadProperty(m[1], L"Description", &value), S_OK);
    EXPECT_EQ(value, L"Back camera");
    // The fault hits one call only: the first read fails in BindToStorage, and the same read right
    // after it succeeds.
    winport::sim::FailNext("IMoniker::BindToStorage", E_ACCESSDENIED);
    EXPECT_EQ(ReadProperty(m[1], L"FriendlyName", &value), E_ACCESSDENIED);
    EXPECT_EQ(ReadProperty(m[1], L"FriendlyName", &value), S_OK);
    EXPECT_EQ(value, L"Cam B");
    // Next hands out references that the caller must release. m[2] was never filled and is left
    // out.
    for (IMoniker* p : {m[0], m[1]}) p->Release();
}

// S_FALSE passes a SUCCEEDED check, so code that enumerates must compare with S_OK or test the
// pointer before using it.
TEST_F(DeviceEnumeratorTest, AnEmptyCategoryAnswersFalseWithoutEnumerator) {
    winport::sim::SetWorld({});
    EXPECT_FALSE(Enumerate(CLSID_AudioInputDeviceCategory, S_FALSE));
    EXPECT_FALSE(Enumerate(CLSID_VideoInputDeviceCategory, S_FALSE));
}

TEST_F(DeviceEnumeratorTest, CameraStreamConfigAndFrameRateLists) {
    winport::sim::World world;
    // The default interval, 666666, is neither the smallest nor the first of its list, so the
    // checks below can tell default, list and minimum apart.
    world.cameras.push_back({L"Cam", L"p", L"",
                             {{MEDIASUBTYPE_YUY2, 640, 480, 666666, {333334, 666666, 1000000}},
                              {MEDIASUBTYPE_MJPG, 1280, 720, 333333, {}}},
                             true});
    winport::sim::SetWorld(world);
    ComPtr<IEnumMoniker> monikers = Enumerate(CLSID_VideoInputDeviceCategory);
    ComPtr<IMoniker> moniker;
    ASSERT_EQ(monikers->Next(1, moniker.Receive(), nullptr), S_OK);
    ComPtr<IBaseFilter> camera;
    ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(camera.Receive())), S_OK);
    // The pin comes back as a plain pointer with a reference, which the Release at the end of the
    // test gives up.
    IPin* pin = GetFirstPin(camera.Get(), PINDIR_OUTPUT);
    ComPtr<IAMStreamConfig> config = winport::QueryAs<IAMStreamConfig>(pin);
    ComPtr<IAMVideoControl> control = winport::QueryAs<IAMVideoControl>(camera.Get());
    ASSERT_TRUE(config && control);

    LONG count = 0;
    LONGLONG* intervals = nullptr;
    // The index picks the capability, and the size must match it: 320x240 against capability 0 is
    // refused below.
    ASSERT_EQ(control->GetFrameRateList(pin, 0, SIZE{640, 480}, &count, &intervals), S_OK);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(intervals[0], 333334);
    // The list is allocated for the caller, who frees it with the COM allocator.
    CoTaskMemFree(intervals);
    EXPECT_EQ(control->GetFrameRateList(pin, 0, SIZE{320, 240}, &count, &intervals), E_INVALIDARG);
    // A capability without a list answers S_OK with a count of 0, so success alone does not mean
    // there are intervals to read.
    EXPECT_EQ(control->GetFrameRateList(pin, 1, SIZE{1280, 720}, &count, &intervals), S_OK);
    EXPECT_EQ(count, 0);

    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    ASSERT_EQ(config->GetStreamCaps(0, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    // The minimum is the shortest interval of the list, 333334, not the default of 666666.
    EXPECT_EQ(caps.MinFrameInterval, 333334);
    // 400000 is not in the list but lies between its ends, 333334 and 1000000, and is accepted.
    winport::VideoInfo(*mt)->AvgTimePerFrame = 400000;
    EXPECT_EQ(config->SetFormat(mt), S_OK);
    DeleteMediaType(mt);
    // Reads the format back from the pin as a new block, which shows that SetFormat took effect
    // and did not only answer S_OK.
    ASSERT_EQ(config->GetFormat(&mt), S_OK);
    EXPECT_EQ(winport::VideoInfo(*mt)->AvgTimePerFrame, 400000);
    winport::VideoInfo(*mt)->bmiHeader.biWidth = 800;  // no such capability
    EXPECT_EQ(config->SetFormat(mt), VFW_E_INVALIDMEDIATYPE);
    DeleteMediaType(mt);
    // Two capabilities have indexes 0 and 1, so 2 is past the end. S_FALSE ends a loop over them
    // without being an error.
    EXPECT_EQ(config->GetStreamCaps(2, &mt, reinterpret_cast<BYTE*>(&caps)), S_FALSE);
    pin->Release();
}

TEST_F(DeviceEnumeratorTest, PullingACameraUnplugsOnlyThatOneAndPluggingListsItAgain) {
    winport::sim::World world;
    world.cameras.push_back({L"Front", L"front", L"", {{MEDIASUBTYPE_RGB24, 8, 8, 333333, {}}}, true});
    world.cameras.push_back({L"Back", L"back", L"", {{MEDIASUBTYPE_RGB24, 8, 8, 333333, {}}}, true});
    winport::sim::SetWorld(world);
    // An unknown name pulls nothing and answers false, so both cameras are still there for the
    // next step.
    EXPECT_FALSE(winport::sim::PullCamera(L"Side"));
    ASSERT_TRUE(winport::sim::PullCamera(L"Front"));
    ComPtr<IMoniker> moniker;
    // Enumerated after the pull, so the list must already be without Front.
    ComPtr<IEnumMoniker> monikers = Enumerate(CLSID_VideoInputDeviceCategory);
    ASSERT_EQ(monikers->Next(1, moniker.Receive(), nullptr), S_OK);
    std::wstring name;
    ASSERT_EQ(ReadProperty(moniker.Get(), L"FriendlyName", &name), S_OK);
    EXPECT_EQ(name, L"Back");
    // Lets go of the first moniker before the pointer receives again.
    moniker.Reset();
    EXPECT_EQ(monikers->Next(1, moniker.Receive(), nullptr), S_FALSE) << "one camera left";

    // The test's own World still holds Front, since pulling changed only the installed one. The
    // camera returns at the end of the list, so the order is now Back, Front.
    winport::sim::PlugCamera(world.cameras[0]);
    ASSERT_EQ(winport::sim::GetWorld().cameras.size(), 2u);
    EXPECT_EQ(winport::sim::GetWorld().cameras[1].friendlyName, L"Front");
}

TEST_F(DeviceEnumeratorTest, ACameraWithoutVideoControlDoesNotOfferIt) {
    winport::sim::World world;
    // The last field, false here, takes the video control interface away from the filter. The
    // other tests set it to true.
    world.cameras.push_back({L"Cam", L"p", L"", {{MEDIASUBTYPE_RGB24, 8, 8, 333333, {}}}, false});
    winport::sim::SetWorld(world);
    ComPtr<IMoniker> moniker;
    // The unnamed enumerator lives until the end of the statement, long enough for Next. The
    // moniker holds its own reference.
    ASSERT_EQ(Enumerate(CLSID_VideoInputDeviceCategory)->Next(1, moniker.Receive(), nullptr), S_OK);
    ComPtr<IBaseFilter> camera;
    ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(camera.Receive())), S_OK);
    EXPECT_FALSE(winport::QueryAs<IAMVideoControl>(camera.Get()));
    // The filter does offer IBaseFilter, so the null result can come only from the queued fault.
    // QueryAs reports a failed query as a null pointer, without the error code.
    winport::sim::FailNext("QueryInterface(IBaseFilter)", E_OUTOFMEMORY);
    EXPECT_FALSE(winport::QueryAs<IBaseFilter>(camera.Get())) << "interface queries fail on request";
}

}  // namespace
