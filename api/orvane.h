/* The engine's public interface: the records that cross it, the callback and
 * sink types, the status values and the exported functions. Usable from C and
 * C++. On a 32-bit target the records have the byte positions the host relies
 * on; on x86-64 the same fields keep their order with natural alignment.
 *
 * Call order: StartDevCtl, Orvane_init, then device choices, volumes, mute,
 * ringing and streams in any order; stop every stream, then Orvane_uninit and
 * StopDevCtl. Every export runs on the host thread that calls it, from any
 * number of host threads at once; the exports that start, stop or change
 * streams and devices take turns (README: "Threads of the callbacks"). The
 * host owns every record and buffer it passes; the engine keeps no pointer
 * into them after the call returns (it copies the callbacks and device names
 * it needs). Failures are written to the engine's log (libs/hostdb), never
 * raised. */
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

/* One encoded H.264 access unit (Annex B, start codes included) of `length`
 * bytes; called on the thread that delivered the picture (the camera's, the
 * desktop's or the still picture's) with the encoder lock held: return quickly; a stop, switch or other stream-control export
 * called from inside it is carried out once it has returned; data is the
 * engine's, valid only during the call; the result is ignored. */
typedef int(ORVANE_CALL* EncodedVideoCallback)(const void* data, int length);
/* One encoded audio frame (20 ms) of `length` bytes; called on the
 * microphone's streaming thread, or every 20 ms on the engine's silence
 * thread while the microphone is muted, with the audio encoder lock held:
 * return quickly; a stream-control export called from inside it is carried
 * out once it has returned; data is the engine's, valid only during the call. */
typedef void(ORVANE_CALL* EncodedAudioCallback)(const void* data, int length);
/* The engine's own: one planar YUV 4:2:0 frame, width x height x 3 / 2 bytes. */
typedef int(ORVANE_CALL* VideoFrameSink)(uint8_t* yuv, int bytes);
/* The engine's own: one codec frame of 16-bit mono PCM (640 or 1280 bytes). */
typedef int(ORVANE_CALL* PCMFrameSink)(short* pcm, int bytes);
/* The engine's own: decoded PCM, on the thread that called Orvane_decodeAudio. */
typedef int(ORVANE_CALL* DecodedAudioSink)(const void* pcm, int bytes);

/* ---- records ------------------------------------------------------------- */

/* One audio or video device. The caller owns the record and both string
 * buffers of 256 wide characters. */
typedef struct DeviceSource {
    int32_t index; /* position in its device list, written by the list exports */
    wchar_t* name; /* friendly name, 256 wide characters; a loudspeaker is chosen by it, a microphone by its prefix */
    wchar_t* id;   /* camera device path or audio endpoint id, 256 wide characters; a camera is chosen by it */
} DeviceSource;

/* The sender's video record. */
typedef struct VideoEncodeParams {
    int32_t sourceKind;    /* written by the engine at sender start: 1 camera, 2 desktop */
    uint32_t encoderWord1; /* handed unchanged to the H.264 encoder component */
    uint32_t encoderWord2; /* handed unchanged to the H.264 encoder component */
    uint32_t reserved12;   /* not read */
    uint32_t fpsNum;       /* requested frame rate, numerator */
    uint32_t fpsDen;       /* requested frame rate, denominator; 0 makes the sender start fail */
    uint32_t bitRate;      /* H.264 bit rate in bit/s (the encoder works in kbit/s: bitRate / 1000) */
    uint32_t reserved28;   /* not read */
    uint8_t level;         /* H.264 level code, e.g. 31 for 3.1 */
    uint8_t reserved33;    /* not read */
    uint8_t profile;       /* H.264 profile_idc: 66, 77 or 100 */
    uint8_t reserved35;    /* not read */
    EncodedVideoCallback onEncodedVideo; /* receives every encoded unit; may be null (nothing is delivered) */
    int32_t width;  /* written by the engine: sent width, 1280 or 768 */
    int32_t height; /* written by the engine: sent height, 720 or 432 */
    int32_t fps;    /* written by the engine: sent frame rate in frames per second, capped by the ceiling */
} VideoEncodeParams;

/* The audio record of sender and receiver. */
typedef struct AudioCodecParams {
    int32_t codec;       /* 1 G.722 (16 kHz, 64 kbit/s), 2 G.722.1 Annex C (32 kHz); others make the start fail */
    uint32_t reserved4;  /* not read */
    uint32_t reserved8;  /* not read */
    int32_t bitRate;     /* G.722.1 Annex C bit rate in bit/s: 24000, 32000 or 48000; used only for that codec */
    EncodedAudioCallback onEncodedAudio; /* sender: receives every encoded frame; may be null on the receiver */
    DecodedAudioSink decodedSink; /* overwritten by every stream start with audio; the host's value is not used */
} AudioCodecParams;

/* The figures of Orvane_getStatistics. */
typedef struct MediaStatistics {
    int32_t audioCodec;   /* last audio decoder opened: 1 G.722, 2 G.722.1 C at 48000 bit/s, 3 other rate, 0 none */
    int32_t videoProfile; /* last video encoder opened: 2 for profile 100, 1 for another, 0 none yet */
    uint8_t reserved8[8]; /* never written by the engine */
    double sentFps;       /* camera: measured over the last three seconds, in tenths of a frame per second (300 =
                           * 30 fps, the most), so it ramps up over the camera's first 3 s; desktop: nominal, in fps */
    int32_t sentWidth;    /* sent picture width in pixels */
    int32_t sentHeight;   /* sent picture height in pixels */
    double mainFps;       /* main decoder: tenths of a frame per second */
    int32_t mainWidth;    /* main decoder picture width */
    int32_t mainHeight;   /* main decoder picture height */
    double subFps;        /* sub decoder: tenths of a frame per second */
    int32_t subWidth;     /* sub decoder picture width */
    int32_t subHeight;    /* sub decoder picture height */
} MediaStatistics;

/* ---- exports --------------------------------------------------------------- */

struct HWND__;
typedef struct HWND__* HWND;

/* Module life */
/* starts device control; a non-zero token makes streams startable; loads "ring_normal.wav" from the working
 * directory (the install's share/orvane/ holds a default; README: formats); 0, or -1 when the ring sound cannot be
 * allocated */
int ORVANE_CALL StartDevCtl(int token);
/* frees every device object and choice and clears the token; stop the streams first */
void ORVANE_CALL StopDevCtl(void);
/* starts codec control (stores a non-zero token if none is stored) and reads "EncodedBlackFrame" from the working
 * directory; 0, or -1 (also for a file shorter than 356 bytes; a missing one is no failure) */
int ORVANE_CALL Orvane_init(int token);
/* stops codec control and the ringing; the token stays; always 0 */
int ORVANE_CALL Orvane_uninit(void);

/* Streams and received data */
/* neither record may be null; bandwidth in kbit/s (above 384 allows 1280x720); video's width, height, fps and
 * sourceKind are written back; 0, -1 or -5 */
int ORVANE_CALL Orvane_startSenderStream(AudioCodecParams* audio, VideoEncodeParams* video, unsigned bandwidth,
                                         int withAudio);
/* closes the video encoder, and the microphone and audio encoder when withAudio is non-zero; always 0 */
int ORVANE_CALL Orvane_stopSenderStream(int withAudio);
/* neither audio nor video may be null, even when unused. video is any non-null pointer of the host's: the engine
 * only tests it for null and neither reads nor keeps it; the decoded picture goes into the window given before with
 * SetRenderWindowParent, which withVideo needs (without it the decoder cannot open: -1); 0 or a negative status */
int ORVANE_CALL Orvane_startReceiverStream(int withAudio, AudioCodecParams* audio, int withVideo, void* video);
/* as Orvane_startReceiverStream, with the sub decoder (sub is like video, its window from
 * SetRenderWindowParentSub); audio, video and sub must not be null */
int ORVANE_CALL Orvane_startReceiverStreamDual(int withAudio, AudioCodecParams* audio, int withVideo, void* video,
                                               int withSub, void* sub);
/* closes the named decoders and the loudspeaker's render; always 0 */
int ORVANE_CALL Orvane_stopReceiverStream(int withAudio, int withVideo);
/* as Orvane_stopReceiverStream, with the sub decoder; always 0 */
int ORVANE_CALL Orvane_stopReceiverStreamDual(int withAudio, int withVideo, int withSub);
/* one received audio frame of length bytes, copied before return; decoded audio plays on the chosen loudspeaker;
 * null data only lets the loudspeaker drain; 0, -1 bad frame, -2 no decoder, -3 null data and no decoder */
int ORVANE_CALL Orvane_decodeAudio(const void* data, int length);
/* one whole received H.264 access unit for the main window, copied before return; 0, -2 no decoder, -3 null data,
 * ORVANE_DECODE_FAILED, -1 or a failing HRESULT */
int ORVANE_CALL Orvane_decodeVideo(const void* data, int length);
/* as Orvane_decodeVideo, for the sub window */
int ORVANE_CALL Orvane_decodeVideoSub(const void* data, int length);

/* Encoder requests and figures */
/* the encoder's new rate in kbit/s, applied with the next frame; 0, -1, or -2 with no encoder */
int ORVANE_CALL Orvane_changeESRate(int bitRate);
/* asks for an IDR picture unless one was asked for less than minIntervalMs ago (then -2); -2 with no encoder */
int ORVANE_CALL Orvane_insertVideoIntraRefresh(unsigned minIntervalMs);
/* writes the smoothed processor load in percent and the performance counter's ticks per millisecond; -3 for a null
 * pointer, -2 with no encoder, E_FAIL (both -1) while adaptation is off */
int ORVANE_CALL Orvane_getCpuInfo(int* cpuPercent, int* ticksPerMs);
/* fills the caller's record (bytes 8 to 15 untouched); 0, or -1 for null or a failed query */
int ORVANE_CALL Orvane_getStatistics(MediaStatistics* out);
/* frames queued for the loudspeaker and the ring's capacity (6); -1 for a null pointer or with no loudspeaker
 * render, outputs then untouched */
int ORVANE_CALL Orvane_getAudioBuffer(int* queued, int* capacity);

/* Devices */
/* count: the array's capacity in, the number of records written out; every record needs both 256-character
 * buffers. With a null list nothing is written and *count comes back as the number of devices, at most the capacity
 * given (pass INT_MAX to count them all); S_OK, S_FALSE (no camera) or an HRESULT */
int32_t ORVANE_CALL Orvane_getVideoCaptureDeviceList(DeviceSource* list, int* count);
/* the active microphones, as the camera list; an error may leave *count at the full number listed */
int32_t ORVANE_CALL Orvane_getAudioCaptureDeviceList(DeviceSource* list, int* count);
/* the active loudspeakers, as the microphone list */
int32_t ORVANE_CALL Orvane_getAudioRenderDeviceList(DeviceSource* list, int* count);
/* chooses the camera by id (both strings needed); null sends the still picture, "cam_mute.raw" from the working
 * directory, once a second while a sender runs; the record is not kept; 0, -1 or an HRESULT */
int ORVANE_CALL SetVideoDeviceSource(DeviceSource* camera);
/* as SetVideoDeviceSource, and shows the camera in the host's selfView window */
int ORVANE_CALL SetVideoDeviceSourceWithHWND(HWND selfView, DeviceSource* camera);
/* chooses the microphone by a prefix of its name (copied); null for none; 0, -1 or -5 */
int ORVANE_CALL SetMicrophoneDeviceSource(DeviceSource* microphone);
/* chooses the loudspeaker by its name (copied); null for none; 0, -1 or -5 */
int ORVANE_CALL SetSpeakersDeviceSource(DeviceSource* loudspeaker);
/* the microphone volume, 0 to 100; the stored figure while no microphone runs; -22 on failure or null */
int ORVANE_CALL GetMicrophoneVolume(int* percent);
/* 0 to 100 (else -1); kept for the next microphone; -23 when the device refuses */
int ORVANE_CALL SetMicrophoneVolume(int percent);
/* the loudspeaker volume, 0 to 100; -22 on failure or null */
int ORVANE_CALL GetSpeakersVolume(int* percent);
/* 0 to 100 (else -1); -23 when the device refuses */
int ORVANE_CALL SetSpeakersVolume(int percent);
/* sends silence in place of the microphone; only between StartDevCtl and StopDevCtl; 0 or -24 */
int ORVANE_CALL MuteMicrophone(void);
/* sends the microphone again; only between StartDevCtl and StopDevCtl; 0 or -24 */
int ORVANE_CALL UnMuteMicrophone(void);
/* sets the loudspeaker's volume to 0; 0 or -24 */
int ORVANE_CALL MuteSpeaker(void);
/* restores the loudspeaker's volume; 0 or -24 */
int ORVANE_CALL UnMuteSpeaker(void);
/* non-zero marks the camera disconnected (the still picture is sent); nothing without a camera */
void ORVANE_CALL Orvane_SetDisconnectCamera(int32_t disconnected);

/* Video source and self view */
/* toggles the sent video between the camera and the desktop; reports nothing */
void ORVANE_CALL ChangeVideoSource(void);
/* 0 sends the desktop, 1 the camera; 0 also when the target already is the source. During a call the encoder is
 * reopened for the new source: -1 when it cannot be (the call then sends no video; stop and start the sender).
 * Outside a call the choice waits for the next sender start (the desktop is not captured until then, and the camera's
 * self view stops while the desktop is chosen). -1 for another target */
int ORVANE_CALL ChangeVideoSourceEx(int target);
/* fits the self view to its window's new size; 0, -10 no camera, -27 */
int ORVANE_CALL ResizeSelfViewWindow(void);
/* the self view's aspect (16/9), or 0.0 with no camera */
double ORVANE_CALL GetSelfViewRatio(void);

/* Decoder windows */
/* the host's window the main decoder draws into (not owned by the engine; keep it until the decoder closes); call
 * it before the receiver starts with video. Returns HideRenderWindow's result: -1 before a decoder exists (the
 * window is kept for the next decoder), 0 once the decoder has it (its picture is hidden until ShowRenderWindow) */
int ORVANE_CALL SetRenderWindowParent(HWND window);
/* as SetRenderWindowParent, for the sub decoder */
int ORVANE_CALL SetRenderWindowParentSub(HWND window);
/* hides the main decoder's picture; -1 with no decoder or no window */
int ORVANE_CALL HideRenderWindow(void);
/* as HideRenderWindow, for the sub decoder */
int ORVANE_CALL HideRenderWindowSub(void);
/* shows the main decoder's picture; -1 with no decoder or no window */
int ORVANE_CALL ShowRenderWindow(void);
/* as ShowRenderWindow, for the sub decoder */
int ORVANE_CALL ShowRenderWindowSub(void);
/* fits the main picture to its window's new size, letterboxed; 0, -11 or -27 */
int ORVANE_CALL ResizeRenderWindow(void);
/* as ResizeRenderWindow, for the sub decoder */
int ORVANE_CALL ResizeRenderWindowSub(void);
/* repaints the main picture; p is the host's device-context handle or null; 0, -11 or -27 */
int ORVANE_CALL RepaintRenderWindow(void* p);
/* as RepaintRenderWindow, for the sub decoder */
int ORVANE_CALL RepaintRenderWindowSub(void* p);
/* tells the main renderer the display mode changed; 0 or -11 */
int ORVANE_CALL VideoRenderDisplayModeChanged(void);
/* as VideoRenderDisplayModeChanged, for the sub decoder */
int ORVANE_CALL VideoRenderDisplayModeChangedSub(void);
/* moves the open main decoder to another window; null does nothing (0); -1 with no decoder */
int ORVANE_CALL ResetRenderWindowHandle(HWND window);
/* rebuilds the main decoder (it waits for the next IDR picture); 0 with no decoder */
int ORVANE_CALL ResetVideoDecoder(void);

/* Ringing and loudspeaker test */
/* plays "ring_normal.wav" (read by StartDevCtl) on the chosen loudspeaker in a loop until stopped; 0 or a negative
 * status */
int ORVANE_CALL Orvane_startRinging(void);
/* stops the ringing; always 0 */
int ORVANE_CALL Orvane_stopRinging(void);
/* plays the ring sound on the given loudspeaker (by name) for a test; the second argument is not read */
int ORVANE_CALL StartAudioTestEx(DeviceSource* loudspeaker, int unused);
/* stops the loudspeaker test */
void ORVANE_CALL StopAudioTest(void);

/* String conversion */
/* text as multibyte, at most count bytes and a terminator, in a new buffer the caller frees with FreeCharBuf; null
 * for count 0 or null text */
char* ORVANE_CALL GetChar(const wchar_t* text, int count);
/* frees *buffer and sets it to null; null pointers are ignored */
void ORVANE_CALL FreeCharBuf(char** buffer);

/* Exports that do nothing: the first four and the ring-sound pair answer 0,
 * the stops nothing, FreeDeviceBuf reads nothing (the caller owns its lists),
 * SelectNoneDevice answers kind, the last nine answer E_NOTIMPL (0x80004001). */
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
