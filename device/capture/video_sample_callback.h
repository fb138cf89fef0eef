// The video sample callback: the object through which a capture graph's
// Sample Grabber (buffer-callback mode) hands each frame to a frame function,
// one frame at a time under the handler's lock. Also the shared base of every
// grabber callback of the engine.
#pragma once

#include "device/common/lock_object.h"
#include "winport/dshow.h"

// Receives one RGB24 frame and the user data given to the handler; answers 0
// when the frame was converted and handed on, -1 when it was dropped.
typedef int (*FrameFunction)(BYTE* rgb24, LONG bytes, void* user);

// The grabber callbacks are owned by the objects that create them, never by
// the grabber: their reference counting changes nothing and answers 1, and
// they answer only for ISampleGrabberCB and IUnknown (no reference added).
class SampleGrabberCallbackBase : public ISampleGrabberCB {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

protected:
    ~SampleGrabberCallbackBase() = default;
};

class CallbackHandler : public SampleGrabberCallbackBase, public CLockObject {
public:
    CallbackHandler(FrameFunction frame, void* user);
    // Clears the frame function under the lock: a delivery waiting on the
    // lock then calls nothing. The owner stops every caller first.
    ~CallbackHandler() override;

    // E_NOTIMPL: the grabbers are set to buffer callbacks.
    HRESULT SampleCB(double time, IMediaSample* sample) override;
    // Calls the frame function with a non-empty buffer when both the function
    // and the user data are set; always S_OK.
    HRESULT BufferCB(double time, BYTE* buffer, LONG length) override;

private:
    FrameFunction m_FrameFunction;
    void* m_UserData;
};
