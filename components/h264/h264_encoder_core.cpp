#include "components/h264/h264_encoder_core.h"

#include "components/h264_encoder_interfaces.h"
#include "winport/kernel.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <optional>

extern "C" {
#include <x264.h>
}

namespace {

using Settings = H264EncoderCore::Settings;

// Decimal text with optional sign and surrounding blanks, as settings hold it.
std::optional<int64_t> ParseDecimal(const wchar_t* text) {
    if (!text) return std::nullopt;
    while (iswspace(*text)) ++text;
    bool negative = false;
    if (*text == L'-' || *text == L'+') negative = *text++ == L'-';
    if (!iswdigit(*text)) return std::nullopt;
    int64_t value = 0;
    for (; iswdigit(*text); ++text) {
        value = value * 10 + (*text - L'0');
        if (value > INT_MAX) return std::nullopt;
    }
    while (iswspace(*text)) ++text;
    if (*text) return std::nullopt;
    return negative ? -value : value;
}

bool IsSwitch(int64_t v) { return v >= 0; }
bool IsPositive(int64_t v) { return v > 0; }
bool IsCount(int64_t v) { return v >= 0; }
bool IsPictureSide(int64_t v) { return v >= 16 && v <= 8192 && v % 2 == 0; }
bool IsProfile(int64_t v) { return v == 66 || v == 77 || v == 100; }
bool IsLevel(int64_t v) {
    for (int level : {9, 10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52})
        if (v == level) return true;
    return false;
}
bool IsVideoFormat(int64_t v) { return v >= 0 && v <= 5; }
bool IsChroma420(int64_t v) { return v == 1; }
bool IsMotionSearch(int64_t v) { return v >= X264_ME_DIA && v <= X264_ME_TESA; }

// x264 runs at most this many threads; a larger count (a machine with more
// processors) is taken as this one.
constexpr int64_t kMostThreads = 128;

struct ParamRule {
    const wchar_t* name;
    int Settings::*field;
    bool (*valid)(int64_t);
    int64_t most = INT_MAX;  // larger valid values are taken as this
};

const ParamRule kParamRules[] = {
    {L"IMAGEWIDTH", &Settings::width, IsPictureSide},
    {L"IMAGEHEIGHT", &Settings::height, IsPictureSide},
    {L"FRAMERATE", &Settings::frameRateMilli, IsPositive},
    {L"VIDEO_FORMAT", &Settings::videoFormat, IsVideoFormat},
    {L"PROFILE", &Settings::profile, IsProfile},
    {L"LEVEL", &Settings::level, IsLevel},
    {L"RC_BITRATE", &Settings::bitrateKbps, IsPositive},
    {L"SDK_MAXCPBSIZE", &Settings::cpbBits, IsCount},
    {L"BUFSIZE_VIDEO", &Settings::videoBufferBytes, IsCount},
    {L"CHROMA_FORMAT", &Settings::chromaFormat, IsChroma420},
    {L"SDK_SLICENUM", &Settings::sliceCount, IsPositive},
    {L"TRANS8x8_MODE", &Settings::transform8x8, IsSwitch},
    {L"QMATRIX_MODE", &Settings::quantMatrix, IsSwitch},
    {L"INTRA_REFRESH_MODE", &Settings::intraRefresh, IsSwitch},
    {L"SINGLE_NAL_MODE", &Settings::singleNal, IsSwitch},
    {L"CABAC_FLG", &Settings::cabac, IsSwitch},
    {L"BUFSIZE_INQUEUE", &Settings::inputQueue, IsCount},
    {L"SDK_CONFORMANCE_MODE", &Settings::conformance, IsCount},
    {L"SDK_DISPLAY_ASPECT_RADIO", &Settings::displayAspect, IsCount},
    {L"SDK_GOP_MAXLEN", &Settings::gopLength, IsCount},
    {L"SDK_OPENGOP", &Settings::openGop, IsSwitch},
    {L"SDK_INTRA_MODE", &Settings::intraMode, IsCount},
    {L"SDK_PARALLELNUM", &Settings::threads, IsPositive, kMostThreads},
    {L"REALTIMESKIP", &Settings::realtimeSkip, IsSwitch},
    {L"REALTIMEDELAY", &Settings::realtimeDelay, IsCount},
    {L"IDRINSERT_TIMING_MODE", &Settings::idrTiming, IsCount},
    {L"ME_MODE", &Settings::motionSearch, IsMotionSearch},
    {L"ME_OFFLINE_RANGE", &Settings::searchRange, IsPositive},
    {L"ME_OFFLINE_RANGE_Y", &Settings::verticalRange, IsPositive},
};

const ParamRule* FindRule(const wchar_t* name) {
    if (!name) return nullptr;
    for (const ParamRule& rule : kParamRules)
        if (wcscmp(rule.name, name) == 0) return &rule;
    return nullptr;
}

const char* ProfileName(int profile) {
    switch (profile) {
    case 66: return "baseline";
    case 77: return "main";
    default: return "high";
    }
}

// The rate sent at: the one asked for, but never less than the size carries.
int SentKbps(const Settings& s) {
    return std::max<int>(s.bitrateKbps, static_cast<int>(LeastRateKbps(uint32_t(s.width), uint32_t(s.height))));
}

// The coded-picture buffer in kbit: the given size, else 446 ms at the rate;
// never less than one intra picture, which would else be starved to grey.
int CpbKbit(const Settings& s) {
    int64_t bits = s.cpbBits > 0 ? s.cpbBits : int64_t{SentKbps(s)} * 446;
    bits = std::max<int64_t>(bits, IntraPictureBits(uint32_t(s.width), uint32_t(s.height)));
    return static_cast<int>(std::min<int64_t>(INT_MAX, (bits + 999) / 1000));
}

// The colours as the frame pipeline makes them: BT.601 at studio range.
constexpr int kColourBt601 = 6;  // colour_primaries, transfer and matrix of SMPTE 170M

void LogToDebugOutput(void*, int level, const char* format, va_list args) {
    char line[512];
    int used = snprintf(line, sizeof line, "[x264:%d] ", level);
    vsnprintf(line + used, sizeof line - used, format, args);
    OutputDebugStringA(line);
}

void FillX264Param(const Settings& s, uint32_t payloadBytes, x264_param_t* p) {
    x264_param_default_preset(p, "veryfast", "zerolatency");
    p->pf_log = LogToDebugOutput;
    p->i_log_level = X264_LOG_WARNING;
    p->i_csp = X264_CSP_I420;
    p->i_width = s.width;
    p->i_height = s.height;
    p->i_fps_num = s.frameRateMilli;
    p->i_fps_den = 1000;
    p->i_timebase_num = 1000;
    p->i_timebase_den = s.frameRateMilli;
    p->b_vfr_input = 0;
    p->i_level_idc = s.level;
    p->vui.i_vidformat = s.videoFormat;
    p->vui.b_fullrange = 0;
    p->vui.i_colorprim = p->vui.i_transfer = p->vui.i_colmatrix = kColourBt601;
    // Sliced threads code one slice per thread: as many threads as slices
    // when the thread count allows, else one thread for all the slices.
    const int threads = s.sliceCount <= s.threads ? s.sliceCount : 1;
    p->i_threads = threads;
    p->b_sliced_threads = threads > 1;
    p->i_bframe = 0;
    p->rc.i_lookahead = 0;
    p->i_sync_lookahead = 0;
    p->rc.i_rc_method = X264_RC_ABR;
    p->rc.i_bitrate = SentKbps(s);
    p->rc.i_vbv_max_bitrate = SentKbps(s);
    p->rc.i_vbv_buffer_size = CpbKbit(s);
    p->i_slice_count = s.sliceCount;
    if (s.singleNal) p->i_slice_max_size = static_cast<int>(payloadBytes);
    p->b_cabac = s.cabac != 0;
    p->analyse.b_transform_8x8 = s.transform8x8 != 0;
    p->i_cqm_preset = s.quantMatrix ? X264_CQM_JVT : X264_CQM_FLAT;
    p->b_intra_refresh = s.intraRefresh != 0;
    // Intra pictures only when asked: at the start, on request, every GOP
    // length when one is set; never for a change of scene, which costs a
    // picture's worth of buffer at a moment no receiver needs it. Intra
    // refresh sweeps once per GOP length, x264's own without one.
    if (s.gopLength > 0) p->i_keyint_max = s.gopLength;
    else if (!s.intraRefresh) p->i_keyint_max = X264_KEYINT_MAX_INFINITE;
    p->i_scenecut_threshold = 0;
    if (s.motionSearch >= 0) p->analyse.i_me_method = s.motionSearch;
    if (s.searchRange > 0) p->analyse.i_me_range = std::max(4, s.searchRange);
    if (s.verticalRange > 0) p->analyse.i_mv_range = s.verticalRange;
    p->b_repeat_headers = 1;
    p->b_annexb = 1;
    p->b_aud = 0;
}

constexpr uint32_t kMinPayloadBytes = 100;
constexpr uint8_t kSeiUserDataUnregistered = 5;
constexpr uint32_t kMaxPayloadBytes = 65535;

}  // namespace

H264EncoderCore::H264EncoderCore(UnitCallback onUnit) : on_unit_(std::move(onUnit)) {}

H264EncoderCore::~H264EncoderCore() {
    if (encoder_) x264_encoder_close(encoder_);
}

HRESULT H264EncoderCore::SetParam(const wchar_t* name, const wchar_t* value) {
    if (encoder_) return E_UNEXPECTED;
    const ParamRule* rule = FindRule(name);
    if (!rule) return E_INVALIDARG;
    std::optional<int64_t> number = ParseDecimal(value);
    if (!number || !rule->valid(*number)) return E_INVALIDARG;
    settings_.*rule->field = static_cast<int>(std::min(*number, rule->most));
    return S_OK;
}

HRESULT H264EncoderCore::SetHostValue(int slot, uint32_t) {
    if (encoder_) return E_UNEXPECTED;
    return (slot == 4 || slot == 7 || slot == 9 || slot == 11) ? S_OK : E_INVALIDARG;
}

HRESULT H264EncoderCore::SetPayloadSize(uint32_t bytes) {
    if (encoder_) return E_UNEXPECTED;
    if (bytes < kMinPayloadBytes || bytes > kMaxPayloadBytes) return E_INVALIDARG;
    payload_bytes_ = bytes;
    return S_OK;
}

HRESULT H264EncoderCore::Open() {
    if (encoder_) return E_UNEXPECTED;
    if (!settings_.width || !settings_.height || (settings_.singleNal && !payload_bytes_)) {
        OutputDebugStringA("[H264ENC] Open: picture size or payload size missing");
        return E_UNEXPECTED;
    }
    x264_param_t param;
    FillX264Param(settings_, payload_bytes_, &param);
    if (x264_param_apply_profile(&param, ProfileName(settings_.profile)) < 0) {
        OutputDebugStringA("[H264ENC] Open: profile not applicable");
        return E_FAIL;
    }
    encoder_ = x264_encoder_open(&param);
    if (!encoder_) {
        OutputDebugStringA("[H264ENC] Open: x264_encoder_open failed");
        return E_FAIL;
    }
    return S_OK;
}

size_t H264EncoderCore::PictureBytes() const {
    return static_cast<size_t>(settings_.width) * settings_.height * 3 / 2;
}

HRESULT H264EncoderCore::RequestIdr() {
    if (!encoder_) return E_UNEXPECTED;
    idr_requested_ = true;
    return S_OK;
}

HRESULT H264EncoderCore::SetBitrateKbps(uint32_t kbps) {
    if (kbps == 0 || kbps > INT_MAX / 1000) return E_INVALIDARG;
    if (!encoder_) {
        settings_.bitrateKbps = static_cast<int>(kbps);
        return S_OK;
    }
    pending_kbps_ = kbps;
    return S_OK;
}

// The buffer keeps its length in time, so a new rate scales it too.
void H264EncoderCore::ApplyPendingBitrate() {
    uint32_t kbps = pending_kbps_.exchange(0);
    if (!kbps || static_cast<int>(kbps) == settings_.bitrateKbps) return;
    if (settings_.cpbBits > 0)
        settings_.cpbBits = static_cast<int>(
            std::min<int64_t>(INT_MAX, int64_t{settings_.cpbBits} * kbps / settings_.bitrateKbps));
    settings_.bitrateKbps = static_cast<int>(kbps);
    x264_param_t param;
    x264_encoder_parameters(encoder_, &param);
    param.rc.i_bitrate = SentKbps(settings_);
    param.rc.i_vbv_max_bitrate = SentKbps(settings_);
    param.rc.i_vbv_buffer_size = CpbKbit(settings_);
    if (x264_encoder_reconfig(encoder_, &param) < 0)
        OutputDebugStringA("[H264ENC] SetBitrateKbps: x264_encoder_reconfig failed");
}

HRESULT H264EncoderCore::Encode(const uint8_t* picture, size_t length) {
    if (!encoder_) return E_UNEXPECTED;
    if (!picture) return E_POINTER;
    if (length != PictureBytes()) return E_INVALIDARG;
    ApplyPendingBitrate();

    const size_t lumaBytes = static_cast<size_t>(settings_.width) * settings_.height;
    uint8_t* planes = const_cast<uint8_t*>(picture);  // x264 only reads the input
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    in.img.plane[0] = planes;
    in.img.plane[1] = planes + lumaBytes;
    in.img.plane[2] = planes + lumaBytes + lumaBytes / 4;
    in.img.i_stride[0] = settings_.width;
    in.img.i_stride[1] = in.img.i_stride[2] = settings_.width / 2;
    in.i_pts = next_pts_++;
    in.i_type = idr_requested_.exchange(false) ? X264_TYPE_IDR : X264_TYPE_AUTO;

    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t out;
    int frameBytes = x264_encoder_encode(encoder_, &nals, &count, &in, &out);
    if (frameBytes < 0) {
        OutputDebugStringA("[H264ENC] Encode: x264_encoder_encode failed");
        return E_FAIL;
    }
    if (frameBytes > 0) Deliver(nals, count, frameBytes, out.i_type == X264_TYPE_IDR);
    return S_OK;
}

namespace {

// x264's first picture carries an SEI with its version and options text; as
// a unit of its own it may be longer than a packet, so single-NAL mode leaves it out.
bool IsEncoderInfoSei(const x264_nal_t& nal) {
    if (nal.i_type != NAL_SEI || nal.i_payload < 6) return false;
    int header = nal.p_payload[2] == 1 ? 3 : 4;
    return nal.p_payload[header + 1] == kSeiUserDataUnregistered;
}

}  // namespace

// x264 lays the NAL units of one picture out back to back.
void H264EncoderCore::Deliver(const x264_nal_t* nals, int count, int frameBytes, bool idr) {
    if (!on_unit_) return;
    if (!settings_.singleNal) {
        on_unit_(nals[0].p_payload, static_cast<size_t>(frameBytes), idr);
        return;
    }
    for (int i = 0; i < count; ++i)
        if (!IsEncoderInfoSei(nals[i])) on_unit_(nals[i].p_payload, static_cast<size_t>(nals[i].i_payload), idr);
}
