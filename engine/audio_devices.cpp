#include "engine/audio_devices.h"

#include "codec/audio_path.h"
#include "device/capture/audio_capture.h"
#include "device/common/device_text.h"
#include "device/render/audio_render.h"
#include "engine/echo_canceller.h"
#include "engine/module.h"
#include "engine/ringing.h"
#include "engine/stream_control.h"
#include "platform/log.h"
#include "platform/worker_thread.h"

#include <cstdlib>
#include <cwchar>

DeviceSource* g_MicrophoneSource = nullptr;
DeviceSource* g_SpeakersSource = nullptr;
int32_t g_MicrophoneVolume = 100;
int32_t g_SpeakersVolume = 100;
std::atomic<int32_t> g_MicrophoneMuted{0};
std::atomic<int32_t> g_SpeakersMuted{0};
HANDLE g_SendZeroValueThread = nullptr;
std::atomic<int32_t> g_AudioFrameBytes{640};

namespace {

bool IsVolumePercent(int percent) { return percent >= 0 && percent <= 100; }

void FreeChoice(DeviceSource** choice) {
    if (!*choice) return;
    std::free((*choice)->name);
    std::free((*choice)->id);
    std::free(*choice);
    *choice = nullptr;
}

// Makes or updates the private copy; null pointers in the record leave that
// string of the copy as it was. False when the copy cannot be allocated.
bool StoreChoice(DeviceSource** choice, const DeviceSource* record) {
    if (!*choice) {
        auto* copy = static_cast<DeviceSource*>(std::calloc(1, sizeof(DeviceSource)));
        if (!copy) return false;
        copy->name = static_cast<wchar_t*>(std::calloc(kDeviceTextChars, sizeof(wchar_t)));
        copy->id = static_cast<wchar_t*>(std::calloc(kDeviceTextChars, sizeof(wchar_t)));
        if (!copy->name || !copy->id) {
            FreeChoice(&copy);
            return false;
        }
        *choice = copy;
    }
    (*choice)->index = record->index;
    if (record->name) CopyDeviceText((*choice)->name, record->name);
    if (record->id) CopyDeviceText((*choice)->id, record->id);
    return true;
}

// Caller holds g_AudioCaptureLock.
void StoreMicrophoneDeviceSource(const DeviceSource* record) {
    if (record && StoreChoice(&g_MicrophoneSource, record)) {
        DeviceCont_unMuteMicrophone();
    } else {
        FreeChoice(&g_MicrophoneSource);
        DeviceCont_muteMicrophone();
    }
}

void StoreSpeakersDeviceSource(const DeviceSource* record) {
    EnterCriticalSection(&g_AudioRenderLock);
    bool stored = record && StoreChoice(&g_SpeakersSource, record);
    if (!stored) FreeChoice(&g_SpeakersSource);
    LeaveCriticalSection(&g_AudioRenderLock);
    if (stored)
        DeviceCont_unMuteSpeaker();
    else
        DeviceCont_muteSpeaker();
}

// Each stop moves the generation on, which ends the thread whatever the mute
// state (StopDevCtl, unload), and also ends one that missed its join.
std::atomic<uintptr_t> g_SendZeroValueGeneration{0};

// Each frame has the size of the encoder open at that moment, so a codec
// change while muted sends whole frames of the new codec.
unsigned SendZeroValueThread(void* generation) {
    while (g_MicrophoneMuted == 1 && g_SendZeroValueGeneration == reinterpret_cast<uintptr_t>(generation)) {
        CodecCont_encodeSilence();
        Sleep(20);
    }
    return 0;
}

}  // namespace

void DeviceCont_stopSendZeroValueThread() {
    EnterCriticalSection(&g_SendZeroValueLock);
    if (g_SendZeroValueThread) {
        ++g_SendZeroValueGeneration;
        platform::StopWorkerThread(&g_SendZeroValueThread, g_WorkerJoinMs,
                                   "[DevCtrl] - Forcefully closed SendZeroValue Thread.");
    }
    LeaveCriticalSection(&g_SendZeroValueLock);
}

void DeviceCont_freeDeviceChoices() {
    FreeChoice(&g_SpeakersSource);
    FreeChoice(&g_MicrophoneSource);
}

int DeviceCont_setMicrophoneDeviceSource(const DeviceSource* microphone) {
    EnterCriticalSection(&g_AudioCaptureLock);
    if (!microphone || !g_AudioCapture) {
        StoreMicrophoneDeviceSource(microphone);
        LeaveCriticalSection(&g_AudioCaptureLock);
        return 0;
    }
    LeaveCriticalSection(&g_AudioCaptureLock);
    if (!microphone->name) return -1;
    EnterCriticalSection(&g_AudioCaptureLock);
    if (g_AudioCapture && g_AudioCapture->SetDeviceSource(microphone) != 0) {
        LeaveCriticalSection(&g_AudioCaptureLock);
        return -5;
    }
    StoreMicrophoneDeviceSource(microphone);
    if (g_AudioCapture) g_AudioCapture->Start();
    LeaveCriticalSection(&g_AudioCaptureLock);
    DeviceCont_setMicrophoneVolume(g_MicrophoneVolume);
    return 0;
}

int DeviceCont_setSpeakersDeviceSource(const DeviceSource* loudspeaker) {
    if (!loudspeaker) {
        StoreSpeakersDeviceSource(nullptr);
        return 0;
    }
    if (!loudspeaker->name) return -1;
    EnterCriticalSection(&g_AudioRenderLock);
    if (g_AudioRender) {
        if (g_RingingThread) {
            LeaveCriticalSection(&g_AudioRenderLock);
            DeviceCont_stopAudioTest();
            int result = DeviceCont_startAudioTest(loudspeaker);
            if (result != 0) return result;
            EnterCriticalSection(&g_AudioRenderLock);
        } else if (g_AudioRender->SetDeviceSource(loudspeaker) != 0) {
            LeaveCriticalSection(&g_AudioRenderLock);
            return -5;
        }
    }
    LeaveCriticalSection(&g_AudioRenderLock);
    StoreSpeakersDeviceSource(loudspeaker);
    EnterCriticalSection(&g_AudioRenderLock);
    if (g_AudioRender) g_AudioRender->Play();
    LeaveCriticalSection(&g_AudioRenderLock);
    return 0;
}

int DeviceCont_getMicrophoneVolume(int* percent) {
    if (!percent) return -22;
    EnterCriticalSection(&g_AudioCaptureLock);
    int result = 0;
    if (!g_AudioCapture)
        *percent = g_MicrophoneVolume;
    else if (g_AudioCapture->GetSoundVolume(percent) != 0)
        result = -22;
    LeaveCriticalSection(&g_AudioCaptureLock);
    return result;
}

int DeviceCont_setMicrophoneVolume(int percent) {
    if (!IsVolumePercent(percent)) return -1;
    g_MicrophoneVolume = percent;
    EnterCriticalSection(&g_AudioCaptureLock);
    if (g_AudioCapture && g_AudioCapture->SetSoundVolume(percent) != 0) {
        LeaveCriticalSection(&g_AudioCaptureLock);
        DataBaseLog_Printf("[DevCtrl] AudioCapture[L.%d] SetSoundVolume failed.", 737);
        return -23;
    }
    LeaveCriticalSection(&g_AudioCaptureLock);
    EnterCriticalSection(&g_SpeexProcessorLock);
    if (g_SpeexProcessor) g_SpeexProcessor->SetAgcLevel(percent);
    LeaveCriticalSection(&g_SpeexProcessorLock);
    return 0;
}

int DeviceCont_getSpeakersVolume(int* percent) {
    if (!percent) return -22;
    EnterCriticalSection(&g_AudioRenderLock);
    int result = 0;
    if (!g_AudioRender)
        *percent = g_SpeakersVolume;
    else if (g_AudioRender->GetSoundVolume(percent) != 0)
        result = -22;
    LeaveCriticalSection(&g_AudioRenderLock);
    return result;
}

int DeviceCont_applySpeakersVolume(int percent) {
    if (!IsVolumePercent(percent)) return -1;
    EnterCriticalSection(&g_AudioRenderLock);
    if (g_AudioRender && g_AudioRender->SetSoundVolume(percent) != 0) {
        LeaveCriticalSection(&g_AudioRenderLock);
        DataBaseLog_Printf("[DevCtrl] AudioRender[L.%d] SetSoundVolume failed.", 763);
        return -23;
    }
    LeaveCriticalSection(&g_AudioRenderLock);
    return 0;
}

int DeviceCont_setSpeakersVolume(int percent) {
    int result = DeviceCont_applySpeakersVolume(percent);
    if (result == 0) {
        EnterCriticalSection(&g_AudioRenderLock);
        g_SpeakersVolume = percent;
        LeaveCriticalSection(&g_AudioRenderLock);
    }
    return result;
}

int DeviceCont_muteSpeaker() {
    DataBaseLog_Printf("[DevCtrl] MuteSpeaker called.");
    if (DeviceCont_applySpeakersVolume(0) != 0) return -24;
    g_SpeakersMuted = 1;
    return 0;
}

int DeviceCont_unMuteSpeaker() {
    DataBaseLog_Printf("[DevCtrl] UnMuteSpeaker called.");
    if (DeviceCont_setSpeakersVolume(g_SpeakersVolume) != 0) return -24;
    g_SpeakersMuted = 0;
    return 0;
}

int DeviceCont_muteMicrophone() {
    g_MicrophoneMuted = 1;
    EnterCriticalSection(&g_AudioCaptureLock);
    if (!g_AudioCapture) {
        LeaveCriticalSection(&g_AudioCaptureLock);
        return 0;
    }
    if (g_AudioCapture->SetSuspend(true) != 0) {
        LeaveCriticalSection(&g_AudioCaptureLock);
        return -24;
    }
    LeaveCriticalSection(&g_AudioCaptureLock);
    if (!CodecCont_isAudioEncoderOpen()) return 0;
    EnterCriticalSection(&g_SendZeroValueLock);
    int result = 0;
    if (!g_SendZeroValueThread) {
        g_SendZeroValueThread =
            reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, SendZeroValueThread,
                                                    reinterpret_cast<void*>(g_SendZeroValueGeneration.load()), 0,
                                                    nullptr));
        if (!g_SendZeroValueThread) result = E_FAIL;
    }
    LeaveCriticalSection(&g_SendZeroValueLock);
    return result;
}

int DeviceCont_unMuteMicrophone() {
    g_MicrophoneMuted = 0;
    EnterCriticalSection(&g_AudioCaptureLock);
    bool capture = g_AudioCapture != nullptr;
    LeaveCriticalSection(&g_AudioCaptureLock);
    if (!capture) return 0;
    DeviceCont_stopSendZeroValueThread();
    EnterCriticalSection(&g_AudioCaptureLock);
    int result = 0;
    if (g_AudioCapture && g_AudioCapture->SetSuspend(false) != 0) result = -24;
    LeaveCriticalSection(&g_AudioCaptureLock);
    return result;
}

extern "C" {
int SetMicrophoneDeviceSource(DeviceSource* microphone) {
    stream_control::DeviceCopy copy(microphone);
    return stream_control::Run([copy] { return DeviceCont_setMicrophoneDeviceSource(copy.Get()); });
}
// Arguments that always fail are refused before the call is queued, so that
// a call from inside a callback answers as it would elsewhere.
int SetSpeakersDeviceSource(DeviceSource* loudspeaker) {
    if (loudspeaker && !loudspeaker->name) return -1;
    stream_control::DeviceCopy copy(loudspeaker);
    return stream_control::Run([copy] { return DeviceCont_setSpeakersDeviceSource(copy.Get()); });
}
int GetMicrophoneVolume(int* percent) {
    return stream_control::Query([percent] { return DeviceCont_getMicrophoneVolume(percent); }, -22);
}
int SetMicrophoneVolume(int percent) {
    if (!IsVolumePercent(percent)) return -1;
    return stream_control::Run([percent] { return DeviceCont_setMicrophoneVolume(percent); });
}
int GetSpeakersVolume(int* percent) {
    return stream_control::Query([percent] { return DeviceCont_getSpeakersVolume(percent); }, -22);
}
int SetSpeakersVolume(int percent) {
    if (!IsVolumePercent(percent)) return -1;
    return stream_control::Run([percent] { return DeviceCont_setSpeakersVolume(percent); });
}
int MuteMicrophone(void) { return stream_control::Run(DeviceCont_muteMicrophone); }
int UnMuteMicrophone(void) { return stream_control::Run(DeviceCont_unMuteMicrophone); }
int MuteSpeaker(void) { return stream_control::Run(DeviceCont_muteSpeaker); }
int UnMuteSpeaker(void) { return stream_control::Run(DeviceCont_unMuteSpeaker); }
}
