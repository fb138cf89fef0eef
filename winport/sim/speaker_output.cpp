/*
 * Records what sound buffers play on a loudspeaker and gives it back as samples, a WAV file or a
 * signal at a chosen clock time. Sources attach themselves and hand over audio through Emit, which
 * stores the samples in stretches_ and their timing in spans_. Reading or clearing the recording
 * first asks the live sources to play up to now. That step must come before data_mutex_ is taken,
 * since Emit takes the same mutex.
 */
#include "winport/sim/speaker_output.h"

#include "winport/kernel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace winport::sim {

int64_t ClockNanoseconds() {
    Clock& clock = GetClock();
    if (!clock.HasPerformanceCounter()) return int64_t(clock.TimerMs()) * 1000000;
    int64_t frequency = clock.PerformanceFrequency();
    int64_t counter = clock.PerformanceCounter();
    // Whole seconds and the remainder are converted apart, because counter * 1000000000 would
    // overflow 64 bits after about 15 minutes at 10 MHz. At that frequency, counter 25000001 gives
    // 2000000000 + 500000100 ns.
    return counter / frequency * 1000000000 + counter % frequency * 1000000000 / frequency;
}

std::vector<std::shared_ptr<PlaybackSource>> SpeakerOutput::LiveSources() {
    std::lock_guard<std::mutex> lock(sources_mutex_);
    std::vector<std::shared_ptr<PlaybackSource>> live;
    // The list holds weak pointers, so it keeps no buffer alive; entries of destroyed ones are
    // dropped here. The shared pointers returned keep each source alive while it is called without
    // the lock.
    std::erase_if(sources_, [](const std::weak_ptr<PlaybackSource>& s) { return s.expired(); });
    for (auto& weak : sources_)
        if (auto source = weak.lock()) live.push_back(std::move(source));
    return live;
}

// Sources are called without the loudspeaker's locks: a source takes its own
// lock and then calls Emit.
void SpeakerOutput::PlayAllUpToNow() {
    for (auto& source : LiveSources()) source->PlayUpToNow();
}

void SpeakerOutput::Attach(const std::shared_ptr<PlaybackSource>& source) {
    std::lock_guard<std::mutex> lock(sources_mutex_);
    sources_.push_back(source);
}

void SpeakerOutput::LoseBuffers(int failedRestores) {
    for (auto& source : LiveSources()) source->Lose(failedRestores);
}

void SpeakerOutput::Emit(const PcmFormat& format, const int16_t* samples, size_t frames, int64_t startNs,
                         double framesPerSecond) {
    if (frames == 0) return;
    std::lock_guard<std::mutex> lock(data_mutex_);
    if (stretches_.empty() || !(stretches_.back().format == format)) stretches_.push_back({format, {}});
    PlayedAudio& stretch = stretches_.back();
    // Counted in frames, not samples: the span's audio begins where the stretch ended before this
    // insert.
    size_t first = stretch.samples.size() / size_t(format.channels);
    stretch.samples.insert(stretch.samples.end(), samples, samples + frames * size_t(format.channels));
    spans_.push_back({startNs, stretches_.size() - 1, first, frames,
                      framesPerSecond > 0 ? framesPerSecond : double(format.samplesPerSec)});
    DropOldPlay();
}

void SpeakerOutput::SetRecordingLimitMs(int64_t ms) {
    std::lock_guard<std::mutex> lock(data_mutex_);
    limit_ns_ = ms * 1000000;
    DropOldPlay();
}

void SpeakerOutput::DropOldPlay() {
    // With the limit at 600 s, nothing is dropped until the spans' starts lie more than 750 s
    // apart; then the play is cut back to 600 s.
    if (spans_.empty() || spans_.back().startNs - spans_.front().startNs <= limit_ns_ + limit_ns_ / 4) return;
    int64_t oldest = spans_.back().startNs - limit_ns_;
    // The last span itself meets the condition when the limit is not negative, so kept points at a
    // real span.
    auto kept = std::find_if(spans_.begin(), spans_.end(), [oldest](const Span& s) { return s.startNs >= oldest; });
    // Spans fill each stretch from its front in order: the dropped ones are
    // the front of the stretches they belong to.
    std::vector<size_t> dropped(stretches_.size(), 0);
    for (auto it = spans_.begin(); it != kept; ++it) dropped[it->stretch] += it->frames;
    size_t firstStretch = kept->stretch;
    // Stretches before firstStretch go as a whole below, so only the remaining ones need their
    // front cut.
    for (size_t i = firstStretch; i < stretches_.size(); ++i) {
        std::vector<int16_t>& samples = stretches_[i].samples;
        samples.erase(samples.begin(), samples.begin() + long(dropped[i] * size_t(stretches_[i].format.channels)));
    }
    stretches_.erase(stretches_.begin(), stretches_.begin() + long(firstStretch));
    spans_.erase(spans_.begin(), kept);
    for (Span& span : spans_) {
        // dropped is indexed by the old stretch number, so firstFrame must be corrected before
        // stretch is renumbered.
        span.firstFrame -= dropped[span.stretch];
        span.stretch -= firstStretch;
    }
}

std::vector<PlayedAudio> SpeakerOutput::Recording() {
    PlayAllUpToNow();
    std::lock_guard<std::mutex> lock(data_mutex_);
    return stretches_;
}

std::vector<int16_t> SpeakerOutput::RecordedSamples() {
    std::vector<int16_t> all;
    for (const PlayedAudio& stretch : Recording()) all.insert(all.end(), stretch.samples.begin(), stretch.samples.end());
    return all;
}

void SpeakerOutput::ClearRecording() {
    // Play up to this moment is recorded first and so is cleared too; otherwise it would turn up
    // in the next recording.
    PlayAllUpToNow();
    std::lock_guard<std::mutex> lock(data_mutex_);
    stretches_.clear();
    spans_.clear();
}

namespace {

void PutLE(std::FILE* file, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) std::fputc(int((value >> (8 * i)) & 0xFF), file);
}

}  // namespace

bool SpeakerOutput::SaveRecordingWav(const std::string& path, size_t index) {
    std::vector<PlayedAudio> recording = Recording();
    if (index >= recording.size()) return false;
    const PlayedAudio& stretch = recording[index];
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    uint32_t dataBytes = uint32_t(stretch.samples.size() * 2);
    uint32_t blockAlign = uint32_t(stretch.format.channels) * 2;
    std::fwrite("RIFF", 1, 4, file);
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the format chunk, 8 of the
    // data chunk's header, then the samples.
    PutLE(file, 36 + dataBytes, 4);
    std::fwrite("WAVEfmt ", 1, 8, file);
    PutLE(file, 16, 4);
    PutLE(file, 1, 2);
    PutLE(file, uint32_t(stretch.format.channels), 2);
    PutLE(file, uint32_t(stretch.format.samplesPerSec), 4);
    PutLE(file, uint32_t(stretch.format.samplesPerSec) * blockAlign, 4);
    PutLE(file, blockAlign, 2);
    PutLE(file, 16, 2);
    std::fwrite("data", 1, 4, file);
    PutLE(file, dataBytes, 4);
    for (int16_t sample : stretch.samples) PutLE(file, uint16_t(sample), 2);
    // fclose writes out what is still buffered, so a failure there also means the file is
    // incomplete.
    return std::fclose(file) == 0;
}

namespace {

// The channels' mean of one frame of a stretch.
float MonoFrame(const PlayedAudio& stretch, int64_t frame) {
    const int channels = stretch.format.channels;
    const int16_t* sample = &stretch.samples[size_t(frame) * size_t(channels)];
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c) sum += sample[c];
    return sum / float(channels);
}

// The sound between two frames of a stretch, as the air carries it: a
// loudspeaker whose clock drifts against the reader's is heard between its
// samples, not at the nearest one.
float SoundAt(const PlayedAudio& stretch, double frame) {
    constexpr int kTaps = 16;
    const int64_t frames = int64_t(stretch.samples.size()) / stretch.format.channels;
    const double whole = std::floor(frame + 1e-6), part = frame - whole;
    // The small tolerance takes a position such as 4.9999999 as frame 5. It also keeps x below
    // from being zero, which sin(x) / x could not take.
    if (std::abs(part) < 1e-6) return int64_t(whole) < frames ? MonoFrame(stretch, int64_t(whole)) : 0.0f;
    double sum = 0;
    // A windowed sinc over 16 neighbours, 7 before the whole frame to 8 after it. Neighbours
    // beyond the stretch count as silence.
    for (int k = 1 - kTaps / 2; k <= kTaps / 2; ++k) {
        const int64_t i = int64_t(whole) + k;
        if (i < 0 || i >= frames) continue;
        const double x = double(k) - part;
        const double window = 0.5 + 0.5 * std::cos(M_PI * x / (kTaps / 2 + 1));
        sum += MonoFrame(stretch, i) * std::sin(M_PI * x) / (M_PI * x) * window;
    }
    return float(sum);
}

}  // namespace

void SpeakerOutput::ReadEmitted(int64_t startNs, int rate, int count, float* mono) {
    std::fill(mono, mono + count, 0.0f);
    if (rate <= 0 || count <= 0) return;
    PlayAllUpToNow();
    std::lock_guard<std::mutex> lock(data_mutex_);
    for (int n = 0; n < count; ++n) {
        int64_t t = startNs + int64_t(n) * 1000000000 / rate;
        // The last span that started at or before t.
        auto it = std::upper_bound(spans_.begin(), spans_.end(), t,
                                   [](int64_t time, const Span& span) { return time < span.startNs; });
        if (it == spans_.begin()) continue;
        const Span& span = *std::prev(it);
        const PlayedAudio& stretch = stretches_[span.stretch];
        // The position follows the span's own speed: 500000 ns into a span played at 8000 frames a
        // second is frame 4. Past the span's end the output stays silent.
        const double frame = double(t - span.startNs) * span.framesPerSecond / 1e9;
        if (frame >= double(span.frames)) continue;
        mono[n] = SoundAt(stretch, double(span.firstFrame) + frame);
    }
}

namespace {

std::mutex g_outputs_mutex;
std::map<std::wstring, std::shared_ptr<SpeakerOutput>> g_outputs;

}  // namespace

std::shared_ptr<SpeakerOutput> SpeakerOutputOf(const std::wstring& endpointName) {
    std::lock_guard<std::mutex> lock(g_outputs_mutex);
    // The lookup inserts a null pointer for a new name and the next line fills it under the same
    // lock, so callers with one name share one output.
    std::shared_ptr<SpeakerOutput>& output = g_outputs[endpointName];
    if (!output) output = std::make_shared<SpeakerOutput>();
    return output;
}

void ResetSpeakerOutputs() {
    std::lock_guard<std::mutex> lock(g_outputs_mutex);
    // Only the map's references go: holders keep their output, while the next lookup of that name
    // makes a new, empty one.
    g_outputs.clear();
}

}  // namespace winport::sim
