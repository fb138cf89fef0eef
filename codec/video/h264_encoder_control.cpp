/*
 * Runs a DirectShow graph that takes raw I420 frames through a source filter and an H.264 encoder
 * filter into a sample grabber, whose callback receives the encoded samples. BuildGraph creates
 * the filters, sets the encoder parameters and then connects the pins, and a failed step releases
 * whatever was made before it. Once the graph runs, EncodeFrame delivers each frame to the source
 * unless the discard check drops it. ComputeESRate turns a host bit rate into the rate left after
 * packet overhead. SetEncParam starts the encoder at that rate, and ApplyPendingESRate later moves
 * it whenever the requested and applied rates differ.
 */
#include "codec/video/h264_encoder_control.h"

#include "codec/video_encoding_path.h"
#include "components/h264_encoder_interfaces.h"
#include "components/render_source.h"
#include "device/common/graph_routines.h"
#include "device/common/scoped_com_init.h"
#include "platform/log.h"
#include "platform/settings.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

namespace {

constexpr uint32_t kDefaultPacketBytes = 1400;
constexpr uint32_t kPacketOverheadBytes = 48;
constexpr uint32_t kEncryptionOverheadBytes = 14;
constexpr uint32_t kQosOverheadBytes = 16;
constexpr uint32_t kLowestLevel = 31;
constexpr int kSettingBytes = 64;
constexpr int kEncoderSettingBytes = 256;

// Takes the address of the pointer so that it can be nulled after the release. A null pointer is
// skipped, which lets the same cleanup serve a graph that was only partly built.
template <class T>
void ReleaseAndClear(T** p) {
    if (*p) {
        (*p)->Release();
        *p = nullptr;
    }
}

// A setting's text as the encoder takes it: widened byte by byte.
std::wstring Widen(const std::string& text) {
    std::wstring wide;
    // Going through unsigned char keeps bytes above 127 from being sign-extended: 0xE9 becomes
    // 0x00E9, not 0xFFE9.
    for (unsigned char c : text) wide.push_back(static_cast<wchar_t>(c));
    return wide;
}

// Sends one named parameter; the component's answer, 0 when accepted.
HRESULT SendParam(IH264VEncParam* param, const wchar_t* name, const std::wstring& value) {
    // The BSTR stays owned here: it is allocated for the one call and freed afterwards whether or
    // not the parameter was accepted.
    BSTR text = SysAllocString(value.c_str());
    HRESULT hr = param->SetParam(name, text);
    SysFreeString(text);
    return hr;
}

// The 64-bit argument holds the full range of the unsigned 32-bit values passed in, so a large one
// is not written as a negative number.
HRESULT SendNumber(IH264VEncParam* param, const wchar_t* name, int64_t value) {
    return SendParam(param, name, std::to_wstring(value));
}

// The text of an encoder setting; false when the key does not exist.
bool ReadEncoderSetting(const char* key, std::string* text) {
    return platform::ReadSettingText(key, text, kEncoderSettingBytes);
}

// A parameter set only when its setting exists; S_OK when it does not.
HRESULT SendSettingIfPresent(IH264VEncParam* param, const wchar_t* name, const char* key) {
    std::string text;
    if (!ReadEncoderSetting(key, &text)) return S_OK;
    return SendParam(param, name, Widen(text));
}

// Rows are sent in the order listed, and the first refusal ends the list with its result, leaving
// later rows unsent. A row whose key does not exist counts as accepted.
HRESULT SendSettingsIfPresent(IH264VEncParam* param, std::initializer_list<std::pair<const wchar_t*, const char*>> rows) {
    for (const auto& [name, key] : rows)
        if (HRESULT hr = SendSettingIfPresent(param, name, key)) return hr;
    return S_OK;
}

}  // namespace

// A packet size that leaves no payload (0 is also what a non-numeric
// setting reads as) falls back to the default packet size.
uint32_t ComputeESRate(uint32_t rateKbps, uint32_t* payloadBytes) {
    uint32_t packet = static_cast<uint32_t>(platform::ReadSettingIntOr("//GUI/MaxPacketSize", kDefaultPacketBytes, kSettingBytes));
    // A percentage applied after the overhead is taken off: 100 leaves the rate as it is, 90 sends
    // nine tenths of it.
    uint32_t coefficient = static_cast<uint32_t>(platform::ReadSettingIntOr("//Stream/BitrateCoef", 100, kSettingBytes));
    bool encryption = platform::ReadSettingIntOr("//GUI/Encryption", 0, kSettingBytes) != 0;
    bool qos = platform::ReadSettingIntOr("//GUI/QoS", 0, kSettingBytes) != 0;
    uint32_t overhead = kPacketOverheadBytes + (encryption ? kEncryptionOverheadBytes : 0) + (qos ? kQosOverheadBytes : 0);
    // Compared as signed numbers, so a negative setting also falls back instead of passing as a
    // huge packet. The overheads add up to at most 48 + 14 + 16 = 78, so the default of 1400
    // leaves a payload and the division below never has a zero divisor.
    if (static_cast<int32_t>(packet) <= static_cast<int32_t>(overhead)) packet = kDefaultPacketBytes;
    // With the default packet and no options the payload is 1400 - 48 = 1352, and 1000 kbit/s
    // becomes 1352 * 1000 / 1400 = 965. With encryption and QoS the payload is 1322 and the rate
    // 944. Each division rounds down.
    uint32_t payload = packet - overhead;
    *payloadBytes = payload;
    // In 64 bits, held to 32: the same figure as 32-bit arithmetic wherever that does
    // not overflow, and the largest rate instead of a wrapped one where it would.
    const uint64_t rate = uint64_t{payload} * rateKbps / packet * coefficient / 100;
    return rate > UINT32_MAX ? UINT32_MAX : uint32_t(rate);
}

// The least interval between frames is 1000 ms divided by the rate, rounded up: 30 fps gives (30 +
// 999) / 30 = 34 ms and 25 fps gives 40 ms. A rate of 0 skips the division and leaves the interval
// at its initial value.
H264EncoderControl::H264EncoderControl(const VideoEncoderSettings* settings)
    : m_encoderWord1(settings->encoderWord1),
      m_encoderWord2(settings->encoderWord2),
      m_profile(settings->profile),
      m_level(settings->level),
      m_rcBitRateKbps(settings->bitRateKbps),
      m_maxCpbSize(settings->maxCpbSize),
      m_fps(settings->fps),
      m_sourceKind(settings->sourceKind) {
    m_pCallbackHandler = new (std::nothrow) CodecCallbackHandler(CodecCont_encodedVideoCallback);
    // Every rate is limited, 29 and 30 fps too: the adaptation keeps a source
    // that runs at the rate whole, so a faster one is what the limit thins.
    if (m_fps > 0) m_minFrameIntervalMs = static_cast<int32_t>((uint64_t{m_fps} + 999) / m_fps);
    DataBaseLog_Printf("[EncoderControl] frame_rate=%d, interval=%d", static_cast<int>(m_fps), m_minFrameIntervalMs);
    uint32_t payload = 0;
    // Only recorded here, as no encoder exists yet. BuildSteps works out the starting rate again
    // from m_rcBitRateKbps, and ApplyPendingESRate compares this request with it.
    m_requestedESRate = ComputeESRate(settings->bitRateKbps, &payload);
    InitAdaptiveFPS();
}

// The graph goes first because its sample grabber was given the callback handler. The handler is
// then cut off from its output function and disabled before it is deleted. It can be null, since
// it was allocated with nothrow.
H264EncoderControl::~H264EncoderControl() {
    if (m_built) ReleaseGraph();
    if (m_pCallbackHandler) {
        m_pCallbackHandler->m_OutputFunction = nullptr;
        m_pCallbackHandler->m_Enabled = false;
        delete m_pCallbackHandler;
        m_pCallbackHandler = nullptr;
    }
    StopAdaptiveFPS();
}

// m_built becomes true only after every step has succeeded, and EncodeFrame refuses frames until
// then. On failure ReleaseGraph runs with m_built still false, so it skips stopping the graph and
// just releases what exists. The COM scope covers that cleanup too.
HRESULT H264EncoderControl::BuildGraph(int width, int height, int fps) {
    ScopedComInit com;  // the host thread's COM state is its own
    HRESULT hr = BuildSteps(width, height, fps);
    if (hr != S_OK) {
        ReleaseGraph();
        return hr;
    }
    m_built = true;
    return S_OK;
}

// The order matters: later steps use the interfaces obtained by earlier ones, and the source
// format, the grabber's media type and the encoder parameters are all in place before the pins are
// connected. An early return leaves its interfaces in the members for BuildGraph to release.
HRESULT H264EncoderControl::BuildSteps(int width, int height, int fps) {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&m_pGraph));
    if (FAILED(hr)) return hr;
    if (FAILED(hr = m_pGraph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&m_pFilterGraph2)))) return hr;
    if (FAILED(hr = m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pMC)))) return hr;
    if (FAILED(hr = m_pGraph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&m_pME)))) return hr;
    // The component steps end the build at any answer but 0.
    if ((hr = CreateInputSourceFilters(width, height))) return hr;
    if (FAILED(hr = CoCreateInstance(CLSID_H264EncoderFilter, nullptr, CLSCTX_INPROC, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&m_pEncoder))))
        return hr;
    if (FAILED(hr = m_pFilterGraph2->AddFilter(m_pEncoder, L"H264 Encoder Filter"))) return hr;
    if (FAILED(hr = CreateSampleGrabber())) return hr;
    if (FAILED(hr = m_pEncoder->QueryInterface(IID_IH264VEncParam, reinterpret_cast<void**>(&m_pEncParam)))) return hr;
    if (FAILED(hr = m_pEncoder->QueryInterface(IID_IH264VEncIDR, reinterpret_cast<void**>(&m_pEncIDR)))) return hr;
    if (FAILED(hr = m_pEncoder->QueryInterface(IID_IH264VEncESRate, reinterpret_cast<void**>(&m_pEncESRate)))) return hr;
    IMediaFilter* mediaFilter = nullptr;
    if (FAILED(hr = m_pGraph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mediaFilter)))) return hr;
    // Without a reference clock the graph does not hold samples back for their presentation times,
    // so frames pass through as fast as they are encoded.
    hr = mediaFilter->SetSyncSource(nullptr);
    mediaFilter->Release();
    if (FAILED(hr)) return hr;
    if ((hr = SetEncParam(width, height, fps))) return hr;
    // Connecting may answer a success code other than S_OK. It is turned into S_OK here, because
    // BuildGraph treats anything else as a failure.
    if (FAILED(hr = ConnectFilterPins())) return hr;
    return S_OK;
}

HRESULT H264EncoderControl::CreateInputSourceFilters(int width, int height) {
    HRESULT hr = CoCreateInstance(CLSID_RenderSource, nullptr, CLSCTX_INPROC, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&m_pSourceFilter));
    if (FAILED(hr)) return hr;
    if (FAILED(hr = m_pSourceFilter->QueryInterface(IID_IRenderSource, reinterpret_cast<void**>(&m_pInputSource)))) return hr;
    if (FAILED(hr = m_pFilterGraph2->AddFilter(m_pSourceFilter, L"Video Encoder Input Source Filter"))) return hr;
    BITMAPINFOHEADER format{};
    format.biSize = sizeof(BITMAPINFOHEADER);
    format.biWidth = width;
    format.biHeight = height;
    format.biPlanes = 1;
    // I420 stores one full luma plane and two quarter-size chroma planes, 12 bits per pixel on
    // average. A 1280x720 frame is therefore 1280 * 720 * 3 / 2 = 1382400 bytes; the product is
    // taken in 64 bits so that it cannot overflow an int.
    format.biBitCount = 12;
    format.biCompression = MEDIASUBTYPE_I420.Data1;
    format.biSizeImage = static_cast<DWORD>(int64_t{width} * height * 3 / 2);
    m_pInputSource->SetFrameFormat(&format);
    return m_pInputSource->SetUncompressed(1);
}

HRESULT H264EncoderControl::CreateSampleGrabber() {
    HRESULT hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&m_pGrabberFilter));
    if (FAILED(hr)) return hr;
    if (FAILED(hr = m_pFilterGraph2->AddFilter(m_pGrabberFilter, L"Sample Grabber"))) return hr;
    if (FAILED(hr = m_pGrabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&m_pGrabber)))) return hr;
    AM_MEDIA_TYPE type{};
    // Only the major type is set, so the grabber accepts video of any subtype, including whatever
    // the encoder puts out.
    type.majortype = MEDIATYPE_Video;
    hr = m_pGrabber->SetMediaType(&type);
    FreeMediaType(type);
    if (FAILED(hr)) return hr;
    // Method 0 selects SampleCB, which hands over the media sample itself rather than a copied
    // buffer.
    return m_pGrabber->SetCallback(m_pCallbackHandler, 0);
}

HRESULT H264EncoderControl::SetEncParam(int width, int height, int fps) {
    IH264VEncParam* p = m_pEncParam;
    std::string text;
    HRESULT hr;
    if ((hr = SendNumber(p, L"IMAGEWIDTH", static_cast<uint32_t>(width)))) return hr;
    if ((hr = SendNumber(p, L"IMAGEHEIGHT", static_cast<uint32_t>(height)))) return hr;
    // The encoder takes the rate in thousandths of a frame per second: 30 fps is sent as 30000.
    if ((hr = SendNumber(p, L"FRAMERATE", int64_t{fps} * 1000))) return hr;
    bool hasFormat = ReadEncoderSetting("//H.264/H264PRM_VIDEO_FORMAT", &text);
    if ((hr = SendParam(p, L"VIDEO_FORMAT", hasFormat ? Widen(text) : L"0"))) return hr;

    // Holds the profile the encoder finally accepted, which the slice, transform and CABAC choices
    // below depend on. If m_profile is refused, the setting's value is tried, or m_profile once
    // more when there is no setting; a second refusal ends the build. m_profile itself is not
    // changed.
    uint32_t profile = m_profile;
    if (SendNumber(p, L"PROFILE", m_profile)) {
        if (ReadEncoderSetting("//H.264/H264PRM_PROFILE", &text)) profile = static_cast<uint32_t>(atoi(text.c_str()));
        if ((hr = SendNumber(p, L"PROFILE", profile))) return hr;
    }
    // The floor is written back to the member, so a host's lower level is raised for good. A
    // refused level is retried at the floor, and only the second answer can end the build.
    if (m_level < kLowestLevel) m_level = kLowestLevel;
    if (SendNumber(p, L"LEVEL", m_level) && (hr = SendNumber(p, L"LEVEL", kLowestLevel))) return hr;

    // The encoder opens at the rate it will send, so no picture goes out at
    // another; what it starts at is the rate a request is compared with.
    uint32_t payload = 0;
    // Also yields the payload size that SetPayloadSize passes on near the end, so rate and payload
    // come from the same reading of the settings.
    uint32_t startRate = ComputeESRate(m_rcBitRateKbps, &payload);
    m_width = width;
    m_height = height;
    // Size and least rate must be stored before LogRateBelowLeast runs below, as it compares with
    // one and prints both.
    m_leastESRate = LeastRateKbps(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    if (SendNumber(p, L"RC_BITRATE", startRate)) {
        // A host's rate under 1 kbit/s, or a zero coefficient, gives no rate at
        // all: the least the size carries is one.
        startRate = std::max(m_rcBitRateKbps, m_leastESRate);
        if ((hr = SendNumber(p, L"RC_BITRATE", startRate))) return hr;
    }
    // Records the rate the encoder really accepted, the fallback included, so a different request
    // is still seen as pending.
    m_appliedESRate = startRate;
    LogRateBelowLeast(startRate);

    // The setting is consulted only when the encoder refuses the host's size. If that key does not
    // exist either, the refusal is passed over and the build goes on.
    if (SendNumber(p, L"SDK_MAXCPBSIZE", m_maxCpbSize)) {
        const char* key = m_sourceKind == 1 ? "//H.264/H264PRM_MAXCPBSIZE_CAM" : "//H.264/H264PRM_MAXCPBSIZE_SCREEN";
        if ((hr = SendSettingIfPresent(p, L"SDK_MAXCPBSIZE", key))) return hr;
    }
    if ((hr = SendSettingsIfPresent(p, {{L"BUFSIZE_VIDEO", "//H.264/H264PRM_BUFSIZE_VIDEOES"},
                                        {L"CHROMA_FORMAT", "//H.264/H264PRM_CHROMA_FORMAT"}})))
        return hr;
    // In H.264, profiles 66 and 77 have neither the 8x8 transform nor scaling matrices, so both
    // are switched off for them. Profile 100 gets one slice and both tools; any other value gets
    // two slices with both tools on.
    const bool high = profile == 100, constrained = profile == 66 || profile == 77;
    if ((hr = SendParam(p, L"SDK_SLICENUM", high ? L"1" : L"2"))) return hr;
    if ((hr = SendParam(p, L"TRANS8x8_MODE", constrained ? L"0" : L"1"))) return hr;
    if ((hr = SendParam(p, L"QMATRIX_MODE", constrained ? L"0" : L"1"))) return hr;
    if ((hr = SendSettingIfPresent(p, L"INTRA_REFRESH_MODE", "//H.264/H264PRM_INTRA_REFRESH_MODE"))) return hr;
    int singleNal = 0;
    if (ReadEncoderSetting("//H.264/H264PRM_SINGLE_NAL_MODE", &text)) {
        singleNal = atoi(text.c_str());
        if ((hr = SendParam(p, L"SINGLE_NAL_MODE", Widen(text)))) return hr;
    }
    // Profile 66 has no CABAC, and a non-zero single NAL mode turns it off for the other profiles
    // as well. With profile 77 and no such setting, singleNal stays 0 and CABAC is on.
    if ((hr = SendParam(p, L"CABAC_FLG", profile == 66 || singleNal != 0 ? L"0" : L"1"))) return hr;
    if ((hr = SendSettingsIfPresent(p, {{L"BUFSIZE_INQUEUE", "//H.264/H264PRM_BUFSIZE_FRAME"},
                                        {L"SDK_CONFORMANCE_MODE", "//H.264/H264PRM_CONFORMANCE_MODE"},
                                        {L"SDK_DISPLAY_ASPECT_RADIO", "//H.264/H264PRM_DISPLAY_ASPECT_RATIO"},
                                        {L"SDK_GOP_MAXLEN", "//H.264/H264PRM_GOP_MAXLEN"},
                                        {L"SDK_OPENGOP", "//H.264/H264PRM_OPENGOP"},
                                        {L"SDK_INTRA_MODE", "//H.264/H264PRM_INTRA_MODE"}})))
        return hr;
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    if ((hr = SendNumber(p, L"SDK_PARALLELNUM", system.dwNumberOfProcessors))) return hr;
    if ((hr = SendSettingsIfPresent(p, {{L"REALTIMESKIP", "//H.264/H264PRM_REALTIMESKIP"},
                                        {L"REALTIMEDELAY", "//H.264/H264PRM_REALTIMEDELAY"},
                                        {L"IDRINSERT_TIMING_MODE", "//H.264/H264PRM_IDRINSERT_TIMING_MODE"},
                                        {L"ME_MODE", "//H.264/H264PRM_ME_MODE"},
                                        {L"ME_OFFLINE_RANGE", "//H.264/H264PRM_ME_HRANGE"},
                                        {L"ME_OFFLINE_RANGE_Y", "//H.264/H264PRM_ME_VRANGE"}})))
        return hr;

    if ((hr = p->SetHostValue7(1))) return hr;
    if ((hr = p->SetHostValue11(m_encoderWord1))) return hr;
    if ((hr = p->SetHostValue4(0))) return hr;
    if ((hr = p->SetHostValue9(m_encoderWord2))) return hr;
    if ((hr = p->SetPayloadSize(payload))) return hr;
    // Comes last, after all the values have been handed over, and its answer decides the whole
    // step.
    return p->CommitParams();
}

// Each call runs only if those before it succeeded, so the first failure is what gets returned.
// The pin references are dropped on every path, and pins never obtained are still null and
// skipped.
HRESULT H264EncoderControl::ConnectFilterPins() {
    IPin* sourceOut = nullptr;
    IPin* encoderIn = nullptr;
    IPin* encoderOut = nullptr;
    IPin* grabberIn = nullptr;
    HRESULT hr = m_pSourceFilter->FindPin(L"Out", &sourceOut);
    if (SUCCEEDED(hr)) hr = GetPin(m_pEncoder, PINDIR_INPUT, &encoderIn);
    if (SUCCEEDED(hr)) hr = GetPin(m_pEncoder, PINDIR_OUTPUT, &encoderOut);
    if (SUCCEEDED(hr)) hr = GetPin(m_pGrabberFilter, PINDIR_INPUT, &grabberIn);
    if (SUCCEEDED(hr)) hr = m_pGraph->Connect(sourceOut, encoderIn);
    if (SUCCEEDED(hr)) hr = m_pGraph->Connect(encoderOut, grabberIn);
    ReleaseAndClear(&grabberIn);
    ReleaseAndClear(&encoderOut);
    ReleaseAndClear(&encoderIn);
    ReleaseAndClear(&sourceOut);
    return hr;
}

// Answers E_POINTER for a null frame, 1 when there is no built graph, and otherwise the source's
// own result. A discarded frame answers 0, the same as a delivered one, so the caller cannot tell
// them apart.
int H264EncoderControl::EncodeFrame(const BYTE* frame, int bytes) {
    if (!frame) return E_POINTER;
    if (!m_built) return 1;
    bool discard = false;
    CheckDiscardFrame(&discard);
    if (discard) return 0;
    if (!m_pInputSource) return 1;
    HRESULT hr = m_pInputSource->Deliver(frame, bytes);
    if (hr) DataBaseLog_Printf("H264EncoderControl::EncodeFrame failed: %d", static_cast<int>(hr));
    return hr;
}

// Does nothing without an encoder or when the rate is already in force. On a refusal it answers -1
// and leaves m_appliedESRate alone, so the next call tries the same request again.
int H264EncoderControl::ApplyPendingESRate() {
    if (!m_pEncESRate || m_requestedESRate == m_appliedESRate) return 0;
    if (m_pEncESRate->SetESRate(m_requestedESRate)) return -1;
    m_appliedESRate = m_requestedESRate;
    LogRateBelowLeast(m_appliedESRate);
    return 0;
}

// The encoder sends no less than its picture size carries; a host that asks
// for less hears of it once per encoder.
void H264EncoderControl::LogRateBelowLeast(uint32_t rateKbps) {
    // ReleaseGraph does not reset the flag, so a graph rebuilt by the same object does not log
    // this again.
    if (m_leastRateLogged || rateKbps >= m_leastESRate) return;
    m_leastRateLogged = true;
    DataBaseLog_Printf("[EncoderControl] %dx%d cannot carry %u kbit/s: sent at %u kbit/s", m_width, m_height, rateKbps,
                       m_leastESRate);
}

// Needs a successful BuildGraph first, since m_pMC exists only between the build and ReleaseGraph.
// Calling it while running does not start the graph again but still resets both time stamps.
void H264EncoderControl::Run() {
    if (!m_running) {
        m_pMC->Run();
        m_running = true;
    }
    m_lastDiscardTime = 0;
    m_lastCpuSampleTime = 0;
}

// Serves a full teardown as well as a failed build, and a second call finds nothing left to do.
// The flags are cleared early, so EncodeFrame turns frames away from then on.
void H264EncoderControl::ReleaseGraph() {
    if (m_running && m_built) m_pMC->StopWhenReady();
    m_running = false;
    m_built = false;
    if (m_pFilterGraph2) {
        // Filters leave the graph while m_pFilterGraph2 is still held. After a failed build a
        // filter may exist without having been added, so the result of removing it is ignored.
        for (IBaseFilter* filter : {m_pEncoder, m_pSourceFilter, m_pGrabberFilter})
            if (filter) m_pFilterGraph2->RemoveFilter(filter);
    }
    ReleaseAndClear(&m_pEncIDR);
    ReleaseAndClear(&m_pEncESRate);
    ReleaseAndClear(&m_pEncParam);
    ReleaseAndClear(&m_pInputSource);
    ReleaseAndClear(&m_pSourceFilter);
    ReleaseAndClear(&m_pGrabber);
    ReleaseAndClear(&m_pGrabberFilter);
    ReleaseAndClear(&m_pEncoder);
    ReleaseAndClear(&m_pMC);
    ReleaseAndClear(&m_pME);
    ReleaseAndClear(&m_pFilterGraph2);
    // The graph's base interface is released last, after the filters and the other interfaces
    // obtained from it.
    ReleaseAndClear(&m_pGraph);
}
