// The desktop capture: a graph of the desktop-capture source component, a
// Sample Grabber that asks for RGB24 and a Null Renderer. Each frame reaches
// the frame pipeline through OnScreenFrame on the desktop's frame path state,
// which changes only while no frame is in flight (built before the graph
// runs, freed after it stopped), so the frame path takes no lock.
//
// One at a time, g_ScreenCapture, guarded by the callers' g_ScreenCaptureLock.
#pragma once

#include "api/orvane.h"
#include "device/capture/video_sample_callback.h"
#include "winport/dshow.h"

class CScreenCapture;
extern CScreenCapture* g_ScreenCapture;

// {C871F530-94BE-4B2D-AA00-729532EE684F}
inline constexpr CLSID CLSID_DesktopCaptureSource = {
    0xC871F530, 0x94BE, 0x4B2D, {0xAA, 0x00, 0x72, 0x95, 0x32, 0xEE, 0x68, 0x4F}};

class CScreenCapture {
public:
    CScreenCapture(VideoFrameSink sink, uint8_t preview, int width, int height, int fps);
    ~CScreenCapture();
    CScreenCapture(const CScreenCapture&) = delete;
    CScreenCapture& operator=(const CScreenCapture&) = delete;

    // 0; the failing platform call's HRESULT; -1 when a frame buffer cannot be had.
    HRESULT CreateGraph();
    // 1 when running already or not built; else Run's last result or its failure.
    int Start();
    // 1 when stopped already or not built; else StopWhenReady's last result or its failure.
    int Stop();
    // On g_ScreenCapture: the target size and the source's nominal rate in
    // frames per second.
    HRESULT GetStatistics(int* width, int* height, double* fps);

    // The desktop's FrameFunction; the source size is the current display mode.
    static int OnScreenFrame(BYTE* rgb24, LONG bytes, void* user);

private:
    HRESULT AddSourceFilter();
    HRESULT SetSampleGrabber();
    HRESULT SetNullRenderer();
    void Teardown();
    int DriveGraph(HRESULT (IMediaControl::*call)(), int32_t stateAfter, const char* failureLine, int failureNumber);

    IFilterGraph2* m_pGraph = nullptr;
    ICaptureGraphBuilder2* m_pCaptureBuilder = nullptr;
    IMediaControl* m_pGraphControl = nullptr;
    IBaseFilter* m_pSourceFilter = nullptr;
    IBaseFilter* m_pGrabberFilter = nullptr;
    ISampleGrabber* m_pSampleGrabber = nullptr;
    IBaseFilter* m_pNullRenderer = nullptr;
    CallbackHandler* m_pCallbackHandler = nullptr;
    IPin* m_pGrabberOutputPin = nullptr;
    int32_t m_State = 0;
    uint8_t m_bPreview = 0;
    bool m_bInitialized = false;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_Fps = 0;
};
