// Names kept for hosts built against older engines. Each group shares one body.
#include "api/orvane.h"
#include "winport/base.h"

extern "C" {

int StartVideoEncoder(void) { return 0; }
int StartVideoDecoder(void) __attribute__((alias("StartVideoEncoder")));
int StartAudioEncoder(void) __attribute__((alias("StartVideoEncoder")));
int StartAudioDecoder(void) __attribute__((alias("StartVideoEncoder")));

int StartRingSound(void) { return 0; }
int StopRingSound(void) __attribute__((alias("StartRingSound")));

void StopVideoEncoder(void) {}
void StopVideoDecoder(void) __attribute__((alias("StopVideoEncoder")));
void StopAudioEncoder(void) __attribute__((alias("StopVideoEncoder")));
void StopAudioDecoder(void) __attribute__((alias("StopVideoEncoder")));

// The caller owns the device lists and their strings.
void FreeDeviceBuf(void*, void*) {}

int SelectNoneDevice(int kind, int) { return kind; }

int32_t CheckDeviceChange(void) { return E_NOTIMPL; }
int32_t GetVideoDeviceList(void) __attribute__((alias("CheckDeviceChange")));
int32_t GetMicrophoneDeviceList(void) __attribute__((alias("CheckDeviceChange")));
int32_t GetSpeakersDeviceList(void) __attribute__((alias("CheckDeviceChange")));
int32_t MuteVideo(void) __attribute__((alias("CheckDeviceChange")));
int32_t UnMuteVideo(void) __attribute__((alias("CheckDeviceChange")));
int32_t StartSelfView(void) __attribute__((alias("CheckDeviceChange")));
int32_t StopSelfView(void) __attribute__((alias("CheckDeviceChange")));
int32_t StartAudioTest(void) __attribute__((alias("CheckDeviceChange")));

}  // extern "C"
