/*
 * Holds the shared state of codec control: the codec objects with their locks and callbacks, the
 * audio buffers and the clock. The locks must be initialised before CodecCont_init, which enters
 * them, and deleted after CodecCont_uninit. Init allocates the audio buffers, picks the clock and
 * loads the black-frame parts; uninit frees just the buffers and leaves the codec objects alone.
 * The statistics and processor queries read the objects under their locks and answer -2 when there
 * is none.
 */
#include "codec/codec_container.h"

#include "codec/video/h264_decoder_control.h"
#include "codec/video/h264_encoder_control.h"

#include <cstdio>
#include <cstdlib>

CRITICAL_SECTION g_H264EncoderControlLock;
H264EncoderControl* gp_H264EncoderControl = nullptr;
EncodedVideoCallback g_EncodedVideoCallback = nullptr;

CRITICAL_SECTION g_H264DecoderControlLock;
H264DecoderControl* gp_H264DecoderControl = nullptr;
HWND g_PendingRenderWindow = nullptr;

CRITICAL_SECTION g_AudioEncoderControlLock;
AudioEncoderControl* gp_AudioEncoderControl = nullptr;
EncodedAudioCallback g_EncodedAudioCallback = nullptr;

CRITICAL_SECTION g_AudioDecoderControlLock;
AudioDecoderControl* gp_AudioDecoderControl = nullptr;
DecodedAudioSink g_DecodedAudioSink = nullptr;

CRITICAL_SECTION g_H264DecoderControlSubLock;
H264DecoderControl* gp_H264DecoderControlSub = nullptr;
HWND g_PendingRenderWindowSub = nullptr;

BYTE* g_EncodedAudioBuffer = nullptr;
BYTE* g_DecodedAudioBuffer = nullptr;

int64_t g_PerformanceFrequency = 0;
int64_t g_ESRateCheckTime = 0;
int64_t g_IntraRefreshTime = 0;

int32_t g_SentVideoCode = 0;
int32_t g_SentVideoLevel = 0;
std::atomic<int32_t> g_ReceivedAudioCode{0};
std::atomic<int32_t> g_ReceivedAudioBitRate{0};

BYTE g_EncodedBlackFrameParts[kEncodedBlackFramePartCount][244];

namespace {

// Initialised in this order and deleted in reverse; a further codec lock has to be listed here
// before it can be entered.
CRITICAL_SECTION* const kCodecLocks[] = {
    &g_H264EncoderControlLock, &g_H264DecoderControlLock, &g_AudioEncoderControlLock,
    &g_AudioDecoderControlLock, &g_H264DecoderControlSubLock,
};

// Each buffer is released under the lock of the path that writes it, so an
// encode or decode on another thread never uses a freed buffer.
void ReleaseAudioBuffers() {
    EnterCriticalSection(&g_AudioDecoderControlLock);
    std::free(g_DecodedAudioBuffer);
    g_DecodedAudioBuffer = nullptr;
    LeaveCriticalSection(&g_AudioDecoderControlLock);
    EnterCriticalSection(&g_AudioEncoderControlLock);
    std::free(g_EncodedAudioBuffer);
    g_EncodedAudioBuffer = nullptr;
    LeaveCriticalSection(&g_AudioEncoderControlLock);
}

}  // namespace

void CodecCont_initCriticalSections() {
    for (CRITICAL_SECTION* lock : kCodecLocks) InitializeCriticalSectionEx(lock, 0, CRITICAL_SECTION_NO_DEBUG_INFO);
}

void CodecCont_deleteCriticalSections() {
    for (int i = int(std::size(kCodecLocks)) - 1; i >= 0; --i) DeleteCriticalSection(kCodecLocks[i]);
}

int CodecCont_init() {
    EnterCriticalSection(&g_AudioEncoderControlLock);
    // A buffer that already exists is kept, so a second init leaks nothing and pulls no buffer
    // from under a running encode.
    if (!g_EncodedAudioBuffer) g_EncodedAudioBuffer = static_cast<BYTE*>(std::malloc(kCodecAudioBufferBytes));
    LeaveCriticalSection(&g_AudioEncoderControlLock);
    EnterCriticalSection(&g_AudioDecoderControlLock);
    if (!g_DecodedAudioBuffer) g_DecodedAudioBuffer = static_cast<BYTE*>(std::malloc(kCodecAudioBufferBytes));
    LeaveCriticalSection(&g_AudioDecoderControlLock);
    if (!g_EncodedAudioBuffer || !g_DecodedAudioBuffer) {
        // One of the two may have been allocated; free ignores the null one.
        ReleaseAudioBuffers();
        return -1;
    }

    // The clock is read by a running encoder's thread under the encoder's
    // lock: it changes there at once, never through a passing zero.
    int64_t frequency = 0;
    int64_t start = 0;
    LARGE_INTEGER value;
    if (QueryPerformanceFrequency(&value)) {
        frequency = value.QuadPart;
        QueryPerformanceCounter(&value);
        start = value.QuadPart;
    } else {
        // Without a performance counter the frequency stays 0, which makes CodecCont_getElapsedMs
        // read timeGetTime, so the start stamp has to be in its milliseconds too.
        start = timeGetTime();
    }
    EnterCriticalSection(&g_H264EncoderControlLock);
    g_PerformanceFrequency = frequency;
    g_ESRateCheckTime = start;
    g_IntraRefreshTime = 0;
    LeaveCriticalSection(&g_H264EncoderControlLock);

    FILE* file = std::fopen("EncodedBlackFrame", "rb");
    // The file is optional: without it init still succeeds and the parts keep what they held,
    // zeros from program start.
    if (!file) return 0;
    for (int i = 0; i < kEncodedBlackFramePartCount; ++i) {
        // One item of the part's full size, so fread gives 1 only for a complete part. The parts
        // follow each other in the file, 14 + 47 + 17 + 34 + 244 = 356 bytes, and each starts its
        // own 244-byte row.
        if (std::fread(g_EncodedBlackFrameParts[i], size_t(kEncodedBlackFramePartBytes[i]), 1, file) != 1) {
            std::fclose(file);
            return -1;
        }
    }
    std::fclose(file);
    return 0;
}

int CodecCont_uninit() {
    ReleaseAudioBuffers();
    return 0;
}

uint32_t CodecCont_getElapsedMs(const int64_t* stamp, int64_t* now) {
    const int64_t frequency = g_PerformanceFrequency;
    if (frequency != 0) {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        *now = counter.QuadPart;
        // Whole seconds and the rest apart: the same result as ticks x 1000 /
        // frequency, without its overflow on a long-running counter.
        int64_t ticks = *now - *stamp;
        // 25,000,000 ticks at 10,000,000 a second: 2 x 1000 plus 5,000,000 x 1000 / 10,000,000 =
        // 500, so 2500 ms.
        return static_cast<uint32_t>(ticks / frequency * 1000 + ticks % frequency * 1000 / frequency);
    }
    *now = timeGetTime();
    if (*now >= *stamp) return static_cast<uint32_t>(*now - *stamp);
    // timeGetTime passed its 32-bit end since the stamp: from 0xFFFFFF00 to 0x10 this gives 255 +
    // 16 = 271.
    return static_cast<uint32_t>(0xFFFFFFFFu - static_cast<uint32_t>(*stamp) + static_cast<uint32_t>(*now));
}

int CodecCont_getStatistics(CodecStatistics* out) {
    if (!out) return -3;
    // Stays -2 when neither decoder is open. The fields of an absent decoder are not written and
    // keep the caller's values.
    int result = -2;
    // One decoder lock at a time: main, then sub, whose outcome counts last.
    EnterCriticalSection(&g_H264DecoderControlLock);
    if (gp_H264DecoderControl)
        result = gp_H264DecoderControl->GetDecodeInfor(&out->mainWidth, &out->mainHeight, &out->mainFps) == 0 ? 0 : -1;
    LeaveCriticalSection(&g_H264DecoderControlLock);
    EnterCriticalSection(&g_H264DecoderControlSubLock);
    if (gp_H264DecoderControlSub)
        result = gp_H264DecoderControlSub->GetDecodeInfor(&out->subWidth, &out->subHeight, &out->subFps) == 0 ? 0 : -1;
    LeaveCriticalSection(&g_H264DecoderControlSubLock);
    out->videoProfile = g_SentVideoCode;
    out->videoLevel = g_SentVideoLevel;
    out->audioCodec = g_ReceivedAudioCode;
    out->audioBitRate = g_ReceivedAudioBitRate;
    return result;
}

int CodecCont_getCpuInfo(int* cpuPercent, int* ticksPerMs) {
    if (!cpuPercent || !ticksPerMs) return -3;
    EnterCriticalSection(&g_H264EncoderControlLock);
    // Without an encoder the outputs stay untouched; with one whose frame-rate adaptation is off
    // they become -1 and the result is E_FAIL.
    int result = gp_H264EncoderControl ? gp_H264EncoderControl->GetCpuInfo(cpuPercent, ticksPerMs) : -2;
    LeaveCriticalSection(&g_H264EncoderControlLock);
    return result;
}

int CodecCont_getAudioParam(AudioFrameFormat* inOut) {
    if (!inOut) return -3;
    // The frame sizes are 20 ms of 16-bit samples: 32000 / 50 x 2 = 1280 bytes and 16000 / 50 x 2
    // = 640. A codec other than 2 gets the 16 kHz format.
    bool wideband = inOut->codec == 2;
    inOut->bitsPerSample = 16;
    inOut->sampleRate = wideband ? 32000 : 16000;
    inOut->captureFrameBytes = wideband ? 1280 : 640;
    inOut->renderFrameBytes = wideband ? 1280 : 640;
    return 0;
}
