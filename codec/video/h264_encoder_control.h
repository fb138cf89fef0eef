// One H.264 encoder component in a graph of its own: the frame input source
// into which the engine pushes planar YUV 4:2:0 frames, the encoder, and a
// Sample Grabber whose callback hands every encoded unit to the video
// encoding path. The object takes no lock: the encoding path calls it with
// g_H264EncoderControlLock held once it is published.
#pragma once

#include "winport/dshow.h"

#include <cstdint>

struct IRenderSource;
struct IH264VEncParam;
struct IH264VEncIDR;
struct IH264VEncESRate;
class CodecCallbackHandler;

// What the encoder is built from; the constructor copies it.
struct VideoEncoderSettings {
    uint32_t encoderWord1;
    uint32_t encoderWord2;
    uint32_t profile;
    uint32_t level;
    uint32_t bitRateKbps;
    uint32_t maxCpbSize;  // bits
    uint32_t fps;
    int32_t sourceKind;  // 1 camera, 2 desktop
};

// The elementary-stream rate for a rate in kbit/s once the per-packet
// overheads are taken off; writes the payload bytes per packet.
uint32_t ComputeESRate(uint32_t rateKbps, uint32_t* payloadBytes);

class H264EncoderControl {
public:
    explicit H264EncoderControl(const VideoEncoderSettings* settings);
    ~H264EncoderControl();
    H264EncoderControl(const H264EncoderControl&) = delete;
    H264EncoderControl& operator=(const H264EncoderControl&) = delete;

    // S_OK, or the first failing step's result with everything released.
    HRESULT BuildGraph(int width, int height, int fps);
    void Run();
    // E_POINTER for a null frame, 1 before the build, 0 for a dropped frame,
    // else the input source's answer (logged when not 0).
    int EncodeFrame(const BYTE* frame, int bytes);
    // 0 when the encoder took the requested rate (or nothing was pending),
    // -1 when it refused; a refused rate is offered again next time.
    int ApplyPendingESRate();
    void ReleaseGraph();
    // The frame-rate adaptation's CPU figures: E_FAIL with -1 in both while it is off.
    HRESULT GetCpuInfo(int* cpuPercent, int* ticksPerMs);

    IGraphBuilder* m_pGraph = nullptr;
    IFilterGraph2* m_pFilterGraph2 = nullptr;
    IMediaControl* m_pMC = nullptr;
    IMediaEventEx* m_pME = nullptr;
    IBaseFilter* m_pEncoder = nullptr;
    IH264VEncParam* m_pEncParam = nullptr;
    IH264VEncIDR* m_pEncIDR = nullptr;
    IH264VEncESRate* m_pEncESRate = nullptr;
    CodecCallbackHandler* m_pCallbackHandler = nullptr;
    IBaseFilter* m_pGrabberFilter = nullptr;
    ISampleGrabber* m_pGrabber = nullptr;
    IBaseFilter* m_pSourceFilter = nullptr;
    IRenderSource* m_pInputSource = nullptr;
    uint32_t m_encoderWord1;
    uint32_t m_encoderWord2;
    uint32_t m_profile;
    uint32_t m_level;
    uint32_t m_rcBitRateKbps = 2000;
    uint32_t m_maxCpbSize;
    uint32_t m_fps;
    int32_t m_sourceKind;
    bool m_built = false;
    bool m_running = false;
    uint32_t m_appliedESRate = 2000;
    uint32_t m_requestedESRate;

    // Shortest time between two frames passed to the encoder, for the
    // frame-rate adaptation; 0 = no minimum.
    int32_t m_minFrameIntervalMs = 0;

private:
    HRESULT BuildSteps(int width, int height, int fps);
    HRESULT CreateInputSourceFilters(int width, int height);
    HRESULT CreateSampleGrabber();
    HRESULT SetEncParam(int width, int height, int fps);
    HRESULT ConnectFilterPins();
    bool CheckDiscardFrame();
};
