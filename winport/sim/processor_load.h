// The simulated world's processor load: a script that stands in for the
// machine's own processor times behind the PDH counter, so a test decides
// what each collection measures.
//
//     winport::sim::SetProcessorLoad({80, 80, 20});
//
// The first collection after the script is set is a base that measures
// nothing; each one after it measures the next value (percent, bounded to
// 0..100) over the time since the collection before it, and the last value
// holds once the script ends. Every query shares the one script.
#pragma once

#include <cstdint>
#include <vector>

namespace winport::sim {

// An empty script gives the machine's own processor times back.
void SetProcessorLoad(std::vector<int> percents);
void ClearProcessorLoad();

// Cumulative processor time, in any unit.
struct ProcessorTimes {
    uint64_t busy;
    uint64_t total;
};

// The scripted times of one more collection; false when no load is scripted.
bool NextScriptedProcessorTimes(ProcessorTimes* times);

}  // namespace winport::sim
