#include "device/audio/playback_tap.h"

#include "winport/kernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
// How much of what was played the timeline keeps.
constexpr int kHistorySeconds = 4;
// The stream's line weighs the cursor's looks of this long; a look this far
// off the line (the cursor jumped, the clock was replaced) starts it afresh.
constexpr double kForgetSeconds = 20.0;
constexpr double kJumpSeconds = 0.008;
// The drift is trusted once this much play has been fitted, when it is
// well above the fit's own uncertainty and above what a crystal holds, and
// below what none does (there the cursor misleads). A stream's first
// moments are not fitted.
constexpr double kFitSeconds = 1.0;
constexpr double kDriftForgetSeconds = 10.0;
constexpr double kMinDriftPpm = 2.0;
constexpr double kMaxDriftPpm = 1000.0;
constexpr double kSettleSeconds = 0.25;
constexpr double kConfidence = 3.0;
// Neighbours of a sample read between two, and the fractions of a frame
// the interpolation's taps are made for: the nearest one serves, a 2048th
// of a frame off, which leaves an error 60 dB under the signal up to a
// quarter of the rate.
constexpr int kTaps = 32;
constexpr int kPhases = 1024;
// The stream's line may move this far (in frames) under what is foreseen
// before the foresight is made again.
constexpr double kRefillFrames = 0.002;

}  // namespace

// A Hann-windowed sinc over kTaps neighbours, band-limited to `cutoff` of
// the half rate, for a sample `part` of a frame past its left neighbour.
double Tap(int k, double part, double cutoff) {
    const double x = double(k) - part;
    const double window = 0.5 + 0.5 * std::cos(M_PI * x / (kTaps / 2 + 1));
    const double sinc = std::abs(x) < 1e-12 ? cutoff : std::sin(M_PI * cutoff * x) / (M_PI * x);
    return sinc * window;
}

int64_t ClockNowNs() {
    LARGE_INTEGER frequency, counter;
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0 || !QueryPerformanceCounter(&counter))
        return int64_t(timeGetTime()) * 1000000;
    int64_t f = frequency.QuadPart, c = counter.QuadPart;
    return c / f * kNsPerSecond + c % f * kNsPerSecond / f;
}

PlaybackTap::PlaybackTap(int rate) : m_rate(rate) { Reset(); }

PlaybackTap::~PlaybackTap() {
    if (m_buffer) m_buffer->Release();
}

void PlaybackTap::Attach(IDirectSoundBuffer* buffer, const WAVEFORMATEX& format, DWORD bufferBytes) {
    if (buffer == m_buffer) return;
    if (buffer) buffer->AddRef();
    if (m_buffer) m_buffer->Release();
    m_buffer = nullptr;
    if (!buffer) return;
    // The mirror reads 16-bit samples, one after another in a frame.
    if (format.wBitsPerSample != 16 || format.nChannels == 0 || format.nBlockAlign != format.nChannels * 2 ||
        format.nSamplesPerSec == 0 || bufferBytes < format.nBlockAlign) {
        buffer->Release();
        return;
    }
    m_buffer = buffer;
    m_format = format;
    m_mirror.assign(bufferBytes / format.nBlockAlign, 0);
    Reset();
}

// A sample read between two keeps the signal's upper band; taking fewer
// samples than the loudspeaker's rate gives folds the band above it back,
// so the taps are band-limited there.
std::vector<float> Kernel(double cutoff) {
    std::vector<float> kernel(size_t(kPhases + 1) * kTaps);
    for (int p = 0; p <= kPhases; ++p)
        for (int i = 0; i < kTaps; ++i)
            kernel[size_t(p) * kTaps + size_t(i)] = float(Tap(i + 1 - kTaps / 2, double(p) / kPhases, cutoff));
    return kernel;
}

void PlaybackTap::MakeKernel() {
    if (m_history_kernel.empty()) m_history_kernel = Kernel(1.0);
    if (m_format.nSamplesPerSec == 0) return;
    const double cutoff = std::min(1.0, double(m_rate) / m_format.nSamplesPerSec);
    if (cutoff == m_kernel_cutoff && !m_kernel.empty()) return;
    m_kernel_cutoff = cutoff;
    m_kernel = Kernel(cutoff);
}

void PlaybackTap::SetRate(int rate) {
    m_rate = rate;
    Reset();
}

void PlaybackTap::Reset() {
    MakeKernel();
    m_history.assign(size_t(std::max(1, m_rate) * kHistorySeconds), 0);
    m_horizon = 0;
    m_foreseen = 0;
    m_written_end = 0;
    m_polled = false;
    m_was_playing = false;
    m_anchored = false;
    m_stream_played = 0;
    RestartDriftFit();
    m_drift_ppm = 0;
}

void PlaybackTap::RestartDriftFit() {
    m_sum_t = m_sum_e = m_sum_tt = m_sum_te = m_sum_ee = 0;
    m_fits = 0;
    m_played_seconds = 0;
    m_played_frames = 0;
}

// Split so that a clock of years in nanoseconds does not overflow.
int64_t PlaybackTap::Index(int64_t ns) const {
    int64_t seconds = ns / kNsPerSecond, rest = ns % kNsPerSecond;
    return seconds * m_rate + rest * m_rate / kNsPerSecond;
}

double PlaybackTap::PositionOf(int64_t ns) const {
    int64_t seconds = ns / kNsPerSecond, rest = ns % kNsPerSecond;
    return double(seconds * m_rate) + double(rest) * m_rate / kNsPerSecond;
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
    // A block written elsewhere than after the last may change what was foreseen.
    if (offset != m_written_end) m_foreseen_frame = std::nan("");
    m_written_end = DWORD((offset + bytes / align * align) % (m_mirror.size() * align));
}

void PlaybackTap::Follow() {
    if (!m_buffer) return;
    DWORD play = 0, write = 0, status = 0;
    // The cursor stood where it says at some moment between these two.
    const int64_t beforeNs = ClockNowNs();
    if (FAILED(m_buffer->GetStatus(&status)) || FAILED(m_buffer->GetCurrentPosition(&play, &write))) return;
    const int64_t nowNs = ClockNowNs();
    const bool playing = (status & DSBSTATUS_PLAYING) != 0;
    const int64_t nowIndex = Index(nowNs);
    const int64_t elapsed = nowNs - m_last_ns;
    const int64_t align = m_format.nBlockAlign, size = int64_t(m_mirror.size()) * align;
    if (!m_polled || elapsed < 0) {
        m_horizon = m_foreseen = nowIndex;
        m_was_playing = false;
        m_stream_base = int64_t(play) / align;
        m_stream_played = 0;
        m_anchored = false;
    } else {
        int64_t delta = (int64_t(play) + size - int64_t(m_last_cursor)) % size;
        if (m_was_playing) {
            // Whole rounds of the ring since the last look.
            double expected = double(elapsed) * m_format.nAvgBytesPerSec / kNsPerSecond;
            int64_t rounds = std::llround((expected - double(delta)) / double(size));
            if (rounds > 0) delta += rounds * size;
            // A cursor a little behind where it was (a server's estimate
            // that wavers) has not played backwards: it is waited for.
            if (rounds < 0 && delta > size / 2) {
                delta = 0;
                play = m_last_cursor;
            }
        }
        const int64_t frames = delta / align;
        if (!m_was_playing && playing) {
            // Started since the last look, from where the cursor stood then.
            m_stream_base = int64_t(m_last_cursor) / align;
            m_stream_played = 0;
            m_anchored = false;
        }
        if (m_was_playing || playing) m_stream_played += frames;
        // A stream's first moments (a device still settling its latency) are not fitted.
        if (m_was_playing && playing && m_stream_played >= int64_t(m_format.nSamplesPerSec * kSettleSeconds))
            Measure(double(elapsed) / kNsPerSecond, frames);
    }
    const int64_t queued = ((int64_t(m_written_end) - int64_t(play)) % size + size) % size / align;
    if (playing) {
        Observe(PositionOf(beforeNs), PositionOf(nowNs));
        const double limit = double(m_stream_played + queued);
        Fill(m_horizon, nowIndex, limit);
        m_horizon = std::max(m_horizon, nowIndex);
        // What is queued plays next: the reference may run that far ahead.
        // What was foreseen before holds where the stream's line stayed put
        // (but for the taps that reached past what was written then).
        const int64_t ahead = int64_t(double(queued) / m_step);
        const int64_t target = nowIndex + std::min<int64_t>(ahead, int64_t(m_history.size()) / 2);
        int64_t from = m_horizon;
        if (m_foreseen > m_horizon && std::abs(RingFrameAt(m_foreseen) - m_foreseen_frame) < kRefillFrames)
            from = std::max(m_horizon, m_foreseen - kTaps);
        Fill(from, target, limit);
        m_foreseen = nowIndex + ahead;
        m_foreseen_frame = RingFrameAt(m_foreseen);
    } else {
        // Stopped since the last look: what played up to the stop, then silence.
        Fill(m_horizon, nowIndex, m_was_playing ? double(m_stream_played) : 0.0);
        m_horizon = std::max(m_horizon, nowIndex);
        m_foreseen = m_horizon;
    }
    m_polled = true;
    m_was_playing = playing;
    m_last_cursor = play;
    m_last_ns = nowNs;
}

// The cursor stands at a whole frame at or before where the loudspeaker is:
// half a frame on, it tells where the stream stands now. A line through
// these, weighted to the last kForgetSeconds, gives where the stream stood
// at any timeline position, within a fraction of a frame.
void PlaybackTap::Observe(double before, double nowPosition) {
    const double nominal = double(m_format.nSamplesPerSec) / m_rate;
    const double seen = double(m_stream_played) + 0.5;
    if (m_anchored) {
        const double predicted = m_anchor_frame + (nowPosition - m_anchor_position) * m_step;
        if (std::abs(seen - predicted) > kJumpSeconds * m_format.nSamplesPerSec) {
            // A cursor that jumps says nothing of the loudspeaker's rate either.
            m_anchored = false;
            RestartDriftFit();
        }
    }
    if (!m_anchored) {
        m_fit_origin = nowPosition;
        m_fit = {};
        m_low = -1e300;
        m_high = 1e300;
    }
    const double x = nowPosition - m_fit_origin, y = seen - nominal * x;
    const double keep = m_anchored ? std::exp(-(x - m_fit_last_x) / (kForgetSeconds * m_rate)) : 0.0;
    m_fit.w = m_fit.w * keep + 1.0;
    m_fit.x = m_fit.x * keep + x;
    m_fit.y = m_fit.y * keep + y;
    m_fit.xx = m_fit.xx * keep + x * x;
    m_fit.xy = m_fit.xy * keep + x * y;
    m_fit_last_x = x;
    // Off the nominal rate only once the drift is known; the stream's own
    // line once it is long enough to say.
    double slope = nominal * m_drift_ppm * 1e-6;
    const double spread = m_fit.w * m_fit.xx - m_fit.x * m_fit.x;
    if (m_drift_ppm != 0.0 && x >= kFitSeconds * m_rate && spread > 0)
        slope = (m_fit.w * m_fit.xy - m_fit.x * m_fit.y) / spread;
    double offset = (m_fit.y - slope * m_fit.x) / m_fit.w;
    // At the nominal rate every look bounds the offset: the cursor stood at
    // or before the loudspeaker, by less than a frame, at some moment
    // between the clock's reads before and after it. Looks at different
    // fractions of a frame narrow it to the true one; a cursor that moves
    // in steps of its own breaks the bounds, and the line serves.
    if (m_drift_ppm == 0.0) {
        m_low = std::max(m_low, seen - 0.5 - nominal * x);
        m_high = std::min(m_high, seen + 0.5 - nominal * (before - m_fit_origin));
        if (m_low <= m_high) offset = 0.5 * (m_low + m_high);
    }
    m_step = nominal + slope;
    m_anchor_position = nowPosition;
    m_anchor_frame = offset + m_step * x;
    m_anchored = true;
}

// The stream's frame (counted in the ring's frames) at timeline sample `index`.
double PlaybackTap::RingFrameAt(int64_t index) const {
    return double(m_stream_base) + m_anchor_frame + (double(index) - m_anchor_position) * m_step;
}

// Timeline samples [from, to) from the stream, up to its frame `limit`.
void PlaybackTap::Fill(int64_t from, int64_t to, double limit) {
    const int64_t size = int64_t(m_history.size());
    from = std::max(from, to - size);
    for (int64_t j = from; j < to; ++j) {
        const double frame = m_anchor_frame + (double(j) - m_anchor_position) * m_step;
        short value = 0;
        if (m_anchored && frame >= 0.0 && frame < limit) value = Interpolated(double(m_stream_base) + frame);
        m_history[size_t(j % size)] = value;
    }
}

short PlaybackTap::HistoryAt(int64_t index) const {
    const int64_t size = int64_t(m_history.size());
    const int64_t known = std::max(m_horizon, m_foreseen);
    return index >= 0 && index < known && index >= known - size ? m_history[size_t(index % size)] : short(0);
}

void PlaybackTap::Read(double from, int count, short* out) const {
    const double whole = std::floor(from);
    const int phase = int(std::lround((from - whole) * kPhases));
    const int64_t first = int64_t(whole) + (phase == kPhases ? 1 : 0);
    if (phase == 0 || phase == kPhases) {
        for (int i = 0; i < count; ++i) out[i] = HistoryAt(first + i);
        return;
    }
    const float* taps = &m_history_kernel[size_t(phase) * kTaps];
    for (int i = 0; i < count; ++i) {
        const int64_t left = first + i + 1 - kTaps / 2;
        float sum = 0;
        for (int k = 0; k < kTaps; ++k) sum += float(HistoryAt(left + k)) * taps[k];
        out[i] = short(std::clamp(std::lround(sum), -32768L, 32767L));
    }
}

short PlaybackTap::Interpolated(double at) const {
    const int64_t ring = int64_t(m_mirror.size());
    const double whole = std::floor(at);
    const int phase = int(std::lround((at - whole) * kPhases));
    const int64_t first = int64_t(whole) + 1 - kTaps / 2;
    auto sample = [&](int64_t i) { return m_mirror[size_t((i % ring + ring) % ring)]; };
    if (phase == 0 && m_kernel_cutoff >= 1.0) return sample(int64_t(whole));
    const float* taps = &m_kernel[size_t(phase) * kTaps];
    float sum = 0;
    for (int i = 0; i < kTaps; ++i) sum += float(sample(first + i)) * taps[i];
    return short(std::clamp(std::lround(sum), -32768L, 32767L));
}

// A least-squares line through the frames played against the time played:
// its slope off the nominal rate is the drift.
void PlaybackTap::Measure(double playedSeconds, int64_t frames) {
    m_played_seconds += playedSeconds;
    m_played_frames += frames;
    const double t = m_played_seconds;
    const double e = double(m_played_frames) - double(m_format.nSamplesPerSec) * t;
    // Weighted to the last seconds: where the cursor settles in the
    // stream's first seconds, its early steps do not hold the line back.
    const double keep = std::exp(-playedSeconds / kDriftForgetSeconds);
    m_sum_t = m_sum_t * keep + t;
    m_sum_e = m_sum_e * keep + e;
    m_sum_tt = m_sum_tt * keep + t * t;
    m_sum_te = m_sum_te * keep + t * e;
    m_sum_ee = m_sum_ee * keep + e * e;
    m_fits = m_fits * keep + 1.0;
    if (t < kFitSeconds || m_fits < 4) return;
    const double n = m_fits;
    const double sxx = m_sum_tt - m_sum_t * m_sum_t / n;
    const double sxy = m_sum_te - m_sum_t * m_sum_e / n;
    const double syy = m_sum_ee - m_sum_e * m_sum_e / n;
    if (sxx <= 0) return;
    const double slope = sxy / sxx;
    const double spread = std::sqrt(std::max(0.0, (syy - slope * sxy) / (n - 2)) / sxx);
    const double ppm = slope / double(m_format.nSamplesPerSec) * 1e6;
    if (std::abs(ppm) > kMinDriftPpm && std::abs(ppm) < kMaxDriftPpm && std::abs(slope) > kConfidence * spread)
        m_drift_ppm = ppm;
}
