/*
 * Measures processor load as the difference between two readings of cumulative busy and total
 * time. A query is opened, a counter added to it, and data collected at least twice before a value
 * can be formatted. Handles are the addresses of objects owned by two global lists; one mutex
 * guards the lists, the objects and the links between them. Arguments that need no shared state
 * are checked before the lock is taken.
 */
#include "winport/pdh.h"

#include "winport/sim/faults.h"
#include "winport/sim/processor_load.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

using winport::sim::ProcessorTimes;

struct Counter;

// The pointers are borrowed: g_counters owns the counters, and DeleteCounter keeps both lists in
// step.
struct Query {
    std::vector<Counter*> counters;
};

struct Counter {
    Query* query;
    int samples = 0;  // collections taken, up to 2
    // Busy and total ticks since the machine started, or as scripted; only differences between two
    // readings are used.
    ProcessorTimes previous{0, 0};
    ProcessorTimes current{0, 0};
};

// Every live query and counter: a handle is only used once it is found here,
// so a stale or made-up handle is refused instead of followed.
std::mutex g_mutex;
std::vector<std::unique_ptr<Query>> g_queries;
std::vector<std::unique_ptr<Counter>> g_counters;

// Compares addresses without following the handle. The caller must hold g_mutex for as long as it
// uses the result.
Query* FindQuery(PDH_HQUERY handle) {
    for (auto& q : g_queries)
        if (q.get() == handle) return q.get();
    return nullptr;
}

Counter* FindCounter(PDH_HCOUNTER handle) {
    for (auto& c : g_counters)
        if (c.get() == handle) return c.get();
    return nullptr;
}

// Needs g_mutex and a live counter. The query's pointer is removed first, because erasing the
// owning entry frees the counter.
void DeleteCounter(Counter* counter) {
    auto& own = counter->query->counters;
    own.erase(std::remove(own.begin(), own.end(), counter), own.end());
    g_counters.erase(std::find_if(g_counters.begin(), g_counters.end(), [&](auto& c) { return c.get() == counter; }));
}

// The "cpu" line of /proc/stat: user nice system idle iowait irq softirq
// steal, in clock ticks; idle and iowait are the time not busy.
bool ReadMachineProcessorTimes(ProcessorTimes* times) {
    FILE* file = std::fopen("/proc/stat", "r");
    if (!file) return false;
    unsigned long long v[8] = {};
    int fields = std::fscanf(file, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4],
                             &v[5], &v[6], &v[7]);
    std::fclose(file);
    // Idle is the fourth field, so fewer are useless; later fields that are absent stay zero.
    if (fields < 4) return false;
    // For "cpu 100 0 50 800 50 0 0 0" idle is 850 and total 1000, which leaves 150 busy.
    uint64_t idle = v[3] + v[4];
    uint64_t total = 0;
    for (unsigned long long x : v) total += x;
    *times = {total - idle, total};
    return true;
}

bool ReadProcessorTimes(ProcessorTimes* times) {
    // A scripted reading wins; /proc/stat is read only when the script gives none.
    return winport::sim::NextScriptedProcessorTimes(times) || ReadMachineProcessorTimes(times);
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// "\object(instance)\counter", the instance optional.
PDH_STATUS CheckCounterPath(LPCWSTR path) {
    std::wstring p = Lower(path);
    if (p.size() < 2 || p[0] != L'\\') return PDH_CSTATUS_BAD_COUNTERNAME;
    size_t split = p.find(L'\\', 1);
    // Refuses a path with no second backslash or with nothing after it.
    if (split == std::wstring::npos || split + 1 >= p.size()) return PDH_CSTATUS_BAD_COUNTERNAME;
    std::wstring object = p.substr(1, split - 1);
    std::wstring counter = p.substr(split + 1);
    std::wstring instance;
    size_t open = object.find(L'(');
    if (open != std::wstring::npos) {
        if (object.back() != L')') return PDH_CSTATUS_BAD_COUNTERNAME;
        // In "processor(_total)" the parenthesis is at 9 of 17 characters, so 17 - 9 - 2 = 6 are
        // taken: "_total". The closing parenthesis was checked above, so the length cannot go
        // below zero.
        instance = object.substr(open + 1, object.size() - open - 2);
        object.resize(open);
    }
    if (object != L"processor") return PDH_CSTATUS_NO_OBJECT;
    // A path without an instance leaves this empty and is refused here as well.
    if (instance != L"_total") return PDH_CSTATUS_NO_INSTANCE;
    if (counter != L"% processor time") return PDH_CSTATUS_NO_COUNTER;
    return PDH_CSTATUS_VALID_DATA;
}

}  // namespace

PDH_STATUS PdhOpenQueryW(LPCWSTR dataSource, DWORD_PTR, PDH_HQUERY* query) {
    if (!query || dataSource) return PDH_INVALID_ARGUMENT;
    // Any nonzero injected result is returned as the status, before anything is created or *query
    // is written.
    if (HRESULT injected = winport::sim::InjectedResult("PdhOpenQueryW")) return injected;
    std::lock_guard<std::mutex> lock(g_mutex);
    Query* q = new (std::nothrow) Query;
    if (!q) return PDH_MEMORY_ALLOCATION_FAILURE;
    g_queries.emplace_back(q);
    *query = q;
    return PDH_CSTATUS_VALID_DATA;
}

PDH_STATUS PdhAddCounterW(PDH_HQUERY query, LPCWSTR path, DWORD_PTR, PDH_HCOUNTER* counter) {
    if (!path || !counter) return PDH_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> lock(g_mutex);
    Query* q = FindQuery(query);
    if (!q) return PDH_INVALID_HANDLE;
    // PDH_CSTATUS_VALID_DATA is 0, so only a refusal returns here.
    if (PDH_STATUS status = CheckCounterPath(path)) return status;
    if (HRESULT injected = winport::sim::InjectedResult("PdhAddCounterW")) return injected;
    Counter* c = new (std::nothrow) Counter{q};
    if (!c) return PDH_MEMORY_ALLOCATION_FAILURE;
    g_counters.emplace_back(c);
    q->counters.push_back(c);
    *counter = c;
    return PDH_CSTATUS_VALID_DATA;
}

PDH_STATUS PdhCollectQueryData(PDH_HQUERY query) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Query* q = FindQuery(query);
    if (!q) return PDH_INVALID_HANDLE;
    if (q->counters.empty()) return PDH_NO_DATA;
    // One reading serves all counters of the query, so they cover the same interval.
    ProcessorTimes now;
    if (!ReadProcessorTimes(&now)) return PDH_NO_DATA;
    for (Counter* c : q->counters) {
        c->previous = c->current;
        c->current = now;
        // Stops at 2, which is all the formatter asks for. After the first collection `previous`
        // still holds the initial zeros, and the count of 1 keeps it from being used.
        c->samples = std::min(c->samples + 1, 2);
    }
    return PDH_CSTATUS_VALID_DATA;
}

PDH_STATUS PdhGetFormattedCounterValue(PDH_HCOUNTER counter, DWORD format, DWORD* type, PDH_FMT_COUNTERVALUE* value) {
    if (!value || !(format & (PDH_FMT_LONG | PDH_FMT_DOUBLE | PDH_FMT_LARGE))) return PDH_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> lock(g_mutex);
    Counter* c = FindCounter(counter);
    if (!c) return PDH_INVALID_HANDLE;
    if (type) *type = PERF_100NSEC_TIMER_INV;
    // A counter that went backwards (a new script) measures nothing either.
    if (c->samples < 2 || c->current.total <= c->previous.total || c->current.busy < c->previous.busy) {
        value->CStatus = PDH_CSTATUS_INVALID_DATA;
        return PDH_INVALID_DATA;
    }
    // From busy 100 of 400 to busy 150 of 600, this is 100 * 50 / 200 = 25 percent. The test above
    // guarantees a divisor above zero and no unsigned wrap.
    double percent = 100.0 * static_cast<double>(c->current.busy - c->previous.busy) /
                     static_cast<double>(c->current.total - c->previous.total);
    if (!(format & PDH_FMT_NOCAP100)) percent = std::min(percent, 100.0);
    value->CStatus = PDH_CSTATUS_VALID_DATA;
    // When several formats are given, long wins over double and double over large; exactly one
    // union member is written.
    if (format & PDH_FMT_LONG)
        value->longValue = static_cast<LONG>(percent);
    else if (format & PDH_FMT_DOUBLE)
        value->doubleValue = percent;
    else
        value->largeValue = static_cast<LONGLONG>(percent);
    return PDH_CSTATUS_VALID_DATA;
}

PDH_STATUS PdhRemoveCounter(PDH_HCOUNTER counter) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Counter* c = FindCounter(counter);
    if (!c) return PDH_INVALID_HANDLE;
    DeleteCounter(c);
    return PDH_CSTATUS_VALID_DATA;
}

PDH_STATUS PdhCloseQuery(PDH_HQUERY query) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Query* q = FindQuery(query);
    if (!q) return PDH_INVALID_HANDLE;
    while (!q->counters.empty()) DeleteCounter(q->counters.back());
    // The query goes last, because DeleteCounter reaches its counter list through counter->query.
    g_queries.erase(std::find_if(g_queries.begin(), g_queries.end(), [&](auto& p) { return p.get() == q; }));
    return PDH_CSTATUS_VALID_DATA;
}
