#include "engine/stream_control.h"

#include "device/common/device_text.h"
#include "platform/host_callback.h"
#include "platform/log.h"

#include <deque>
#include <mutex>
#include <thread>

extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* library);
extern "C" void* __dso_handle;

namespace stream_control {

namespace {

std::recursive_mutex g_StreamControlLock;

// The requests made inside callbacks, carried out in order by one thread that
// lives while there are any.
struct ControlQueue {
    std::mutex mutex;
    std::deque<std::function<int()>> requests;
    std::thread worker;
    bool draining = false;
    bool closed = false;
};

ControlQueue* g_Queue = nullptr;
void (*g_AtExit)() = nullptr;
std::once_flag g_AtExitRegistered;

// Registered for this library, so that an unload takes the handler away
// with the code it runs.
void RunAtExit(void*) { g_AtExit(); }

void RegisterAtExit() {
    if (g_AtExit) std::call_once(g_AtExitRegistered, [] { __cxa_atexit(RunAtExit, nullptr, &__dso_handle); });
}

void Drain(ControlQueue* queue) {
    for (;;) {
        std::function<int()> request;
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            if (queue->requests.empty() || queue->closed) {
                queue->draining = false;
                return;
            }
            request = std::move(queue->requests.front());
            queue->requests.pop_front();
        }
        std::lock_guard<std::recursive_mutex> turn(g_StreamControlLock);
        request();
    }
}

void Enqueue(std::function<int()> body) {
    ControlQueue* queue = g_Queue;
    if (!queue) return;
    std::lock_guard<std::mutex> lock(queue->mutex);
    if (queue->closed) return;
    queue->requests.push_back(std::move(body));
    if (queue->draining) return;
    // The last worker has left its loop; it only has to return.
    if (queue->worker.joinable()) queue->worker.join();
    queue->draining = true;
    try {
        queue->worker = std::thread(Drain, queue);
    } catch (...) {
        queue->draining = false;
        queue->requests.clear();
        DataBaseLog_Printf("[StreamControl] the control thread could not be started: request dropped.");
    }
}

}  // namespace

int Run(std::function<int()> body, int deferredAnswer) {
    RegisterAtExit();
    if (platform::InsideHostCallback()) {
        Enqueue(std::move(body));
        return deferredAnswer;
    }
    std::lock_guard<std::recursive_mutex> turn(g_StreamControlLock);
    return body();
}

int Query(const std::function<int()>& body, int insideAnswer) {
    RegisterAtExit();
    if (platform::InsideHostCallback()) return insideAnswer;
    std::lock_guard<std::recursive_mutex> turn(g_StreamControlLock);
    return body();
}

bool RefusedInsideCallback(const char* exportName) {
    if (!platform::InsideHostCallback()) return false;
    DataBaseLog_Printf("%s: refused inside a callback of the engine.", exportName);
    return true;
}

void Attach(void (*atExit)()) {
    if (!g_Queue) g_Queue = new ControlQueue;
    // A queue an earlier detach closed, but kept for a thread left running, opens again.
    std::lock_guard<std::mutex> lock(g_Queue->mutex);
    g_Queue->closed = false;
    g_AtExit = atExit;
}

void Detach() {
    ControlQueue* queue = g_Queue;
    if (!queue) return;
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->closed = true;
        queue->requests.clear();
        worker = std::move(queue->worker);
    }
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
    else if (worker.joinable()) worker.detach();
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
    if (record->name) CopyDeviceText(name_, record->name);
    if (record->id) CopyDeviceText(id_, record->id);
}

}  // namespace stream_control
