// Stream control's exports take turns: each runs its body under one lock, on
// the host thread that called it. Inside a callback of the host (on one of
// our streaming threads) a body that may wait for that thread or delete what
// runs it is not run there: it is queued. A host call made after the callback
// carries out what is still queued, in order, before its own body; the control
// thread carries out what no host call comes for. Whatever such a body waits
// for in the callback completes once the callback has returned.
#pragma once

#include "api/orvane.h"
#include "device/common/device_text.h"

#include <functional>

namespace stream_control {

// Runs body under the stream-control lock and returns its result; inside a
// host callback it queues body and returns deferredAnswer at once.
int Run(std::function<int()> body, int deferredAnswer = 0);

// A stream start: refused inside a host callback (-1 and a line naming the
// export), as it would write into the host's records after it returned;
// otherwise run as Run runs it.
int RunStart(const char* exportName, const std::function<int()>& body);

// A query of the device objects: under the lock. Inside a host callback it
// answers insideAnswer without looking: the devices' locks are taken in the
// other order by stream control, which may be waiting for this callback.
int Query(const std::function<int()>& body, int insideAnswer);

// The unload's and the exit's teardown: drops what is still queued and
// refuses what is queued later, then runs body at once under the lock,
// never queued, and waits for the control thread. Inside a host callback it
// waits at most a few seconds for the lock (its holder may be waiting for this
// very callback) and otherwise logs and gives up. True when body ran.
bool RunTeardown(const std::function<void()>& body);

// Process attach makes the control queue and names what runs at process
// exit. That is registered for this library by the first export, and again
// after the first start of each kind of stream, once the libraries below have
// made the objects the streams use: exit handlers run in the reverse order of
// their registration, so it runs before those objects are destroyed.
void Attach(void (*atExit)());
// Frees the queue once nothing can ask any more (the end of the unload).
void Release();

// A copy of a host's device record for a body run later: the host's buffers
// may be gone by then. Null pointers stay null. Each text keeps all that the
// device functions read of the host's (its first 256 characters, never more,
// as the buffer may be unterminated), so a name too long for the record is
// refused there as it would have been.
class DeviceCopy {
public:
    explicit DeviceCopy(const DeviceSource* record);
    // The copy, or null when the host passed null.
    const DeviceSource* Get() const { return present_ ? &record_ : nullptr; }
    DeviceCopy(const DeviceCopy& other) : DeviceCopy(other.Get()) {}
    DeviceCopy& operator=(const DeviceCopy&) = delete;

private:
    bool present_ = false;
    wchar_t name_[kDeviceTextChars + 1] = {};
    wchar_t id_[kDeviceTextChars + 1] = {};
    DeviceSource record_{};
};

}  // namespace stream_control
