#include "device/common/lock_object.h"

CLockObject::CLockObject() { InitializeCriticalSectionEx(&m_Lock, 0, CRITICAL_SECTION_NO_DEBUG_INFO); }

CLockObject::~CLockObject() { DeleteCriticalSection(&m_Lock); }

CLockObject::CAutoLock::CAutoLock(CRITICAL_SECTION* lock) : m_pLock(lock) { EnterCriticalSection(m_pLock); }

CLockObject::CAutoLock::~CAutoLock() { LeaveCriticalSection(m_pLock); }
