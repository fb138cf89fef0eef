/* The engine's public interface: the records that cross it, the callback and
 * sink types, the status values and the exported functions. Usable from C and
 * C++. On a 32-bit target the records have the byte positions the host relies
 * on; on x86-64 the same fields keep their order with natural alignment. */
#ifndef ORVANE_API_ORVANE_H
#define ORVANE_API_ORVANE_H

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__i386__)
#define ORVANE_CALL __attribute__((cdecl))
#else
#define ORVANE_CALL
#endif

/* ---- status values ----------------------------------------------------- */

enum {
    ORVANE_OK = 0,
    ORVANE_ERROR = -1,             /* argument error, not ready, open failure, out of range */
    ORVANE_NOT_OPEN = -2,          /* the codec object the call needs is not open */
    ORVANE_CODEC_ARGUMENT = -3,    /* argument error inside codec control */
    ORVANE_DEVICE_BIND = -5,       /* an audio device could not be bound */
    ORVANE_NO_CAMERA = -10,
    ORVANE_NO_DECODER = -11,
    ORVANE_VOLUME_READ = -22,
    ORVANE_VOLUME_WRITE = -23,
    ORVANE_MUTE_FAILED = -24,
    ORVANE_WINDOW_RESIZE = -27
};

#define ORVANE_DECODE_FAILED ((int)0xE0000001u)

/* ---- callback and sink types -------------------------------------------- */

typedef int(ORVANE_CALL* EncodedVideoCallback)(const void* data, int length);
typedef void(ORVANE_CALL* EncodedAudioCallback)(const void* data, int length);
typedef int(ORVANE_CALL* VideoFrameSink)(uint8_t* yuv, int bytes);
typedef int(ORVANE_CALL* PCMFrameSink)(short* pcm, int bytes);
typedef int(ORVANE_CALL* DecodedAudioSink)(const void* pcm, int bytes);

/* ---- records ------------------------------------------------------------- */

/* One audio or video device. The caller owns the record and both string
 * buffers of 256 wide characters. */
typedef struct DeviceSource {
    int32_t index;
    wchar_t* name;
    wchar_t* id;
} DeviceSource;

/* The sender's video record. */
typedef struct VideoEncodeParams {
    int32_t sourceKind; /* written by the engine: 1 camera, 2 desktop */
    uint32_t encoderWord1;
    uint32_t encoderWord2;
    uint32_t reserved12;
    uint32_t fpsNum;
    uint32_t fpsDen;
    uint32_t bitRate; /* bit/s */
    uint32_t reserved28;
    uint8_t level;
    uint8_t reserved33;
    uint8_t profile; /* 66, 77 or 100 */
    uint8_t reserved35;
    EncodedVideoCallback onEncodedVideo;
    int32_t width;  /* written by the engine */
    int32_t height; /* written by the engine */
    int32_t fps;    /* written by the engine */
} VideoEncodeParams;

/* The audio record of sender and receiver. */
typedef struct AudioCodecParams {
    int32_t codec; /* 1 G.722 (16 kHz), 2 G.722.1 Annex C (32 kHz) */
    uint32_t reserved4;
    uint32_t reserved8;
    int32_t bitRate; /* G.722.1 Annex C bit rate, bit/s */
    EncodedAudioCallback onEncodedAudio;
    DecodedAudioSink decodedSink; /* overwritten by the engine */
} AudioCodecParams;

/* The figures of Orvane_getStatistics. */
typedef struct MediaStatistics {
    int32_t audioCodec;
    int32_t videoProfile;
    uint8_t reserved8[8]; /* never written by the engine */
    double sentFps;
    int32_t sentWidth;
    int32_t sentHeight;
    double mainFps;
    int32_t mainWidth;
    int32_t mainHeight;
    double subFps;
    int32_t subWidth;
    int32_t subHeight;
} MediaStatistics;

/* ---- exports --------------------------------------------------------------- */

struct HWND__;
typedef struct HWND__* HWND;

/* Module life */
int ORVANE_CALL StartDevCtl(int token);
void ORVANE_CALL StopDevCtl(void);
int ORVANE_CALL Orvane_init(int token);
int ORVANE_CALL Orvane_uninit(void);

/* Streams and received data */
int ORVANE_CALL Orvane_startSenderStream(AudioCodecParams* audio, VideoEncodeParams* video, unsigned bandwidth,
                                         int withAudio);
int ORVANE_CALL Orvane_stopSenderStream(int withAudio);
int ORVANE_CALL Orvane_startReceiverStream(int withAudio, AudioCodecParams* audio, int withVideo, void* video);
int ORVANE_CALL Orvane_startReceiverStreamDual(int withAudio, AudioCodecParams* audio, int withVideo, void* video,
                                               int withSub, void* sub);
int ORVANE_CALL Orvane_stopReceiverStream(int withAudio, int withVideo);
int ORVANE_CALL Orvane_stopReceiverStreamDual(int withAudio, int withVideo, int withSub);
int ORVANE_CALL Orvane_decodeAudio(const void* data, int length);
int ORVANE_CALL Orvane_decodeVideo(const void* data, int length);
int ORVANE_CALL Orvane_decodeVideoSub(const void* data, int length);

/* Encoder requests and figures */
int ORVANE_CALL Orvane_changeESRate(int bitRate);
int ORVANE_CALL Orvane_insertVideoIntraRefresh(unsigned minIntervalMs);
int ORVANE_CALL Orvane_getCpuInfo(int* cpuPercent, int* ticksPerMs);
int ORVANE_CALL Orvane_getStatistics(MediaStatistics* out);
int ORVANE_CALL Orvane_getAudioBuffer(int* queued, int* capacity);

/* Devices */
int32_t ORVANE_CALL Orvane_getVideoCaptureDeviceList(DeviceSource* list, int* count);
int32_t ORVANE_CALL Orvane_getAudioCaptureDeviceList(DeviceSource* list, int* count);
int32_t ORVANE_CALL Orvane_getAudioRenderDeviceList(DeviceSource* list, int* count);
int ORVANE_CALL SetVideoDeviceSource(DeviceSource* camera);
int ORVANE_CALL SetVideoDeviceSourceWithHWND(HWND selfView, DeviceSource* camera);
int ORVANE_CALL SetMicrophoneDeviceSource(DeviceSource* microphone);
int ORVANE_CALL SetSpeakersDeviceSource(DeviceSource* loudspeaker);
int ORVANE_CALL GetMicrophoneVolume(int* percent);
int ORVANE_CALL SetMicrophoneVolume(int percent);
int ORVANE_CALL GetSpeakersVolume(int* percent);
int ORVANE_CALL SetSpeakersVolume(int percent);
int ORVANE_CALL MuteMicrophone(void);
int ORVANE_CALL UnMuteMicrophone(void);
int ORVANE_CALL MuteSpeaker(void);
int ORVANE_CALL UnMuteSpeaker(void);
void ORVANE_CALL Orvane_SetDisconnectCamera(int32_t disconnected);

/* Video source and self view */
void ORVANE_CALL ChangeVideoSource(void);
int ORVANE_CALL ChangeVideoSourceEx(int target);
int ORVANE_CALL ResizeSelfViewWindow(void);
double ORVANE_CALL GetSelfViewRatio(void);

/* Decoder windows */
int ORVANE_CALL SetRenderWindowParent(HWND window);
int ORVANE_CALL SetRenderWindowParentSub(HWND window);
int ORVANE_CALL HideRenderWindow(void);
int ORVANE_CALL HideRenderWindowSub(void);
int ORVANE_CALL ShowRenderWindow(void);
int ORVANE_CALL ShowRenderWindowSub(void);
int ORVANE_CALL ResizeRenderWindow(void);
int ORVANE_CALL ResizeRenderWindowSub(void);
int ORVANE_CALL RepaintRenderWindow(void* p);
int ORVANE_CALL RepaintRenderWindowSub(void* p);
int ORVANE_CALL VideoRenderDisplayModeChanged(void);
int ORVANE_CALL VideoRenderDisplayModeChangedSub(void);
int ORVANE_CALL ResetRenderWindowHandle(HWND window);
int ORVANE_CALL ResetVideoDecoder(void);

/* Ringing and loudspeaker test */
int ORVANE_CALL Orvane_startRinging(void);
int ORVANE_CALL Orvane_stopRinging(void);
int ORVANE_CALL StartAudioTestEx(DeviceSource* loudspeaker, int unused);
void ORVANE_CALL StopAudioTest(void);

/* String conversion */
char* ORVANE_CALL GetChar(const wchar_t* text, int count);
void ORVANE_CALL FreeCharBuf(char** buffer);

/* Exports that do nothing */
int ORVANE_CALL StartVideoEncoder(void);
int ORVANE_CALL StartVideoDecoder(void);
int ORVANE_CALL StartAudioEncoder(void);
int ORVANE_CALL StartAudioDecoder(void);
int ORVANE_CALL StartRingSound(void);
int ORVANE_CALL StopRingSound(void);
void ORVANE_CALL StopVideoEncoder(void);
void ORVANE_CALL StopVideoDecoder(void);
void ORVANE_CALL StopAudioEncoder(void);
void ORVANE_CALL StopAudioDecoder(void);
void ORVANE_CALL FreeDeviceBuf(void* list, void* count);
int ORVANE_CALL SelectNoneDevice(int kind, int flag);
int32_t ORVANE_CALL CheckDeviceChange(void);
int32_t ORVANE_CALL GetVideoDeviceList(void);
int32_t ORVANE_CALL GetMicrophoneDeviceList(void);
int32_t ORVANE_CALL GetSpeakersDeviceList(void);
int32_t ORVANE_CALL MuteVideo(void);
int32_t ORVANE_CALL UnMuteVideo(void);
int32_t ORVANE_CALL StartSelfView(void);
int32_t ORVANE_CALL StopSelfView(void);
int32_t ORVANE_CALL StartAudioTest(void);

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_API_ORVANE_H */
