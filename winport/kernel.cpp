/*
 * Builds critical sections, threads, events, clocks and debug output on the C++ library and Linux
 * calls. A thread or event handle is a heap object that holds a shared Signal; waits, exit codes
 * and SetEvent go through that Signal under its mutex. _beginthreadex's thread fills it when the
 * routine returns, TerminateThread only marks it, and CloseHandle frees the handle while a running
 * thread keeps its own reference. Time queries read through one replaceable clock, whose default
 * is CLOCK_MONOTONIC.
 */
#include "winport/kernel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// ---- critical sections ------------------------------------------------------

struct CriticalSectionImpl {
    std::recursive_mutex mutex;
};

BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION cs, DWORD, DWORD) {
    if (!cs) return FALSE;
    // The spin count and flags are ignored. If the allocation fails, impl becomes null and FALSE
    // is returned, and entering the section would then abort in ExistingLock.
    cs->impl = new (std::nothrow) CriticalSectionImpl;
    return cs->impl ? TRUE : FALSE;
}

void InitializeCriticalSection(LPCRITICAL_SECTION cs) { InitializeCriticalSectionEx(cs, 0, 0); }

namespace {

// Using a lock that was never made or is already deleted has no defined
// outcome on the platform; here it stops the process at once, with the
// reason, so a test sees it.
CriticalSectionImpl* ExistingLock(LPCRITICAL_SECTION cs, const char* call) {
    if (!cs || !cs->impl) {
        std::fprintf(stderr, "%s: the critical section does not exist\n", call);
        std::abort();
    }
    return cs->impl;
}

}  // namespace

void EnterCriticalSection(LPCRITICAL_SECTION cs) { ExistingLock(cs, "EnterCriticalSection")->mutex.lock(); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    return ExistingLock(cs, "TryEnterCriticalSection")->mutex.try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) { ExistingLock(cs, "LeaveCriticalSection")->mutex.unlock(); }

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    delete ExistingLock(cs, "DeleteCriticalSection");
    // With impl null, a later use of this section ends in ExistingLock's abort instead of touching
    // freed memory; initialising it again makes it usable.
    cs->impl = nullptr;
}

// ---- handles ----------------------------------------------------------------

namespace {

// Shared between a handle and the thread it names, so a thread left to finish
// on its own can still record its end after the handle is closed.
struct Signal {
    std::mutex mutex;
    std::condition_variable changed;
    bool signaled = false;
    // Thread handles keep this default, so a finished thread satisfies later waits as well;
    // CreateEventW overwrites it for events.
    bool manual_reset = true;
    DWORD exit_code = STILL_ACTIVE;
    bool abandoned = false;  // a forced termination was asked for while it ran
    DWORD forced_code = 0;
};

// Raised once per thread by TerminateThread and lowered when that thread ends, both under the
// thread's Signal mutex, so a thread that ends first is not counted.
std::atomic<int> g_left_running{0};

// A thread cannot unload the code it runs: once one is left running, the
// module holding its routine (and this one, which runs its frame) stays
// loaded for the rest of the process.
void PinModuleOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return;
    // A handle from RTLD_NODELETE is never to be closed.
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

struct KernelHandle {
    enum Kind { kThread, kEvent };
    explicit KernelHandle(Kind k) : kind(k) {}
    Kind kind;
    std::shared_ptr<Signal> signal = std::make_shared<Signal>();
    std::thread thread;
    ThreadStartRoutine start = nullptr;
    DWORD thread_id = 0;
};

KernelHandle* AsHandle(HANDLE h) { return static_cast<KernelHandle*>(h); }

}  // namespace

uintptr_t _beginthreadex(void*, unsigned, ThreadStartRoutine start, void* arg, unsigned,
                         unsigned* threadId) {
    if (!start) return 0;
    auto* handle = new (std::nothrow) KernelHandle(KernelHandle::kThread);
    if (!handle) return 0;
    handle->start = start;
    std::shared_ptr<Signal> signal = handle->signal;
    // The new thread writes these two locals by reference, so this function must not return before
    // started is set. id is written before started, which is why the value read after the loop is
    // the thread's real one.
    std::atomic<unsigned> id{0};
    std::atomic<bool> started{false};
    try {
        handle->thread = std::thread([signal, start, arg, &id, &started] {
            id = static_cast<unsigned>(::syscall(SYS_gettid));
            started = true;
            unsigned code = start(arg);
            std::lock_guard<std::mutex> lock(signal->mutex);
            // Until here the exit code reads STILL_ACTIVE (259). If TerminateThread(h, 7) came
            // while the routine ran and it then returns 3, abandoned is set and 7 is recorded;
            // without that call it is 3.
            signal->exit_code = signal->abandoned ? signal->forced_code : code;
            signal->signaled = true;
            if (signal->abandoned) --g_left_running;
            signal->changed.notify_all();
        });
    } catch (...) {
        delete handle;
        return 0;
    }
    while (!started) std::this_thread::yield();
    handle->thread_id = id;
    if (threadId) *threadId = id;
    return reinterpret_cast<uintptr_t>(handle);
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
    KernelHandle* handle = AsHandle(h);
    if (!handle) return WAIT_FAILED;
    Signal& s = *handle->signal;
    std::unique_lock<std::mutex> lock(s.mutex);
    // A thread left running is still running: only its end signals it.
    auto ready = [&] { return s.signaled; };
    if (milliseconds == INFINITE) {
        s.changed.wait(lock, ready);
    } else if (!s.changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
        return WAIT_TIMEOUT;
    }
    // An auto-reset event is consumed here, still under the lock. When SetEvent wakes three
    // waiters, the first clears signaled and the other two find ready false and wait on, so one
    // SetEvent releases one waiter.
    if (handle->kind == KernelHandle::kEvent && !s.manual_reset) s.signaled = false;
    return WAIT_OBJECT_0;
}

BOOL TerminateThread(HANDLE h, DWORD exitCode) {
    KernelHandle* handle = AsHandle(h);
    if (!handle || handle->kind != KernelHandle::kThread) return FALSE;
    std::lock_guard<std::mutex> lock(handle->signal->mutex);
    Signal& s = *handle->signal;
    // A finished thread keeps its own exit code, and a second call changes nothing: the first
    // forced code stays and the counter is raised once. TRUE is returned in these cases too.
    if (!s.signaled && !s.abandoned) {
        s.abandoned = true;
        s.forced_code = exitCode;
        ++g_left_running;
        PinModuleOf(reinterpret_cast<const void*>(handle->start));
        PinModuleOf(reinterpret_cast<const void*>(&PinModuleOf));
    }
    return TRUE;
}

BOOL GetExitCodeThread(HANDLE h, DWORD* exitCode) {
    KernelHandle* handle = AsHandle(h);
    if (!handle || !exitCode || handle->kind != KernelHandle::kThread) return FALSE;
    std::lock_guard<std::mutex> lock(handle->signal->mutex);
    *exitCode = handle->signal->exit_code;
    return TRUE;
}

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, LPCWSTR) {
    auto* handle = new (std::nothrow) KernelHandle(KernelHandle::kEvent);
    if (!handle) return nullptr;
    // No lock is needed, as no other thread has the handle yet. The name is ignored, so two calls
    // with the same name give separate events.
    handle->signal->manual_reset = manualReset != FALSE;
    handle->signal->signaled = initialState != FALSE;
    return handle;
}

BOOL SetEvent(HANDLE h) {
    KernelHandle* handle = AsHandle(h);
    if (!handle || handle->kind != KernelHandle::kEvent) return FALSE;
    std::lock_guard<std::mutex> lock(handle->signal->mutex);
    handle->signal->signaled = true;
    handle->signal->changed.notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE h) {
    KernelHandle* handle = AsHandle(h);
    if (!handle || handle->kind != KernelHandle::kEvent) return FALSE;
    std::lock_guard<std::mutex> lock(handle->signal->mutex);
    handle->signal->signaled = false;
    return TRUE;
}

BOOL CloseHandle(HANDLE h) {
    KernelHandle* handle = AsHandle(h);
    if (!handle) return FALSE;
    // A std::thread destroyed while joinable ends the process, so it must be joined or detached
    // before the delete. The join is short, since signaled is set after the routine has returned.
    if (handle->thread.joinable()) {
        bool finished;
        {
            std::lock_guard<std::mutex> lock(handle->signal->mutex);
            finished = handle->signal->signaled;
        }
        // A finished thread is joined; a running one keeps its shared state
        // and ends on its own.
        if (finished)
            handle->thread.join();
        else
            handle->thread.detach();
    }
    delete handle;
    return TRUE;
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

DWORD GetThreadId(HANDLE h) {
    KernelHandle* handle = AsHandle(h);
    return handle && handle->kind == KernelHandle::kThread ? handle->thread_id : 0;
}

// ---- clocks -----------------------------------------------------------------

namespace {

class SystemClock : public winport::Clock {
public:
    bool HasPerformanceCounter() override { return true; }
    int64_t PerformanceFrequency() override { return 1000000000; }
    int64_t PerformanceCounter() override {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // Nanoseconds, matching the frequency of 1000000000: 2 s and 5 ns give 2000000005.
        return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    uint32_t TimerMs() override {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // The sum is made in 64 bits and cut to 32, so the value wraps after about 49.7 days:
        // 4294968 s is 4294968000 ms and returns 704. Measure intervals by unsigned subtraction.
        return static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
    }
};

SystemClock g_system_clock;
std::atomic<winport::Clock*> g_clock{&g_system_clock};
std::atomic<DWORD> g_processor_override{0};

std::mutex g_debug_mutex;
std::function<void(const char*)> g_debug_sink;

}  // namespace

namespace winport {

void SetClock(Clock* clock) { g_clock = clock ? clock : &g_system_clock; }
Clock& GetClock() { return *g_clock.load(); }
void SetProcessorCountForTest(DWORD count) { g_processor_override = count; }
int ThreadsLeftRunning() { return g_left_running; }

void SetDebugOutputSink(std::function<void(const char*)> sink) {
    std::lock_guard<std::mutex> lock(g_debug_mutex);
    g_debug_sink = std::move(sink);
}

}  // namespace winport

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    winport::Clock& clock = winport::GetClock();
    if (!frequency) return FALSE;
    if (!clock.HasPerformanceCounter()) {
        frequency->QuadPart = 0;
        return FALSE;
    }
    frequency->QuadPart = clock.PerformanceFrequency();
    return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) {
    winport::Clock& clock = winport::GetClock();
    if (!counter) return FALSE;
    if (!clock.HasPerformanceCounter()) {
        counter->QuadPart = 0;
        return FALSE;
    }
    counter->QuadPart = clock.PerformanceCounter();
    return TRUE;
}

DWORD timeGetTime() { return winport::GetClock().TimerMs(); }

void GetSystemInfo(SYSTEM_INFO* info) {
    if (!info) return;
    // An override of 0 means none. When sysconf fails with -1, the count reported is 1, so it is
    // not 0 or negative.
    DWORD forced = g_processor_override;
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    info->dwNumberOfProcessors = forced ? forced : static_cast<DWORD>(online > 0 ? online : 1);
}

void OutputDebugStringA(LPCSTR text) {
    // The sink runs with g_debug_mutex held: calls reach it one at a time, and it must not call
    // OutputDebugStringA or SetDebugOutputSink itself, as this mutex is not recursive.
    std::lock_guard<std::mutex> lock(g_debug_mutex);
    if (g_debug_sink)
        g_debug_sink(text ? text : "");
    else
        std::fputs(text ? text : "", stderr);
}
