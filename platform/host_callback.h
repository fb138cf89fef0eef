// Marks the stretch of a streaming thread in which the host's own callback
// runs, so that an export the host calls from there knows it must neither wait
// for this thread nor delete what runs it.
#pragma once

namespace platform {

class HostCallbackScope {
public:
    HostCallbackScope();
    ~HostCallbackScope();
    HostCallbackScope(const HostCallbackScope&) = delete;
    HostCallbackScope& operator=(const HostCallbackScope&) = delete;
};

// True on a thread of ours while it is inside a callback of the host.
bool InsideHostCallback();

}  // namespace platform
