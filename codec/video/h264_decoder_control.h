// One received H.264 stream decoded into a host window: a graph of the frame
// input source, the H.264 decoder filter and the video renderer, run without
// a reference clock so that every unit is shown as soon as it is delivered.
// The object takes no lock: the decoding path calls it with the stream's
// decoder lock held.
#pragma once

#include "winport/dshow.h"
#include "winport/evr.h"
#include "winport/gdi.h"

struct IRenderSource;
struct IH264VDecParam;
struct IH264VDecProbe;
struct IH264VDecProbeAux;
struct IH264VDecDebug;
struct IH264VDecDebugStatus;

// The answer of DecodeFrame when the decoder took a unit it could not decode.
inline constexpr HRESULT kDecodeFrameFailed = (HRESULT)0xE0000001u;

class H264DecoderControl {
public:
    H264DecoderControl();
    ~H264DecoderControl();
    H264DecoderControl(const H264DecoderControl&) = delete;
    H264DecoderControl& operator=(const H264DecoderControl&) = delete;

    // 0 once built (also when built already), else the failing step's result
    // with everything released. logSteps false builds without a log line.
    HRESULT BuildGraph(bool logSteps = true);
    void ReleaseGraph();
    HRESULT Run();
    void Stop();
    // A unit that is empty or longer than the input source takes answers
    // kDecodeFrameFailed without reaching the graph.
    HRESULT DecodeFrame(const void* data, int length);
    HRESULT GetDecodeInfor(int* width, int* height, double* fps);
    HRESULT GetCurrentFrameRate(double* fps);
    HRESULT ResizeVideoWindow();

    IGraphBuilder* m_pGraphBuilder = nullptr;
    IFilterGraph2* m_pFilterGraph2 = nullptr;
    IMediaControl* m_pMC = nullptr;
    IBaseFilter* m_pH264DecoderFilter = nullptr;
    IH264VDecParam* m_pH264VDecParam = nullptr;
    IBaseFilter* m_pInputSourceFilter = nullptr;
    IRenderSource* m_pInputSource = nullptr;
    IH264VDecDebug* m_pH264VDecDebug = nullptr;
    IH264VDecDebugStatus* m_pH264VDecDebugStatus = nullptr;
    IH264VDecProbe* m_pIH264VDecProbe = nullptr;
    IH264VDecProbeAux* m_pH264VDecProbeAux = nullptr;
    IPin* outH264Decoder = nullptr;
    HWND m_Window = nullptr;
    bool m_dec_init_sts = false;
    bool m_bRunning = false;
    HGDIOBJ m_hGdiObject = nullptr;
    IBaseFilter* m_pEVR = nullptr;
    IMFVideoDisplayControl* m_pDisplayControl = nullptr;

private:
    bool log_steps_ = true;

    HRESULT BuildSteps();
    HRESULT CreateInputSourceFilters();
    HRESULT AddToGraph();
    HRESULT SetDecParam();
    HRESULT ResetDecoderParam2(int width, int height);
    HRESULT CreateOutputDecodeProbe();
    HRESULT ConnectFilterPins();
    HRESULT InitializeEVR(IBaseFilter* evr, HWND window, IMFVideoDisplayControl** out);
};

// The frame size the decoder graph expects: 1920x1080 when
// "//Device/Video/ReceiveFullHD" is non-zero, else 1280x720.
void ReceivedFrameSize(int* width, int* height);
