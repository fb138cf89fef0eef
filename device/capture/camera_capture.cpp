/*
 * Builds, runs and takes down the DirectShow graph that brings a chosen camera's frames to the
 * frame pipeline, or puts a still-picture source in its place when no camera is given.
 * SetDeviceSource comes first: it stops and clears what was there, creates the graph, finds the
 * device and connects it; Start then registers the buffer callback and runs the graph. m_Lock
 * guards the graph and its state, g_CameraFrameLock the frame buffers and rate meter shared with
 * the streaming thread; a method here that needs both takes m_Lock first. m_State is 0 when
 * stopped, 1 when paused and 2 when running.
 */
#include "device/capture/camera_capture.h"

#include "device/common/graph_routines.h"
#include "device/common/release_and_clear.h"
#include "device/common/scoped_com_init.h"
#include "device/image/frame_path_state.h"
#include "device/image/frame_pipeline.h"
#include "device/image/frame_rate_meter.h"
#include "device/image/resize_level.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "winport/devenum.h"

#include <cstdlib>
#include <cwchar>

// Valid from Construct to the destructor. Both act on this one global, so two camera objects must
// not be alive at the same time.
CRITICAL_SECTION g_CameraFrameLock;
CCameraCapture* g_CameraCapture = nullptr;

namespace {

constexpr HRESULT kNoMatchingDevice = HRESULT_FROM_WIN32(1168);  // ERROR_NOT_FOUND: 0x80070490

// The first of the moniker's "DevicePath", "Description" and "FriendlyName"
// that yields a string equals the record's id (at most 255 characters, never
// read past its 256th).
bool MatchesCameraId(IPropertyBag* bag, const wchar_t* id) {
    bool matches = false;
    for (const wchar_t* property : {L"DevicePath", L"Description", L"FriendlyName"}) {
        VARIANT value;
        VariantInit(&value);
        // Asks the property bag for a string; the type is checked again after the read because
        // VariantClear and the comparison depend on what really came back.
        value.vt = VT_BSTR;
        const bool text = SUCCEEDED(bag->Read(property, &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal;
        if (text) {
            const size_t length = std::wcslen(value.bstrVal);
            // Comparing length + 1 characters takes in the terminator, so a mere prefix fails: the
            // property "cam" compares 4 characters and does not match the id "cam2". With length
            // at most 255, the comparison ends by the id's 256th character.
            matches = id && length < 256 && std::wcsncmp(value.bstrVal, id, length + 1) == 0;
        }
        VariantClear(&value);
        // The first property that yields a string decides, even when it differs from the id; later
        // properties are read only if the earlier ones gave no string.
        if (text) break;
    }
    return matches;
}

// Whether the graph has reported its camera gone (EC_DEVICE_LOST); the
// events before it are let go.
bool HeardDeviceLost(IMediaEvent* events) {
    bool lost = false;
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    // A timeout of 0 makes GetEvent return at once when the queue is empty, so the loop drains
    // what is waiting without blocking. Every event fetched must have its parameters freed.
    while (events && events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
        lost = lost || code == EC_DEVICE_LOST;
        events->FreeEventParams(code, param1, param2);
    }
    return lost;
}

}  // namespace

// ---- life ---------------------------------------------------------------------------

CCameraCapture* CCameraCapture::Instance() { return g_CameraCapture ? g_CameraCapture : this; }

CCameraCapture::CCameraCapture(VideoFrameSink sink, uint8_t preview, int32_t width, int32_t height, int32_t fps) {
    Construct(nullptr, sink, preview, width, height, fps);
}

CCameraCapture::CCameraCapture(HWND window, VideoFrameSink sink, uint8_t preview, int32_t width, int32_t height,
                               int32_t fps) {
    Construct(window, sink, preview, width, height, fps);
}

void CCameraCapture::Construct(HWND window, VideoFrameSink sink, uint8_t preview, int32_t width, int32_t height,
                               int32_t fps) {
    CAutoLock lock(&m_Lock);
    // Must come before AllocFrameBuffers below, which enters this lock.
    InitializeCriticalSectionEx(&g_CameraFrameLock, 0, CRITICAL_SECTION_NO_DEBUG_INFO);
    m_State = 0;
    m_bPreview = preview;
    m_Width = width;
    m_Height = height;
    m_Fps = fps;
    m_hSelfViewWindow = window;
    // The sink travels as the handler's opaque user pointer and comes back as the last argument of
    // OnCameraFrame. Without a sink there is no handler, and Start then registers a null callback.
    if (sink) m_pCallbackHandler = new CallbackHandler(&CCameraCapture::OnCameraFrame, reinterpret_cast<void*>(sink));
    g_CameraFrameRateMeter = new FrameRateMeter();
    g_CameraTargetWidth = width;
    g_CameraTargetHeight = height;
    AllocFrameBuffers(width, height);
    ReadCameraResizeLevel();
    std::string motionJpeg;
    // Motion JPEG stays allowed when the setting cannot be read. Otherwise its leading number
    // decides: "1" allows it, while "0" or text without a leading number, which atoi turns into 0,
    // forbids it.
    m_bMotionJpegAllowed =
        !platform::ReadSettingText("//Device/Video/MotionJPEG", &motionJpeg, 16) || std::atoi(motionJpeg.c_str()) != 0;
    m_bDisconnected = false;
}

CCameraCapture::~CCameraCapture() {
    {
        CAutoLock lock(&m_Lock);
        // Nothing may deliver into the handler once it goes: a running graph
        // is stopped first, a pulled camera's included.
        if (m_pSampleGrabber) m_pSampleGrabber->SetCallback(nullptr, 1);
        if (m_bGraphCreated && m_pGraphControl && m_State != 0) m_pGraphControl->Stop();
        // Does nothing unless CreateGraph ran to its end; a partly made graph is released at the
        // bottom of the destructor instead.
        Teardown();
        // The still-picture source was given the callback handler, so it has to be stopped and
        // deleted before the handler is.
        if (m_pMuteSource) {
            m_pMuteSource->Stop();
            delete m_pMuteSource;
            m_pMuteSource = nullptr;
        }
        delete m_pCallbackHandler;
        m_pCallbackHandler = nullptr;
        EnterCriticalSection(&g_CameraFrameLock);
        FreeFrameBuffers(&g_CameraFramePath);
        delete g_CameraFrameRateMeter;
        g_CameraFrameRateMeter = nullptr;
        LeaveCriticalSection(&g_CameraFrameLock);
        DeleteCriticalSection(&g_CameraFrameLock);
    }
    m_CaptureFormats.clear();
    // What a half-made graph left behind.
    ReleaseAndClear(m_pSourcePin);
    ReleaseAndClear(m_pGrabberInputPin);
    ReleaseGraphInterfaces();
}

// Leaves out the two pins, which Teardown must first disconnect through m_pGraph. Since each
// pointer is cleared, the destructor can call this again after Teardown.
void CCameraCapture::ReleaseGraphInterfaces() {
    ReleaseAndClear(m_pCaptureBuilder);
    ReleaseAndClear(m_pGraphControl);
    ReleaseAndClear(m_pMediaEvent);
    ReleaseAndClear(m_pNullRenderer);
    ReleaseAndClear(m_pGrabberFilter);
    ReleaseAndClear(m_pSampleGrabber);
    ReleaseAndClear(m_pSourceFilter);
    ReleaseAndClear(m_pEVR);
    ReleaseAndClear(m_pDisplayControl);
    ReleaseAndClear(m_pGraph);
}

// ---- device and graph ---------------------------------------------------------------

HRESULT CCameraCapture::SetDeviceSource(const DeviceSource* camera) {
    CCameraCapture* self = Instance();
    CAutoLock lock(&self->m_Lock);
    // Stop answers S_FALSE when there was nothing to stop, which is no failure, so a first call
    // passes. It also deletes an earlier still-picture source, so the one made below replaces
    // nothing. Stop, Teardown and the build steps take m_Lock again on this thread, so the lock
    // has to be reentrant.
    HRESULT hr = self->Stop();
    if (FAILED(hr)) return hr;
    if (self->m_pGraph) self->Teardown();
    if (!camera) {
        // The source is only made here; frames are asked of it when Start is called.
        self->m_pMuteSource = new CMuteVideoSource(self->m_pCallbackHandler, self->m_Width, self->m_Height, 0);
        return 0;
    }
    ScopedComInit com;
    // From here on an error returns with the graph half built. Because CreateGraph has then set
    // m_bGraphCreated, the next call's Teardown removes the remains.
    if ((hr = self->CreateGraph()) != 0) return hr;
    if (FAILED(hr = self->SetNullRenderer())) return hr;
    if (FAILED(hr = self->FindDevice(camera, &self->m_pSourceFilter))) return hr;
    if (FAILED(hr = self->m_pGraph->AddFilter(self->m_pSourceFilter, L"DeviceSource"))) return hr;
    if (FAILED(hr = self->BuildGraph())) return hr;
    return 0;
}

HRESULT CCameraCapture::CreateGraph() {
    CAutoLock lock(&m_Lock);
    if (m_bGraphCreated) return 0;
    // Whatever a failed earlier attempt left is let go first.
    ReleaseAndClear(m_pMediaEvent);
    ReleaseAndClear(m_pGraphControl);
    ReleaseAndClear(m_pCaptureBuilder);
    ReleaseAndClear(m_pDisplayControl);
    ReleaseAndClear(m_pEVR);
    ReleaseAndClear(m_pGraph);
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2,
                                  reinterpret_cast<void**>(&m_pGraph));
    if (FAILED(hr)) return hr;
    hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                          reinterpret_cast<void**>(&m_pCaptureBuilder));
    if (FAILED(hr)) return hr;
    if (FAILED(hr = m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pGraphControl))))
        return hr;
    AddToGraph();
    if (FAILED(hr = m_pGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_pMediaEvent)))) return hr;
    if (FAILED(hr = m_pCaptureBuilder->SetFiltergraph(m_pGraph))) return hr;
    IMediaFilter* mediaFilter = nullptr;
    if (FAILED(hr = m_pGraph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mediaFilter)))) return hr;
    // Without a reference clock the renderer does not hold samples back until their time stamps
    // are due; frames pass as soon as they arrive.
    mediaFilter->SetSyncSource(nullptr);
    mediaFilter->Release();
    // Set last, so a failure above leaves it false: Teardown then skips the graph and the next
    // CreateGraph releases the leftovers and starts afresh.
    m_bGraphCreated = true;
    return 0;
}

void CCameraCapture::Teardown() {
    CAutoLock lock(&m_Lock);
    if (!m_bGraphCreated) return;
    m_CaptureFormats.clear();
    // Pins are disconnected and filters removed while m_pGraph is still held, since both go
    // through it; the interfaces are released afterwards.
    if (m_pGrabberInputPin) {
        m_pGraph->Disconnect(m_pGrabberInputPin);
        ReleaseAndClear(m_pGrabberInputPin);
    }
    if (m_pSourcePin) {
        m_pGraph->Disconnect(m_pSourcePin);
        ReleaseAndClear(m_pSourcePin);
    }
    for (IBaseFilter* filter : {m_pSourceFilter, m_pGrabberFilter, m_pNullRenderer, m_pEVR})
        if (filter) m_pGraph->RemoveFilter(filter);
    ReleaseGraphInterfaces();
    m_bGraphCreated = false;
}

// Walks the system's video input devices and binds the first whose identity matches camera->id.
// The caller must pass a non-null camera and a cleared *out, because the final result is judged by
// whether *out was filled; the filter's reference then belongs to the caller.
HRESULT CCameraCapture::FindDevice(const DeviceSource* camera, IBaseFilter** out) {
    CAutoLock lock(&m_Lock);
    if (!out) return E_FAIL;
    ICreateDevEnum* devices = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  reinterpret_cast<void**>(&devices));
    if (hr != S_OK) return hr;
    IEnumMoniker* monikers = nullptr;
    hr = devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0);
    devices->Release();
    // An empty device category answers S_FALSE with no enumerator, so the test is against S_OK
    // rather than for failure.
    if (hr != S_OK) {
        if (monikers) monikers->Release();
        return hr;
    }
    HRESULT pending = S_OK;
    bool matched = false;
    IMoniker* moniker = nullptr;
    // matched is tested before Next, so no further moniker is fetched, and left unreleased, once
    // the camera is found.
    while (!matched && monikers->Next(1, &moniker, nullptr) == S_OK) {
        IPropertyBag* bag = nullptr;
        pending = moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag));
        if (SUCCEEDED(pending) && bag) {
            // A filter that cannot be made shows as no filter.
            matched = MatchesCameraId(bag, camera->id);
            if (matched) moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(out));
            bag->Release();
        }
        moniker->Release();
    }
    monikers->Release();
    // pending holds the result of the last property bag opened. With no filter found, it is
    // returned if it was a failure; if that last bag opened, the answer is kNoMatchingDevice, even
    // when an earlier device's bag had failed.
    if (!*out && pending >= 0) return kNoMatchingDevice;
    return *out ? S_OK : pending;
}

HRESULT CCameraCapture::SetNullRenderer() {
    HRESULT hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&m_pNullRenderer));
    if (FAILED(hr)) return hr;
    if (!m_pGraph) return S_FALSE;
    return m_pGraph->AddFilter(m_pNullRenderer, L"Null Renderer");
}

HRESULT CCameraCapture::SetSampleGrabber() {
    CAutoLock lock(&m_Lock);
    HRESULT hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&m_pGrabberFilter));
    if (FAILED(hr)) return hr;
    if (!m_pGraph) return S_FALSE;
    if ((hr = m_pGraph->AddFilter(m_pGrabberFilter, L"Sample Grabber")) != 0) return hr;
    if (FAILED(hr = m_pGrabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&m_pSampleGrabber))))
        return hr;
    // The reference is kept in the member so that Teardown can disconnect this pin later.
    m_pGrabberInputPin = GetFirstPin(m_pGrabberFilter, PINDIR_INPUT);
    // A partial media type that limits what the grabber accepts. It must be set before
    // RenderStream connects the pins, so that the graph builder inserts whatever decoder or
    // converter is needed to reach RGB24.
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB24;
    type.formattype = FORMAT_VideoInfo;
    hr = m_pSampleGrabber->SetMediaType(&type);
    FreeMediaType(type);
    // The grabber need not keep its own copy of each sample, as the frames are taken through the
    // callback.
    if (SUCCEEDED(hr)) m_pSampleGrabber->SetBufferSamples(FALSE);
    return hr;
}

HRESULT CCameraCapture::BuildGraph() {
    CAutoLock lock(&m_Lock);
    if (!m_pSourceFilter || !m_pCaptureBuilder) return E_FAIL;
    // The format is chosen before the source is connected, and any result but 0, success codes
    // included, ends the build.
    HRESULT hr = SetFormat(m_Width, m_Height, m_Fps);
    if (hr != 0) return hr;
    if ((hr = SetSampleGrabber()) != 0) return hr;
    // Just the value 1 selects the on-screen renderer; any other preview value ends the stream in
    // the Null Renderer.
    IBaseFilter* renderer = m_bPreview == 1 ? m_pEVR : m_pNullRenderer;
    hr = m_pCaptureBuilder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, m_pSourceFilter, m_pGrabberFilter,
                                         renderer);
    if (m_bPreview == 1 && hr == 0 && m_hSelfViewWindow) {
        // One second try is made, and its result becomes the result of the build.
        if (SetupVideoWindow() != 0) hr = SetupVideoWindow();
    }
    return hr;
}

// ---- running ------------------------------------------------------------------------

HRESULT CCameraCapture::DriveGraph(HRESULT (IMediaControl::*call)(), int32_t stateAfter, const char* retryLine,
                                   int retryNumber, const char* failureLine, int failureNumber) {
    HRESULT hr = S_OK;
    for (int attempt = 0; attempt < 3; ++attempt) {
        hr = (m_pGraphControl->*call)();
        if (hr < 0) {
            DataBaseLog_Printf(failureLine, failureNumber, unsigned(hr));
            return hr;
        }
        if (hr == 0) break;
        DataBaseLog_Printf(retryLine, retryNumber, unsigned(hr));
        Sleep(50);
    }
    m_State = stateAfter;
    return hr;
}

HRESULT CCameraCapture::Start() {
    CCameraCapture* self = Instance();
    CAutoLock lock(&self->m_Lock);
    if (self->m_pMuteSource) return self->m_pMuteSource->Start();
    // A graph already running is refused with E_FAIL; a stopped or paused one may start.
    if (self->m_State == 2 || !self->m_pGraphControl || !self->m_bGraphCreated || !self->m_pSampleGrabber)
        return E_FAIL;
    // Registered before Run so that the first frames are not missed, and on every start because
    // Pause and Stop remove it. The 1 selects BufferCB rather than SampleCB.
    self->m_pSampleGrabber->SetCallback(self->m_pCallbackHandler, 1);
    return self->DriveGraph(&IMediaControl::Run, 2, "[DevCtrl] CCameraCapture[L.%d] Run() retried. [0x%08x]", 568,
                            "[DevCtrl] CCameraCapture[L.%d] Graph couldn't be started. [0x%08x]", 564);
}

HRESULT CCameraCapture::Pause() {
    CCameraCapture* self = Instance();
    CAutoLock lock(&self->m_Lock);
    // The still-picture source is stopped but kept, so Start can resume it. Stop deletes it, after
    // which SetDeviceSource(nullptr) is needed before it can run again.
    if (self->m_pMuteSource) return self->m_pMuteSource->Stop();
    if (self->m_State != 2 || !self->m_pGraphControl || !self->m_bGraphCreated) return S_FALSE;
    if (self->m_pSampleGrabber) self->m_pSampleGrabber->SetCallback(nullptr, 1);
    if (self->m_pSourceFilter) self->m_pSourceFilter->Stop();
    return self->DriveGraph(&IMediaControl::Pause, 1, "[DevCtrl] CCameraCapture[L.%d] Pause() retried. [0x%08x]",
                            602, "[DevCtrl] CCameraCapture[L.%d] Graph couldn't be paused. [0x%08x]", 598);
}

HRESULT CCameraCapture::Stop() {
    CAutoLock lock(&m_Lock);
    if (m_pMuteSource) {
        HRESULT hr = m_pMuteSource->Stop();
        delete m_pMuteSource;
        m_pMuteSource = nullptr;
        return hr;
    }
    if (m_State == 0 || !m_pGraphControl || !m_bGraphCreated) return S_FALSE;
    if (m_pSampleGrabber) m_pSampleGrabber->SetCallback(nullptr, 1);
    // A camera the platform saw go is stopped as one the host marked.
    if (HeardDeviceLost(m_pMediaEvent)) m_bDisconnected = true;
    // For a lost camera neither the source filter nor the graph is told to stop; only the state is
    // reset. The exchange uses up the mark, so the next stop takes the ordinary path unless the
    // camera is marked again.
    if (m_bDisconnected.exchange(false)) {
        m_State = 0;
        return S_FALSE;
    }
    if (m_pSourceFilter) m_pSourceFilter->Stop();
    return DriveGraph(&IMediaControl::StopWhenReady, 0, "[DevCtrl] CCameraCapture[L.%d] Stop() retried. [0x%08x]",
                      647, "[DevCtrl] CCameraCapture[L.%d] Graph couldn't be stoped. [0x%08x]", 643);
}

bool CCameraCapture::IsMuteSource() {
    CCameraCapture* self = Instance();
    CAutoLock lock(&self->m_Lock);
    return self->m_pMuteSource != nullptr;
}

// Takes no m_Lock, so the caller does not wait while a start or stop is retrying; the flag is
// atomic for that reason. It has no effect until the next Stop of a paused or running graph.
void CCameraCapture::SetCameraDisconnected(uint8_t disconnected) { Instance()->m_bDisconnected = disconnected != 0; }

// ---- frame path ---------------------------------------------------------------------

HRESULT CCameraCapture::AllocFrameBuffers(int32_t width, int32_t height) {
    CAutoLock lock(&m_Lock);
    // Waits for a frame in progress to leave the pipeline, so the buffers are not replaced under
    // it. The new size stays stored even if making the buffers fails.
    EnterCriticalSection(&g_CameraFrameLock);
    m_Width = width;
    m_Height = height;
    const bool made = MakeFrameBuffers(&g_CameraFramePath, width, height);
    LeaveCriticalSection(&g_CameraFrameLock);
    return made ? 0 : E_FAIL;
}

int CCameraCapture::SetResolution(int32_t width, int32_t height, int32_t fps) {
    CCameraCapture* self = Instance();
    CAutoLock lock(&self->m_Lock);
    // Identical values return early and keep the present buffers.
    if (width == self->m_Width && height == self->m_Height && fps == self->m_Fps) return 0;
    // The graph is not rebuilt, so the camera goes on delivering in its negotiated format while
    // the target size changes. The stored size is what the next BuildGraph asks of the camera.
    self->AllocFrameBuffers(width, height);  // drops the canvas too
    if (self->m_pMuteSource) self->m_pMuteSource->SetResolution(width, height);
    return 0;
}

HRESULT CCameraCapture::GetStatistics(int32_t* width, int32_t* height, double* fps) {
    CCameraCapture* self = Instance();
    CAutoLock lock(&self->m_Lock);
    if (!width || !height || !fps) return E_FAIL;
    // The meter is updated by OnCameraFrame on another thread, hence the frame lock. A reading of
    // 153.0 means 15.3 frames per second.
    EnterCriticalSection(&g_CameraFrameLock);
    *fps = g_CameraFrameRateMeter ? double(g_CameraFrameRateMeter->TenthsPerSecond()) : 0.0;
    LeaveCriticalSection(&g_CameraFrameLock);
    *width = self->m_Width;
    *height = self->m_Height;
    return 0;
}

// Called for each delivered buffer. It avoids m_Lock because Pause, Stop and the destructor hold
// that lock while stopping the graph, which can wait for a delivery to finish; taking it here
// could deadlock.
int CCameraCapture::OnCameraFrame(BYTE* rgb24, LONG bytes, void* user) {
    EnterCriticalSection(&g_CameraFrameLock);
    int result = RunFramePipeline(FrameSource::Camera, &g_CameraFramePath, rgb24, bytes, user);
    // Frames for which the pipeline returns anything but 0 are left out of the rate.
    if (result == 0 && g_CameraFrameRateMeter) g_CameraFrameRateMeter->OnFrame();
    LeaveCriticalSection(&g_CameraFrameLock);
    return result;
}
