// Balances the calling thread's COM initialisation within one operation, so a
// host thread leaves an export with the COM state it came with.
#pragma once

#include "winport/com.h"

class ScopedComInit {
public:
    ScopedComInit() { CoInitialize(nullptr); }
    ~ScopedComInit() { CoUninitialize(); }
    ScopedComInit(const ScopedComInit&) = delete;
    ScopedComInit& operator=(const ScopedComInit&) = delete;
};
