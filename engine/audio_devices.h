// Microphone and loudspeaker choices, volumes and mute, and the silence
// thread that keeps the far end supplied while the microphone is muted.
#pragma once

#include "api/orvane.h"
#include "winport/kernel.h"

#include <atomic>
#include <cstdint>

extern DeviceSource* g_MicrophoneSource;  // under g_AudioCaptureLock
extern DeviceSource* g_SpeakersSource;    // under g_AudioRenderLock
extern int32_t g_MicrophoneVolume;
extern int32_t g_SpeakersVolume;          // under g_AudioRenderLock
extern std::atomic<int32_t> g_MicrophoneMuted;  // also the silence thread's run flag
extern std::atomic<int32_t> g_SpeakersMuted;
extern HANDLE g_SendZeroValueThread;      // under g_SendZeroValueLock
extern std::atomic<int32_t> g_AudioFrameBytes;

int DeviceCont_setMicrophoneDeviceSource(const DeviceSource* microphone);
int DeviceCont_setSpeakersDeviceSource(const DeviceSource* loudspeaker);
int DeviceCont_getMicrophoneVolume(int* percent);
int DeviceCont_setMicrophoneVolume(int percent);
int DeviceCont_getSpeakersVolume(int* percent);
int DeviceCont_setSpeakersVolume(int percent);
int DeviceCont_applySpeakersVolume(int percent);
int DeviceCont_muteMicrophone();
int DeviceCont_unMuteMicrophone();
int DeviceCont_muteSpeaker();
int DeviceCont_unMuteSpeaker();

// Ends the silence thread, joined for at most 5000 ms (under g_SendZeroValueLock).
void DeviceCont_stopSendZeroValueThread();

// Frees both stored choices (StopDevCtl).
void DeviceCont_freeDeviceChoices();
