// The canceller on a real echo: a speech-like far end played through a room
// of known delay and decaying reflections into the microphone.
#include "device/audio/speex_processor.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/device/audio/echo_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

constexpr uint32_t kAllFeatures = kSpeexEchoCancel | kSpeexNoiseSuppress | kSpeexAutoGain | kSpeexVoiceDetect;
constexpr double kSeconds = 10.0;
constexpr double kDoubleTalkFrom = 7.0;
constexpr double kConvergedFrom = 4.0;

// Measured 20.8 to 25.3 dB across the cases; the floor leaves a margin.
constexpr double kMinAttenuationDb = 15.0;
// Near speech keeps its level (measured loss at most 2.3 dB) and its shape
// (correlation 0.94 and above, against 0.80 in the echoing microphone).
constexpr double kMaxNearLossDb = 6.0;
constexpr double kMinNearCorrelation = 0.85;

// Normalised correlation of out, which SpeexDSP delays by one frame, with the
// near-end speech.
double Correlation(const std::vector<short>& out, const std::vector<short>& near, size_t lag, size_t from,
                   size_t to) {
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t n = from; n < to; ++n) {
        double x = out[n], y = near[n - lag];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return ab / std::sqrt(aa * bb);
}

struct EchoCase {
    const char* name;
    int rate;
    uint32_t flags;
    bool async;
    // The default FIFO lags the reference by 180 ms, so a 220 ms room puts the
    // echo 40 ms into the 400 ms filter; SpeexDSP's own pairing in the
    // asynchronous mode lags by about two frames.
    int roomDelayMs;
};

class EchoCancelTest : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoCancelTest, EchoIsAttenuatedAfterConvergenceAndNearSpeechSurvivesDoubleTalk) {
    const EchoCase c = GetParam();
    hostdb::ClearAllSettings();
    if (c.async) hostdb::SetSetting("//Speex/ECHO_CANCEL_ASYNC_API", "1");
    hostdb::LogCapture log;
    echo_scene::Scene scene = echo_scene::Make(c.rate, kSeconds, kDoubleTalkFrom, c.roomDelayMs);
    CSpeexProcessor processor(c.flags, scene.frameSamples, scene.frameSamples * 10, c.rate);
    std::vector<short> out = echo_scene::Run(processor, scene);

    size_t from = size_t(kConvergedFrom * c.rate), to = size_t(kDoubleTalkFrom * c.rate);
    double attenuation =
        echo_scene::Db(echo_scene::Energy(scene.echo, from, to) / echo_scene::Energy(out, from, to));
    EXPECT_GE(attenuation, kMinAttenuationDb);

    size_t talkFrom = size_t((kDoubleTalkFrom + 0.5) * c.rate), talkTo = out.size();
    double nearLoss = echo_scene::Db(echo_scene::Energy(scene.nearSpeech, talkFrom, talkTo) /
                                     echo_scene::Energy(out, talkFrom, talkTo));
    EXPECT_LE(std::abs(nearLoss), kMaxNearLossDb);
    EXPECT_GE(Correlation(out, scene.nearSpeech, size_t(scene.frameSamples), talkFrom, talkTo),
              kMinNearCorrelation);

    EXPECT_EQ(log.Count("[ECHO_CANCEL] Start to read from delay buffer(10 frames,200ms)"), c.async ? 0 : 1);
    EXPECT_EQ(log.Count("Reset echo cancel state"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, EchoCancelTest,
    ::testing::Values(EchoCase{"EchoOnly16k", 16000, kSpeexEchoCancel, false, 220},
                      EchoCase{"EchoOnly32k", 32000, kSpeexEchoCancel, false, 220},
                      EchoCase{"AllFeatures16k", 16000, kAllFeatures, false, 220},
                      EchoCase{"AllFeatures32k", 32000, kAllFeatures, false, 220},
                      EchoCase{"Async16k", 16000, kSpeexEchoCancel, true, 40}),
    [](const ::testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

}  // namespace
