// The engine's one echo canceller and preprocessor over SpeexDSP, shared by
// the microphone capture (ProcessCapture) and the loudspeaker output
// (PutPlayback). The far-end reference goes through a delay FIFO so that each
// captured frame is cancelled against the frame played a set time before.
// Once the loudspeaker's sound buffer is attached, the reference is what that
// buffer played by the clock (device/audio/playback_tap.h): for each captured
// frame, what the loudspeaker played over the frame's span less the read
// delay, whatever stops, refills and bursts came between. The FIFO then
// keeps its prefill, its counts and its resets.
#pragma once

#include "device/audio/audio_buffer.h"
#include "device/audio/playback_tap.h"
#include "winport/kernel.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>

#include <cstdint>
#include <vector>

// Option flags given to the constructor; other bits have no effect.
inline constexpr uint32_t kSpeexNoiseSuppress = 0x01;
inline constexpr uint32_t kSpeexAutoGain = 0x02;
inline constexpr uint32_t kSpeexEchoCancel = 0x04;
inline constexpr uint32_t kSpeexDereverb = 0x10;
inline constexpr uint32_t kSpeexVoiceDetect = 0x20;

class CSpeexProcessor {
public:
    // frameSamples and tailSamples are only tested for being above 0: the
    // frame is 20 ms and the echo tail 400 ms of samplesPerSec. Any of the
    // three at 0 or below, or a rate outside 1000..96000 Hz, gives 16000 Hz.
    CSpeexProcessor(unsigned flags, int frameSamples, int tailSamples, int samplesPerSec);
    ~CSpeexProcessor();
    CSpeexProcessor(const CSpeexProcessor&) = delete;
    CSpeexProcessor& operator=(const CSpeexProcessor&) = delete;

    // Cancels the echo in one captured frame and preprocesses it in place.
    // length is the frame's byte count; a frame of another length than the
    // processor's is logged and left untouched. 0, or -1 when nothing was done.
    int ProcessCapture(short* frame, int length);
    // Copies length bytes from src to dst (the playback cell) and keeps src as
    // the far-end reference when it is exactly one frame. Always 0. A 20 ms
    // block of another samplesPerSec (given) than the processor's is
    // resampled to one frame to serve as reference; `offset` is where the
    // block was written in the attached buffer (DWORD(-1): not in it).
    int PutPlayback(void* dst, const short* src, int length, int samplesPerSec = 0, DWORD offset = DWORD(-1));
    // The loudspeaker's sound buffer, whose play cursor the reference follows
    // from now on (the processor holds a reference to it until another one
    // is attached or the processor goes); null keeps the FIFO's reference.
    void AttachPlayback(IDirectSoundBuffer* buffer, const WAVEFORMATEX& format, DWORD bufferBytes);
    // Takes note of the attached buffer's cursor now (before it is moved or started).
    void FollowPlayback();
    // The captured frame's lateness behind the clock beyond its own length:
    // what the microphone's device holds before the frame reaches the capture,
    // as of this call (it serves the next captured frame).
    void SetCaptureLatencyMs(double ms);
    // Moves the processor to another rate (the microphone's): frame, tail,
    // delay FIFO, echo state and preprocessor are made again for it.
    void SetSamplingRate(int samplesPerSec);
    int SamplingRate();
    // AGC target from a microphone volume of 0..100; other values are ignored.
    void SetAgcLevel(int percent);
    // Empties the delay FIFO, restarts its prefill and resets the echo state.
    void ResetEcho();

private:
    void Configure(int samplesPerSec);
    void Release();
    const short* ResampledFrame(const short* src, int length, int samplesPerSec);
    HRESULT CreateDelayBuffer();
    HRESULT DeleteDelayBuffer();
    void ReadSettingsAndInit();
    void CreateEchoState();
    void ApplyPreprocessSettings();
    int EchoCancel(short* out, const short* in, int length);
    void ReadFarEnd();
    bool TakeOldestFarEnd();
    void RestartPrefill();
    void ReadPlayedFarEnd();
    int64_t CaptureStartNs();
    bool Enabled(uint32_t flag) const { return (m_flags & flag) != 0; }

    CRITICAL_SECTION m_cs;
    std::vector<short> m_far_buf;
    std::vector<short> m_out_buf;
    SpeexPreprocessState* m_speex_pp = nullptr;
    SpeexEchoState* m_speex_ec = nullptr;
    uint32_t m_flags;
    int32_t m_frame_size = 320;
    int32_t m_frame_bytes = 640;
    int32_t m_filter_length = 6400;
    int32_t m_sampling_rate = 16000;
    float m_agc_level = 8000.0f;
    int32_t m_agc_max_gain = 30;
    int32_t m_agc_increment = 12;
    int32_t m_agc_decrement = -40;
    int32_t m_prob_start = 35;
    int32_t m_prob_continue = 20;
    int32_t m_echo_suppress = -80;
    int32_t m_echo_suppress_active = -10;
    int32_t m_noise_suppress = -20;
    AudioBuffer* m_delay_buffer = nullptr;
    SpeexResamplerState* m_resampler = nullptr;
    int32_t m_resampler_rate = 0;  // the rate m_resampler reads
    std::vector<short> m_resampled;
    int32_t m_delay_frames = 20;
    int32_t m_read_delay = 10;
    bool m_prefill = true;
    int32_t m_async_api = 0;
    int32_t m_reset_enabled = 0;
    int32_t m_xrun_balance = 0;
    int32_t m_reset_threshold = 0;
    PlaybackTap m_tap{16000};
    int64_t m_capture_latency_ns = 0;
    int64_t m_capture_latency_at_ns = 0;  // when the latency was given for the next frame (0: not given)
    int64_t m_next_capture_ns = 0;  // where the next captured frame starts, on the clock
    bool m_capture_clocked = false;
    int m_capture_frames = 0;  // since the capture clock was last set afresh
    int m_capture_late_frames = 0;  // in a row, far after the capture clock
    int64_t m_capture_least_late_ns = 0;  // ... and the least of their lateness
    int64_t m_last_observed_ns = 0;  // where the last captured frame said it started
    int64_t m_last_step_ns = 0;      // ... and how far after the one before
    int m_capture_exact_frames = 0;  // in a row, one step after the one before
    // Length of the last wrong-sized frame or block logged, so that a stream
    // of another frame length logs once rather than 50 times a second.
    int32_t m_logged_capture_bytes = 0;
    int32_t m_logged_playback_bytes = 0;
};
