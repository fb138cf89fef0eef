// The capture filter of a simulated microphone: the output pin "Capture" and
// the input line "Master Volume" of every microphone (winport/audio_capture_pin.h),
// PCM of 8 or 16 bits; the line's level (0..1) scales the signal, and a
// disabled line delivers silence.
#pragma once

#include "winport/audio_capture_pin.h"
#include "winport/sim/audio_signal.h"
#include "winport/sim/world.h"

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
    class CapturePin : public AudioCapturePin {
    public:
        CapturePin(MicrophoneFilter* filter, const Microphone& microphone);

    protected:
        REFERENCE_TIME SampleInterval() override;
        HRESULT FillSample(IMediaSample* sample, int64_t index) override;

    private:
        MicrophoneFilter* owner_;
        Microphone microphone_;
        SignalSource signal_;
        std::vector<int16_t> block_;
    };

    class MixerLine : public AudioMixerLine {
    public:
        MixerLine(MicrophoneFilter* filter, const wchar_t* name) : AudioMixerLine(filter, name), owner_(filter) {}

    protected:
        bool ApplyEnable(bool enable) override;
        bool ApplyLevel(double level) override;
        bool ReadLevel(double* level) override;

    private:
        MicrophoneFilter* owner_;
    };

    // The gain applied to the signal: the line's level, 0 while disabled.
    double Gain() const { return enabled_ ? level_.load() : 0.0; }

    std::atomic<bool> enabled_{true};
    std::atomic<double> level_{1.0};
};

}  // namespace winport::sim
