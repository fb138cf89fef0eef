// A microphone graph as the audio capture builds one: the capture filter
// set to the codec's PCM format with one-frame buffers, a Sample Grabber for
// any wave audio, a Null Renderer.
#include "device/common/graph_routines.h"
#include "tests/winport/test_filters.h"
#include "winport/devenum.h"
#include "winport/sim/world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using testing_filters::Create;
using testing_filters::RecordingCallback;
using winport::ComPtr;

// Largest magnitude among 16-bit samples. Each is copied out because a byte buffer promises no
// alignment, and widened to int first so that -32768 gives 32768. A single byte left at the end is
// ignored, and an empty buffer gives 0.
int Peak(const std::vector<BYTE>& bytes) {
    int peak = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        int16_t v;
        std::memcpy(&v, &bytes[i], 2);
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    return peak;
}

class MicrophoneGraphTest : public ::testing::Test {
protected:
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override {
        winport::sim::ResetWorld();
        CoUninitialize();
    }

    // Must run before Build, which looks the device up. The object count is taken after the world
    // is set, so whatever the world itself holds is part of the baseline.
    void UseMicrophone(winport::sim::Microphone mic) {
        winport::sim::World world;
        world.microphones.push_back(std::move(mic));
        winport::sim::SetWorld(world);
        objects_ = winport::LiveObjectCount();
    }

    void Build(RecordingCallback* callback) {
        graph_ = Create<IGraphBuilder>(CLSID_FilterGraph);
        builder_ = Create<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
        ASSERT_EQ(builder_->SetFiltergraph(graph_.Get()), S_OK);
        control_ = winport::QueryAs<IMediaControl>(graph_.Get());

        auto devices = Create<ICreateDevEnum>(CLSID_SystemDeviceEnum);
        ComPtr<IEnumMoniker> monikers;
        ASSERT_EQ(devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, monikers.Receive(), 0), S_OK);
        ComPtr<IMoniker> moniker;
        // The world has a single microphone, so the first moniker is the one under test.
        ASSERT_EQ(monikers->Next(1, moniker.Receive(), nullptr), S_OK);
        ComPtr<IPropertyBag> bag;
        ASSERT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(bag.Receive())), S_OK);
        VARIANT name;
        VariantInit(&name);
        ASSERT_EQ(bag->Read(L"FriendlyName", &name, nullptr), S_OK);
        // The name is copied before VariantClear frees the string it points to.
        friendlyName_ = name.bstrVal;
        VariantClear(&name);
        ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(capture_.Receive())), S_OK);

        ComPtr<IPin> pin;
        ASSERT_EQ(capture_->FindPin(L"Capture", pin.Receive()), S_OK);
        ASSERT_EQ(graph_->AddFilter(capture_.Get(), L"Capture Filter"), S_OK);
        ComPtr<IAMStreamConfig> config;
        ASSERT_EQ(builder_->FindInterface(&PIN_CATEGORY_CAPTURE, nullptr, capture_.Get(), IID_IAMStreamConfig,
                                          reinterpret_cast<void**>(config.Receive())),
                  S_OK);
        AM_MEDIA_TYPE* mt = nullptr;
        ASSERT_EQ(config->GetFormat(&mt), S_OK);
        auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat);
        // The five fields have to agree: 1 channel of 16 bits makes a block of 2 bytes, and 16000
        // blocks a second make 32000 bytes.
        wfx->nChannels = 1;
        wfx->wBitsPerSample = 16;
        wfx->nSamplesPerSec = 16000;
        wfx->nBlockAlign = 2;
        wfx->nAvgBytesPerSec = 32000;
        // Not a fatal check, so that the media type allocated by GetFormat is freed even when the
        // format is refused.
        EXPECT_EQ(config->SetFormat(mt), S_OK);
        DeleteMediaType(mt);
        ComPtr<IAMBufferNegotiation> negotiation = winport::QueryAs<IAMBufferNegotiation>(pin.Get());
        // 640 bytes are 320 samples, or 20 ms at 16000 Hz. A value of -1 states no preference. The
        // suggestion has to come before the pin is connected, because the connection settles the
        // buffers.
        ALLOCATOR_PROPERTIES props{-1, 640, -1, -1};
        ASSERT_EQ(negotiation->SuggestAllocatorProperties(&props), S_OK);

        renderer_ = Create<IBaseFilter>(CLSID_NullRenderer);
        ASSERT_EQ(graph_->AddFilter(renderer_.Get(), L"Null Renderer"), S_OK);
        grabberFilter_ = Create<IBaseFilter>(CLSID_SampleGrabber);
        ASSERT_EQ(graph_->AddFilter(grabberFilter_.Get(), L"Sample Grabber"), S_OK);
        ComPtr<ISampleGrabber> grabber = winport::QueryAs<ISampleGrabber>(grabberFilter_.Get());
        // Only the major and format type are filled in; the subtype left at zero matches any. This
        // too must be set before RenderStream connects the grabber.
        AM_MEDIA_TYPE audio{};
        audio.majortype = MEDIATYPE_Audio;
        audio.formattype = FORMAT_WaveFormatEx;
        ASSERT_EQ(grabber->SetMediaType(&audio), S_OK);
        // Samples are not kept in the grabber; they go to the callback, whose mode 1 delivers the
        // buffer's bytes.
        ASSERT_EQ(grabber->SetBufferSamples(FALSE), S_OK);
        ASSERT_EQ(grabber->SetCallback(callback, 1), S_OK);
        ASSERT_EQ(builder_->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, capture_.Get(), grabberFilter_.Get(),
                                         renderer_.Get()),
                  S_OK);
        // The volume control sits on an input pin of the capture filter, not on the filter itself.
        mixer_ = winport::QueryAs<IAMAudioInputMixer>(PinNamed(L"Master Volume").Get());
        ASSERT_TRUE(mixer_);
    }

    ComPtr<IPin> PinNamed(const wchar_t* name) {
        ComPtr<IPin> pin;
        capture_->FindPin(name, pin.Receive());
        return pin;
    }

    // Stops the stream before taking the graph apart, then drops every reference the fixture holds
    // and compares the count. Tests call it themselves, while the simulated world is still set,
    // since TearDown resets that world.
    void TearDownGraph() {
        ASSERT_EQ(control_->StopWhenReady(), S_OK);
        for (IBaseFilter* f : {capture_.Get(), grabberFilter_.Get(), renderer_.Get()}) graph_->RemoveFilter(f);
        mixer_.Reset();
        capture_.Reset();
        grabberFilter_.Reset();
        renderer_.Reset();
        control_.Reset();
        builder_.Reset();
        graph_.Reset();
        EXPECT_EQ(winport::LiveObjectCount(), objects_);
    }

    long objects_ = 0;
    std::wstring friendlyName_;
    ComPtr<IGraphBuilder> graph_;
    ComPtr<ICaptureGraphBuilder2> builder_;
    ComPtr<IMediaControl> control_;
    ComPtr<IBaseFilter> capture_, grabberFilter_, renderer_;
    ComPtr<IAMAudioInputMixer> mixer_;
};

TEST_F(MicrophoneGraphTest, DeliversOneFrameBuffersOfTheToneScaledByTheMixLevel) {
    winport::sim::Microphone mic;
    mic.endpointName = L"Microphone (Simulated USB Audio Device)";
    mic.signal = winport::sim::Signal::Tone;
    mic.frequency = 1000;
    mic.level = 0.5;
    UseMicrophone(mic);
    RecordingCallback callback;
    Build(&callback);
    EXPECT_EQ(friendlyName_, L"Microphone (Simulated USB Audio");  // the endpoint name cut to 31 characters

    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_TRUE(callback.WaitFor(2));
    // Half of full scale is 0.5 * 32768 = 16384. At 1000 Hz a cycle takes 16 samples, so each
    // buffer holds 20 whole cycles and is sure to contain the peak.
    EXPECT_NEAR(Peak(callback.First()), 16384, 200);
    ASSERT_EQ(mixer_->put_MixLevel(0.25), S_OK);
    double level = 0;
    ASSERT_EQ(mixer_->get_MixLevel(&level), S_OK);
    EXPECT_EQ(level, 0.25);
    int now = callback.calls;
    // Waits for two further buffers, as the next one may have been filled before the level
    // changed. From then on the peak is 16384 * 0.25 = 4096.
    ASSERT_TRUE(callback.WaitFor(now + 2));
    EXPECT_NEAR(Peak(callback.Last()), 4096, 100);
    // The mix level ends at 1.0; a larger value is refused.
    EXPECT_EQ(mixer_->put_MixLevel(1.5), E_INVALIDARG);
    TearDownGraph();
    // Read after the graph has stopped, when no more buffers are added.
    for (LONG length : callback.Lengths()) EXPECT_EQ(length, 640);
}

TEST_F(MicrophoneGraphTest, TheMixerHookAddsItsSignalBeforeTheLevel) {
    winport::sim::Microphone mic;
    mic.endpointName = L"Mic";
    mic.signal = winport::sim::Signal::Silence;
    // Runs on the samples in place, interleaved by channel, in the format set by Build. The silent
    // signal makes every sample exactly 1000.
    mic.mixer = [](int16_t* samples, size_t frames, const WAVEFORMATEX& format) {
        EXPECT_EQ(format.nSamplesPerSec, 16000u);
        for (size_t i = 0; i < frames * format.nChannels; ++i) samples[i] = static_cast<int16_t>(samples[i] + 1000);
    };
    UseMicrophone(mic);
    RecordingCallback callback;
    Build(&callback);
    ASSERT_EQ(mixer_->put_MixLevel(0.5), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_TRUE(callback.WaitFor(1));
    std::vector<BYTE> first = callback.First();
    int16_t sample;
    std::memcpy(&sample, first.data(), 2);
    // (0 + 1000) * 0.5 = 500. Had the level been applied before the hook, the sample would still
    // be 1000.
    EXPECT_EQ(sample, 500);
    ASSERT_EQ(mixer_->put_Enable(FALSE), S_OK);
    int now = callback.calls;
    ASSERT_TRUE(callback.WaitFor(now + 2));
    // The hook still adds its 1000, so a peak of 0 shows that disabling the line silences the
    // hook's signal as well. Buffers keep coming meanwhile, or the wait above would fail.
    EXPECT_EQ(Peak(callback.Last()), 0) << "a disabled line is silent";
    TearDownGraph();
}

}  // namespace
