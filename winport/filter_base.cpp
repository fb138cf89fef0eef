/*
 * Carries out what pins and filters have in common: agreeing on a connection, handing samples from
 * one filter to the next, and changing between stopped, paused and running. The output pin leads:
 * it records the peer and type, has the input pin accept them, then gives it an allocator, which
 * is committed when the filter leaves the stopped state. The state lock covers connecting and
 * state changes, the receive lock is held while a sample or end of stream is handled, and each
 * pin's connection_mutex_ covers its peer, type and allocator. Pins belong to their filter and
 * share its reference count.
 */
#include "winport/filter_base.h"

#include "winport/enumerators.h"
#include "winport/sim/faults.h"

#include <cstring>

namespace winport {

// Cuts a name that is too long and always terminates it: with capacity 4, "Video" becomes "Vid".
// The capacity must be at least 1, because capacity - 1 is unsigned and would wrap at 0.
void CopyName(WCHAR* out, size_t capacity, const std::wstring& name) {
    size_t n = std::min(name.size(), capacity - 1);
    std::wmemcpy(out, name.data(), n);
    out[n] = L'\0';
}

// ---- PinBase ------------------------------------------------------------------

PinBase::PinBase(FilterBase* filter, const wchar_t* name, PIN_DIRECTION direction)
    : filter_(filter), name_(name), direction_(direction) {}

PinBase::~PinBase() = default;

HRESULT PinBase::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    HRESULT injected = sim::InjectedQueryResult(iid);
    if (FAILED(injected)) return injected;
    // IUnknown is always answered through the IPin base. A pin has several interface bases, and
    // COM needs one fixed IUnknown pointer to tell whether two interfaces belong to the same
    // object.
    void* found = iid == IID_IUnknown ? static_cast<IPin*>(this) : GetPinInterface(iid);
    if (!found) return E_NOINTERFACE;
    AddRef();
    *object = found;
    return S_OK;
}

// A pin has no count of its own. A reference to a pin keeps its whole filter alive, and releasing
// the last one through a pin ends the filter together with the pin.
ULONG PinBase::AddRef() { return filter_->AddRefImpl(); }
ULONG PinBase::Release() { return filter_->ReleaseImpl(); }

void* PinBase::GetPinInterface(REFIID iid) {
    if (void* p = OfferInterface<IPin>(this, iid)) return p;
    return OfferInterface<IKsPropertySet>(this, iid);
}

// Clears this end only; the peer keeps its own record of the connection until its own Disconnect
// is called. S_FALSE means there was nothing to undo.
HRESULT PinBase::Disconnect() {
    HRESULT injected = sim::InjectedResult("IPin::Disconnect");
    if (FAILED(injected)) return injected;
    std::lock_guard<std::recursive_mutex> lock(filter_->StateLock());
    if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
    if (!IsConnected()) return S_FALSE;
    // The hook runs while the peer and type are still set, so an override can use them.
    OnDisconnecting();
    ClearConnection();
    return S_OK;
}

HRESULT PinBase::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    // Peer() returns a counted reference and Detach passes it to the caller, who must release it.
    ComPtr<IPin> peer = Peer();
    *pin = peer.Detach();
    return *pin ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT PinBase::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    HRESULT injected = sim::InjectedResult("IPin::ConnectionMediaType");
    if (FAILED(injected)) return injected;
    std::lock_guard<std::mutex> lock(connection_mutex_);
    if (!peer_) {
        // Zeroed so that a caller who frees the type despite the failure finds null pointers in
        // it.
        std::memset(type, 0, sizeof(*type));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, type_.Get());
}

HRESULT PinBase::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    HRESULT injected = sim::InjectedResult("IPin::QueryPinInfo");
    if (FAILED(injected)) return injected;
    // The filter is handed out with a reference added, which the caller must release.
    info->pFilter = filter_;
    filter_->AddRef();
    info->dir = direction_;
    CopyName(info->achName, MAX_PIN_NAME, name_);
    return S_OK;
}

HRESULT PinBase::QueryDirection(PIN_DIRECTION* direction) {
    if (!direction) return E_POINTER;
    HRESULT injected = sim::InjectedResult("IPin::QueryDirection");
    if (FAILED(injected)) return injected;
    *direction = direction_;
    return S_OK;
}

// The id is the pin's name, the same string FilterBase::FindPin compares with. The caller frees it
// with CoTaskMemFree.
HRESULT PinBase::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    size_t bytes = (name_.size() + 1) * sizeof(wchar_t);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id) return E_OUTOFMEMORY;
    std::memcpy(*id, name_.c_str(), bytes);
    return S_OK;
}

// Any answer of CheckMediaType other than S_OK, errors included, becomes S_FALSE.
HRESULT PinBase::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    return CheckMediaType(*type) == S_OK ? S_OK : S_FALSE;
}

// Collects the types from index 0 until GetMediaType answers anything but S_OK, so an override
// must number its types without gaps. A pin without types gives an empty enumerator, not an error.
HRESULT PinBase::EnumMediaTypes(IEnumMediaTypes** types) {
    if (!types) return E_POINTER;
    std::vector<MediaType> list;
    for (int i = 0;; ++i) {
        MediaType mt;
        if (GetMediaType(i, &mt.Get()) != S_OK) break;
        list.push_back(mt);
    }
    *types = new MediaTypeEnumerator(std::move(list));
    return S_OK;
}

HRESULT PinBase::GetMediaType(int, AM_MEDIA_TYPE*) { return VFW_S_NO_MORE_ITEMS; }

HRESULT PinBase::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
HRESULT PinBase::EndOfStream() { return E_UNEXPECTED; }
// Samples are handed on synchronously, so nothing is ever queued to flush.
HRESULT PinBase::BeginFlush() { return S_OK; }
HRESULT PinBase::EndFlush() { return S_OK; }
HRESULT PinBase::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

// Nothing can be set. The two errors only tell a caller whether the set or the property within it
// is the unknown part.
HRESULT PinBase::Set(REFGUID set, DWORD, LPVOID, DWORD, LPVOID, DWORD) {
    return set == AMPROPSETID_Pin ? E_PROP_ID_UNSUPPORTED : E_PROP_SET_UNSUPPORTED;
}

HRESULT PinBase::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD dataBytes, DWORD* returned) {
    if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    // A pin whose category was left at GUID_NULL answers as if it did not have the property at
    // all.
    if (id != AMPROPERTY_PIN_CATEGORY || category_ == GUID_NULL) return E_PROP_ID_UNSUPPORTED;
    if (!data || dataBytes < sizeof(GUID)) return E_POINTER;
    std::memcpy(data, &category_, sizeof(GUID));
    if (returned) *returned = sizeof(GUID);
    return S_OK;
}

HRESULT PinBase::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
    if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY || category_ == GUID_NULL) return E_PROP_ID_UNSUPPORTED;
    if (support) *support = 1;  // get only
    return S_OK;
}

// FilterBase calls these four hooks in pairs: Activate on leaving the stopped state and Deactivate
// on returning to it, StartStreaming on entering the running state and StopStreaming on leaving
// it.
HRESULT PinBase::Activate() { return S_OK; }
HRESULT PinBase::StartStreaming(REFERENCE_TIME) { return S_OK; }
void PinBase::StopStreaming() {}
void PinBase::Deactivate() {}

bool PinBase::IsConnected() {
    std::lock_guard<std::mutex> lock(connection_mutex_);
    return static_cast<bool>(peer_);
}

MediaType PinBase::ConnectedType() {
    std::lock_guard<std::mutex> lock(connection_mutex_);
    return peer_ ? type_ : MediaType();
}

// The returned reference keeps the peer alive after the lock is dropped, even if another thread
// disconnects meanwhile.
ComPtr<IPin> PinBase::Peer() {
    std::lock_guard<std::mutex> lock(connection_mutex_);
    return peer_;
}

void PinBase::SetConnection(IPin* peer, const AM_MEDIA_TYPE& type) {
    std::lock_guard<std::mutex> lock(connection_mutex_);
    peer_ = peer;
    type_ = MediaType(type);
}

void PinBase::ClearConnection() {
    ComPtr<IPin> old;
    {
        std::lock_guard<std::mutex> lock(connection_mutex_);
        std::swap(old, peer_);
        type_ = MediaType();
    }
    // `old` lets go of the peer outside the lock: that may end its filter.
}

// ---- InputPin -----------------------------------------------------------------

InputPin::InputPin(FilterBase* filter, const wchar_t* name) : PinBase(filter, name, PINDIR_INPUT) {}

void* InputPin::GetPinInterface(REFIID iid) {
    if (void* p = OfferInterface<IMemInputPin>(this, iid)) return p;
    return PinBase::GetPinInterface(iid);
}

// Input pins do not start connections; OutputPin::Connect does, and reaches this side through
// ReceiveConnection.
HRESULT InputPin::Connect(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

HRESULT InputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (!connector || !type) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(filter_->StateLock());
    if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    PIN_DIRECTION direction;
    if (FAILED(connector->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
    if (CheckMediaType(*type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    // Stored before OnConnected so that the hook can read the peer and type. If the hook fails the
    // connection is cleared again, which leaves the pin free for the next type the output pin
    // tries.
    SetConnection(connector, *type);
    HRESULT hr = OnConnected();
    if (FAILED(hr)) ClearConnection();
    return hr;
}

// Without this, GetAllocator would hand the old connection's allocator to the next one.
void InputPin::OnDisconnecting() { allocator_.Reset(); }

// Taking the receive lock makes the end of stream wait for a sample still being handled on another
// thread.
HRESULT InputPin::EndOfStream() {
    std::lock_guard<std::recursive_mutex> lock(filter_->ReceiveLock());
    if (filter_->State() == State_Stopped) return VFW_E_WRONG_STATE;
    return OnEndOfStream();
}

// Returns the allocator already agreed on, or makes one on first use. The lock ensures that two
// callers at once get the same one.
HRESULT InputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    std::lock_guard<std::mutex> lock(connection_mutex_);
    if (!allocator_) allocator_ = ComPtr<IMemAllocator>::Adopt(new MemAllocator);
    *allocator = allocator_.Get();
    (*allocator)->AddRef();
    return S_OK;
}

HRESULT InputPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
    if (!allocator) return E_POINTER;
    std::lock_guard<std::mutex> lock(connection_mutex_);
    allocator_ = allocator;
    return S_OK;
}

HRESULT InputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

// The allocator is asked outside the lock, on a reference of our own. The result is 0 when there
// is no allocator or it cannot tell.
LONG InputPin::AllocatorBuffers() {
    ComPtr<IMemAllocator> allocator;
    {
        std::lock_guard<std::mutex> lock(connection_mutex_);
        allocator = allocator_;
    }
    ALLOCATOR_PROPERTIES properties{};
    return allocator && SUCCEEDED(allocator->GetProperties(&properties)) ? properties.cBuffers : 0;
}

HRESULT InputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(filter_->ReceiveLock());
    // Checked only once the receive lock is held. Stop sets the state first and then takes this
    // lock, so a sample either sees the stopped state here or is waited for. Paused filters do
    // take samples.
    if (filter_->State() == State_Stopped) return VFW_E_WRONG_STATE;
    return OnReceive(sample);
}

// Stops at the first result other than S_OK and does not count that sample. If the second of three
// returns S_FALSE, processed is 1, S_FALSE is returned and the third is never sent.
HRESULT InputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
    if (!samples || !processed) return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    while (*processed < count && hr == S_OK) {
        hr = Receive(samples[*processed]);
        if (hr == S_OK) ++*processed;
    }
    return hr;
}

HRESULT InputPin::ReceiveCanBlock() { return S_OK; }

// ---- OutputPin ----------------------------------------------------------------

OutputPin::OutputPin(FilterBase* filter, const wchar_t* name) : PinBase(filter, name, PINDIR_OUTPUT) {}

HRESULT OutputPin::ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

namespace {

bool IsCompleteType(const AM_MEDIA_TYPE* type) {
    return type && type->majortype != GUID_NULL && type->subtype != GUID_NULL && type->formattype != GUID_NULL;
}

}  // namespace

// A complete type is the only one tried. Otherwise this pin's own types come first, then the
// peer's, each skipped when it does not match the partial type, if one was given.
HRESULT OutputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (!receivePin) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(filter_->StateLock());
    if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    PIN_DIRECTION direction;
    if (FAILED(receivePin->QueryDirection(&direction)) || direction != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
    if (IsCompleteType(type)) return SUCCEEDED(TryConnection(receivePin, *type)) ? S_OK : VFW_E_NO_ACCEPTABLE_TYPES;

    for (int i = 0;; ++i) {
        MediaType mt;
        if (GetMediaType(i, &mt.Get()) != S_OK) break;
        if (type && !MediaTypeMatches(*type, mt.Get())) continue;
        if (SUCCEEDED(TryConnection(receivePin, mt.Get()))) return S_OK;
    }
    ComPtr<IEnumMediaTypes> theirs;
    if (SUCCEEDED(receivePin->EnumMediaTypes(theirs.Receive())) && theirs) {
        AM_MEDIA_TYPE* mt = nullptr;
        while (theirs->Next(1, &mt, nullptr) == S_OK) {
            bool ok = (!type || MediaTypeMatches(*type, *mt)) && SUCCEEDED(TryConnection(receivePin, *mt));
            // Freed before the result is looked at, so the type is released on success as well.
            DestroyMediaType(mt);
            if (ok) return S_OK;
        }
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT OutputPin::TryConnection(IPin* receivePin, const AM_MEDIA_TYPE& type) {
    if (CheckMediaType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    // Recorded before the peer is called, so that the peer can already ask this pin for its
    // connection type while deciding.
    SetConnection(receivePin, type);
    HRESULT hr = receivePin->ReceiveConnection(this, &type);
    if (FAILED(hr)) {
        ClearConnection();
        return hr;
    }
    hr = OnConnected();
    if (FAILED(hr)) {
        // The peer has already recorded the connection by now. Left alone, it would answer
        // VFW_E_ALREADY_CONNECTED to the next type tried.
        receivePin->Disconnect();
        ClearConnection();
    }
    return hr;
}

// The buffer size comes from suggested_ if set, else from a nonzero biSizeImage, else from
// lSampleSize. With no suggestions and a biSizeImage of 1228800 (640 x 480 x 4), the request is
// two buffers of 1228800 bytes, alignment 1, no prefix.
HRESULT OutputPin::DecideBufferSize(const AM_MEDIA_TYPE& type, ALLOCATOR_PROPERTIES* request) {
    LONG bytes = static_cast<LONG>(type.lSampleSize);
    if (const VIDEOINFOHEADER* vih = VideoInfo(type); vih && vih->bmiHeader.biSizeImage)
        bytes = static_cast<LONG>(vih->bmiHeader.biSizeImage);
    if (suggested_.cbBuffer > 0) bytes = suggested_.cbBuffer;
    if (bytes <= 0) return VFW_E_SIZENOTSET;
    request->cBuffers = suggested_.cBuffers > 0 ? suggested_.cBuffers : 2;
    request->cbBuffer = bytes;
    request->cbAlign = suggested_.cbAlign > 0 ? suggested_.cbAlign : 1;
    request->cbPrefix = suggested_.cbPrefix > 0 ? suggested_.cbPrefix : 0;
    return S_OK;
}

// Runs after the peer has accepted the type. This pin always brings its own allocator and does not
// ask for the peer's. A peer without IMemInputPin could not take samples, so the connection fails.
HRESULT OutputPin::OnConnected() {
    ComPtr<IPin> peer = Peer();
    ComPtr<IMemInputPin> input = QueryAs<IMemInputPin>(peer.Get());
    if (!input) return E_NOINTERFACE;
    ALLOCATOR_PROPERTIES request{}, actual{};
    HRESULT hr = DecideBufferSize(ConnectedType().Get(), &request);
    if (FAILED(hr)) return hr;
    auto allocator = ComPtr<IMemAllocator>::Adopt(new MemAllocator);
    hr = allocator->SetProperties(&request, &actual);
    if (FAILED(hr)) return hr;
    hr = input->NotifyAllocator(allocator.Get(), FALSE);
    if (FAILED(hr)) return hr;
    // The members are set last, so a failure above leaves no half-made transport behind.
    std::lock_guard<std::mutex> lock(connection_mutex_);
    input_ = input;
    allocator_ = allocator;
    return S_OK;
}

void OutputPin::OnDisconnecting() {
    ComPtr<IMemInputPin> input;
    ComPtr<IMemAllocator> allocator;
    {
        std::lock_guard<std::mutex> lock(connection_mutex_);
        std::swap(input, input_);
        std::swap(allocator, allocator_);
    }
    // Decommitted and released outside the lock, as both pointers were swapped out under it.
    if (allocator) allocator->Decommit();
}

ComPtr<IMemAllocator> OutputPin::Allocator() {
    std::lock_guard<std::mutex> lock(connection_mutex_);
    return allocator_;
}

HRESULT OutputPin::Activate() {
    ComPtr<IMemAllocator> allocator = Allocator();
    // A pin without an allocator still succeeds, so a filter can run with outputs left
    // unconnected.
    return allocator ? allocator->Commit() : S_OK;
}

void OutputPin::Deactivate() {
    if (ComPtr<IMemAllocator> allocator = Allocator()) allocator->Decommit();
}

HRESULT OutputPin::GetDeliveryBuffer(IMediaSample** sample) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    ComPtr<IMemAllocator> allocator = Allocator();
    if (!allocator) return VFW_E_NOT_CONNECTED;
    return allocator->GetBuffer(sample, nullptr, nullptr, 0);
}

// Receive runs on the calling thread and returns only when the receiver is done. The lock is
// therefore dropped first, and the local reference keeps the receiver alive if the pin is
// disconnected meanwhile.
HRESULT OutputPin::Deliver(IMediaSample* sample) {
    ComPtr<IMemInputPin> input;
    {
        std::lock_guard<std::mutex> lock(connection_mutex_);
        input = input_;
    }
    if (!input) return VFW_E_NOT_CONNECTED;
    return input->Receive(sample);
}

HRESULT OutputPin::DeliverEndOfStream() {
    ComPtr<IPin> peer = Peer();
    return peer ? peer->EndOfStream() : VFW_E_NOT_CONNECTED;
}

// ---- FilterBase ---------------------------------------------------------------

FilterBase::FilterBase(REFCLSID clsid) : clsid_(clsid) {}

FilterBase::~FilterBase() = default;

void FilterBase::AddPin(std::unique_ptr<PinBase> pin) { pins_.push_back(std::move(pin)); }

void* FilterBase::GetInterface(REFIID iid) {
    if (iid == IID_IUnknown) return static_cast<IBaseFilter*>(this);
    return OfferInterface<IBaseFilter>(this, iid);
}

void FilterBase::OnFinalRelease() { Stop(); }

HRESULT FilterBase::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = clsid_;
    return S_OK;
}

HRESULT FilterBase::Stop() {
    HRESULT injected = sim::InjectedResult("IMediaFilter::Stop");
    if (FAILED(injected)) return injected;
    std::lock_guard<std::recursive_mutex> lock(state_lock_);
    if (state_ == State_Stopped) return S_OK;
    if (state_ == State_Running)
        for (auto& pin : pins_) pin->StopStreaming();
    state_ = State_Stopped;
    // Waits for a sample still inside the filter; none can enter from now on.
    { std::lock_guard<std::recursive_mutex> wait(receive_lock_); }
    // Comes after the wait, so no sample is still being handled when the output pins decommit
    // their allocators.
    for (auto& pin : pins_) pin->Deactivate();
    return S_OK;
}

HRESULT FilterBase::Pause() {
    std::lock_guard<std::recursive_mutex> lock(state_lock_);
    if (state_ == State_Stopped) {
        for (size_t i = 0; i < pins_.size(); ++i) {
            HRESULT hr = pins_[i]->Activate();
            // Undoes only the pins before the failing one, in reverse: if pin 2 fails, pins 1 and
            // 0 are deactivated. A failing Activate must clean up after itself.
            if (FAILED(hr)) {
                while (i-- > 0) pins_[i]->Deactivate();
                return hr;
            }
        }
    } else if (state_ == State_Running) {
        for (auto& pin : pins_) pin->StopStreaming();
    }
    state_ = State_Paused;
    return S_OK;
}

HRESULT FilterBase::Run(REFERENCE_TIME start) {
    std::lock_guard<std::recursive_mutex> lock(state_lock_);
    if (state_ == State_Running) return S_OK;
    if (state_ == State_Stopped) {
        // Pause takes the state lock again, which works because it is recursive.
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    // Running before the pins start, so that their first samples are taken.
    state_ = State_Running;
    for (size_t i = 0; i < pins_.size(); ++i) {
        HRESULT hr = pins_[i]->StartStreaming(start);
        // The pins already started are stopped in reverse and the filter is left paused, even if
        // it was stopped before the call.
        if (FAILED(hr)) {
            while (i-- > 0) pins_[i]->StopStreaming();
            state_ = State_Paused;
            return hr;
        }
    }
    return S_OK;
}

// The timeout is ignored: state changes are finished when Stop, Pause or Run returns, so there is
// nothing to wait for.
HRESULT FilterBase::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
}

HRESULT FilterBase::SetSyncSource(IReferenceClock* clock) {
    std::lock_guard<std::recursive_mutex> lock(state_lock_);
    clock_ = clock;
    return S_OK;
}

// The caller gets a reference of its own to release. Without a clock the result is null, still
// with S_OK.
HRESULT FilterBase::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(state_lock_);
    *clock = ComPtr<IReferenceClock>(clock_).Detach();
    return S_OK;
}

HRESULT FilterBase::EnumPins(IEnumPins** pins) {
    if (!pins) return E_POINTER;
    *pins = nullptr;
    HRESULT injected = sim::InjectedResult("IBaseFilter::EnumPins");
    if (FAILED(injected)) return injected;
    std::vector<ComPtr<IPin>> list;
    // Each entry holds a reference to a pin, and so to this filter, which stays alive as long as
    // the enumerator does.
    for (auto& pin : pins_) list.emplace_back(pin.get());
    *pins = new PointerEnumerator<IEnumPins, IPin>(std::move(list));
    return S_OK;
}

// When two pins share a name, the one added first is found.
HRESULT FilterBase::FindPin(LPCWSTR id, IPin** pin) {
    if (!id || !pin) return E_POINTER;
    *pin = nullptr;
    HRESULT injected = sim::InjectedResult("IBaseFilter::FindPin");
    if (FAILED(injected)) return injected;
    for (auto& candidate : pins_) {
        if (candidate->Name() == id) {
            *pin = candidate.get();
            (*pin)->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT FilterBase::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    std::lock_guard<std::mutex> lock(graph_mutex_);
    CopyName(info->achName, MAX_FILTER_NAME, name_);
    info->pGraph = graph_;
    if (graph_) graph_->AddRef();
    return S_OK;
}

// The graph is kept as a plain pointer without a reference, since a graph holds its filters and
// the two would keep each other alive. The graph must therefore call this with null before it goes
// away, which also clears the name.
HRESULT FilterBase::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    std::lock_guard<std::mutex> lock(graph_mutex_);
    graph_ = graph;
    name_ = graph && name ? name : L"";
    return S_OK;
}

HRESULT FilterBase::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

// Notify is called outside graph_mutex_, so the graph may call back into QueryFilterInfo or
// JoinFilterGraph without a deadlock. Events from a filter outside a graph are dropped.
void FilterBase::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
    ComPtr<IMediaEventSink> sink;
    {
        std::lock_guard<std::mutex> lock(graph_mutex_);
        if (graph_) sink = QueryAs<IMediaEventSink>(graph_);
    }
    if (sink) sink->Notify(code, param1, param2);
}

}  // namespace winport
