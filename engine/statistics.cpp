#include "api/orvane.h"
#include "codec/codec_container.h"
#include "device/capture/camera_capture.h"

// One snapshot of the call's media figures. The sent figures come from the
// camera once one exists (no desktop capture exists in this engine); until
// then they keep the caller's values.
extern "C" int Orvane_getStatistics(MediaStatistics* out) {
    if (!out) return -1;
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
    if (g_CameraCapture) g_CameraCapture->GetStatistics(&out->sentWidth, &out->sentHeight, &out->sentFps);
    return 0;
}
