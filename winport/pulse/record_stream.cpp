#include "winport/pulse/record_stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace winport::pulse {
namespace {

// How often the server's timing is asked for.
constexpr pa_usec_t kTimingUs = 5000;

}  // namespace

RecordStream::RecordStream(const std::string& source, int channels, int samplesPerSec, size_t fragmentBytes) {
    bytes_per_second_ = size_t(channels) * 2 * size_t(samplesPerSec);
    limit_ = bytes_per_second_;  // one second
    if (!connection_.Ready()) {
        ended_ = true;
        return;
    }
    Connection::Lock lock(connection_);
    pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(samplesPerSec), uint8_t(channels)};
    stream_ = pa_stream_new(connection_.Context(), "Orvane capture", &spec, nullptr);
    if (!stream_) {
        ended_ = true;
        return;
    }
    pa_stream_set_state_callback(stream_, OnState, this);
    pa_stream_set_read_callback(stream_, OnRead, this);
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.fragsize = uint32_t(fragmentBytes);
    // Not moved to another source when this one goes: the stream ends with it.
    auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_INTERPOLATE_TIMING |
                                   PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
        ended_ = true;
        return;
    }
    connection_.WaitFor([this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; });
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        ended_ = true;
        return;
    }
    sink_ = SinkBehindSource(connection_, source);
    timer_ = pa_context_rttime_new(connection_.Context(), pa_rtclock_now() + kTimingUs, OnTimer, this);
}

RecordStream::~RecordStream() {
    if (!stream_) return;
    Connection::Lock lock(connection_);
    if (timer_) pa_threaded_mainloop_get_api(connection_.Loop())->time_free(timer_);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
}

bool RecordStream::Alive() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !ended_;
}

void RecordStream::End() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
    }
    arrived_.notify_all();
}

// On the main loop's thread, with its lock held.
void RecordStream::OnState(pa_stream* stream, void* self) {
    auto* me = static_cast<RecordStream*>(self);
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) me->End();
    pa_threaded_mainloop_signal(me->connection_.Loop(), 0);
}

// A snapshot of the server's timing: where the source stood (the bytes it
// wrote into the stream and what it holds but has not written yet) at the
// server's moment, which shares the machine's clock with ours.
void RecordStream::OnTiming(pa_stream* stream, int success, void* self) {
    auto* me = static_cast<RecordStream*>(self);
    me->timing_asked_ = false;
    const pa_timing_info* info = pa_stream_get_timing_info(stream);
    if (!success || !info || !info->synchronized_clocks || info->write_index_corrupt || info->write_index <= 0) return;
    const double at = SnapshotLocalUs(*info);
    double position = double(pa_bytes_to_usec(uint64_t(info->write_index), pa_stream_get_sample_spec(stream))) +
                      double(info->source_usec) - double(info->sink_usec);
    SinkLine sink;
    const bool onSink = me->sink_ != PA_INVALID_INDEX && FindSinkLine(me->sink_, &sink);
    std::lock_guard<std::mutex> lock(me->mutex_);
    me->line_.Add(at, position);
    if (onSink) me->sink_mapping_.Add(sink, at, position);
}

// Asks the server for its timing every few milliseconds, for the line.
void RecordStream::OnTimer(pa_mainloop_api*, pa_time_event* timer, const struct timeval*, void* self) {
    auto* me = static_cast<RecordStream*>(self);
    if (!me->timing_asked_) {
        if (pa_operation* operation = pa_stream_update_timing_info(me->stream_, OnTiming, me)) {
            pa_operation_unref(operation);
            me->timing_asked_ = true;
        }
    }
    pa_context_rttime_restart(me->connection_.Context(), timer, pa_rtclock_now() + kTimingUs);
}

void RecordStream::OnRead(pa_stream* stream, size_t, void* self) {
    auto* me = static_cast<RecordStream*>(self);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
        {
            std::lock_guard<std::mutex> lock(me->mutex_);
            // A hole in the record (data null) is silence of its length.
            if (data) {
                auto* bytesIn = static_cast<const uint8_t*>(data);
                me->queued_.insert(me->queued_.end(), bytesIn, bytesIn + bytes);
            } else {
                me->queued_.insert(me->queued_.end(), bytes, uint8_t(0));
            }
            if (me->queued_.size() > me->limit_) {
                size_t drop = me->queued_.size() - me->limit_;
                drop -= drop % 4;
                me->taken_ += drop;
                me->queued_.erase(me->queued_.begin(), me->queued_.begin() + long(drop));
            }
        }
        pa_stream_drop(stream);
        me->arrived_.notify_all();
    }
}

RecordStream::Read RecordStream::ReadBlock(uint8_t* out, size_t bytes, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool ready = arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return ended_ || queued_.size() >= bytes; });
    if (ended_) return Read::Ended;
    if (!ready) return Read::TimedOut;
    std::copy_n(queued_.begin(), bytes, out);
    queued_.erase(queued_.begin(), queued_.begin() + long(bytes));
    taken_ += bytes;
    return Read::Done;
}

int64_t RecordStream::LatencyUs() {
    pa_usec_t server = 0;
    int negative = 0;
    if (stream_) {
        Connection::Lock lock(connection_);
        // Before the server has written any of the stream, its latency is
        // interpolated from a snapshot taken before the source started
        // delivering: the time since counts as held though nothing was.
        const pa_timing_info* info = pa_stream_get_timing_info(stream_);
        if (!info || info->write_index <= 0 || pa_stream_get_latency(stream_, &server, &negative) != 0 || negative)
            server = 0;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t waiting = queued_.size();
    return int64_t(server) + (bytes_per_second_ > 0 ? int64_t(waiting) * 1000000 / int64_t(bytes_per_second_) : 0);
}

}  // namespace winport::pulse

namespace winport::pulse {

bool RecordStream::CapturedUs(int64_t* capturedUs) {
    SinkLine sink;
    const bool onSink = sink_ != PA_INVALID_INDEX && FindSinkLine(sink_, &sink);
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes_per_second_ == 0) return false;
    const double position = double(taken_) * 1e6 / double(bytes_per_second_);
    double local = 0;
    // The mapping is known only where the source runs on a sink's clock.
    if (sink_mapping_.LocalAt(onSink ? &sink : nullptr, double(pa_rtclock_now()), position, &local)) {
        *capturedUs = std::llround(local);
        return true;
    }
    if (!line_.Known()) return false;
    *capturedUs = std::llround(line_.LocalAt(position));
    return true;
}

}  // namespace winport::pulse
