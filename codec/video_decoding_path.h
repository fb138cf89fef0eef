// Codec control's receiving video: the main and the sub decoder, each
// rendering into a host window, with recovery when decoding fails, a run log
// of repeated results, and the host's operations on the render windows.
// Every function takes its stream's decoder lock itself.
#pragma once

#include "winport/base.h"
#include "winport/gdi.h"

int CodecCont_openVideoDecoder(const void* video);
int CodecCont_openVideoDecoderSub(const void* video);
int CodecCont_closeVideoDecoder();
int CodecCont_closeVideoDecoderSub();

int CodecCont_decodeVideo(const void* data, int length);
int CodecCont_decodeVideoSub(const void* data, int length);
void CodecCont_logDecodeResult(int result);
void CodecCont_logDecodeResultSub(int result);
int CodecCont_resetVideoDecoder();
int CodecCont_resetVideoDecoderSub();

void CodecCont_setRenderWindowParent(HWND window);
void CodecCont_setRenderWindowParentSub(HWND window);
int CodecCont_hideRenderWindow();
int CodecCont_hideRenderWindowSub();
int CodecCont_showRenderWindow();
int CodecCont_showRenderWindowSub();
int CodecCont_resizeRenderWindow();
int CodecCont_resizeRenderWindowSub();
int CodecCont_repaintRenderWindow(HGDIOBJ handle);
int CodecCont_repaintRenderWindowSub(HGDIOBJ handle);
int CodecCont_videoRenderDisplayModeChanged();
int CodecCont_videoRenderDisplayModeChangedSub();
int CodecCont_resetRenderWindowHandle(HWND window);
