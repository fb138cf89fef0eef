// A record stream from one PulseAudio source, 16-bit PCM at the rate and
// channel count asked for (the server converts). What the server delivers is
// queued until read; a source that goes away (or a server that stops) ends
// the stream, and a reader waiting for data hears of it at once.
#pragma once

#include "winport/pulse/connection.h"
#include "winport/pulse/position_line.h"
#include "winport/pulse/sink_clock.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace winport::pulse {

class RecordStream {
public:
    // fragmentBytes: how much the server sends at a time.
    RecordStream(const std::string& source, int channels, int samplesPerSec, size_t fragmentBytes);
    ~RecordStream();

    // Started and not ended since.
    bool Alive();

    enum class Read { Done, TimedOut, Ended };
    // Fills `bytes` bytes, waiting at most timeoutMs for them.
    Read ReadBlock(uint8_t* out, size_t bytes, int timeoutMs);
    // How long ago the last frame read was captured: the server's latency
    // and what waits here behind it (microseconds).
    int64_t LatencyUs();
    // When (on pa_rtclock_now's clock, microseconds) the last byte read was
    // taken by the source, by the line through the server's timing (the
    // line of the sink the source takes its samples from, while a stream of
    // ours plays there); false while no line is known yet.
    bool CapturedUs(int64_t* capturedUs);

private:
    static void OnState(pa_stream* stream, void* self);
    static void OnRead(pa_stream* stream, size_t bytes, void* self);
    static void OnTiming(pa_stream* stream, int success, void* self);
    static void OnTimer(pa_mainloop_api*, pa_time_event* timer, const struct timeval*, void* self);
    void End();

    Connection connection_;
    pa_stream* stream_ = nullptr;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<uint8_t> queued_;
    bool ended_ = false;
    size_t limit_ = 0;  // queued beyond this is the oldest dropped: the reader fell behind
    size_t bytes_per_second_ = 0;
    uint64_t taken_ = 0;  // bytes of the stream read or dropped
    PositionLine line_;
    uint32_t sink_ = PA_INVALID_INDEX;  // whose clock the source runs on, if a sink's
    SinkMapping sink_mapping_;          // this stream's positions through that sink's line
    bool timing_asked_ = false;  // on the main loop's thread
    pa_time_event* timer_ = nullptr;
};

}  // namespace winport::pulse
