// The camera's self view: the EVR of every camera graph, drawing into the
// host's self-view window over its whole client area, aspect preserved.
#include "device/capture/camera_capture.h"

#include "device/common/release_and_clear.h"
#include "platform/log.h"
#include "winport/user.h"

HRESULT CCameraCapture::AddToGraph() {
    HRESULT hr = CoCreateInstance(CLSID_EnhancedVideoRenderer, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&m_pEVR));
    if (FAILED(hr)) {
        DataBaseLog_Printf("[CamCap_Error]%s(L.%d) CoCreate EVR failed.", "CCameraCapture::AddToGraph", 1447);
        return hr;
    }
    if ((hr = m_pGraph->AddFilter(m_pEVR, L"EVR9")) != 0) {
        DataBaseLog_Printf("[CamCap_Error]%s(L.%d) add EVR failed.", "CCameraCapture::AddToGraph", 1453);
        return hr;
    }
    hr = InitializeEVR(m_pEVR, &m_pDisplayControl);
    if (FAILED(hr))
        DataBaseLog_Printf("[CamCap_Error]%s(L.%d) InitializeEVR Render failed.", "CCameraCapture::AddToGraph", 1460);
    return hr;
}

HRESULT CCameraCapture::InitializeEVR(IBaseFilter* evr, IMFVideoDisplayControl** out) {
    IMFGetService* service = nullptr;
    IMFVideoDisplayControl* display = nullptr;
    HRESULT hr = evr->QueryInterface(IID_IMFGetService, reinterpret_cast<void**>(&service));
    if (SUCCEEDED(hr))
        hr = service->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl, reinterpret_cast<void**>(&display));
    if (SUCCEEDED(hr)) hr = display->SetAspectRatioMode(1);  // MFVideoARMode_PreservePicture
    if (SUCCEEDED(hr)) {
        display->AddRef();
        *out = display;
    }
    ReleaseAndClear(display);
    ReleaseAndClear(service);
    return hr;
}

HRESULT CCameraCapture::ResizeVideoWindow() {
    CAutoLock lock(&m_Lock);
    if (!m_hSelfViewWindow) return 0;
    RECT client{};
    if (!GetClientRect(m_hSelfViewWindow, &client)) {
        DataBaseLog_Printf("GetClientRect error(ResizeVideoWindow)");
        return 1;
    }
    if (!m_pDisplayControl) return E_FAIL;
    HRESULT hr = m_pDisplayControl->SetVideoWindow(m_hSelfViewWindow);
    if (hr != 0) DataBaseLog_Printf("SetVideoWindow error(%08X)(SetupVideoWindow)", unsigned(hr));
    hr = m_pDisplayControl->SetVideoPosition(nullptr, &client);
    if (hr != 0) DataBaseLog_Printf("SetVideoPosition error(%08X)(SetupVideoWindow)", unsigned(hr));
    return hr;
}

HRESULT CCameraCapture::SetupVideoWindow() {
    HRESULT hr = ResizeVideoWindow();
    if (hr != 0) DataBaseLog_Printf("ResizeVideoWindow error(%08X)(SetupVideoWindow)", unsigned(hr));
    return hr;
}

void CCameraCapture::UseSelfViewWindow(HWND window) {
    CAutoLock lock(&m_Lock);
    m_hSelfViewWindow = window;
}

HRESULT CCameraCapture::SetSelfViewWindow(HWND window) {
    CCameraCapture* self = Instance();
    CAutoLock lock(&self->m_Lock);
    if (self->m_pMuteSource) return 0;
    self->m_hSelfViewWindow = window;
    HRESULT hr = self->ResizeVideoWindow();
    if (hr != 0) {
        DataBaseLog_Printf("ResizeVideoWindow error(%08X)(SetupVideoWindow)", unsigned(hr));
        return hr;
    }
    return 0;
}
