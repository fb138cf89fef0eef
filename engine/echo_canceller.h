// The one echo canceller that the microphone capture and the streaming
// loudspeaker output share, with its user count.
#pragma once

#include "device/audio/speex_processor.h"
#include "winport/kernel.h"

#include <cstdint>

// Both under g_SpeexProcessorLock.
extern CSpeexProcessor* g_SpeexProcessor;
extern int32_t g_SpeexProcessorUsers;

// The canceller's option flags from the settings, each logged ON or OFF.
uint32_t DeviceCont_readEchoCancelFlags();

// Creates the canceller when none exists (under g_SpeexProcessorLock).
void DeviceCont_createEchoCanceller(int frameBytes, int samplesPerSec);

// Puts the canceller at the microphone's rate; a loudspeaker of another rate
// reaches it through the resampler.
void DeviceCont_setEchoCancellerRate(int samplesPerSec);

// Removes one user; the last one destroys the canceller.
void DeviceCont_releaseEchoCanceller();

// Sets the count to 0 and destroys the canceller (StopDevCtl).
void DeviceCont_destroyEchoCanceller();

// Takes a device object that may share the canceller out of its global under
// its lock, then stops it, releases its share of the canceller and deletes it.
template <class Device>
void DeviceCont_closeCancellerUser(CRITICAL_SECTION* lock, Device*& global) {
    EnterCriticalSection(lock);
    Device* device = global;
    global = nullptr;
    LeaveCriticalSection(lock);
    if (!device) return;
    device->Stop();
    if (device->HasEchoCanceller()) DeviceCont_releaseEchoCanceller();
    delete device;
}
