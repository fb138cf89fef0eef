// The camera's capture-format choice: the usable capabilities of the capture
// pin, and the one closest to the request by frame rate (at or below the
// request before faster), aspect, height, width and pixel format.
#include "device/capture/camera_capture.h"

#include "device/common/graph_routines.h"
#include "device/common/release_and_clear.h"
#include "device/image/frame_path_state.h"
#include "platform/log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

struct FormatCandidate {
    int32_t index;
    int32_t dHeight;
    int32_t dWidth;
    int32_t dFps;
    float dAspect;
    int32_t subtypeCode;
};

bool ChooseByFps(const FormatCandidate& a, const FormatCandidate& b) { return std::abs(a.dFps) < std::abs(b.dFps); }
bool ChooseByAspect(const FormatCandidate& a, const FormatCandidate& b) {
    return std::fabs(a.dAspect) < std::fabs(b.dAspect);
}
bool ChooseByHeight(const FormatCandidate& a, const FormatCandidate& b) {
    return std::abs(a.dHeight) < std::abs(b.dHeight);
}
bool ChooseByWidth(const FormatCandidate& a, const FormatCandidate& b) { return std::abs(a.dWidth) < std::abs(b.dWidth); }
bool ChooseBySubtype(const FormatCandidate& a, const FormatCandidate& b) { return a.subtypeCode < b.subtypeCode; }

// Sorts the list stably, then keeps only the run that equals the first
// element in the given (signed) field.
template <class Less, class Same>
void SortAndCut(std::vector<FormatCandidate>* list, Less less, Same same) {
    std::stable_sort(list->begin(), list->end(), less);
    auto differs = std::find_if(list->begin(), list->end(),
                                [&](const FormatCandidate& c) { return !same(c, list->front()); });
    list->erase(differs, list->end());
}

// The pixel format's code, or 0 for a subtype that is not taken.
int32_t SubtypeCode(const GUID& subtype, bool motionJpegAllowed) {
    if (subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_IYUV) return 7;
    if (subtype == MEDIASUBTYPE_RGB24) return 8;
    if (subtype == MEDIASUBTYPE_YUY2) return 2;
    if (subtype == MEDIASUBTYPE_MJPG) return motionJpegAllowed ? 6 : 0;
    return 0;
}

// The video header of a VideoInfo type whose format block holds one.
VIDEOINFOHEADER* VideoInfo(AM_MEDIA_TYPE* type) {
    if (!type || type->formattype != FORMAT_VideoInfo || !type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER))
        return nullptr;
    return reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
}

}  // namespace

HRESULT CCameraCapture::SetFormat(int32_t width, int32_t height, int32_t fps) {
    CAutoLock lock(&m_Lock);
    if (!m_pSourceFilter || !m_pCaptureBuilder || width <= 0 || height <= 0 || fps <= 0) return E_FAIL;
    m_Fps = fps;
    m_Width = width;
    m_Height = height;
    g_CameraTargetWidth = width;
    g_CameraTargetHeight = height;
    ReleaseAndClear(m_pSourcePin);
    m_pSourcePin = GetFirstPin(m_pSourceFilter, PINDIR_OUTPUT);
    if (!EnumCaptureFormats()) return E_FAIL;
    const int32_t index = ChooseCaptureFormat(m_Width, m_Height, m_Fps);
    IAMStreamConfig* config = nullptr;
    HRESULT hr = m_pSourcePin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config));
    if (FAILED(hr)) return hr;
    AM_MEDIA_TYPE* type = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    hr = config->GetStreamCaps(index, &type, reinterpret_cast<BYTE*>(&caps));
    if (FAILED(hr)) {
        config->Release();
        return hr;
    }
    if (VIDEOINFOHEADER* info = VideoInfo(type)) {
        info->AvgTimePerFrame = 10000000LL / fps;
        // A rate above 10^7 fps leaves no interval to divide by.
        const int64_t rate = info->AvgTimePerFrame > 0 ? 10000000LL / info->AvgTimePerFrame : 0;
        DataBaseLog_Printf("[DevCtrl] Selected  Camera: %dx%d(%dfps)", int(info->bmiHeader.biWidth),
                           int(info->bmiHeader.biHeight), int(rate));
    }
    hr = config->SetFormat(type);
    DeleteMediaType(type);
    config->Release();
    return hr;
}

bool CCameraCapture::EnumCaptureFormats() {
    CAutoLock lock(&m_Lock);
    if (!m_pSourcePin) return false;
    IAMStreamConfig* config = nullptr;
    IAMVideoControl* control = nullptr;
    bool usable = false;
    int count = 0, capsBytes = 0;
    if (SUCCEEDED(m_pSourcePin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config))) &&
        SUCCEEDED(m_pSourceFilter->QueryInterface(IID_IAMVideoControl, reinterpret_cast<void**>(&control))) &&
        SUCCEEDED(config->GetNumberOfCapabilities(&count, &capsBytes))) {
        m_CaptureFormats.clear();
        bool readAll = true;
        for (int i = 0; i < count && readAll; ++i) {
            AM_MEDIA_TYPE* type = nullptr;
            VIDEO_STREAM_CONFIG_CAPS caps{};
            if (FAILED(config->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)))) {
                readAll = false;
                continue;
            }
            const VIDEOINFOHEADER* info = type->majortype == MEDIATYPE_Video ? VideoInfo(type) : nullptr;
            // A capability without a positive size has no aspect to compare.
            if (info && info->bmiHeader.biWidth > 0 && info->bmiHeader.biHeight > 0) {
                const int32_t width = info->bmiHeader.biWidth, height = info->bmiHeader.biHeight;
                REFERENCE_TIME interval = info->AvgTimePerFrame;
                LONG rates = 0;
                LONGLONG* list = nullptr;
                if (SUCCEEDED(control->GetFrameRateList(m_pSourcePin, i, SIZE{width, height}, &rates, &list)) &&
                    rates >= 1 && list) {
                    interval = *std::min_element(list, list + rates);
                }
                CoTaskMemFree(list);
                const int32_t fps = interval <= 0 ? 0 : int32_t(10000000.0f / float(interval));
                const int32_t code = SubtypeCode(type->subtype, m_bMotionJpegAllowed);
                if (code != 0)
                    m_CaptureFormats[i] = CaptureFormat{width, height, fps, float(width) / float(height), code};
            }
            DeleteMediaType(type);
        }
        usable = readAll && !m_CaptureFormats.empty();
    }
    ReleaseAndClear(config);
    ReleaseAndClear(control);
    return usable;
}

int32_t CCameraCapture::ChooseCaptureFormat(int32_t width, int32_t height, int32_t fps) {
    CAutoLock lock(&m_Lock);
    if (width <= 0 || height <= 0 || fps <= 0) return -1;
    DataBaseLog_Printf("[DevCtrl] Requested Camera: %dx%d(%dfps)", width, height, fps);
    const float aspect = float(width) / float(height);
    std::vector<FormatCandidate> list;
    for (const auto& [index, format] : m_CaptureFormats) {
        int32_t dFps = format.fps - fps;
        if (dFps > 0) dFps += 10000;
        list.push_back({index, format.height - height, format.width - width, dFps, format.aspect - aspect,
                        format.subtypeCode});
    }
    if (list.empty()) return -1;
    SortAndCut(&list, ChooseByFps, [](const FormatCandidate& a, const FormatCandidate& b) { return a.dFps == b.dFps; });
    SortAndCut(&list, ChooseByAspect,
               [](const FormatCandidate& a, const FormatCandidate& b) { return a.dAspect == b.dAspect; });
    SortAndCut(&list, ChooseByHeight,
               [](const FormatCandidate& a, const FormatCandidate& b) { return a.dHeight == b.dHeight; });
    SortAndCut(&list, ChooseByWidth,
               [](const FormatCandidate& a, const FormatCandidate& b) { return a.dWidth == b.dWidth; });
    std::stable_sort(list.begin(), list.end(), ChooseBySubtype);
    return list.front().index;
}
