/*
 * Gives the time in 100 ns units from the process clock's performance counter, or from its
 * millisecond timer when the counter has no frequency, and declines all advise requests.
 */
#include "winport/reference_clock.h"

#include "winport/kernel.h"

namespace winport {

void* SystemReferenceClock::GetInterface(REFIID iid) {
    if (iid == IID_IUnknown) return static_cast<IReferenceClock*>(this);
    return OfferInterface<IReferenceClock>(this, iid);
}

HRESULT SystemReferenceClock::GetTime(REFERENCE_TIME* time) {
    if (!time) return E_POINTER;
    Clock& clock = GetClock();
    int64_t frequency = clock.PerformanceFrequency();
    int64_t counter = clock.PerformanceCounter();
    // Whole seconds and the remainder are scaled apart, so that a large counter does not overflow:
    // 3500 at 1000 Hz gives 30000000 + 5000000.
    if (frequency > 0)
        *time = counter / frequency * 10000000 + counter % frequency * 10000000 / frequency;
    else
        *time = static_cast<REFERENCE_TIME>(clock.TimerMs()) * 10000;
    return S_OK;
}

HRESULT SystemReferenceClock::AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HANDLE, DWORD_PTR*) { return E_NOTIMPL; }
HRESULT SystemReferenceClock::AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HANDLE, DWORD_PTR*) { return E_NOTIMPL; }
HRESULT SystemReferenceClock::Unadvise(DWORD_PTR) { return E_NOTIMPL; }

}  // namespace winport
