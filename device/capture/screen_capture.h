// The desktop capture. Its frames reach the frame pipeline through
// OnScreenFrame on the desktop's frame path state; that state changes only
// while no frame is in flight, so the frame path takes no lock.
#pragma once

#include "winport/base.h"

class CScreenCapture {
public:
    // The desktop's FrameFunction; the source size is the current display mode.
    static int OnScreenFrame(BYTE* rgb24, LONG bytes, void* user);
};
