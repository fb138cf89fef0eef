// A push source stopped from inside its own streaming thread, and sources
// whose buffers are all held downstream.
#include "tests/winport/test_filters.h"
#include "winport/push_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <thread>

namespace {

using winport::ComPtr;

constexpr GUID kTicksSubtype = {0x6B636974, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}};

winport::MediaType TicksType() {
    winport::MediaType mt;
    mt.Get().majortype = MEDIATYPE_Video;
    mt.Get().subtype = kTicksSubtype;
    mt.Get().lSampleSize = 8;
    return mt;
}

// Pushes 8-byte samples every millisecond, without end; onFill runs on the
// streaming thread before each sample is filled.
class TickSource : public winport::FilterBase {
public:
    TickSource() : FilterBase(GUID_NULL) { AddPin(std::make_unique<Pin>(this)); }
    std::function<void()> onFill = [] {};

private:
    struct Pin : winport::PushPin {
        explicit Pin(TickSource* f) : PushPin(f, L"Out"), owner(f) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE& t) override { return t.subtype == kTicksSubtype ? S_OK : S_FALSE; }
        HRESULT GetMediaType(int i, AM_MEDIA_TYPE* t) override {
            return i == 0 ? winport::CopyMediaType(t, TicksType().Get()) : VFW_S_NO_MORE_ITEMS;
        }
        REFERENCE_TIME SampleInterval() override { return 10000; }
        HRESULT FillSample(IMediaSample* s, int64_t) override {
            owner->onFill();
            return s->SetActualDataLength(8);
        }
        TickSource* owner;
    };
};

// Hands every sample to `onSample` on the delivering thread.
class CallbackSink : public winport::FilterBase {
public:
    explicit CallbackSink(std::function<HRESULT(IMediaSample*)> onSample)
        : FilterBase(GUID_NULL), on_sample_(std::move(onSample)) {
        AddPin(std::make_unique<In>(this));
    }

private:
    struct In : winport::InputPin {
        explicit In(CallbackSink* sink) : InputPin(sink, L"In"), owner(sink) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE& t) override {
            return t.subtype == kTicksSubtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT OnReceive(IMediaSample* s) override { return owner->on_sample_(s); }
        CallbackSink* owner;
    };
    std::function<HRESULT(IMediaSample*)> on_sample_;
};

class PushSourceTest : public ::testing::Test {
protected:
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override { CoUninitialize(); }
    // source -> sink, both running.
    static void ConnectAndRun(winport::FilterBase* source, winport::FilterBase* sink) {
        ASSERT_EQ(source->PinAt(0)->Connect(sink->PinAt(0), nullptr), S_OK);
        ASSERT_EQ(sink->Run(0), S_OK);
        ASSERT_EQ(source->Run(0), S_OK);
    }
    static void StopAndRelease(winport::FilterBase* source, winport::FilterBase* sink) {
        source->Stop();
        sink->Stop();
        source->PinAt(0)->Disconnect();
        sink->PinAt(0)->Disconnect();
        source->Release();
        sink->Release();
    }
};

// The source stops itself from inside a delivery and is released at once by
// another thread while that delivery is still returning.
TEST_F(PushSourceTest, SourceStoppedFromItsOwnThreadMayGoAtOnce) {
    const long objects = winport::LiveObjectCount();
    auto* source = new TickSource;  // one reference, the test's
    std::promise<void> stopped;
    bool first = true;
    CallbackSink* sink = nullptr;
    sink = new CallbackSink([&](IMediaSample*) {
        if (first) {
            first = false;
            source->Stop();
            sink->Stop();  // so that both can be disconnected at once
            stopped.set_value();
            // Still inside the delivery while the source goes.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return S_OK;
    });
    ConnectAndRun(source, sink);
    stopped.get_future().wait();
    source->PinAt(0)->Disconnect();
    sink->PinAt(0)->Disconnect();
    source->Release();  // the pin and its thread's state go once the delivery ends
    for (int i = 0; i < 1000 && winport::LiveObjectCount() != objects + 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(winport::LiveObjectCount(), objects + 1) << "only the sink is left";
    sink->Release();
}

// A stop from inside the streaming thread (while it fills a sample), then a
// start and a stop from the host: the old thread is joined, a new one streams.
TEST_F(PushSourceTest, NextOwnerJoinsAThreadStoppedFromInside) {
    auto* source = new TickSource;
    std::mutex mutex;
    std::condition_variable changed;
    int samples = 0;
    bool stopFromInside = true;
    source->onFill = [&] {
        if (stopFromInside) {
            stopFromInside = false;
            source->Stop();
        }
    };
    auto* sink = new CallbackSink([&](IMediaSample*) {
        std::lock_guard<std::mutex> lock(mutex);
        ++samples;
        changed.notify_all();
        return S_OK;
    });
    ConnectAndRun(source, sink);
    for (int i = 0; i < 500 && source->State() != State_Stopped; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(source->State(), State_Stopped);
    ASSERT_EQ(source->Run(0), S_OK);
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return samples >= 5; }))
            << "no new streaming thread after the restart";
    }
    StopAndRelease(source, sink);
}

// Every buffer held downstream: the allocator's wait ends with VFW_E_TIMEOUT
// instead of blocking, and the source streams again once one comes back.
TEST_F(PushSourceTest, HeldBuffersTimeTheWaitOutAndStreamingGoesOn) {
    ComPtr<IMemAllocator> allocator = ComPtr<IMemAllocator>::Adopt(new winport::MemAllocator);
    ALLOCATOR_PROPERTIES request{1, 16, 1, 0}, actual{};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* held = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
    IMediaSample* more[2] = {};
    auto waiting = std::async(std::launch::async, [&] {
        return std::pair{allocator->GetBuffer(&more[0], nullptr, nullptr, AM_GBF_NOWAIT),
                         allocator->GetBuffer(&more[1], nullptr, nullptr, 0)};
    });
    const bool bounded = waiting.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    held->Release();  // lets an unbounded wait end
    EXPECT_TRUE(bounded) << "the wait has no bound";
    EXPECT_EQ(waiting.get(), std::pair(VFW_E_TIMEOUT, VFW_E_TIMEOUT));
    for (IMediaSample* sample : more)
        if (sample) sample->Release();

    // A source whose sink keeps the one sample for a while keeps streaming.
    auto* source = new TickSource;
    std::mutex mutex;
    std::condition_variable changed;
    int samples = 0;
    ComPtr<IMediaSample> kept;
    auto* sink = new CallbackSink([&](IMediaSample* s) {
        std::lock_guard<std::mutex> lock(mutex);
        if (++samples == 1) kept = ComPtr<IMediaSample>(s);
        changed.notify_all();
        return S_OK;
    });
    ConnectAndRun(source, sink);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return samples >= 1; }));  // more may follow at once
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // past one timed-out wait
    {
        std::lock_guard<std::mutex> lock(mutex);
        kept.Reset();
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return samples >= 3; }));
    }
    StopAndRelease(source, sink);
}

}  // namespace
