// The capture filter of a PulseAudio source, the system world's microphone:
// the output pin "Capture" and the input line "Master Volume" of every
// microphone (winport/audio_capture_pin.h), 16-bit PCM, which the server
// converts to; the line's level and switch are the source's own volume and
// mute on the server. The source paces the stream; when it goes away the
// graph gets EC_DEVICE_LOST and the stream ends.
#pragma once

#include <atomic>

#include "winport/audio_capture_pin.h"
#include "winport/pulse/record_stream.h"

#include <memory>
#include <string>

namespace winport::pulse {

// {3B0E6A52-1C47-4F9D-8E25-6A1D0C94B713}
inline constexpr GUID CLSID_SystemMicrophone = {
    0x3B0E6A52, 0x1C47, 0x4F9D, {0x8E, 0x25, 0x6A, 0x1D, 0x0C, 0x94, 0xB7, 0x13}};

class MicrophoneFilter : public FilterBase {
public:
    explicit MicrophoneFilter(const std::string& source);

private:
    class CapturePin : public AudioCapturePin {
    public:
        CapturePin(MicrophoneFilter* filter, std::string source);
        ~CapturePin() override;

        HRESULT StartStreaming(REFERENCE_TIME start) override;
        void StopStreaming() override;

    protected:
        REFERENCE_TIME SampleInterval() override;
        HRESULT FillSample(IMediaSample* sample, int64_t index) override;
        // How long ago the last sample delivered was taken by the source, as
        // of now, by the server's clock where its timing is known; else the
        // record stream's latency when the sample was read.
        REFERENCE_TIME DeviceLatency() override;

    private:
        const std::string source_;
        std::unique_ptr<RecordStream> stream_;  // while running
        std::atomic<REFERENCE_TIME> latency_{0};
        std::atomic<int64_t> captured_us_{-1};  // when the last sample read was taken, if known
    };

    class MixerLine : public AudioMixerLine {
    public:
        MixerLine(MicrophoneFilter* filter, std::string source)
            : AudioMixerLine(filter, L"Master Volume"), source_(std::move(source)) {}

    protected:
        bool ApplyEnable(bool enable) override { return SetSourceMute(source_, !enable); }
        bool ApplyLevel(double level) override { return SetSourceVolume(source_, level); }
        bool ReadLevel(double* level) override { return GetSourceVolume(source_, level); }

    private:
        const std::string source_;
    };
};

}  // namespace winport::pulse
