// A connection to the PulseAudio server (PULSE_SERVER, else the user's own)
// on a threaded main loop of its own, and the server's devices and their
// volumes as the audio endpoints need them.
//
// Each user owns its connection: the enumerators make one for a call, each
// stream one for its life, so no thread of the client outlives its user.
// Every wait ends when the server answers or the connection fails.
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <string>
#include <vector>

namespace winport::pulse {

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connected and not failed since.
    bool Ready();
    pa_threaded_mainloop* Loop() const { return loop_; }
    pa_context* Context() const { return context_; }

    // Waits, with the loop locked, until `done` holds, the connection fails
    // or the server has not answered for a while; whether `done` holds.
    bool WaitFor(const std::function<bool()>& done);
    // Waits as WaitFor until the operation is done; unreferences it. False
    // for a null operation or one that did not finish.
    bool Finish(pa_operation* operation);

    // Holds the main loop's lock.
    class Lock {
    public:
        explicit Lock(const Connection& connection) : loop_(connection.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

private:
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool started_ = false;
};

struct Device {
    std::string name;         // the server's name, which streams open
    std::string description;  // what a person reads
};

// The sinks, or the sources other than sinks' monitors, in the server's
// order; empty without a server.
std::vector<Device> ListDevices(bool sources);

// The endpoint GUID text of a device: the same for the same name, each run.
std::wstring EndpointGuid(bool source, const std::string& name);

// A fraction of the mixer's 100 % as the server's volume: the percent a
// desktop's mixer (pactl, pavucontrol) shows is the fraction's percent.
pa_volume_t MixerVolume(double fraction);

// A source's volume as that fraction, 0..1 (the mean of its channels), and
// its mute switch. False when the server or the source is not there.
bool GetSourceVolume(const std::string& source, double* level);
bool SetSourceVolume(const std::string& source, double level);
bool SetSourceMute(const std::string& source, bool mute);

}  // namespace winport::pulse
