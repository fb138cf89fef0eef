// Module life: the locks that live as long as the module, the ready token,
// the default capture format and the two start/stop pairs.
#pragma once

#include "api/orvane.h"
#include "winport/kernel.h"

extern int32_t g_ReadyToken;
extern int32_t g_CaptureWidth;
extern int32_t g_CaptureHeight;
extern int32_t g_CaptureFps;

extern CRITICAL_SECTION g_ScreenCaptureLock;
extern CRITICAL_SECTION g_AudioCaptureLock;
extern CRITICAL_SECTION g_AudioRenderLock;
extern CRITICAL_SECTION g_SpeexProcessorLock;
extern CRITICAL_SECTION g_SendZeroValueLock;

// How long a stop waits for the ringing or silence thread before it leaves
// it running: 5000 ms, and no bound while the library unloads, since the
// code such a thread runs is about to go.
extern DWORD g_WorkerJoinMs;

// Stops every stream and thread of the engine and frees what they use, as
// the unload does, but keeps the locks; it also runs at process exit. It runs
// once per attach, at once and under stream control's lock, inside a host
// callback too (where it does not wait for the callback's own thread).
void Module_stopEverything();

// Process attach creates the ten module locks. Detach stops and destroys the
// audio device objects and threads and closes every codec, then deletes
// the locks, unless a thread left running after a missed join, or the
// host's callback the detach runs in, may still use them. The library's load hook calls it; tests that link the engine
// statically call it themselves.
BOOL DllMain(HMODULE module, DWORD reason, void* reserved);
