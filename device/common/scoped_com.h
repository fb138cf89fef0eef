// COM initialised for the length of one call on the calling thread and
// balanced there, so a host thread's own COM state is the same afterwards.
#pragma once

#include "winport/com.h"

class ScopedComInit {
public:
    ScopedComInit() : initialised_(SUCCEEDED(CoInitialize(nullptr))) {}
    ~ScopedComInit() {
        if (initialised_) CoUninitialize();
    }
    ScopedComInit(const ScopedComInit&) = delete;
    ScopedComInit& operator=(const ScopedComInit&) = delete;

private:
    bool initialised_;
};
