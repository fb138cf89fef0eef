// Shared by the component tests: a COM scope, a sink filter that records what
// reaches it, a graph holding a source and that sink, and the vtable slot of
// an interface method.
#pragma once

#include "components/component_classes.h"
#include "winport/filter_base.h"
#include "winport/filter_graph.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace component_test {

// The slot of a virtual method in its interface's table (Itanium C++ ABI:
// a pointer to a virtual member holds 1 + the slot's byte offset).
template <class Method>
int SlotOf(Method method) {
    uintptr_t raw = 0;
    static_assert(sizeof(method) >= sizeof(raw));
    std::memcpy(&raw, &method, sizeof(raw));
    return static_cast<int>((raw - 1) / sizeof(void*));
}

// COM initialised for the test's thread, the components registered, and
// every winport object given back at the end.
class ComTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        RegisterComponentClasses();
        live_before_ = winport::LiveObjectCount();
    }
    void TearDown() override {
        EXPECT_EQ(winport::LiveObjectCount(), live_before_) << "objects left alive";
        CoUninitialize();
    }

private:
    long live_before_ = 0;
};

// Accepts video of one subtype (any when GUID_NULL) and keeps a copy of
// every sample with the type it arrived under.
class RecordingSink : public winport::FilterBase {
public:
    explicit RecordingSink(GUID subtype = GUID_NULL) : FilterBase(GUID_NULL), subtype_(subtype) {
        AddPin(std::make_unique<In>(this));
    }
    struct Sample {
        std::vector<BYTE> bytes;
        winport::MediaType type;
    };
    std::vector<Sample> Samples() {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_;
    }
    HRESULT answer = S_OK;  // what Receive answers
    bool keeps = true;      // false: samples are taken and dropped
    bool holds = false;     // true: keeps a reference to every sample until ReleaseHeld
    void ReleaseHeld() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.clear();
    }

private:
    struct In : winport::InputPin {
        explicit In(RecordingSink* sink) : InputPin(sink, L"In"), owner(sink) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE& t) override {
            return t.majortype == MEDIATYPE_Video && (owner->subtype_ == GUID_NULL || t.subtype == owner->subtype_)
                       ? S_OK
                       : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT OnReceive(IMediaSample* s) override {
            if (owner->holds) {
                std::lock_guard<std::mutex> lock(owner->mutex_);
                owner->held_.emplace_back(s);
            }
            if (!owner->keeps) return owner->answer;
            BYTE* data = nullptr;
            s->GetPointer(&data);
            Sample copy{std::vector<BYTE>(data, data + s->GetActualDataLength()), ConnectedType()};
            AM_MEDIA_TYPE* changed = nullptr;
            if (s->GetMediaType(&changed) == S_OK && changed) {
                copy.type = winport::MediaType(*changed);
                winport::DestroyMediaType(changed);
            }
            std::lock_guard<std::mutex> lock(owner->mutex_);
            owner->samples_.push_back(std::move(copy));
            return owner->answer;
        }
        RecordingSink* owner;
    };
    GUID subtype_;
    std::mutex mutex_;
    std::vector<Sample> samples_;
    std::vector<winport::ComPtr<IMediaSample>> held_;
};

inline winport::ComPtr<IPin> PinNamed(IBaseFilter* filter, const wchar_t* name) {
    winport::ComPtr<IPin> pin;
    filter->FindPin(name, pin.Receive());
    return pin;
}

inline winport::ComPtr<IGraphBuilder> NewGraph() {
    winport::ComPtr<IGraphBuilder> graph;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                     reinterpret_cast<void**>(graph.Receive()));
    return graph;
}

inline winport::ComPtr<IMediaControl> ControlOf(IGraphBuilder* graph) {
    return winport::QueryAs<IMediaControl>(graph);
}

// Removes every filter so that the graph lets go of them.
inline void EmptyGraph(IGraphBuilder* graph) {
    winport::ComPtr<IMediaControl> control = ControlOf(graph);
    if (control) control->Stop();
    winport::ComPtr<IEnumFilters> filters;
    std::vector<winport::ComPtr<IBaseFilter>> all;
    if (SUCCEEDED(graph->EnumFilters(filters.Receive()))) {
        IBaseFilter* f = nullptr;
        while (filters->Next(1, &f, nullptr) == S_OK) all.push_back(winport::ComPtr<IBaseFilter>::Adopt(f));
    }
    for (auto& f : all) graph->RemoveFilter(f.Get());
}

}  // namespace component_test
