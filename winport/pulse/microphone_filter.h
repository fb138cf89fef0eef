// The capture filter of a PulseAudio source, the system world's microphone:
// an output pin "Capture" (pin category capture) with IAMStreamConfig (16-bit
// PCM, 1 or 2 channels, 8000 to 48000 Hz, which the server converts to;
// 44100 Hz stereo until set) and IAMBufferNegotiation (the buffer size it
// delivers; 100 ms when not suggested), and an input line "Master Volume"
// with IAMAudioInputMixer backed by the source's own volume and mute on the
// server. The source paces the stream; when it goes away the graph gets
// EC_DEVICE_LOST and the stream ends.
#pragma once

#include "winport/push_source.h"
#include "winport/pulse/record_stream.h"

#include <memory>
#include <mutex>
#include <string>

namespace winport::pulse {

// {3B0E6A52-1C47-4F9D-8E25-6A1D0C94B713}
inline constexpr GUID CLSID_SystemMicrophone = {
    0x3B0E6A52, 0x1C47, 0x4F9D, {0x8E, 0x25, 0x6A, 0x1D, 0x0C, 0x94, 0xB7, 0x13}};

class MicrophoneFilter : public FilterBase {
public:
    explicit MicrophoneFilter(const std::string& source);

private:
    class CapturePin : public PushPin, public IAMStreamConfig, public IAMBufferNegotiation {
    public:
        CapturePin(MicrophoneFilter* filter, std::string source);
        ~CapturePin() override;

        HRESULT QueryInterface(REFIID iid, void** object) override { return PinBase::QueryInterface(iid, object); }
        ULONG AddRef() override { return PinBase::AddRef(); }
        ULONG Release() override { return PinBase::Release(); }

        HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;
        HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override;
        HRESULT StartStreaming(REFERENCE_TIME start) override;
        void StopStreaming() override;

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
        const std::string source_;
        std::mutex format_mutex_;
        MediaType format_;
        std::unique_ptr<RecordStream> stream_;  // while running
    };

    class MixerLine : public InputPin, public IAMAudioInputMixer {
    public:
        MixerLine(MicrophoneFilter* filter, std::string source);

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
        const std::string source_;
        std::atomic<bool> enabled_{true};
    };
};

}  // namespace winport::pulse
