// The exports of the received video: decoding and the render windows of the
// main and the sub stream.
#include "api/orvane.h"
#include "codec/video_decoding_path.h"

extern "C" {

// Both decode exports hand data and length on unchecked and return codec control's result as it
// is, so empty or negative lengths reach the decoding path too.
int Orvane_decodeVideo(const void* data, int length) { return CodecCont_decodeVideo(data, length); }
int Orvane_decodeVideoSub(const void* data, int length) { return CodecCont_decodeVideoSub(data, length); }

// The parent is set before the hide, and the return value is the hide's. As the call ends with the
// window hidden, a host that wants the picture calls ShowRenderWindow afterwards. The sub stream
// follows the same order with its own pair of calls.
int SetRenderWindowParent(HWND window) {
    CodecCont_setRenderWindowParent(window);
    return HideRenderWindow();
}
int SetRenderWindowParentSub(HWND window) {
    CodecCont_setRenderWindowParentSub(window);
    return HideRenderWindowSub();
}
int HideRenderWindow(void) { return CodecCont_hideRenderWindow(); }
int HideRenderWindowSub(void) { return CodecCont_hideRenderWindowSub(); }
int ShowRenderWindow(void) { return CodecCont_showRenderWindow(); }
int ShowRenderWindowSub(void) { return CodecCont_showRenderWindowSub(); }
int ResizeRenderWindow(void) { return CodecCont_resizeRenderWindow(); }
int ResizeRenderWindowSub(void) { return CodecCont_resizeRenderWindowSub(); }
int RepaintRenderWindow(void* p) { return CodecCont_repaintRenderWindow(p); }
int RepaintRenderWindowSub(void* p) { return CodecCont_repaintRenderWindowSub(p); }
int VideoRenderDisplayModeChanged(void) { return CodecCont_videoRenderDisplayModeChanged(); }
int VideoRenderDisplayModeChangedSub(void) { return CodecCont_videoRenderDisplayModeChangedSub(); }
// This call and ResetVideoDecoder have no Sub counterpart among these exports.
int ResetRenderWindowHandle(HWND window) { return CodecCont_resetRenderWindowHandle(window); }
int ResetVideoDecoder(void) { return CodecCont_resetVideoDecoder(); }

}  // extern "C"
