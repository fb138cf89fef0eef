/*
 * Simulates the acoustic path from loudspeaker to microphone and measures how much of that echo is
 * left in what was sent. During the call, Mix adds the room's echo to each captured block and
 * records the near end and the echo separately. That separation lets Measure tell afterwards,
 * window by window, who was speaking. Measure lays the recordings, the loudspeaker's output and
 * the sent audio on one timeline from the call's start, then compares energies in windows of 10
 * ms. The recordings are shared between the capture and the readers under a mutex, which Measure
 * holds throughout.
 */
#include "tools/demo/echo_meter.h"

#include "tools/demo/turns.h"
#include "winport/sim/speaker_output.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

constexpr double kFullScaleEnergy = 32768.0 * 32768.0;
// The longest delay searched for, both from microphone to sent audio and from hand-over to echo.
constexpr int kMaxLagMs = 500;
// Echo below -60 dBFS is not measured; a stretch counts as the far end's
// alone only when the near end was silent for 100 ms on either side.
constexpr double kFloor = 32.0 * 32.0;
constexpr int kQuietMarginWindows = 10;

double Energy(const float* x, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += double(x[i]) * x[i];
    return sum;
}

// Root-mean-square levels of consecutive bins of `bin` samples.
std::vector<double> Envelope(const std::vector<float>& x, size_t bin) {
    // Samples that do not fill a last bin are left out.
    std::vector<double> env(x.size() / bin);
    for (size_t b = 0; b < env.size(); ++b) env[b] = std::sqrt(Energy(&x[b * bin], bin) / double(bin));
    return env;
}

// The lag (in bins, up to maxLag) at which `later` best follows `early`, with
// its correlation.
std::pair<size_t, double> BestLag(std::vector<double> early, const std::vector<double>& later, size_t maxLag) {
    // `later` has to be longer than the largest lag, so that each lag is judged on the same number
    // of bins. With 3000 bins and a maxLag of 500, `early` is cut to 2500. A correlation of -1
    // reports that nothing could be compared.
    if (later.size() <= maxLag) return {0, -1.0};
    early.resize(std::min(early.size(), later.size() - maxLag));
    size_t n = early.size();
    if (n == 0) return {0, -1.0};
    double meanEarly = 0;
    for (double v : early) meanEarly += v / double(n);
    std::pair<size_t, double> best{0, -1.0};
    for (size_t lag = 0; lag <= maxLag; ++lag) {
        double meanLater = 0;
        for (size_t b = 0; b < n; ++b) meanLater += later[b + lag] / double(n);
        double cross = 0, ee = 0, ll = 0;
        for (size_t b = 0; b < n; ++b) {
            double e = early[b] - meanEarly, l = later[b + lag] - meanLater;
            cross += e * l;
            ee += e * e;
            ll += l * l;
        }
        // Means are removed and the result is divided by both energies, so a quieter copy
        // correlates as well as a loud one. A constant envelope has no shape to match and gives 0.
        double r = ee > 0 && ll > 0 ? cross / std::sqrt(ee * ll) : 0.0;
        // Strictly greater, so the shortest of equally good lags wins.
        if (r > best.second) best = {lag, r};
    }
    return best;
}

// Mean power against a 16-bit full scale: a level of 3276.8 is a tenth of it, -20 dB. The small
// floor keeps silence from taking the logarithm of zero; `samples` must not be zero.
double Dbfs(double energy, double samples) {
    return 10.0 * std::log10(std::max(energy, 1e-9) / (samples * kFullScaleEnergy));
}

// `from` of `source` placed at index `at` of a timeline of `size` samples.
std::vector<float> OnTimeline(const std::vector<int16_t>& source, int64_t at, size_t size) {
    std::vector<float> out(size, 0.0f);
    for (size_t i = 0; i < size; ++i) {
        // With `at` negative the start of the source is cut off: for -160, out[0] is source[160].
        // Places the source does not reach stay silent.
        int64_t j = int64_t(i) - at;
        if (j >= 0 && j < int64_t(source.size())) out[i] = source[size_t(j)];
    }
    return out;
}

// The far end as handed over, frame by frame at its hand-over times, on a
// timeline that starts at startNs.
std::vector<float> HandedOnTimeline(const FarEndAudio& far, int64_t startNs, size_t size) {
    std::vector<float> out(size, 0.0f);
    const size_t frame = size_t(far.sampleRate / 50);
    for (size_t k = 0; k < far.frameNs.size(); ++k) {
        // A frame handed over 20 ms after the start lands at sample 320 at 16 kHz. Where two
        // frames overlap the later one overwrites, and parts outside the timeline are dropped.
        int64_t at = (far.frameNs[k] - startNs) * far.sampleRate / 1000000000;
        for (size_t n = 0; n < frame && k * frame + n < far.samples.size(); ++n)
            if (at + int64_t(n) >= 0 && at + int64_t(n) < int64_t(size))
                out[size_t(at) + n] = far.samples[k * frame + n];
    }
    return out;
}

}  // namespace

std::vector<Reflection> DemoRoom(const std::string& name) {
    if (name == "reverb") return Reverberant(400.0, 1.0);
    if (name == "direct") return {{1.5, 0.5}};
    // The default room, for any other name; DemoRoomText has to describe the same three cases.
    return Reverberant(200.0, 0.5);
}

std::string DemoRoomText(const std::string& name) {
    if (name == "reverb") return "direct sound after 1.5 ms, reflections over 400 ms dying away by 40 dB; echo at full level";
    if (name == "direct") return "the direct sound alone, after 1.5 ms, at half the level";
    return "direct sound after 1.5 ms, reflections over 200 ms dying away by 40 dB; echo at half the level";
}

EchoMeter::EchoMeter(std::wstring loudspeakerName, std::vector<Reflection> room, NearGate nearGate)
    : loudspeaker_(std::move(loudspeakerName)), room_(std::move(room)), near_gate_(std::move(nearGate)) {}

winport::sim::SignalMixer EchoMeter::Mixer() {
    // The mixer keeps a pointer to this meter, which therefore has to outlive it.
    return [this](int16_t* samples, size_t frames, const WAVEFORMATEX& format) { Mix(samples, frames, format); };
}

std::vector<float> EchoMeter::RoomEcho(int64_t startNs, size_t frames, int rate) const {
    std::vector<size_t> delays;
    size_t longest = 0;
    for (const Reflection& r : room_) {
        // 1.5 ms at 16 kHz is 24 samples.
        delays.push_back(size_t(std::lround(r.delayMs * rate / 1000.0)));
        longest = std::max(longest, delays.back());
    }
    // What the loudspeaker emitted from the longest path's delay before the
    // block to its end.
    std::vector<float> emitted(frames + longest);
    auto speaker = winport::sim::SpeakerOutputOf(loudspeaker_);
    speaker->ReadEmitted(startNs - int64_t(longest) * 1000000000 / rate, rate, int(emitted.size()), emitted.data());
    std::vector<float> echo(frames, 0.0f);
    for (size_t k = 0; k < room_.size(); ++k) {
        const float gain = float(room_[k].gain);
        // Index `longest` of emitted is the block's first moment. With a longest path of 3200
        // samples and a delay of 24, reading starts at 3176, so each echo sample takes what was
        // emitted 24 samples earlier.
        const float* from = emitted.data() + (longest - delays[k]);
        for (size_t n = 0; n < frames; ++n) echo[n] += gain * from[n];
    }
    return echo;
}

// Changes the captured block in place: the near end scaled by its gate, plus the echo.
void EchoMeter::Mix(int16_t* samples, size_t frames, const WAVEFORMATEX& format) {
    const int channels = format.nChannels;
    const int rate = int(format.nSamplesPerSec);
    if (channels <= 0 || rate <= 0 || frames == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t startNs = clock_.BlockStartNs(frames, rate);
    std::vector<float> echo = RoomEcho(startNs, frames, rate);
    // A new rate starts the recording afresh, since positions counted at the old rate would not
    // fit the new one.
    if (rate != rate_) {
        rate_ = rate;
        start_ns_ = startNs;
        own_.clear();
        echo_.clear();
    }
    // Blocks on the sample clock follow one another; a resync leaves a gap.
    int64_t at = std::max<int64_t>(0, (startNs - start_ns_) * rate / 1000000000);
    // A block less than 10 ms off the end of the recording is appended without a gap, so rounding
    // and small clock differences leave no holes. A larger difference counts as a resync; if it
    // lies ahead, the resize fills the gap with silence.
    if (std::llabs(at - int64_t(own_.size())) < rate / 100) at = int64_t(own_.size());
    if (at != int64_t(own_.size())) ++resyncs_;
    own_.resize(std::max(own_.size(), size_t(at) + frames));
    echo_.resize(own_.size());
    for (size_t n = 0; n < frames; ++n) {
        // The gate is asked at each sample's own time, so it can open or close within a block.
        double gain = near_gate_ ? near_gate_(startNs + int64_t(n) * 1000000000 / rate) : 1.0;
        int16_t e = int16_t(std::clamp(std::lround(echo[n]), -32768L, 32767L));
        // Only the first channel is recorded, while the same echo goes into all channels below.
        own_[size_t(at) + n] = int16_t(std::lround(samples[n * size_t(channels)] * gain));
        echo_[size_t(at) + n] = e;
        for (int c = 0; c < channels; ++c) {
            int16_t& s = samples[n * size_t(channels) + size_t(c)];
            s = int16_t(std::clamp(std::lround(s * gain) + e, -32768L, 32767L));
        }
    }
}

int EchoMeter::Resyncs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resyncs_;
}

WavAudio EchoMeter::Captured() const {
    std::lock_guard<std::mutex> lock(mutex_);
    WavAudio audio;
    // Before the first block there is no rate yet; 16000 keeps the empty recording valid as a
    // format.
    audio.sampleRate = rate_ > 0 ? rate_ : 16000;
    audio.samples.resize(own_.size());
    for (size_t i = 0; i < own_.size(); ++i)
        audio.samples[i] = int16_t(std::clamp(int(own_[i]) + int(echo_[i]), -32768, 32767));
    return audio;
}

// Aligns the signals, sorts the windows by who spoke, then sums energies for each kind. On an
// early return `why` gives the reason; the last of these still leaves the traces, stretches and
// double-talk figures filled in.
CallMeasurement EchoMeter::Measure(winport::sim::SpeakerOutput& loudspeaker, const WavAudio& sent,
                                   const FarEndAudio& far, int64_t callStartNs) const {
    std::lock_guard<std::mutex> lock(mutex_);
    CallMeasurement result;
    if (rate_ <= 0 || own_.size() < size_t(rate_)) {
        result.why = "the microphone captured less than a second";
        return result;
    }
    if (sent.sampleRate != rate_ || sent.samples.size() < size_t(rate_)) {
        result.why = "less than a second was sent";
        return result;
    }
    const size_t bin = size_t(rate_) / 1000;     // 1 ms
    const size_t window = size_t(rate_) / 100;  // 10 ms
    const size_t maxLag = size_t(kMaxLagMs) * bin;

    // What was sent follows the microphone by the capture's and the codec's delay.
    std::vector<float> mic(own_.size()), sentAll(sent.samples.begin(), sent.samples.end());
    for (size_t i = 0; i < mic.size(); ++i) mic[i] = float(own_[i]) + float(echo_[i]);
    // Envelopes in steps of 1 ms are compared rather than samples, since a codec need not keep the
    // waveform. The lag comes back in bins and is turned into samples.
    size_t sentLag = BestLag(Envelope(mic, bin), Envelope(sentAll, bin), size_t(kMaxLagMs)).first * bin;
    result.sentLagMs = int(sentLag / bin);

    // Everything on one timeline from the call's start.
    const int64_t micAt = (start_ns_ - callStartNs) * rate_ / 1000000000;
    // Rounded down to whole windows, so that the loops below never read past the end.
    const size_t size = size_t(std::max<int64_t>(0, micAt + int64_t(own_.size()))) / window * window;
    if (size < size_t(rate_)) {
        result.why = "the call ran less than a second";
        return result;
    }
    std::vector<float> own = OnTimeline(own_, micAt, size), echo = OnTimeline(echo_, micAt, size);
    result.sampleRate = rate_;
    result.microphone.resize(size);
    for (size_t i = 0; i < size; ++i) result.microphone[i] = own[i] + echo[i];
    // Moved earlier by the lag, so that a window of sent audio lines up with the microphone window
    // it came from.
    result.sent = OnTimeline(sent.samples, micAt - int64_t(sentLag), size);
    result.farEnd.resize(size);
    loudspeaker.ReadEmitted(callStartNs, rate_, int(size), result.farEnd.data());

    auto [echoLag, echoCorrelation] =
        BestLag(Envelope(HandedOnTimeline(far, callStartNs, size), bin), Envelope(echo, bin), maxLag / bin);
    // Below this correlation the best lag is not taken as a delay and the field keeps its default.
    // A bin is 1 ms, so the lag needs no conversion.
    if (echoCorrelation > 0.5) result.echoDelayMs = int(echoLag);

    // Only where something was sent: the sender stops before the microphone.
    const int64_t sentEnd = micAt - int64_t(sentLag) + int64_t(sent.samples.size());
    const size_t windows = size_t(std::clamp<int64_t>(sentEnd, 0, int64_t(size))) / window;
    std::vector<bool> nearQuiet(windows);
    for (size_t w = 0; w < windows; ++w) nearQuiet[w] = Energy(&own[w * window], window) < kFloor * double(window);
    // Rounded up: a call of 2.5 s gets three entries.
    const size_t seconds = (size + size_t(rate_) - 1) / size_t(rate_);
    std::vector<double> secondEcho(seconds, 0.0), secondSent(seconds, 0.0);
    result.stretches.assign(windows, Stretch::Other);
    double echoIn = 0, sentOut = 0, nearIn = 0, nearOut = 0;
    size_t alone = 0, both = 0;
    const size_t converged = size_t(kConvergenceSeconds * rate_) / window;
    for (size_t w = 0; w < windows; ++w) {
        const float* e = &echo[w * window];
        const double echoEnergy = Energy(e, window), sentEnergy = Energy(&result.sent[w * window], window);
        // Windows with hardly any echo stay Other, whoever else was speaking; there is nothing in
        // them to attenuate.
        if (echoEnergy < kFloor * double(window)) continue;
        bool quiet = true;
        // Window 50 needs windows 40 to 60 quiet; at either end of the call the range is cut to
        // what exists.
        for (size_t q = w >= kQuietMarginWindows ? w - kQuietMarginWindows : 0;
             q < std::min(windows, w + kQuietMarginWindows + 1) && quiet; ++q)
            quiet = nearQuiet[q];
        if (quiet) {
            result.stretches[w] = Stretch::FarEndAlone;
            // Windows from the convergence time are still marked for the plot but stay out of the
            // sums.
            if (w < converged) continue;
            echoIn += echoEnergy;
            sentOut += sentEnergy;
            secondEcho[w * window / size_t(rate_)] += echoEnergy;
            secondSent[w * window / size_t(rate_)] += sentEnergy;
            ++alone;
        } else if (!nearQuiet[w]) {
            result.stretches[w] = Stretch::DoubleTalk;
            nearIn += Energy(&own[w * window], window);
            nearOut += sentEnergy;
            ++both;
        }
    }
    // NaN tells a second without measured echo from one with 0 dB.
    result.perSecondDb.assign(seconds, std::numeric_limits<double>::quiet_NaN());
    for (size_t s = 0; s < seconds; ++s)
        if (secondEcho[s] > 0) result.perSecondDb[s] = 10.0 * std::log10(secondEcho[s] / std::max(secondSent[s], 1e-9));

    result.doubleTalkSeconds = double(both) * 0.01;
    if (both >= 10) {
        result.doubleTalkMeasured = true;
        // Sent energy against the near end's own: 0 dB means its level was kept, negative that it
        // was lowered. The sent energy includes any echo that remained. Each counted window was
        // above the floor, so nearIn is not zero.
        result.nearKeptDb = 10.0 * std::log10(std::max(nearOut, 1e-9) / nearIn);
    }
    result.echoSeconds = double(alone) * 0.01;
    // Ten windows make the 100 ms required; this also keeps the divisions below away from zero.
    if (alone < 10) {
        result.why = "no stretch of 100 ms after the first two seconds where only the far end spoke";
        return result;
    }
    result.measured = true;
    result.echoDbfs = Dbfs(echoIn, double(alone * window));
    result.residualDbfs = Dbfs(sentOut, double(alone * window));
    // Echo at -30 dBFS with -65 dBFS left in the sent audio is an attenuation of 35 dB.
    result.attenuationDb = result.echoDbfs - result.residualDbfs;
    return result;
}
