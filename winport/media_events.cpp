/*
 * Queues events for callers that poll, block or wait on a handle. Post appends, and Get and
 * WaitForCompletion take events out, under one mutex. The manual-reset event_ is kept signaled
 * while the queue holds something, so whoever removes the last event must reset it.
 */
#include "winport/media_events.h"

#include <algorithm>
#include <chrono>

namespace winport {
namespace {

bool IsCompletion(LONG code) { return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT; }

template <class Predicate>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, LONG milliseconds, Predicate ready) {
    // A timeout of -1 converts to INFINITE; another negative value, such as -5, is raised to 0 and
    // only polls.
    if (static_cast<DWORD>(milliseconds) == INFINITE) {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(std::max<LONG>(milliseconds, 0)), ready);
}

}  // namespace

EventQueue::EventQueue() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

EventQueue::~EventQueue() { CloseHandle(event_); }

void EventQueue::Post(LONG code, LONG_PTR param1, LONG_PTR param2) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (flags_ & AM_MEDIAEVENT_NONOTIFY) return;
    events_.push_back({code, param1, param2});
    SetEvent(event_);
    // All waiters are woken because Get and WaitForCompletion wait here for different conditions;
    // a single wake could go to one that cannot use the event.
    posted_.notify_all();
}

HRESULT EventQueue::Get(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG milliseconds) {
    if (!code || !param1 || !param2) return E_POINTER;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!WaitFor(posted_, lock, milliseconds, [this] { return !events_.empty(); })) return E_ABORT;
    Event e = events_.front();
    events_.pop_front();
    if (events_.empty()) ResetEvent(event_);
    *code = e.code;
    *param1 = e.param1;
    *param2 = e.param2;
    return S_OK;
}

HRESULT EventQueue::WaitForCompletion(LONG milliseconds, LONG* code) {
    if (!code) return E_POINTER;
    std::unique_lock<std::mutex> lock(mutex_);
    auto find = [this] { return std::find_if(events_.begin(), events_.end(), [](const Event& e) { return IsCompletion(e.code); }); };
    if (!WaitFor(posted_, lock, milliseconds, [&] { return find() != events_.end(); })) {
        *code = 0;
        return E_ABORT;
    }
    auto it = find();
    *code = it->code;
    // Only the completion leaves the queue: if EC_COMPLETE stood between two other events, those
    // two stay in order and event_ stays signaled.
    events_.erase(it);
    if (events_.empty()) ResetEvent(event_);
    return S_OK;
}

void EventQueue::SetFlags(LONG flags) {
    std::lock_guard<std::mutex> lock(mutex_);
    flags_ = flags;
    if (flags_ & AM_MEDIAEVENT_NONOTIFY) {
        events_.clear();
        ResetEvent(event_);
    }
}

LONG EventQueue::Flags() {
    std::lock_guard<std::mutex> lock(mutex_);
    return flags_;
}

void EventQueue::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
    ResetEvent(event_);
}

}  // namespace winport
