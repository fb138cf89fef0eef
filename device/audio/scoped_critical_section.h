// Holds a critical section for the span of one scope, so every early return
// leaves it.
#pragma once

#include "winport/kernel.h"

class ScopedCriticalSection {
public:
    explicit ScopedCriticalSection(CRITICAL_SECTION* cs) : m_cs(cs) { EnterCriticalSection(m_cs); }
    ~ScopedCriticalSection() { LeaveCriticalSection(m_cs); }
    ScopedCriticalSection(const ScopedCriticalSection&) = delete;
    ScopedCriticalSection& operator=(const ScopedCriticalSection&) = delete;

private:
    CRITICAL_SECTION* m_cs;
};
