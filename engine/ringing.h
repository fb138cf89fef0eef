// The ring sound, loaded once at StartDevCtl, and the ringing thread's stop.
#pragma once

#include "winport/kernel.h"

#include <atomic>

inline constexpr int kRingSoundBytes = 409072;

extern BYTE* g_RingSound;
extern HANDLE g_RingingThread;
extern std::atomic<bool> g_RingFlag;

int DeviceCont_loadRingSound();
void DeviceCont_freeRingSound();
void DeviceCont_stopAudioTest();
int DeviceCont_stopRinging();
