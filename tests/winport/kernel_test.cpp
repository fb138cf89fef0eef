/*
 * Checks the Win32 kernel calls for threads, locks, events, clocks and system information. The
 * thread tests share one flag that holds a worker until the test lets it go, which makes "still
 * running" a state they can rely on instead of a race. Clock and processor count are replaced for
 * the whole process, so those tests set them back at the end.
 */
#include "winport/kernel.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Each test that uses WaitForRelease clears this before it starts its thread; a value left over
// from an earlier test would let the worker finish at once. It is atomic because test and worker
// touch it at the same time.
std::atomic<bool> g_release{false};

// The exit code 7 differs from the codes given to TerminateThread, so a test can tell which of the
// two was kept.
unsigned WaitForRelease(void*) {
    while (!g_release) Sleep(1);
    return 7;
}

unsigned ReturnArgument(void* arg) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(arg)); }

TEST(KernelThreads, BoundedJoinTimesOutThenThreadEndsOnItsOwn) {
    g_release = false;
    HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, WaitForRelease, nullptr, 0, nullptr));
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    g_release = true;
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(CloseHandle(thread));
}

TEST(KernelThreads, TerminatedThreadIsReportedRunningUntilItEnds) {
    g_release = false;
    HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, WaitForRelease, nullptr, 0, nullptr));
    ASSERT_NE(thread, nullptr);
    // Compared relative to this value, since the counter covers the whole process.
    int before = winport::ThreadsLeftRunning();
    EXPECT_TRUE(TerminateThread(thread, 3));
    EXPECT_TRUE(TerminateThread(thread, 3));  // counted once
    EXPECT_EQ(winport::ThreadsLeftRunning(), before + 1);
    // TerminateThread only marks the thread; it goes on waiting for the flag, so the handle stays
    // unsignalled and the exit code reads STILL_ACTIVE.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    g_release = true;
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    // The code passed to TerminateThread wins over the 7 the thread function returns.
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(winport::ThreadsLeftRunning(), before);
    EXPECT_TRUE(CloseHandle(thread));
}

TEST(KernelThreads, ClosedHandleOfATerminatedThreadLetsItFinish) {
    g_release = false;
    HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, WaitForRelease, nullptr, 0, nullptr));
    ASSERT_NE(thread, nullptr);
    int before = winport::ThreadsLeftRunning();
    EXPECT_TRUE(TerminateThread(thread, 0));
    EXPECT_TRUE(CloseHandle(thread));  // detaches the still-running thread
    g_release = true;
    // The handle is closed and cannot be waited on, so the counter is polled, for at least five
    // seconds before giving up.
    for (int i = 0; i < 5000 && winport::ThreadsLeftRunning() != before; ++i) Sleep(1);
    EXPECT_EQ(winport::ThreadsLeftRunning(), before);
}

TEST(KernelThreads, ExitCodeOfFinishedThread) {
    unsigned id = 0;
    HANDLE thread = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, ReturnArgument, reinterpret_cast<void*>(uintptr_t(42)), 0, &id));
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 42u);
    CloseHandle(thread);
}

TEST(KernelLocks, CriticalSectionIsRecursive) {
    CRITICAL_SECTION cs{};
    ASSERT_TRUE(InitializeCriticalSectionEx(&cs, 0, CRITICAL_SECTION_NO_DEBUG_INFO));
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // Succeeds because the calling thread already owns the lock. It counts as a third entry, hence
    // the three leaves.
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
    EXPECT_EQ(cs.impl, nullptr);
}

TEST(KernelLocksDeathTest, LockThatDoesNotExistStopsTheProcess) {
    CRITICAL_SECTION never{};
    // A zeroed section was never initialised. The death test runs the call in a child process, so
    // the remaining checks still take place.
    EXPECT_DEATH(EnterCriticalSection(&never), "EnterCriticalSection: the critical section does not exist");
    CRITICAL_SECTION deleted{};
    ASSERT_TRUE(InitializeCriticalSectionEx(&deleted, 0, 0));
    DeleteCriticalSection(&deleted);
    EXPECT_DEATH(DeleteCriticalSection(&deleted), "DeleteCriticalSection: the critical section does not exist");
    EXPECT_DEATH(LeaveCriticalSection(&deleted), "LeaveCriticalSection");
}

TEST(KernelEvents, AutoResetEventReleasesOneWait) {
    // Auto-reset and initially unsignalled: the one successful wait below consumes the signal.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(KernelClock, ReplacedClockDrivesCounterAndTimer) {
    winport::ManualClock clock(true, 1000000);
    winport::SetClock(&clock);
    clock.SetCounter(5000);
    clock.SetTimerMs(77);
    LARGE_INTEGER f, c;
    EXPECT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_TRUE(QueryPerformanceCounter(&c));
    EXPECT_EQ(f.QuadPart, 1000000);
    EXPECT_EQ(c.QuadPart, 5000);
    EXPECT_EQ(timeGetTime(), 77u);

    // A clock without a performance counter: the query fails and sets the frequency to 0,
    // overwriting the 1000000 read before.
    winport::ManualClock noCounter(false);
    winport::SetClock(&noCounter);
    EXPECT_FALSE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 0);
    // Goes back to a working clock before the two local ones, known only by pointer, leave scope.
    winport::SetClock(nullptr);
    EXPECT_TRUE(QueryPerformanceFrequency(&f));
}

TEST(KernelSystem, ProcessorCountCanBeReplaced) {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    EXPECT_GE(info.dwNumberOfProcessors, 1u);
    winport::SetProcessorCountForTest(3);
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwNumberOfProcessors, 3u);
    winport::SetProcessorCountForTest(0);
}

}  // namespace
