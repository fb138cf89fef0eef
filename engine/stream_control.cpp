#include "engine/stream_control.h"

#include "platform/host_callback.h"
#include "platform/log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* library);
extern "C" void* __dso_handle;

namespace stream_control {

namespace {

std::recursive_mutex g_StreamControlLock;

// How long the control thread waits for another request before it ends, so
// that the requests a call makes one callback at a time share one thread.
constexpr auto kWorkerIdle = std::chrono::milliseconds(500);
// How long a teardown inside a callback waits for the stream-control lock.
constexpr auto kTeardownInsideWait = std::chrono::milliseconds(5000);

// The requests made inside callbacks, in the order asked, and the control
// thread, which lives while there are any.
struct ControlQueue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<int()>> requests;
    std::thread worker;
    bool working = false;  // the worker is in its loop
    bool closed = false;
};

ControlQueue* g_Queue = nullptr;

// Caller holds g_StreamControlLock: each request is taken out under it too,
// so that none is carried out after a host call that came later.
void CarryOutQueued() {
    ControlQueue* queue = g_Queue;
    if (!queue) return;
    for (;;) {
        std::function<int()> request;
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            if (queue->closed || queue->requests.empty()) return;
            request = std::move(queue->requests.front());
            queue->requests.pop_front();
        }
        request();
    }
}

void Work(ControlQueue* queue) {
    std::unique_lock<std::mutex> lock(queue->mutex);
    for (;;) {
        const bool asked = queue->wake.wait_for(lock, kWorkerIdle,
                                                [queue] { return queue->closed || !queue->requests.empty(); });
        if (!asked || queue->closed) break;
        lock.unlock();
        {
            std::lock_guard<std::recursive_mutex> turn(g_StreamControlLock);
            CarryOutQueued();
        }
        lock.lock();
    }
    queue->working = false;
}

void Enqueue(std::function<int()> body) {
    ControlQueue* queue = g_Queue;
    if (!queue) return;
    std::thread ended;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        if (queue->closed) return;
        queue->requests.push_back(std::move(body));
        if (queue->working) {
            queue->wake.notify_one();
            return;
        }
        ended = std::move(queue->worker);  // out of its loop: it only has to return
        queue->working = true;
        try {
            queue->worker = std::thread(Work, queue);
        } catch (...) {
            queue->working = false;
            DataBaseLog_Printf("[StreamControl] the control thread could not be started: the request waits for the "
                               "host's next call.");
        }
    }
    if (ended.joinable()) ended.join();
}

// Closes the queue, drops what it holds and wakes the worker to end.
std::thread CloseQueue() {
    ControlQueue* queue = g_Queue;
    if (!queue) return {};
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->closed = true;
    queue->requests.clear();
    queue->wake.notify_all();
    return std::move(queue->worker);
}

void (*g_AtExit)() = nullptr;
std::once_flag g_AtExitAtFirstExport;
std::mutex g_AtExitMutex;
std::vector<std::string> g_AtExitAfterStarts;

// Registered for this library, so that an unload takes the handler away
// with the code it runs.
void RunAtExit(void*) {
    if (g_AtExit) g_AtExit();
}

void RegisterAtExit() { __cxa_atexit(RunAtExit, nullptr, &__dso_handle); }

void RegisterAtExitAfterStart(const char* exportName) {
    std::lock_guard<std::mutex> lock(g_AtExitMutex);
    if (std::find(g_AtExitAfterStarts.begin(), g_AtExitAfterStarts.end(), exportName) != g_AtExitAfterStarts.end())
        return;
    g_AtExitAfterStarts.push_back(exportName);
    RegisterAtExit();
}

int RunHere(const std::function<int()>& body) {
    std::call_once(g_AtExitAtFirstExport, RegisterAtExit);
    std::lock_guard<std::recursive_mutex> turn(g_StreamControlLock);
    CarryOutQueued();
    return body();
}

// Polled: the thread sanitizer's runtime does not see a lock taken by a timed wait.
bool LockWithin(std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!g_StreamControlLock.try_lock()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

int Run(std::function<int()> body, int deferredAnswer) {
    if (platform::InsideHostCallback()) {
        Enqueue(std::move(body));
        return deferredAnswer;
    }
    return RunHere(body);
}

int RunStart(const char* exportName, const std::function<int()>& body) {
    if (platform::InsideHostCallback()) {
        DataBaseLog_Printf("%s: refused inside a callback of the engine.", exportName);
        return -1;
    }
    const int result = RunHere(body);
    if (result == 0) RegisterAtExitAfterStart(exportName);
    return result;
}

int Query(const std::function<int()>& body, int insideAnswer) {
    if (platform::InsideHostCallback()) return insideAnswer;
    return RunHere(body);
}

bool RunTeardown(const std::function<void()>& body) {
    std::thread worker = CloseQueue();
    if (!platform::InsideHostCallback()) {
        g_StreamControlLock.lock();
    } else if (!LockWithin(kTeardownInsideWait)) {
        DataBaseLog_Printf("[StreamControl] the teardown inside a callback of the engine found stream control busy: "
                           "nothing stopped.");
        if (worker.joinable()) worker.detach();
        return false;
    }
    body();
    g_StreamControlLock.unlock();
    // Out of the lock, with the queue closed, the worker only has to end.
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
    else if (worker.joinable()) worker.detach();
    return true;
}

void Attach(void (*atExit)()) {
    if (!g_Queue) g_Queue = new ControlQueue;
    // A queue an earlier teardown closed, kept for a thread left running, opens again.
    std::lock_guard<std::mutex> lock(g_Queue->mutex);
    g_Queue->closed = false;
    g_AtExit = atExit;
}

void Release() {
    delete g_Queue;
    g_Queue = nullptr;
}

DeviceCopy::DeviceCopy(const DeviceSource* record) {
    if (!record) return;
    present_ = true;
    record_.index = record->index;
    record_.name = record->name ? name_ : nullptr;
    record_.id = record->id ? id_ : nullptr;
    // wcsncpy stops at the terminator and reads no further than the count;
    // the last element stays the copy's own terminator.
    if (record->name) std::wcsncpy(name_, record->name, kDeviceTextChars);
    if (record->id) std::wcsncpy(id_, record->id, kDeviceTextChars);
}

}  // namespace stream_control
