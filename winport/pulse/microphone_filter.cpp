/*
 * Builds a capture filter from two pins: one turns a RecordStream into media samples, the other
 * passes level and switch changes to the source on the server. StartStreaming opens the stream for
 * the connected format before PushPin starts; FillSample then waits on it for each block and
 * stores the timing from which DeviceLatency answers. Stopping goes the other way, PushPin first,
 * because FillSample uses stream_ without a lock.
 */
#include "winport/pulse/microphone_filter.h"

namespace winport::pulse {
namespace {

// How long a sample waits for the source before it is offered again.
constexpr int kWaitForSourceMs = 200;

}  // namespace

MicrophoneFilter::MicrophoneFilter(const std::string& source) : FilterBase(CLSID_SystemMicrophone) {
    AddPin(std::make_unique<CapturePin>(this, source));
    AddPin(std::make_unique<MixerLine>(this, source));
}

MicrophoneFilter::CapturePin::CapturePin(MicrophoneFilter* filter, std::string source)
    : AudioCapturePin(filter, 16), source_(std::move(source)) {}

// The streaming thread reads the stream: it ends before the stream goes.
MicrophoneFilter::CapturePin::~CapturePin() { PushPin::StopStreaming(); }

HRESULT MicrophoneFilter::CapturePin::StartStreaming(REFERENCE_TIME start) {
    MediaType type = ConnectedType();
    const WAVEFORMATEX* wfx = WaveFormat(type.Get());
    ComPtr<IMemAllocator> allocator = Allocator();
    ALLOCATOR_PROPERTIES props{};
    if (!wfx || !allocator || FAILED(allocator->GetProperties(&props))) return VFW_E_NOT_CONNECTED;
    auto stream = std::make_unique<RecordStream>(source_, wfx->nChannels, int(wfx->nSamplesPerSec), size_t(props.cbBuffer));
    // Held in a local until it proves alive, so a failed start leaves stream_ as it was.
    if (!stream->Alive()) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    stream_ = std::move(stream);
    // Forgets the capture time of an earlier run.
    captured_us_ = -1;
    return PushPin::StartStreaming(start);
}

void MicrophoneFilter::CapturePin::StopStreaming() {
    PushPin::StopStreaming();
    stream_.reset();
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
    // Rounds down to whole frames: with 4-byte frames, 1001 bytes become 1000.
    LONG bytes = sample->GetSize() / wfx->nBlockAlign * wfx->nBlockAlign;
    switch (stream_->ReadBlock(buffer, size_t(bytes), kWaitForSourceMs)) {
        // A timed-out read takes nothing from the queue, so the next try still gets the block
        // whole.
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
    // Microseconds to 100 ns units. Asked after the read, so the block just taken no longer counts
    // as waiting.
    latency_ = stream_->LatencyUs() * 10;
    int64_t captured = 0;
    captured_us_ = stream_->CapturedUs(&captured) ? captured : -1;
    return StampSample(sample, index, bytes, *wfx);
}

REFERENCE_TIME MicrophoneFilter::CapturePin::DeviceLatency() {
    // Loaded once, so the test and the subtraction use the same value though the streaming thread
    // may store another between them. A capture 20000 us ago gives 200000 units, and the figure
    // grows until the next sample.
    const int64_t captured = captured_us_;
    if (captured < 0) return latency_;
    return (int64_t(pa_rtclock_now()) - captured) * 10;
}

}  // namespace winport::pulse
