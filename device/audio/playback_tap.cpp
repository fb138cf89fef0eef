#include "device/audio/playback_tap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
// How much of what was played the timeline keeps.
constexpr int kHistorySeconds = 4;
// Played samples land one after another; a placement this far off the
// clock (a cursor that jumped, a clock that was replaced) starts afresh.
constexpr int kResyncMs = 8;
// The drift is trusted once this much play has been fitted, when it is
// well above the fit's own uncertainty and above what a crystal holds.
constexpr double kFitSeconds = 2.0;
constexpr double kMinDriftPpm = 2.0;
constexpr double kConfidence = 3.0;
constexpr double kRetunePpm = 0.5;
constexpr int kQuality = 8;
constexpr int kTaps = 16;
// The resampler's ratio in these fractions of a sample per second.
constexpr double kRateFraction = 64.0;

}  // namespace

PlaybackTap::PlaybackTap(int rate) : m_rate(rate) { Reset(); }

PlaybackTap::~PlaybackTap() {
    if (m_resampler) speex_resampler_destroy(m_resampler);
    if (m_buffer) m_buffer->Release();
}

void PlaybackTap::Attach(IDirectSoundBuffer* buffer, const WAVEFORMATEX& format, DWORD bufferBytes) {
    if (buffer == m_buffer) return;
    if (buffer) buffer->AddRef();
    if (m_buffer) m_buffer->Release();
    m_buffer = nullptr;
    if (!buffer) return;
    if (format.nBlockAlign == 0 || format.nSamplesPerSec == 0 || bufferBytes < format.nBlockAlign) {
        buffer->Release();
        return;
    }
    m_buffer = buffer;
    m_format = format;
    m_mirror.assign(bufferBytes / format.nBlockAlign, 0);
    Reset();
}

void PlaybackTap::SetRate(int rate) {
    m_rate = rate;
    Reset();
}

void PlaybackTap::Reset() {
    m_history.assign(size_t(std::max(1, m_rate) * kHistorySeconds), 0);
    m_horizon = 0;
    m_write_at = 0;
    m_foreseen = 0;
    m_written = false;
    m_polled = false;
    m_was_playing = false;
    m_sum_t = m_sum_e = m_sum_tt = m_sum_te = m_sum_ee = 0;
    m_fits = 0;
    m_played_seconds = 0;
    m_played_frames = 0;
    m_drift_ppm = 0;
    m_tuned_ppm = 0;
    if (m_resampler) speex_resampler_destroy(m_resampler);
    m_resampler = nullptr;
}

// Split so that a clock of years in nanoseconds does not overflow.
int64_t PlaybackTap::Index(int64_t ns) const {
    int64_t seconds = ns / kNsPerSecond, rest = ns % kNsPerSecond;
    return seconds * m_rate + rest * m_rate / kNsPerSecond;
}

void PlaybackTap::Written(DWORD offset, const void* block, DWORD bytes) {
    if (!m_buffer || !block) return;
    const size_t align = m_format.nBlockAlign, channels = std::max<size_t>(1, m_format.nChannels);
    const auto* in = static_cast<const uint8_t*>(block);
    size_t frame = offset / align;
    for (size_t f = 0; f < bytes / align; ++f) {
        int sum = 0;
        for (size_t c = 0; c < channels; ++c) {
            int16_t sample;
            std::memcpy(&sample, in + f * align + c * 2, sizeof(sample));
            sum += sample;
        }
        m_mirror[(frame + f) % m_mirror.size()] = short(sum / int(channels));
    }
    m_written_end = DWORD((offset + bytes / align * align) % (m_mirror.size() * align));
    m_written = true;
}

void PlaybackTap::Follow(int64_t nowNs) {
    if (!m_buffer) return;
    DWORD play = 0, write = 0, status = 0;
    if (FAILED(m_buffer->GetCurrentPosition(&play, &write)) || FAILED(m_buffer->GetStatus(&status))) return;
    const bool playing = (status & DSBSTATUS_PLAYING) != 0;
    const int64_t nowIndex = Index(nowNs);
    const int64_t elapsed = nowNs - m_last_ns;
    if (m_polled && elapsed >= 0) {
        const int64_t size = int64_t(m_mirror.size()) * m_format.nBlockAlign;
        int64_t delta = (int64_t(play) + size - int64_t(m_last_cursor)) % size;
        if (m_was_playing) {
            // Whole rounds of the ring since the last look.
            double expected = double(elapsed) * m_format.nAvgBytesPerSec / kNsPerSecond;
            int64_t rounds = std::llround((expected - double(delta)) / double(size));
            if (rounds > 0) delta += rounds * size;
        }
        const int64_t frames = delta / m_format.nBlockAlign;
        if (m_was_playing || playing) Emit(m_last_cursor, frames, nowIndex, !m_was_playing);
        if (m_was_playing && playing) Measure(double(elapsed) / kNsPerSecond, frames);
    }
    if (playing) Foresee(play, nowIndex);
    else SilenceUpTo(nowIndex);
    m_polled = true;
    m_was_playing = playing;
    m_last_cursor = play;
    m_last_ns = nowNs;
}

void PlaybackTap::Emit(DWORD fromByte, int64_t frames, int64_t nowIndex, bool starting) {
    const int64_t ringFrames = int64_t(m_mirror.size());
    const int64_t speakerRate = m_format.nSamplesPerSec;
    int64_t first = fromByte / m_format.nBlockAlign;
    // Older play than the timeline keeps is not copied.
    const int64_t keep = int64_t(m_history.size()) * speakerRate / m_rate;
    if (frames > keep) {
        first += frames - keep;
        frames = keep;
    }
    m_in.resize(size_t(frames));
    for (int64_t f = 0; f < frames; ++f) m_in[size_t(f)] = m_mirror[size_t((first + f) % ringFrames)];

    if (starting && m_resampler) {
        speex_resampler_reset_mem(m_resampler);
        speex_resampler_skip_zeros(m_resampler);
    }
    int64_t late = 0;  // what the resampler still holds back, in timeline samples
    if (NeedsResampler()) {
        TuneResampler();
        if (!m_resampler) return;
        spx_uint32_t in = spx_uint32_t(frames);
        spx_uint32_t out = spx_uint32_t(frames * m_rate / speakerRate + 64);
        m_out.resize(out);
        speex_resampler_process_int(m_resampler, 0, m_in.data(), &in, m_out.data(), &out);
        m_out.resize(out);
        late = speex_resampler_get_output_latency(m_resampler);
    } else {
        m_out.swap(m_in);
    }
    const int64_t count = int64_t(m_out.size());
    // What was foreseen beyond the present is played for real now, or not at all.
    if (m_foreseen > m_horizon) {
        const int64_t size = int64_t(m_history.size());
        for (int64_t j = std::max(m_horizon, m_foreseen - size); j < m_foreseen; ++j) m_history[size_t(j % size)] = 0;
    }
    m_foreseen = 0;
    if (starting) {
        // The first of them left the loudspeaker when it started.
        m_write_at = nowIndex - frames * m_rate / speakerRate;
    } else if (std::llabs(m_write_at + count - (nowIndex - late)) > int64_t(m_rate) * kResyncMs / 1000) {
        m_write_at = nowIndex - late - count;
    }
    Put(m_write_at, m_out.data(), size_t(count));
    m_write_at += count;
}

// What lies queued between the play cursor and the last byte written plays
// next, one sample after another from the present on: the reference may run
// that far ahead of the echo. The next look at the cursor replaces it with
// what really played.
void PlaybackTap::Foresee(DWORD cursor, int64_t nowIndex) {
    if (!m_written) return;
    const int64_t align = m_format.nBlockAlign, ring = int64_t(m_mirror.size()), size = ring * align;
    const int64_t queued = ((int64_t(m_written_end) - int64_t(cursor)) % size + size) % size / align;
    // The sample under the cursor plays now; the rest at the rate it plays.
    const double step = double(m_format.nSamplesPerSec) * (1.0 + m_drift_ppm * 1e-6) / m_rate;
    const int64_t end = nowIndex + int64_t(double(queued) / step), history = int64_t(m_history.size());
    const double first = double(cursor / align);
    for (int64_t j = std::max(m_write_at, end - history / 2); j < end; ++j)
        m_history[size_t(j % history)] = Interpolated(first + double(j - nowIndex) * step);
    m_foreseen = std::max(m_write_at, end);
}

// The ring's signal between two of its samples: a Hann-windowed sinc over
// kTaps neighbours, so a reference read at a fraction of a sample (another
// rate, a drift) keeps its upper band.
short PlaybackTap::Interpolated(double at) const {
    const int64_t ring = int64_t(m_mirror.size());
    const double whole = std::floor(at), part = at - whole;
    if (part < 1e-9) return m_mirror[size_t((int64_t(whole) % ring + ring) % ring)];
    // Taking fewer samples than the rate gives would fold the band above it back.
    const double cutoff = std::min(1.0, double(m_rate) / m_format.nSamplesPerSec);
    double sum = 0;
    for (int k = 1 - kTaps / 2; k <= kTaps / 2; ++k) {
        const double x = double(k) - part;
        const double window = 0.5 + 0.5 * std::cos(M_PI * x / (kTaps / 2 + 1));
        const double sinc = std::abs(x) < 1e-12 ? cutoff : std::sin(M_PI * cutoff * x) / (M_PI * x);
        const int64_t i = ((int64_t(whole) + k) % ring + ring) % ring;
        sum += m_mirror[size_t(i)] * sinc * window;
    }
    return short(std::clamp(std::lround(sum), -32768L, 32767L));
}

void PlaybackTap::SilenceUpTo(int64_t index) {
    const int64_t size = int64_t(m_history.size());
    for (int64_t j = std::max(m_horizon, index - size); j < index; ++j) m_history[size_t(j % size)] = 0;
    m_horizon = std::max(m_horizon, index);
}

void PlaybackTap::Put(int64_t at, const short* samples, size_t count) {
    if (at < 0) return;
    const int64_t size = int64_t(m_history.size());
    SilenceUpTo(at);
    for (size_t i = 0; i < count; ++i) m_history[size_t((at + int64_t(i)) % size)] = samples[i];
    m_horizon = std::max(m_horizon, at + int64_t(count));
}

void PlaybackTap::Read(int64_t startNs, int count, short* out) const {
    const int64_t size = int64_t(m_history.size());
    const int64_t from = Index(startNs);
    for (int i = 0; i < count; ++i) {
        int64_t j = from + i;
        const int64_t known = std::max(m_horizon, m_foreseen);
        out[i] = j >= 0 && j < known && j >= known - size ? m_history[size_t(j % size)] : short(0);
    }
}

// A least-squares line through the frames played against the time played:
// its slope off the nominal rate is the drift.
void PlaybackTap::Measure(double playedSeconds, int64_t frames) {
    m_played_seconds += playedSeconds;
    m_played_frames += frames;
    const double t = m_played_seconds;
    const double e = double(m_played_frames) - double(m_format.nSamplesPerSec) * t;
    m_sum_t += t;
    m_sum_e += e;
    m_sum_tt += t * t;
    m_sum_te += t * e;
    m_sum_ee += e * e;
    ++m_fits;
    if (t < kFitSeconds || m_fits < 4) return;
    const double n = double(m_fits);
    const double sxx = m_sum_tt - m_sum_t * m_sum_t / n;
    const double sxy = m_sum_te - m_sum_t * m_sum_e / n;
    const double syy = m_sum_ee - m_sum_e * m_sum_e / n;
    if (sxx <= 0) return;
    const double slope = sxy / sxx;
    const double spread = std::sqrt(std::max(0.0, (syy - slope * sxy) / (n - 2)) / sxx);
    const double ppm = slope / double(m_format.nSamplesPerSec) * 1e6;
    if (std::abs(ppm) > kMinDriftPpm && std::abs(slope) > kConfidence * spread) m_drift_ppm = ppm;
}

bool PlaybackTap::NeedsResampler() const {
    return int(m_format.nSamplesPerSec) != m_rate || m_drift_ppm != 0.0;
}

// The resampler reads the loudspeaker's frames at the rate it really plays
// them and writes the timeline's.
void PlaybackTap::TuneResampler() {
    if (m_resampler && std::abs(m_drift_ppm - m_tuned_ppm) < kRetunePpm) return;
    const double played = double(m_format.nSamplesPerSec) * (1.0 + m_drift_ppm * 1e-6);
    const spx_uint32_t num = spx_uint32_t(std::llround(played * kRateFraction));
    const spx_uint32_t den = spx_uint32_t(double(m_rate) * kRateFraction);
    if (!m_resampler) {
        int error = 0;
        m_resampler = speex_resampler_init_frac(1, num, den, m_format.nSamplesPerSec, spx_uint32_t(m_rate), kQuality,
                                                &error);
        if (m_resampler) speex_resampler_skip_zeros(m_resampler);
    } else {
        speex_resampler_set_rate_frac(m_resampler, num, den, m_format.nSamplesPerSec, spx_uint32_t(m_rate));
    }
    m_tuned_ppm = m_drift_ppm;
}
