#include "device/image/frame_path_state.h"

#include "libs/imagekit/imagekit.h"

#include <cstdint>

FramePathState g_ScreenFramePath;
FramePathState g_CameraFramePath;

namespace {

void FreeImage(BYTE** image) {
    imagekit::Free(*image);
    *image = nullptr;
}

}  // namespace

bool MakeFrameBuffers(FramePathState* state, int width, int height) {
    FreeCanvas(state);  // made for the previous target
    FreeImage(&state->resizeBuffer);
    FreeImage(&state->flipBuffer);
    FreeImage(&state->yuvBuffer);
    const int64_t frameBytes = int64_t{width} * height * 3;
    state->targetWidth = width;
    state->targetHeight = height;
    state->frameBytes = frameBytes > 0 && frameBytes <= INT32_MAX ? int(frameBytes) : 0;
    state->yuvBytes = state->frameBytes / 2;
    state->bufferStep = 0;
    int step = 0;
    state->resizeBuffer = imagekit::AllocImage(width, height, &step);
    state->flipBuffer = imagekit::AllocImage(width, height, &step);
    state->yuvBuffer = state->frameBytes > 0 ? imagekit::AllocBytes(state->yuvBytes) : nullptr;
    if (!state->resizeBuffer || !state->flipBuffer || !state->yuvBuffer) {
        FreeImage(&state->resizeBuffer);
        FreeImage(&state->flipBuffer);
        FreeImage(&state->yuvBuffer);
        return false;
    }
    state->bufferStep = step;
    return true;
}

void FreeCanvas(FramePathState* state) {
    FreeImage(&state->canvas);
    state->canvasWidth = state->canvasHeight = state->canvasStep = state->canvasOffset = 0;
    state->canvasSourceWidth = state->canvasSourceHeight = 0;
}

void FreeFrameBuffers(FramePathState* state) {
    FreeCanvas(state);
    FreeImage(&state->resizeBuffer);
    FreeImage(&state->flipBuffer);
    FreeImage(&state->yuvBuffer);
}
