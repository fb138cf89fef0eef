// The canceller's reference follows what the loudspeaker really plays,
// whatever the network does to the far end's frames: real speech (espeak-ng
// for the far end, flite for the near end) through the loudspeaker output on
// the simulated devices, on a stepped clock, each condition measured beside
// SpeexDSP alone with a hand-aligned reference on the same signals.
#include "tests/device/audio/echo_call.h"
#include "tests/support/synthetic_speech.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct ReferenceCase {
    const char* name;
    void (*apply)(echo_call::Conditions&);
    double minAfterTwoSecondsDb;
};

class SpokenCall : public ::testing::Test {
protected:
    void SetUp() override {
        const bool ci = std::getenv("CI") && std::strcmp(std::getenv("CI"), "true") == 0;
        const size_t samples = size_t(conditions_.seconds * conditions_.rate);
        bool spoken = synthetic_speech::Speak("espeak-ng", synthetic_speech::kFarText, conditions_.rate, samples,
                                              &conditions_.far) &&
                      synthetic_speech::Speak("flite", synthetic_speech::kNearText, conditions_.rate, samples,
                                              &conditions_.near);
        if (!spoken && ci) FAIL() << "espeak-ng and flite are needed (scripts/setup.sh installs them)";
        if (!spoken) GTEST_SKIP() << "espeak-ng or flite is not installed";
        conditions_.far = echo_scene::Scaled(conditions_.far, 16000.0);
        conditions_.near = echo_scene::Scaled(conditions_.near, 8000.0);
    }
    echo_call::Conditions conditions_;
};

class EchoReference : public SpokenCall, public ::testing::WithParamInterface<ReferenceCase> {};

TEST_P(EchoReference, EchoIsCancelledAsWellAsWithAHandAlignedReference) {
    hostdb::LogCapture log;
    GetParam().apply(conditions_);
    const echo_call::Call call = echo_call::Run(conditions_);
    ASSERT_EQ(call.sent.size(), call.microphone.size());
    ASSERT_FALSE(call.sent.empty());
    const echo_call::Figures engine = echo_call::Measure(call, call.sent);
    const echo_call::Figures raw = echo_call::Measure(call, echo_call::RawSpeex(call, conditions_.flags));
    RecordProperty("engine_db", std::to_string(engine.afterTwoSecondsDb));
    RecordProperty("raw_db", std::to_string(raw.afterTwoSecondsDb));

    EXPECT_GE(engine.afterTwoSecondsDb, GetParam().minAfterTwoSecondsDb);
    EXPECT_GE(engine.afterTwoSecondsDb, raw.afterTwoSecondsDb - 2.0);
    EXPECT_LE(std::abs(engine.nearKeptDb), 1.0);
    // Nothing was reset: the reference did not stop being the loudspeaker's.
    EXPECT_EQ(log.Count("Reset echo cancel state"), 0);
}

// A stall of the far end's network empties the loudspeaker, which stops,
// and starts again when the held frames come at once: one second after the
// stall the attenuation is back where it was before it.
TEST_F(SpokenCall, AttenuationIsBackWithinASecondOfAnUnderflow) {
    conditions_.stallAtMs = 3000;
    conditions_.stallMs = 300;
    hostdb::LogCapture log;
    const echo_call::Call call = echo_call::Run(conditions_);
    const echo_call::Figures engine = echo_call::Measure(call, call.sent);
    ASSERT_GT(engine.perSecondDb.size(), 6u);
    double before = engine.perSecondDb[2], after = engine.perSecondDb[4];
    ASSERT_FALSE(std::isnan(before));
    ASSERT_FALSE(std::isnan(after));
    EXPECT_GE(after, before - 3.0);
    EXPECT_GE(after, 18.0);
}

// The loudspeaker's crystal runs 50 ppm fast against the microphone's: the
// reference is read where the cursor says each sample played, and the call
// keeps within 3 dB of the same call without drift (measured 31.2 against
// 32.6 dB; SpeexDSP alone with a reference aligned at whole samples 27.8).
TEST_F(SpokenCall, ALoudspeakerClockDriftCostsAtMostThreeDecibels) {
    hostdb::LogCapture log;
    const echo_call::Call steady = echo_call::Run(conditions_);
    conditions_.driftPpm = 50.0;
    const echo_call::Call drifting = echo_call::Run(conditions_);
    const double without = echo_call::Measure(steady, steady.sent).afterTwoSecondsDb;
    const echo_call::Figures with = echo_call::Measure(drifting, drifting.sent);
    EXPECT_GE(with.afterTwoSecondsDb, without - 3.0);
    EXPECT_LE(std::abs(with.nearKeptDb), 1.0);
}

// The loudspeaker and the microphone run on one crystal, 250 ppm fast
// against the clock (a headset, a sound server's virtual devices), and the
// microphone says when it took each frame: nothing may slide between the
// reference and the echo. Measured 30.6 dB against 29.1 without the drift.
// Timed by the frames' arrivals alone it was 6.9 dB, and a rate fitted from
// them wanders by 5 to 15 ppm within the wake-ups' jitter.
TEST_F(SpokenCall, ALoudspeakerAndMicrophoneOnOneFastCrystalCostAtMostThreeDecibels) {
    hostdb::LogCapture log;
    conditions_.microphoneTimed = true;
    const echo_call::Call steady = echo_call::Run(conditions_);
    conditions_.driftPpm = 250.0;
    conditions_.microphoneHz = conditions_.rate + conditions_.rate / 4000;
    const echo_call::Call fast = echo_call::Run(conditions_);
    const double without = echo_call::Measure(steady, steady.sent).afterTwoSecondsDb;
    const echo_call::Figures with = echo_call::Measure(fast, fast.sent);
    RecordProperty("engine_db", std::to_string(with.afterTwoSecondsDb));
    EXPECT_GE(with.afterTwoSecondsDb, without - 3.0);
    EXPECT_LE(std::abs(with.nearKeptDb), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Network, EchoReference,
    ::testing::Values(
        // Measured 32.6, 29.1, 27.9 and 32.4 dB, SpeexDSP alone 25.4 to 30.3 dB.
        ReferenceCase{"OfficeRoom", [](echo_call::Conditions&) {}, 30.0},
        ReferenceCase{"UnderflowNearTwoSeconds", [](echo_call::Conditions& c) { c.stallAtMs = 1900, c.stallMs = 300; },
                      25.0},
        // The capture thread starts late, or is held up mid-call and then
        // handles what it missed at once: the frames were taken on time.
        ReferenceCase{"CaptureStartsLate", [](echo_call::Conditions& c) { c.captureHeldAtMs = 0, c.captureHeldMs = 60; },
                      30.0},
        ReferenceCase{"CaptureHeldUpForAQuarterSecond",
                      [](echo_call::Conditions& c) { c.captureHeldAtMs = 2500, c.captureHeldMs = 260; }, 30.0},
        // A thread that wakes like clockwork and then falls a block behind
        // for good: its frames come as steadily, but a frame later than they
        // were taken, and a microphone that gives no latency says no more.
        ReferenceCase{"SteadyCaptureFallsABlockBehind",
                      [](echo_call::Conditions& c) { c.steadyWakes = true, c.captureBehindFromMs = 2500; }, 30.0},
        ReferenceCase{"BurstsOfFive", [](echo_call::Conditions& c) { c.burst = 5; }, 18.0},
        ReferenceCase{"JitterOf10ms", [](echo_call::Conditions& c) { c.jitterMs = 10; }, 18.0},
        // Measured 20.3 dB (SpeexDSP alone 19.0) and 34.0 dB (25.4).
        ReferenceCase{"Reverberation400msFullLevel",
                      [](echo_call::Conditions& c) { c.room = Reverberant(400.0, 1.0); }, 15.0},
        ReferenceCase{"DirectPathOnly", [](echo_call::Conditions& c) { c.room = {{1.5, 0.5}}; }, 25.0},
        // Measured 32.3 dB; SpeexDSP alone loses 2 dB to the drift.
        ReferenceCase{"LoudspeakerDrift10ppm", [](echo_call::Conditions& c) { c.driftPpm = 10.0; }, 29.0}),
    [](const ::testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

}  // namespace
