// Output pins of source filters that push samples on a streaming thread of
// their own while the filter runs.
//
// A source filter derives from FilterBase and gives it PushPin-derived pins:
//
//   class Pin : public winport::PushPin {
//       HRESULT CheckMediaType(const AM_MEDIA_TYPE&) override;   // what it can produce
//       HRESULT GetMediaType(int i, AM_MEDIA_TYPE*) override;    // what it offers
//       REFERENCE_TIME SampleInterval() override;                // pacing
//       HRESULT FillSample(IMediaSample* s, int64_t n) override; // data of sample n
//       LONG NextSampleBytes() override;                          // optional: varying sizes
//   };
//
// Pacing is by real time (the steady clock), not by the replaceable winport
// clock: a live device produces at its rate whatever a test does with time.
// A sample that is late by more than one interval is not caught up: the next
// one follows the current time, as a camera drops frames it could not send.
//
// Stopping or pausing the filter joins the thread, so afterwards no sample of
// this pin is in flight. A stop made on the streaming thread itself (from
// inside a downstream callback) cannot join it: the thread ends after the
// sample it is delivering, without touching the pin again, and the next start,
// stop or destruction on another thread joins it. A start on that thread
// begins a new one.
#pragma once

#include "winport/filter_base.h"

#include <condition_variable>
#include <memory>
#include <thread>

namespace winport {

class PushPin : public OutputPin {
public:
    // FillSample's answer when there is no sample this time.
    static constexpr HRESULT kSkipSample = 0x00040F01;

    PushPin(FilterBase* filter, const wchar_t* name);
    ~PushPin() override;

    HRESULT StartStreaming(REFERENCE_TIME start) override;
    void StopStreaming() override;

protected:
    // Time from one sample to the next, in 100 ns units; read at each start.
    virtual REFERENCE_TIME SampleInterval() = 0;
    // Fills sample n (counted from 0 since the filter first ran): its data,
    // actual length and times. S_OK delivers it; kSkipSample delivers nothing
    // this time (n is offered again at the next interval); S_FALSE ends the
    // stream (end of stream goes downstream); a failure ends it with
    // EC_ERRORABORT, except HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED): the
    // device is gone (the pin has posted EC_DEVICE_LOST) and the stream just stops.
    virtual HRESULT FillSample(IMediaSample* sample, int64_t index) = 0;
    // Bytes the next sample needs, asked before each buffer is taken: when
    // more than the buffers hold, they are made anew at that size (a source
    // whose picture grew). 0, the default, keeps them.
    virtual LONG NextSampleBytes() { return 0; }

private:
    // Shared with the streaming thread, which may outlive the pin after a
    // stop from inside itself: each start and stop begins a new generation,
    // and a thread streams only while the generation is its own.
    struct Control {
        std::mutex mutex;
        std::condition_variable wake;
        uint64_t generation = 0;
        // Waits until the deadline; false once the generation has moved on.
        bool WaitUntil(uint64_t mine, std::chrono::steady_clock::time_point deadline);
        bool Current(uint64_t mine);
    };

    void StreamingLoop(std::shared_ptr<Control> control, uint64_t mine);
    // Remakes the buffers when they hold fewer than `bytes`. When the
    // allocator refuses (a sample still held downstream) the old ones stay,
    // and the source finds its picture does not fit. False once the
    // generation is no longer `mine`: the pin is stopping.
    bool GrowBuffers(Control& control, uint64_t mine, LONG bytes);
    // Joins a thread that was stopped from inside itself, unless called on it.
    void JoinStopped();

    std::shared_ptr<Control> control_ = std::make_shared<Control>();
    std::mutex thread_mutex_;
    std::thread thread_;
    std::thread stopped_;  // stopped from inside itself, not joined yet
    int64_t next_index_ = 0;
};

}  // namespace winport
