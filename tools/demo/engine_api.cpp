/*
 * Opens the engine's shared library and fills a table of function pointers from its exports, all
 * or nothing. Load opens the library and looks up each name; if one is absent it closes the
 * library again and reports the first absent name. The pointers hold only while the library is
 * open, so Unload closes the handle and clears the table together, and the destructor goes through
 * it too.
 */
#include "tools/demo/engine_api.h"

#include <dlfcn.h>

namespace {

// F is deduced from the table field passed in, so the untyped address from dlsym takes that
// field's type. The name and the field are paired by hand in Load.
template <typename F>
bool Resolve(void* library, const char* name, F* out, std::string* missing) {
    *out = reinterpret_cast<F>(dlsym(library, name));
    // Later lookups still run after a miss, but the first missing name is the one kept for the
    // message.
    if (!*out && missing->empty()) *missing = name;
    return *out != nullptr;
}

}  // namespace

EngineLibrary::~EngineLibrary() { Unload(); }

bool EngineLibrary::Load(const std::string& path, std::string* error) {
    // RTLD_NOW binds the library's own undefined symbols here, so an unresolved function fails the
    // load and not a later call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        // Reading dlerror also clears it, so the one result is kept; it may be null.
        const char* why = dlerror();
        *error = "cannot load " + path + ": " + (why ? why : "unknown reason");
        return false;
    }
    std::string missing;
    EngineApi& a = api_;
    Resolve(handle_, "StartDevCtl", &a.startDevCtl, &missing);
    Resolve(handle_, "StopDevCtl", &a.stopDevCtl, &missing);
    Resolve(handle_, "Orvane_init", &a.init, &missing);
    Resolve(handle_, "Orvane_uninit", &a.uninit, &missing);
    Resolve(handle_, "Orvane_getVideoCaptureDeviceList", &a.videoCaptureDevices, &missing);
    Resolve(handle_, "Orvane_getAudioCaptureDeviceList", &a.audioCaptureDevices, &missing);
    Resolve(handle_, "Orvane_getAudioRenderDeviceList", &a.audioRenderDevices, &missing);
    Resolve(handle_, "SetVideoDeviceSource", &a.setCamera, &missing);
    Resolve(handle_, "SetVideoDeviceSourceWithHWND", &a.setCameraWithWindow, &missing);
    Resolve(handle_, "ChangeVideoSourceEx", &a.changeVideoSource, &missing);
    Resolve(handle_, "SetMicrophoneDeviceSource", &a.setMicrophone, &missing);
    Resolve(handle_, "SetSpeakersDeviceSource", &a.setLoudspeaker, &missing);
    Resolve(handle_, "Orvane_startSenderStream", &a.startSender, &missing);
    Resolve(handle_, "Orvane_stopSenderStream", &a.stopSender, &missing);
    Resolve(handle_, "SetRenderWindowParent", &a.setRenderWindow, &missing);
    Resolve(handle_, "SetRenderWindowParentSub", &a.setRenderWindowSub, &missing);
    Resolve(handle_, "ShowRenderWindow", &a.showRenderWindow, &missing);
    Resolve(handle_, "ShowRenderWindowSub", &a.showRenderWindowSub, &missing);
    Resolve(handle_, "Orvane_startReceiverStreamDual", &a.startReceiverDual, &missing);
    Resolve(handle_, "Orvane_stopReceiverStreamDual", &a.stopReceiverDual, &missing);
    Resolve(handle_, "Orvane_decodeAudio", &a.decodeAudio, &missing);
    Resolve(handle_, "Orvane_decodeVideo", &a.decodeVideo, &missing);
    Resolve(handle_, "Orvane_getStatistics", &a.getStatistics, &missing);
    Resolve(handle_, "Orvane_getAudioBuffer", &a.getAudioBuffer, &missing);
    Resolve(handle_, "Orvane_startRinging", &a.startRinging, &missing);
    Resolve(handle_, "Orvane_stopRinging", &a.stopRinging, &missing);
    if (!missing.empty()) {
        *error = path + " lacks the export " + missing;
        // Drops the pointers that did resolve, so a failed Load leaves no half-filled table.
        Unload();
        return false;
    }
    return true;
}

void EngineLibrary::Unload() {
    // Null after a failed dlopen or an earlier Unload, so calling this again does nothing more.
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
    api_ = EngineApi{};
}
