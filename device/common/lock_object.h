// The lock base of the device objects: one recursive critical section that
// lives exactly as long as the object, and a scoped guard over it.
#pragma once

#include "winport/kernel.h"

class CLockObject {
public:
    CLockObject();
    virtual ~CLockObject();
    CLockObject(const CLockObject&) = delete;
    CLockObject& operator=(const CLockObject&) = delete;

    // Holds a critical section from construction to the end of its scope, so
    // every way out of an operation leaves it.
    class CAutoLock {
    public:
        explicit CAutoLock(CRITICAL_SECTION* lock);
        virtual ~CAutoLock();
        CAutoLock(const CAutoLock&) = delete;
        CAutoLock& operator=(const CAutoLock&) = delete;

    private:
        CRITICAL_SECTION* m_pLock;
    };

protected:
    CRITICAL_SECTION m_Lock;
};
