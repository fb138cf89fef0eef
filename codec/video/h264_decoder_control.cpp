/*
 * Builds and runs a DirectShow graph that takes received H.264 units from a source filter through
 * a decoder filter to the Enhanced Video Renderer in m_Window. BuildGraph creates the filters,
 * sets up the decoder and connects the pins; Run starts the graph, DecodeFrame feeds it one unit
 * at a time, and ReleaseGraph takes it all down. m_dec_init_sts is true only for a completely
 * built graph, and m_bRunning tells Stop whether there is anything to stop. The COM pointers kept
 * as members each own a reference, which ReleaseGraph gives back.
 */
#include "codec/video/h264_decoder_control.h"

#include "components/h264_decoder_interfaces.h"
#include "components/render_source.h"
#include "device/common/graph_routines.h"
#include "device/common/scoped_com_init.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "winport/kernel.h"
#include "winport/user.h"

// Every line of this object, silenced while a build runs without its lines.
#define LOG_STEP(...)                                     \
    do {                                                  \
        if (log_steps_) DataBaseLog_Printf(__VA_ARGS__); \
    } while (0)

namespace {

constexpr int kFrameSizeLogLine = 774;
// Stop requests before giving up on a graph that never reports stopped.
constexpr int kStopAttempts = 20;
// Twenty tries 10 ms apart bound the wait in Stop to about 200 ms plus the calls themselves.
constexpr DWORD kStopRetryMs = 10;

// Clears the caller's own pointer through the reference, so releasing the same member again does
// nothing and a half-built graph can be released.
template <class I>
void ReleaseAndClear(I*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

template <class I>
HRESULT Query(IUnknown* from, I** out) {
    return from->QueryInterface(I::kIID, reinterpret_cast<void**>(out));
}

}  // namespace

// Gives 1920 x 1080 only when the setting can be read and is not 0; a missing setting means 1280 x
// 720. The size goes into the source's frame format, whose image size limits the units DecodeFrame
// accepts.
void ReceivedFrameSize(int* width, int* height) {
    int fullHd = 0;
    const bool wanted = platform::ReadSettingInt("//Device/Video/ReceiveFullHD", &fullHd) && fullHd != 0;
    *width = wanted ? 1920 : 1280;
    *height = wanted ? 1080 : 720;
}

H264DecoderControl::H264DecoderControl() = default;

H264DecoderControl::~H264DecoderControl() {
    if (m_dec_init_sts) ReleaseGraph();
}

// Does nothing on a built graph, so a rebuild has to call ReleaseGraph first. A result other than
// S_OK counts as failure, even a success code such as S_FALSE, and the partial graph is then
// released.
HRESULT H264DecoderControl::BuildGraph(bool logSteps) {
    if (m_dec_init_sts) return S_OK;
    // The host thread's COM state is its own; a rebuild may run on a receive
    // thread that never initialised COM.
    ScopedComInit com;
    // logSteps quiets the lines of this one build; the flag goes back on before the failure path,
    // so later methods log as usual.
    log_steps_ = logSteps;
    HRESULT hr = BuildSteps();
    log_steps_ = true;
    if (hr != S_OK) {
        ReleaseGraph();
        return hr;
    }
    m_dec_init_sts = true;
    return S_OK;
}

// Creates the graph and its filters in an order where each step uses what earlier ones left in the
// members. It returns at the first failure without cleaning up, since BuildGraph releases whatever
// was made.
HRESULT H264DecoderControl::BuildSteps() {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&m_pGraphBuilder));
    if (hr != S_OK) {
        LOG_STEP("create filter graph failed(%08X)", hr);
        return hr;
    }
    if ((hr = Query(m_pGraphBuilder, &m_pFilterGraph2)) != S_OK) {
        LOG_STEP("QueryInterface(IID_IFilterGraph2, m_pFilterGraph2) failed(%08X)", hr);
        return hr;
    }
    if ((hr = Query(m_pGraphBuilder, &m_pMC)) != S_OK) {
        LOG_STEP("QueryInterface(IID_IMediaControl,m_pMC) failed(%08X)", hr);
        return hr;
    }
    IMediaFilter* mediaFilter = nullptr;
    if ((hr = Query(m_pGraphBuilder, &mediaFilter)) != S_OK) {
        LOG_STEP("QueryInterface(IID_IMediaFilter, pMediaFilter) failed(%08X)", hr);
        return hr;
    }
    // Without a reference clock the renderer shows each picture as it arrives instead of waiting
    // for its time stamp.
    mediaFilter->SetSyncSource(nullptr);
    mediaFilter->Release();
    if ((hr = CreateInputSourceFilters()) != S_OK) {
        LOG_STEP("CreateInputSourceFilters failed(%08X)", hr);
        return hr;
    }
    hr = CoCreateInstance(CLSID_H264DecoderFilter, nullptr, CLSCTX_INPROC, IID_IBaseFilter,
                          reinterpret_cast<void**>(&m_pH264DecoderFilter));
    if (hr != S_OK) {
        LOG_STEP("create h264 decoder filter failed(%08X)", hr);
        return hr;
    }
    if ((hr = m_pFilterGraph2->AddFilter(m_pH264DecoderFilter, L"H264 Decoder Filter")) != S_OK) {
        LOG_STEP("add h264 decoder filter failed(%08X)", hr);
        return hr;
    }
    // The renderer has to be in the graph before ConnectFilterPins, whose RenderEx uses only
    // renderers already there.
    if ((hr = AddToGraph()) != S_OK) {
        LOG_STEP("CreateRenderer failed(%08X)", hr);
        return hr;
    }
    if ((hr = SetDecParam()) != S_OK) {
        LOG_STEP("SetDecParam failed(%08X)", hr);
        return hr;
    }
    if ((hr = ResetDecoderParam2(0, 0)) != S_OK) {
        LOG_STEP("ResetDecoderParam2 failed(%08X)", hr);
        return hr;
    }
    if ((hr = CreateOutputDecodeProbe()) != S_OK) {
        LOG_STEP("CreateOutputDecodeProbe failed(%08X)", hr);
        return hr;
    }
    if ((hr = Query(m_pH264DecoderFilter, &m_pH264VDecDebug)) != S_OK ||
        (hr = Query(m_pH264DecoderFilter, &m_pH264VDecDebugStatus)) != S_OK) {
        LOG_STEP("DebugDecoder failed(%08X)", hr);
        return hr;
    }
    if ((hr = ConnectFilterPins()) != S_OK) {
        LOG_STEP("ConnectFilterPins failed(%08X)", hr);
        return hr;
    }
    return S_OK;
}

HRESULT H264DecoderControl::CreateInputSourceFilters() {
    HRESULT hr = CoCreateInstance(CLSID_RenderSource, nullptr, CLSCTX_INPROC, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&m_pInputSourceFilter));
    if (hr != S_OK) {
        LOG_STEP("CoCreate CRenderSource failed(%08X)", hr);
        return hr;
    }
    if ((hr = Query(m_pInputSourceFilter, &m_pInputSource)) != S_OK) {
        LOG_STEP("QueryInterface(IID_IRenderSource,m_pInputSource) failed(%08X)", hr);
        return hr;
    }
    if ((hr = m_pFilterGraph2->AddFilter(m_pInputSourceFilter, L"Frame Input Source Filter")) != S_OK) {
        LOG_STEP("Add Frame Input Source Filter failed(%08X)", hr);
        return hr;
    }
    int width = 0, height = 0;
    ReceivedFrameSize(&width, &height);
    LOG_STEP("[CreateInputSourceFilters:%d] width:%d height:%d size:%d", kFrameSizeLogLine, width, height,
                       width * height * 3);
    BITMAPINFOHEADER format{};
    format.biSize = sizeof(BITMAPINFOHEADER);
    format.biWidth = width;
    format.biHeight = height;
    // Three bytes a pixel: 1280 x 720 gives 2,764,800 bytes and 1920 x 1080 gives 6,220,800.
    // DecodeFrame compares the length of a unit with the biSizeImage the source reports.
    format.biSizeImage = static_cast<DWORD>(width * height * 3);
    m_pInputSource->SetFrameFormat(&format);
    return S_OK;
}

HRESULT H264DecoderControl::AddToGraph() {
    static const char* const kName = "H264DecoderControl::AddToGraph";
    HRESULT hr = CoCreateInstance(CLSID_EnhancedVideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&m_pEVR));
    if (FAILED(hr)) {
        LOG_STEP("[H264DEC]%s(L.%d) CoCreate EVR failed.", kName, 1436);
        return hr;
    }
    if (FAILED(hr = m_pFilterGraph2->AddFilter(m_pEVR, L"EVR"))) {
        LOG_STEP("[H264DEC]%s(L.%d) add EVR failed.", kName, 1442);
        return hr;
    }
    if (FAILED(hr = InitializeEVR(m_pEVR, m_Window, &m_pDisplayControl)))
        LOG_STEP("[H264DEC]%s(L.%d) InitializeEVR Render failed.", kName, 1448);
    return hr;
}

// Hands out the display control only with S_OK, and the caller then owns that reference; otherwise
// it is released here. A null window is logged and the setup goes on without SetVideoWindow.
HRESULT H264DecoderControl::InitializeEVR(IBaseFilter* evr, HWND window, IMFVideoDisplayControl** out) {
    static const char* const kName = "H264DecoderControl::InitializeEVR";
    IMFGetService* service = nullptr;
    HRESULT hr = Query(evr, &service);
    if (FAILED(hr)) {
        LOG_STEP("[H264DEC]%s(L.%d) QueryInterface (%08X)", kName, 1389, hr);
        return hr;
    }
    IMFVideoDisplayControl* display = nullptr;
    hr = service->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl, reinterpret_cast<void**>(&display));
    if (FAILED(hr)) {
        LOG_STEP("[H264DEC]%s(L.%d) GetService (%08X)", kName, 1395, hr);
    } else if (window && FAILED(hr = display->SetVideoWindow(window))) {
        LOG_STEP("[H264DEC]%s(L.%d) SetVideoWindow (%08X)", kName, 1404, hr);
    } else {
        if (!window) LOG_STEP("[H264DEC]%s(L.%d) hwnd Is NULL", kName, 1410);
        if ((hr = display->SetAspectRatioMode(MFVideoARMode_PreservePicture)) != S_OK)
            LOG_STEP("[H264DEC]%s(L.%d) SetAspectRatioMode (%08X)", kName, 1416, hr);
    }
    if (hr == S_OK) {
        *out = display;
    } else {
        ReleaseAndClear(display);
    }
    service->Release();
    return hr;
}

HRESULT H264DecoderControl::SetDecParam() {
    HRESULT hr = Query(m_pH264DecoderFilter, &m_pH264VDecParam);
    if (hr != S_OK) {
        LOG_STEP("QueryInterface(IID_IH264VDecParam,m_pH264VDecParam) failed(%08X)", hr);
        return hr;
    }
    if ((hr = m_pH264VDecParam->put_UpdateOutputImageSize(1)) != S_OK) {
        LOG_STEP("put_UpdateOutputImageSize failed(%08X)", hr);
        return hr;
    }
    if ((hr = m_pH264VDecParam->put_DecErrorSkip(0)) != S_OK) {
        LOG_STEP("put_DecErrorSkip failed(%08X)", hr);
        return hr;
    }
    if ((hr = m_pH264VDecParam->put_PacketLossSkip(0)) != S_OK) {
        LOG_STEP("put_PacketLossSkip failed(%08X)", hr);
        return hr;
    }
    if ((hr = m_pH264VDecParam->put_UseDXVA2(0)) != S_OK) {
        LOG_STEP("put_UseDXVA2 failed(%08X)", hr);
        return hr;
    }
    return S_OK;
}

HRESULT H264DecoderControl::ResetDecoderParam2(int width, int height) {
    HRESULT hr = m_pH264VDecParam->put_OutputImageHeight(height);
    if (hr != S_OK) {
        LOG_STEP("put_OutputImageHeight(%d) failed(%08X)", height, hr);
        return hr;
    }
    if ((hr = m_pH264VDecParam->put_OutputImageWidth(width)) != S_OK)
        LOG_STEP("put_OutputImageWidth(%d) failed(%08X)", width, hr);
    return hr;
}

// Each step runs only after the one before gave S_OK, so the first error is the one returned.
// GetDecodeInfor and GetCurrentFrameRate later read the frame rate through m_pIH264VDecProbe,
// which is set here.
HRESULT H264DecoderControl::CreateOutputDecodeProbe() {
    HRESULT hr = Query(m_pH264DecoderFilter, &m_pIH264VDecProbe);
    if (hr == S_OK) hr = Query(m_pH264DecoderFilter, &m_pH264VDecProbeAux);
    if (hr == S_OK) hr = m_pIH264VDecProbe->put_RateRefreshMs(1000);
    if (hr == S_OK) hr = m_pIH264VDecProbe->put_RateWindowMs(3000);
    return hr;
}

// One else-if chain, so a failure at any step still reaches the releases below. The source is
// connected before the decoder's output is rendered, as a transform filter normally knows its
// output type only from its input. RenderEx is held to renderers already in the graph, so the
// picture goes to m_pEVR and the graph adds no renderer of its own.
HRESULT H264DecoderControl::ConnectFilterPins() {
    IPin* outInputSource = nullptr;
    IPin* inH264Decoder = nullptr;
    HRESULT hr = m_pInputSourceFilter->FindPin(L"Out", &outInputSource);
    if (hr != S_OK) {
        LOG_STEP("FindPin error(%08X)(ConnectFilterPins)", hr);
    } else if ((hr = GetPin(m_pH264DecoderFilter, PINDIR_INPUT, &inH264Decoder)) != S_OK) {
        LOG_STEP("GetPin(inH264Decoder) error(%08X)(ConnectFilterPins)", hr);
    } else if ((hr = GetPin(m_pH264DecoderFilter, PINDIR_OUTPUT, &outH264Decoder)) != S_OK) {
        LOG_STEP("GetPin(outH264Decoder) error(%08X)(ConnectFilterPins)", hr);
    } else if ((hr = m_pFilterGraph2->Connect(outInputSource, inH264Decoder)) != S_OK) {
        LOG_STEP("Connect(inH264Decoder, outInputSource) error(%08X)(ConnectFilterPins)", hr);
    } else if ((hr = m_pFilterGraph2->RenderEx(outH264Decoder, AM_RENDEREX_RENDERTOEXISTINGRENDERERS, nullptr)) !=
               S_OK) {
        LOG_STEP("RenderEx error(%08X)(ConnectFilterPins)", hr);
    } else if ((hr = ResizeVideoWindow()) != S_OK) {
        LOG_STEP("ResizeVideoWindow error(%08X)(ConnectFilterPins)", hr);
    }
    // outH264Decoder is a member and stays held: GetDecodeInfor reads its media type and
    // ReleaseGraph disconnects it.
    ReleaseAndClear(inH264Decoder);
    ReleaseAndClear(outInputSource);
    return hr;
}

// Fits the picture to the client area of m_Window. GetClientRect fails for a null or destroyed
// window, and the 1 returned then fails a build in progress.
HRESULT H264DecoderControl::ResizeVideoWindow() {
    RECT client{};
    if (!GetClientRect(m_Window, &client)) {
        LOG_STEP("GetClientRect error(ResizeVideoWindow)");
        return 1;
    }
    if (!m_pDisplayControl) return S_OK;
    HRESULT hr = m_pDisplayControl->SetVideoPosition(nullptr, &client);
    if (hr == S_OK) return S_OK;
    LOG_STEP("[H264DEC]SetVideoPosition error(%08X)(ResizeVideoWindow)", hr);
    // The renderer answers this while it has no picture type yet.
    return hr == MF_E_INVALIDMEDIATYPE ? S_OK : hr;
}

HRESULT H264DecoderControl::Run() {
    if (m_bRunning) return S_OK;
    if (!m_pMC) return E_POINTER;  // a released graph has nothing to run
    HRESULT hr = m_pMC->Run();
    // Set whatever the graph answered, as S_FALSE means it is still on its way to running and Stop
    // must then act. A further Run returns S_OK without asking the graph again.
    m_bRunning = true;
    return hr;
}

// Repeats the request until the graph reports stopped. GetState with a zero timeout does not wait,
// so the Sleep spaces the checks. m_bRunning is cleared even when the tries run out.
void H264DecoderControl::Stop() {
    if (!m_bRunning) return;
    for (int attempt = 0; attempt < kStopAttempts && m_pMC; ++attempt) {
        m_pMC->Stop();
        OAFilterState state = State_Running;
        m_pMC->GetState(0, &state);
        if (state == State_Stopped) break;
        Sleep(kStopRetryMs);
    }
    m_bRunning = false;
}

// Takes the graph down in order: stop it, unhook the pin and the filters while the graph still
// exists, then drop the references with the graph's own last. Each pointer is tested first, so
// this also works after a build that stopped halfway and when called twice.
void H264DecoderControl::ReleaseGraph() {
    Stop();
    m_bRunning = false;
    m_dec_init_sts = false;
    if (m_hGdiObject) {
        DeleteObject(m_hGdiObject);
        m_hGdiObject = nullptr;
    }
    if (outH264Decoder && m_pFilterGraph2) m_pFilterGraph2->Disconnect(outH264Decoder);
    if (m_pFilterGraph2) {
        if (m_pH264DecoderFilter) m_pFilterGraph2->RemoveFilter(m_pH264DecoderFilter);
        if (m_pInputSourceFilter) m_pFilterGraph2->RemoveFilter(m_pInputSourceFilter);
        if (m_pEVR) m_pFilterGraph2->RemoveFilter(m_pEVR);
    }
    ReleaseAndClear(outH264Decoder);
    ReleaseAndClear(m_pEVR);
    ReleaseAndClear(m_pDisplayControl);
    ReleaseAndClear(m_pH264VDecParam);
    ReleaseAndClear(m_pH264VDecDebug);
    ReleaseAndClear(m_pH264VDecDebugStatus);
    ReleaseAndClear(m_pIH264VDecProbe);
    ReleaseAndClear(m_pH264VDecProbeAux);
    ReleaseAndClear(m_pInputSource);
    ReleaseAndClear(m_pInputSourceFilter);
    ReleaseAndClear(m_pH264DecoderFilter);
    ReleaseAndClear(m_pMC);
    ReleaseAndClear(m_pFilterGraph2);
    ReleaseAndClear(m_pGraphBuilder);
}

// kDecodeFrameFailed means that this unit was bad, while other results than S_OK concern the graph
// or its state. After ReleaseGraph the answer is E_POINTER, because m_pInputSource is null then.
HRESULT H264DecoderControl::DecodeFrame(const void* data, int length) {
    if (!m_pInputSource) return E_POINTER;
    if (!m_dec_init_sts) return 1;
    // The source's own refusal of such a unit would read as a broken graph
    // and have it rebuilt, losing every picture up to the next IDR.
    BITMAPINFOHEADER format{};
    if (length <= 0 || m_pInputSource->GetFrameFormat(&format) != S_OK ||
        static_cast<uint32_t>(length) > format.biSizeImage)
        return kDecodeFrameFailed;
    HRESULT hr = m_pInputSource->Deliver(static_cast<const BYTE*>(data), length);
    if (hr != S_OK) return hr;
    if (!m_pH264VDecDebugStatus) return E_POINTER;
    int32_t status = 0, received = 0;
    m_pH264VDecDebugStatus->GetStatus(&status, &received);
    return status == 1 ? kDecodeFrameFailed : S_OK;
}

// Width and height are written only when the format block is large enough for a VIDEOINFOHEADER;
// otherwise the caller's values remain. The rate is read last, so an error there comes with the
// size already written.
HRESULT H264DecoderControl::GetDecodeInfor(int* width, int* height, double* fps) {
    if (!m_dec_init_sts) {
        LOG_STEP("m_dec_init_sts is false(GetDecodeInfor)");
        return 1;
    }
    if (!outH264Decoder) {
        LOG_STEP("outH264Decoder is NULL(GetDecodeInfor)");
        return 1;
    }
    AM_MEDIA_TYPE type{};
    HRESULT hr = outH264Decoder->ConnectionMediaType(&type);
    if (hr != S_OK) return hr;
    if (type.pbFormat && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        *width = vih->bmiHeader.biWidth;
        *height = vih->bmiHeader.biHeight;
    }
    // ConnectionMediaType allocates the format block for its caller, so it is freed before the
    // next possible return.
    FreeMediaType(type);
    if ((hr = m_pIH264VDecProbe->GetCurrentFrameRate(fps)) != S_OK) {
        LOG_STEP("GetCurrentFrameRate error(%08X)(GetDecodeInfor)", hr);
        return hr;
    }
    return S_OK;
}

// Without a probe *fps stays as it was; with one it gets the rate, or 0 when the call fails
// without writing one.
HRESULT H264DecoderControl::GetCurrentFrameRate(double* fps) {
    if (!m_pIH264VDecProbe) return 1;
    double rate = 0.0;
    HRESULT hr = m_pIH264VDecProbe->GetCurrentFrameRate(&rate);
    if (hr != S_OK) LOG_STEP("m_pIH264VDecProbe->GetCurrentFrameRate error(%08X)", hr);
    *fps = rate;
    return hr;
}
