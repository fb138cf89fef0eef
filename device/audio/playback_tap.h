// What the loudspeaker actually played, on the clock's timeline: the tap
// keeps a copy of every block written into the loudspeaker's DirectSound
// ring and follows the buffer's play cursor, so that whatever passed the
// cursor (a stop and its silence, a restart, the ring looping over old
// cells when nothing new came) lands at the time it was played. The
// echo canceller reads its reference from here by capture time.
//
// The loudspeaker's samples are taken to the timeline's rate; where the
// play cursor runs at another rate than the clock says (the loudspeaker's
// crystal drifts against the microphone's), they are read between samples
// where the cursor says they played, locked to it within a fraction of a
// sample, so the reference keeps step with the echo.
#pragma once

#include "winport/audio/dsound.h"

#include <cstdint>
#include <vector>

// Nanoseconds on the clock the engine runs on (the performance counter,
// else the multimedia timer).
int64_t ClockNowNs();

class PlaybackTap {
public:
    explicit PlaybackTap(int rate);
    ~PlaybackTap();
    PlaybackTap(const PlaybackTap&) = delete;
    PlaybackTap& operator=(const PlaybackTap&) = delete;

    // Follows this buffer from now on (one reference held); a buffer
    // attached before is let go. The format is the buffer's.
    void Attach(IDirectSoundBuffer* buffer, const WAVEFORMATEX& format, DWORD bufferBytes);
    bool Attached() const { return m_buffer != nullptr; }
    // Forgets what was played and takes the timeline to another rate.
    void SetRate(int rate);

    // The block just written at byte `offset` of the followed buffer.
    void Written(DWORD offset, const void* block, DWORD bytes);
    // Brings the timeline up to now (the clock read once the cursor is).
    void Follow();
    // The timeline's position (in samples of its rate) of a clock time.
    double PositionOf(int64_t ns) const;
    // `count` samples of what was played from timeline position `from` on
    // (read between samples where it falls between two), and of what is
    // queued to play next while the buffer plays; silence where nothing
    // was, or where the timeline does not reach.
    void Read(double from, int count, short* out) const;

private:
    void Reset();
    int64_t Index(int64_t ns) const;
    void Observe(double before, double nowPosition);
    void Fill(int64_t from, int64_t to, double limit);
    double RingFrameAt(int64_t index) const;
    short HistoryAt(int64_t index) const;
    void MakeKernel();
    void Measure(double playedSeconds, int64_t frames);
    void RestartDriftFit();
    short Interpolated(double at) const;

    int m_rate;
    IDirectSoundBuffer* m_buffer = nullptr;
    WAVEFORMATEX m_format{};
    std::vector<short> m_mirror;   // the ring's bytes as written, one sample per frame (channels averaged)
    std::vector<short> m_history;  // the timeline, round a ring of a few seconds
    std::vector<float> m_kernel;   // the interpolation's taps at each fraction of a frame
    double m_kernel_cutoff = 0;
    std::vector<float> m_history_kernel;  // ... and of a timeline sample (full band)
    int64_t m_horizon = 0;         // timeline index up to which m_history holds what was played
    int64_t m_foreseen = 0;        // ... and up to which what is queued to play next
    double m_foreseen_frame = 0;   // the ring frame the stream's line gave m_foreseen when it was filled
    DWORD m_written_end = 0;       // the byte after the last one written
    bool m_polled = false;
    bool m_was_playing = false;
    DWORD m_last_cursor = 0;
    int64_t m_last_ns = 0;

    // The stream since playback last started: its first frame's place in
    // the ring, the frames played since, and where the loudspeaker stood
    // (in frames of the stream) at a timeline position, smoothed over the
    // cursor's steps.
    int64_t m_stream_base = 0;
    int64_t m_stream_played = 0;
    bool m_anchored = false;
    double m_anchor_position = 0;
    double m_anchor_frame = 0;
    double m_step = 1.0;  // loudspeaker frames per timeline sample
    struct Fit {
        double w = 0, x = 0, y = 0, xx = 0, xy = 0;
    } m_fit;
    double m_fit_origin = 0;
    double m_low = 0, m_high = 0;  // bounds on the stream's offset at the nominal rate
    double m_fit_last_x = 0;

    // The drift: the played frames against the clock while playing, fitted
    // by least squares (the frames counted off the nominal rate).
    double m_sum_t = 0, m_sum_e = 0, m_sum_tt = 0, m_sum_te = 0, m_sum_ee = 0;
    double m_fits = 0;  // the looks fitted, weighted
    double m_played_seconds = 0;
    int64_t m_played_frames = 0;
    double m_drift_ppm = 0;
};
