/*
 * Keeps a process-wide list of playback streams' position lines and uses them to time record
 * streams. PlaybackSinkLine joins the runs of one stream into a continuous line, PublishSinkLine
 * stores a copy of a line under its sink's index, and FindSinkLine hands out a copy in turn.
 * SinkMapping learns a record stream's offset from such a line and then turns positions into local
 * times. SinkBehindSource finds the sink index to look under. The list has its own mutex; the line
 * and mapping objects have none.
 */
#include "winport/pulse/sink_clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace winport::pulse {
namespace {

struct Published {
    uint32_t sink;
    SinkLine line;
};

// Never destroyed: streams may go while the process exits.
std::mutex& Mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::vector<Published>& Lines() {
    static auto* lines = new std::vector<Published>;
    return *lines;
}

// A virtual source over a virtual source over a monitor is as deep as anyone goes.
constexpr int kMaxMasters = 8;

struct SourceFacts {
    pa_threaded_mainloop* loop;
    bool found = false;
    uint32_t monitorOf = PA_INVALID_INDEX;
    std::string master;
};

// The strings in info last only for this call, so the master's name is copied. A non-zero eol
// means the end of the list or an error; both wake the waiting thread, and an error leaves found
// false.
void OnSourceFacts(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* facts = static_cast<SourceFacts*>(data);
    if (eol == 0 && info) {
        facts->found = true;
        facts->monitorOf = info->monitor_of_sink;
        const char* master = info->proplist ? pa_proplist_gets(info->proplist, PA_PROP_DEVICE_MASTER_DEVICE) : nullptr;
        facts->master = master ? master : "";
    }
    if (eol != 0) pa_threaded_mainloop_signal(facts->loop, 0);
}

}  // namespace

void PlaybackSinkLine::Add(const PositionLine& run, double localUs, double positionUs) {
    // The shift is fixed once per run, at the first snapshot for which the run's line is known;
    // earlier ones are dropped. If the sink line reads 5000000 where the run reads 20000, the
    // shift is 4980000, and a position of 30000 goes in as 5010000.
    if (!shifted_) {
        if (!run.Known()) return;
        shift_ = sink_.Known() ? sink_.PositionAt(localUs) - run.PositionAt(localUs) : 0.0;
        shifted_ = true;
    }
    sink_.Add(localUs, positionUs + shift_);
}

uint64_t NewLineRun() {
    static std::atomic<uint64_t> runs{0};
    return ++runs;
}

void PublishSinkLine(uint32_t sink, const void* stream, uint64_t run, const PositionLine& line) {
    std::lock_guard<std::mutex> lock(Mutex());
    auto& lines = Lines();
    // A stream has one entry, replaced in place even when its sink changes, so it keeps its turn
    // in FindSinkLine's search.
    auto it = std::find_if(lines.begin(), lines.end(), [&](const Published& p) { return p.line.stream == stream; });
    const Published published{sink, {stream, run, line}};
    if (it == lines.end()) lines.push_back(published);
    else *it = published;
}

void WithdrawSinkLine(const void* stream) {
    std::lock_guard<std::mutex> lock(Mutex());
    auto& lines = Lines();
    lines.erase(std::remove_if(lines.begin(), lines.end(), [&](const Published& p) { return p.line.stream == stream; }),
                lines.end());
}

bool FindSinkLine(uint32_t sink, SinkLine* found) {
    std::lock_guard<std::mutex> lock(Mutex());
    for (const Published& p : Lines()) {
        if (p.sink != sink || !p.line.line.Known()) continue;
        *found = p.line;
        return true;
    }
    return false;
}

void SinkMapping::Follow(const SinkLine& sink, double nowUs) {
    if (sink.stream == line_.stream && sink.run == line_.run) {
        line_ = sink;
    } else if (set_) {
        // A new line stands where its first snapshots put it: the old one
        // serves until the new one has its own rate.
        if (!sink.line.Sloped()) return;
        // Keeps the mapping continuous at nowUs. With the old line at 900, the new one at 100 and
        // an offset of 50, the offset becomes 850: position 950 falls on nowUs through either
        // line.
        offset_ += line_.line.PositionAt(nowUs) - sink.line.PositionAt(nowUs);
        line_ = sink;
    } else {
        *this = SinkMapping();
        // Offsets measured against another line mean nothing here, so an unset mapping starts
        // over.
        stretch_end_ = nowUs + kStretchUs;
        line_ = sink;
    }
}

void SinkMapping::Measure(double offsetUs) {
    // The first offset is taken whole, later ones move the mean by a fifth of the difference: 1000
    // and then 1500 gives 1100.
    offset_ = stretches_ == 0 ? offsetUs : offset_ + (offsetUs - offset_) / kSetStretches;
    ++stretches_;
    if (!line_.line.Sloped()) return;
    sloped_sum_ += offsetUs;
    if (++sloped_stretches_ < kSetStretches) return;
    offset_ = sloped_sum_ / sloped_stretches_;
    set_ = true;
}

void SinkMapping::Add(const SinkLine& sink, double localUs, double positionUs) {
    Follow(sink, localUs);
    if (set_) return;
    if (localUs >= stretch_end_) {
        if (stretch_has_) Measure(stretch_best_);
        stretch_has_ = false;
        // Moves the end past this snapshot in whole stretches: from 100000, a snapshot at 350000
        // gives 400000. The added 1.0 makes one exactly on the end move it too.
        stretch_end_ += std::ceil((localUs - stretch_end_ + 1.0) / kStretchUs) * kStretchUs;
    }
    const double offset = positionUs - line_.line.PositionAt(localUs);
    if (!stretch_has_ || offset > stretch_best_) stretch_best_ = offset;
    stretch_has_ = true;
}

bool SinkMapping::LocalAt(const SinkLine* sink, double nowUs, double positionUs, double* localUs) {
    if (sink) Follow(*sink, nowUs);
    if (!set_ && stretches_ < kMinStretches) return false;
    *localUs = line_.line.LocalAt(positionUs - offset_);
    return true;
}

uint32_t SinkBehindSource(Connection& connection, const std::string& source) {
    std::string name = source;
    // Each round ends at a monitor's sink or goes on to the master's name; the bound also ends a
    // ring of masters.
    for (int depth = 0; depth < kMaxMasters; ++depth) {
        SourceFacts facts{connection.Loop(), false, PA_INVALID_INDEX, {}};
        if (!connection.Finish(pa_context_get_source_info_by_name(connection.Context(), name.c_str(), OnSourceFacts, &facts)) ||
            !facts.found)
            return PA_INVALID_INDEX;
        if (facts.monitorOf != PA_INVALID_INDEX) return facts.monitorOf;
        if (facts.master.empty()) return PA_INVALID_INDEX;
        name = facts.master;
    }
    return PA_INVALID_INDEX;
}

}  // namespace winport::pulse
