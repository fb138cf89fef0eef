// Who speaks when in the demo's call: the far end alone for the first four
// seconds (the canceller converges over the first two), then in turn, two
// seconds each, the near end alone, both at once (double talk) and the far
// end alone again.
#pragma once

enum class Talker { FarEnd, NearEnd };

constexpr double kConvergenceSeconds = 2.0;

bool Speaks(Talker talker, double seconds);

// The talker's level at that time of the call, 0 or 1, with short ramps at
// the turns so that no turn starts with a click.
double TalkGain(Talker talker, double seconds);

// The turns as the summary describes them.
const char* TurnsText();
