#include "engine/echo_canceller.h"

#include "engine/module.h"
#include "platform/log.h"
#include "platform/settings.h"

#include <new>

CSpeexProcessor* g_SpeexProcessor = nullptr;
int32_t g_SpeexProcessorUsers = 0;

namespace {

struct EchoCancelFlag {
    const char* key;
    uint32_t bit;
    const char* onLine;
    const char* offLine;
};

const EchoCancelFlag kEchoCancelFlags[] = {
    {"//GUI/EchoCanceller", kSpeexEchoCancel, "[Speex] echo cancel flag ON", "[Speex] echo cancel flag OFF"},
    {"//Speex/AutoGainControl", kSpeexAutoGain, "[Speex] AGC flag         ON", "[Speex] AGC flag         OFF"},
    {"//Speex/NoiseSuppress", kSpeexNoiseSuppress, "[Speex] Denoise flag     ON", "[Speex] Denoise flag     OFF"},
    {"//Speex/VAD/VADControl", kSpeexVoiceDetect, "[Speex] VAD flag         ON", "[Speex] VAD flag         OFF"},
};

}  // namespace

uint32_t DeviceCont_readEchoCancelFlags() {
    uint32_t flags = 0;
    for (const EchoCancelFlag& flag : kEchoCancelFlags) {
        // A missing key reads as 0: the settings layer leaves an empty text.
        int value = platform::ReadSettingIntOr(flag.key, 0, 128);
        if (value != 0) flags |= flag.bit;
        DataBaseLog_Printf("%s", value != 0 ? flag.onLine : flag.offLine);
    }
    return flags;
}

void DeviceCont_createEchoCanceller(int frameBytes, int samplesPerSec) {
    EnterCriticalSection(&g_SpeexProcessorLock);
    if (!g_SpeexProcessor)
        g_SpeexProcessor = new (std::nothrow)
            CSpeexProcessor(DeviceCont_readEchoCancelFlags(), frameBytes / 2, frameBytes / 2 * 10, samplesPerSec);
    LeaveCriticalSection(&g_SpeexProcessorLock);
}

void DeviceCont_setEchoCancellerRate(int samplesPerSec) {
    EnterCriticalSection(&g_SpeexProcessorLock);
    if (g_SpeexProcessor) g_SpeexProcessor->SetSamplingRate(samplesPerSec);
    LeaveCriticalSection(&g_SpeexProcessorLock);
}

void DeviceCont_releaseEchoCanceller() {
    CSpeexProcessor* released = nullptr;
    EnterCriticalSection(&g_SpeexProcessorLock);
    if (--g_SpeexProcessorUsers == 0) {
        released = g_SpeexProcessor;
        g_SpeexProcessor = nullptr;
    }
    LeaveCriticalSection(&g_SpeexProcessorLock);
    delete released;
}

void DeviceCont_destroyEchoCanceller() {
    EnterCriticalSection(&g_SpeexProcessorLock);
    g_SpeexProcessorUsers = 0;
    CSpeexProcessor* released = g_SpeexProcessor;
    g_SpeexProcessor = nullptr;
    LeaveCriticalSection(&g_SpeexProcessorLock);
    delete released;
}
