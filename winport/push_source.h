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
// this pin is in flight. A state change made on the streaming thread itself
// (from inside a downstream callback) cannot join it: the thread then ends
// after the sample it is delivering.
#pragma once

#include "winport/filter_base.h"

#include <condition_variable>
#include <thread>

namespace winport {

class PushPin : public OutputPin {
public:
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
    static constexpr HRESULT kSkipSample = 0x00040F01;
    // Bytes the next sample needs, asked before each buffer is taken: when
    // more than the buffers hold, they are made anew at that size (a source
    // whose picture grew). 0, the default, keeps them.
    virtual LONG NextSampleBytes() { return 0; }

private:
    void StreamingLoop();
    // Waits until the deadline or a stop request; false when asked to stop.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);
    // Remakes the buffers when they hold fewer than `bytes`. When the
    // allocator refuses (a sample still held downstream) the old ones stay,
    // and the source finds its picture does not fit. False when stopping.
    bool GrowBuffers(LONG bytes);

    std::mutex thread_mutex_;
    std::condition_variable wake_;
    bool stop_requested_ = false;
    std::thread thread_;
    int64_t next_index_ = 0;
};

}  // namespace winport
