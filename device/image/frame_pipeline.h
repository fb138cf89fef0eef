// The frame pipeline: one captured RGB24 frame (B, G, R bytes, rows
// bottom-up) letterboxed onto a black canvas of the target's aspect, resized
// to the target size, flipped upright, converted to planar YUV 4:2:0 (Y, Cb,
// Cr) and handed to the VideoFrameSink. The desktop and the camera run it on
// their own frame path state.
#pragma once

#include "device/image/frame_path_state.h"

enum class FrameSource { Desktop, Camera };

// 0 when the frame was converted and handed to the sink (when there is one),
// -1 when it was dropped with its log lines. The caller holds whatever lock
// guards the state.
int RunFramePipeline(FrameSource source, FramePathState* state, BYTE* rgb24, LONG bytes, void* sink);
