#include "engine/receiver_stream.h"

#include "device/render/audio_render.h"
#include "engine/echo_canceller.h"
#include "engine/module.h"

int ORVANE_CALL DeviceCont_renderDecodedAudio(const void* pcm, int) {
    EnterCriticalSection(&g_AudioRenderLock);
    if (g_AudioRender) {
        if (pcm) {
            const short* block = static_cast<const short*>(pcm);
            g_AudioRender->WriteSound(&block);
            g_AudioRender->Play();
        } else {
            g_AudioRender->CheckSoundBuffer();
        }
    }
    LeaveCriticalSection(&g_AudioRenderLock);
    return 0;
}

void DeviceCont_closeAudioRender() {
    EnterCriticalSection(&g_AudioRenderLock);
    CAudioRender* render = g_AudioRender;
    g_AudioRender = nullptr;
    LeaveCriticalSection(&g_AudioRenderLock);
    if (!render) return;
    render->Stop();
    if (render->HasEchoCanceller()) DeviceCont_releaseEchoCanceller();
    delete render;
}
