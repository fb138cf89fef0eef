/*
 * Builds and runs a graph of filters: adds them under unique names, connects their pins, shares
 * one clock among them and moves them together between stopped, paused and running. A connection
 * is tried directly first and then through one registered converter; rendering tries the renderers
 * already present before it creates a registered default one. Public calls ask the sim hooks for
 * an injected failure, take the graph's mutex and hand over to private helpers that expect it
 * held. The mutex is recursive because helpers such as Insert and SetDefaultSyncSource lock it
 * again. Run and Pause choose a clock first if none was set, and events go to a separate queue
 * that filters reach through Notify.
 */
#include "winport/filter_graph.h"

#include "winport/devenum.h"
#include "winport/enumerators.h"
#include "winport/reference_clock.h"
#include "winport/sim/faults.h"

#include <algorithm>

namespace winport {
namespace {

// A filter class the graph may create by itself. The major type matters for default renderers
// only; converters carry GUID_NULL and are tried whatever the type.
struct ClassEntry {
    GUID major;
    CLSID clsid;
    std::wstring name;
};

std::mutex g_lists_mutex;
// The list is allocated once and never destroyed, so it stays usable while other static objects
// are torn down. Hold g_lists_mutex to read or change it.
std::vector<ClassEntry>& Converters() {
    static auto* list = new std::vector<ClassEntry>;
    return *list;
}
std::vector<ClassEntry>& DefaultRenderers() {
    static auto* list = new std::vector<ClassEntry>;
    return *list;
}

// Callers walk a copy because creating and connecting filters runs foreign code. With the lock
// still held, a registration made from there would block on this non-recursive mutex.
std::vector<ClassEntry> Snapshot(std::vector<ClassEntry>& list) {
    std::lock_guard<std::mutex> lock(g_lists_mutex);
    return list;
}

// A renderer here is a filter without output pins. One with no pins at all passes too, and then
// simply offers RenderPin nothing to connect.
bool IsRenderer(IBaseFilter* filter) {
    for (auto& pin : PinsOf(filter))
        if (DirectionOf(pin.Get()) == PINDIR_OUTPUT) return false;
    return true;
}

ComPtr<IPin> FirstFreePin(IBaseFilter* filter, PIN_DIRECTION direction) {
    for (auto& pin : PinsOf(filter))
        if (DirectionOf(pin.Get()) == direction && !IsPinConnected(pin.Get())) return pin;
    return {};
}

}  // namespace

// Registration order is the order in which ConnectIntelligently tries converters, so register the
// preferred one first. Duplicates are not filtered out.
void RegisterConverter(REFCLSID clsid, const wchar_t* name) {
    std::lock_guard<std::mutex> lock(g_lists_mutex);
    Converters().push_back({GUID_NULL, clsid, name});
}

void RegisterDefaultRenderer(const GUID& majorType, REFCLSID clsid, const wchar_t* name) {
    std::lock_guard<std::mutex> lock(g_lists_mutex);
    DefaultRenderers().push_back({majorType, clsid, name});
}

// Gives an empty list for a null filter or a failed enumeration, so callers can loop without a
// check. Each pin arrives already referenced from Next and is adopted, not referenced again.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> e;
    if (!filter || FAILED(filter->EnumPins(e.Receive())) || !e) return pins;
    IPin* pin = nullptr;
    while (e->Next(1, &pin, nullptr) == S_OK) pins.push_back(ComPtr<IPin>::Adopt(pin));
    return pins;
}

// QueryPinInfo hands out the filter with a reference; adopting it here keeps that reference from
// leaking. Empty when the pin is null or the query fails.
ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
    PIN_INFO info{};
    if (!pin || FAILED(pin->QueryPinInfo(&info))) return {};
    return ComPtr<IBaseFilter>::Adopt(info.pFilter);
}

// The pin must not be null. A pin that fails to answer counts as an input.
PIN_DIRECTION DirectionOf(IPin* pin) {
    PIN_DIRECTION direction = PINDIR_INPUT;
    pin->QueryDirection(&direction);
    return direction;
}

bool IsPinConnected(IPin* pin) {
    ComPtr<IPin> peer;
    return SUCCEEDED(pin->ConnectedTo(peer.Receive())) && peer;
}

// ---- the graph ----------------------------------------------------------------

FilterGraph::FilterGraph() = default;
FilterGraph::~FilterGraph() = default;

void* FilterGraph::GetInterface(REFIID iid) {
    // IUnknown is always answered through the same base: COM compares these pointers to tell
    // whether two interfaces belong to one object, and the class inherits IUnknown by several
    // paths.
    if (iid == IID_IUnknown) return static_cast<IFilterGraph2*>(this);
    if (void* p = OfferInterface<IFilterGraph2>(this, iid)) return p;
    if (void* p = OfferInterface<IMediaControl>(this, iid)) return p;
    if (void* p = OfferInterface<IMediaEventEx>(this, iid)) return p;
    if (void* p = OfferInterface<IMediaFilter>(this, iid)) return p;
    return OfferInterface<IMediaEventSink>(this, iid);
}

// Takes the graph apart before destruction. The filters are stopped as a group first, then
// detached from the last added to the first; DetachFilter erases the entry, which is what ends the
// loop.
void FilterGraph::OnFinalRelease() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    StopFilters();
    while (!filters_.empty()) {
        ComPtr<IBaseFilter> filter = filters_.back().filter;
        DetachFilter(filter.Get());
    }
}

bool FilterGraph::Contains(IBaseFilter* filter) {
    for (auto& e : filters_)
        if (e.filter.Get() == filter) return true;
    return false;
}

bool FilterGraph::PinInGraph(IPin* pin) {
    ComPtr<IBaseFilter> owner = OwnerOf(pin);
    return owner && Contains(owner.Get());
}

// Orders the filters so that each comes after those its output pins feed. Pausing in this order
// means a receiver has left the stopped state, in which it refuses samples, before its source
// starts to deliver. For source, transform, renderer added in that order, the first pass places
// only the renderer, the second the transform and the third the source.
std::vector<ComPtr<IBaseFilter>> FilterGraph::DownstreamFirst() {
    std::vector<ComPtr<IBaseFilter>> pending, ordered;
    for (auto& e : filters_) pending.push_back(e.filter);
    auto placed = [&](IBaseFilter* f) {
        return std::any_of(ordered.begin(), ordered.end(), [f](const ComPtr<IBaseFilter>& o) { return o.Get() == f; });
    };
    while (!pending.empty()) {
        size_t before = pending.size();
        for (auto it = pending.begin(); it != pending.end();) {
            bool ready = true;
            for (auto& pin : PinsOf(it->Get())) {
                if (DirectionOf(pin.Get()) != PINDIR_OUTPUT) continue;
                ComPtr<IPin> peer;
                if (FAILED(pin->ConnectedTo(peer.Receive())) || !peer) continue;
                ComPtr<IBaseFilter> next = OwnerOf(peer.Get());
                // Peers outside this graph are ignored; they could never be placed and would hold
                // the filter back for good.
                if (next && Contains(next.Get()) && !placed(next.Get())) ready = false;
            }
            if (ready) {
                ordered.push_back(*it);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        // A pass that places nothing means the remaining filters wait on each other in a loop, and
        // further passes would never end.
        if (pending.size() == before) {  // not a tree: take the rest as they stand
            ordered.insert(ordered.end(), pending.begin(), pending.end());
            break;
        }
    }
    return ordered;
}

HRESULT FilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
    if (!filter) return E_POINTER;
    HRESULT injected = sim::InjectedResult("IFilterGraph::AddFilter");
    if (FAILED(injected)) return injected;
    // Insert is kept apart so that converters and default renderers added by the graph itself do
    // not trigger the failure injected for AddFilter.
    return sim::StepResult(injected, Insert(filter, name));
}

// Adds a filter under a name no other entry has. If "Camera" is taken the new one becomes "Camera
// 0001", and if that is taken too, "Camera 0002". VFW_S_DUPLICATE_NAME reports the change and is a
// success code, so test the result with FAILED, not against S_OK.
HRESULT FilterGraph::Insert(IBaseFilter* filter, LPCWSTR name) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (Contains(filter)) return E_INVALIDARG;
    std::wstring base = name ? name : L"";
    std::wstring unique = base;
    HRESULT hr = S_OK;
    for (int n = 1; std::any_of(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.name == unique; }); ++n) {
        wchar_t suffix[8];
        swprintf(suffix, 8, L" %04d", n);
        unique = base + suffix;
        hr = VFW_S_DUPLICATE_NAME;
    }
    // The filter joins before it is recorded, so a refusal leaves the list as it was.
    HRESULT joined = filter->JoinFilterGraph(static_cast<IFilterGraph2*>(this), unique.c_str());
    if (FAILED(joined)) return joined;
    filters_.push_back({ComPtr<IBaseFilter>(filter), unique});
    // A filter added after the clock was chosen would otherwise miss it, since DistributeClock
    // reaches only those present at the time.
    if (clock_) filter->SetSyncSource(clock_.Get());
    return hr;
}

// Undoes Insert and every connection of the filter. It is also the rollback for failed attempts in
// ConnectThrough and RenderPin, where some pins may be connected already. Call it with the mutex
// held.
void FilterGraph::DetachFilter(IBaseFilter* filter) {
    // Erasing the entry below may drop the graph's reference while the filter is still in use
    // here.
    ComPtr<IBaseFilter> keep(filter);
    // Stopping comes first because DirectShow pins may refuse to disconnect while their filter is
    // active.
    filter->Stop();
    for (auto& pin : PinsOf(filter)) {
        ComPtr<IPin> peer;
        if (SUCCEEDED(pin->ConnectedTo(peer.Receive())) && peer) {
            // IPin::Disconnect breaks only its own side, so both ends are told. The local
            // reference keeps the peer valid in between.
            peer->Disconnect();
            pin->Disconnect();
        }
    }
    filter->JoinFilterGraph(nullptr, nullptr);
    filter->SetSyncSource(nullptr);
    filters_.erase(std::remove_if(filters_.begin(), filters_.end(), [filter](const Entry& e) { return e.filter.Get() == filter; }),
                   filters_.end());
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter* filter) {
    if (!filter) return E_POINTER;
    HRESULT injected = sim::InjectedResult("IFilterGraph::RemoveFilter");
    if (FAILED(injected)) return injected;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!Contains(filter)) return VFW_E_NOT_FOUND;
    DetachFilter(filter);
    return sim::StepResult(injected, S_OK);
}

HRESULT FilterGraph::EnumFilters(IEnumFilters** filters) {
    if (!filters) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The enumerator gets its own referenced copy, so later additions and removals neither disturb
    // it nor show up in it.
    std::vector<ComPtr<IBaseFilter>> list;
    for (auto& e : filters_) list.push_back(e.filter);
    *filters = new PointerEnumerator<IEnumFilters, IBaseFilter>(std::move(list));
    return S_OK;
}

// Matches the whole name, case included. A filter renamed by Insert is found only under its final
// name.
HRESULT FilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
    if (!name || !filter) return E_POINTER;
    *filter = nullptr;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& e : filters_) {
        if (e.name == name) {
            *filter = ComPtr<IBaseFilter>(e.filter).Detach();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

// Connects exactly these two pins, with no converter put in between. A null type leaves the choice
// to the pins.
HRESULT FilterGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) {
    if (!out || !in) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    if (!PinInGraph(out) || !PinInGraph(in)) return VFW_E_NOT_IN_GRAPH;
    return out->Connect(in, type);
}

HRESULT FilterGraph::Reconnect(IPin*) { return E_NOTIMPL; }

// Breaks one side only, as IPin::Disconnect does; the caller must also disconnect the pin at the
// other end.
HRESULT FilterGraph::Disconnect(IPin* pin) {
    if (!pin) return E_POINTER;
    HRESULT injected = sim::InjectedResult("IFilterGraph::Disconnect");
    if (FAILED(injected)) return injected;
    return sim::StepResult(injected, pin->Disconnect());
}

// Takes the first filter, in order of adding, that offers a clock, and falls back to a system
// clock.
HRESULT FilterGraph::SetDefaultSyncSource() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ComPtr<IReferenceClock> chosen;
    for (auto& e : filters_)
        if ((chosen = QueryAs<IReferenceClock>(e.filter.Get()))) break;
    if (!chosen) chosen = ComPtr<IReferenceClock>::Adopt(new SystemReferenceClock);
    clock_ = chosen;
    clock_chosen_ = true;
    DistributeClock();
    return S_OK;
}

// The flag is tested rather than the pointer: an application that set a null clock on purpose has
// made its choice, and the graph then runs without one.
void FilterGraph::ChooseDefaultClock() {
    if (!clock_chosen_) SetDefaultSyncSource();
}

void FilterGraph::DistributeClock() {
    for (auto& e : filters_) e.filter->SetSyncSource(clock_.Get());
}

// Tries out, converter, in as one step. The converter has to be in the graph before its pins are
// connected, so any later failure detaches it again, which also frees the out pin for the next
// attempt.
HRESULT FilterGraph::ConnectThrough(IPin* out, IPin* in, REFCLSID converter, const std::wstring& name) {
    ComPtr<IBaseFilter> filter;
    if (FAILED(CoCreateInstance(converter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(filter.Receive()))))
        return VFW_E_CANNOT_CONNECT;
    if (FAILED(Insert(filter.Get(), name.c_str()))) return VFW_E_CANNOT_CONNECT;
    ComPtr<IPin> convIn = FirstFreePin(filter.Get(), PINDIR_INPUT);
    if (convIn && SUCCEEDED(out->Connect(convIn.Get(), nullptr))) {
        // The output pin is connected second, because a converter usually knows what it can
        // produce only once its input type is agreed.
        ComPtr<IPin> convOut = FirstFreePin(filter.Get(), PINDIR_OUTPUT);
        if (convOut && SUCCEEDED(convOut->Connect(in, nullptr))) return S_OK;
    }
    DetachFilter(filter.Get());
    return VFW_E_CANNOT_CONNECT;
}

// Expects the mutex held and both pins free. At most one converter is inserted; chains of two are
// not tried.
HRESULT FilterGraph::ConnectIntelligently(IPin* out, IPin* in) {
    if (SUCCEEDED(out->Connect(in, nullptr))) return S_OK;
    for (const ClassEntry& c : Snapshot(Converters()))
        if (SUCCEEDED(ConnectThrough(out, in, c.clsid, c.name))) return S_OK;
    return VFW_E_CANNOT_CONNECT;
}

HRESULT FilterGraph::Connect(IPin* out, IPin* in) {
    if (!out || !in) return E_POINTER;
    HRESULT injected = sim::InjectedResult("IGraphBuilder::Connect");
    if (FAILED(injected)) return injected;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    if (!PinInGraph(out) || !PinInGraph(in)) return VFW_E_NOT_IN_GRAPH;
    if (DirectionOf(out) != PINDIR_OUTPUT || DirectionOf(in) != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
    if (IsPinConnected(out) || IsPinConnected(in)) return VFW_E_ALREADY_CONNECTED;
    return sim::StepResult(injected, ConnectIntelligently(out, in));
}

// Connects an output pin to some renderer. Free pins of renderers already in the graph come first,
// then, unless existingOnly is set, newly created default renderers. A renderer that cannot be
// connected is removed again before the next is tried.
HRESULT FilterGraph::RenderPin(IPin* out, bool existingOnly) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    if (!PinInGraph(out)) return VFW_E_NOT_IN_GRAPH;
    if (DirectionOf(out) != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
    if (IsPinConnected(out)) return VFW_E_ALREADY_CONNECTED;
    ComPtr<IBaseFilter> own = OwnerOf(out);
    // Collected before any attempt because ConnectIntelligently may insert and remove converters
    // in filters_, which would invalidate an iterator over it.
    std::vector<ComPtr<IBaseFilter>> candidates;
    for (auto& e : filters_)
        if (e.filter.Get() != own.Get() && IsRenderer(e.filter.Get())) candidates.push_back(e.filter);
    for (auto& renderer : candidates)
        for (auto& pin : PinsOf(renderer.Get()))
            if (!IsPinConnected(pin.Get()) && SUCCEEDED(ConnectIntelligently(out, pin.Get()))) return S_OK;
    if (existingOnly) return VFW_E_CANNOT_RENDER;

    // The major types the pin offers decide which default renderers are worth creating. If the pin
    // lists none, no renderer is created and the call ends in VFW_E_CANNOT_RENDER.
    std::vector<GUID> majors;
    ComPtr<IEnumMediaTypes> types;
    if (SUCCEEDED(out->EnumMediaTypes(types.Receive())) && types) {
        AM_MEDIA_TYPE* mt = nullptr;
        while (types->Next(1, &mt, nullptr) == S_OK) {
            majors.push_back(mt->majortype);
            // Next allocates each type for the caller, format block included; the major type is
            // copied out before it is freed.
            DestroyMediaType(mt);
        }
    }
    for (const ClassEntry& r : Snapshot(DefaultRenderers())) {
        if (std::find(majors.begin(), majors.end(), r.major) == majors.end()) continue;
        ComPtr<IBaseFilter> renderer;
        if (FAILED(CoCreateInstance(r.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    reinterpret_cast<void**>(renderer.Receive()))))
            continue;
        if (FAILED(Insert(renderer.Get(), r.name.c_str()))) continue;
        ComPtr<IPin> in = FirstFreePin(renderer.Get(), PINDIR_INPUT);
        if (in && SUCCEEDED(ConnectIntelligently(out, in.Get()))) return S_OK;
        DetachFilter(renderer.Get());
    }
    return VFW_E_CANNOT_RENDER;
}

HRESULT FilterGraph::Render(IPin* out) {
    if (!out) return E_POINTER;
    HRESULT injected = sim::InjectedResult("IGraphBuilder::Render");
    if (FAILED(injected)) return injected;
    return sim::StepResult(injected, RenderPin(out, false));
}

// Only the existing-renderers bit of the flags is looked at; other bits have no effect. The
// reserved pointer has to be null.
HRESULT FilterGraph::RenderEx(IPin* out, DWORD flags, DWORD* reserved) {
    if (!out) return E_POINTER;
    if (reserved) return E_INVALIDARG;
    HRESULT injected = sim::InjectedResult("IFilterGraph2::RenderEx");
    if (FAILED(injected)) return injected;
    return sim::StepResult(injected, RenderPin(out, (flags & AM_RENDEREX_RENDERTOEXISTINGRENDERERS) != 0));
}

HRESULT FilterGraph::RenderFile(LPCWSTR, LPCWSTR) { return E_NOTIMPL; }
HRESULT FilterGraph::AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) { return E_NOTIMPL; }
HRESULT FilterGraph::SetLogFile(DWORD_PTR) { return E_NOTIMPL; }
HRESULT FilterGraph::Abort() { return E_NOTIMPL; }
HRESULT FilterGraph::ShouldOperationContinue() { return E_NOTIMPL; }

// Creates the filter a moniker stands for and adds it. The result of AddFilter is passed on, so
// VFW_S_DUPLICATE_NAME can reach the caller along with a valid filter. If adding fails, the output
// stays null and the bound filter is released.
HRESULT FilterGraph::AddSourceFilterForMoniker(IMoniker* moniker, IBindCtx* context, LPCWSTR name,
                                               IBaseFilter** filter) {
    if (!moniker || !filter) return E_POINTER;
    *filter = nullptr;
    ComPtr<IBaseFilter> bound;
    HRESULT hr = moniker->BindToObject(context, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(bound.Receive()));
    if (FAILED(hr)) return hr;
    hr = AddFilter(bound.Get(), name);
    if (FAILED(hr)) return hr;
    *filter = bound.Detach();
    return hr;
}

HRESULT FilterGraph::ReconnectEx(IPin*, const AM_MEDIA_TYPE*) { return E_NOTIMPL; }

// Zero tells IDispatch callers that there is no type information; the other dispatch methods are
// not implemented either.
HRESULT FilterGraph::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}
HRESULT FilterGraph::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT FilterGraph::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT FilterGraph::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) { return E_NOTIMPL; }

// ---- run control ------------------------------------------------------------------

HRESULT FilterGraph::StopFilters() {
    HRESULT result = S_OK;
    for (auto& filter : DownstreamFirst()) {
        HRESULT hr = filter->Stop();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    state_ = State_Stopped;
    return result;
}

// Brings all filters to paused, from stopped or from running. If one refuses, all are stopped, so
// the graph is never left half paused.
HRESULT FilterGraph::PauseFilters() {
    // Only a fresh start needs this. Old events are cleared before any filter is paused, so that a
    // completion left from the previous run is not taken for one of this run; a pause while
    // running keeps its events.
    if (state_ == State_Stopped) {
        ChooseDefaultClock();
        events_.Clear();
    }
    for (auto& filter : DownstreamFirst()) {
        HRESULT hr = filter->Pause();
        if (FAILED(hr)) {
            StopFilters();
            return hr;
        }
    }
    state_ = State_Paused;
    return S_OK;
}

// A stopped graph passes through paused first, as filters prepare their pins there. Calling it
// while running changes nothing and hands out no new start time.
HRESULT FilterGraph::Run() {
    HRESULT injected = sim::InjectedResult("IMediaControl::Run");
    if (FAILED(injected)) return injected;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (state_ == State_Running) return sim::StepResult(injected, S_OK);
    if (state_ == State_Stopped) {
        HRESULT hr = PauseFilters();
        if (FAILED(hr)) return hr;
    }
    // One reading is shared by all filters so that they agree on stream time zero. In units of 100
    // ns, with a start of 5000000 a sample stamped 1000000 is due when the clock shows 6000000.
    // Without a clock the start is 0.
    REFERENCE_TIME start = 0;
    if (clock_) clock_->GetTime(&start);
    for (auto& filter : DownstreamFirst()) {
        HRESULT hr = filter->Run(start);
        // Filters already running are stopped together with the rest, so a failure ends in
        // stopped, not in a mix of states.
        if (FAILED(hr)) {
            StopFilters();
            return hr;
        }
    }
    state_ = State_Running;
    return sim::StepResult(injected, S_OK);
}

HRESULT FilterGraph::Pause() {
    HRESULT injected = sim::InjectedResult("IMediaControl::Pause");
    if (FAILED(injected)) return injected;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return sim::StepResult(injected, PauseFilters());
}

HRESULT FilterGraph::Stop() {
    HRESULT injected = sim::InjectedResult("IMediaControl::Stop");
    if (FAILED(injected)) return injected;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return sim::StepResult(injected, StopFilters());
}

HRESULT FilterGraph::StopWhenReady() {
    HRESULT injected = sim::InjectedResult("IMediaControl::StopWhenReady");
    if (FAILED(injected)) return injected;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // No filter here holds a transition pending, so ready means now.
    return sim::StepResult(injected, StopFilters());
}

// The timeout is unused because state changes finish within the call that makes them; waiting for
// the mutex is the only delay.
HRESULT FilterGraph::GetState(LONG, OAFilterState* state) {
    if (!state) return E_POINTER;
    HRESULT injected = sim::InjectedResult("IMediaControl::GetState");
    if (FAILED(injected)) return injected;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    *state = state_;
    return sim::StepResult(injected, S_OK);
}

HRESULT FilterGraph::RenderFile(BSTR) { return E_NOTIMPL; }
HRESULT FilterGraph::AddSourceFilter(BSTR, IDispatch**) { return E_NOTIMPL; }
HRESULT FilterGraph::get_FilterCollection(IDispatch**) { return E_NOTIMPL; }
HRESULT FilterGraph::get_RegFilterCollection(IDispatch**) { return E_NOTIMPL; }

// ---- events -------------------------------------------------------------------------

HRESULT FilterGraph::GetEventHandle(OAEVENT* event) {
    if (!event) return E_POINTER;
    *event = reinterpret_cast<OAEVENT>(events_.Handle());
    return S_OK;
}

HRESULT FilterGraph::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG milliseconds) {
    return events_.Get(code, param1, param2, milliseconds);
}

// The state is checked under the mutex, but the wait happens after releasing it. Otherwise no
// other thread could pause or stop the graph until the wait ended.
HRESULT FilterGraph::WaitForCompletion(LONG milliseconds, LONG* code) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (state_ != State_Running) return VFW_E_WRONG_STATE;
    }
    return events_.WaitForCompletion(milliseconds, code);
}

// Events pass to the application as the filters post them: there is no
// default handling to cancel.
HRESULT FilterGraph::CancelDefaultHandling(LONG) { return E_NOTIMPL; }
HRESULT FilterGraph::RestoreDefaultHandling(LONG) { return E_NOTIMPL; }
// Event parameters are plain values here: nothing to free.
HRESULT FilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR) { return S_OK; }
HRESULT FilterGraph::SetNotifyWindow(OAHWND, LONG, LONG_PTR) { return E_NOTIMPL; }

// AM_MEDIAEVENT_NONOTIFY is the one flag accepted: 0 and 1 pass, while 2 or 3 give E_INVALIDARG
// and leave the current flags unchanged.
HRESULT FilterGraph::SetNotifyFlags(LONG flags) {
    if (flags & ~AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
    events_.SetFlags(flags);
    return S_OK;
}

HRESULT FilterGraph::GetNotifyFlags(LONG* flags) {
    if (!flags) return E_POINTER;
    *flags = events_.Flags();
    return S_OK;
}

// Called by filters, often on their streaming threads. It does not take the graph's mutex: Stop
// holds that while filters wait for samples in progress, and a thread posting an event from there
// would deadlock.
HRESULT FilterGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
    events_.Post(code, param1, param2);
    return S_OK;
}

// ---- IMediaFilter -------------------------------------------------------------------

HRESULT FilterGraph::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_FilterGraph;
    return S_OK;
}

// The start time given is ignored; the graph reads its own clock in Run.
HRESULT FilterGraph::Run(REFERENCE_TIME) { return Run(); }

HRESULT FilterGraph::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    *state = state_;
    return S_OK;
}

// Null is allowed and means running without a clock. It still counts as a choice, so a later Run
// or Pause does not replace it with the default.
HRESULT FilterGraph::SetSyncSource(IReferenceClock* clock) {
    HRESULT injected = sim::InjectedResult("IMediaFilter::SetSyncSource");
    if (FAILED(injected)) return injected;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    clock_ = clock;
    clock_chosen_ = true;
    DistributeClock();
    return sim::StepResult(injected, S_OK);
}

HRESULT FilterGraph::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    *clock = ComPtr<IReferenceClock>(clock_).Detach();
    return *clock ? S_OK : S_FALSE;
}

}  // namespace winport
