/*
 * Derives who speaks from the call time alone, keeping no state. TurnAt picks the turn, Speaks
 * turns it into yes or no for one talker, and TalkGain smooths that answer around each change.
 */
#include "tools/demo/turns.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kFirstTurnSeconds = 4.0;
constexpr double kTurnSeconds = 2.0;
constexpr double kRampSeconds = 0.02;

enum class Turn { FarEnd, NearEnd, DoubleTalk };

Turn TurnAt(double seconds) {
    if (seconds < kFirstTurnSeconds) return Turn::FarEnd;
    // At 9 s, floor(5 / 2) = 2 is the far end; at 10 s, 3 % 3 = 0 starts the cycle again.
    int turn = int(std::floor((seconds - kFirstTurnSeconds) / kTurnSeconds)) % 3;
    return turn == 0 ? Turn::NearEnd : turn == 1 ? Turn::DoubleTalk : Turn::FarEnd;
}

}  // namespace

bool Speaks(Talker talker, double seconds) {
    Turn turn = TurnAt(seconds);
    if (turn == Turn::DoubleTalk) return true;
    return (turn == Turn::FarEnd) == (talker == Talker::FarEnd);
}

double TalkGain(Talker talker, double seconds) {
    // Turns change every kTurnSeconds from kFirstTurnSeconds on.
    double change = kFirstTurnSeconds + kTurnSeconds * std::round((seconds - kFirstTurnSeconds) / kTurnSeconds);
    double before = Speaks(talker, change - kRampSeconds) ? 1.0 : 0.0;
    double after = Speaks(talker, change + kRampSeconds) ? 1.0 : 0.0;
    if (change < kFirstTurnSeconds || before == after || std::abs(seconds - change) >= kRampSeconds)
        return Speaks(talker, seconds) ? 1.0 : 0.0;
    // The ramp is centred on the change: for the near end at 4.01 s, 0.03 / 0.04 gives 0.75.
    double toward = std::clamp((seconds - change + kRampSeconds) / (2 * kRampSeconds), 0.0, 1.0);
    return before + (after - before) * toward;
}

const char* TurnsText() {
    return "far end alone 0-4 s, then 2 s each in turn: near end alone, both (double talk), far end alone";
}
