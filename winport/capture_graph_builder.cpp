/*
 * Finds pins and interfaces on a filter by direction, category and media type, and joins filters
 * into a stream through the graph it was given. SetFiltergraph must come before RenderStream,
 * which uses FindPin to pick free pins and leaves the connecting to the graph. PinCategory and
 * PinCarries do the matching for both FindPin and FindInterface.
 */
#include "winport/capture_graph_builder.h"

#include "winport/filter_graph.h"
#include "winport/media_type.h"
#include "winport/sim/faults.h"

namespace winport {

GUID PinCategory(IPin* pin) {
    GUID category = GUID_NULL;
    ComPtr<IKsPropertySet> props = QueryAs<IKsPropertySet>(pin);
    DWORD returned = 0;
    if (props && SUCCEEDED(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                                      sizeof(category), &returned)))
        return category;
    return GUID_NULL;
}

bool PinCarries(IPin* pin, const GUID& majorType) {
    AM_MEDIA_TYPE connected{};
    // A connected pin is judged by its connection's type alone. One that offers audio and video
    // but is connected with video does not match audio here.
    if (SUCCEEDED(pin->ConnectionMediaType(&connected))) {
        bool match = connected.majortype == majorType;
        // The connection's type is a copy that holds its own format block, so it must be cleared,
        // and only after the comparison has read it.
        ClearMediaType(&connected);
        return match;
    }
    ComPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(types.Receive())) || !types) return false;
    AM_MEDIA_TYPE* mt = nullptr;
    bool found = false;
    while (!found && types->Next(1, &mt, nullptr) == S_OK) {
        found = mt->majortype == majorType;
        // Next hands over ownership of the type, so it is freed whether or not it matched.
        DestroyMediaType(mt);
    }
    return found;
}

void* CaptureGraphBuilder::GetInterface(REFIID iid) {
    // COM identity requires the same IUnknown pointer on every query, so the cast names one fixed
    // base.
    if (iid == IID_IUnknown) return static_cast<ICaptureGraphBuilder2*>(this);
    return OfferInterface<ICaptureGraphBuilder2>(this, iid);
}

HRESULT CaptureGraphBuilder::SetFiltergraph(IGraphBuilder* graph) {
    if (!graph) return E_POINTER;
    HRESULT injected = sim::InjectedResult("ICaptureGraphBuilder2::SetFiltergraph");
    if (FAILED(injected)) return injected;
    // The graph can be set once; a second call fails and the first graph stays.
    if (graph_) return E_UNEXPECTED;
    graph_ = graph;
    return sim::StepResult(injected, S_OK);
}

HRESULT CaptureGraphBuilder::GetFiltergraph(IGraphBuilder** graph) {
    if (!graph) return E_POINTER;
    *graph = ComPtr<IGraphBuilder>(graph_).Detach();
    return *graph ? S_OK : E_UNEXPECTED;
}

HRESULT CaptureGraphBuilder::SetOutputFileName(const GUID*, LPCOLESTR, IBaseFilter**, IFileSinkFilter**) {
    return E_NOTIMPL;
}

HRESULT CaptureGraphBuilder::FindPin(IUnknown* source, PIN_DIRECTION direction, const GUID* category,
                                     const GUID* type, BOOL unconnected, int index, IPin** pin) {
    if (!source || !pin) return E_POINTER;
    *pin = nullptr;
    ComPtr<IBaseFilter> filter = QueryAs<IBaseFilter>(source);
    if (!filter) return E_INVALIDARG;
    for (auto& candidate : PinsOf(filter.Get())) {
        if (DirectionOf(candidate.Get()) != direction) continue;
        if (category && PinCategory(candidate.Get()) != *category) continue;
        if (type && !PinCarries(candidate.Get(), *type)) continue;
        if (unconnected && IsPinConnected(candidate.Get())) continue;
        // Only pins that passed the tests above are counted, so index 1 means the second match and
        // not the filter's second pin. A negative index finds nothing.
        if (index-- == 0) {
            *pin = candidate.Detach();
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT CaptureGraphBuilder::FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid,
                                           void** object) {
    if (!filter || !object) return E_POINTER;
    *object = nullptr;
    HRESULT injected = sim::InjectedResult("ICaptureGraphBuilder2::FindInterface");
    if (FAILED(injected)) return injected;
    // The filter itself is asked only when neither category nor type narrows the search; otherwise
    // the interface must come from a matching pin.
    if (!category && !type && SUCCEEDED(filter->QueryInterface(iid, object))) return sim::StepResult(injected, S_OK);
    for (auto& pin : PinsOf(filter)) {
        if (category && PinCategory(pin.Get()) != *category) continue;
        if (type && !PinCarries(pin.Get(), *type)) continue;
        if (SUCCEEDED(pin->QueryInterface(iid, object))) return sim::StepResult(injected, S_OK);
    }
    return E_NOINTERFACE;
}

HRESULT CaptureGraphBuilder::RenderStream(const GUID* category, const GUID* type, IUnknown* source,
                                          IBaseFilter* intermediate, IBaseFilter* sink) {
    if (!source) return E_POINTER;
    HRESULT injected = sim::InjectedResult("ICaptureGraphBuilder2::RenderStream");
    if (FAILED(injected)) return injected;
    if (!graph_) return E_UNEXPECTED;

    ComPtr<IPin> out = QueryAs<IPin>(source);
    // A source that is itself a pin is used as it stands, and category and type are not checked.
    // For a filter, the first unconnected match is taken, so rendering the same source again moves
    // on to its next free pin.
    if (!out && FAILED(FindPin(source, PINDIR_OUTPUT, category, type, TRUE, 0, out.Receive()))) return E_FAIL;
    HRESULT hr = S_OK;
    if (intermediate) {
        ComPtr<IPin> in;
        if (FAILED(FindPin(intermediate, PINDIR_INPUT, nullptr, nullptr, TRUE, 0, in.Receive()))) return E_FAIL;
        hr = graph_->Connect(out.Get(), in.Get());
        if (FAILED(hr)) return hr;
        // From here on the stream continues from the intermediate filter's output. Its input is
        // connected first because a transform filter commonly derives its output types from its
        // input. A failure after this point leaves that first connection in place.
        if (FAILED(FindPin(intermediate, PINDIR_OUTPUT, nullptr, nullptr, TRUE, 0, out.Receive()))) return E_FAIL;
    }
    if (sink) {
        ComPtr<IPin> in;
        if (FAILED(FindPin(sink, PINDIR_INPUT, nullptr, nullptr, TRUE, 0, in.Receive()))) return E_FAIL;
        hr = graph_->Connect(out.Get(), in.Get());
    } else {
        // With no sink given, the graph chooses the filters that finish the stream.
        hr = graph_->Render(out.Get());
    }
    return sim::StepResult(injected, hr);
}

HRESULT CaptureGraphBuilder::ControlStream(const GUID*, const GUID*, IBaseFilter*, REFERENCE_TIME*, REFERENCE_TIME*,
                                           WORD, WORD) {
    return E_NOTIMPL;
}
HRESULT CaptureGraphBuilder::AllocCapFile(LPCOLESTR, DWORDLONG) { return E_NOTIMPL; }
HRESULT CaptureGraphBuilder::CopyCaptureFile(LPOLESTR, LPOLESTR, int, IAMCopyCaptureFileProgress*) { return E_NOTIMPL; }

}  // namespace winport
