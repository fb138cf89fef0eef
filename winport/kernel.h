// Kernel services: recursive critical sections, threads with a bounded join,
// sleeping, the clocks, processor count and debug output.
#pragma once

#include "winport/base.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// ---- critical sections ------------------------------------------------------

inline constexpr DWORD CRITICAL_SECTION_NO_DEBUG_INFO = 0x01000000;

struct CriticalSectionImpl;

// A recursive lock. Zero-initialised until InitializeCriticalSection(Ex).
struct CRITICAL_SECTION {
    CriticalSectionImpl* impl;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION cs, DWORD spinCount, DWORD flags);
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);

// ---- module entry -----------------------------------------------------------

inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;

// ---- handles and threads ----------------------------------------------------

inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

typedef unsigned (*ThreadStartRoutine)(void* arg);

// Starts a thread running start(arg). Returns a handle (non-zero) or 0 when the
// thread cannot be created. threadId may be null.
uintptr_t _beginthreadex(void* security, unsigned stackSize, ThreadStartRoutine start, void* arg,
                         unsigned initFlag, unsigned* threadId);

// Waits for a thread or event handle for at most `milliseconds`.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Forced termination has no safe form here: the thread is left to finish on
// its own. Waits and the exit code report it as running until it ends, and
// the modules holding its code stay loaded for the rest of the process.
BOOL TerminateThread(HANDLE handle, DWORD exitCode);

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode);
inline constexpr DWORD STILL_ACTIVE = 259;

// Events: manual or auto reset.
HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

BOOL CloseHandle(HANDLE handle);

void Sleep(DWORD milliseconds);
DWORD GetCurrentThreadId();
// The identifier of the thread a handle names; 0 for any other handle.
DWORD GetThreadId(HANDLE thread);

// ---- clocks -----------------------------------------------------------------

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
DWORD timeGetTime();

// ---- system -----------------------------------------------------------------

struct SYSTEM_INFO {
    DWORD dwNumberOfProcessors;
};
void GetSystemInfo(SYSTEM_INFO* info);

void OutputDebugStringA(LPCSTR text);

namespace winport {

// The one clock behind the performance counter, the multimedia timer and any
// device cursor that advances with time. Tests replace it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual bool HasPerformanceCounter() = 0;
    virtual int64_t PerformanceFrequency() = 0;
    virtual int64_t PerformanceCounter() = 0;
    virtual uint32_t TimerMs() = 0;
};

// A clock that moves only when told to, for tests.
class ManualClock : public Clock {
public:
    explicit ManualClock(bool hasPerformanceCounter = true, int64_t frequency = 10000000)
        : has_counter_(hasPerformanceCounter), frequency_(frequency) {}
    bool HasPerformanceCounter() override { return has_counter_; }
    int64_t PerformanceFrequency() override { return frequency_; }
    int64_t PerformanceCounter() override { return counter_; }
    uint32_t TimerMs() override { return timer_ms_; }

    void SetCounter(int64_t counter) { counter_ = counter; }
    void SetTimerMs(uint32_t ms) { timer_ms_ = ms; }
    // Moves both time bases forward together.
    void AdvanceMs(uint32_t ms) {
        counter_ += frequency_ / 1000 * ms;
        timer_ms_ += ms;
    }

private:
    bool has_counter_;
    int64_t frequency_;
    int64_t counter_ = 0;
    uint32_t timer_ms_ = 0;
};

// Installs a clock; null restores the system clock. The caller keeps ownership.
void SetClock(Clock* clock);
Clock& GetClock();

// Threads that a forced termination left running and that have not ended yet.
int ThreadsLeftRunning();

// Replaces the processor count reported by GetSystemInfo; 0 restores the real one.
void SetProcessorCountForTest(DWORD count);

// Captures OutputDebugStringA text (for tests); null restores stderr output.
void SetDebugOutputSink(std::function<void(const char*)> sink);

}  // namespace winport
