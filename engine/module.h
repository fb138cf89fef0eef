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

// Lives from StartDevCtl to StopDevCtl.
extern CRITICAL_SECTION g_SendZeroValueLock;

// Process attach creates the nine module locks, detach deletes them; nothing
// else. The library's load hook calls it; tests that link the engine statically
// call it themselves.
BOOL DllMain(HMODULE module, DWORD reason, void* reserved);
