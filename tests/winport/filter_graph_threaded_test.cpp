// The graph manager and the base classes that components build on: a push
// source and a transform filter written the way a component would be.
#include "tests/winport/test_filters.h"
#include "winport/filter_graph.h"
#include "winport/null_renderer.h"
#include "winport/push_source.h"
#include "winport/sample_grabber.h"
#include "winport/sim/faults.h"
#include "winport/transform_filter.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using testing_filters::RecordingCallback;
using testing_filters::TestFilter;
using winport::ComPtr;

constexpr GUID kBytesSubtype = {0x6279746E, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}};

// The one format the sources here offer. Its sample size of 16 matches the samples of
// CountingSource and the first one of GrowingSource.
winport::MediaType BytesType() {
    winport::MediaType mt;
    mt.Get().majortype = MEDIATYPE_Video;
    mt.Get().subtype = kBytesSubtype;
    mt.Get().lSampleSize = 16;
    return mt;
}

// Pushes `count` samples of 16 bytes, sample n filled with n, 1 ms apart; then ends the stream.
class CountingSource : public winport::FilterBase {
public:
    explicit CountingSource(int count) : FilterBase(GUID_NULL) { AddPin(std::make_unique<Pin>(this, count)); }

private:
    // The stream is driven by the base class, which asks for the type, the interval and then
    // sample after sample, with n counting from 0.
    struct Pin : winport::PushPin {
        Pin(FilterBase* f, int n) : PushPin(f, L"Out"), count(n) {}
        // S_OK is the only answer that accepts a type; S_FALSE turns it down although it is a
        // success code.
        HRESULT CheckMediaType(const AM_MEDIA_TYPE& t) override { return t.subtype == kBytesSubtype ? S_OK : S_FALSE; }
        HRESULT GetMediaType(int i, AM_MEDIA_TYPE* t) override {
            // One type is offered, at index 0; the next index ends the enumeration.
            return i == 0 ? winport::CopyMediaType(t, BytesType().Get()) : VFW_S_NO_MORE_ITEMS;
        }
        // Reference time counts in units of 100 ns, so 10000 is 1 ms.
        REFERENCE_TIME SampleInterval() override { return 10000; }
        HRESULT FillSample(IMediaSample* s, int64_t n) override {
            // S_FALSE ends the stream. With a count of 5, samples 0 to 4 are delivered and the
            // call with n = 5 finishes it without touching the buffer.
            if (n == count) return S_FALSE;
            BYTE* p = nullptr;
            s->GetPointer(&p);
            std::memset(p, static_cast<int>(n), 16);
            return s->SetActualDataLength(16);
        }
        int count;
    };
};

// Like CountingSource, but sample n has 16 x (n + 1) bytes, more than the
// buffers of the connection hold, and the first offer of each odd n is skipped.
class GrowingSource : public winport::FilterBase {
public:
    explicit GrowingSource(int count) : FilterBase(GUID_NULL) { AddPin(std::make_unique<Pin>(this, count)); }

private:
    struct Pin : winport::PushPin {
        Pin(FilterBase* f, int n) : PushPin(f, L"Out"), count(n) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE& t) override { return t.subtype == kBytesSubtype ? S_OK : S_FALSE; }
        HRESULT GetMediaType(int i, AM_MEDIA_TYPE* t) override {
            return i == 0 ? winport::CopyMediaType(t, BytesType().Get()) : VFW_S_NO_MORE_ITEMS;
        }
        REFERENCE_TIME SampleInterval() override { return 10000; }
        // Announces the size of the coming sample before FillSample sees its buffer. No index is
        // passed in, so the number of samples filled so far stands in for it: 16 bytes at first,
        // 80 for the fifth.
        LONG NextSampleBytes() override { return LONG(16 * (offered + 1)); }
        HRESULT FillSample(IMediaSample* s, int64_t n) override {
            if (n == count) return S_FALSE;
            // Sample 1 arrives with skipped at 0, is noted and skipped; when the same n is offered
            // again skipped equals 1 and the sample is filled. Even samples go through at once.
            if (n % 2 == 1 && skipped < n) {
                skipped = n;
                return kSkipSample;
            }
            const LONG bytes = LONG(16 * (n + 1));
            // Fails the stream if the buffer was not enlarged to the announced size, before memset
            // could write past its end.
            if (s->GetSize() < bytes) return E_FAIL;
            BYTE* p = nullptr;
            s->GetPointer(&p);
            std::memset(p, static_cast<int>(n), size_t(bytes));
            // Counted only once a sample is filled. Counting a skipped offer too would make
            // NextSampleBytes announce the size of a later sample.
            ++offered;
            return s->SetActualDataLength(bytes);
        }
        int count;
        // Samples filled so far, and the last index that was skipped; 0 works as a start because
        // sample 0 is even and is not skipped.
        int64_t offered = 0, skipped = 0;
    };
};

// Turns every byte b into 255 - b.
class Inverter : public winport::TransformFilter {
public:
    Inverter() : TransformFilter(GUID_NULL) {}

protected:
    HRESULT CheckInputType(const AM_MEDIA_TYPE& in) override { return in.subtype == kBytesSubtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
    HRESULT GetOutputType(int i, const AM_MEDIA_TYPE& in, AM_MEDIA_TYPE* out) override {
        // The output type is a copy of the input type, which CheckTransform then insists on, so
        // both sides always agree on the sample size.
        return i == 0 ? winport::CopyMediaType(out, in) : VFW_S_NO_MORE_ITEMS;
    }
    HRESULT CheckTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) override {
        return winport::MediaTypesEqual(in, out) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The length comes from the data actually in the input sample, not from the size of its
    // buffer, and is passed on to the output. A byte of 4 becomes 251.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        BYTE *src = nullptr, *dst = nullptr;
        in->GetPointer(&src);
        out->GetPointer(&dst);
        LONG n = in->GetActualDataLength();
        for (LONG i = 0; i < n; ++i) dst[i] = static_cast<BYTE>(255 - src[i]);
        return out->SetActualDataLength(n);
    }
};

class FilterGraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        // Counted before the graph is created, so the graph itself must be gone again by TearDown.
        objects_ = winport::LiveObjectCount();
        graph_ = ComPtr<winport::FilterGraph>::Adopt(new winport::FilterGraph);
    }
    void TearDown() override {
        // Results still waiting to be injected are dropped first, so that they cannot disturb the
        // release of the graph.
        winport::sim::ClearFaults();
        graph_.Reset();
        EXPECT_EQ(winport::LiveObjectCount(), objects_) << "the graph let every filter go";
        CoUninitialize();
    }
    // Gives the creation reference up once the graph holds its own, which leaves the graph as the
    // owner. The returned pointer is therefore good only as long as the filter stays in the graph.
    template <class F>
    F* Add(F* filter, const wchar_t* name) {
        EXPECT_TRUE(SUCCEEDED(graph_->AddFilter(filter, name)));
        filter->Release();
        return filter;
    }
    // Pins are numbered in the order they were added: a source has its output at 0, while the
    // transform and the grabber have input 0 and output 1.
    static IPin* Pin(winport::FilterBase* f, int i) { return f->PinAt(i); }

    long objects_ = 0;
    ComPtr<winport::FilterGraph> graph_;
};

TEST_F(FilterGraphTest, SourceThroughTransformToExistingRendererEndsWithCompletion) {
    auto* source = Add(new CountingSource(5), L"Source");
    auto* inverter = Add(new Inverter, L"Inverter");
    auto* grabber = Add(new winport::SampleGrabber, L"Sample Grabber");
    auto* renderer = Add(new winport::NullRenderer, L"Null Renderer");
    RecordingCallback callback;
    ASSERT_EQ(grabber->SetCallback(&callback, 0), S_OK);

    ASSERT_EQ(graph_->Connect(Pin(source, 0), Pin(inverter, 0)), S_OK);
    ASSERT_EQ(graph_->Connect(Pin(inverter, 1), Pin(grabber, 0)), S_OK);
    // The flag restricts rendering to renderers already in the graph, so the stream has to end in
    // the Null Renderer added above.
    ASSERT_EQ(graph_->RenderEx(Pin(grabber, 1), AM_RENDEREX_RENDERTOEXISTINGRENDERERS, nullptr), S_OK);
    EXPECT_TRUE(renderer->PinAt(0)->IsConnected());

    ASSERT_EQ(graph_->Run(), S_OK);
    LONG code = 0;
    // Completion is reported after the end of stream has passed through to the renderer, so by
    // then the counts below are final. The 10 seconds are only an upper bound.
    ASSERT_EQ(graph_->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(callback.calls, 5);
    EXPECT_EQ(renderer->SamplesRendered(), 5);
    // The last sample is n = 4, inverted to 251 in all 16 bytes.
    EXPECT_EQ(callback.Last(), std::vector<BYTE>(16, 255 - 4));
    ASSERT_EQ(graph_->Stop(), S_OK);
}

TEST_F(FilterGraphTest, PushSourceSamplesGrowPastTheirBuffersAndSkippedOnesComeAgain) {
    auto* source = Add(new GrowingSource(5), L"Source");
    auto* grabber = Add(new winport::SampleGrabber, L"Sample Grabber");
    RecordingCallback callback;
    ASSERT_EQ(grabber->SetCallback(&callback, 1), S_OK);
    ASSERT_EQ(graph_->Connect(Pin(source, 0), Pin(grabber, 0)), S_OK);
    ASSERT_EQ(graph_->Run(), S_OK);
    ASSERT_TRUE(callback.WaitFor(5));
    // Leaves time for a surplus sample to arrive, which would show up as a sixth length.
    Sleep(50);
    ASSERT_EQ(graph_->Stop(), S_OK);
    // Five lengths without gap or repeat show that samples 1 and 3 were skipped once and then
    // delivered in their place.
    EXPECT_EQ(callback.Lengths(), (std::vector<LONG>{16, 32, 48, 64, 80}));
    EXPECT_EQ(callback.Last(), std::vector<BYTE>(80, 4));
}

TEST_F(FilterGraphTest, RenderPrefersTheGraphsOwnRenderersAndRenderExTakesNoOther) {
    auto* source = Add(new TestFilter({PINDIR_OUTPUT}), L"Source");
    Add(new TestFilter({PINDIR_INPUT, PINDIR_OUTPUT}), L"Not a renderer");
    // The only other filter has an output pin as well, so it does not count as a renderer and the
    // call finds nothing to connect to.
    EXPECT_EQ(graph_->RenderEx(Pin(source, 0), AM_RENDEREX_RENDERTOEXISTINGRENDERERS, nullptr), VFW_E_CANNOT_RENDER);
    auto* sink = Add(new TestFilter({PINDIR_INPUT}), L"Sink");
    EXPECT_EQ(graph_->Render(Pin(source, 0)), S_OK);
    EXPECT_TRUE(sink->PinAt(0)->IsConnected());
    // With no renderer of its own left, video goes to the default video renderer.
    auto* other = Add(new TestFilter({PINDIR_OUTPUT}), L"Other source");
    EXPECT_EQ(graph_->Render(Pin(other, 0)), S_OK);
    IBaseFilter* renderer = nullptr;
    // The filter comes back with a reference of its own, which must be released or the object
    // count in TearDown is off.
    EXPECT_EQ(graph_->FindFilterByName(L"Video Renderer", &renderer), S_OK);
    if (renderer) renderer->Release();
}

TEST_F(FilterGraphTest, NamesAreMadeUniqueAndRemovalDisconnectsBothSides) {
    auto* a = Add(new TestFilter({PINDIR_OUTPUT}), L"Same");
    auto* b = new TestFilter({PINDIR_INPUT});
    // A success code: the filter is in the graph, under a changed name.
    EXPECT_EQ(graph_->AddFilter(b, L"Same"), VFW_S_DUPLICATE_NAME);
    b->Release();
    FILTER_INFO info{};
    ASSERT_EQ(b->QueryFilterInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"Same 0001");
    // QueryFilterInfo hands out a reference to the graph along with the name.
    info.pGraph->Release();
    EXPECT_EQ(graph_->AddFilter(a, L"Again"), E_INVALIDARG);

    ASSERT_EQ(graph_->Connect(Pin(a, 0), Pin(b, 0)), S_OK);
    EXPECT_EQ(graph_->Connect(Pin(a, 0), Pin(b, 0)), VFW_E_ALREADY_CONNECTED);
    // Keeps the filter alive across its removal, as the graph's reference is the only other one.
    a->AddRef();
    ASSERT_EQ(graph_->RemoveFilter(a), S_OK);
    EXPECT_FALSE(b->PinAt(0)->IsConnected());
    EXPECT_EQ(testing_filters::RefCount(a), 1u) << "only the test's reference is left";
    EXPECT_EQ(graph_->RemoveFilter(a), VFW_E_NOT_FOUND);
    a->Release();
}

TEST_F(FilterGraphTest, InjectedResultsReplaceStepsOrReportAfterTheWork) {
    auto* source = Add(new CountingSource(1000), L"Source");
    auto* renderer = Add(new winport::NullRenderer, L"Null Renderer");
    winport::sim::FailNext("IGraphBuilder::Connect", E_UNEXPECTED);
    EXPECT_EQ(graph_->Connect(Pin(source, 0), Pin(renderer, 0)), E_UNEXPECTED);
    EXPECT_FALSE(renderer->PinAt(0)->IsConnected()) << "a failing step does nothing";
    ASSERT_EQ(graph_->Connect(Pin(source, 0), Pin(renderer, 0)), S_OK);

    // The last argument makes the result hold for two calls; the third Run below is back to its
    // ordinary S_OK.
    winport::sim::FailNext("IMediaControl::Run", S_FALSE, 2);
    EXPECT_EQ(graph_->Run(), S_FALSE);
    OAFilterState state = State_Stopped;
    ASSERT_EQ(graph_->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running) << "a success code still does the work";
    EXPECT_EQ(graph_->Run(), S_FALSE);
    EXPECT_EQ(graph_->Run(), S_OK);
    // The fourth argument lets that many calls pass before the result is injected, so the first
    // stop works and the second fails.
    winport::sim::FailNext("IMediaControl::StopWhenReady", E_FAIL, 1, 1);
    EXPECT_EQ(graph_->StopWhenReady(), S_OK) << "skipped once";
    EXPECT_EQ(graph_->StopWhenReady(), E_FAIL);
}

}  // namespace
