// Exports whose objects (streams, devices, decoders, ring render) cannot exist
// in this build yet: each answers as the engine does when the object it needs
// is absent.
#include "api/orvane.h"
#include "codec/codec_container.h"
#include "engine/module.h"
#include "engine/ringing.h"
#include "platform/log.h"

extern "C" {

int Orvane_startSenderStream(AudioCodecParams*, VideoEncodeParams*, unsigned, int) {
    if (g_ReadyToken == 0) {
        DataBaseLog_Printf("Orvane_startSenderStream[L.%d] Orvane is not ready.", 1173);
        return -1;
    }
    return -1;
}
int Orvane_stopSenderStream(int) { return 0; }
int Orvane_startReceiverStream(int, AudioCodecParams*, int, void*) {
    if (g_ReadyToken == 0) {
        DataBaseLog_Printf("Orvane_startReceiverStream[L.%d] Orvane is not ready.", 1329);
        return -1;
    }
    return -1;
}
int Orvane_startReceiverStreamDual(int, AudioCodecParams*, int, void*, int, void*) {
    if (g_ReadyToken == 0) {
        DataBaseLog_Printf("Orvane_startReceiverStreamDual[L.%d] Orvane is not ready.", 1445);
        return -1;
    }
    return -1;
}
int Orvane_stopReceiverStream(int, int) { return 0; }
int Orvane_stopReceiverStreamDual(int, int, int) { return 0; }

int Orvane_getCpuInfo(int* cpuPercent, int* ticksPerMs) { return CodecCont_getCpuInfo(cpuPercent, ticksPerMs); }
int Orvane_getAudioBuffer(int*, int*) { return -1; }

int SetVideoDeviceSource(DeviceSource*) { return -1; }
int SetVideoDeviceSourceWithHWND(HWND, DeviceSource*) { return -1; }

void ChangeVideoSource(void) {}
int ChangeVideoSourceEx(int) { return -1; }
int ResizeSelfViewWindow(void) { return -10; }

}  // extern "C"
