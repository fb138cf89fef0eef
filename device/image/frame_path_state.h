// The module-wide state of a source's frame path: the target size, the
// target-size images and YUV buffer, the letterbox canvas and the resize
// level. One set serves the desktop, one the camera; the capture objects make
// and free the buffers, the frame pipeline makes and fills the canvas.
#pragma once

#include "winport/base.h"

struct FramePathState {
    int targetWidth = 1280;
    int targetHeight = 720;
    int frameBytes = 0;            // targetWidth * targetHeight * 3
    BYTE* resizeBuffer = nullptr;  // target-size image, output of the resize
    BYTE* flipBuffer = nullptr;    // target-size image, output of the flip
    int bufferStep = 0;            // row step of both images
    BYTE* yuvBuffer = nullptr;     // the planar frame handed to the sink
    int yuvBytes = 0;              // frameBytes / 2
    BYTE* canvas = nullptr;        // letterbox canvas; null until a frame needs one
    int canvasWidth = 0;
    int canvasHeight = 0;
    int canvasStep = 0;
    int canvasOffset = 0;  // byte offset of the frame's first row in the canvas
    int canvasSourceWidth = 0;
    int canvasSourceHeight = 0;
    int resizeLevel = 2;
};

extern FramePathState g_ScreenFramePath;
extern FramePathState g_CameraFramePath;

// Sets the target size, drops the canvas and makes the two target-size
// images and the YUV buffer anew. False when one cannot be had: then none of the three is left,
// so a frame never meets a buffer of another size.
bool MakeFrameBuffers(FramePathState* state, int width, int height);
void FreeCanvas(FramePathState* state);
// Frees the canvas, both images and the YUV buffer.
void FreeFrameBuffers(FramePathState* state);

// The fields under their module-wide names.
inline int& g_ScreenTargetWidth = g_ScreenFramePath.targetWidth;
inline int& g_ScreenTargetHeight = g_ScreenFramePath.targetHeight;
inline int& g_ScreenFrameBytes = g_ScreenFramePath.frameBytes;
inline BYTE*& g_ScreenResizeBuffer = g_ScreenFramePath.resizeBuffer;
inline BYTE*& g_ScreenFlipBuffer = g_ScreenFramePath.flipBuffer;
inline int& g_ScreenBufferStep = g_ScreenFramePath.bufferStep;
inline BYTE*& g_ScreenYuvBuffer = g_ScreenFramePath.yuvBuffer;
inline int& g_ScreenYuvBytes = g_ScreenFramePath.yuvBytes;
inline BYTE*& g_ScreenCanvas = g_ScreenFramePath.canvas;
inline int& g_ScreenResizeLevel = g_ScreenFramePath.resizeLevel;

inline int& g_CameraTargetWidth = g_CameraFramePath.targetWidth;
inline int& g_CameraTargetHeight = g_CameraFramePath.targetHeight;
inline int& g_CameraFrameBytes = g_CameraFramePath.frameBytes;
inline BYTE*& g_CameraResizeBuffer = g_CameraFramePath.resizeBuffer;
inline BYTE*& g_CameraFlipBuffer = g_CameraFramePath.flipBuffer;
inline int& g_CameraBufferStep = g_CameraFramePath.bufferStep;
inline BYTE*& g_CameraYuvBuffer = g_CameraFramePath.yuvBuffer;
inline int& g_CameraYuvBytes = g_CameraFramePath.yuvBytes;
inline BYTE*& g_CameraCanvas = g_CameraFramePath.canvas;
inline int& g_CameraResizeLevel = g_CameraFramePath.resizeLevel;
