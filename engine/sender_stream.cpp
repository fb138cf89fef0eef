#include "api/orvane.h"
#include "codec/audio_path.h"
#include "codec/codec_container.h"
#include "codec/video_encoding_path.h"
#include "device/capture/audio_capture.h"
#include "device/capture/camera_capture.h"
#include "device/capture/screen_capture.h"
#include "engine/audio_devices.h"
#include "engine/echo_canceller.h"
#include "engine/module.h"
#include "engine/receiver_stream.h"
#include "engine/sender_stream.h"
#include "engine/stream_control.h"
#include "engine/video_source.h"
#include "platform/log.h"
#include "platform/settings.h"

#include <climits>
#include <cstring>
#include <new>

VideoEncodeParams g_SavedVideoParams;

namespace {

// The ceiling on the sent frame rate; a missing, zero or negative setting
// caps nothing.
int FrameRateCeiling() {
    int ceiling = 0;
    if (!platform::ReadSettingInt("//Device/Video/MaxFps", &ceiling, 128) || ceiling <= 0) return INT_MAX;
    return ceiling;
}

// Closes the microphone capture when it was built for another frame length,
// so a codec change never feeds the new encoder frames of the old size.
void DropCaptureOfOtherFrameLength(int frameBytes) {
    EnterCriticalSection(&g_AudioCaptureLock);
    bool other = g_AudioCapture && g_AudioFrameBytes != frameBytes;
    LeaveCriticalSection(&g_AudioCaptureLock);
    if (other) DeviceCont_closeAudioCapture();
}

int FailAudio(int line, const char* what, int code) {
    DataBaseLog_Printf(what, line, code);
    CodecCont_closeAudioEncoder();
    DeviceCont_closeAudioCapture();
    CodecCont_closeVideoEncoder();
    return code;
}

}  // namespace

void DeviceCont_closeAudioCapture() { DeviceCont_closeCancellerUser(&g_AudioCaptureLock, g_AudioCapture); }

namespace {

int StartSender(AudioCodecParams* audio, VideoEncodeParams* video, unsigned bandwidth, int withAudio) {
    if (!audio || !video) {
        DataBaseLog_Printf("Orvane_startSenderStream[L.%d] argument error.", 1169);
        return -1;
    }
    if (g_ReadyToken == 0) {
        DataBaseLog_Printf("Orvane_startSenderStream[L.%d] Orvane is not ready.", 1173);
        return -1;
    }
    if (video->fpsDen == 0) {
        DataBaseLog_Printf("Orvane_startSenderStream[L.%d] argument error.", 1169);
        return -1;
    }

    bool hd = platform::ReadSettingIntOr("//GUI/Zelvo720p", 0, 128) != 0 && bandwidth > 384;
    int width = hd ? 1280 : 768;
    int height = hd ? 720 : 432;
    video->width = g_CaptureWidth = width;
    video->height = g_CaptureHeight = height;

    int rate = int(video->fpsNum / video->fpsDen);
    int ceiling = FrameRateCeiling();
    if (ceiling < rate) rate = ceiling;
    video->fps = g_CaptureFps = rate;

    if (g_CameraCapture) {
        g_CameraCapture->SetResolution(width, height, rate);
        // The still picture runs only while an encoder takes its frames.
        if (!DeviceCont_desktopIsSource() && g_CameraCapture->IsMuteSource()) g_CameraCapture->Start();
    }
    if (DeviceCont_desktopIsSource()) {
        // The desktop is always sent at 1280x720; the host's record keeps its size.
        video->sourceKind = 2;
        VideoEncodeParams desktop = *video;
        desktop.width = 1280;
        desktop.height = 720;
        int opened = CodecCont_openVideoEncoder(&desktop);
        if (opened != 0) {
            DataBaseLog_Printf("Orvane_startSenderStream[L.%d] CodecCont_openVideoEncoder failed (ret %x).", 1224,
                               unsigned(opened));
            return -1;
        }
        EnterCriticalSection(&g_ScreenCaptureLock);
        if (g_ScreenCapture) g_ScreenCapture->Start();
        LeaveCriticalSection(&g_ScreenCaptureLock);
    } else {
        video->sourceKind = 1;
        int opened = CodecCont_openVideoEncoder(video);
        if (opened != 0) {
            DataBaseLog_Printf("Orvane_startSenderStream[L.%d] CodecCont_openVideoEncoder failed (ret %x).", 1239,
                               unsigned(opened));
            return -1;
        }
    }
    std::memcpy(&g_SavedVideoParams, video, sizeof g_SavedVideoParams);
    if (!withAudio) return 0;

    audio->decodedSink = DeviceCont_renderDecodedAudio;
    if (CodecCont_openAudioEncoder(audio) != 0) {
        DataBaseLog_Printf("Orvane_startSenderStream[L.%d] CodecCont_openAudioEncoder failed (ret %x).", 1251, -1);
        CodecCont_closeVideoEncoder();
        return -1;
    }

    AudioFrameFormat format{audio->codec, 0, 0, 0, 0};
    CodecCont_getAudioParam(&format);
    DropCaptureOfOtherFrameLength(format.captureFrameBytes);

    EnterCriticalSection(&g_AudioCaptureLock);
    if (!g_AudioCapture) {
        LeaveCriticalSection(&g_AudioCaptureLock);
        DeviceCont_createEchoCanceller(format.captureFrameBytes, format.sampleRate);
        DeviceCont_setEchoCancellerRate(format.sampleRate);
        EnterCriticalSection(&g_AudioCaptureLock);
        EnterCriticalSection(&g_SpeexProcessorLock);
        if (g_SpeexProcessor) {
            g_AudioCapture = new (std::nothrow) CAudioCapture(CodecCont_encodeAudio, 1, format.bitsPerSample,
                                                              format.sampleRate, format.captureFrameBytes,
                                                              g_SpeexProcessor);
            if (g_AudioCapture) ++g_SpeexProcessorUsers;
        }
        LeaveCriticalSection(&g_SpeexProcessorLock);
        g_AudioFrameBytes = format.captureFrameBytes;
        if (!g_AudioCapture) {
            LeaveCriticalSection(&g_AudioCaptureLock);
            return FailAudio(1281, "Orvane_startSenderStream[L.%d] CAudioCapture failed.", -1);
        }
    }

    if (g_MicrophoneSource) {
        if (g_AudioCapture->SetDeviceSource(g_MicrophoneSource) != 0) {
            LeaveCriticalSection(&g_AudioCaptureLock);
            return FailAudio(1291, "Orvane_startSenderStream[L.%d] g_AudioCapture->SetDeviceSource failed (ret %x).",
                             -5);
        }
    } else {
        g_MicrophoneMuted = 1;
    }
    g_AudioCapture->Start();
    LeaveCriticalSection(&g_AudioCaptureLock);

    if (g_MicrophoneMuted == 1)
        DeviceCont_muteMicrophone();
    else
        DeviceCont_setMicrophoneVolume(g_MicrophoneVolume);
    return 0;
}

int StopSender(int withAudio) {
    if (g_CameraCapture) {
        if (g_CameraCapture->IsMuteSource()) {
            DataBaseLog_Printf("Orvane_stopSenderStream[L.%d] g_CameraCapture->Stop()(Mute) calling.", 1556);
            g_CameraCapture->Pause();
        } else {
            DataBaseLog_Printf("Orvane_stopSenderStream[L.%d] g_CameraCapture->Stop() calling.", 1565);
            g_CameraCapture->Stop();
        }
    }
    EnterCriticalSection(&g_ScreenCaptureLock);
    if (g_ScreenCapture) {
        DataBaseLog_Printf("Orvane_stopSenderStream[L.%d] g_ScreenCapture->Stop() calling.", 1570);
        g_ScreenCapture->Stop();
    }
    LeaveCriticalSection(&g_ScreenCaptureLock);
    Sleep(165);
    DataBaseLog_Printf("Orvane_stopSenderStream[L.%d] CodecCont_closeVideoEncoder calling.", 1575);
    int closed = CodecCont_closeVideoEncoder();
    if (closed != 0)
        DataBaseLog_Printf("Orvane_stopSenderStream[L.%d] CodecCont_closeVideoEncoder failed (ret %X).", 1579,
                           unsigned(closed));
    else
        DataBaseLog_Printf("Orvane_stopSenderStream[L.%d] CodecCont_closeVideoEncoder succeeded .", 1581);
    // The self view runs on without the encoder.
    if (!DeviceCont_desktopIsSource() && g_CameraCapture && !g_CameraCapture->IsMuteSource()) {
        DataBaseLog_Printf("Orvane_stopSenderStream[L.%d] g_CameraCapture->Start() calling.", 1588);
        g_CameraCapture->Start();
    }
    if (!withAudio) return 0;

    DataBaseLog_Printf("Orvane_stopSenderStream[L.%d] DeviceCont_closeAudioCapture() calling.", 1598);
    DeviceCont_closeAudioCapture();

    EnterCriticalSection(&g_SendZeroValueLock);
    if (g_SendZeroValueThread) {
        g_MicrophoneMuted = 0;
        DeviceCont_stopSendZeroValueThread();
    }
    LeaveCriticalSection(&g_SendZeroValueLock);

    DataBaseLog_Printf("Orvane_stopSenderStream[L.%d] CodecCont_closeAudioEncoder() calling.", 1617);
    int audioClosed = CodecCont_closeAudioEncoder();
    if (audioClosed != 0)
        DataBaseLog_Printf("Orvane_stopSenderStream[L.%d] CodecCont_closeAudioEncoder failed (ret %X).", 1621,
                           unsigned(audioClosed));
    else
        DataBaseLog_Printf("Orvane_stopSenderStream[L.%d] CodecCont_closeAudioEncoder succeeded (ret %X).", 1623, 0u);
    return 0;
}

}  // namespace

extern "C" int Orvane_startSenderStream(AudioCodecParams* audio, VideoEncodeParams* video, unsigned bandwidth,
                                        int withAudio) {
    return stream_control::RunStart("Orvane_startSenderStream",
                                    [=] { return StartSender(audio, video, bandwidth, withAudio); });
}

extern "C" int Orvane_stopSenderStream(int withAudio) {
    return stream_control::Run([withAudio] { return StopSender(withAudio); });
}
