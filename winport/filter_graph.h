// The filter graph manager (CLSID_FilterGraph): holds the filters by name,
// connects pins directly or intelligently (through a converter from the
// converter list), renders pins into renderers, runs, pauses and stops the
// filters (downstream filters first) and queues their events.
//
// Intelligent Connect tries the two pins directly, then each registered
// converter between them; Render and RenderEx connect a pin to an unconnected
// input of a renderer already in the graph (a filter without output pins),
// and Render, when none takes it, adds a default renderer of the pin's major
// type. Stop returns when every filter has stopped, so no sample is in flight.
#pragma once

#include "winport/dshow.h"
#include "winport/media_events.h"

#include <mutex>
#include <string>
#include <vector>

namespace winport {

// Converters that intelligent connection may insert, tried in this order.
void RegisterConverter(REFCLSID clsid, const wchar_t* name);
// The renderer that Render adds for a pin of `majorType` when no filter in
// the graph takes it (none by default).
void RegisterDefaultRenderer(const GUID& majorType, REFCLSID clsid, const wchar_t* name);

class FilterGraph : public IFilterGraph2,
                    public IMediaControl,
                    public IMediaEventEx,
                    public IMediaFilter,
                    public IMediaEventSink,
                    public UnknownImpl {
public:
    FilterGraph();
    WINPORT_IUNKNOWN

    // IFilterGraph
    HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
    HRESULT RemoveFilter(IBaseFilter* filter) override;
    HRESULT EnumFilters(IEnumFilters** filters) override;
    HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
    HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override;
    HRESULT Reconnect(IPin* pin) override;
    HRESULT Disconnect(IPin* pin) override;
    HRESULT SetDefaultSyncSource() override;
    // IGraphBuilder
    HRESULT Connect(IPin* out, IPin* in) override;
    HRESULT Render(IPin* out) override;
    HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) override;
    HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) override;
    HRESULT SetLogFile(DWORD_PTR file) override;
    HRESULT Abort() override;
    HRESULT ShouldOperationContinue() override;
    // IFilterGraph2
    HRESULT AddSourceFilterForMoniker(IMoniker* moniker, IBindCtx* context, LPCWSTR name,
                                      IBaseFilter** filter) override;
    HRESULT ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* type) override;
    HRESULT RenderEx(IPin* out, DWORD flags, DWORD* reserved) override;

    // IDispatch (IMediaControl, IMediaEvent): not offered.
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argError) override;
    // IMediaControl (Stop and Pause also serve IMediaFilter)
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT GetState(LONG milliseconds, OAFilterState* state) override;
    HRESULT RenderFile(BSTR file) override;
    HRESULT AddSourceFilter(BSTR file, IDispatch** filter) override;
    HRESULT get_FilterCollection(IDispatch** collection) override;
    HRESULT get_RegFilterCollection(IDispatch** collection) override;
    HRESULT StopWhenReady() override;
    // IMediaEvent, IMediaEventEx
    HRESULT GetEventHandle(OAEVENT* event) override;
    HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG milliseconds) override;
    HRESULT WaitForCompletion(LONG milliseconds, LONG* code) override;
    HRESULT CancelDefaultHandling(LONG code) override;
    HRESULT RestoreDefaultHandling(LONG code) override;
    HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override;
    HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instanceData) override;
    HRESULT SetNotifyFlags(LONG flags) override;
    HRESULT GetNotifyFlags(LONG* flags) override;
    // IMediaFilter
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;
    // IMediaEventSink
    HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

protected:
    ~FilterGraph() override;
    void* GetInterface(REFIID iid) override;
    void OnFinalRelease() override;

private:
    struct Entry {
        ComPtr<IBaseFilter> filter;
        std::wstring name;
    };
    // AddFilter without its failure step, for filters the graph adds itself.
    HRESULT Insert(IBaseFilter* filter, LPCWSTR name);
    bool Contains(IBaseFilter* filter);
    bool PinInGraph(IPin* pin);
    // Filters with every downstream filter before them.
    std::vector<ComPtr<IBaseFilter>> DownstreamFirst();
    HRESULT ConnectIntelligently(IPin* out, IPin* in);
    HRESULT ConnectThrough(IPin* out, IPin* in, REFCLSID converter, const std::wstring& name);
    HRESULT RenderPin(IPin* out, bool existingOnly);
    void DetachFilter(IBaseFilter* filter);
    HRESULT PauseFilters();
    HRESULT StopFilters();
    void ChooseDefaultClock();
    void DistributeClock();

    std::recursive_mutex mutex_;
    std::vector<Entry> filters_;
    FILTER_STATE state_ = State_Stopped;
    ComPtr<IReferenceClock> clock_;
    bool clock_chosen_ = false;  // set by SetSyncSource or SetDefaultSyncSource
    EventQueue events_;
};

// Every pin of a filter, in the order of its enumerator.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter);
// The filter a pin belongs to (referenced), or null.
ComPtr<IBaseFilter> OwnerOf(IPin* pin);
PIN_DIRECTION DirectionOf(IPin* pin);
bool IsPinConnected(IPin* pin);

}  // namespace winport
