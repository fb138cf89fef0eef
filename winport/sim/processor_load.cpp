#include "winport/sim/processor_load.h"

#include <algorithm>
#include <mutex>

namespace winport::sim {
namespace {

// Each scripted collection advances the total by this much.
constexpr uint64_t kTicksPerCollection = 100;

struct Script {
    std::mutex mutex;
    std::vector<int> percents;
    size_t next = 0;
    ProcessorTimes times{0, 0};
};

Script& TheScript() {
    static Script script;
    return script;
}

}  // namespace

void SetProcessorLoad(std::vector<int> percents) {
    Script& s = TheScript();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (int& p : percents) p = std::clamp(p, 0, 100);
    s.percents = std::move(percents);
    s.next = 0;
    s.times = {0, 0};
}

void ClearProcessorLoad() { SetProcessorLoad({}); }

bool NextScriptedProcessorTimes(ProcessorTimes* times) {
    Script& s = TheScript();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.percents.empty()) return false;
    // The first collection of a query is its base: what it measures comes
    // with the one after it, so the script starts moving from there.
    if (s.times.total != 0) {
        s.times.busy += static_cast<uint64_t>(s.percents[s.next]);
        if (s.next + 1 < s.percents.size()) ++s.next;
    }
    s.times.total += kTicksPerCollection;
    *times = s.times;
    return true;
}

}  // namespace winport::sim
