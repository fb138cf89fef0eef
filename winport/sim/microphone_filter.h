// The capture filter of a simulated microphone: an output pin "Capture" (pin
// category capture) with IAMStreamConfig (PCM, 1 or 2 channels, 8 or 16 bits,
// 8000 to 48000 Hz; 44100 Hz stereo 16-bit until set) and
// IAMBufferNegotiation (the buffer size it delivers; 100 ms when not
// suggested), and an input line "Master Volume" with IAMAudioInputMixer whose
// level (0..1) scales the signal; a disabled line delivers silence.
#pragma once

#include "winport/push_source.h"
#include "winport/sim/audio_signal.h"
#include "winport/sim/world.h"

#include <mutex>

namespace winport::sim {

// {9F7B2C40-5E31-4D8A-B6C2-71A4E0D35B02}
inline constexpr GUID CLSID_SimMicrophone = {0x9F7B2C40, 0x5E31, 0x4D8A, {0xB6, 0xC2, 0x71, 0xA4, 0xE0, 0xD3, 0x5B, 0x02}};

// A captured sample reaches the capture's callback once its block is
// complete: the microphone's latency is the length of the blocks it delivers,
// `bufferBytes` of `format` each (100 ns units).
REFERENCE_TIME MicrophoneLatency(const WAVEFORMATEX& format, LONG bufferBytes);

class MicrophoneFilter : public FilterBase {
public:
    explicit MicrophoneFilter(const Microphone& microphone);

private:
    class CapturePin : public PushPin, public IAMStreamConfig, public IAMBufferNegotiation {
    public:
        CapturePin(MicrophoneFilter* filter, const Microphone& microphone);

        HRESULT QueryInterface(REFIID iid, void** object) override { return PinBase::QueryInterface(iid, object); }
        ULONG AddRef() override { return PinBase::AddRef(); }
        ULONG Release() override { return PinBase::Release(); }

        HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;
        HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override;

        HRESULT SetFormat(AM_MEDIA_TYPE* type) override;
        HRESULT GetFormat(AM_MEDIA_TYPE** type) override;
        HRESULT GetNumberOfCapabilities(int* count, int* capsBytes) override;
        HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override;

        HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* properties) override;
        HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES* properties) override;

    protected:
        void* GetPinInterface(REFIID iid) override;
        HRESULT DecideBufferSize(const AM_MEDIA_TYPE& type, ALLOCATOR_PROPERTIES* request) override;
        REFERENCE_TIME SampleInterval() override;
        HRESULT FillSample(IMediaSample* sample, int64_t index) override;

    private:
        MicrophoneFilter* owner_;
        Microphone microphone_;
        std::mutex format_mutex_;
        MediaType format_;
        SignalSource signal_;
        std::vector<int16_t> block_;
    };

    class MixerLine : public InputPin, public IAMAudioInputMixer {
    public:
        MixerLine(MicrophoneFilter* filter, const wchar_t* name);

        HRESULT QueryInterface(REFIID iid, void** object) override { return PinBase::QueryInterface(iid, object); }
        ULONG AddRef() override { return PinBase::AddRef(); }
        ULONG Release() override { return PinBase::Release(); }

        // A mixer line carries no stream.
        HRESULT CheckMediaType(const AM_MEDIA_TYPE&) override { return VFW_E_TYPE_NOT_ACCEPTED; }

        HRESULT put_Enable(BOOL enable) override;
        HRESULT get_Enable(BOOL* enable) override;
        HRESULT put_Mono(BOOL mono) override;
        HRESULT get_Mono(BOOL* mono) override;
        HRESULT put_Loudness(BOOL loudness) override;
        HRESULT get_Loudness(BOOL* loudness) override;
        HRESULT put_MixLevel(double level) override;
        HRESULT get_MixLevel(double* level) override;
        HRESULT put_Pan(double pan) override;
        HRESULT get_Pan(double* pan) override;
        HRESULT put_Treble(double treble) override;
        HRESULT get_Treble(double* treble) override;
        HRESULT get_TrebleRange(double* range) override;
        HRESULT put_Bass(double bass) override;
        HRESULT get_Bass(double* bass) override;
        HRESULT get_BassRange(double* range) override;

    protected:
        void* GetPinInterface(REFIID iid) override;
        HRESULT OnReceive(IMediaSample*) override { return E_UNEXPECTED; }

    private:
        MicrophoneFilter* owner_;
    };

    // The gain applied to the signal: the line's level, 0 while disabled.
    double Gain() const { return enabled_ ? level_.load() : 0.0; }

    std::atomic<bool> enabled_{true};
    std::atomic<double> level_{1.0};
};

}  // namespace winport::sim
