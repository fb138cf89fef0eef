// Stopping one of the engine's worker threads from inside that thread (the
// host ended the engine in a callback on it): the stop does not wait for the
// thread itself, whatever the bound, and the thread then ends on its own.
#include "platform/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

HANDLE g_thread = nullptr;
std::atomic<bool> g_handleGiven{false};
std::atomic<bool> g_stopReturned{false};
std::atomic<bool> g_stopAnswer{false};

unsigned StopsItself(void*) {
    while (!g_handleGiven) Sleep(1);
    g_stopAnswer = platform::StopWorkerThread(&g_thread, INFINITE, "forced");
    g_stopReturned = true;
    return 0;
}

TEST(WorkerThread, AStopOnTheThreadItselfDoesNotWaitForIt) {
    unsigned id = 0;
    g_thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, StopsItself, nullptr, 0, &id));
    ASSERT_NE(g_thread, nullptr);
    EXPECT_EQ(GetThreadId(g_thread), DWORD(id));
    g_handleGiven = true;
    // A stop that waited for its own thread would never return.
    for (int waited = 0; waited < 60000 && !g_stopReturned; ++waited) Sleep(1);
    ASSERT_TRUE(g_stopReturned);
    EXPECT_TRUE(g_stopAnswer);
    EXPECT_EQ(g_thread, nullptr) << "the handle is closed and cleared";
}

TEST(WorkerThread, OnlyAThreadHandleNamesAThread) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(GetThreadId(event), 0u);
    EXPECT_EQ(GetThreadId(nullptr), 0u);
    CloseHandle(event);
}

}  // namespace
