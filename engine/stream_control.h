// Stream control's exports take turns: each runs its body under one lock, on
// the host thread that called it. Inside a callback of the host (on one of
// our streaming threads) a body that may wait for that thread or delete what
// runs it is not run there: it is queued, and the control thread carries the
// queue out in order, each body under the same lock, once the callback has
// returned.
#pragma once

#include "api/orvane.h"

#include <functional>
#include <string>

namespace stream_control {

// Runs body under the stream-control lock and returns its result; inside a
// host callback it queues body and returns deferredAnswer at once.
int Run(std::function<int()> body, int deferredAnswer = 0);

// A query of the device objects: under the lock. Inside a host callback it
// answers insideAnswer without looking: the devices' locks are taken in the
// other order by stream control, which may be waiting for this callback.
int Query(const std::function<int()>& body, int insideAnswer);

// True inside a host callback, where a stream start is refused.
bool RefusedInsideCallback(const char* exportName);

// Process attach makes the control queue and names what runs at process
// exit: it is registered by the first export that runs, once every library
// below has made its objects, so that it runs before they are destroyed.
// Detach drops what is still queued, waits for the control thread and refuses
// whatever is queued later.
void Attach(void (*atExit)());
void Detach();
// Frees the queue once nothing can ask any more (the end of the unload).
void Release();

// A copy of a host's device record for a body run later: the host's buffers
// may be gone by then. Null pointers stay null.
class DeviceCopy {
public:
    explicit DeviceCopy(const DeviceSource* record);
    // The copy, or null when the host passed null.
    const DeviceSource* Get() const { return present_ ? &record_ : nullptr; }
    DeviceCopy(const DeviceCopy& other) : DeviceCopy(other.Get()) {}
    DeviceCopy& operator=(const DeviceCopy&) = delete;

private:
    bool present_ = false;
    wchar_t name_[256] = {};
    wchar_t id_[256] = {};
    DeviceSource record_{};
};

}  // namespace stream_control
