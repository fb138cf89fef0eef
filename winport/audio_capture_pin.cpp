/*
 * Negotiates a microphone pin's format and buffer size, stamps its samples, and passes a mixer
 * line's switch and level to the device. SetFormat puts a type through CheckMediaType and stores
 * it while the filter is stopped and the pin unconnected; GetMediaType then offers that one type
 * to the other pin. DecideBufferSize combines the agreed type with the caller's suggestion, and
 * StampSample derives times from a sample's byte count. format_ is read and replaced under
 * format_mutex_. The mixer line reaches the device through virtual calls that a derived class
 * supplies.
 */
#include "winport/audio_capture_pin.h"

#include "winport/sim/faults.h"

#include <algorithm>
#include <cstring>

namespace winport {

// ---- the capture pin ------------------------------------------------------------------

AudioCapturePin::AudioCapturePin(FilterBase* filter, WORD minBits)
    : PushPin(filter, L"Capture"), min_bits_(minBits), format_(MakePcmType(2, 44100, 16)) {
    SetCategory(PIN_CATEGORY_CAPTURE);
}

void* AudioCapturePin::GetPinInterface(REFIID iid) {
    if (void* p = OfferInterface<IAMStreamConfig>(this, iid)) return p;
    if (void* p = OfferInterface<IAMBufferNegotiation>(this, iid)) return p;
    if (void* p = OfferInterface<IAMLatency>(this, iid)) return p;
    return PushPin::GetPinInterface(iid);
}

HRESULT AudioCapturePin::GetLatency(REFERENCE_TIME* latency) {
    if (!latency) return E_POINTER;
    *latency = DeviceLatency();
    return S_OK;
}

HRESULT AudioCapturePin::CheckMediaType(const AM_MEDIA_TYPE& type) {
    const WAVEFORMATEX* wfx = WaveFormat(type);
    if (type.majortype != MEDIATYPE_Audio || type.subtype != MEDIASUBTYPE_PCM || !wfx) return VFW_E_TYPE_NOT_ACCEPTED;
    // The last two tests hold the derived fields to the others, because DecideBufferSize divides
    // by nBlockAlign and StampSample by nAvgBytesPerSec. For 44100 Hz stereo 16-bit they must be 2
    // * 16 / 8 = 4 and 4 * 44100 = 176400. 8-bit samples pass only when the pin was built with 8
    // as its minimum.
    bool ok = wfx->wFormatTag == WAVE_FORMAT_PCM && wfx->nChannels >= 1 && wfx->nChannels <= 2 &&
              (wfx->wBitsPerSample == 16 || (wfx->wBitsPerSample == 8 && min_bits_ == 8)) &&
              wfx->nSamplesPerSec >= 8000 && wfx->nSamplesPerSec <= 48000 &&
              wfx->nBlockAlign == wfx->nChannels * wfx->wBitsPerSample / 8 &&
              wfx->nAvgBytesPerSec == wfx->nBlockAlign * wfx->nSamplesPerSec;
    return ok ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT AudioCapturePin::GetMediaType(int index, AM_MEDIA_TYPE* type) {
    // The current format is the whole list, so a caller steers the connection by calling SetFormat
    // first, even though CheckMediaType accepts other formats too.
    if (index != 0) return VFW_S_NO_MORE_ITEMS;
    std::lock_guard<std::mutex> lock(format_mutex_);
    return CopyMediaType(type, format_.Get());
}

HRESULT AudioCapturePin::SetFormat(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    HRESULT injected = sim::InjectedResult("IAMStreamConfig::SetFormat");
    if (FAILED(injected)) return injected;
    if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
    // Buffers are sized from the format during connection, so a connected pin refuses a new one.
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    if (CheckMediaType(*type) != S_OK) return VFW_E_INVALIDMEDIATYPE;
    std::lock_guard<std::mutex> lock(format_mutex_);
    format_ = MediaType(*type);
    return sim::StepResult(injected, S_OK);
}

HRESULT AudioCapturePin::GetFormat(AM_MEDIA_TYPE** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    HRESULT injected = sim::InjectedResult("IAMStreamConfig::GetFormat");
    if (FAILED(injected)) return injected;
    std::lock_guard<std::mutex> lock(format_mutex_);
    *type = CreateMediaTypeCopy(format_.Get());
    return *type ? sim::StepResult(injected, S_OK) : E_OUTOFMEMORY;
}

HRESULT AudioCapturePin::GetNumberOfCapabilities(int* count, int* capsBytes) {
    if (!count || !capsBytes) return E_POINTER;
    *count = 1;
    *capsBytes = sizeof(AUDIO_STREAM_CONFIG_CAPS);
    return S_OK;
}

HRESULT AudioCapturePin::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) {
    if (!type || !caps) return E_POINTER;
    *type = nullptr;
    if (index < 0) return E_INVALIDARG;
    if (index > 0) return S_FALSE;
    // On success the caller owns the copy that GetFormat made and must free it.
    HRESULT hr = GetFormat(type);
    if (FAILED(hr)) return hr;
    // These ranges repeat the limits in CheckMediaType, and the two must change together. The
    // caller's array needs the size that GetNumberOfCapabilities reports, since the whole
    // structure is copied into it.
    AUDIO_STREAM_CONFIG_CAPS c{FORMAT_WaveFormatEx, 1, 2, 1, min_bits_, 16, 8, 8000, 48000, 1};
    std::memcpy(caps, &c, sizeof(c));
    return S_OK;
}

HRESULT AudioCapturePin::SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* properties) {
    if (!properties) return E_POINTER;
    HRESULT injected = sim::InjectedResult("IAMBufferNegotiation::SuggestAllocatorProperties");
    if (FAILED(injected)) return injected;
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    // Stored as given: DecideBufferSize puts its defaults in place of zero or negative members.
    suggested_ = *properties;
    return sim::StepResult(injected, S_OK);
}

HRESULT AudioCapturePin::GetAllocatorProperties(ALLOCATOR_PROPERTIES* properties) {
    if (!properties) return E_POINTER;
    ComPtr<IMemAllocator> allocator = Allocator();
    if (!allocator) return E_UNEXPECTED;
    return allocator->GetProperties(properties);
}

HRESULT AudioCapturePin::DecideBufferSize(const AM_MEDIA_TYPE& type, ALLOCATOR_PROPERTIES* request) {
    const WAVEFORMATEX* wfx = WaveFormat(type);
    if (!wfx || wfx->nBlockAlign == 0) return VFW_E_SIZENOTSET;
    LONG bytes = suggested_.cbBuffer > 0 ? suggested_.cbBuffer : static_cast<LONG>(wfx->nAvgBytesPerSec / 10);
    // Rounds down to whole sample frames, with one frame as the least. 11025 Hz mono 16-bit gives
    // 22050 / 10 = 2205 bytes, which becomes 2204; a suggestion of 3 bytes with 4-byte frames
    // rounds to 0 and is raised to 4.
    bytes = std::max<LONG>(wfx->nBlockAlign, bytes / wfx->nBlockAlign * wfx->nBlockAlign);
    request->cBuffers = suggested_.cBuffers > 0 ? suggested_.cBuffers : 4;
    request->cbBuffer = bytes;
    request->cbAlign = suggested_.cbAlign > 0 ? suggested_.cbAlign : 1;
    request->cbPrefix = suggested_.cbPrefix > 0 ? suggested_.cbPrefix : 0;
    return S_OK;
}

HRESULT AudioCapturePin::StampSample(IMediaSample* sample, int64_t index, LONG bytes, const WAVEFORMATEX& format) {
    // Times are in 100 ns units. 17640 bytes at 176400 bytes per second last 1000000 units, so
    // sample 3 runs from 3000000 to 4000000. The start is the index times this sample's own
    // length, so the samples join up only when they are equally long. The multiplication is done
    // in 64 bits, as 17640 * 10000000 would overflow 32.
    REFERENCE_TIME interval = static_cast<REFERENCE_TIME>(bytes) * 10000000 / format.nAvgBytesPerSec;
    REFERENCE_TIME start = index * interval, end = start + interval;
    sample->SetTime(&start, &end);
    sample->SetSyncPoint(TRUE);
    return sample->SetActualDataLength(bytes);
}

// ---- the mixer line -------------------------------------------------------------------

AudioMixerLine::AudioMixerLine(FilterBase* filter, const wchar_t* name) : InputPin(filter, name) {}

void* AudioMixerLine::GetPinInterface(REFIID iid) {
    if (void* p = OfferInterface<IAMAudioInputMixer>(this, iid)) return p;
    return InputPin::GetPinInterface(iid);
}

HRESULT AudioMixerLine::put_Enable(BOOL enable) {
    HRESULT injected = sim::InjectedResult("IAMAudioInputMixer::put_Enable");
    if (FAILED(injected)) return injected;
    // The device goes first: if it refuses, enabled_ keeps its old value and get_Enable still
    // reports the last setting accepted.
    if (!ApplyEnable(enable != FALSE)) return E_FAIL;
    enabled_ = enable != FALSE;
    return sim::StepResult(injected, S_OK);
}

HRESULT AudioMixerLine::get_Enable(BOOL* enable) {
    if (!enable) return E_POINTER;
    *enable = enabled_ ? TRUE : FALSE;
    return S_OK;
}

HRESULT AudioMixerLine::put_MixLevel(double level) {
    HRESULT injected = sim::InjectedResult("IAMAudioInputMixer::put_MixLevel");
    if (FAILED(injected)) return injected;
    // Written as a negated range test so that NaN, which fails both comparisons, is refused as
    // well.
    if (!(level >= 0.0 && level <= 1.0)) return E_INVALIDARG;
    if (!ApplyLevel(level)) return E_FAIL;
    return sim::StepResult(injected, S_OK);
}

HRESULT AudioMixerLine::get_MixLevel(double* level) {
    if (!level) return E_POINTER;
    HRESULT injected = sim::InjectedResult("IAMAudioInputMixer::get_MixLevel");
    if (FAILED(injected)) return injected;
    // The level is read from the device and not from a stored copy, unlike the switch in
    // get_Enable.
    if (!ReadLevel(level)) return E_FAIL;
    return sim::StepResult(injected, S_OK);
}

}  // namespace winport
