/*
 * Enters the four component classes in the COM class table, each with a factory, and gives their
 * interface identifiers readable names. The library's load hook calls it, and other callers may
 * repeat the call without effect.
 */
#include "components/component_classes.h"

#include "components/desktop_capture_source.h"
#include "components/h264_decoder_filter.h"
#include "components/h264_encoder_filter.h"
#include "components/render_source.h"

#include <mutex>

void RegisterComponentClasses() {
    // A second thread arriving during the first call waits until the whole table is filled, so no
    // caller returns to a half-registered set. If a step throws, the flag stays unset and the next
    // call starts again.
    static std::once_flag once;
    std::call_once(once, [] {
        winport::RegisterComClass(CLSID_RenderSource, winport::FactoryOf<CRenderSource>());
        winport::RegisterComClass(CLSID_H264DecoderFilter, winport::FactoryOf<CH264DecoderFilter>());
        winport::RegisterComClass(CLSID_H264EncoderFilter, winport::FactoryOf<CH264EncoderFilter>());
        winport::RegisterComClass(CLSID_DesktopCaptureSource, winport::FactoryOf<CDesktopCaptureSource>());
        winport::NameInterface(IID_IRenderSource, "IRenderSource");
        winport::NameInterface(IID_IH264VDecParam, "IH264VDecParam");
        winport::NameInterface(IID_IH264VDecProbe, "IH264VDecProbe");
        winport::NameInterface(IID_IH264VDecProbeAux, "IH264VDecProbeAux");
        winport::NameInterface(IID_IH264VDecDebug, "IH264VDecDebug");
        winport::NameInterface(IID_IH264VDecDebugStatus, "IH264VDecDebugStatus");
        winport::NameInterface(IID_IH264VEncParam, "IH264VEncParam");
        winport::NameInterface(IID_IH264VEncIDR, "IH264VEncIDR");
        winport::NameInterface(IID_IH264VEncESRate, "IH264VEncESRate");
    });
}
