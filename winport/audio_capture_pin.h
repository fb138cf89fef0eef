// The parts every microphone's capture filter shares: the output pin
// "Capture" (pin category capture) with IAMStreamConfig (PCM, 1 or 2
// channels, 8000 to 48000 Hz, the bits the device gives; 44100 Hz stereo
// 16-bit until set) and IAMBufferNegotiation (the buffer size it delivers;
// 100 ms when not suggested) and IAMLatency (what the device held the
// sample delivered last before it came; nothing beyond its own length unless
// the device says), and the input line with IAMAudioInputMixer,
// whose enable switch and level the device keeps.
#pragma once

#include "winport/push_source.h"

#include <atomic>
#include <mutex>

namespace winport {

class AudioCapturePin : public PushPin, public IAMStreamConfig, public IAMBufferNegotiation, public IAMLatency {
public:
    // The formats offered have minBits to 16 bits per sample (8 or 16).
    AudioCapturePin(FilterBase* filter, WORD minBits);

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

    HRESULT GetLatency(REFERENCE_TIME* latency) override;

protected:
    void* GetPinInterface(REFIID iid) override;
    HRESULT DecideBufferSize(const AM_MEDIA_TYPE& type, ALLOCATOR_PROPERTIES* request) override;
    // The device's hold on the sample delivered last (100 ns units).
    virtual REFERENCE_TIME DeviceLatency() { return 0; }
    // Times and sync point of sample `index` of `bytes` bytes, and its length.
    static HRESULT StampSample(IMediaSample* sample, int64_t index, LONG bytes, const WAVEFORMATEX& format);

private:
    const WORD min_bits_;
    std::mutex format_mutex_;
    MediaType format_;
};

class AudioMixerLine : public InputPin, public IAMAudioInputMixer {
public:
    AudioMixerLine(FilterBase* filter, const wchar_t* name);

    HRESULT QueryInterface(REFIID iid, void** object) override { return PinBase::QueryInterface(iid, object); }
    ULONG AddRef() override { return PinBase::AddRef(); }
    ULONG Release() override { return PinBase::Release(); }

    // A mixer line carries no stream.
    HRESULT CheckMediaType(const AM_MEDIA_TYPE&) override { return VFW_E_TYPE_NOT_ACCEPTED; }

    HRESULT put_Enable(BOOL enable) override;
    HRESULT get_Enable(BOOL* enable) override;
    HRESULT put_MixLevel(double level) override;
    HRESULT get_MixLevel(double* level) override;
    // No tone controls, panning or mono switch.
    HRESULT put_Mono(BOOL) override { return E_NOTIMPL; }
    HRESULT get_Mono(BOOL*) override { return E_NOTIMPL; }
    HRESULT put_Loudness(BOOL) override { return E_NOTIMPL; }
    HRESULT get_Loudness(BOOL*) override { return E_NOTIMPL; }
    HRESULT put_Pan(double) override { return E_NOTIMPL; }
    HRESULT get_Pan(double*) override { return E_NOTIMPL; }
    HRESULT put_Treble(double) override { return E_NOTIMPL; }
    HRESULT get_Treble(double*) override { return E_NOTIMPL; }
    HRESULT get_TrebleRange(double*) override { return E_NOTIMPL; }
    HRESULT put_Bass(double) override { return E_NOTIMPL; }
    HRESULT get_Bass(double*) override { return E_NOTIMPL; }
    HRESULT get_BassRange(double*) override { return E_NOTIMPL; }

protected:
    void* GetPinInterface(REFIID iid) override;
    HRESULT OnReceive(IMediaSample*) override { return E_UNEXPECTED; }
    // The device's switch and level (0..1); false when the device refuses.
    virtual bool ApplyEnable(bool enable) = 0;
    virtual bool ApplyLevel(double level) = 0;
    virtual bool ReadLevel(double* level) = 0;

private:
    std::atomic<bool> enabled_{true};
};

}  // namespace winport
