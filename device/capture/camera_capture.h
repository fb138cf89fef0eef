// The camera capture: a graph of the chosen camera, a Sample Grabber that
// asks for RGB24 and, for the self view, an Enhanced Video Renderer drawing
// into the host's window (a Null Renderer otherwise). Each frame reaches the
// frame pipeline through OnCameraFrame on the camera's frame path state.
// While no camera is chosen the still picture stands in for the graph.
//
// One instance, g_CameraCapture. Start, Pause, SetDeviceSource, IsMuteSource,
// SetSelfViewWindow, SetResolution, GetStatistics and SetCameraDisconnected
// act on it whatever object they are called on; the rest on their own object.
#pragma once

#include "api/orvane.h"
#include "device/capture/mute_video_source.h"
#include "device/capture/video_sample_callback.h"
#include "device/common/lock_object.h"
#include "winport/dshow.h"
#include "winport/evr.h"

#include <atomic>
#include <map>

// Guards the camera's frame path state and its frame-rate meter; made by the
// camera object's constructor and deleted by its destructor.
extern CRITICAL_SECTION g_CameraFrameLock;

class CCameraCapture;
extern CCameraCapture* g_CameraCapture;

// A usable capability of the camera's capture pin.
struct CaptureFormat {
    int32_t width;
    int32_t height;
    int32_t fps;
    float aspect;
    int32_t subtypeCode;
};

class CCameraCapture : public CLockObject {
public:
    CCameraCapture(VideoFrameSink sink, uint8_t preview, int32_t width, int32_t height, int32_t fps);
    // The self-view window comes from g_SelfViewWindow, which the caller passes.
    CCameraCapture(HWND window, VideoFrameSink sink, uint8_t preview, int32_t width, int32_t height, int32_t fps);
    ~CCameraCapture() override;

    // A camera record builds its graph; null stands the still picture in.
    HRESULT SetDeviceSource(const DeviceSource* camera);
    HRESULT Start();
    HRESULT Pause();
    HRESULT Stop();
    bool IsMuteSource();
    // Always 0; a new target takes effect in the frame path with the next frame.
    int SetResolution(int32_t width, int32_t height, int32_t fps);
    // Target size and sent rate in tenths of a frame per second (at most 300).
    HRESULT GetStatistics(int32_t* width, int32_t* height, double* fps);
    void SetCameraDisconnected(uint8_t disconnected);

    // Self view.
    HRESULT ResizeVideoWindow();
    HRESULT SetSelfViewWindow(HWND window);
    // Only stores the window that the next graph build draws into.
    void UseSelfViewWindow(HWND window);
    double GetSelfViewRatio() const { return m_SelfViewRatio; }

    // The capture-format choice, run by the graph build.
    HRESULT SetFormat(int32_t width, int32_t height, int32_t fps);
    bool EnumCaptureFormats();
    int32_t ChooseCaptureFormat(int32_t width, int32_t height, int32_t fps);
    const std::map<int32_t, CaptureFormat>& CaptureFormats() const { return m_CaptureFormats; }

    // The camera's FrameFunction: the frame pipeline, then the meter.
    static int OnCameraFrame(BYTE* rgb24, LONG bytes, void* user);

private:
    // g_CameraCapture, or this object while none is installed.
    CCameraCapture* Instance();
    void Construct(HWND window, VideoFrameSink sink, uint8_t preview, int32_t width, int32_t height, int32_t fps);
    HRESULT CreateGraph();
    void Teardown();
    // In the order of creation's reverse, each cleared.
    void ReleaseGraphInterfaces();
    HRESULT BuildGraph();
    HRESULT SetSampleGrabber();
    HRESULT SetNullRenderer();
    HRESULT FindDevice(const DeviceSource* camera, IBaseFilter** out);
    HRESULT AllocFrameBuffers(int32_t width, int32_t height);
    HRESULT AddToGraph();
    static HRESULT InitializeEVR(IBaseFilter* evr, IMFVideoDisplayControl** out);
    HRESULT SetupVideoWindow();
    // The bounded retry of Start, Pause and Stop.
    HRESULT DriveGraph(HRESULT (IMediaControl::*call)(), int32_t stateAfter, const char* retryLine, int retryNumber,
                       const char* failureLine, int failureNumber);

    IBaseFilter* m_pEVR = nullptr;
    IMFVideoDisplayControl* m_pDisplayControl = nullptr;
    HWND m_hSelfViewWindow = nullptr;
    IFilterGraph2* m_pGraph = nullptr;
    ICaptureGraphBuilder2* m_pCaptureBuilder = nullptr;
    IMediaControl* m_pGraphControl = nullptr;
    IMediaEvent* m_pMediaEvent = nullptr;
    IBaseFilter* m_pNullRenderer = nullptr;
    IBaseFilter* m_pGrabberFilter = nullptr;
    IBaseFilter* m_pSourceFilter = nullptr;
    ISampleGrabber* m_pSampleGrabber = nullptr;
    int32_t m_State = 0;
    uint8_t m_bPreview = 0;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_Fps = 0;
    bool m_bGraphCreated = false;
    CallbackHandler* m_pCallbackHandler = nullptr;
    CMuteVideoSource* m_pMuteSource = nullptr;
    double m_SelfViewRatio = 16.0 / 9.0;
    bool m_bMotionJpegAllowed = true;
    IPin* m_pSourcePin = nullptr;
    IPin* m_pGrabberInputPin = nullptr;
    std::map<int32_t, CaptureFormat> m_CaptureFormats;
    std::atomic<bool> m_bDisconnected{false};
};
