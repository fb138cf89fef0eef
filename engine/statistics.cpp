#include "api/orvane.h"
#include "codec/codec_container.h"
#include "device/capture/camera_capture.h"
#include "device/capture/screen_capture.h"
#include "engine/module.h"
#include "engine/stream_control.h"

// One snapshot of the call's media figures. The sent figures come from the
// desktop capture while one exists, else from the camera; with neither they
// keep the caller's values.
namespace {

int GatherStatistics(MediaStatistics* out) {
    // A decoder that is not open reports zeros rather than stack contents.
    CodecStatistics figures{};
    if (CodecCont_getStatistics(&figures) != 0) return -1;
    out->audioCodec = figures.audioCodec;
    out->videoProfile = figures.videoProfile;
    out->mainWidth = figures.mainWidth;
    out->mainHeight = figures.mainHeight;
    out->subWidth = figures.subWidth;
    out->subHeight = figures.subHeight;
    out->mainFps = figures.mainFps * 10.0;
    out->subFps = figures.subFps * 10.0;
    EnterCriticalSection(&g_ScreenCaptureLock);
    const bool desktop = g_ScreenCapture != nullptr;
    if (desktop) g_ScreenCapture->GetStatistics(&out->sentWidth, &out->sentHeight, &out->sentFps);
    LeaveCriticalSection(&g_ScreenCaptureLock);
    if (!desktop && g_CameraCapture) g_CameraCapture->GetStatistics(&out->sentWidth, &out->sentHeight, &out->sentFps);
    return 0;
}

}  // namespace

extern "C" int Orvane_getStatistics(MediaStatistics* out) {
    if (!out) return -1;
    return stream_control::Query([out] { return GatherStatistics(out); }, -1);
}
