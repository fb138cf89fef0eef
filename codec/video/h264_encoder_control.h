// One H.264 encoder component in a graph of its own: the frame input source
// into which the engine pushes planar YUV 4:2:0 frames, the encoder, and a
// Sample Grabber whose callback hands every encoded unit to the video
// encoding path. The object takes no lock: the encoding path calls it with
// g_H264EncoderControlLock held once it is published.
#pragma once

#include "winport/dshow.h"
#include "winport/pdh.h"

#include <cstdint>

struct IRenderSource;
struct IH264VEncParam;
struct IH264VEncIDR;
struct IH264VEncESRate;
class CodecCallbackHandler;

// The value of a PDH query or counter handle that does not exist.
inline HANDLE NoPdhHandle() { return reinterpret_cast<HANDLE>(intptr_t{-1}); }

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

    // The frame-rate adaptation (adaptive_fps.cpp). Always 0; writes whether
    // the frame is to be dropped.
    HRESULT CheckDiscardFrame(bool* discard);
    // The smoothed CPU usage and the counter ticks per ms: 0, or E_FAIL with
    // -1 in both while the adaptation is off.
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
    uint32_t m_rcBitRateKbps;  // the rate the encoder opens at: the one it will send
    uint32_t m_maxCpbSize;
    uint32_t m_fps;
    int32_t m_sourceKind;
    bool m_built = false;
    bool m_running = false;
    uint32_t m_appliedESRate = 2000;
    uint32_t m_requestedESRate;
    // The picture size, the least ES rate it carries, and whether a rate
    // below that has been logged for this encoder.
    int m_width = 0;
    int m_height = 0;
    uint32_t m_leastESRate = 0;
    bool m_leastRateLogged = false;

    // The frame-rate adaptation. Time stamps are performance-counter values,
    // 0 = not set yet.
    int32_t m_afpsEnabled = 0;
    int32_t m_maxDiscardIntervalMs = 0;  // shortest time between two load discards
    int32_t m_cpuThreshold = 0;          // percent, 50..100
    PDH_HQUERY m_hCpuQuery = NoPdhHandle();
    PDH_HCOUNTER m_hCpuCounter = NoPdhHandle();
    PDH_FMT_COUNTERVALUE m_cpuCounterValue{};
    int32_t m_cpuUsage = 0;  // smoothed, percent
    int64_t m_lastCpuSampleTime = 0;
    int64_t m_lastDiscardTime = 0;
    int64_t m_qpcFrequency = 0;
    uint32_t m_inputFrames = 0;      // since the last counters line, saturating
    uint32_t m_discardedFrames = 0;  // for load, likewise
    int64_t m_lastLogTime = 0;
    int32_t m_logIntervalSec = 0;
    // The encoder's frame interval as logged, 1000 / fps rounded up; 0 = no
    // rate limit. The limit itself is kept in counter ticks below.
    int32_t m_minFrameIntervalMs = 0;
    // Where the encoder's cadence puts the last frame passed: on the grid of
    // m_maxRatePeriod, not its arrival, so that arrival jitter does not add up.
    int64_t m_lastFrameTime = 0;
    int64_t m_maxRatePeriod = 0;  // counter ticks per frame at the encoder's rate; 0 = no limit
    // The cadence of the minimum rate, which load discards must leave intact.
    int64_t m_minRateFrameTime = 0;
    int64_t m_minRatePeriod = 0;

private:
    HRESULT BuildSteps(int width, int height, int fps);
    HRESULT CreateInputSourceFilters(int width, int height);
    HRESULT CreateSampleGrabber();
    HRESULT SetEncParam(int width, int height, int fps);
    void LogRateBelowLeast(uint32_t rateKbps);
    HRESULT ConnectFilterPins();

    HRESULT InitAdaptiveFPS();
    HRESULT StopAdaptiveFPS();
    void LogAdaptiveFPS(int maxFps, int minFps);
    int32_t SampleCpuUsage(int64_t now);
    void SmoothCpuUsage(int32_t value);
    HRESULT ElapsedSince(int64_t* stamp, int64_t now, int32_t* ms);
    int32_t SecondsSinceLog(int64_t now);
    void LogFrameCounts(int32_t seconds);
};
