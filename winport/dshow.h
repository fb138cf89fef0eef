// The media framework's interfaces: filters, pins, samples and allocators,
// the filter graph with its run control and events, the capture graph
// builder, stream configuration, the Sample Grabber.
//
// Methods stand in the order of the platform's tables, so a method's slot
// (QueryInterface, AddRef, Release = 0, 1, 2) is the platform's. `LONG` stands
// where the platform says `long` (32 bits there).
#pragma once

#include "winport/com.h"
#include "winport/dshow_types.h"
#include "winport/variant.h"

struct ITypeInfo;
struct DISPPARAMS;
struct EXCEPINFO;
struct IMoniker;
struct IBindCtx;
struct IFileSinkFilter;
struct IAMCopyCaptureFileProgress;
typedef DWORD LCID;
typedef LONG DISPID;
typedef ULONGLONG DWORDLONG;

struct IDispatch : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}});
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* exception, UINT* argError) = 0;
};

struct IPersist : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}});
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
};

struct IReferenceClock : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x56A86897, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}});
    virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
    virtual HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HANDLE event, DWORD_PTR* cookie) = 0;
    virtual HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME period, HANDLE semaphore,
                                   DWORD_PTR* cookie) = 0;
    virtual HRESULT Unadvise(DWORD_PTR cookie) = 0;
};

struct IPin;
struct IEnumPins;
struct IFilterGraph;

struct IMediaFilter : IPersist {
    WINPORT_INTERFACE(IPersist, {0x56A86899, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}});
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Run(REFERENCE_TIME start) = 0;
    virtual HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) = 0;
    virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
    virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
};

struct IBaseFilter : IMediaFilter {
    WINPORT_INTERFACE(IMediaFilter, {0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}});
    virtual HRESULT EnumPins(IEnumPins** pins) = 0;
    // Finds the pin whose id (here its name) is `id`; VFW_E_NOT_FOUND when none.
    virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
    virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
    virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
    virtual HRESULT QueryVendorInfo(LPWSTR* vendorInfo) = 0;
};

struct IEnumPins : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x56A86892, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}});
    // S_FALSE when fewer than `count` pins were left.
    virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumPins** copy) = 0;
};

struct IEnumMediaTypes : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x89C31040, 0x846B, 0x11CE, {0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}});
    // Each type handed out comes from the task allocator, format block included.
    virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMediaTypes** copy) = 0;
};

struct IPin : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x56A86891, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}});
    virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT ConnectedTo(IPin** pin) = 0;
    // Copies the connection's type into the caller's record (format block from
    // the task allocator); VFW_E_NOT_CONNECTED when unconnected.
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
    virtual HRESULT QueryId(LPWSTR* id) = 0;
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
    virtual HRESULT QueryInternalConnections(IPin** pins, ULONG* count) = 0;
    virtual HRESULT EndOfStream() = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};

struct IMediaSample : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x56A8689A, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}});
    virtual HRESULT GetPointer(BYTE** buffer) = 0;
    virtual LONG GetSize() = 0;
    virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    virtual HRESULT IsSyncPoint() = 0;
    virtual HRESULT SetSyncPoint(BOOL sync) = 0;
    virtual HRESULT IsPreroll() = 0;
    virtual HRESULT SetPreroll(BOOL preroll) = 0;
    virtual LONG GetActualDataLength() = 0;
    virtual HRESULT SetActualDataLength(LONG length) = 0;
    virtual HRESULT GetMediaType(AM_MEDIA_TYPE** type) = 0;
    virtual HRESULT SetMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT IsDiscontinuity() = 0;
    virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
    virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
    virtual HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
};

struct IMemAllocator : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x56A8689C, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}});
    virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
    virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* properties) = 0;
    virtual HRESULT Commit() = 0;
    virtual HRESULT Decommit() = 0;
    // Waits for a free buffer; VFW_E_NOT_COMMITTED once decommitted.
    virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) = 0;
    virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;
};

struct IMemInputPin : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x56A8689D, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}});
    virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
    virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) = 0;
    virtual HRESULT Receive(IMediaSample* sample) = 0;
    virtual HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
    virtual HRESULT ReceiveCanBlock() = 0;
};

struct IEnumFilters : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x56A86893, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}});
    virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumFilters** copy) = 0;
};

struct IFilterGraph : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x56A8689F, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}});
    // A name already in the graph gets a number appended (VFW_S_DUPLICATE_NAME).
    virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
    // Stops the filter, disconnects its pins and lets it go.
    virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
    virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
    virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
    virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT Reconnect(IPin* pin) = 0;
    virtual HRESULT Disconnect(IPin* pin) = 0;
    virtual HRESULT SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : IFilterGraph {
    WINPORT_INTERFACE(IFilterGraph, {0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}});
    // Intelligent connection: directly, else through converters of the class
    // table that the graph inserts; VFW_E_CANNOT_CONNECT when no way agrees.
    virtual HRESULT Connect(IPin* out, IPin* in) = 0;
    // Connects an output pin to a renderer: one already in the graph first,
    // else one the graph adds. VFW_E_CANNOT_RENDER when none takes it.
    virtual HRESULT Render(IPin* out) = 0;
    virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
    virtual HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) = 0;
    virtual HRESULT SetLogFile(DWORD_PTR file) = 0;
    virtual HRESULT Abort() = 0;
    virtual HRESULT ShouldOperationContinue() = 0;
};

struct IFilterGraph2 : IGraphBuilder {
    WINPORT_INTERFACE(IGraphBuilder, {0x36B73882, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}});
    virtual HRESULT AddSourceFilterForMoniker(IMoniker* moniker, IBindCtx* context, LPCWSTR name,
                                              IBaseFilter** filter) = 0;
    virtual HRESULT ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* type) = 0;
    // With AM_RENDEREX_RENDERTOEXISTINGRENDERERS only renderers already in
    // the graph are used.
    virtual HRESULT RenderEx(IPin* out, DWORD flags, DWORD* reserved) = 0;
};

struct IMediaControl : IDispatch {
    WINPORT_INTERFACE(IDispatch, {0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}});
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    // Returns once every filter has stopped: no sample is in flight afterwards.
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetState(LONG milliseconds, OAFilterState* state) = 0;
    virtual HRESULT RenderFile(BSTR file) = 0;
    virtual HRESULT AddSourceFilter(BSTR file, IDispatch** filter) = 0;
    virtual HRESULT get_FilterCollection(IDispatch** collection) = 0;
    virtual HRESULT get_RegFilterCollection(IDispatch** collection) = 0;
    virtual HRESULT StopWhenReady() = 0;
};

struct IMediaEvent : IDispatch {
    WINPORT_INTERFACE(IDispatch, {0x56A868B6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}});
    // The event handle is set while events are waiting.
    virtual HRESULT GetEventHandle(OAEVENT* event) = 0;
    // E_ABORT when no event came within the time.
    virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG milliseconds) = 0;
    virtual HRESULT WaitForCompletion(LONG milliseconds, LONG* code) = 0;
    virtual HRESULT CancelDefaultHandling(LONG code) = 0;
    virtual HRESULT RestoreDefaultHandling(LONG code) = 0;
    virtual HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IMediaEventEx : IMediaEvent {
    WINPORT_INTERFACE(IMediaEvent, {0x56A868C0, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}});
    virtual HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instanceData) = 0;
    virtual HRESULT SetNotifyFlags(LONG flags) = 0;
    virtual HRESULT GetNotifyFlags(LONG* flags) = 0;
};

// What filters report their events through (the graph offers it).
struct IMediaEventSink : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x56A868A2, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}});
    virtual HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct ICaptureGraphBuilder2 : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x93E5A4E0, 0x2D50, 0x11D2, {0xAB, 0xFA, 0x00, 0xA0, 0xC9, 0xC6, 0xE3, 0x8D}});
    virtual HRESULT SetFiltergraph(IGraphBuilder* graph) = 0;
    virtual HRESULT GetFiltergraph(IGraphBuilder** graph) = 0;
    virtual HRESULT SetOutputFileName(const GUID* type, LPCOLESTR file, IBaseFilter** multiplexer,
                                      IFileSinkFilter** sink) = 0;
    // Looks on the filter itself (no category given), then on its pins of the
    // category and media type, then downstream. E_NOINTERFACE when nothing offers it.
    virtual HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid,
                                  void** object) = 0;
    // Connects source's unconnected output pin of the category and type
    // through the intermediate filter (when given) to the sink (or renders it).
    virtual HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source,
                                 IBaseFilter* intermediate, IBaseFilter* sink) = 0;
    virtual HRESULT ControlStream(const GUID* category, const GUID* type, IBaseFilter* filter, REFERENCE_TIME* start,
                                  REFERENCE_TIME* stop, WORD startCookie, WORD stopCookie) = 0;
    virtual HRESULT AllocCapFile(LPCOLESTR file, DWORDLONG size) = 0;
    virtual HRESULT CopyCaptureFile(LPOLESTR oldFile, LPOLESTR newFile, int allowEscAbort,
                                    IAMCopyCaptureFileProgress* callback) = 0;
    virtual HRESULT FindPin(IUnknown* source, PIN_DIRECTION direction, const GUID* category, const GUID* type,
                            BOOL unconnected, int index, IPin** pin) = 0;
};

struct IKsPropertySet : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x31EFAC30, 0x515C, 0x11D0, {0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93}});
    virtual HRESULT Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data, DWORD dataBytes) = 0;
    virtual HRESULT Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data, DWORD dataBytes,
                        DWORD* returned) = 0;
    virtual HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) = 0;
};

struct IAMStreamConfig : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0xC6E13340, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}});
    virtual HRESULT SetFormat(AM_MEDIA_TYPE* type) = 0;
    // The type comes from the task allocator (free it with its format block).
    virtual HRESULT GetFormat(AM_MEDIA_TYPE** type) = 0;
    virtual HRESULT GetNumberOfCapabilities(int* count, int* capsBytes) = 0;
    virtual HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) = 0;
};

struct IAMVideoControl : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x6A2E0670, 0x28E4, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}});
    virtual HRESULT GetCaps(IPin* pin, LONG* flags) = 0;
    virtual HRESULT SetMode(IPin* pin, LONG mode) = 0;
    virtual HRESULT GetMode(IPin* pin, LONG* mode) = 0;
    virtual HRESULT GetCurrentActualFrameRate(IPin* pin, LONGLONG* interval) = 0;
    virtual HRESULT GetMaxAvailableFrameRate(IPin* pin, LONG index, SIZE dimensions, LONGLONG* interval) = 0;
    // The frame intervals (100 ns) that capability `index` offers at that size,
    // in a task-allocator array the caller frees.
    virtual HRESULT GetFrameRateList(IPin* pin, LONG index, SIZE dimensions, LONG* count, LONGLONG** intervals) = 0;
};

struct IAMBufferNegotiation : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x56ED71A0, 0xAF5F, 0x11D0, {0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}});
    virtual HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* properties) = 0;
    virtual HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES* properties) = 0;
};

// How long ago the last frame of the sample a pin delivers now was captured,
// beyond the sample's own length (100 ns units).
struct IAMLatency : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x62EA93BA, 0xEC62, 0x11D2, {0xB7, 0x70, 0x00, 0xC0, 0x4F, 0xB6, 0xBD, 0x3D}});
    virtual HRESULT GetLatency(REFERENCE_TIME* latency) = 0;
};

struct IAMAudioInputMixer : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x54C39221, 0x8380, 0x11D0, {0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}});
    virtual HRESULT put_Enable(BOOL enable) = 0;
    virtual HRESULT get_Enable(BOOL* enable) = 0;
    virtual HRESULT put_Mono(BOOL mono) = 0;
    virtual HRESULT get_Mono(BOOL* mono) = 0;
    virtual HRESULT put_Loudness(BOOL loudness) = 0;
    virtual HRESULT get_Loudness(BOOL* loudness) = 0;
    virtual HRESULT put_MixLevel(double level) = 0;
    virtual HRESULT get_MixLevel(double* level) = 0;
    virtual HRESULT put_Pan(double pan) = 0;
    virtual HRESULT get_Pan(double* pan) = 0;
    virtual HRESULT put_Treble(double treble) = 0;
    virtual HRESULT get_Treble(double* treble) = 0;
    virtual HRESULT get_TrebleRange(double* range) = 0;
    virtual HRESULT put_Bass(double bass) = 0;
    virtual HRESULT get_Bass(double* bass) = 0;
    virtual HRESULT get_BassRange(double* range) = 0;
};

struct ISampleGrabberCB : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x0579154A, 0x2B53, 0x4994, {0xB0, 0xD0, 0xE7, 0x73, 0x14, 0x8E, 0xFF, 0x85}});
    virtual HRESULT SampleCB(double sampleTime, IMediaSample* sample) = 0;
    virtual HRESULT BufferCB(double sampleTime, BYTE* buffer, LONG length) = 0;
};

struct ISampleGrabber : IUnknown {
    WINPORT_INTERFACE(IUnknown, {0x6B652FFF, 0x11FE, 0x4FCE, {0x92, 0xAD, 0x02, 0x66, 0xB5, 0xD7, 0xC7, 0x8F}});
    virtual HRESULT SetOneShot(BOOL oneShot) = 0;
    // The type the input pin accepts; GUID_NULL fields accept anything.
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT SetBufferSamples(BOOL buffer) = 0;
    virtual HRESULT GetCurrentBuffer(LONG* bytes, LONG* buffer) = 0;
    virtual HRESULT GetCurrentSample(IMediaSample** sample) = 0;
    // which 0: SampleCB for every sample; 1: BufferCB. The grabber takes no
    // reference on the callback (null unregisters it).
    virtual HRESULT SetCallback(ISampleGrabberCB* callback, LONG which) = 0;
};

inline constexpr GUID IID_IDispatch = IDispatch::kIID;
inline constexpr GUID IID_IPersist = IPersist::kIID;
inline constexpr GUID IID_IReferenceClock = IReferenceClock::kIID;
inline constexpr GUID IID_IMediaFilter = IMediaFilter::kIID;
inline constexpr GUID IID_IBaseFilter = IBaseFilter::kIID;
inline constexpr GUID IID_IEnumPins = IEnumPins::kIID;
inline constexpr GUID IID_IEnumMediaTypes = IEnumMediaTypes::kIID;
inline constexpr GUID IID_IPin = IPin::kIID;
inline constexpr GUID IID_IMediaSample = IMediaSample::kIID;
inline constexpr GUID IID_IMemAllocator = IMemAllocator::kIID;
inline constexpr GUID IID_IMemInputPin = IMemInputPin::kIID;
inline constexpr GUID IID_IEnumFilters = IEnumFilters::kIID;
inline constexpr GUID IID_IFilterGraph = IFilterGraph::kIID;
inline constexpr GUID IID_IGraphBuilder = IGraphBuilder::kIID;
inline constexpr GUID IID_IFilterGraph2 = IFilterGraph2::kIID;
inline constexpr GUID IID_IMediaControl = IMediaControl::kIID;
inline constexpr GUID IID_IMediaEvent = IMediaEvent::kIID;
inline constexpr GUID IID_IMediaEventEx = IMediaEventEx::kIID;
inline constexpr GUID IID_IMediaEventSink = IMediaEventSink::kIID;
inline constexpr GUID IID_ICaptureGraphBuilder2 = ICaptureGraphBuilder2::kIID;
inline constexpr GUID IID_IKsPropertySet = IKsPropertySet::kIID;
inline constexpr GUID IID_IAMStreamConfig = IAMStreamConfig::kIID;
inline constexpr GUID IID_IAMVideoControl = IAMVideoControl::kIID;
inline constexpr GUID IID_IAMBufferNegotiation = IAMBufferNegotiation::kIID;
inline constexpr GUID IID_IAMLatency = IAMLatency::kIID;
inline constexpr GUID IID_IAMAudioInputMixer = IAMAudioInputMixer::kIID;
inline constexpr GUID IID_ISampleGrabberCB = ISampleGrabberCB::kIID;
inline constexpr GUID IID_ISampleGrabber = ISampleGrabber::kIID;
