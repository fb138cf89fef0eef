// The processor-time counter: path checks, handle checks, the value between
// two collections on a scripted load and on the machine itself.
#include "winport/pdh.h"

#include "tests/winport/busy_cores.h"
#include "winport/sim/faults.h"
#include "winport/sim/processor_load.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Runs the counter calls against a query that the fixture opens before each test and closes after
// it. A counter is added to the query, collections take readings, and a formatted read gives the
// busy share between the last two, so one collection is not enough for a value. The scripted load
// and the injected faults live outside the fixture and could carry over into the next test, so
// TearDown clears both.
constexpr const wchar_t* kTotalTime = L"\\Processor(_Total)\\% Processor Time";

class PdhTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(PdhOpenQueryW(nullptr, 0, &query_), 0); }
    void TearDown() override {
        if (query_) {
            EXPECT_EQ(PdhCloseQuery(query_), 0);
        }
        winport::sim::ClearProcessorLoad();
        winport::sim::ClearFaults();
    }
    PDH_HCOUNTER AddTotal() {
        PDH_HCOUNTER counter = nullptr;
        EXPECT_EQ(PdhAddCounterW(query_, kTotalTime, 0, &counter), 0);
        return counter;
    }
    PDH_STATUS Read(PDH_HCOUNTER counter, LONG* percent, DWORD format = PDH_FMT_LONG) {
        PDH_FMT_COUNTERVALUE value{};
        // A number no valid percentage can equal, so a value left alone by a failed read stands
        // out.
        value.longValue = -7;
        PDH_STATUS status = PdhGetFormattedCounterValue(counter, format, nullptr, &value);
        *percent = value.longValue;
        return status;
    }

    PDH_HQUERY query_ = nullptr;
};

TEST_F(PdhTest, CounterPathsAreChecked) {
    // The refused paths differ in the part that is wrong, and the status tells which: the object,
    // the instance, the counter or the form of the path. The second row shows that case is
    // ignored. Instance 3 and a missing instance are both refused with the same status.
    const std::pair<const wchar_t*, PDH_STATUS> cases[] = {
        {kTotalTime, 0},
        {L"\\processor(_total)\\% PROCESSOR TIME", 0},
        {L"\\Memory\\Available Bytes", PDH_CSTATUS_NO_OBJECT},
        {L"\\Processor(3)\\% Processor Time", PDH_CSTATUS_NO_INSTANCE},
        {L"\\Processor\\% Processor Time", PDH_CSTATUS_NO_INSTANCE},
        {L"\\Processor(_Total)\\% Idle Time", PDH_CSTATUS_NO_COUNTER},
        {L"Processor(_Total)\\% Processor Time", PDH_CSTATUS_BAD_COUNTERNAME},
        {L"\\Processor(_Total", PDH_CSTATUS_BAD_COUNTERNAME},
        {L"\\Processor(_Total\\% Processor Time", PDH_CSTATUS_BAD_COUNTERNAME},
        {L"", PDH_CSTATUS_BAD_COUNTERNAME},
    };
    for (auto [path, status] : cases) {
        PDH_HCOUNTER counter = nullptr;
        EXPECT_EQ(PdhAddCounterW(query_, path, 0, &counter), status);
        EXPECT_EQ(counter != nullptr, status == 0);
    }
}

TEST_F(PdhTest, UnknownHandlesAndArgumentsAreRefused) {
    PDH_HCOUNTER counter = AddTotal();
    // A handle value that no call here has returned.
    HANDLE none = reinterpret_cast<HANDLE>(intptr_t{-1});
    PDH_HQUERY other = nullptr;
    EXPECT_EQ(PdhOpenQueryW(L"perf.blg", 0, &other), PDH_INVALID_ARGUMENT) << "no log files";
    EXPECT_EQ(PdhOpenQueryW(nullptr, 0, nullptr), PDH_INVALID_ARGUMENT);
    PDH_HCOUNTER c = nullptr;
    EXPECT_EQ(PdhAddCounterW(none, kTotalTime, 0, &c), PDH_INVALID_HANDLE);
    EXPECT_EQ(PdhAddCounterW(query_, nullptr, 0, &c), PDH_INVALID_ARGUMENT);
    EXPECT_EQ(PdhAddCounterW(query_, kTotalTime, 0, nullptr), PDH_INVALID_ARGUMENT);
    EXPECT_EQ(PdhCollectQueryData(none), PDH_INVALID_HANDLE);
    EXPECT_EQ(PdhCollectQueryData(counter), PDH_INVALID_HANDLE) << "a counter is no query";
    LONG percent = 0;
    EXPECT_EQ(Read(none, &percent), PDH_INVALID_HANDLE);
    EXPECT_EQ(Read(query_, &percent), PDH_INVALID_HANDLE) << "a query is no counter";
    EXPECT_EQ(Read(counter, &percent, 0), PDH_INVALID_ARGUMENT) << "no format";
    EXPECT_EQ(PdhGetFormattedCounterValue(counter, PDH_FMT_LONG, nullptr, nullptr), PDH_INVALID_ARGUMENT);
    EXPECT_EQ(PdhRemoveCounter(none), PDH_INVALID_HANDLE);
    EXPECT_EQ(PdhCloseQuery(none), PDH_INVALID_HANDLE);
    EXPECT_EQ(PdhCloseQuery(nullptr), PDH_INVALID_HANDLE);
}

TEST_F(PdhTest, RemovedAndClosedHandlesAreGone) {
    PDH_HCOUNTER first = AddTotal();
    PDH_HCOUNTER second = AddTotal();
    EXPECT_EQ(PdhRemoveCounter(first), 0);
    EXPECT_EQ(PdhRemoveCounter(first), PDH_INVALID_HANDLE);
    // Still succeeds, because second is left in the query; once that one goes too, collecting
    // reports PDH_NO_DATA.
    EXPECT_EQ(PdhCollectQueryData(query_), 0);
    EXPECT_EQ(PdhRemoveCounter(second), 0);
    EXPECT_EQ(PdhCollectQueryData(query_), PDH_NO_DATA) << "a query without counters";

    PDH_HCOUNTER third = AddTotal();
    EXPECT_EQ(PdhCloseQuery(query_), 0);
    EXPECT_EQ(PdhRemoveCounter(third), PDH_INVALID_HANDLE) << "closing the query closed its counter";
    EXPECT_EQ(PdhCollectQueryData(query_), PDH_INVALID_HANDLE);
    // TearDown expects its close to succeed, and closing the same handle again would return
    // PDH_INVALID_HANDLE.
    query_ = nullptr;
}

TEST_F(PdhTest, ValueIsTheBusyShareBetweenTheLastTwoCollections) {
    // One entry covers the interval between two collections. The first collection below only sets
    // the starting point; the six in the loop then read 80, 80, 20, 100, 0 and 0 again, since the
    // last entry goes on once the five are used up.
    winport::sim::SetProcessorLoad({80, 80, 20, 100, 0});
    PDH_HCOUNTER counter = AddTotal();
    LONG percent = 0;
    EXPECT_EQ(Read(counter, &percent), PDH_INVALID_DATA) << "nothing collected";
    ASSERT_EQ(PdhCollectQueryData(query_), 0);
    PDH_FMT_COUNTERVALUE value{};
    value.longValue = 55;
    // Called directly, because Read puts its own number in place of the 55 and does not pass
    // CStatus on.
    EXPECT_EQ(PdhGetFormattedCounterValue(counter, PDH_FMT_LONG, nullptr, &value), PDH_INVALID_DATA);
    EXPECT_EQ(value.CStatus, static_cast<DWORD>(PDH_CSTATUS_INVALID_DATA));
    EXPECT_EQ(value.longValue, 55) << "a failed read leaves the value";
    for (LONG expected : {80, 80, 20, 100, 0, 0}) {
        ASSERT_EQ(PdhCollectQueryData(query_), 0);
        DWORD type = 0;
        EXPECT_EQ(PdhGetFormattedCounterValue(counter, PDH_FMT_LONG, &type, &value), 0);
        EXPECT_EQ(value.CStatus, static_cast<DWORD>(PDH_CSTATUS_VALID_DATA));
        EXPECT_EQ(value.longValue, expected);
        // An inverse timer: the underlying reading counts idle time, and the percentage is what is
        // left of the interval.
        EXPECT_EQ(type, PERF_100NSEC_TIMER_INV);
    }
    // Setting a script drops the earlier readings, so it again takes two collections to get a
    // value. The first entry, 150, then reads as 100 and the second, -20, as 0.
    winport::sim::SetProcessorLoad({150, -20});
    ASSERT_EQ(PdhCollectQueryData(query_), 0);
    EXPECT_EQ(Read(counter, &percent), PDH_INVALID_DATA) << "a new script starts over";
    ASSERT_EQ(PdhCollectQueryData(query_), 0);
    ASSERT_EQ(PdhGetFormattedCounterValue(counter, PDH_FMT_DOUBLE, nullptr, &value), 0);
    EXPECT_DOUBLE_EQ(value.doubleValue, 100.0) << "the script is bounded to 0..100";
    ASSERT_EQ(PdhCollectQueryData(query_), 0);
    ASSERT_EQ(PdhGetFormattedCounterValue(counter, PDH_FMT_LARGE, nullptr, &value), 0);
    EXPECT_EQ(value.largeValue, 0);
}

TEST_F(PdhTest, FailuresCanBeInjected) {
    PDH_HQUERY other = nullptr;
    winport::sim::FailNext("PdhOpenQueryW", PDH_MEMORY_ALLOCATION_FAILURE);
    EXPECT_EQ(PdhOpenQueryW(nullptr, 0, &other), PDH_MEMORY_ALLOCATION_FAILURE);
    EXPECT_EQ(other, nullptr);
    // The path is one that is otherwise accepted, so this status can only come from the injected
    // fault. The output handle has to stay null.
    winport::sim::FailNext("PdhAddCounterW", PDH_CSTATUS_NO_COUNTER);
    PDH_HCOUNTER counter = nullptr;
    EXPECT_EQ(PdhAddCounterW(query_, kTotalTime, 0, &counter), PDH_CSTATUS_NO_COUNTER);
    EXPECT_EQ(counter, nullptr);
}

// The machine's own processor time: every core kept busy between two
// collections reads high, whatever else the machine runs.
TEST_F(PdhTest, MachineLoadIsMeasured) {
    PDH_HCOUNTER counter = AddTotal();
    // The starting point of the measured interval. No script is set, so the reading is the
    // machine's own.
    ASSERT_EQ(PdhCollectQueryData(query_), 0);
    {
        BusyCores busy;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Collected inside the block, while busy still exists; a collection after it could mix
        // idle time into the interval.
        ASSERT_EQ(PdhCollectQueryData(query_), 0);
    }
    LONG percent = 0;
    ASSERT_EQ(Read(counter, &percent), 0);
    EXPECT_GE(percent, 80);
    EXPECT_LE(percent, 100);
}

}  // namespace
