// A call's audio on the simulated loudspeaker, step by step on a stepped
// clock: the far end's frames reach the loudspeaker output (CAudioRender) as
// a network delivers them (in bursts, with jitter, with a stall), the room
// carries what the loudspeaker really played into the microphone, and each
// captured 20 ms frame goes through the echo canceller. Beside what the
// engine sent, the call keeps what the loudspeaker played over each captured
// frame, the reference a canceller aligned by hand would have, so SpeexDSP
// can be run on the same signals for comparison.
#pragma once

#include "device/audio/speex_processor.h"
#include "device/render/audio_render.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/device/audio/echo_scene.h"
#include "tests/support/stepped_clock.h"
#include "tools/demo/room.h"
#include "winport/sim/speaker_output.h"
#include "winport/sim/world.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace echo_call {

struct Conditions {
    int rate = 16000;
    std::vector<short> far;   // the far end's voice at `rate`
    std::vector<short> near;  // the near end's voice at `rate`, from doubleTalkFromS on
    double seconds = 10.0;
    double doubleTalkFromS = 7.0;
    std::vector<Reflection> room = Reverberant(200.0, 0.5);
    int burst = 1;           // far-end frames per delivery
    int jitterMs = 0;        // each delivery this much early or late, at most
    int stallAtMs = -1;      // the network delivers nothing from here ...
    int stallMs = 0;         // ... for this long, then all it held at once
    double driftPpm = 0.0;   // the loudspeaker against the microphone's clock
    int microphoneHz = 0;    // the microphone's sample clock against the clock, when off `rate`
    bool microphoneTimed = false;  // the microphone says how long ago each frame ended
    int captureHeldAtMs = -1;  // the capture thread is held up from here ...
    int captureHeldMs = 0;     // ... for this long, then handles every frame it missed
    bool steadyWakes = false;   // the capture thread wakes 50 us after each block, always
    int captureBehindFromMs = -1;  // from here on it handles each frame a block late
    uint32_t flags = kSpeexEchoCancel | kSpeexNoiseSuppress;
    const char* readDelayMs = nullptr;  // the setting, or its default
    int filterMs = 400;  // the canceller's filter, set where it is not the default
};

struct Call {
    int rate = 16000;
    int frame = 320;
    std::vector<short> microphone;  // what was captured: echo, near end and a little noise
    std::vector<short> echo;
    std::vector<short> near;
    std::vector<short> sent;    // what the canceller made of it
    std::vector<short> played;  // what the loudspeaker played over each captured frame
};

inline const wchar_t* kSpeaker = L"Speakers (Echo Call)";

inline SteppedClock& Clock() {
    static SteppedClock clock;
    return clock;
}

// When each far-end frame reaches the loudspeaker output, in ms from the
// call's start: every 20 ms half a frame after a capture, grouped into
// bursts, moved by jitter (never ahead of the frame before), held by a stall.
inline std::vector<int> DeliveryMs(const Conditions& c, int frames) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> jitter(-c.jitterMs, c.jitterMs);
    std::vector<int> at(static_cast<size_t>(frames));
    int last = 0;
    for (int k = 0; k < frames; ++k) {
        int group = (k / c.burst + 1) * c.burst - 1;  // the burst's last frame
        int t = group * 20 + 10 + (c.jitterMs > 0 ? jitter(random) : 0);
        if (c.stallAtMs >= 0 && t >= c.stallAtMs && t < c.stallAtMs + c.stallMs) t = c.stallAtMs + c.stallMs;
        last = std::max(last, std::max(t, 0));
        at[size_t(k)] = last;
    }
    return at;
}

inline Call Run(const Conditions& c) {
    Call call;
    call.rate = c.rate;
    call.frame = c.rate / 50;
    const int frames = int(c.seconds * 50);
    SteppedClock& clock = Clock();
    winport::SetClock(&clock);
    winport::sim::World world;
    winport::sim::Loudspeaker speaker{kSpeaker, L"{ECECECEC-0000-0000-0000-000000000002}"};
    speaker.driftPpm = c.driftPpm;
    world.loudspeakers.push_back(speaker);
    winport::sim::SetWorld(world);
    winport::sim::ResetSpeakerOutputs();
    hostdb::ClearAllSettings();
    if (c.readDelayMs) hostdb::SetSetting("//Speex/ECHO_CANCEL_DELAY_BUFFER_READ_DELAY_MS", c.readDelayMs);
    if (c.filterMs != 400) hostdb::SetSetting("//Speex/ECHO_CANCEL_FILTER_LENGTH", std::to_string(c.filterMs));
    auto output = winport::sim::SpeakerOutputOf(kSpeaker);

    size_t longest = 0;
    for (const Reflection& r : c.room) longest = std::max(longest, size_t(std::lround(r.delayMs * c.rate / 1000.0)));
    const std::vector<int> delivery = DeliveryMs(c, frames);
    std::mt19937 random(41);
    std::normal_distribution<float> roomNoise(0.0f, 20.0f);
    {
        CSpeexProcessor processor(c.flags, call.frame, call.frame * 20, c.rate);
        CAudioRender render(1, 16, c.rate, call.frame * 2, 1, &processor);
        std::wstring name(kSpeaker);
        DeviceSource record{0, name.data(), nullptr};
        g_AudioRender = &render;
        if (render.SetDeviceSource(&record) != 0) {
            g_AudioRender = nullptr;
            return call;
        }
        const int64_t startNs = clock.NowNs();
        std::vector<float> emitted(size_t(call.frame) + longest);
        std::vector<short> block(size_t(call.frame));
        std::vector<short> silence(size_t(call.frame), 0);
        // The capture thread wakes a little after each block is complete.
        std::uniform_int_distribution<int64_t> wake(0, 999999);
        int next = 0;  // the next far-end frame to deliver
        std::vector<short> held;  // captured, not yet handled
        std::vector<int64_t> heldEndNs;  // ... and when each of its frames ended
        const int microphoneHz = c.microphoneHz > 0 ? c.microphoneHz : c.rate;
        const int64_t blockLengthNs = int64_t(call.frame) * 1000000000 / microphoneHz;
        for (int k = 0; k < frames; ++k) {
            // The microphone's block k ends now.
            const int64_t tickNs = startNs + int64_t(k) * blockLengthNs;
            const int64_t blockNs = tickNs - blockLengthNs;
            output->ReadEmitted(blockNs - int64_t(longest) * 1000000000 / microphoneHz, microphoneHz,
                                int(emitted.size()), emitted.data());
            for (int n = 0; n < call.frame; ++n) {
                double echo = 0;
                for (const Reflection& r : c.room)
                    echo += r.gain * emitted[longest - size_t(std::lround(r.delayMs * c.rate / 1000.0)) + size_t(n)];
                size_t i = size_t(k) * size_t(call.frame) + size_t(n);
                short near = k * 20 >= int(c.doubleTalkFromS * 1000) && i < c.near.size() ? c.near[i] : short(0);
                call.echo.push_back(echo_scene::ToSample(echo));
                call.near.push_back(near);
                call.played.push_back(echo_scene::ToSample(emitted[longest + size_t(n)]));
                block[size_t(n)] = echo_scene::ToSample(echo + near + roomNoise(random));
            }
            call.microphone.insert(call.microphone.end(), block.begin(), block.end());
            clock.AdvanceNs(c.steadyWakes ? 50000 : wake(random));
            held.insert(held.end(), block.begin(), block.end());
            heldEndNs.push_back(tickNs);
            const int tickMs = k * 20;
            const size_t behind = c.captureBehindFromMs >= 0 && tickMs >= c.captureBehindFromMs ? 1 : 0;
            if ((tickMs < c.captureHeldAtMs || tickMs >= c.captureHeldAtMs + c.captureHeldMs) && held.size() > 0) {
                const size_t frames = held.size() / size_t(call.frame) - std::min(behind, heldEndNs.size());
                for (size_t f = 0; f < frames; ++f) {
                    if (c.microphoneTimed) processor.SetCaptureLatencyMs(double(clock.NowNs() - heldEndNs[f]) / 1e6);
                    processor.ProcessCapture(held.data() + f * size_t(call.frame), call.frame * 2);
                }
                const auto done = held.begin() + long(frames * size_t(call.frame));
                call.sent.insert(call.sent.end(), held.begin(), done);
                held.erase(held.begin(), done);
                heldEndNs.erase(heldEndNs.begin(), heldEndNs.begin() + long(frames));
            }
            // The network's hand-overs until the next block ends; a tick
            // without one asks the loudspeaker to check its buffer.
            bool delivered = false;
            while (next < frames && delivery[size_t(next)] < tickMs + 20) {
                clock.AdvanceNs(std::max<int64_t>(0, startNs + int64_t(delivery[size_t(next)]) * 1000000 - clock.NowNs()));
                const short* far = c.far.data() + size_t(next) * size_t(call.frame);
                if (size_t(next + 1) * size_t(call.frame) > c.far.size()) far = silence.data();
                render.WriteSound(&far);
                render.Play();
                delivered = true;
                ++next;
            }
            if (!delivered) render.CheckSoundBuffer();
            clock.AdvanceNs(std::max<int64_t>(0, tickNs + blockLengthNs - clock.NowNs()));
        }
        for (size_t at = 0; at < held.size(); at += size_t(call.frame))
            processor.ProcessCapture(held.data() + at, call.frame * 2);
        call.sent.insert(call.sent.end(), held.begin(), held.end());
        render.Stop();
        g_AudioRender = nullptr;
    }
    winport::sim::ResetWorld();
    winport::SetClock(nullptr);
    return call;
}

// SpeexDSP alone on the call's microphone, each frame with what the
// loudspeaker played over it: the reference a hand-aligned canceller has.
inline std::vector<short> RawSpeex(const Call& call, uint32_t flags, int filterMs = 400) {
    const int tail = call.rate / 1000 * filterMs;
    SpeexEchoState* echo = speex_echo_state_init(call.frame, tail);
    int rate = call.rate;
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    SpeexPreprocessState* pre = speex_preprocess_state_init(call.frame, call.rate);
    int suppress = -80, active = -10, noise = -20, on = 1, off = 0;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS, &suppress);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS_ACTIVE, &active);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, (flags & kSpeexNoiseSuppress) ? &on : &off);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &noise);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_VAD, &off);
    std::vector<short> out(call.microphone.size());
    for (size_t at = 0; at + size_t(call.frame) <= out.size(); at += size_t(call.frame)) {
        speex_echo_cancellation(echo, call.microphone.data() + at, call.played.data() + at, out.data() + at);
        speex_preprocess_run(pre, out.data() + at);
    }
    speex_preprocess_state_destroy(pre);
    speex_echo_state_destroy(echo);
    return out;
}

struct Figures {
    double afterTwoSecondsDb = 0;  // echo against what is left of it, where only the far end speaks
    double worstSecondDb = 0;
    double nearKeptDb = 0;         // what was sent against the near end, where both speak
    std::vector<double> perSecondDb;  // NaN where the far end never spoke alone
};

// The echo's attenuation in the 10 ms windows after `fromS` where the echo
// is above -60 dBFS and the near end silent; the near end kept in double talk.
inline Figures Measure(const Call& call, const std::vector<short>& out, double fromS = 2.0) {
    const size_t window = size_t(call.rate) / 100;
    const double floor = 32.0 * 32.0 * double(window);
    const size_t windows = std::min(out.size(), call.echo.size()) / window;
    const size_t seconds = windows / 100 + 1;
    std::vector<double> echoIn(seconds, 0), left(seconds, 0);
    double nearIn = 0, nearOut = 0;
    for (size_t w = 0; w < windows; ++w) {
        const size_t a = w * window, b = a + window;
        const double e = echo_scene::Energy(call.echo, a, b), n = echo_scene::Energy(call.near, a, b);
        // SpeexDSP's output follows its input by one frame.
        const size_t lag = size_t(call.frame);
        const double o = b + lag <= out.size() ? echo_scene::Energy(out, a + lag, b + lag) : 0.0;
        if (n > floor) {
            if (e > floor) nearIn += n, nearOut += o;
            continue;
        }
        if (e < floor || double(w) * 0.01 < fromS) continue;
        echoIn[w / 100] += e;
        left[w / 100] += o;
    }
    Figures f;
    double allIn = 0, allLeft = 0;
    f.worstSecondDb = std::numeric_limits<double>::infinity();
    for (size_t s = 0; s < seconds; ++s) {
        allIn += echoIn[s];
        allLeft += left[s];
        double db = echoIn[s] > 0 ? echo_scene::Db(echoIn[s] / std::max(left[s], 1.0)) : std::nan("");
        f.perSecondDb.push_back(db);
        if (!std::isnan(db)) f.worstSecondDb = std::min(f.worstSecondDb, db);
    }
    f.afterTwoSecondsDb = allIn > 0 ? echo_scene::Db(allIn / std::max(allLeft, 1.0)) : 0.0;
    f.nearKeptDb = nearIn > 0 ? echo_scene::Db(std::max(nearOut, 1.0) / nearIn) : 0.0;
    return f;
}

}  // namespace echo_call
