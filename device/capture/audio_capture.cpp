/*
 * Captures microphone audio through a DirectShow graph of capture filter, sample grabber and null
 * renderer, and hands it to a sink in frames. SetDeviceSource builds the graph for a named device
 * beside the one in use and swaps them once the build has succeeded; Start then runs it. The
 * grabber calls one callback handler, which cuts the buffers to the frame length, passes each
 * frame through the echo canceller if there is one, and then to the sink. The graph's pointers and
 * flags move as one set through TakeGraph and PutGraph, so a build starts from empty members.
 */
#include "device/capture/audio_capture.h"

#include "device/common/graph_routines.h"
#include "device/common/scoped_com.h"
#include "platform/log.h"
#include "winport/devenum.h"
#include "winport/variant.h"

#include <cmath>
#include <cstring>
#include <cwchar>
#include <new>

// When set, this is the object that the forwarding methods act on, whichever object they were
// called on; see Instance.
CAudioCapture* g_AudioCapture = nullptr;

namespace {

unsigned Hex(HRESULT hr) { return static_cast<unsigned>(hr); }

// Clears the pointer as well as releasing it, so a repeated Teardown finds nothing to release
// twice.
template <class I>
void ReleaseAndClear(I*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// Logs a failing step as "[AudioCapture(no)]<what> error(hr)" and passes hr on.
HRESULT Logged(HRESULT hr, int number, const char* what) {
    // The number is a fixed tag that tells apart steps with the same text, such as the two
    // CoCreateInstance calls in Initialize (334 and 341).
    if (FAILED(hr)) DataBaseLog_Printf("[AudioCapture(%d)]%s error(%08X)", number, what, Hex(hr));
    return hr;
}

}  // namespace

// ---- the buffer callback ------------------------------------------------------------

CAudioCapture::CallbackHandler::CallbackHandler(PCMFrameSink sink, CSpeexProcessor* processor, int frameBytes)
    : m_sink(sink), m_pSpeexProcessor(processor), m_frameBytes(frameBytes) {
    // BufferCB never holds more than one frame here, and clear() keeps the capacity, so collecting
    // bytes does not allocate while audio streams.
    if (m_frameBytes > 0) m_partial.reserve(size_t(m_frameBytes));
}

HRESULT CAudioCapture::CallbackHandler::QueryInterface(REFIID iid, void** out) {
    if (!out) return HRESULT(-1);
    return SampleGrabberCallbackBase::QueryInterface(iid, out);
}

HRESULT CAudioCapture::CallbackHandler::SampleCB(double, IMediaSample* sample) {
    if (!sample) return 1;
    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr)) {
        DataBaseLog_Printf("[AudioCapture(%d)]GetPointer error(%08X)", 729, Hex(hr));
        return 1;
    }
    m_sink(reinterpret_cast<short*>(data), int(sample->GetActualDataLength()));
    return 0;
}

// The latency is asked for again before each frame, because the processor applies it to the next
// captured frame only. REFERENCE_TIME counts 100 ns units, so 200000 becomes 20.0 ms. The
// processor works in place, so the sink receives the processed samples; a frame it refuses for its
// length still reaches the sink, unchanged.
void CAudioCapture::CallbackHandler::Deliver(short* frame, int length) {
    REFERENCE_TIME late = 0;
    if (m_pSpeexProcessor && m_pLatency && SUCCEEDED(m_pLatency->GetLatency(&late)))
        m_pSpeexProcessor->SetCaptureLatencyMs(double(late) / 10000.0);
    if (m_pSpeexProcessor) m_pSpeexProcessor->ProcessCapture(frame, length);
    m_sink(frame, length);
}

// The new source is referenced before the old one is released, so setting the same pointer again
// cannot drop its last reference. Null detaches the source, and Deliver then gives the processor
// no latency.
void CAudioCapture::CallbackHandler::SetLatencySource(IAMLatency* latency) {
    if (latency) latency->AddRef();
    if (m_pLatency) m_pLatency->Release();
    m_pLatency = latency;
}

// Turns buffers of whatever size the device delivers into frames of m_frameBytes. With a frame
// size of 0 or less there is nothing to cut to, and each buffer is delivered as it comes.
HRESULT CAudioCapture::CallbackHandler::BufferCB(double, BYTE* buffer, LONG length) {
    // A suspended handler drops the buffer but reports success, so the graph runs on and resuming
    // needs no restart.
    if (m_suspended) return 0;
    if (!buffer) return 1;
    // One whole frame, as negotiated: processed in place.
    if ((length == m_frameBytes && m_partial.empty()) || m_frameBytes <= 0) {
        Deliver(reinterpret_cast<short*>(buffer), int(length));
        return 0;
    }
    // Any other size is cut into whole frames, the rest kept for the next buffer.
    const BYTE* in = buffer;
    // With 640-byte frames, a first buffer of 1000 bytes gives one frame and leaves 360. The next
    // 1000 bytes first fill that frame with 280, then give another 640 and leave 80. A buffer of
    // exactly one frame also comes this way while bytes are waiting, or its samples would overtake
    // them.
    size_t left = length > 0 ? size_t(length) : 0;
    while (left > 0) {
        size_t take = std::min(left, size_t(m_frameBytes) - m_partial.size());
        m_partial.insert(m_partial.end(), in, in + take);
        in += take;
        left -= take;
        if (m_partial.size() == size_t(m_frameBytes)) {
            // The sink gets a pointer into m_partial, whose storage the next bytes overwrite, so
            // it must copy whatever it needs after the call returns.
            Deliver(reinterpret_cast<short*>(m_partial.data()), m_frameBytes);
            m_partial.clear();
        }
    }
    return 0;
}

// ---- life ---------------------------------------------------------------------------

CAudioCapture::CAudioCapture(PCMFrameSink sink, int channels, int bitsPerSample, int samplesPerSec, int bufferBytes,
                             CSpeexProcessor* processor)
    : m_channels(channels),
      m_bitsPerSample(bitsPerSample),
      m_samplesPerSec(samplesPerSec),
      m_bufferBytes(bufferBytes),
      m_pSpeexProcessor(processor),
      m_pCallbackHandler(new (std::nothrow) CallbackHandler(sink, processor, bufferBytes)) {}

CAudioCapture::~CAudioCapture() {
    // Releases every interface still held, a partly built graph's included.
    Teardown();
    // The handler goes after the graph, since the grabber was given its pointer as callback.
    delete m_pCallbackHandler;
}

// Lets callers use any object: the forwarding methods compare this with the result and pass the
// call on when they differ. Without a global object each one serves itself, which also ends the
// forwarding after one step.
CAudioCapture* CAudioCapture::Instance() { return g_AudioCapture ? g_AudioCapture : this; }

// Creates the filter graph and the capture graph builder and ties them together, so that
// RenderStream later connects its filters inside m_pGraphBuilder. On failure, whatever was already
// created stays in the members for SetDeviceSource to tear down.
HRESULT CAudioCapture::Initialize() {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&m_pGraphBuilder));
    if (FAILED(Logged(hr, 334, "CoCreateInstance"))) return hr;
    hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                          reinterpret_cast<void**>(&m_pCaptureGraphBuilder));
    if (FAILED(Logged(hr, 341, "CoCreateInstance"))) return hr;
    return Logged(m_pCaptureGraphBuilder->SetFiltergraph(m_pGraphBuilder), 347, "SetFiltergraph");
}

// Moves ownership out without touching reference counts: the caller holds the only copy of the
// pointers and must put them back to have them released. The initialisers are positional, so their
// order has to match the fields of Graph.
CAudioCapture::Graph CAudioCapture::TakeGraph() {
    Graph graph{m_pCaptureGraphBuilder, m_pMC,           m_pMediaEvent,     m_pNullRenderer, m_pGrabberFilter,
                m_pSampleGrabber,       m_pGraphBuilder, m_pCaptureFilter, m_initialized,   m_running};
    PutGraph(Graph{});
    return graph;
}

// Overwrites the members without releasing them, so they must have been taken or torn down before,
// or their references leak.
void CAudioCapture::PutGraph(const Graph& graph) {
    m_pCaptureGraphBuilder = graph.captureGraphBuilder;
    m_pMC = graph.mc;
    m_pMediaEvent = graph.mediaEvent;
    m_pNullRenderer = graph.nullRenderer;
    m_pGrabberFilter = graph.grabberFilter;
    m_pSampleGrabber = graph.sampleGrabber;
    m_pGraphBuilder = graph.graphBuilder;
    m_pCaptureFilter = graph.captureFilter;
    m_initialized = graph.initialized;
    m_running = graph.running;
}

// Releases the whole graph: nothing of it runs any more, whatever a failed
// stop reported, so the next start really starts.
void CAudioCapture::Teardown() {
    // The callback handler is left alone: it belongs to the object, not to the graph, and the next
    // graph is given the same one.
    ReleaseAndClear(m_pMC);
    ReleaseAndClear(m_pMediaEvent);
    ReleaseAndClear(m_pCaptureFilter);
    ReleaseAndClear(m_pSampleGrabber);
    ReleaseAndClear(m_pGrabberFilter);
    ReleaseAndClear(m_pNullRenderer);
    ReleaseAndClear(m_pCaptureGraphBuilder);
    ReleaseAndClear(m_pGraphBuilder);
    m_initialized = false;
    m_running = false;
}

// ---- device and graph ---------------------------------------------------------------

// Binds the first audio input device whose friendly name begins the given
// name. 1 when none could be bound or a name could not be cleared.
HRESULT CAudioCapture::BindMatchingDevice(const wchar_t* name) {
    // Expects m_pCaptureFilter to be null on entry, since a non-null filter means that a device
    // has already been chosen.
    ICreateDevEnum* devices = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  reinterpret_cast<void**>(&devices));
    if (FAILED(Logged(hr, 444, "CoCreateInstance"))) return hr;
    IEnumMoniker* monikers = nullptr;
    hr = devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &monikers, 0);
    devices->Release();
    // An empty device category gives S_FALSE and no enumerator, which FAILED would let pass. The
    // loop is then skipped and the search ends as device not found.
    if (hr != S_OK) {
        DataBaseLog_Printf("[AudioCapture(%d)]CreateClassEnumerator error(%08X)", 454, Hex(hr));
        if (monikers) monikers->Release();
        monikers = nullptr;
    }
    IMoniker* moniker = nullptr;
    bool clearFailed = false;
    // The list is walked to its end even after a match; the m_pCaptureFilter test below keeps the
    // first device bound. A match that fails to bind leaves the pointer null, so a later matching
    // device still gets its turn.
    while (monikers && !clearFailed && monikers->Next(1, &moniker, nullptr) == S_OK) {
        IPropertyBag* bag = nullptr;
        hr = moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag));
        if (hr != S_OK) DataBaseLog_Printf("[AudioCapture(%d)]BindToStorage error(%08X)", 467, Hex(hr));
        if (FAILED(hr) || !bag) {
            moniker->Release();
            continue;
        }
        VARIANT friendly;
        VariantInit(&friendly);
        hr = bag->Read(L"FriendlyName", &friendly, nullptr);
        if (FAILED(hr)) {
            DataBaseLog_Printf("[AudioCapture(%d)]pPropBag->Read error(%08X)", 486, Hex(hr));
        } else if (friendly.vt == VT_BSTR && friendly.bstrVal && !m_pCaptureFilter) {
            // The comparison runs over the device's own name length. A device named "Microphone"
            // therefore matches a request for "Microphone (USB)", while a request for "Micro" does
            // not match it.
            size_t length = std::wcslen(friendly.bstrVal);
            if (std::wcsncmp(friendly.bstrVal, name, length) == 0) {
                hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                           reinterpret_cast<void**>(&m_pCaptureFilter));
                if (FAILED(hr)) {
                    DataBaseLog_Printf("[AudioCapture(%d)]BindToObject error(%08X)", 481, Hex(hr));
                    m_pCaptureFilter = nullptr;
                }
            }
        }
        clearFailed = FAILED(VariantClear(&friendly));
        bag->Release();
        moniker->Release();
    }
    if (monikers) monikers->Release();
    // This returns 1 even if a filter was bound; the filter stays in its member and is released
    // with the rest of the refused graph.
    if (clearFailed) return 1;
    if (!m_pCaptureFilter) {
        DataBaseLog_Printf("[AudioCapture(%d)]Device not found.", 498);
        return 1;
    }
    return S_OK;
}

// The working graph keeps running until the new device is bound: a refused
// choice leaves the microphone as it was.
int CAudioCapture::SetDeviceSource(const DeviceSource* microphone) {
    if (this != Instance()) return Instance()->SetDeviceSource(microphone);
    // Arguments are checked before any graph is touched. The index only has to be non-negative;
    // the device is chosen by its name.
    if (!microphone || microphone->index < 0 || !microphone->name || !m_pCallbackHandler) return 1;
    ScopedComInit com;
    // Setting the working graph aside empties the members for BuildGraph without stopping the
    // capture, which goes on delivering frames meanwhile.
    Graph working = TakeGraph();
    int result = BuildGraph(microphone->name);
    Graph built = TakeGraph();
    // Stop and Teardown work on the members, so the graph to be discarded is put back there first:
    // the old one after a success, the partly built one after a failure.
    PutGraph(result == 0 ? working : built);
    // The graph left over: its stop may fail, it is released all the same.
    if (m_initialized) Stop();
    Teardown();
    // A new graph comes in with m_running false, so the caller has to call Start after a
    // successful switch. A restored graph brings its own flag back and needs no restart.
    PutGraph(result == 0 ? built : working);
    if (result == 0) FollowCaptureLatency();
    return result;
}

// A capture pin that tells how late its samples come lets the canceller
// place them on the clock.
void CAudioCapture::FollowCaptureLatency() {
    // If the pin or its IAMLatency is absent, the handler is given null, so it does not go on
    // asking the previous device's pin.
    IPin* pin = nullptr;
    IAMLatency* latency = nullptr;
    if (m_pCaptureFilter && SUCCEEDED(m_pCaptureFilter->FindPin(L"Capture", &pin))) {
        if (FAILED(pin->QueryInterface(IID_IAMLatency, reinterpret_cast<void**>(&latency)))) latency = nullptr;
        pin->Release();
    }
    m_pCallbackHandler->SetLatencySource(latency);
    // The handler took its own reference, so the one from QueryInterface is given back here.
    if (latency) latency->Release();
}

// The order matters: the device must be bound before its pin can be configured, and the renderer
// must exist before SetSampleGrabber connects the stream. A failing step returns at once and
// leaves its partial graph in the members, which SetDeviceSource cleans up.
int CAudioCapture::BuildGraph(const wchar_t* name) {
    if (FAILED(Initialize())) {
        DataBaseLog_Printf("[AudioCapture(%d)]Initialize error", 429);
        return 1;
    }
    m_initialized = true;
    HRESULT hr = BindMatchingDevice(name);
    // Compared with S_OK because this step, like SetIBufferNegotiation, reports some failures as
    // 1, which FAILED would take for success.
    if (hr != S_OK) return hr;
    hr = SetIBufferNegotiation();
    if (hr != S_OK) {
        DataBaseLog_Printf("[AudioCapture(%d)]SetIBufferNegotiation error(%08X)", 504, Hex(hr));
        return hr;
    }
    hr = SetNullRenderer();
    if (FAILED(hr)) {
        DataBaseLog_Printf("[AudioCapture(%d)]SetNullRenderer error(%08X)", 510, Hex(hr));
        return hr;
    }
    hr = SetSampleGrabber();
    if (FAILED(hr)) {
        DataBaseLog_Printf("[AudioCapture(%d)]SetSampleGrabber error(%08X)", 516, Hex(hr));
        return hr;
    }
    return 0;
}

// Adds the capture filter to the graph, then sets the format and the buffer size. Both have to be
// asked for before RenderStream connects the pin. After the first failure the remaining steps are
// skipped, and that error is returned once the pin is released.
HRESULT CAudioCapture::SetIBufferNegotiation() {
    if (!m_pCaptureFilter) return 1;
    IPin* pin = nullptr;
    HRESULT hr = m_pCaptureFilter->FindPin(L"Capture", &pin);
    if (FAILED(Logged(hr, 637, "FindPin"))) return hr;
    hr = Logged(m_pGraphBuilder->AddFilter(m_pCaptureFilter, L"Capture Filter"), 643, "AddFilter");
    if (SUCCEEDED(hr))
        hr = Logged(m_pGraphBuilder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pMC)), 649,
                    "QueryInterface");
    if (SUCCEEDED(hr))
        hr = Logged(m_pGraphBuilder->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_pMediaEvent)), 655,
                    "QueryInterface");
    if (SUCCEEDED(hr)) hr = Logged(SetInputFormat(), 661, "SetInputFormat");
    IAMBufferNegotiation* negotiation = nullptr;
    if (SUCCEEDED(hr))
        hr = Logged(pin->QueryInterface(IID_IAMBufferNegotiation, reinterpret_cast<void**>(&negotiation)), 668,
                    "QueryInterface");
    if (SUCCEEDED(hr)) {
        ALLOCATOR_PROPERTIES properties{};
        // A negative value states no preference; only the buffer size is asked for, one frame, so
        // that BufferCB can usually work in place. It is a suggestion, which is why BufferCB
        // accepts other sizes too.
        properties.cBuffers = -1;
        properties.cbBuffer = m_bufferBytes;
        properties.cbAlign = -1;
        properties.cbPrefix = -1;
        hr = Logged(negotiation->SuggestAllocatorProperties(&properties), 676, "SuggestAllocatorProperties");
        negotiation->Release();
    }
    pin->Release();
    return hr;
}

HRESULT CAudioCapture::SetInputFormat() {
    IAMStreamConfig* config = nullptr;
    HRESULT hr = m_pCaptureGraphBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, nullptr, m_pCaptureFilter,
                                                       IID_IAMStreamConfig, reinterpret_cast<void**>(&config));
    // E_NOINTERFACE is not an error here, since a device may lack stream configuration; other
    // failures end the build.
    if (FAILED(hr) && config == nullptr && hr != E_NOINTERFACE) return Logged(hr, 593, "FindInterface");
    // No stream configuration: the device keeps its own format.
    if (!config) return S_OK;
    AM_MEDIA_TYPE* type = nullptr;
    hr = Logged(config->GetFormat(&type), 604, "GetFormat");
    if (SUCCEEDED(hr) && type) {
        // The device's current format is edited rather than built anew, so fields not set here
        // keep their values. The size test keeps the writes inside the format block.
        if (type->pbFormat && type->cbFormat >= sizeof(WAVEFORMATEX)) {
            auto* wave = reinterpret_cast<WAVEFORMATEX*>(type->pbFormat);
            wave->wBitsPerSample = WORD(m_bitsPerSample);
            wave->nChannels = WORD(m_channels);
            wave->nSamplesPerSec = DWORD(m_samplesPerSec);
            // The derived fields must agree with the three above, or the device may refuse the
            // format. For mono, 16 bits and 16000 Hz the block is 1 * 16 / 8 = 2 bytes and the
            // rate 32000 bytes per second.
            wave->nBlockAlign = WORD(wave->nChannels * wave->wBitsPerSample / 8);
            wave->nAvgBytesPerSec = DWORD(wave->nBlockAlign) * wave->nSamplesPerSec;
        }
        hr = Logged(config->SetFormat(type), 617, "SetFormat");
        // GetFormat allocated the type for the caller, so it is freed whether or not SetFormat
        // succeeded.
        DeleteMediaType(type);
    }
    config->Release();
    return hr;
}

// The stream needs an end point for the graph to run; this one discards the samples, which leave
// through the grabber's callback instead.
HRESULT CAudioCapture::SetNullRenderer() {
    HRESULT hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&m_pNullRenderer));
    if (FAILED(Logged(hr, 358, "CoCreateInstance"))) return hr;
    return Logged(m_pGraphBuilder->AddFilter(m_pNullRenderer, L"Null Renderer"), 364, "AddFilter");
}

HRESULT CAudioCapture::SetSampleGrabber() {
    HRESULT hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&m_pGrabberFilter));
    if (FAILED(Logged(hr, 525, "CoCreateInstance"))) return hr;
    hr = Logged(m_pGraphBuilder->AddFilter(m_pGrabberFilter, L"Sample Grabber"), 531, "AddFilter");
    if (FAILED(hr)) return hr;
    hr = Logged(m_pGrabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&m_pSampleGrabber)), 537,
                "QueryInterface");
    if (FAILED(hr)) return hr;
    // Limits the grabber to audio with a WAVEFORMATEX description; the null subtype leaves the
    // encoding open. It must be set before RenderStream, which negotiates the connection by it.
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Audio;
    type.subtype = GUID_NULL;
    type.formattype = FORMAT_WaveFormatEx;
    hr = Logged(m_pSampleGrabber->SetMediaType(&type), 549, "SetMediaType");
    // The grabber keeps no copy of its own, as the callback takes the data directly.
    if (SUCCEEDED(hr)) hr = Logged(m_pSampleGrabber->SetBufferSamples(FALSE), 556, "SetBufferSamples");
    // The 1 selects BufferCB as the method called; 0 would select SampleCB, which does no cutting,
    // suspending or echo cancelling.
    if (SUCCEEDED(hr)) hr = Logged(m_pSampleGrabber->SetCallback(m_pCallbackHandler, 1), 563, "SetCallback");
    if (SUCCEEDED(hr))
        hr = Logged(m_pCaptureGraphBuilder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, m_pCaptureFilter,
                                                         m_pGrabberFilter, m_pNullRenderer),
                    577, "RenderStream");
    FreeMediaType(type);
    return hr;
}

// ---- running ------------------------------------------------------------------------

HRESULT CAudioCapture::Start() {
    if (this != Instance()) return Instance()->Start();
    // With no graph built, or one already running, this does nothing and returns 0, so 0 alone
    // does not prove that audio flows.
    if (m_running || !m_pMC || !m_pSampleGrabber) return 0;
    // Stop takes the callback away, so it is set again for a graph that is restarted.
    m_pSampleGrabber->SetCallback(m_pCallbackHandler, 1);
    HRESULT hr = m_pMC->Run();
    if (FAILED(hr)) {
        DataBaseLog_Printf("[DevCtrl] CAudioCapture[L.%d] Graph couldn't be started. [0x%08x]", 111, Hex(hr));
        return hr;
    }
    m_running = true;
    return hr;
}

// Acts on this object's own graph, without forwarding to the global one. SetDeviceSource relies on
// that to stop whichever graph it has put into the members.
HRESULT CAudioCapture::Stop() {
    if (!m_running || !m_pMC || !m_pSampleGrabber) return 0;
    // The callback is removed before the stop, so the sink gets no new buffers while the graph
    // winds down. If the stop fails, m_running stays true and a later Stop tries again.
    m_pSampleGrabber->SetCallback(nullptr, 1);
    HRESULT hr = m_pMC->StopWhenReady();
    if (FAILED(hr)) {
        DataBaseLog_Printf("[DevCtrl] CAudioCapture[L.%d] Graph couldn't be stoped. [0x%08x]", 127, Hex(hr));
        return hr;
    }
    m_running = false;
    return hr;
}

// Only the handler's flag changes; the graph runs on. The handler is null when its non-throwing
// allocation in the constructor failed, and that gives 1.
int CAudioCapture::SetSuspend(bool suspend) {
    if (this != Instance()) return Instance()->SetSuspend(suspend);
    if (!m_pCallbackHandler) return 1;
    m_pCallbackHandler->SetSuspended(suspend);
    return 0;
}

// ---- input level --------------------------------------------------------------------

int CAudioCapture::SetSoundVolume(int percent) {
    if (this != Instance()) return Instance()->SetSoundVolume(percent);
    if (percent < 0 || percent > 100 || !m_pCaptureFilter) return 1;
    double level = percent * 0.01;
    IEnumPins* pins = nullptr;
    HRESULT hr = m_pCaptureFilter->EnumPins(&pins);
    if (!pins) {
        DataBaseLog_Printf("[AudioCapture(%d)]EnumPins error", 162);
        return hr;
    }
    HRESULT reset = pins->Reset();
    if (FAILED(reset)) {
        DataBaseLog_Printf("[AudioCapture(%d)]pins->Reset error", 168);
        pins->Release();
        return reset;
    }
    if (FAILED(hr)) {
        pins->Release();
        return hr;
    }
    IPin* pin = nullptr;
    while ((hr = pins->Next(1, &pin, nullptr)) == S_OK) {
        PIN_INFO info{};
        HRESULT infoHr = pin->QueryPinInfo(&info);
        // QueryPinInfo hands out a reference to the filter, which has to be released for each pin
        // or the filter never goes away.
        if (info.pFilter) info.pFilter->Release();
        if (FAILED(infoHr) || info.dir != PINDIR_INPUT) {
            pin->Release();
            if (FAILED(infoHr)) {
                pins->Release();
                return infoHr;
            }
            continue;
        }
        IAMAudioInputMixer* mixer = nullptr;
        hr = Logged(pin->QueryInterface(IID_IAMAudioInputMixer, reinterpret_cast<void**>(&mixer)), 180,
                    "QueryInterface");
        // The first input pin decides the result, so pin and enumerator are released here and the
        // loop is left whatever the mixer answers.
        pin->Release();
        pins->Release();
        if (FAILED(hr)) return hr;
        hr = Logged(mixer->put_Enable(TRUE), 188, "put_Enable");
        if (SUCCEEDED(hr)) hr = Logged(mixer->put_MixLevel(level), 200, "put_MixLevel");
        mixer->Release();
        return FAILED(hr) ? hr : 0;
    }
    pins->Release();
    // When no input pin was found, this is the S_FALSE of Next, which is 1, so the caller sees a
    // nonzero result.
    return hr;
}

int CAudioCapture::GetSoundVolume(int* percent) {
    if (this != Instance()) return Instance()->GetSoundVolume(percent);
    if (!percent || !m_pCaptureFilter) return 1;
    // The start value marks a level that was never read: -1.0 becomes -100 below and fails the
    // range test, so a device without a "Master Volume" pin gives E_FAIL and leaves *percent
    // untouched.
    double level = -1.0;
    IEnumPins* pins = nullptr;
    HRESULT hr = m_pCaptureFilter->EnumPins(&pins);
    if (FAILED(hr) || !pins) {
        DataBaseLog_Printf("[AudioCapture(%d)]EnumPins error(%08X)", 240, Hex(hr));
        if (pins) pins->Release();
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = pins->Reset();
    if (FAILED(hr)) {
        DataBaseLog_Printf("[AudioCapture(%d)]pins->Reset error", 246);
        pins->Release();
        return hr;
    }
    IPin* pin = nullptr;
    HRESULT readHr = S_OK;
    while (SUCCEEDED(readHr) && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_INFO info{};
        HRESULT infoHr = pin->QueryPinInfo(&info);
        if (info.pFilter) info.pFilter->Release();
        if (FAILED(infoHr)) {
            pin->Release();
            // Leaving the loop here is not yet a failure: a level read from an earlier pin still
            // counts.
            break;
        }
        if (info.dir == PINDIR_INPUT) {
            IAMAudioInputMixer* mixer = nullptr;
            if (FAILED(pin->QueryInterface(IID_IAMAudioInputMixer, reinterpret_cast<void**>(&mixer)))) {
                pin->Release();
                break;
            }
            // Only a pin of this name supplies the level, and if several have it the last one read
            // wins. A failed read ends the loop through readHr.
            if (std::wcscmp(info.achName, L"Master Volume") == 0) readHr = mixer->get_MixLevel(&level);
            mixer->Release();
        }
        pin->Release();
    }
    pins->Release();
    // A level that could not be read is a failed read, not a volume.
    if (FAILED(readHr)) return readHr;
    double x = level * 100.0;
    // The value is then rounded up to hundredths before the fraction is cut off, so floating-point
    // error does not cost a whole percent: a level of 0.29 can give 28.999999999999996, which
    // becomes 2900 and then 29. A true fraction is still dropped, as 75.5 gives 7550 and then 75.
    if (x < 0.0 || x > 100.0) return E_FAIL;
    *percent = int(std::ceil(x * 100.0)) / 100;
    return 0;
}
