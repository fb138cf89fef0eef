// The event queue behind IMediaEvent: filters post through the graph's
// IMediaEventSink, the application reads with GetEvent or waits for the end
// of the stream. The event handle is set while events are waiting.
#pragma once

#include "winport/dshow.h"
#include "winport/kernel.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace winport {

inline constexpr LONG AM_MEDIAEVENT_NONOTIFY = 0x01;

class EventQueue {
public:
    EventQueue();
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    void Post(LONG code, LONG_PTR param1, LONG_PTR param2);
    // E_ABORT when nothing came within the time (INFINITE: no limit).
    HRESULT Get(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG milliseconds);
    // Waits for EC_COMPLETE, EC_ERRORABORT or EC_USERABORT and takes it out.
    HRESULT WaitForCompletion(LONG milliseconds, LONG* code);
    HANDLE Handle() const { return event_; }
    void SetFlags(LONG flags);
    LONG Flags();
    // Forgets what is waiting (a new run starts clean).
    void Clear();

private:
    struct Event {
        LONG code;
        LONG_PTR param1, param2;
    };
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Event> events_;
    LONG flags_ = 0;
    HANDLE event_;
};

}  // namespace winport
