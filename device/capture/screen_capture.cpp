#include "device/capture/screen_capture.h"

#include "device/common/graph_routines.h"
#include "device/common/release_and_clear.h"
#include "device/common/scoped_com_init.h"
#include "device/image/frame_path_state.h"
#include "device/image/frame_pipeline.h"
#include "device/image/resize_level.h"
#include "platform/log.h"

#include <new>

CScreenCapture* g_ScreenCapture = nullptr;

CScreenCapture::CScreenCapture(VideoFrameSink sink, uint8_t preview, int width, int height, int fps)
    : m_bPreview(preview), m_Width(width), m_Height(height), m_Fps(fps) {
    if (sink)
        m_pCallbackHandler =
            new (std::nothrow) CallbackHandler(&CScreenCapture::OnScreenFrame, reinterpret_cast<void*>(sink));
    ReadScreenResizeLevel();
}

CScreenCapture::~CScreenCapture() {
    if (m_State == 2) Stop();
    Teardown();
    delete m_pCallbackHandler;
    m_pCallbackHandler = nullptr;
    ReleaseAndClear(m_pNullRenderer);
    ReleaseAndClear(m_pSampleGrabber);
    ReleaseAndClear(m_pGrabberFilter);
    ReleaseAndClear(m_pSourceFilter);
    ReleaseAndClear(m_pGraphControl);
    ReleaseAndClear(m_pCaptureBuilder);
    ReleaseAndClear(m_pGraph);
}

HRESULT CScreenCapture::CreateGraph() {
    if (m_bInitialized) return 0;
    ScopedComInit com;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2,
                                  reinterpret_cast<void**>(&m_pGraph));
    if (FAILED(hr)) return hr;
    hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                          reinterpret_cast<void**>(&m_pCaptureBuilder));
    if (FAILED(hr)) return hr;
    if (FAILED(hr = m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pGraphControl))))
        return hr;
    if (FAILED(hr = m_pCaptureBuilder->SetFiltergraph(m_pGraph))) return hr;
    IMediaFilter* mediaFilter = nullptr;
    if (FAILED(hr = m_pGraph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mediaFilter)))) return hr;
    mediaFilter->SetSyncSource(nullptr);
    mediaFilter->Release();
    if (FAILED(hr = AddSourceFilter())) return hr;
    if (FAILED(hr = SetSampleGrabber())) return hr;
    if (FAILED(hr = SetNullRenderer())) return hr;
    if (FAILED(hr = ConnectFilters(m_pGraph, m_pSourceFilter, m_pGrabberFilter))) return hr;
    m_pGrabberOutputPin = GetFirstPin(m_pGrabberFilter, PINDIR_OUTPUT);
    if (FAILED(hr = m_pGraph->Render(m_pGrabberOutputPin))) return hr;

    if (!MakeFrameBuffers(&g_ScreenFramePath, m_Width, m_Height)) return -1;
    m_bInitialized = true;
    return 0;
}

HRESULT CScreenCapture::AddSourceFilter() {
    HRESULT hr = CoCreateInstance(CLSID_DesktopCaptureSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&m_pSourceFilter));
    if (FAILED(hr)) return hr;
    return m_pGraph->AddFilter(m_pSourceFilter, L"Zelvo Desktop Capture Source Filter");
}

HRESULT CScreenCapture::SetSampleGrabber() {
    HRESULT hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&m_pGrabberFilter));
    if (FAILED(hr)) return hr;
    if (FAILED(hr = m_pGraph->AddFilter(m_pGrabberFilter, L"Sample Grabber"))) return hr;
    if (FAILED(hr = m_pGrabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&m_pSampleGrabber))))
        return hr;
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB24;
    type.formattype = FORMAT_VideoInfo;
    hr = m_pSampleGrabber->SetMediaType(&type);
    FreeMediaType(type);
    if (FAILED(hr)) return hr;
    m_pSampleGrabber->SetBufferSamples(FALSE);
    return S_OK;
}

HRESULT CScreenCapture::SetNullRenderer() {
    HRESULT hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&m_pNullRenderer));
    if (FAILED(hr) || m_bPreview) return hr;
    return m_pGraph->AddFilter(m_pNullRenderer, L"Null Renderer");
}

int CScreenCapture::DriveGraph(HRESULT (IMediaControl::*call)(), int32_t stateAfter, const char* failureLine,
                               int failureNumber) {
    HRESULT hr = S_OK;
    for (int attempt = 0; attempt < 3; ++attempt) {
        hr = (m_pGraphControl->*call)();
        if (FAILED(hr)) {
            DataBaseLog_Printf(failureLine, failureNumber, unsigned(hr));
            return hr;
        }
        Sleep(10);
        if (hr == S_OK) break;
    }
    m_State = stateAfter;
    return hr;
}

int CScreenCapture::Start() {
    if (m_State == 2 || !m_pGraphControl || !m_bInitialized) return 1;
    if (m_pSampleGrabber) m_pSampleGrabber->SetCallback(m_pCallbackHandler, 1);
    return DriveGraph(&IMediaControl::Run, 2, "[DevCtrl] CScreenCapture[L.%d] Graph couldn't be started. [0x%08x]",
                      292);
}

int CScreenCapture::Stop() {
    if (m_State == 0 || !m_pGraphControl || !m_bInitialized) return 1;
    if (m_pSampleGrabber) m_pSampleGrabber->SetCallback(nullptr, 1);
    return DriveGraph(&IMediaControl::StopWhenReady, 0,
                      "[DevCtrl] CScreenCapture[L.%d] Graph couldn't be stoped. [0x%08x]", 342);
}

HRESULT CScreenCapture::GetStatistics(int* width, int* height, double* fps) {
    CScreenCapture* self = g_ScreenCapture ? g_ScreenCapture : this;
    if (!width || !height || !fps || !self->m_pSampleGrabber) return E_FAIL;
    AM_MEDIA_TYPE type{};
    if (FAILED(self->m_pSampleGrabber->GetConnectedMediaType(&type))) return E_FAIL;
    // A format block too short for a video header, or no frame duration,
    // gives no rate to report.
    const VIDEOINFOHEADER* info = type.formattype == FORMAT_VideoInfo && type.pbFormat &&
                                          type.cbFormat >= sizeof(VIDEOINFOHEADER)
                                      ? reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)
                                      : nullptr;
    const bool rated = info && info->AvgTimePerFrame > 0;
    if (rated) *fps = 1.0e7 / double(info->AvgTimePerFrame);
    FreeMediaType(type);
    if (!rated) return E_FAIL;
    *width = self->m_Width;
    *height = self->m_Height;
    return 0;
}

void CScreenCapture::Teardown() {
    if (!m_bInitialized) return;
    for (IBaseFilter* filter : {m_pSourceFilter, m_pNullRenderer, m_pGrabberFilter})
        if (filter) m_pGraph->RemoveFilter(filter);
    ReleaseAndClear(m_pGraph);
    ReleaseAndClear(m_pCaptureBuilder);
    ReleaseAndClear(m_pGraphControl);
    ReleaseAndClear(m_pNullRenderer);
    ReleaseAndClear(m_pGrabberFilter);
    ReleaseAndClear(m_pSampleGrabber);
    ReleaseAndClear(m_pSourceFilter);
    ReleaseAndClear(m_pGrabberOutputPin);
    FreeFrameBuffers(&g_ScreenFramePath);
    m_bInitialized = false;
}

int CScreenCapture::OnScreenFrame(BYTE* rgb24, LONG bytes, void* user) {
    return RunFramePipeline(FrameSource::Desktop, &g_ScreenFramePath, rgb24, bytes, user);
}
