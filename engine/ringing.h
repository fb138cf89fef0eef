// The ring sound, loaded once at StartDevCtl, and the ringing thread's stop.
#pragma once

#include "api/orvane.h"
#include "winport/kernel.h"

#include <atomic>

inline constexpr int kRingSoundBytes = 409072;

extern BYTE* g_RingSound;
extern HANDLE g_RingingThread;
extern std::atomic<bool> g_RingFlag;

int DeviceCont_loadRingSound();
void DeviceCont_freeRingSound();
// Rings on the given loudspeaker through the module's render (a ring render
// when none exists), after stopping a ring already running: 0, -5 when the
// render refuses the device (a ring render made for it goes again), E_FAIL
// when the ringing thread cannot start. Starts and stops on any host threads
// take turns.
int DeviceCont_startAudioTest(const DeviceSource* speaker);
void DeviceCont_stopAudioTest();
int DeviceCont_startRinging();
int DeviceCont_stopRinging();
