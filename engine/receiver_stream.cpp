#include "engine/receiver_stream.h"

#include "device/render/audio_render.h"
#include "engine/echo_canceller.h"
#include "engine/module.h"

#include <cstring>
#include <vector>

namespace {

// A block shorter than the render's cell is played from here, padded with
// silence, so the render never reads past the block. Under g_AudioRenderLock.
std::vector<BYTE> g_ShortBlockCell;

}  // namespace

int ORVANE_CALL DeviceCont_renderDecodedAudio(const void* pcm, int bytes) {
    EnterCriticalSection(&g_AudioRenderLock);
    if (g_AudioRender) {
        if (pcm && bytes > 0) {
            const short* block = static_cast<const short*>(pcm);
            int cellBytes = g_AudioRender->CellBytes();
            if (bytes < cellBytes) {
                g_ShortBlockCell.assign(size_t(cellBytes), 0);
                std::memcpy(g_ShortBlockCell.data(), pcm, size_t(bytes));
                block = reinterpret_cast<const short*>(g_ShortBlockCell.data());
            }
            g_AudioRender->WriteSound(&block);
            g_AudioRender->Play();
        } else if (!pcm) {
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
