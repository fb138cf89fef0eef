#include "winport/audio/pulse_buffer.h"

#include "winport/pulse/connection.h"
#include "winport/pulse/position_line.h"
#include "winport/pulse/sink_clock.h"

#include <algorithm>
#include <cmath>

namespace winport {
namespace {

// How far the write cursor runs ahead of what the sink plays.
constexpr int kLeadMs = 20;
// How often the server's hold is topped up to the lead.
constexpr pa_usec_t kTopUpUs = 5000;
// How many top-ups between the server's timing snapshots.
constexpr unsigned kTicksPerTiming = 4;

class PulseBufferCore : public BufferCore {
public:
    PulseBufferCore(const WAVEFORMATEX& format, DWORD bytes, DWORD flags) : BufferCore(format, bytes, flags) {}

    ~PulseBufferCore() override {
        if (!stream_) {
            pulse::WithdrawSinkLine(this);
            return;
        }
        pulse::Connection::Lock lock(connection_);
        if (timer_) pa_threaded_mainloop_get_api(connection_.Loop())->time_free(timer_);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        // With the loop held and the stream gone, no timing answer publishes it again.
        pulse::WithdrawSinkLine(this);
    }

    bool Open(const std::string& sink) {
        if (!connection_.Ready()) return false;
        pulse::Connection::Lock lock(connection_);
        spec_ = {PA_SAMPLE_S16LE, format_.nSamplesPerSec, uint8_t(format_.nChannels)};
        stream_ = pa_stream_new(connection_.Context(), "Orvane playback", &spec_, nullptr);
        if (!stream_) return false;
        pa_stream_set_state_callback(stream_, OnState, this);
        pa_stream_set_write_callback(stream_, OnWrite, this);
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(pa_usec_to_bytes(kLeadMs * 1000, &spec_));
        attr.prebuf = 0;  // plays as soon as uncorked, and on through an underrun
        attr.minreq = uint32_t(pa_usec_to_bytes(kLeadMs * 1000 / 4, &spec_));
        attr.fragsize = uint32_t(-1);
        auto streamFlags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                             PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_playback(stream_, sink.c_str(), &attr, streamFlags, nullptr, nullptr) < 0) return false;
        connection_.WaitFor([this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; });
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return false;
        sink_ = pa_stream_get_device_index(stream_);
        timer_ = pa_context_rttime_new(connection_.Context(), pa_rtclock_now() + kTopUpUs, OnTimer, this);
        return timer_ != nullptr;
    }

protected:
    void LockDevice() override { pa_threaded_mainloop_lock(connection_.Loop()); }
    void UnlockDevice() override { pa_threaded_mainloop_unlock(connection_.Loop()); }

    HRESULT DeviceResult() override { return gone_ ? DSERR_NODRIVER : DS_OK; }

    // The server takes the bytes on its own thread: nothing is due here.
    void Advance() override {}

    DWORD WriteCursor() override { return write_; }

    DWORD PlayCursor() override { return DWORD((write_ + data_.size() - Held()) % data_.size()); }

    void Started() override {
        RestartLine();
        SendWritable();
        pa_operation_unref_safe(pa_stream_cork(stream_, 0, nullptr, nullptr));
    }

    void Stopped() override {
        stopped_held_ = HeldNow();
        RestartLine();
        pa_operation_unref_safe(pa_stream_cork(stream_, 1, nullptr, nullptr));
    }

    // A new play position: what the server holds is dropped and play goes on from there.
    void Moved() override {
        pa_operation_unref_safe(pa_stream_flush(stream_, nullptr, nullptr));
        RestartLine();
        write_ = position_;
        sent_ = 0;
        stopped_held_ = 0;
        if (playing_) SendWritable();
    }

    void VolumeChanged() override {
        pa_cvolume volume;
        // Attenuations are made on the loudness scale of 10 dB a halving
        // (hundredths of a dB = 3320 log10 of the fraction): that fraction is
        // what the desktop's mixer shows for the stream.
        pa_volume_t level =
            volume_ <= DSBVOLUME_MIN ? PA_VOLUME_MUTED : pulse::MixerVolume(std::pow(10.0, volume_ / 3320.0));
        pa_cvolume_set(&volume, spec_.channels, level);
        pa_operation_unref_safe(pa_context_set_sink_input_volume(connection_.Context(), pa_stream_get_index(stream_),
                                                                 &volume, nullptr, nullptr));
    }

private:
    static void pa_operation_unref_safe(pa_operation* operation) {
        if (operation) pa_operation_unref(operation);
    }

    // On the main loop's thread, with its lock held.
    static void OnState(pa_stream* stream, void* self) {
        auto* me = static_cast<PulseBufferCore*>(self);
        pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            std::lock_guard<std::mutex> lock(me->mutex_);
            me->gone_ = true;
            me->playing_ = false;
        }
        pa_threaded_mainloop_signal(me->connection_.Loop(), 0);
    }

    // Keeps the server holding the lead, whatever it asks for: the write
    // cursor moves as the sink plays.
    static void OnTimer(pa_mainloop_api*, pa_time_event* timer, const struct timeval*, void* self) {
        auto* me = static_cast<PulseBufferCore*>(self);
        {
            std::lock_guard<std::mutex> lock(me->mutex_);
            if (me->playing_) me->Send(me->LeadBytes() - std::min(me->LeadBytes(), me->Held()));
        }
        // The server's timing afresh, for the line of the play cursor.
        if (!me->timing_asked_ && ++me->ticks_ % kTicksPerTiming == 0) {
            if (pa_operation* operation = pa_stream_update_timing_info(me->stream_, OnTiming, me)) {
                pa_operation_unref(operation);
                me->timing_asked_ = true;
            }
        }
        pa_context_rttime_restart(me->connection_.Context(), timer, pa_rtclock_now() + kTopUpUs);
    }

    // A snapshot of the server's timing: the stream's frame the sink
    // played at the server's moment (what it took less what it holds), on
    // the machine's clock, which the server shares.
    static void OnTiming(pa_stream* stream, int success, void* self) {
        auto* me = static_cast<PulseBufferCore*>(self);
        me->timing_asked_ = false;
        const pa_timing_info* info = pa_stream_get_timing_info(stream);
        if (!success || !info || !info->synchronized_clocks || !info->playing || info->read_index_corrupt) return;
        std::lock_guard<std::mutex> lock(me->mutex_);
        if (!me->playing_) return;
        const double at = pulse::SnapshotLocalUs(*info);
        const double played = double(pa_bytes_to_usec(uint64_t(std::max<int64_t>(0, info->read_index)), &me->spec_)) -
                              double(info->sink_usec);
        me->line_.Add(at, played);
        me->sink_line_.Add(me->line_, at, played);
        pulse::PublishSinkLine(me->sink_, me, me->sink_run_, me->sink_line_.Line());
    }

    static void OnWrite(pa_stream*, size_t, void* self) {
        auto* me = static_cast<PulseBufferCore*>(self);
        std::lock_guard<std::mutex> lock(me->mutex_);
        if (me->playing_) me->SendWritable();
    }

    void RestartLine() {
        line_.Restart();
        sink_line_.Restart();
    }

    size_t LeadBytes() const { return std::min(pa_usec_to_bytes(kLeadMs * 1000, &spec_), data_.size() / 2); }

    // Bytes sent that the sink has not played yet; a stopped buffer's stand
    // where it stopped.
    size_t Held() { return playing_ ? HeldNow() : stopped_held_; }

    // By the line through the server's timing once it is known, else by the
    // last snapshot, on from it only if the sink was playing the stream
    // then. A sink may take a while to start (a null sink waking from a
    // long block): meanwhile nothing is played, and what is sent waits.
    size_t HeldNow() {
        const pa_timing_info* info = pa_stream_get_timing_info(stream_);
        if (!info || info->write_index_corrupt) return 0;
        const double bytesPerUs = double(format_.nAvgBytesPerSec) / 1e6;
        const double now = double(pa_rtclock_now());
        double played = 0;
        if (line_.Known()) {
            played = line_.PositionAt(now) * bytesPerUs;
        } else if (!info->read_index_corrupt) {
            played = double(info->read_index) - double(info->sink_usec) * bytesPerUs;
            if (info->playing && info->synchronized_clocks)
                played += std::max(0.0, now - pulse::SnapshotLocalUs(*info)) * bytesPerUs;
        }
        const size_t held = size_t(std::clamp(double(info->write_index) - played, 0.0, double(sent_)));
        return std::min(held - held % format_.nBlockAlign, data_.size() - format_.nBlockAlign);
    }

    void SendWritable() {
        size_t writable = pa_stream_writable_size(stream_);
        if (writable != size_t(-1)) Send(writable);
    }

    // Sends `bytes` from the write cursor on, round the ring; a buffer that
    // does not loop ends at its last byte.
    void Send(size_t writable) {
        writable -= writable % format_.nBlockAlign;
        while (writable > 0 && playing_) {
            size_t run = std::min(writable, data_.size() - write_);
            if (pa_stream_write(stream_, data_.data() + write_, run, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            writable -= run;
            sent_ = std::min<uint64_t>(sent_ + run, data_.size());
            write_ = DWORD((write_ + run) % data_.size());
            // A buffer that does not loop has played to its end, its cursor there.
            if (write_ == 0 && !looping_) {
                playing_ = false;
                stopped_held_ = 0;
            }
        }
    }

    pulse::Connection connection_;
    pa_stream* stream_ = nullptr;
    pa_time_event* timer_ = nullptr;
    pa_sample_spec spec_{};
    DWORD write_ = 0;    // the next byte to send
    uint64_t sent_ = 0;  // sent since the last move, up to the buffer's size
    bool gone_ = false;
    bool timing_asked_ = false;  // on the main loop's thread
    unsigned ticks_ = 0;
    pulse::PositionLine line_;  // the sink's play position since playback last started
    pulse::PlaybackSinkLine sink_line_;  // ... and where the sink stands, through every start
    const uint64_t sink_run_ = pulse::NewLineRun();
    uint32_t sink_ = PA_INVALID_INDEX;
    size_t stopped_held_ = 0;  // what the server held when play last stopped
};

}  // namespace

std::shared_ptr<BufferCore> MakePulseBuffer(const std::string& sink, const WAVEFORMATEX& format, DWORD bytes,
                                            DWORD flags) {
    auto core = std::make_shared<PulseBufferCore>(format, bytes, flags);
    if (!core->Open(sink)) return nullptr;
    return core;
}

}  // namespace winport
