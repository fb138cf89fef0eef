// Codec control's common core: the five codec locks and what each guards, the
// start and stop of codec control, its clock and its queries for stream control.
#pragma once

#include "api/orvane.h"
#include "winport/kernel.h"

#include <atomic>
#include <cstdint>

class H264EncoderControl;
class H264DecoderControl;
class AudioEncoderControl;
class AudioDecoderControl;

// PCM format of one audio codec: the caller sets `codec`, codec control the rest.
struct AudioFrameFormat {
    int32_t codec;
    int32_t bitsPerSample;
    int32_t sampleRate;
    int32_t captureFrameBytes;
    int32_t renderFrameBytes;
};

// Codec control's figures for the statistics record.
struct CodecStatistics {
    int32_t videoProfile;
    int32_t videoLevel;
    double mainFps;
    int32_t mainWidth;
    int32_t mainHeight;
    double subFps;
    int32_t subWidth;
    int32_t subHeight;
    int32_t audioCodec;
    int32_t audioBitRate;
};

inline constexpr int kCodecAudioBufferBytes = 1280;

// The lock of each codec object and the companions kept beside it.
extern CRITICAL_SECTION g_H264EncoderControlLock;
extern H264EncoderControl* gp_H264EncoderControl;
extern EncodedVideoCallback g_EncodedVideoCallback;

extern CRITICAL_SECTION g_H264DecoderControlLock;
extern H264DecoderControl* gp_H264DecoderControl;
extern HWND g_PendingRenderWindow;

extern CRITICAL_SECTION g_AudioEncoderControlLock;
extern AudioEncoderControl* gp_AudioEncoderControl;
extern EncodedAudioCallback g_EncodedAudioCallback;

extern CRITICAL_SECTION g_AudioDecoderControlLock;
extern AudioDecoderControl* gp_AudioDecoderControl;
extern DecodedAudioSink g_DecodedAudioSink;

extern CRITICAL_SECTION g_H264DecoderControlSubLock;
extern H264DecoderControl* gp_H264DecoderControlSub;
extern HWND g_PendingRenderWindowSub;

// Output of every audio encode and decode; null while codec control is stopped.
extern BYTE* g_EncodedAudioBuffer;
extern BYTE* g_DecodedAudioBuffer;

// Clock time base: counts per second, 0 when the multimedia timer is used.
extern int64_t g_PerformanceFrequency;
extern int64_t g_ESRateCheckTime;
extern int64_t g_IntraRefreshTime;

// Figures of the last opened encoder and decoder, kept for the module's life.
extern int32_t g_SentVideoCode;
extern int32_t g_SentVideoLevel;
extern std::atomic<int32_t> g_ReceivedAudioCode;
extern std::atomic<int32_t> g_ReceivedAudioBitRate;

inline constexpr int kEncodedBlackFramePartCount = 5;
inline constexpr int kEncodedBlackFramePartBytes[kEncodedBlackFramePartCount] = {14, 47, 17, 34, 244};
extern BYTE g_EncodedBlackFrameParts[kEncodedBlackFramePartCount][244];

void CodecCont_initCriticalSections();
void CodecCont_deleteCriticalSections();

int CodecCont_init();
int CodecCont_uninit();

// Milliseconds since *stamp in the time base CodecCont_init chose; *now gets
// the current reading in that base.
uint32_t CodecCont_getElapsedMs(const int64_t* stamp, int64_t* now);

int CodecCont_getStatistics(CodecStatistics* out);
int CodecCont_getCpuInfo(int* cpuPercent, int* ticksPerMs);
int CodecCont_getAudioParam(AudioFrameFormat* inOut);
