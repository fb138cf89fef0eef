#include "device/audio/speex_processor.h"

#include "device/audio/scoped_critical_section.h"
#include "platform/log.h"
#include "platform/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr int kSettingBytes = 128;
constexpr int kFrameMs = 20;
constexpr int kMaxDelayFrames = 50;
constexpr int kMinRate = 1000;  // below this a 20 ms frame has no sample
constexpr int kMaxRate = 96000;
// The longest echo tail taken from the settings, so the filter length stays
// a number the echo state can be made with.
constexpr int kMaxFilterMs = 10000;

// A captured frame this far before the capture clock (the capture
// restarted), or this many frames in a row this far after it (the capture
// lost time), set the clock afresh.
constexpr int64_t kCaptureResyncNs = 100000000;
constexpr int kCaptureLostFrames = 25;
// The capture clock settles on the earliest of a resync's first frames;
// later, a frame that comes sooner than it says by less than this leaves it
// alone: the reference shifting under the echo canceller once it has
// converged costs more than the lead a later clock gives.
constexpr int kCaptureSettleFrames = 50;
constexpr int64_t kCaptureEarlyNs = 3000000;
// A device that says exactly when it took each frame: its frames' observed
// starts step by the same length, frame after frame, to within this (a
// thread's wake-ups scatter them by far more), for this many frames.
constexpr int64_t kCaptureExactNs = 20000;
constexpr int kCaptureExactFrames = 10;
constexpr int64_t kCaptureMaxDriftNs = 20000;  // a step off the frame's length by this much is no crystal's
// How far the reference runs ahead of the captured frame: enough for the
// clocks' uncertainty; each millisecond more takes from the filter's tail
// and from its attenuation.
constexpr int64_t kReferenceLeadNs = 5000000;


int ReadInt(const char* key, int fallback) { return platform::ReadSettingIntOr(key, fallback, kSettingBytes); }

}  // namespace

CSpeexProcessor::CSpeexProcessor(unsigned flags, int frameSamples, int tailSamples, int samplesPerSec)
    : m_flags(flags) {
    InitializeCriticalSectionEx(&m_cs, 0, CRITICAL_SECTION_NO_DEBUG_INFO);
    bool given = frameSamples > 0 && tailSamples > 0 && samplesPerSec >= kMinRate && samplesPerSec <= kMaxRate;
    Configure(given ? samplesPerSec : 16000);
}

CSpeexProcessor::~CSpeexProcessor() {
    Release();
    DeleteCriticalSection(&m_cs);
}

void CSpeexProcessor::Configure(int samplesPerSec) {
    ScopedCriticalSection hold(&m_cs);
    m_sampling_rate = samplesPerSec;
    m_frame_size = (samplesPerSec / 1000) * kFrameMs;
    m_filter_length = (samplesPerSec / 1000) * 400;
    m_frame_bytes = 2 * m_frame_size;
    m_far_buf.assign(size_t(m_frame_size), 0);
    m_out_buf.assign(size_t(m_frame_size), 0);
    m_resampled.assign(size_t(m_frame_size), 0);
    m_tap.SetRate(m_sampling_rate);
    m_capture_clocked = false;
    CreateDelayBuffer();
    ReadSettingsAndInit();
}

void CSpeexProcessor::Release() {
    ScopedCriticalSection hold(&m_cs);
    DeleteDelayBuffer();
    if (m_speex_ec) speex_echo_state_destroy(m_speex_ec);
    m_speex_ec = nullptr;
    if (m_speex_pp) speex_preprocess_state_destroy(m_speex_pp);
    m_speex_pp = nullptr;
    if (m_resampler) speex_resampler_destroy(m_resampler);
    m_resampler = nullptr;
    m_resampler_rate = 0;
}

void CSpeexProcessor::SetSamplingRate(int samplesPerSec) {
    if (samplesPerSec < kMinRate || samplesPerSec > kMaxRate) return;
    ScopedCriticalSection hold(&m_cs);
    if (samplesPerSec == m_sampling_rate) return;
    Release();
    Configure(samplesPerSec);
}

int CSpeexProcessor::SamplingRate() {
    ScopedCriticalSection hold(&m_cs);
    return m_sampling_rate;
}

HRESULT CSpeexProcessor::CreateDelayBuffer() {
    int sizeMs = ReadInt("//Speex/ECHO_CANCEL_DELAY_BUFFER_SIZE_MS", m_delay_frames * kFrameMs);
    m_delay_frames = sizeMs / kFrameMs;
    if (m_delay_frames != 0) m_delay_frames = std::clamp(m_delay_frames, 1, kMaxDelayFrames);
    int readMs = ReadInt("//Speex/ECHO_CANCEL_DELAY_BUFFER_READ_DELAY_MS", m_read_delay * kFrameMs);
    m_read_delay = std::clamp(readMs / kFrameMs, 1, kMaxDelayFrames);
    if (m_delay_frames != 0 && m_delay_frames < m_read_delay) m_read_delay = m_delay_frames;

    if (m_delay_frames != 0) {
        DataBaseLog_Printf("[ECHO_CANCEL] DelayBufferSize = %dms, Read Delay = %dms", m_delay_frames * kFrameMs,
                           m_read_delay * kFrameMs);
        m_delay_buffer = new (std::nothrow) AudioBuffer(m_frame_bytes, m_delay_frames);
        if (!m_delay_buffer) {
            DataBaseLog_Printf("[ECHO_CANCEL]failed to create Audio Delay Buffer");
            return E_FAIL;
        }
    } else {
        DataBaseLog_Printf("[ECHO_CANCEL] don't use delay buffer");
    }

    m_reset_enabled = ReadInt("//Speex/ECHO_CANCEL_RESET_PARAM", 0);
    if (m_reset_enabled != 0) {
        int thresholdMs = 0;
        if (platform::ReadSettingInt("//Speex/ECHO_CANCEL_RESET_PARAM_TH_MS", &thresholdMs, kSettingBytes)) {
            m_reset_threshold = thresholdMs / kFrameMs;
            DataBaseLog_Printf("[ECHO_CANCEL] Reset works when over/underflow(%dms)", thresholdMs);
            if (m_reset_threshold <= 0) m_reset_enabled = 0;
        } else {
            m_reset_enabled = 0;
        }
    }
    if (m_reset_enabled == 0) DataBaseLog_Printf("[ECHO_CANCEL] Reset doesn't work");
    return S_OK;
}

HRESULT CSpeexProcessor::DeleteDelayBuffer() {
    if (m_delay_buffer) {
        delete m_delay_buffer;
        m_delay_buffer = nullptr;
        return S_OK;
    }
    if (m_delay_frames > 0) {
        DataBaseLog_Printf("[ECHO_CANCEL] failed to delete Audio Delay Buffer(NULL)");
        return E_FAIL;
    }
    return S_OK;
}

void CSpeexProcessor::ReadSettingsAndInit() {
    std::string agcLevel;
    if (platform::ReadSettingText("//Speex/AGC_LEVEL", &agcLevel, kSettingBytes))
        m_agc_level = float(std::atof(agcLevel.c_str()));
    m_agc_max_gain = ReadInt("//Speex/AGC_MAX_GAIN", m_agc_max_gain);
    m_agc_increment = ReadInt("//Speex/AGC_INCREMENT", m_agc_increment);
    m_agc_decrement = ReadInt("//Speex/AGC_DECREMENT", m_agc_decrement);
    m_prob_start = ReadInt("//Speex/VAD/PROB_START", m_prob_start);
    m_prob_continue = ReadInt("//Speex/VAD/PROB_CONTINUE", m_prob_continue);
    m_echo_suppress = ReadInt("//Speex/ECHO_SUPPRESS", m_echo_suppress);
    m_echo_suppress_active = ReadInt("//Speex/ECHO_SUPPRESS_ACTIVE", m_echo_suppress_active);

    int filterMs = 0;
    if (platform::ReadSettingInt("//Speex/ECHO_CANCEL_FILTER_LENGTH", &filterMs, kSettingBytes)) {
        // A tail shorter than one frame cannot be cancelled; the default stays.
        filterMs = std::min(filterMs, kMaxFilterMs);
        if (filterMs / kFrameMs > 0) m_filter_length = m_frame_size * (filterMs / kFrameMs);
        DataBaseLog_Printf("[ECHO_CANCEL] filter length is %dms(%d samples),frame length is %d samples", filterMs,
                           m_filter_length, m_frame_size);
    }
    if (platform::ReadSettingInt("//Speex/ECHO_CANCEL_ASYNC_API", &m_async_api, kSettingBytes))
        DataBaseLog_Printf("[ECHO_CANCEL] echo cancel async api flag is %d", m_async_api);
    if (platform::ReadSettingInt("//Speex/NOISE_SUPPRESS_DB", &m_noise_suppress, kSettingBytes))
        DataBaseLog_Printf("[NOISE_SUPPRESS]noise suppress value is %d", m_noise_suppress);

    ScopedCriticalSection hold(&m_cs);
    m_speex_pp = speex_preprocess_state_init(m_frame_size, m_sampling_rate);
    if (Enabled(kSpeexEchoCancel)) CreateEchoState();
    ApplyPreprocessSettings();
    RestartPrefill();
}

// Creates the echo state and hands it to the preprocessor for its residual
// echo suppression.
void CSpeexProcessor::CreateEchoState() {
    m_speex_ec = speex_echo_state_init(m_frame_size, m_filter_length);
    if (!m_speex_ec) return;
    speex_echo_ctl(m_speex_ec, SPEEX_ECHO_SET_SAMPLING_RATE, &m_sampling_rate);
    if (!m_speex_pp) return;
    speex_preprocess_ctl(m_speex_pp, SPEEX_PREPROCESS_SET_ECHO_STATE, m_speex_ec);
    speex_preprocess_ctl(m_speex_pp, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS, &m_echo_suppress);
    speex_preprocess_ctl(m_speex_pp, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS_ACTIVE, &m_echo_suppress_active);
}

void CSpeexProcessor::ApplyPreprocessSettings() {
    if (!m_speex_pp) return;
    int agc = Enabled(kSpeexAutoGain) ? 1 : 0;
    speex_preprocess_ctl(m_speex_pp, SPEEX_PREPROCESS_SET_AGC, &agc);
    if (agc) {
        speex_preprocess_ctl(m_speex_pp, SPEEX_PREPROCESS_SET_AGC_LEVEL, &m_agc_level);
        speex_preprocess_ctl(m_speex_pp, SPEEX_PREPROCESS_SET_AGC_MAX_GAIN, &m_agc_max_gain);
        speex_preprocess_ctl(m_speex_pp, SPEEX_PREPROCESS_SET_AGC_INCREMENT, &m_agc_increment);
        speex_preprocess_ctl(m_speex_pp, SPEEX_PREPROCESS_SET_AGC_DECREMENT, &m_agc_decrement);
    }
    int denoise = Enabled(kSpeexNoiseSuppress) ? 1 : 0;
    speex_preprocess_ctl(m_speex_pp, SPEEX_PREPROCESS_SET_DENOISE, &denoise);
    if (denoise) speex_preprocess_ctl(m_speex_pp, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &m_noise_suppress);
    int dereverb = Enabled(kSpeexDereverb) ? 1 : 0;
    speex_preprocess_ctl(m_speex_pp, SPEEX_PREPROCESS_SET_DEREVERB, &dereverb);
    int vad = Enabled(kSpeexVoiceDetect) ? 1 : 0;
    speex_preprocess_ctl(m_speex_pp, SPEEX_PREPROCESS_SET_VAD, &vad);
    if (vad) {
        m_prob_start = std::clamp(m_prob_start, 0, 100);
        m_prob_continue = std::clamp(m_prob_continue, 0, 100);
        speex_preprocess_ctl(m_speex_pp, SPEEX_PREPROCESS_SET_PROB_START, &m_prob_start);
        speex_preprocess_ctl(m_speex_pp, SPEEX_PREPROCESS_SET_PROB_CONTINUE, &m_prob_continue);
    }
}

int CSpeexProcessor::ProcessCapture(short* frame, int length) {
    if (!m_speex_pp || !frame) return -1;
    ScopedCriticalSection hold(&m_cs);
    if (length != m_frame_bytes) {
        if (length != m_logged_capture_bytes)
            DataBaseLog_Printf("[ECHO_CANCEL] capture frame of %d bytes left unprocessed, frame is %d bytes", length,
                               m_frame_bytes);
        m_logged_capture_bytes = length;
        return -1;
    }
    m_logged_capture_bytes = 0;
    if (Enabled(kSpeexEchoCancel)) {
        EchoCancel(m_out_buf.data(), frame, m_frame_bytes);
        std::memcpy(frame, m_out_buf.data(), size_t(m_frame_bytes));
    }
    // Voice detection alone has nothing to change in the frame.
    if (Enabled(kSpeexNoiseSuppress | kSpeexAutoGain | kSpeexEchoCancel | kSpeexDereverb))
        speex_preprocess_run(m_speex_pp, frame);
    return 0;
}

int CSpeexProcessor::EchoCancel(short* out, const short* in, int length) {
    if (length == 0 || !out || !in) return -1;
    ScopedCriticalSection hold(&m_cs);
    if (!m_speex_ec) CreateEchoState();
    if (!m_speex_ec) return -1;
    if (m_async_api != 0) {
        speex_echo_capture(m_speex_ec, in, out);
        return 0;
    }
    ReadFarEnd();
    if (m_tap.Attached()) ReadPlayedFarEnd();
    speex_echo_cancellation(m_speex_ec, in, m_far_buf.data(), out);
    // A played frame never serves twice as reference.
    std::memset(m_far_buf.data(), 0, size_t(length));
    return 0;
}

void CSpeexProcessor::ReadFarEnd() {
    if (!m_delay_buffer) return;
    int queued = m_delay_buffer->getCount();
    if (m_prefill) {
        if (queued < m_read_delay) {
            std::fill(m_far_buf.begin(), m_far_buf.end(), short(0));
            return;
        }
        DataBaseLog_Printf("[ECHO_CANCEL] Start to read from delay buffer(%d frames,%dms)", queued,
                           queued * kFrameMs);
        m_prefill = false;
        TakeOldestFarEnd();
        return;
    }
    if (queued <= 0) {
        std::fill(m_far_buf.begin(), m_far_buf.end(), short(0));
        if (m_reset_enabled == 0) return;
        --m_xrun_balance;
        if (std::abs(m_xrun_balance) >= m_reset_threshold) {
            DataBaseLog_Printf("[ECHO_CANCEL] Too much Under flow(%dms)", std::abs(m_xrun_balance) * kFrameMs);
            ResetEcho();
        }
        return;
    }
    if (!TakeOldestFarEnd()) ResetEcho();
}

// The reference from what the loudspeaker played: the captured frame's span
// on the clock, a little ahead, so that the echo never comes before its
// reference. It needs no blocks gathered first: the FIFO's prefill only
// governs the FIFO's own reference.
void CSpeexProcessor::ReadPlayedFarEnd() {
    m_tap.Follow();
    const double at = m_tap.PositionOf(CaptureStartNs() + kReferenceLeadNs);
    m_tap.Read(at, m_frame_size, m_far_buf.data());
}

// The captured frames follow one another on the microphone's sample clock.
// A frame reaches the capture no sooner than its last sample was taken (and
// what the device says it held it), often later as the capture thread
// wakes: the earliest frames tell where the clock stands. Frames that come
// late were mostly held up on their way (a busy machine) and say nothing of
// the clock, unless every frame comes that late for a while: the capture
// then lost time, and the clock moves on by the least of their lateness.
// A device that says exactly when it took each frame (its latency as of
// the hand-over) is taken at its word, frame by frame.
int64_t CSpeexProcessor::CaptureStartNs() {
    const int64_t span = int64_t(kFrameMs) * 1000000;
    // The latency holds as of when it was given, for this frame only.
    const int64_t seen = m_capture_latency_at_ns != 0 ? m_capture_latency_at_ns : ClockNowNs();
    const bool timed = m_capture_latency_at_ns != 0 && m_capture_latency_ns > 0;
    m_capture_latency_at_ns = 0;
    const int64_t observed = seen - span - m_capture_latency_ns;
    // Where the device times its frames exactly, the clock is where it says,
    // at its own crystal's rate (the loudspeaker's, when they share one). A
    // device that gives no latency for the frame says only when it came,
    // which a thread one period behind makes as steady.
    const int64_t step = observed - m_last_observed_ns;
    const bool steady = timed && m_capture_clocked && std::abs(step - span) < kCaptureMaxDriftNs &&
                        std::abs(step - m_last_step_ns) < kCaptureExactNs;
    m_capture_exact_frames = steady ? std::min(m_capture_exact_frames + 1, kCaptureExactFrames) : 0;
    m_last_observed_ns = observed;
    m_last_step_ns = step;
    if (m_capture_exact_frames >= kCaptureExactFrames) {
        m_capture_late_frames = 0;
        m_next_capture_ns = observed + span;
        return observed;
    }
    const int64_t late = observed - m_next_capture_ns;
    m_capture_late_frames = m_capture_clocked && late > kCaptureResyncNs ? m_capture_late_frames + 1 : 0;
    if (m_capture_late_frames > 0)
        m_capture_least_late_ns = m_capture_late_frames == 1 ? late : std::min(m_capture_least_late_ns, late);
    if (!m_capture_clocked || late < -kCaptureResyncNs) {
        m_next_capture_ns = observed;
        m_capture_frames = 0;
    } else if (m_capture_late_frames >= kCaptureLostFrames) {
        m_next_capture_ns += m_capture_least_late_ns;
        m_capture_frames = 0;
        m_capture_late_frames = 0;
    } else if (late < (m_capture_frames < kCaptureSettleFrames ? 0 : -kCaptureEarlyNs)) {
        m_next_capture_ns = observed;
    }
    m_capture_frames = std::min(m_capture_frames + 1, kCaptureSettleFrames);
    m_capture_clocked = true;
    const int64_t start = m_next_capture_ns;
    m_next_capture_ns += span;
    return start;
}

void CSpeexProcessor::AttachPlayback(IDirectSoundBuffer* buffer, const WAVEFORMATEX& format, DWORD bufferBytes) {
    ScopedCriticalSection hold(&m_cs);
    m_tap.Attach(buffer, format, bufferBytes);
    m_tap.Follow();
}

void CSpeexProcessor::FollowPlayback() {
    ScopedCriticalSection hold(&m_cs);
    m_tap.Follow();
}

void CSpeexProcessor::SetCaptureLatencyMs(double ms) {
    const int64_t now = ClockNowNs();
    ScopedCriticalSection hold(&m_cs);
    m_capture_latency_at_ns = now;
    m_capture_latency_ns = std::max<int64_t>(0, std::llround(ms * 1e6));
}

// Moves the oldest queued block into m_far_buf; false when the FIFO refuses.
bool CSpeexProcessor::TakeOldestFarEnd() {
    void* dst = m_far_buf.data();
    int room = m_frame_bytes;
    return m_delay_buffer->getData(&dst, &room) == 0;
}

// One 20 ms block of another rate becomes one frame at the processor's rate.
// The resampler keeps its state from block to block, so the reference stays
// continuous. Caller holds m_cs.
const short* CSpeexProcessor::ResampledFrame(const short* src, int length, int samplesPerSec) {
    if (length != 2 * (samplesPerSec / 1000) * kFrameMs) return nullptr;
    if (!m_resampler || m_resampler_rate != samplesPerSec) {
        if (m_resampler) speex_resampler_destroy(m_resampler);
        int error = 0;
        m_resampler = speex_resampler_init(1, spx_uint32_t(samplesPerSec), spx_uint32_t(m_sampling_rate),
                                           SPEEX_RESAMPLER_QUALITY_VOIP, &error);
        m_resampler_rate = m_resampler ? samplesPerSec : 0;
        if (!m_resampler) return nullptr;
    }
    spx_uint32_t in = spx_uint32_t(length / 2);
    spx_uint32_t out = spx_uint32_t(m_frame_size);
    speex_resampler_process_int(m_resampler, 0, src, &in, m_resampled.data(), &out);
    std::fill(m_resampled.begin() + long(out), m_resampled.end(), short(0));
    return m_resampled.data();
}

int CSpeexProcessor::PutPlayback(void* dst, const short* src, int length, int samplesPerSec, DWORD offset) {
    if (length > 0 && dst && src) std::memcpy(dst, src, size_t(length));
    if (!Enabled(kSpeexEchoCancel)) return 0;
    ScopedCriticalSection hold(&m_cs);
    if (m_tap.Attached() && src && length > 0 && offset != DWORD(-1)) {
        // What passed the cursor so far played the cell's old bytes.
        m_tap.Follow();
        m_tap.Written(offset, src, DWORD(length));
    }
    if (src && samplesPerSec >= kMinRate && samplesPerSec <= kMaxRate && samplesPerSec != m_sampling_rate) {
        const short* frame = ResampledFrame(src, length, samplesPerSec);
        if (frame) {
            src = frame;
            length = m_frame_bytes;
        }
    }
    if (!src || length != m_frame_bytes) {
        if (length != m_logged_playback_bytes)
            DataBaseLog_Printf("[ECHO_CANCEL] playback block of %d bytes not used as reference, frame is %d bytes",
                               length, m_frame_bytes);
        m_logged_playback_bytes = length;
        return 0;
    }
    m_logged_playback_bytes = 0;
    if (m_async_api != 0) {
        if (m_speex_ec)
            speex_echo_playback(m_speex_ec, src);
        else
            DataBaseLog_Printf("[ECHO CANCEL] cannot call async api because m_speex_ec == NULL");
        return 0;
    }
    if (!m_delay_buffer) {
        std::memcpy(m_far_buf.data(), src, size_t(length));
        return 0;
    }
    if (m_delay_buffer->getCount() > m_read_delay + 1) {
        if (m_reset_enabled == 0) return 0;
        ++m_xrun_balance;
        if (m_xrun_balance >= m_reset_threshold) {
            DataBaseLog_Printf("[ECHO CANCEL] Too much Over flow(%dms)", m_xrun_balance * kFrameMs);
            ResetEcho();
        }
        return 0;
    }
    if (m_delay_buffer->putData(src, length) != 0) ResetEcho();
    return 0;
}

// Empties the FIFO so the capture side cancels against silence until the
// read delay has been gathered again.
void CSpeexProcessor::RestartPrefill() {
    if (m_delay_buffer)
        m_delay_buffer->clear();
    else
        DataBaseLog_Printf("[ECHO_CANCEL] failed to init Delay Buffer(NULL)");
    m_prefill = true;
    m_xrun_balance = 0;
}

void CSpeexProcessor::ResetEcho() {
    ScopedCriticalSection hold(&m_cs);
    RestartPrefill();
    if (m_speex_ec) speex_echo_state_reset(m_speex_ec);
    DataBaseLog_Printf("[ECHO_CANCEL]Reset echo cancel state and buffer");
}

void CSpeexProcessor::SetAgcLevel(int percent) {
    if (static_cast<unsigned>(percent) > 100) return;
    ScopedCriticalSection hold(&m_cs);
    m_agc_level = float(((percent + 75) * 16384) / 100);
    if (Enabled(kSpeexAutoGain) && m_speex_pp)
        speex_preprocess_ctl(m_speex_pp, SPEEX_PREPROCESS_SET_AGC_LEVEL, &m_agc_level);
}
