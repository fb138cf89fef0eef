// A sink's sample clock, shared within the process: where the sink plays
// on the local clock, by the line through a playback stream's timing
// (position_line.h). A source that takes a sink's samples (the sink's
// monitor, or a virtual source over it) runs on that sink's clock; its
// record stream times its samples through the same line, so that what is
// played and what is recorded keep one rate exactly, however far the
// server's clock runs from the machine's.
#pragma once

#include "winport/pulse/connection.h"
#include "winport/pulse/position_line.h"

#include <cstdint>
#include <string>

namespace winport::pulse {

// Where the sink stands, as one playback stream sees it across its stops,
// starts and flushes: the stream's positions jump at each, the sink plays
// on. Each run of the stream stands its own way from the sink, set where
// the run's own line is first known; the sink's line keeps its history and
// its rate through them all.
class PlaybackSinkLine {
public:
    // The stream's positions start afresh.
    void Restart() { shifted_ = false; }
    // A snapshot of the stream's current run, whose own line is `run`.
    void Add(const PositionLine& run, double localUs, double positionUs);
    const PositionLine& Line() const { return sink_; }

private:
    PositionLine sink_;
    double shift_ = 0;  // the current run's positions to the sink's
    bool shifted_ = false;
};

// A playback stream's sink line (PlaybackSinkLine) on `sink`, as it stands
// now, under a `run` that is new (NewLineRun) for each stream.
uint64_t NewLineRun();
void PublishSinkLine(uint32_t sink, const void* stream, uint64_t run, const PositionLine& line);
// The stream plays on no sink any more.
void WithdrawSinkLine(const void* stream);

struct SinkLine {
    const void* stream = nullptr;
    uint64_t run = 0;
    PositionLine line;
};
// The known line of the first stream still playing on `sink`.
bool FindSinkLine(uint32_t sink, SinkLine* found);

// Where a record stream's positions fall on the local clock, through the
// line of a playback stream on the sink whose samples it takes. It takes
// them one for one, so it stands a fixed way from the line: a snapshot of
// the record stream lags where it stands, by up to a few milliseconds that
// move with how the source's blocks fall, so the foremost snapshot of each
// of a few stretches, averaged once the line has a rate of its own, sets
// that for good (a running mean serves until then). When the playback
// stream gives way to another of ours, the mapping carries over to the new
// one's line where the old one stands then, once the new line has a rate
// of its own.
class SinkMapping {
public:
    // A snapshot of the record stream, and the sink's line as it stands.
    void Add(const SinkLine& sink, double localUs, double positionUs);
    // The local time at which the record stream stood at `positionUs`,
    // through the sink's line now (null: none found); false while unknown.
    bool LocalAt(const SinkLine* sink, double nowUs, double positionUs, double* localUs);

private:
    void Follow(const SinkLine& sink, double nowUs);
    void Measure(double offsetUs);

    static constexpr double kStretchUs = 100e3;
    static constexpr int kMinStretches = 2;
    static constexpr int kSetStretches = 5;

    SinkLine line_;  // the line in force
    double offset_ = 0;
    bool set_ = false;
    int stretches_ = 0;         // measured into the running mean
    int sloped_stretches_ = 0;  // ... and since the line had its own rate
    double sloped_sum_ = 0;
    double stretch_end_ = 0, stretch_best_ = 0;
    bool stretch_has_ = false;
};

// The sink whose samples `source` takes (through its monitor, and virtual
// sources over that), or PA_INVALID_INDEX. With the connection's loop locked.
uint32_t SinkBehindSource(Connection& connection, const std::string& source);

}  // namespace winport::pulse
