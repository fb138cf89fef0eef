// The canceller on a real echo: a speech-like far end played through a room
// of known delay and decaying reflections into the microphone.
#include "device/audio/speex_processor.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/device/audio/echo_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// What a call should run with: the canceller with noise suppression, whose
// residual echo suppression needs it, and no automatic gain, which would
// raise the residual echo again.
constexpr uint32_t kRecommended = kSpeexEchoCancel | kSpeexNoiseSuppress;
constexpr uint32_t kAllFeatures = kSpeexEchoCancel | kSpeexNoiseSuppress | kSpeexAutoGain | kSpeexVoiceDetect;
constexpr double kSeconds = 10.0;
constexpr double kDoubleTalkFrom = 7.0;
constexpr double kConvergedFrom = 2.0;
// Near speech keeps its shape: correlation 0.93 and above, against 0.80 in
// the echoing microphone.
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
    // All that lies between handing a block to the render and hearing it.
    int roomDelayMs;
    // The reference delay set to fit the room; null: the default 200 ms,
    // which lags the reference by 180 ms and so puts a 220 ms room's echo
    // 40 ms into the 400 ms filter. SpeexDSP's own pairing in the
    // asynchronous mode lags by about two frames.
    const char* readDelayMs;
    double minAttenuationDb;
    double maxNearLossDb;
};

class EchoCancelTest : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoCancelTest, EchoIsAttenuatedAfterConvergenceAndNearSpeechSurvivesDoubleTalk) {
    const EchoCase c = GetParam();
    hostdb::ClearAllSettings();
    if (c.async) hostdb::SetSetting("//Speex/ECHO_CANCEL_ASYNC_API", "1");
    if (c.readDelayMs) hostdb::SetSetting("//Speex/ECHO_CANCEL_DELAY_BUFFER_READ_DELAY_MS", c.readDelayMs);
    hostdb::LogCapture log;
    echo_scene::Scene scene = echo_scene::Make(c.rate, kSeconds, kDoubleTalkFrom, c.roomDelayMs);
    CSpeexProcessor processor(c.flags, scene.frameSamples, scene.frameSamples * 10, c.rate);
    std::vector<short> out = echo_scene::Run(processor, scene);

    size_t from = size_t(kConvergedFrom * c.rate), to = size_t(kDoubleTalkFrom * c.rate);
    double attenuation =
        echo_scene::Db(echo_scene::Energy(scene.echo, from, to) / echo_scene::Energy(out, from, to));
    EXPECT_GE(attenuation, c.minAttenuationDb);

    size_t talkFrom = size_t((kDoubleTalkFrom + 0.5) * c.rate), talkTo = out.size();
    double nearLoss = echo_scene::Db(echo_scene::Energy(scene.nearSpeech, talkFrom, talkTo) /
                                     echo_scene::Energy(out, talkFrom, talkTo));
    EXPECT_LE(std::abs(nearLoss), c.maxNearLossDb);
    EXPECT_GE(Correlation(out, scene.nearSpeech, size_t(scene.frameSamples), talkFrom, talkTo),
              kMinNearCorrelation);

    EXPECT_EQ(log.Count("[ECHO_CANCEL] Start to read from delay buffer("), c.async ? 0 : 1);
    EXPECT_EQ(log.Count("Reset echo cancel state"), 0);
}

// The recommended settings measured 30.9 and 32.8 dB (220 ms room), 34.3 and
// 34.2 dB (30 ms room, where the 200 ms default reads 5.1 dB), the near end
// within 0.9 dB; the goal is the floor. The other features measured 18.3 to
// 25.9 dB, the near end within 2.3 dB: their floors leave a margin.
INSTANTIATE_TEST_SUITE_P(
    Rooms, EchoCancelTest,
    ::testing::Values(EchoCase{"Recommended16kRoom220ms", 16000, kRecommended, false, 220, nullptr, 30.0, 3.0},
                      EchoCase{"Recommended32kRoom220ms", 32000, kRecommended, false, 220, nullptr, 30.0, 3.0},
                      EchoCase{"Recommended16kRoom30ms", 16000, kRecommended, false, 30, "20", 30.0, 3.0},
                      EchoCase{"Recommended32kRoom30ms", 32000, kRecommended, false, 30, "20", 30.0, 3.0},
                      EchoCase{"EchoOnly16k", 16000, kSpeexEchoCancel, false, 220, nullptr, 15.0, 6.0},
                      EchoCase{"EchoOnly32k", 32000, kSpeexEchoCancel, false, 220, nullptr, 15.0, 6.0},
                      EchoCase{"AllFeatures16k", 16000, kAllFeatures, false, 220, nullptr, 15.0, 6.0},
                      EchoCase{"AllFeatures32k", 32000, kAllFeatures, false, 220, nullptr, 15.0, 6.0},
                      EchoCase{"Async16k", 16000, kSpeexEchoCancel, true, 40, nullptr, 15.0, 6.0}),
    [](const ::testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

}  // namespace
