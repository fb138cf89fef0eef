#include "winport/pulse/microphone_filter.h"

#include "winport/sim/faults.h"

#include <algorithm>
#include <cstring>

namespace winport::pulse {
namespace {

// How long a sample waits for the source before it is offered again.
constexpr int kWaitForSourceMs = 200;

}  // namespace

MicrophoneFilter::MicrophoneFilter(const std::string& source) : FilterBase(CLSID_SystemMicrophone) {
    AddPin(std::make_unique<CapturePin>(this, source));
    AddPin(std::make_unique<MixerLine>(this, source));
}

// ---- the capture pin ------------------------------------------------------------------

MicrophoneFilter::CapturePin::CapturePin(MicrophoneFilter* filter, std::string source)
    : PushPin(filter, L"Capture"), source_(std::move(source)), format_(MakePcmType(2, 44100, 16)) {
    SetCategory(PIN_CATEGORY_CAPTURE);
}

MicrophoneFilter::CapturePin::~CapturePin() { PushPin::StopStreaming(); }

void* MicrophoneFilter::CapturePin::GetPinInterface(REFIID iid) {
    if (void* p = OfferInterface<IAMStreamConfig>(this, iid)) return p;
    if (void* p = OfferInterface<IAMBufferNegotiation>(this, iid)) return p;
    return PushPin::GetPinInterface(iid);
}

HRESULT MicrophoneFilter::CapturePin::CheckMediaType(const AM_MEDIA_TYPE& type) {
    const WAVEFORMATEX* wfx = WaveFormat(type);
    if (type.majortype != MEDIATYPE_Audio || type.subtype != MEDIASUBTYPE_PCM || !wfx) return VFW_E_TYPE_NOT_ACCEPTED;
    bool ok = wfx->wFormatTag == WAVE_FORMAT_PCM && wfx->nChannels >= 1 && wfx->nChannels <= 2 &&
              wfx->wBitsPerSample == 16 && wfx->nSamplesPerSec >= 8000 && wfx->nSamplesPerSec <= 48000 &&
              wfx->nBlockAlign == wfx->nChannels * 2 && wfx->nAvgBytesPerSec == wfx->nBlockAlign * wfx->nSamplesPerSec;
    return ok ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT MicrophoneFilter::CapturePin::GetMediaType(int index, AM_MEDIA_TYPE* type) {
    if (index != 0) return VFW_S_NO_MORE_ITEMS;
    std::lock_guard<std::mutex> lock(format_mutex_);
    return CopyMediaType(type, format_.Get());
}

HRESULT MicrophoneFilter::CapturePin::StartStreaming(REFERENCE_TIME start) {
    MediaType type = ConnectedType();
    const WAVEFORMATEX* wfx = WaveFormat(type.Get());
    ComPtr<IMemAllocator> allocator = Allocator();
    ALLOCATOR_PROPERTIES props{};
    if (!wfx || !allocator || FAILED(allocator->GetProperties(&props))) return VFW_E_NOT_CONNECTED;
    auto stream = std::make_unique<RecordStream>(source_, wfx->nChannels, int(wfx->nSamplesPerSec), size_t(props.cbBuffer));
    if (!stream->Alive()) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    stream_ = std::move(stream);
    return PushPin::StartStreaming(start);
}

void MicrophoneFilter::CapturePin::StopStreaming() {
    PushPin::StopStreaming();
    stream_.reset();
}

HRESULT MicrophoneFilter::CapturePin::SetFormat(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    HRESULT injected = sim::InjectedResult("IAMStreamConfig::SetFormat");
    if (FAILED(injected)) return injected;
    if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    if (CheckMediaType(*type) != S_OK) return VFW_E_INVALIDMEDIATYPE;
    std::lock_guard<std::mutex> lock(format_mutex_);
    format_ = MediaType(*type);
    return sim::StepResult(injected, S_OK);
}

HRESULT MicrophoneFilter::CapturePin::GetFormat(AM_MEDIA_TYPE** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    HRESULT injected = sim::InjectedResult("IAMStreamConfig::GetFormat");
    if (FAILED(injected)) return injected;
    std::lock_guard<std::mutex> lock(format_mutex_);
    *type = CreateMediaTypeCopy(format_.Get());
    return *type ? sim::StepResult(injected, S_OK) : E_OUTOFMEMORY;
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
    AUDIO_STREAM_CONFIG_CAPS c{FORMAT_WaveFormatEx, 1, 2, 1, 16, 16, 8, 8000, 48000, 1};
    std::memcpy(caps, &c, sizeof(c));
    return S_OK;
}

HRESULT MicrophoneFilter::CapturePin::SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* properties) {
    if (!properties) return E_POINTER;
    HRESULT injected = sim::InjectedResult("IAMBufferNegotiation::SuggestAllocatorProperties");
    if (FAILED(injected)) return injected;
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    suggested_ = *properties;
    return sim::StepResult(injected, S_OK);
}

HRESULT MicrophoneFilter::CapturePin::GetAllocatorProperties(ALLOCATOR_PROPERTIES* properties) {
    if (!properties) return E_POINTER;
    ComPtr<IMemAllocator> allocator = Allocator();
    if (!allocator) return E_UNEXPECTED;
    return allocator->GetProperties(properties);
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

// The source paces the stream: a sample is asked for every millisecond and
// waits for the source's data.
REFERENCE_TIME MicrophoneFilter::CapturePin::SampleInterval() { return 10000; }

HRESULT MicrophoneFilter::CapturePin::FillSample(IMediaSample* sample, int64_t index) {
    MediaType type = ConnectedType();
    const WAVEFORMATEX* wfx = WaveFormat(type.Get());
    if (!wfx || !stream_) return VFW_E_NOT_CONNECTED;
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    LONG bytes = sample->GetSize() / wfx->nBlockAlign * wfx->nBlockAlign;
    switch (stream_->ReadBlock(buffer, size_t(bytes), kWaitForSourceMs)) {
        case RecordStream::Read::TimedOut:
            return kSkipSample;
        case RecordStream::Read::Ended: {
            auto* device = static_cast<IUnknown*>(static_cast<IBaseFilter*>(filter_));
            filter_->NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(device), 0);
            return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
        }
        case RecordStream::Read::Done:
            break;
    }
    REFERENCE_TIME interval = static_cast<REFERENCE_TIME>(bytes) * 10000000 / wfx->nAvgBytesPerSec;
    REFERENCE_TIME start = index * interval, end = start + interval;
    sample->SetTime(&start, &end);
    sample->SetSyncPoint(TRUE);
    return sample->SetActualDataLength(bytes);
}

// ---- the mixer line -------------------------------------------------------------------

MicrophoneFilter::MixerLine::MixerLine(MicrophoneFilter* filter, std::string source)
    : InputPin(filter, L"Master Volume"), source_(std::move(source)) {}

void* MicrophoneFilter::MixerLine::GetPinInterface(REFIID iid) {
    if (void* p = OfferInterface<IAMAudioInputMixer>(this, iid)) return p;
    return InputPin::GetPinInterface(iid);
}

// A disabled line is the source muted on the server.
HRESULT MicrophoneFilter::MixerLine::put_Enable(BOOL enable) {
    HRESULT injected = sim::InjectedResult("IAMAudioInputMixer::put_Enable");
    if (FAILED(injected)) return injected;
    if (!SetSourceMute(source_, enable == FALSE)) return E_FAIL;
    enabled_ = enable != FALSE;
    return sim::StepResult(injected, S_OK);
}

HRESULT MicrophoneFilter::MixerLine::get_Enable(BOOL* enable) {
    if (!enable) return E_POINTER;
    *enable = enabled_ ? TRUE : FALSE;
    return S_OK;
}

HRESULT MicrophoneFilter::MixerLine::put_MixLevel(double level) {
    HRESULT injected = sim::InjectedResult("IAMAudioInputMixer::put_MixLevel");
    if (FAILED(injected)) return injected;
    if (!(level >= 0.0 && level <= 1.0)) return E_INVALIDARG;
    if (!SetSourceVolume(source_, level)) return E_FAIL;
    return sim::StepResult(injected, S_OK);
}

HRESULT MicrophoneFilter::MixerLine::get_MixLevel(double* level) {
    if (!level) return E_POINTER;
    HRESULT injected = sim::InjectedResult("IAMAudioInputMixer::get_MixLevel");
    if (FAILED(injected)) return injected;
    if (!GetSourceVolume(source_, level)) return E_FAIL;
    return sim::StepResult(injected, S_OK);
}

// The server's sources have no tone controls, panning or mono switch here.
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

}  // namespace winport::pulse
