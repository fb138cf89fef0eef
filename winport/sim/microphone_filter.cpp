/*
 * Fills the capture pin's media samples with a simulated microphone's signal. For each sample,
 * FillSample renders 16-bit audio, lets the microphone's mixer change it, scales it by the
 * filter's gain and writes it at the connected width. MixerLine sets the two atomics that Gain
 * reads, so the line and the capture meet only in the filter.
 */
#include "winport/sim/microphone_filter.h"

#include <cmath>
#include <cstring>

namespace winport::sim {

MicrophoneFilter::MicrophoneFilter(const Microphone& microphone) : FilterBase(CLSID_SimMicrophone) {
    AddPin(std::make_unique<CapturePin>(this, microphone));
    AddPin(std::make_unique<MixerLine>(this, L"Master Volume"));
}

MicrophoneFilter::CapturePin::CapturePin(MicrophoneFilter* filter, const Microphone& microphone)
    : AudioCapturePin(filter, 8), owner_(filter), microphone_(microphone), signal_(microphone) {}

REFERENCE_TIME MicrophoneLatency(const WAVEFORMATEX& format, LONG bufferBytes) {
    if (format.nAvgBytesPerSec == 0 || bufferBytes <= 0) return 0;
    // Widened to 64 bits before multiplying, as the product outgrows a LONG: 1600 bytes at 32000
    // bytes a second give 500000, or 50 ms.
    return static_cast<REFERENCE_TIME>(bufferBytes) * 10000000 / format.nAvgBytesPerSec;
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
    // Read once, so one gain holds for the whole block; it also scales what the mixer added.
    double gain = owner_->Gain();
    for (size_t i = 0; i < block_.size(); ++i) {
        auto v = static_cast<int16_t>(std::lround(block_[i] * gain));
        // 8-bit PCM is unsigned around 128: samples of -32768, 0 and 32767 become 0, 128 and 255.
        if (wfx->wBitsPerSample == 16)
            std::memcpy(buffer + i * 2, &v, 2);
        else
            buffer[i] = static_cast<BYTE>((v >> 8) + 128);
    }
    return StampSample(sample, index, bytes, *wfx);
}

bool MicrophoneFilter::MixerLine::ApplyEnable(bool enable) {
    // level_ is left alone, so enabling the line again brings back its level.
    owner_->enabled_ = enable;
    return true;
}

bool MicrophoneFilter::MixerLine::ApplyLevel(double level) {
    owner_->level_ = level;
    return true;
}

bool MicrophoneFilter::MixerLine::ReadLevel(double* level) {
    *level = owner_->level_;
    return true;
}

}  // namespace winport::sim
