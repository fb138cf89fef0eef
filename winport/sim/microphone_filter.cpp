#include "winport/sim/microphone_filter.h"

#include "winport/sim/faults.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace winport::sim {

MicrophoneFilter::MicrophoneFilter(const Microphone& microphone) : FilterBase(CLSID_SimMicrophone) {
    AddPin(std::make_unique<CapturePin>(this, microphone));
    AddPin(std::make_unique<MixerLine>(this, L"Master Volume"));
}

// ---- the capture pin ------------------------------------------------------------------

MicrophoneFilter::CapturePin::CapturePin(MicrophoneFilter* filter, const Microphone& microphone)
    : PushPin(filter, L"Capture"),
      owner_(filter),
      microphone_(microphone),
      format_(MakePcmType(2, 44100, 16)),
      signal_(microphone) {
    SetCategory(PIN_CATEGORY_CAPTURE);
}

void* MicrophoneFilter::CapturePin::GetPinInterface(REFIID iid) {
    if (void* p = OfferInterface<IAMStreamConfig>(this, iid)) return p;
    if (void* p = OfferInterface<IAMBufferNegotiation>(this, iid)) return p;
    return PushPin::GetPinInterface(iid);
}

HRESULT MicrophoneFilter::CapturePin::CheckMediaType(const AM_MEDIA_TYPE& type) {
    const WAVEFORMATEX* wfx = WaveFormat(type);
    if (type.majortype != MEDIATYPE_Audio || type.subtype != MEDIASUBTYPE_PCM || !wfx) return VFW_E_TYPE_NOT_ACCEPTED;
    bool ok = wfx->wFormatTag == WAVE_FORMAT_PCM && wfx->nChannels >= 1 && wfx->nChannels <= 2 &&
              (wfx->wBitsPerSample == 8 || wfx->wBitsPerSample == 16) && wfx->nSamplesPerSec >= 8000 &&
              wfx->nSamplesPerSec <= 48000 && wfx->nBlockAlign == wfx->nChannels * wfx->wBitsPerSample / 8 &&
              wfx->nAvgBytesPerSec == wfx->nBlockAlign * wfx->nSamplesPerSec;
    return ok ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT MicrophoneFilter::CapturePin::GetMediaType(int index, AM_MEDIA_TYPE* type) {
    if (index != 0) return VFW_S_NO_MORE_ITEMS;
    std::lock_guard<std::mutex> lock(format_mutex_);
    return CopyMediaType(type, format_.Get());
}

HRESULT MicrophoneFilter::CapturePin::SetFormat(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    HRESULT injected = InjectedResult("IAMStreamConfig::SetFormat");
    if (FAILED(injected)) return injected;
    if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    if (CheckMediaType(*type) != S_OK) return VFW_E_INVALIDMEDIATYPE;
    std::lock_guard<std::mutex> lock(format_mutex_);
    format_ = MediaType(*type);
    return StepResult(injected, S_OK);
}

HRESULT MicrophoneFilter::CapturePin::GetFormat(AM_MEDIA_TYPE** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    HRESULT injected = InjectedResult("IAMStreamConfig::GetFormat");
    if (FAILED(injected)) return injected;
    std::lock_guard<std::mutex> lock(format_mutex_);
    *type = CreateMediaTypeCopy(format_.Get());
    return *type ? StepResult(injected, S_OK) : E_OUTOFMEMORY;
}

HRESULT MicrophoneFilter::CapturePin::GetNumberOfCapabilities(int* count, int* capsBytes) {
    if (!count || !capsBytes) return E_POINTER;
    *count = 1;
    *capsBytes = sizeof(AUDIO_STREAM_CONFIG_CAPS);
    return S_OK;
}

HRESULT MicrophoneFilter::CapturePin::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) {
    if (!type || !caps) return E_POINTER;
    *type = nullptr;
    if (index < 0) return E_INVALIDARG;
    if (index > 0) return S_FALSE;
    HRESULT hr = GetFormat(type);
    if (FAILED(hr)) return hr;
    AUDIO_STREAM_CONFIG_CAPS c{FORMAT_WaveFormatEx, 1, 2, 1, 8, 16, 8, 8000, 48000, 1};
    std::memcpy(caps, &c, sizeof(c));
    return S_OK;
}

HRESULT MicrophoneFilter::CapturePin::SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* properties) {
    if (!properties) return E_POINTER;
    HRESULT injected = InjectedResult("IAMBufferNegotiation::SuggestAllocatorProperties");
    if (FAILED(injected)) return injected;
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    suggested_ = *properties;
    return StepResult(injected, S_OK);
}

HRESULT MicrophoneFilter::CapturePin::GetAllocatorProperties(ALLOCATOR_PROPERTIES* properties) {
    if (!properties) return E_POINTER;
    ComPtr<IMemAllocator> allocator = Allocator();
    if (!allocator) return E_UNEXPECTED;
    return allocator->GetProperties(properties);
}

REFERENCE_TIME MicrophoneLatency(const WAVEFORMATEX& format, LONG bufferBytes) {
    if (format.nAvgBytesPerSec == 0 || bufferBytes <= 0) return 0;
    return static_cast<REFERENCE_TIME>(bufferBytes) * 10000000 / format.nAvgBytesPerSec;
}

HRESULT MicrophoneFilter::CapturePin::DecideBufferSize(const AM_MEDIA_TYPE& type, ALLOCATOR_PROPERTIES* request) {
    const WAVEFORMATEX* wfx = WaveFormat(type);
    if (!wfx || wfx->nBlockAlign == 0) return VFW_E_SIZENOTSET;
    LONG bytes = suggested_.cbBuffer > 0 ? suggested_.cbBuffer : static_cast<LONG>(wfx->nAvgBytesPerSec / 10);
    bytes = std::max<LONG>(wfx->nBlockAlign, bytes / wfx->nBlockAlign * wfx->nBlockAlign);
    request->cBuffers = suggested_.cBuffers > 0 ? suggested_.cBuffers : 4;
    request->cbBuffer = bytes;
    request->cbAlign = suggested_.cbAlign > 0 ? suggested_.cbAlign : 1;
    request->cbPrefix = suggested_.cbPrefix > 0 ? suggested_.cbPrefix : 0;
    return S_OK;
}

REFERENCE_TIME MicrophoneFilter::CapturePin::SampleInterval() {
    MediaType type = ConnectedType();
    const WAVEFORMATEX* wfx = WaveFormat(type.Get());
    ALLOCATOR_PROPERTIES props{};
    ComPtr<IMemAllocator> allocator = Allocator();
    if (!wfx || !allocator || FAILED(allocator->GetProperties(&props))) return 10000000;
    return MicrophoneLatency(*wfx, props.cbBuffer);
}

HRESULT MicrophoneFilter::CapturePin::FillSample(IMediaSample* sample, int64_t index) {
    MediaType type = ConnectedType();
    const WAVEFORMATEX* wfx = WaveFormat(type.Get());
    if (!wfx) return VFW_E_NOT_CONNECTED;
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    LONG bytes = sample->GetSize() / wfx->nBlockAlign * wfx->nBlockAlign;
    size_t frames = static_cast<size_t>(bytes / wfx->nBlockAlign);
    block_.resize(frames * wfx->nChannels);
    signal_.Render(block_.data(), frames, *wfx);
    if (microphone_.mixer) microphone_.mixer(block_.data(), frames, *wfx);
    double gain = owner_->Gain();
    for (size_t i = 0; i < block_.size(); ++i) {
        auto v = static_cast<int16_t>(std::lround(block_[i] * gain));
        if (wfx->wBitsPerSample == 16)
            std::memcpy(buffer + i * 2, &v, 2);
        else
            buffer[i] = static_cast<BYTE>((v >> 8) + 128);
    }
    REFERENCE_TIME interval = static_cast<REFERENCE_TIME>(bytes) * 10000000 / wfx->nAvgBytesPerSec;
    REFERENCE_TIME start = index * interval, end = start + interval;
    sample->SetTime(&start, &end);
    sample->SetSyncPoint(TRUE);
    return sample->SetActualDataLength(bytes);
}

// ---- the mixer line -------------------------------------------------------------------

MicrophoneFilter::MixerLine::MixerLine(MicrophoneFilter* filter, const wchar_t* name)
    : InputPin(filter, name), owner_(filter) {}

void* MicrophoneFilter::MixerLine::GetPinInterface(REFIID iid) {
    if (void* p = OfferInterface<IAMAudioInputMixer>(this, iid)) return p;
    return InputPin::GetPinInterface(iid);
}

HRESULT MicrophoneFilter::MixerLine::put_Enable(BOOL enable) {
    HRESULT injected = InjectedResult("IAMAudioInputMixer::put_Enable");
    if (FAILED(injected)) return injected;
    owner_->enabled_ = enable != FALSE;
    return StepResult(injected, S_OK);
}

HRESULT MicrophoneFilter::MixerLine::get_Enable(BOOL* enable) {
    if (!enable) return E_POINTER;
    *enable = owner_->enabled_ ? TRUE : FALSE;
    return S_OK;
}

HRESULT MicrophoneFilter::MixerLine::put_MixLevel(double level) {
    HRESULT injected = InjectedResult("IAMAudioInputMixer::put_MixLevel");
    if (FAILED(injected)) return injected;
    if (!(level >= 0.0 && level <= 1.0)) return E_INVALIDARG;
    owner_->level_ = level;
    return StepResult(injected, S_OK);
}

HRESULT MicrophoneFilter::MixerLine::get_MixLevel(double* level) {
    if (!level) return E_POINTER;
    HRESULT injected = InjectedResult("IAMAudioInputMixer::get_MixLevel");
    if (FAILED(injected)) return injected;
    *level = owner_->level_;
    return StepResult(injected, S_OK);
}

// The simulated line has no tone controls, panning or mono switch.
HRESULT MicrophoneFilter::MixerLine::put_Mono(BOOL) { return E_NOTIMPL; }
HRESULT MicrophoneFilter::MixerLine::get_Mono(BOOL*) { return E_NOTIMPL; }
HRESULT MicrophoneFilter::MixerLine::put_Loudness(BOOL) { return E_NOTIMPL; }
HRESULT MicrophoneFilter::MixerLine::get_Loudness(BOOL*) { return E_NOTIMPL; }
HRESULT MicrophoneFilter::MixerLine::put_Pan(double) { return E_NOTIMPL; }
HRESULT MicrophoneFilter::MixerLine::get_Pan(double*) { return E_NOTIMPL; }
HRESULT MicrophoneFilter::MixerLine::put_Treble(double) { return E_NOTIMPL; }
HRESULT MicrophoneFilter::MixerLine::get_Treble(double*) { return E_NOTIMPL; }
HRESULT MicrophoneFilter::MixerLine::get_TrebleRange(double*) { return E_NOTIMPL; }
HRESULT MicrophoneFilter::MixerLine::put_Bass(double) { return E_NOTIMPL; }
HRESULT MicrophoneFilter::MixerLine::get_Bass(double*) { return E_NOTIMPL; }
HRESULT MicrophoneFilter::MixerLine::get_BassRange(double*) { return E_NOTIMPL; }

}  // namespace winport::sim
