/*
 * Keeps a table of armed results by step name, which InjectedResult consults and uses up. The
 * table is touched only under g_mutex, and its size is copied to g_armed, which is read first.
 */
#include "winport/sim/faults.h"

#include "winport/com.h"

#include <atomic>
#include <map>
#include <mutex>

namespace winport::sim {
namespace {

struct ArmedFault {
    HRESULT hr;
    int times;
    int skip;
};

std::mutex g_mutex;
std::multimap<std::string, ArmedFault> g_faults;
// Lets every unarmed call pass without taking the lock.
std::atomic<int> g_armed{0};

}  // namespace

void FailNext(const std::string& step, HRESULT hr, int times, int skip) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_faults.emplace(step, ArmedFault{hr, times, skip});
    g_armed = static_cast<int>(g_faults.size());
}

void ClearFaults() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_faults.clear();
    g_armed = 0;
}

HRESULT InjectedResult(const char* step) {
    if (g_armed.load(std::memory_order_acquire) == 0) return S_OK;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto range = g_faults.equal_range(step);
    // Entries of one step stay in the order they were armed, and the first decides the call: with
    // skip 1 and times 2, call one passes, calls two and three get hr, and the entry is erased.
    for (auto it = range.first; it != range.second; ++it) {
        ArmedFault& fault = it->second;
        if (fault.skip > 0) {
            --fault.skip;
            return S_OK;
        }
        HRESULT hr = fault.hr;
        if (fault.times > 0 && --fault.times == 0) {
            g_faults.erase(it);
            g_armed = static_cast<int>(g_faults.size());
        }
        return hr;
    }
    return S_OK;
}

HRESULT InjectedQueryResult(REFIID iid) {
    // Checked here too, so the name is not built when nothing is armed.
    if (g_armed.load(std::memory_order_acquire) == 0) return S_OK;
    return InjectedResult(("QueryInterface(" + InterfaceName(iid) + ")").c_str());
}

}  // namespace winport::sim
