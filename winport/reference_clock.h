// The system reference clock: stream time from the winport performance
// counter (so a test's manual clock drives it too). Nothing in the stand-in
// schedules against it: sources pace themselves and renderers render at once.
#pragma once

#include "winport/dshow.h"

namespace winport {

class SystemReferenceClock : public IReferenceClock, public UnknownImpl {
public:
    WINPORT_IUNKNOWN
    HRESULT GetTime(REFERENCE_TIME* time) override;
    HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HANDLE event, DWORD_PTR* cookie) override;
    HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME period, HANDLE semaphore, DWORD_PTR* cookie) override;
    HRESULT Unadvise(DWORD_PTR cookie) override;

protected:
    void* GetInterface(REFIID iid) override;
};

}  // namespace winport
