// The frame-rate adaptation of the encoder control, on a replaced clock
// (1 tick = 1 ns) and a scripted processor load, asked frame by frame.
#include "codec/video/h264_encoder_control.h"

#include "libs/hostdb/hostdb_test_api.h"
#include "winport/kernel.h"
#include "winport/sim/faults.h"
#include "winport/sim/processor_load.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kStart = 1000 * kSecond;  // a counter of 0 would mean "not set"

class AdaptiveFpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        hostdb::ClearAllSettings();
        hostdb::SetSetting("//Device/Video/AdaptiveFPS_FLAG", "1");
        hostdb::SetSetting("//Device/Video/AdaptiveFPS_MINFPS", "15");
        hostdb::SetSetting("//Device/Video/MaxFps", "30");
        clock_.SetCounter(kStart);
        winport::SetClock(&clock_);
        winport::sim::SetProcessorLoad({20});
    }
    void TearDown() override {
        control_.reset();
        winport::sim::ClearProcessorLoad();
        winport::sim::ClearFaults();
        winport::SetClock(nullptr);
    }

    // An encoder control for `fps` with the settings as they stand; no graph.
    H264EncoderControl& Make(uint32_t fps = 30) {
        VideoEncoderSettings s{};
        s.profile = 100;
        s.level = 31;
        s.bitRateKbps = 2000;
        s.fps = fps;
        s.sourceKind = 1;
        control_ = std::make_unique<H264EncoderControl>(&s);
        return *control_;
    }
    void At(int64_t counter) { clock_.SetCounter(counter); }
    void AfterMs(int64_t ms) { clock_.SetCounter(clock_.PerformanceCounter() + ms * 1000000); }
    bool Frame() {
        bool discard = true;
        EXPECT_EQ(control_->CheckDiscardFrame(&discard), 0);
        return !discard;
    }
    // Feeds `seconds` of a source at `fps`, each frame off its time by up to
    // `jitterMs` either way; the frames that passed.
    int Feed(int fps, int seconds, int jitterMs = 0) {
        const int64_t begin = clock_.PerformanceCounter();
        int passed = 0;
        for (int64_t k = 0; k < int64_t{fps} * seconds; ++k) {
            int64_t jitter = jitterMs ? (k * 7919 % (2 * jitterMs + 1) - jitterMs) * 1000000 : 0;
            At(begin + k * kSecond / fps + jitter);
            passed += Frame();
        }
        At(begin + int64_t{seconds} * kSecond);
        return passed;
    }
    int Cpu() {
        int cpu = 0, ticks = 0;
        EXPECT_EQ(control_->GetCpuInfo(&cpu, &ticks), 0);
        return cpu;
    }
    int AdaptiveLines() { return log_.Count("[AdaptiveFPS]"); }

    hostdb::LogCapture log_;
    winport::ManualClock clock_{true, kSecond};
    std::unique_ptr<H264EncoderControl> control_;
};

struct SettingsCase {
    const char* name;
    const char* minFps;
    const char* maxFps;
    const char* logSec;
    const char* cpuThreshold;
    bool on;
    std::vector<std::string> lines;  // the set-up block, in order
    int logIntervalSec;
};

TEST_F(AdaptiveFpsTest, SettingsDecideTheSetUpAndItsLines) {
    const SettingsCase cases[] = {
        {"min 15 max 30", "15", "30", "60", "80", true,
         {"[AdaptiveFPS]  ON", "[AdaptiveFPS]  max fps:30 min fps:15", "[AdaptiveFPS]  max discard interval is 66 ms",
          "[AdaptiveFPS]  Threashold of CPU usage is 80"},
         60},
        {"min 3 max 30", "3", "30", "60", "80", true,
         {"[AdaptiveFPS]  ON", "[AdaptiveFPS]  max fps:30 min fps:5", "[AdaptiveFPS]  max discard interval is 40 ms",
          "[AdaptiveFPS]  Threashold of CPU usage is 80"},
         60},
        {"min 29 max 30", "29", "30", "60", "80", true,
         {"[AdaptiveFPS]  ON", "[AdaptiveFPS]  max fps:30 min fps:29",
          "[AdaptiveFPS]  max discard interval is 1000 ms", "[AdaptiveFPS]  Threashold of CPU usage is 80"},
         60},
        {"LogSec 10, CPUTH 20", "15", "30", "10", "20", true,
         {"[AdaptiveFPS]  ON", "[AdaptiveFPS]  max fps:30 min fps:15", "[AdaptiveFPS]  max discard interval is 66 ms",
          "[AdaptiveFPS]  Threashold of CPU usage is 50"},
         30},
        {"LogSec 1000, CPUTH 120", "15", "30", "1000", "120", true,
         {"[AdaptiveFPS]  ON", "[AdaptiveFPS]  max fps:30 min fps:15", "[AdaptiveFPS]  max discard interval is 66 ms",
          "[AdaptiveFPS]  Threashold of CPU usage is 100"},
         600},
        {"min 30 max 30", "30", "30", "60", "80", false, {}, 0},
        {"min 3 max 5", "3", "5", "60", "80", false, {}, 0},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        hostdb::SetSetting("//Device/Video/AdaptiveFPS_MINFPS", c.minFps);
        hostdb::SetSetting("//Device/Video/MaxFps", c.maxFps);
        hostdb::SetSetting("//Stream/LogSec", c.logSec);
        hostdb::SetSetting("//Device/Video/AdaptiveFPS_CPUTH", c.cpuThreshold);
        log_.Clear();
        H264EncoderControl& control = Make();
        std::vector<std::string> lines;
        for (const std::string& line : log_.Lines())
            if (line.find("[AdaptiveFPS]") != std::string::npos) lines.push_back(line);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(control.m_afpsEnabled != 0, c.on);
        if (c.on) {
            EXPECT_EQ(control.m_logIntervalSec, c.logIntervalSec);
        }
        int cpu = 0, ticks = 0;
        EXPECT_EQ(control.GetCpuInfo(&cpu, &ticks), c.on ? S_OK : E_FAIL);
        EXPECT_EQ(ticks, c.on ? 1000000 : -1);
        control_.reset();
        if (!c.on) {
            EXPECT_EQ(AdaptiveLines(), 0) << "an adaptation that is off writes no counters line either";
        }
    }
}

TEST_F(AdaptiveFpsTest, OffPassesEveryFrameAndHasNoFigures) {
    hostdb::SetSetting("//Device/Video/AdaptiveFPS_FLAG", "0");
    winport::sim::SetProcessorLoad({100});
    Make(15);
    EXPECT_EQ(Feed(60, 2), 120) << "neither the encoder's rate nor the load applies";
    int cpu = 0, ticks = 0;
    EXPECT_EQ(control_->GetCpuInfo(&cpu, &ticks), E_FAIL);
    EXPECT_EQ(cpu, -1);
    EXPECT_EQ(ticks, -1);
    control_.reset();
    EXPECT_EQ(AdaptiveLines(), 0);
}

// A failed set-up step leaves the adaptation off without a line; the
// encoder then passes every frame.
TEST_F(AdaptiveFpsTest, FailedSetUpSwitchesItOffSilently) {
    winport::ManualClock noCounter{false};
    winport::ManualClock zeroFrequency{true, 0};
    struct Case {
        const char* name;
        const char* step;
        winport::Clock* clock;
    } cases[] = {{"query", "PdhOpenQueryW", nullptr},
                 {"counter", "PdhAddCounterW", nullptr},
                 {"no performance counter", nullptr, &noCounter},
                 {"zero frequency", nullptr, &zeroFrequency}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.Clear();
        if (c.step) winport::sim::FailNext(c.step, E_FAIL);
        if (c.clock) winport::SetClock(c.clock);
        Make(15);
        winport::SetClock(&clock_);
        EXPECT_EQ(control_->m_afpsEnabled, 0);
        EXPECT_EQ(control_->m_hCpuQuery, NoPdhHandle());
        EXPECT_EQ(control_->m_hCpuCounter, NoPdhHandle());
        EXPECT_EQ(Feed(30, 1), 30);
        int cpu = 0, ticks = 0;
        EXPECT_EQ(control_->GetCpuInfo(&cpu, &ticks), E_FAIL);
        control_.reset();
        EXPECT_EQ(AdaptiveLines(), 0);
    }
}

// Sampled every 100 ms of frames from an idle start: 80, then
// (80 + 80) * 50 / 100, then (80 * 90 + 20 * 10) / 100.
TEST_F(AdaptiveFpsTest, UsageRisesHalfwayAndFallsSlowly) {
    winport::sim::SetProcessorLoad({80, 80, 20, 100});
    Make();
    EXPECT_TRUE(Frame());
    EXPECT_EQ(Cpu(), 0) << "no sample before 100 ms of frames";
    AfterMs(99);
    Frame();
    EXPECT_EQ(Cpu(), 0);
    const int expected[] = {80, 80, 74, 87};
    for (int usage : expected) {
        AfterMs(100);
        Frame();
        EXPECT_EQ(Cpu(), usage);
        AfterMs(50);
        Frame();
        EXPECT_EQ(Cpu(), usage) << "at most one sample per 100 ms";
        AfterMs(-50);
    }
}

// Running the graph again starts both measures again: the next frame stamps
// them, so no sample and no load discard comes before their periods.
TEST_F(AdaptiveFpsTest, RunClearsTheDiscardAndSampleStamps) {
    winport::sim::SetProcessorLoad({90});
    Make();
    Feed(30, 1);
    control_->m_running = true;  // no graph: Run only restarts the measures
    control_->Run();
    EXPECT_EQ(control_->m_lastDiscardTime, 0);
    EXPECT_EQ(control_->m_lastCpuSampleTime, 0);
    EXPECT_NE(control_->m_lastFrameTime, 0) << "the last frame stays";
}

struct RateCase {
    int source;
    int maximum;  // "//Device/Video/MaxFps" and the encoder's rate
    bool loaded;
    int lowest;  // frames per second that must pass, at least
    int highest;
};

// The minimum is 15; the load is 90 % or 20 % against a threshold of 50 %.
TEST_F(AdaptiveFpsTest, OutputRateFollowsTheSourceTheMaximumAndTheLoad) {
    const RateCase cases[] = {
        // Unloaded: up to the maximum every frame passes, above it the
        // output is the maximum.
        {60, 30, false, 29, 30},
        {30, 30, false, 30, 30},
        {20, 30, false, 20, 20},
        {15, 30, false, 15, 15},
        {10, 30, false, 10, 10},
        {60, 28, false, 27, 28},
        {30, 28, false, 27, 28},
        {20, 28, false, 20, 20},
        {15, 28, false, 15, 15},
        {10, 28, false, 10, 10},
        // Loaded: a source at the maximum comes down to the minimum, and a
        // faster one, thinned to the maximum, likewise; no source at or above
        // the minimum goes below it; a slower one loses nothing. At 28 one
        // discard per 76 ms takes every third frame of the maximum.
        {60, 30, true, 15, 15},
        {30, 30, true, 15, 15},
        {20, 30, true, 15, 20},
        {15, 30, true, 15, 15},
        {10, 30, true, 10, 10},
        {60, 28, true, 15, 19},
        {30, 28, true, 15, 19},
        {28, 28, true, 15, 19},
        {20, 28, true, 15, 20},
        {15, 28, true, 15, 15},
        {10, 28, true, 10, 10},
    };
    constexpr int kSeconds = 10;
    for (const RateCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " fps into " + std::to_string(c.maximum) +
                     (c.loaded ? ", loaded" : ", unloaded"));
        winport::sim::SetProcessorLoad({c.loaded ? 90 : 20});
        hostdb::SetSetting("//Device/Video/MaxFps", std::to_string(c.maximum));
        Make(static_cast<uint32_t>(c.maximum));
        Feed(c.source, 1);  // the smoothed load settles
        int passed = Feed(c.source, kSeconds);
        EXPECT_GE(passed, c.lowest * kSeconds);
        EXPECT_LE(passed, c.highest * kSeconds);
    }
}

// Capture jitter of a few ms either way: a source at the encoder's rate
// keeps every frame, a faster one is still held to the rate.
TEST_F(AdaptiveFpsTest, JitterAtTheMaximumLosesNothing) {
    const std::pair<int, int> cases[] = {{30, 30}, {28, 28}, {25, 25}, {15, 15}, {60, 30}, {30, 28}};
    for (auto [source, maximum] : cases) {
        SCOPED_TRACE(std::to_string(source) + " fps into " + std::to_string(maximum));
        hostdb::SetSetting("//Device/Video/AdaptiveFPS_MINFPS", "5");
        hostdb::SetSetting("//Device/Video/MaxFps", std::to_string(maximum));
        Make(static_cast<uint32_t>(maximum));
        int passed = Feed(source, 10, 3);
        if (source <= maximum)
            EXPECT_EQ(passed, source * 10);
        else
            EXPECT_NEAR(passed, maximum * 10, 10);
    }
}

TEST_F(AdaptiveFpsTest, FirstFrameAfterSetUpPasses) {
    for (uint32_t fps : {15u, 28u, 30u}) {
        Make(fps);
        EXPECT_TRUE(Frame()) << fps;
        EXPECT_FALSE(Frame()) << "the same instant again is too soon";
    }
}

// A frame thinned for the encoder's rate is counted nowhere; a load discard
// is counted in both.
TEST_F(AdaptiveFpsTest, CountersLineAtDestruction) {
    Make(30);
    Feed(60, 1);  // 30 pass, 30 are thinned
    AfterMs(500);
    control_.reset();
    EXPECT_TRUE(log_.Contains("[AdaptiveFPS]  Input 30 fps Output 30 fps AllFrame 30 Discarded 0"))
        << "1.5 s since the first frame: whole seconds 1";

    winport::sim::SetProcessorLoad({90});
    Make(30);
    Feed(30, 1);
    const uint32_t all = control_->m_inputFrames, discarded = control_->m_discardedFrames;
    EXPECT_EQ(all, 30u);
    EXPECT_GT(discarded, 0u);
    AfterMs(-600);  // under a second since the set-up: both rates 0
    log_.Clear();
    control_.reset();
    EXPECT_EQ(log_.Lines(), std::vector<std::string>{"[AdaptiveFPS]  Input 0 fps Output 0 fps AllFrame 30 Discarded " +
                                                     std::to_string(discarded)});
}

TEST_F(AdaptiveFpsTest, CountersLineEveryPeriod) {
    hostdb::SetSetting("//Stream/LogSec", "30");
    winport::sim::SetProcessorLoad({90});
    Make(30);
    Feed(30, 29);
    EXPECT_EQ(log_.Count("Input"), 0);
    Feed(30, 1);
    At(clock_.PerformanceCounter() + 1);
    Frame();
    ASSERT_EQ(log_.Count("Input"), 1);
    // 901 frames in 30 s; the minimum of 15 kept from the first second of load on.
    std::string line;
    for (const std::string& l : log_.Lines())
        if (l.find("Input") != std::string::npos) line = l;
    EXPECT_EQ(line.rfind("[AdaptiveFPS]  Input 30 fps Output 15 fps AllFrame 901 Discarded ", 0), 0u) << line;
    EXPECT_EQ(control_->m_inputFrames, 0u) << "the line clears the counters";
}

TEST_F(AdaptiveFpsTest, CountersStopAtTheTop) {
    winport::sim::SetProcessorLoad({90});
    Make(30);
    Feed(30, 1);
    control_->m_inputFrames = UINT32_MAX - 1;
    control_->m_discardedFrames = UINT32_MAX - 1;
    Feed(30, 1);
    EXPECT_EQ(control_->m_inputFrames, UINT32_MAX);
    EXPECT_EQ(control_->m_discardedFrames, UINT32_MAX);
    log_.Clear();
    control_.reset();
    EXPECT_TRUE(log_.Contains("AllFrame 4294967295 Discarded 4294967295")) << log_.Lines().front();
}

// A clock step far beyond any stream, and one backwards, measure sanely.
TEST_F(AdaptiveFpsTest, ExtremeClockStepsNeitherOverflowNorCrash) {
    winport::sim::SetProcessorLoad({90});
    Make(30);
    Feed(30, 1);
    At(INT64_MAX / 2);
    EXPECT_TRUE(Frame()) << "after a long pause the frame is on time";
    At(kStart);
    Frame();
    control_.reset();
    EXPECT_TRUE(log_.Contains("Input 0 fps Output 0 fps"));
}

}  // namespace
