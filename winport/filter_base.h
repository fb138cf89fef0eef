// Base classes for filters and their pins.
//
// A filter derives from FilterBase, makes its pins in its constructor (AddPin,
// in the order EnumPins hands them out) and reacts to state changes through
// the pins' hooks. Pins count their references on the filter, so a pin held
// keeps its filter alive. Connected pins hold each other until disconnected;
// the graph disconnects a filter's pins when it removes the filter.
//
//   class MyRenderer : public winport::FilterBase {
//   public:
//       MyRenderer() : FilterBase(CLSID_MyRenderer) { AddPin(std::make_unique<In>(this)); }
//       struct In : winport::InputPin {
//           explicit In(FilterBase* f) : InputPin(f, L"In") {}
//           HRESULT CheckMediaType(const AM_MEDIA_TYPE& t) override { ... S_OK or VFW_E_TYPE_NOT_ACCEPTED }
//           HRESULT OnReceive(IMediaSample* s) override { ... consume s ... return S_OK; }
//       };
//   };
//
// Sources derive their output pins from PushPin (push_source.h); one-in,
// one-out filters derive from TransformFilter (transform_filter.h).
//
// Locking: the filter's state lock guards state changes and connections; a
// sample is received under the filter's receive lock, which Stop takes after
// setting the state, so Stop returns only when no sample is inside the filter.
#pragma once

#include "winport/allocator.h"
#include "winport/dshow.h"
#include "winport/media_type.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace winport {

class FilterBase;

class PinBase : public IPin, public IKsPropertySet {
public:
    PinBase(FilterBase* filter, const wchar_t* name, PIN_DIRECTION direction);
    virtual ~PinBase();
    PinBase(const PinBase&) = delete;
    PinBase& operator=(const PinBase&) = delete;

    // References are the filter's.
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* direction) override;
    HRESULT QueryId(LPWSTR* id) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // IKsPropertySet: answers the pin category (AMPROPSETID_Pin) when one is set.
    HRESULT Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data, DWORD dataBytes) override;
    HRESULT Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data, DWORD dataBytes,
                DWORD* returned) override;
    HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

    // ---- for derived pins ----
    // S_OK when the pin can carry the type.
    virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) = 0;
    // The pin's preferred types in order; VFW_S_NO_MORE_ITEMS past the last.
    virtual HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type);

    // State hooks, called by the filter with its state lock held.
    virtual HRESULT Activate();                        // stopped -> paused
    virtual HRESULT StartStreaming(REFERENCE_TIME t);  // paused -> running
    virtual void StopStreaming();                      // running -> paused
    virtual void Deactivate();                         // paused -> stopped

    bool IsConnected();
    // The connection's type (empty when unconnected).
    MediaType ConnectedType();
    const std::wstring& Name() const { return name_; }
    PIN_DIRECTION Direction() const { return direction_; }
    FilterBase* Filter() const { return filter_; }
    void SetCategory(const GUID& category) { category_ = category; }

protected:
    // Further interfaces of a derived pin (IAMStreamConfig, ...).
    virtual void* GetPinInterface(REFIID iid);
    // Hooks around a connection: after the type is agreed, before it is dropped.
    virtual HRESULT OnConnected() { return S_OK; }
    virtual void OnDisconnecting() {}
    // Records a connection (the peer referenced) / forgets it.
    void SetConnection(IPin* peer, const AM_MEDIA_TYPE& type);
    void ClearConnection();
    ComPtr<IPin> Peer();

    FilterBase* const filter_;
    std::mutex connection_mutex_;

private:
    const std::wstring name_;
    const PIN_DIRECTION direction_;
    GUID category_ = GUID_NULL;
    ComPtr<IPin> peer_;
    MediaType type_;
};

// A pin that receives samples, on the thread that delivers them.
class InputPin : public PinBase, public IMemInputPin {
public:
    InputPin(FilterBase* filter, const wchar_t* name);

    HRESULT QueryInterface(REFIID iid, void** object) override { return PinBase::QueryInterface(iid, object); }
    ULONG AddRef() override { return PinBase::AddRef(); }
    ULONG Release() override { return PinBase::Release(); }

    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT EndOfStream() override;

    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
    // VFW_E_WRONG_STATE while the filter is stopped; else OnReceive under the
    // filter's receive lock.
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
    HRESULT ReceiveCanBlock() override;
    // The buffers of the allocator upstream delivers from; 0 before one is agreed.
    LONG AllocatorBuffers();

protected:
    void* GetPinInterface(REFIID iid) override;
    void OnDisconnecting() override;
    // One sample, on the delivering thread.
    virtual HRESULT OnReceive(IMediaSample* sample) = 0;
    // The end of the stream; renderers report EC_COMPLETE here.
    virtual HRESULT OnEndOfStream() { return S_OK; }

private:
    ComPtr<IMemAllocator> allocator_;
};

// A pin that delivers samples to the connected input pin.
class OutputPin : public PinBase {
public:
    OutputPin(FilterBase* filter, const wchar_t* name);

    // Tries the type given (it may be partial), else this pin's types, then
    // the receiver's, until the receiver accepts one.
    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;

    HRESULT Activate() override;
    void Deactivate() override;

    // A free buffer of the connection's allocator; waits while all are in use,
    // VFW_E_TIMEOUT when none came free within the allocator's bound.
    HRESULT GetDeliveryBuffer(IMediaSample** sample);
    // Hands a sample to the connected pin; VFW_E_NOT_CONNECTED when there is none.
    HRESULT Deliver(IMediaSample* sample);
    HRESULT DeliverEndOfStream();

protected:
    // Buffer count and size for the connection; the default takes one buffer
    // of the type's sample size (or image size), or what was suggested.
    virtual HRESULT DecideBufferSize(const AM_MEDIA_TYPE& type, ALLOCATOR_PROPERTIES* request);
    HRESULT OnConnected() override;
    void OnDisconnecting() override;
    ComPtr<IMemAllocator> Allocator();
    // Allocator properties a capture pin was asked for (IAMBufferNegotiation).
    ALLOCATOR_PROPERTIES suggested_{-1, -1, -1, -1};

private:
    HRESULT TryConnection(IPin* receivePin, const AM_MEDIA_TYPE& type);
    ComPtr<IMemInputPin> input_;
    ComPtr<IMemAllocator> allocator_;
};

class FilterBase : public IBaseFilter, public UnknownImpl {
public:
    explicit FilterBase(REFCLSID clsid);
    WINPORT_IUNKNOWN

    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;
    HRESULT EnumPins(IEnumPins** pins) override;
    HRESULT FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    HRESULT QueryVendorInfo(LPWSTR* vendorInfo) override;

    FILTER_STATE State() const { return state_.load(); }
    int PinCount() const { return static_cast<int>(pins_.size()); }
    PinBase* PinAt(int index) const { return pins_[static_cast<size_t>(index)].get(); }
    // Reports an event to the graph the filter is in (nothing outside a graph).
    void NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
    // Held while a sample is inside the filter.
    std::recursive_mutex& ReceiveLock() { return receive_lock_; }
    // Held while the state or a connection changes.
    std::recursive_mutex& StateLock() { return state_lock_; }

protected:
    ~FilterBase() override;
    void AddPin(std::unique_ptr<PinBase> pin);
    void* GetInterface(REFIID iid) override;
    // A filter released while running stops first.
    void OnFinalRelease() override;

    std::recursive_mutex state_lock_;

private:
    const CLSID clsid_;
    std::atomic<FILTER_STATE> state_{State_Stopped};
    std::recursive_mutex receive_lock_;
    std::vector<std::unique_ptr<PinBase>> pins_;
    ComPtr<IReferenceClock> clock_;
    std::mutex graph_mutex_;
    IFilterGraph* graph_ = nullptr;  // not referenced: the graph holds the filter
    std::wstring name_;
};

// Copies at most MAX_PIN_NAME / MAX_FILTER_NAME characters, terminated.
void CopyName(WCHAR* out, size_t capacity, const std::wstring& name);

}  // namespace winport
