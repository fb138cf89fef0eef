/*
 * Keeps one encoder published in gp_H264EncoderControl, guarded by g_H264EncoderControlLock. Raw
 * frames enter through CodecCont_encodeCameraVideo, and encoded units leave through
 * CodecCont_encodedVideoCallback, which also applies a bit rate that CodecCont_changeESRate has
 * left pending. Opening builds the graph before publishing it, and closing detaches it before
 * deleting it, so neither holds the lock during the slow part.
 */
#include "codec/video_encoding_path.h"

#include "codec/codec_container.h"
#include "codec/video/h264_encoder_control.h"
#include "components/h264_encoder_interfaces.h"
#include "platform/host_callback.h"
#include "platform/log.h"

#include <new>

namespace {

constexpr uint32_t kESRateCheckMs = 32;
// Scaled by 2000 where used: at 1,000,000 bit/s a camera gets a buffer of 446,000 bits and a
// desktop 1,000,000, one second's worth.
constexpr uint64_t kCameraCpbFactor = 892;
constexpr uint64_t kDesktopCpbFactor = 2000;

}  // namespace

HRESULT CodecCallbackHandler::SampleCB(double, IMediaSample* sample) {
    // Units that arrive before the open enables the handler are dropped but reported as success.
    if (!m_Enabled) return 0;
    if (!sample) return 1;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return 0;
    if (m_OutputFunction) m_OutputFunction(data, sample->GetActualDataLength());
    return 0;
}

HRESULT CodecCallbackHandler::BufferCB(double, BYTE*, LONG) { return 0; }

bool CodecCont_isVideoEncoderOpen() {
    EnterCriticalSection(&g_H264EncoderControlLock);
    bool open = gp_H264EncoderControl != nullptr;
    LeaveCriticalSection(&g_H264EncoderControlLock);
    return open;
}

int CodecCont_openVideoEncoder(const VideoEncodeParams* params) {
    if (!params || params->fpsDen == 0) {
        DataBaseLog_Printf("CodecCont_openVideoEncoder: argument error");
        return -3;
    }
    uint64_t cpbFactor;
    if (params->sourceKind == 1)
        cpbFactor = kCameraCpbFactor;
    else if (params->sourceKind == 2)
        cpbFactor = kDesktopCpbFactor;
    else
        return -3;
    // Closed only after the record has passed its checks, so a bad record leaves the running
    // encoder alone. A build failure below leaves none open.
    CodecCont_closeVideoEncoder();

    VideoEncoderSettings settings{};
    settings.encoderWord1 = params->encoderWord1;
    settings.encoderWord2 = params->encoderWord2;
    settings.profile = params->profile;
    settings.level = params->level;
    settings.bitRateKbps = params->bitRate / 1000;
    // Multiplied in 64 bits: 5,000,000 x 892 is already more than 32 bits hold.
    settings.maxCpbSize = static_cast<uint32_t>(uint64_t{params->bitRate} * cpbFactor / 2000);
    settings.fps = static_cast<uint32_t>(params->fps);
    settings.sourceKind = params->sourceKind;

    H264EncoderControl* encoder = new (std::nothrow) H264EncoderControl(&settings);
    if (!encoder) return -1;
    if (encoder->BuildGraph(params->width, params->height, params->fps) != S_OK) {
        delete encoder;
        return -1;
    }
    // Must come before Run, or the first encoded units could be dropped.
    if (encoder->m_pCallbackHandler) encoder->m_pCallbackHandler->m_Enabled = true;
    encoder->Run();

    // Encoder and callback change in one locked step, so the output path sees both or neither.
    EnterCriticalSection(&g_H264EncoderControlLock);
    gp_H264EncoderControl = encoder;
    g_EncodedVideoCallback = params->onEncodedVideo;
    LeaveCriticalSection(&g_H264EncoderControlLock);
    g_SentVideoCode = params->profile == 100 ? 2 : 1;
    g_SentVideoLevel = params->level;
    return 0;
}

int CodecCont_closeVideoEncoder() {
    EnterCriticalSection(&g_H264EncoderControlLock);
    H264EncoderControl* encoder = gp_H264EncoderControl;
    gp_H264EncoderControl = nullptr;
    g_EncodedVideoCallback = nullptr;
    LeaveCriticalSection(&g_H264EncoderControlLock);
    // Deleted outside the lock: the output callback takes the same lock, so tearing down the graph
    // while holding it could wait for a thread that is itself waiting here.
    delete encoder;
    return 0;
}

int ORVANE_CALL CodecCont_encodeCameraVideo(uint8_t* yuv, int bytes) {
    if (!yuv) {
        DataBaseLog_Printf("CodecCont_encodeCameraVideo: gp_H264EncoderControl uninit.");
        return -3;
    }
    EnterCriticalSection(&g_H264EncoderControlLock);
    int result = -2;
    if (gp_H264EncoderControl) {
        // The encoder's answer is not passed on; 0 means just that an encoder was there, even if
        // it dropped the frame.
        gp_H264EncoderControl->EncodeFrame(yuv, bytes);
        result = 0;
    }
    LeaveCriticalSection(&g_H264EncoderControlLock);
    return result;
}

int CodecCont_encodedVideoCallback(const void* data, int length) {
    int64_t now = 0;
    EnterCriticalSection(&g_H264EncoderControlLock);
    // After a check at 100 ms, a unit at 120 ms skips this and one at 132 ms checks again. Without
    // an encoder the stamp stays put. A refused rate needs no handling here, as it remains
    // pending.
    if (CodecCont_getElapsedMs(&g_ESRateCheckTime, &now) >= kESRateCheckMs && gp_H264EncoderControl) {
        gp_H264EncoderControl->ApplyPendingESRate();
        g_ESRateCheckTime = now;
    }
    int result = 0;
    // Called with the lock held, so a close on another thread cannot detach the callback while the
    // host is inside it.
    if (g_EncodedVideoCallback) {
        platform::HostCallbackScope inside;
        result = g_EncodedVideoCallback(data, length);
    }
    LeaveCriticalSection(&g_H264EncoderControlLock);
    return result;
}

// The stamp is read and written under the lock, so that requests from
// several host threads see one another.
int CodecCont_insertVideoIntraRefresh(uint32_t minIntervalMs) {
    EnterCriticalSection(&g_H264EncoderControlLock);
    int64_t now = 0;
    uint32_t elapsed = CodecCont_getElapsedMs(&g_IntraRefreshTime, &now);
    // A zero stamp means no request has been made yet, so the first one passes whatever the
    // interval. With a minimum of 500, a request after 300 ms gets -2 without a log line.
    if (g_IntraRefreshTime != 0 && elapsed < minIntervalMs) {
        LeaveCriticalSection(&g_H264EncoderControlLock);
        return -2;
    }
    int result = -2;
    if (gp_H264EncoderControl) {
        IH264VEncIDR* idr = gp_H264EncoderControl->m_pEncIDR;
        result = idr ? idr->InsertIDRFrame() : 1;
        // Set even when the encoder refused or has no IDR interface, so failed requests are spaced
        // out as well.
        g_IntraRefreshTime = now;
    }
    LeaveCriticalSection(&g_H264EncoderControlLock);
    if (result != 0) DataBaseLog_Printf("CodecCont_insertVideoIntraRefresh: InsertIDRFrame returned %X.", result);
    return result;
}

int CodecCont_changeESRate(int rate) {
    EnterCriticalSection(&g_H264EncoderControlLock);
    int result = -2;
    if (gp_H264EncoderControl) {
        if (gp_H264EncoderControl->m_pEncESRate) {
            // Only recorded here; the output callback applies it later, so a newer request
            // replaces one still waiting.
            gp_H264EncoderControl->m_requestedESRate = static_cast<uint32_t>(rate);
            result = 0;
        } else {
            result = -1;
        }
    }
    LeaveCriticalSection(&g_H264EncoderControlLock);
    return result;
}
