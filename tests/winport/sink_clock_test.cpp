// A record stream of a sink's monitor timed through the sink's playback
// line, on a server whose clock runs 200 ppm fast against the machine's:
// the playback stream stops and starts again and again, and the record
// stream's samples keep their time to a fraction of a sample throughout.
#include "winport/pulse/sink_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using winport::pulse::PositionLine;
using winport::pulse::SinkLine;
using winport::pulse::SinkMapping;

constexpr double kRate = 1.0 + 200e-6;  // the server's microseconds per local one
constexpr double kOneSampleUs = 1e6 / 16000;

// The server's clock: where the sink stands at local time t (microseconds).
double Sink(double t) { return 1000.0 + kRate * t; }

// A playback stream's snapshot every 20 ms, to a few microseconds.
struct Playback {
    double startedAt = 0;  // local time its run started
    double firstPosition = 0;
    PositionLine line;
    double Position(double t) const { return firstPosition + kRate * (t - startedAt); }
};

TEST(PositionLine, ARestartedLineKeepsTheServersRate) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> jitter(-5.0, 5.0);
    PositionLine line;
    for (double t = 0; t < 3e6; t += 20e3) line.Add(t, Sink(t) + jitter(random));
    line.Restart();
    // Play went on elsewhere in the ring: the line knows nothing of where,
    // but the server's rate holds for its first second.
    const double restartAt = 3.3e6, offset = -77e3;
    for (double t = restartAt; t < restartAt + 0.9e6; t += 20e3) {
        line.Add(t, Sink(t) + offset + jitter(random));
        if (!line.Known()) continue;
        const double ahead = t + 10e3;
        EXPECT_NEAR(line.PositionAt(ahead), Sink(ahead) + offset, 20.0) << (t - restartAt) / 1e3 << " ms after";
    }
}

// The loudspeaker runs dry again and again (a network that bursts): each
// stop and start begins a new run of the stream, which its first snapshots
// place to some 10 us. Eleven of them in 8 s move the record stream's time
// by some 26 us; a run's error kept for good at each (a line per run,
// carried over) would add up to more.
TEST(SinkClock, ARecordStreamKeepsTheSinksTimeThroughPlaybackRestarts) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> playJitter(-20.0, 20.0), recordLag(0.0, 4000.0);
    const int stream = 0;
    PositionLine run;  // the playback stream's line since it last started
    winport::pulse::PlaybackSinkLine published;
    SinkLine sink{&stream, winport::pulse::NewLineRun(), {}};
    const double recordOffset = 123456.0;  // where the record stream stands against the sink
    auto record = [&](double t) { return Sink(t) - recordOffset; };
    SinkMapping mapping;
    double playOffset = 0;  // where the playback stream stands against the sink
    bool playing = true;
    double firstError = std::nan("");
    for (double t = 0; t < 10e6; t += 5e3) {
        // From 2 s on it stops for 100 ms every 700 ms: its positions stand
        // while the sink plays on.
        const bool stopped = t >= 2e6 && std::fmod(t - 2e6, 700e3) < 100e3;
        if (playing && stopped) {
            playing = false;
            run.Restart();
            published.Restart();
        } else if (!playing && !stopped) {
            playing = true;
            playOffset -= kRate * 100e3;
        }
        if (playing && std::fmod(t, 20e3) == 0) {
            const double position = Sink(t) + playOffset + playJitter(random);
            run.Add(t, position);
            published.Add(run, t, position);
            sink.line = published.Line();
        }
        const bool found = sink.line.Known();
        if (found) mapping.Add(sink, t, record(t) - recordLag(random));
        double local = 0;
        if (!mapping.LocalAt(found ? &sink : nullptr, t, record(t - 20e3), &local)) continue;
        // Where the mapping stands is set once the line has the server's
        // rate (a little behind the truth: the foremost snapshots still lag
        // some); from then on it may not move, stop or no stop.
        if (t < 2e6) continue;
        const double error = local - (t - 20e3);
        if (std::isnan(firstError)) firstError = error;
        ASSERT_NEAR(error, firstError, 0.5 * kOneSampleUs) << t / 1e3 << " ms";
    }
    EXPECT_FALSE(std::isnan(firstError));
}

}  // namespace
