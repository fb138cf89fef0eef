// Where a stream stands on the server's sample clock against the local
// clock: a line through the server's timing snapshots (each the stream's
// position, in microseconds of its samples, at a local time), weighted to
// the last few seconds. A snapshot lags where the stream stands by what the
// device had not yet handed over at that moment (up to its block), never
// leads it: the line goes through the foremost snapshot of each stretch, so
// it follows the server's clock however far that runs from the local one.
#pragma once

#include <pulse/pulseaudio.h>

#include <cmath>

namespace winport::pulse {

// The moment of a timing snapshot on pa_rtclock_now's clock (microseconds):
// the server stamps it on the system's wall clock, which it shares with us.
inline double SnapshotLocalUs(const pa_timing_info& info) {
    timeval now;
    const double wallToLocal = double(pa_rtclock_now()) - double(pa_timeval_load(pa_gettimeofday(&now)));
    return double(pa_timeval_load(&info.timestamp)) + wallToLocal;
}

class PositionLine {
public:
    // Forgets where the stream stood (it stopped, moved or started again),
    // keeping the rate: the server's clock has not changed.
    void Restart() {
        const double rate = Sloped() ? Slope() : carried_slope_;
        *this = PositionLine();
        carried_slope_ = rate;
    }

    void Add(double localUs, double positionUs) {
        if (!started_) {
            origin_ = localUs;
            stretch_end_ = kStretchUs;
            started_ = true;
        }
        const double x = localUs - origin_, y = positionUs - x;
        if (x >= stretch_end_) {
            if (stretch_has_) Take(stretch_x_, stretch_y_);
            stretch_has_ = false;
            stretch_end_ = (std::floor(x / kStretchUs) + 1.0) * kStretchUs;
        }
        if (!stretch_has_ || y > stretch_y_) {
            stretch_x_ = x;
            stretch_y_ = y;
            stretch_has_ = true;
        }
    }

    bool Known() const { return count_ >= kMinStretches; }
    // Long enough to have a rate of its own.
    bool Sloped() const { return last_x_ - first_x_ >= kSlopeAfterUs && w_ * xx_ - x_ * x_ > 0; }

    // The local time at which the stream stands at `positionUs`, and where
    // it stands at `localUs`.
    double LocalAt(double positionUs) const {
        if (!Sloped()) return origin_ + (positionUs - last_y_ + carried_slope_ * last_x_) / (1.0 + carried_slope_);
        const double slope = Slope();
        return origin_ + (positionUs - Offset(slope)) / (1.0 + slope);
    }
    double PositionAt(double localUs) const {
        const double x = localUs - origin_;
        if (!Sloped()) return x + last_y_ + carried_slope_ * (x - last_x_);
        const double slope = Slope();
        return x + Offset(slope) + slope * x;
    }

private:
    void Take(double x, double y) {
        const double keep = count_ == 0 ? 0.0 : std::exp(-(x - last_x_) / kForgetUs);
        w_ = w_ * keep + 1.0;
        x_ = x_ * keep + x;
        y_ = y_ * keep + y;
        xx_ = xx_ * keep + x * x;
        xy_ = xy_ * keep + x * y;
        if (count_ == 0) first_x_ = x;
        last_x_ = x;
        last_y_ = y;
        ++count_;
    }
    double Slope() const { return (w_ * xy_ - x_ * y_) / (w_ * xx_ - x_ * x_); }
    double Offset(double slope) const { return (y_ - slope * x_) / w_; }

    static constexpr double kStretchUs = 100e3;
    static constexpr double kForgetUs = 10e6;
    // The rate is taken from the line once it spans this long (a shorter
    // one is off by more than the clocks are); until then the rate before
    // the last restart (at first the nominal rate) from the last stretch's
    // foremost snapshot.
    static constexpr double kSlopeAfterUs = 1e6;
    static constexpr int kMinStretches = 2;

    bool started_ = false;
    double origin_ = 0, first_x_ = 0, last_x_ = 0, last_y_ = 0;
    double stretch_end_ = 0, stretch_x_ = 0, stretch_y_ = 0;
    bool stretch_has_ = false;
    double w_ = 0, x_ = 0, y_ = 0, xx_ = 0, xy_ = 0;
    int count_ = 0;
    double carried_slope_ = 0;
};

}  // namespace winport::pulse
