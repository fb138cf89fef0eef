#include "engine/receiver_stream.h"

#include "codec/audio_path.h"
#include "codec/codec_container.h"
#include "codec/video_decoding_path.h"
#include "device/render/audio_render.h"
#include "engine/audio_devices.h"
#include "engine/echo_canceller.h"
#include "engine/module.h"
#include "engine/ringing.h"
#include "engine/stream_control.h"
#include "platform/log.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

// A piece shorter than the render's cell is played from here, padded with
// silence, so the render never reads past the block. Under g_AudioRenderLock.
std::vector<BYTE> g_ShortBlockCell;

}  // namespace

// A decoded block of several frames plays as that many cells, so no sample
// of it is dropped.
int ORVANE_CALL DeviceCont_renderDecodedAudio(const void* pcm, int bytes) {
    EnterCriticalSection(&g_AudioRenderLock);
    if (g_AudioRender) {
        int cellBytes = g_AudioRender->CellBytes();
        if (pcm && bytes > 0 && cellBytes > 0) {
            const BYTE* data = static_cast<const BYTE*>(pcm);
            for (int offset = 0; offset < bytes; offset += cellBytes) {
                const short* cell = reinterpret_cast<const short*>(data + offset);
                int left = bytes - offset;
                if (left < cellBytes) {
                    g_ShortBlockCell.assign(size_t(cellBytes), 0);
                    std::memcpy(g_ShortBlockCell.data(), data + offset, size_t(left));
                    cell = reinterpret_cast<const short*>(g_ShortBlockCell.data());
                }
                g_AudioRender->WriteSound(&cell);
                g_AudioRender->Play();
            }
        } else if (!pcm) {
            g_AudioRender->CheckSoundBuffer();
        }
    }
    LeaveCriticalSection(&g_AudioRenderLock);
    return 0;
}

// A ring never outlives the render it plays on.
void DeviceCont_closeAudioRender() {
    DeviceCont_stopAudioTest();
    DeviceCont_closeCancellerUser(&g_AudioRenderLock, g_AudioRender);
}

namespace {

enum class RenderStep { Ok, NotMade, NotBound };

// Builds the streaming loudspeaker output with the shared canceller, binds
// the stored loudspeaker, applies its mute or volume and starts playback.
// Returns with g_AudioRenderLock released, so a failure is undone outside it.

RenderStep BuildStreamingRender(const AudioCodecParams& audio) {
    AudioFrameFormat format{audio.codec, 0, 0, 0, 0};
    CodecCont_getAudioParam(&format);
    DeviceCont_createEchoCanceller(format.captureFrameBytes, format.sampleRate);

    EnterCriticalSection(&g_AudioRenderLock);
    EnterCriticalSection(&g_SpeexProcessorLock);
    if (g_SpeexProcessor) {
        g_AudioRender = new (std::nothrow)
            CAudioRender(1, format.bitsPerSample, format.sampleRate, format.renderFrameBytes, 1, g_SpeexProcessor);
        if (g_AudioRender) ++g_SpeexProcessorUsers;
    }
    LeaveCriticalSection(&g_SpeexProcessorLock);
    if (!g_AudioRender) {
        LeaveCriticalSection(&g_AudioRenderLock);
        return RenderStep::NotMade;
    }
    if (g_SpeakersSource) {
        if (g_AudioRender->SetDeviceSource(g_SpeakersSource) != 0) {
            LeaveCriticalSection(&g_AudioRenderLock);
            return RenderStep::NotBound;
        }
    } else {
        g_SpeakersMuted = 1;
    }
    if (g_SpeakersMuted == 1)
        DeviceCont_muteSpeaker();
    else
        DeviceCont_unMuteSpeaker();
    g_AudioRender->Play();
    LeaveCriticalSection(&g_AudioRenderLock);
    return RenderStep::Ok;
}

void CloseDecoders(bool main, bool sub) {
    if (sub) CodecCont_closeVideoDecoderSub();
    if (main) CodecCont_closeVideoDecoder();
}

// Steps shared by both starts once the video decoders are open: the audio
// decoder and the loudspeaker output. Logs with the start's own lines.
struct ReceiverLines {
    const char* audioDecoderFailed;
    int audioDecoderFailedLine;
    const char* audioDecoderSucceeded;  // may be null
    int audioDecoderSucceededLine;
    const char* renderClosed;  // may be null
    int renderClosedLine;
    const char* renderFailed;
    int renderFailedLine;
    const char* bindFailed;
    int bindFailedLine;
};

int StartReceiverAudio(AudioCodecParams* audio, bool main, bool sub, const ReceiverLines& lines) {
    audio->decodedSink = DeviceCont_renderDecodedAudio;
    int opened = CodecCont_openAudioDecoder(audio);
    if (opened != 0) {
        DataBaseLog_Printf(lines.audioDecoderFailed, lines.audioDecoderFailedLine);
        CloseDecoders(main, sub);
        return opened;
    }
    if (lines.audioDecoderSucceeded) DataBaseLog_Printf(lines.audioDecoderSucceeded, lines.audioDecoderSucceededLine);
    DeviceCont_closeAudioRender();
    if (lines.renderClosed) DataBaseLog_Printf(lines.renderClosed, lines.renderClosedLine);

    RenderStep step = BuildStreamingRender(*audio);
    if (step == RenderStep::Ok) return 0;
    if (step == RenderStep::NotMade)
        DataBaseLog_Printf(lines.renderFailed, lines.renderFailedLine);
    else
        DataBaseLog_Printf(lines.bindFailed, lines.bindFailedLine);
    CodecCont_closeAudioDecoder();
    DeviceCont_closeAudioRender();
    CloseDecoders(main, sub);
    return step == RenderStep::NotMade ? -1 : -5;
}

void LogClose(int result, const char* failed, int failedLine, const char* succeeded, int succeededLine) {
    if (result != 0)
        DataBaseLog_Printf(failed, failedLine, unsigned(result));
    else
        DataBaseLog_Printf(succeeded, succeededLine, 0u);
}

int StartReceiver(int withAudio, AudioCodecParams* audio, int withVideo, void* video) {
    if (!audio || !video) {
        DataBaseLog_Printf("Orvane_startReceiverStream[L.%d] argument error.", 1325);
        return -1;
    }
    if (g_ReadyToken == 0) {
        DataBaseLog_Printf("Orvane_startReceiverStream[L.%d] Orvane is not ready.", 1329);
        return -1;
    }
    if (withVideo && CodecCont_openVideoDecoder(video) != 0) {
        DataBaseLog_Printf("Orvane_startReceiverStream[L.%d] CodecCont_openVideoDecoder failed.", 1335);
        return -1;
    }
    if (!withAudio) return 0;
    const ReceiverLines lines = {
        "Orvane_startReceiverStream[L.%d] CodecCont_openAudioDecoder failed.", 1345, nullptr, 0, nullptr, 0,
        "Orvane_startReceiverStream[L.%d] g_AudioRender failed.", 1374,
        "Orvane_startReceiverStream[L.%d] g_AudioRender->SetDeviceSource failed.", 1381,
    };
    return StartReceiverAudio(audio, withVideo != 0, false, lines);
}

int StartReceiverDual(int withAudio, AudioCodecParams* audio, int withVideo, void* video, int withSub, void* sub) {
    if (!audio || !video || !sub) {
        DataBaseLog_Printf("Orvane_startReceiverStreamDual[L.%d] argument error.", 1441);
        return -1;
    }
    if (g_ReadyToken == 0) {
        DataBaseLog_Printf("Orvane_startReceiverStreamDual[L.%d] Orvane is not ready.", 1445);
        return -1;
    }
    if (withVideo) {
        if (CodecCont_openVideoDecoder(video) != 0) {
            DataBaseLog_Printf("Orvane_startReceiverStreamDual[L.%d] CodecCont_openVideoDecoder failed.", 1451);
            return -1;
        }
        DataBaseLog_Printf("Orvane_startReceiverStreamDual[L.%d] CodecCont_openVideoDecoder succeeded.", 1454);
    }
    if (withSub) {
        if (CodecCont_openVideoDecoderSub(sub) != 0) {
            DataBaseLog_Printf("Orvane_startReceiverStreamDual[L.%d] CodecCont_openVideoDecoderSub failed.", 1461);
            CloseDecoders(withVideo != 0, false);
            return -1;
        }
        DataBaseLog_Printf("Orvane_startReceiverStreamDual[L.%d] CodecCont_openVideoDecoderSub succeeded.", 1464);
    }
    if (!withAudio) return 0;
    const ReceiverLines lines = {
        "Orvane_startReceiverStreamDual[L.%d] CodecCont_openAudioDecoder failed.", 1473,
        "Orvane_startReceiverStreamDual[L.%d] CodecCont_openAudioDecoder succeeded.", 1476,
        "Orvane_startReceiverStreamDual[L.%d] DeviceCont_closeAudioRender succeeded.", 1480,
        "Orvane_startReceiverStreamDual[L.%d] g_AudioRender failed.", 1504,
        "Orvane_startReceiverStreamDual[L.%d] g_AudioRender->SetDeviceSource failed.", 1511,
    };
    return StartReceiverAudio(audio, withVideo != 0, withSub != 0, lines);
}

int StopReceiver(int withAudio, int withVideo) {
    if (withVideo) {
        DataBaseLog_Printf("Orvane_stopReceiverStream[L.%d] CodecCont_closeVideoDecoder calling.", 1635);
        LogClose(CodecCont_closeVideoDecoder(), "Orvane_stopReceiverStream[L.%d] CodecCont_closeVideoDecoder failed (ret %X).",
                 1639, "Orvane_stopReceiverStream[L.%d] CodecCont_closeVideoDecoder succeeded (ret %X).", 1641);
    }
    if (!withAudio) return 0;
    DataBaseLog_Printf("Orvane_stopReceiverStream[L.%d] CodecCont_closeAudioDecoder calling.", 1647);
    LogClose(CodecCont_closeAudioDecoder(), "Orvane_stopReceiverStream[L.%d] CodecCont_closeAudioDecoder failed (ret %X).",
             1651, "Orvane_stopReceiverStream[L.%d] CodecCont_closeAudioDecoder succeeded (ret %X).", 1653);
    DataBaseLog_Printf("Orvane_stopReceiverStream[L.%d] DeviceCont_closeAudioRender calling.", 1657);
    DeviceCont_closeAudioRender();
    DataBaseLog_Printf("Orvane_stopReceiverStream[L.%d] DeviceCont_closeAudioRender finished.", 1659);
    return 0;
}

int StopReceiverDual(int withAudio, int withVideo, int withSub) {
    if (withVideo) {
        DataBaseLog_Printf("Orvane_stopReceiverStream[L.%d] CodecCont_closeVideoDecoder calling.", 1670);
        LogClose(CodecCont_closeVideoDecoder(),
                 "Orvane_stopReceiverStreamDual[L.%d] CodecCont_closeVideoDecoder failed (ret %X).", 1674,
                 "Orvane_stopReceiverStreamDual[L.%d] CodecCont_closeVideoDecoder succeede (ret %X).", 1676);
    }
    if (withSub) {
        DataBaseLog_Printf("Orvane_stopReceiverStream[L.%d] CodecCont_closeVideoDecoderSub calling.", 1682);
        LogClose(CodecCont_closeVideoDecoderSub(),
                 "Orvane_stopReceiverStreamDual[L.%d] CodecCont_closeVideoDecoderSub failed (ret %X).", 1686,
                 "Orvane_stopReceiverStreamDual[L.%d] CodecCont_closeVideoDecoderSub succeeded (ret %X).", 1688);
    }
    if (!withAudio) return 0;
    DataBaseLog_Printf("Orvane_stopReceiverStream[L.%d] CodecCont_closeAudioDecoder calling.", 1694);
    LogClose(CodecCont_closeAudioDecoder(),
             "Orvane_stopReceiverStreamDual[L.%d] CodecCont_closeAudioDecoder failed (ret %X).", 1698,
             "Orvane_stopReceiverStreamDual[L.%d] CodecCont_closeAudioDecoder succeeded (ret %X).", 1700);
    DataBaseLog_Printf("Orvane_stopReceiverStream[L.%d] DeviceCont_closeAudioRender calling.", 1704);
    DeviceCont_closeAudioRender();
    DataBaseLog_Printf("Orvane_stopReceiverStream[L.%d] DeviceCont_closeAudioRender finished.", 1706);
    return 0;
}

}  // namespace

extern "C" int Orvane_startReceiverStream(int withAudio, AudioCodecParams* audio, int withVideo, void* video) {
    return stream_control::RunStart("Orvane_startReceiverStream",
                                    [=] { return StartReceiver(withAudio, audio, withVideo, video); });
}

extern "C" int Orvane_startReceiverStreamDual(int withAudio, AudioCodecParams* audio, int withVideo, void* video,
                                              int withSub, void* sub) {
    return stream_control::RunStart("Orvane_startReceiverStreamDual", [=] {
        return StartReceiverDual(withAudio, audio, withVideo, video, withSub, sub);
    });
}

extern "C" int Orvane_stopReceiverStream(int withAudio, int withVideo) {
    return stream_control::Run([=] { return StopReceiver(withAudio, withVideo); });
}

extern "C" int Orvane_stopReceiverStreamDual(int withAudio, int withVideo, int withSub) {
    return stream_control::Run([=] { return StopReceiverDual(withAudio, withVideo, withSub); });
}

// Reports how full the loudspeaker's ring is. Without a render the outputs
// read 0 and the answer is -1, so a host never takes stale values for a queue.
extern "C" int Orvane_getAudioBuffer(int* queued, int* capacity) {
    if (!queued || !capacity) return -1;
    EnterCriticalSection(&g_AudioRenderLock);
    int result = -1;
    if (g_AudioRender) {
        g_AudioRender->GetBufferCount(queued, capacity);
        result = 0;
    } else {
        *queued = 0;
        *capacity = 0;
    }
    LeaveCriticalSection(&g_AudioRenderLock);
    return result;
}
