// The engine as a host reaches it: liborvane.so loaded at run time and its
// exports resolved by name.
#pragma once

#include "api/orvane.h"

#include <string>

// The field types are taken by decltype from the declarations in api/orvane.h, so the compiler
// checks calls through the table against those signatures, and naming the functions here creates
// no link-time need for the library. The fields are null until EngineLibrary::Load has succeeded,
// and null again after Unload.
struct EngineApi {
    decltype(&StartDevCtl) startDevCtl = nullptr;
    decltype(&StopDevCtl) stopDevCtl = nullptr;
    decltype(&Orvane_init) init = nullptr;
    decltype(&Orvane_uninit) uninit = nullptr;
    decltype(&Orvane_getVideoCaptureDeviceList) videoCaptureDevices = nullptr;
    decltype(&Orvane_getAudioCaptureDeviceList) audioCaptureDevices = nullptr;
    decltype(&Orvane_getAudioRenderDeviceList) audioRenderDevices = nullptr;
    decltype(&SetVideoDeviceSource) setCamera = nullptr;
    decltype(&SetVideoDeviceSourceWithHWND) setCameraWithWindow = nullptr;
    decltype(&ChangeVideoSourceEx) changeVideoSource = nullptr;
    decltype(&SetMicrophoneDeviceSource) setMicrophone = nullptr;
    decltype(&SetSpeakersDeviceSource) setLoudspeaker = nullptr;
    decltype(&Orvane_startSenderStream) startSender = nullptr;
    decltype(&Orvane_stopSenderStream) stopSender = nullptr;
    decltype(&SetRenderWindowParent) setRenderWindow = nullptr;
    decltype(&SetRenderWindowParentSub) setRenderWindowSub = nullptr;
    decltype(&ShowRenderWindow) showRenderWindow = nullptr;
    decltype(&ShowRenderWindowSub) showRenderWindowSub = nullptr;
    decltype(&Orvane_startReceiverStreamDual) startReceiverDual = nullptr;
    decltype(&Orvane_stopReceiverStreamDual) stopReceiverDual = nullptr;
    decltype(&Orvane_decodeAudio) decodeAudio = nullptr;
    decltype(&Orvane_decodeVideo) decodeVideo = nullptr;
    decltype(&Orvane_getStatistics) getStatistics = nullptr;
    decltype(&Orvane_getAudioBuffer) getAudioBuffer = nullptr;
    decltype(&Orvane_startRinging) startRinging = nullptr;
    decltype(&Orvane_stopRinging) stopRinging = nullptr;
};

// Owns the open library. Copying is ruled out because two objects would each close the same
// handle.
class EngineLibrary {
public:
    EngineLibrary() = default;
    ~EngineLibrary();
    EngineLibrary(const EngineLibrary&) = delete;
    EngineLibrary& operator=(const EngineLibrary&) = delete;

    // False with a message when the library cannot be loaded or lacks an export.
    bool Load(const std::string& path, std::string* error);
    // Pointers copied out of the table earlier must not be called after this, since the code they
    // point to may be unmapped.
    void Unload();
    // Refers to the member itself, so a holder sees later Load and Unload calls and must not
    // outlive this object.
    const EngineApi& Api() const { return api_; }

private:
    void* handle_ = nullptr;
    EngineApi api_;
};
