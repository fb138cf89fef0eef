// The still picture shown while no camera is chosen: "cam_mute.raw" from the
// working directory (240 x 240 pixels, RGB24 in the layout of a captured
// frame), centred on a black frame of the camera's target size, handed to
// the camera's CallbackHandler once a second by SendMuteSourceThread as if
// the grabber had delivered it.
//
// One still picture exists at a time: the picture, its size and the thread
// are module-wide. The camera object is the only user.
#pragma once

#include "device/capture/video_sample_callback.h"

class CMuteVideoSource : public CLockObject {
public:
    // Loads the picture for width x height; a picture that cannot be loaded
    // leaves the source without one, and the thread then delivers nothing.
    CMuteVideoSource(CallbackHandler* handler, int width, int height, int unused);
    // Stops the thread and frees the picture.
    ~CMuteVideoSource() override;

    // S_OK, also when the thread runs already; E_FAIL when it cannot be created.
    HRESULT Start();
    // Waits at most 5000 ms for the thread; S_OK.
    HRESULT Stop();
    // Reloads the picture for a new target size; E_FAIL when it cannot be
    // loaded. A delivery in progress keeps the picture it started with.
    HRESULT SetResolution(int width, int height);
};

unsigned SendMuteSourceThread(void* unused);
