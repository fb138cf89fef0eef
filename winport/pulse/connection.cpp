/*
 * Turns PulseAudio's asynchronous calls into blocking ones. A Connection starts a threaded main
 * loop and waits for its context to become ready; a caller then checks Ready, takes the Lock,
 * starts an operation whose callback fills a struct on the caller's stack, and gives the operation
 * to Finish, which sleeps until the loop's thread signals. The functions that list devices or
 * reach a source's volume and mute each make a Connection for the one call. EndpointGuid and
 * MixerVolume are plain computations that need no server.
 */
#include "winport/pulse/connection.h"

#include "winport/sim/world.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace winport::pulse {
namespace {

// The 0 means the callback does not wait for the woken thread to accept the signal.
void SignalLoop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

void OnContextState(pa_context*, void* loop) { SignalLoop(static_cast<pa_threaded_mainloop*>(loop)); }

// Good covers the stages of connecting as well as ready, so a wait goes on through them and ends
// on failed or terminated.
bool Good(pa_context_state_t state) { return PA_CONTEXT_IS_GOOD(state); }

// A server that accepts and then never answers must not hold a caller for ever.
constexpr pa_usec_t kAnswerTimeoutUs = 5 * PA_USEC_PER_SEC;

struct Alarm {
    pa_threaded_mainloop* loop;
    bool rang = false;
};

void OnAlarm(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
    auto* alarm = static_cast<Alarm*>(data);
    alarm->rang = true;
    SignalLoop(alarm->loop);
}

}  // namespace

// A failure is not thrown: up to the loop's start each early return leaves started_ false, which
// Ready reports, and the destructor releases just what was made.
Connection::Connection() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Orvane");
    if (!context_) return;
    pa_context_set_state_callback(context_, OnContextState, loop_);
    // No autospawn: a machine without a server has no devices.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    // Locked before the thread starts, so no state callback runs until WaitFor sleeps and gives up
    // the lock.
    Lock lock(*this);
    if (pa_threaded_mainloop_start(loop_) < 0) return;
    started_ = true;
    WaitFor([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
}

Connection::~Connection() {
    if (context_) {
        if (started_) {
            Lock lock(*this);
            pa_context_disconnect(context_);
        } else {
            pa_context_disconnect(context_);
        }
    }
    // Stopping joins the loop's thread, which needs the lock to finish, so the lock taken above
    // must be released by now. The context goes before the loop it runs on.
    if (started_) pa_threaded_mainloop_stop(loop_);
    if (context_) pa_context_unref(context_);
    if (loop_) pa_threaded_mainloop_free(loop_);
}

bool Connection::Ready() {
    if (!started_) return false;
    Lock lock(*this);
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool Connection::WaitFor(const std::function<bool()>& done) {
    // The wait gives up the lock while asleep and may wake for an unrelated signal, so all the
    // conditions are tested again after each wake.
    Alarm alarm{loop_};
    pa_time_event* timer = pa_context_rttime_new(context_, pa_rtclock_now() + kAnswerTimeoutUs, OnAlarm, &alarm);
    while (!done() && !alarm.rang && Good(pa_context_get_state(context_))) pa_threaded_mainloop_wait(loop_);
    // The timer holds a pointer to the local alarm and must be gone before this returns.
    if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    // Asked afresh, so an answer that came in together with the alarm still counts.
    return done();
}

bool Connection::Finish(pa_operation* operation) {
    if (!operation) return false;
    bool done = WaitFor([operation] { return pa_operation_get_state(operation) == PA_OPERATION_DONE; });
    // Cancelling keeps the callback from running later with a pointer into a caller's stack frame
    // that no longer exists.
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}

namespace {

struct Listing {
    pa_threaded_mainloop* loop;
    std::vector<Device> devices;
};

void OnSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* listing = static_cast<Listing*>(data);
    // Called once for each sink with eol 0, then with eol nonzero at the end or on an error. The
    // strings are copied because info lasts just for the callback.
    if (eol == 0 && info) listing->devices.push_back({info->name, info->description ? info->description : info->name});
    if (eol != 0) SignalLoop(listing->loop);
}

void OnSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* listing = static_cast<Listing*>(data);
    if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX)
        listing->devices.push_back({info->name, info->description ? info->description : info->name});
    if (eol != 0) SignalLoop(listing->loop);
}

struct SourceVolume {
    pa_threaded_mainloop* loop;
    bool found = false;
    pa_cvolume volume{};
};

void OnSourceVolume(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* result = static_cast<SourceVolume*>(data);
    // An unknown name brings an error eol and no info, yet the operation still finishes; found
    // tells the two apart.
    if (eol == 0 && info) {
        result->found = true;
        result->volume = info->volume;
    }
    if (eol != 0) SignalLoop(result->loop);
}

struct Outcome {
    pa_threaded_mainloop* loop;
    bool success = false;
};

void OnOutcome(pa_context*, int success, void* data) {
    auto* outcome = static_cast<Outcome*>(data);
    outcome->success = success != 0;
    SignalLoop(outcome->loop);
}

}  // namespace

pa_volume_t MixerVolume(double fraction) {
    // 0.5 gives 32768, half of PA_VOLUME_NORM (65536); 1.7 is clamped first and gives 65536.
    return pa_volume_t(std::lround(std::clamp(fraction, 0.0, 1.0) * PA_VOLUME_NORM));
}

namespace {

uint64_t Fnv1a(const std::string& text, uint64_t seed) {
    uint64_t hash = seed;
    // The product wraps at 64 bits, as FNV-1a expects, and unsigned char keeps bytes from 0x80 up
    // from being sign-extended.
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001B3ull;
    return hash;
}

}  // namespace

std::vector<Device> ListDevices(bool sources) {
    Connection connection;
    if (!connection.Ready()) return {};
    Connection::Lock lock(connection);
    Listing listing{connection.Loop(), {}};
    pa_operation* operation = sources ? pa_context_get_source_info_list(connection.Context(), OnSource, &listing)
                                      : pa_context_get_sink_info_list(connection.Context(), OnSink, &listing);
    // A listing that fails part way is dropped whole, not returned short.
    if (!connection.Finish(operation)) return {};
    return listing.devices;
}

std::wstring EndpointGuid(bool source, const std::string& name) {
    // The prefix keeps a sink and a source of the same name apart. Changing it or the seeds would
    // change the GUIDs of known devices.
    std::string key = (source ? "source:" : "sink:") + name;
    uint64_t high = Fnv1a(key, 0xCBF29CE484222325ull), low = Fnv1a(key, 0x84222325CBF29CE4ull);
    char text[40];
    // high fills the first 8, 4 and 4 digits, low the last 4 and 12: 38 characters and the
    // terminator, within the 40.
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%04X-%012llX}", unsigned(high >> 32), unsigned(high >> 16) & 0xFFFF,
                  unsigned(high) & 0xFFFF, unsigned(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
    return sim::WidenUtf8(text);
}

bool GetSourceVolume(const std::string& source, double* level) {
    Connection connection;
    if (!connection.Ready()) return false;
    Connection::Lock lock(connection);
    SourceVolume result{connection.Loop()};
    if (!connection.Finish(
            pa_context_get_source_info_by_name(connection.Context(), source.c_str(), OnSourceVolume, &result)) ||
        !result.found)
        return false;
    // A source raised past 100 % on the server reads as the full level.
    *level = std::min(1.0, double(pa_cvolume_avg(&result.volume)) / PA_VOLUME_NORM);
    return true;
}

bool SetSourceVolume(const std::string& source, double level) {
    Connection connection;
    if (!connection.Ready()) return false;
    Connection::Lock lock(connection);
    // Read first for the channel count alone; the new volume then gives all channels the same
    // level, so a balance between them is evened out.
    SourceVolume current{connection.Loop()};
    if (!connection.Finish(
            pa_context_get_source_info_by_name(connection.Context(), source.c_str(), OnSourceVolume, &current)) ||
        !current.found)
        return false;
    pa_cvolume volume;
    pa_cvolume_set(&volume, current.volume.channels, MixerVolume(level));
    Outcome outcome{connection.Loop()};
    // Finish tells that the server answered, outcome.success that it did what was asked; both are
    // needed.
    return connection.Finish(
               pa_context_set_source_volume_by_name(connection.Context(), source.c_str(), &volume, OnOutcome, &outcome)) &&
           outcome.success;
}

bool SetSourceMute(const std::string& source, bool mute) {
    Connection connection;
    if (!connection.Ready()) return false;
    Connection::Lock lock(connection);
    Outcome outcome{connection.Loop()};
    return connection.Finish(
               pa_context_set_source_mute_by_name(connection.Context(), source.c_str(), mute, OnOutcome, &outcome)) &&
           outcome.success;
}

}  // namespace winport::pulse
