#include "tools/demo/echo_meter.h"

#include "winport/sim/echo_path.h"
#include "winport/sim/speaker_output.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr double kFullScaleEnergy = 32768.0 * 32768.0;
constexpr int kMaxLoopDelayMs = 1000;
// A stretch counts as echo only when the microphone's own signal is 40 dB
// below its loudest and the echo is above -60 dBFS and dominates.
constexpr double kOwnQuietRatio = 1e-4;
constexpr double kEchoFloor = 32.0 * 32.0;

double Energy(const float* x, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += double(x[i]) * x[i];
    return sum;
}

// Root-mean-square levels of consecutive bins of `bin` samples.
std::vector<double> Envelope(const std::vector<float>& x, size_t bin) {
    std::vector<double> env(x.size() / bin);
    for (size_t b = 0; b < env.size(); ++b) env[b] = std::sqrt(Energy(&x[b * bin], bin) / double(bin));
    return env;
}

// The lag (in bins) at which `later` best follows `early`, with its correlation.
std::pair<size_t, double> BestLag(const std::vector<double>& early, const std::vector<double>& later, size_t maxLag) {
    size_t n = early.size();
    double meanEarly = 0;
    for (double v : early) meanEarly += v / double(n);
    std::pair<size_t, double> best{0, -1.0};
    for (size_t lag = 0; lag <= maxLag && lag + n <= later.size(); ++lag) {
        double meanLater = 0;
        for (size_t b = 0; b < n; ++b) meanLater += later[b + lag] / double(n);
        double cross = 0, ee = 0, ll = 0;
        for (size_t b = 0; b < n; ++b) {
            double e = early[b] - meanEarly, l = later[b + lag] - meanLater;
            cross += e * l;
            ee += e * e;
            ll += l * l;
        }
        double r = ee > 0 && ll > 0 ? cross / std::sqrt(ee * ll) : 0.0;
        if (r > best.second) best = {lag, r};
    }
    return best;
}

double Dbfs(double energy, double samples) { return 10.0 * std::log10(std::max(energy, 1e-9) / (samples * kFullScaleEnergy)); }

}  // namespace

EchoMeter::EchoMeter(std::wstring loudspeakerName, int delayMs, double gain)
    : loudspeaker_(std::move(loudspeakerName)), delay_ms_(delayMs), gain_(gain) {}

winport::sim::SignalMixer EchoMeter::Mixer() {
    return [this](int16_t* samples, size_t frames, const WAVEFORMATEX& format) { Mix(samples, frames, format); };
}

void EchoMeter::Mix(int16_t* samples, size_t frames, const WAVEFORMATEX& format) {
    const int channels = format.nChannels;
    const int rate = int(format.nSamplesPerSec);
    if (channels <= 0 || rate <= 0 || frames == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t startNs = clock_.BlockStartNs(frames, rate);
    std::vector<int16_t> echo(frames * size_t(channels), 0);
    winport::sim::MixEcho(loudspeaker_, delay_ms_, gain_, echo.data(), frames, channels, rate, startNs);
    if (rate != rate_) {
        rate_ = rate;
        start_ns_ = startNs;
        own_.clear();
        echo_.clear();
    }
    // Blocks on the sample clock follow one another; a resync leaves a gap.
    int64_t at = std::max<int64_t>(0, (startNs - start_ns_) * rate / 1000000000);
    if (std::llabs(at - int64_t(own_.size())) < rate / 100) at = int64_t(own_.size());
    own_.resize(std::max(own_.size(), size_t(at) + frames));
    echo_.resize(own_.size());
    for (size_t n = 0; n < frames; ++n) {
        own_[size_t(at) + n] = samples[n * size_t(channels)];
        echo_[size_t(at) + n] = echo[n * size_t(channels)];
        for (int c = 0; c < channels; ++c) {
            int16_t& s = samples[n * size_t(channels) + size_t(c)];
            s = int16_t(std::clamp(int(s) + int(echo[n * size_t(channels) + size_t(c)]), -32768, 32767));
        }
    }
}

WavAudio EchoMeter::Captured() const {
    std::lock_guard<std::mutex> lock(mutex_);
    WavAudio audio;
    audio.sampleRate = rate_ > 0 ? rate_ : 16000;
    audio.samples.resize(own_.size());
    for (size_t i = 0; i < own_.size(); ++i)
        audio.samples[i] = int16_t(std::clamp(int(own_[i]) + int(echo_[i]), -32768, 32767));
    return audio;
}

EchoMeasurement EchoMeter::Measure(winport::sim::SpeakerOutput& loudspeaker) const {
    std::lock_guard<std::mutex> lock(mutex_);
    EchoMeasurement result;
    if (rate_ <= 0 || own_.size() < size_t(rate_)) {
        result.why = "the microphone captured less than a second";
        return result;
    }
    const size_t bin = size_t(rate_) / 1000;     // 1 ms
    const size_t window = size_t(rate_) / 100;  // 10 ms
    const size_t n = own_.size() / window * window;
    std::vector<float> own(own_.begin(), own_.begin() + long(n));
    std::vector<float> echo(echo_.begin(), echo_.begin() + long(n));
    std::vector<float> played(n + size_t(kMaxLoopDelayMs) * bin);
    loudspeaker.ReadEmitted(start_ns_, rate_, int(played.size()), played.data());

    auto [lagBins, correlation] = BestLag(Envelope(own, bin), Envelope(played, bin), size_t(kMaxLoopDelayMs));
    if (correlation < 0.5) {
        result.why = "the microphone's signal did not come back on the loudspeaker";
        return result;
    }
    const size_t lag = lagBins * bin;
    result.loopDelayMs = int(lagBins);

    double peakOwn = 0;
    for (size_t w = 0; w < n; w += window) peakOwn = std::max(peakOwn, Energy(&own[w], window));
    double echoIn = 0, letThrough = 0;
    size_t windows = 0;
    for (size_t w = 0; w < n; w += window) {
        double ownEnergy = Energy(&own[w], window);
        double echoEnergy = Energy(&echo[w], window);
        if (ownEnergy > peakOwn * kOwnQuietRatio || echoEnergy < kEchoFloor * double(window) ||
            echoEnergy < 10.0 * ownEnergy)
            continue;
        echoIn += echoEnergy;
        letThrough += Energy(&played[w + lag], window);
        ++windows;
    }
    result.echoSeconds = double(windows) * 0.01;
    if (windows < 10) {
        result.why = "no stretch of 100 ms where only echo reached the microphone";
        return result;
    }
    result.measured = true;
    result.echoDbfs = Dbfs(echoIn, double(windows * window));
    result.residualDbfs = Dbfs(letThrough, double(windows * window));
    result.attenuationDb = result.echoDbfs - result.residualDbfs;
    return result;
}
