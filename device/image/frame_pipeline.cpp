#include "device/image/frame_pipeline.h"

#include "api/orvane.h"
#include "device/image/resize_image.h"
#include "device/image/video_resolution.h"
#include "libs/imagekit/imagekit.h"
#include "platform/log.h"
#include "winport/user.h"

#include <cmath>
#include <cstdint>

namespace {

struct PipelineLines {
    const char* sourceSize;
    int sourceSizeLine;
    const char* canvasAlloc;
    int canvasAllocLine;
    const char* fill;
    int fillLine;
    const char* copy;
    int copyLine;
    const char* resize;
    int resizeLine;
    const char* mirror;
    int mirrorLine;
    const char* convert;
    int convertLine;
};

constexpr PipelineLines kDesktopLines = {
    "[DevCtrl] CScreenCapture[L.%d] ScreenCapture data size error.", 407,
    "[DevCtrl] CScreenCapture[L.%d] Malloc failed.", 470,
    "[DevCtrl] CScreenCapture[L.%d] Set failed.", 479,
    "[DevCtrl] CScreenCapture[L.%d] Copy failed.", 492,
    "[DevCtrl] CScreenCapture[L.%d] Resize failed.", 502,
    "[DevCtrl] CScreenCapture[L.%d] Mirror failed.", 509,
    "[DevCtrl] CScreenCapture[L.%d] RGBToYUV420 failed.", 524,
};

constexpr PipelineLines kCameraLines = {
    "[DevCtrl] CCameraCapture[L.%d] ParserVideoResolution failed.", 72,
    "[DevCtrl] CCameraCapture[L.%d] Malloc failed.", 103,
    "[DevCtrl] CCameraCapture[L.%d] Set failed.", 113,
    "[DevCtrl] CCameraCapture[L.%d] Copy failed.", 127,
    "[DevCtrl] CCameraCapture[L.%d] Resize failed.", 137,
    "[DevCtrl] CCameraCapture[L.%d] Mirror failed.", 145,
    "[DevCtrl] CCameraCapture[L.%d] RGBToYUV420 failed.", 161,
};

// x to the nearest integer, ties to even, in single precision.
int Nearest(float x) { return int(std::nearbyintf(x)); }

// Rows of a source frame are filled up to a multiple of 4 bytes.
int64_t PaddedRowBytes(int width) { return int64_t{width} * 3 + width % 4; }

struct SourceFrame {
    int width;
    int height;
    int rowBytes;
};

// The frame's size and row step, or false after logging the size message.
bool FindSourceFrame(FrameSource source, const FramePathState& state, const PipelineLines& lines, LONG bytes,
                     SourceFrame* frame) {
    if (source == FrameSource::Desktop) {
        DEVMODEW mode{};
        mode.dmSize = sizeof(mode);
        int width = 0, height = 0;
        if (EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode)) {
            width = int(mode.dmPelsWidth);
            height = int(mode.dmPelsHeight);
        }
        const int64_t rowBytes = PaddedRowBytes(width);
        if (width <= 0 || height <= 0 || rowBytes * height != bytes) {
            DataBaseLog_Printf(lines.sourceSize, lines.sourceSizeLine);
            DataBaseLog_Printf("[DevCtrl] %d %d %d", int(bytes), width, height);
            return false;
        }
        *frame = SourceFrame{width, height, int(rowBytes)};
        return true;
    }
    int width = 0, height = 0;
    if (ParserVideoResolution(int(bytes), &width, &height) != 0) {
        DataBaseLog_Printf(lines.sourceSize, lines.sourceSizeLine);
        DataBaseLog_Printf("[DevCtrl] %d %d %d", int(bytes), state.targetWidth, state.targetHeight);
        return false;
    }
    // A frame of exactly width x height x 3 bytes has unpadded rows; only the
    // two padded sizes of the table carry the filling.
    const int64_t unpadded = int64_t{width} * 3;
    *frame = SourceFrame{width, height, int(unpadded * height == bytes ? unpadded : PaddedRowBytes(width))};
    return true;
}

// Makes the canvas for a source of width x height unless the one there was
// made for that size. False after logging when it cannot be had.
bool MakeCanvas(FramePathState* state, const PipelineLines& lines, int width, int height, int aspectWidth) {
    if (state->canvas && state->canvasSourceWidth == width && state->canvasSourceHeight == height) return true;
    FreeCanvas(state);
    const float tw = float(state->targetWidth), th = float(state->targetHeight);
    int canvasWidth, canvasHeight, top = 0, left = 0;
    if (aspectWidth < width) {
        canvasWidth = width;
        canvasHeight = Nearest(th / tw * float(width));
        top = Nearest(float(canvasHeight - height) * 0.5f);
    } else {
        canvasWidth = aspectWidth;
        canvasHeight = height;
        left = Nearest(float(aspectWidth - width) * 0.5f);
    }
    int step = 0;
    BYTE* canvas = nullptr;
    // The frame must lie inside the canvas, whatever the rounding did.
    if (top >= 0 && left >= 0 && top + height <= canvasHeight && left + width <= canvasWidth)
        canvas = imagekit::AllocImage(canvasWidth, canvasHeight, &step);
    if (!canvas) {
        DataBaseLog_Printf(lines.canvasAlloc, lines.canvasAllocLine);
        DataBaseLog_Printf("[DevCtrl] %d %d", canvasWidth, canvasHeight);
        return false;
    }
    state->canvas = canvas;
    state->canvasWidth = canvasWidth;
    state->canvasHeight = canvasHeight;
    state->canvasStep = step;
    state->canvasOffset = top * step + left * 3;
    state->canvasSourceWidth = width;
    state->canvasSourceHeight = height;
    return true;
}

// Converts the upright picture that starts at `upright`, rows `step` bytes
// apart (negative for a bottom-up picture read from its last row).
bool Convert(const FramePathState& state, const PipelineLines& lines, const BYTE* upright, int step) {
    const int w = state.targetWidth, h = state.targetHeight;
    const int64_t lumaBytes = int64_t{w} * h;
    int status = imagekit::kSizeError;
    if (state.yuvBuffer && lumaBytes * 3 / 2 <= state.yuvBytes) {
        BYTE* const planes[3] = {state.yuvBuffer, state.yuvBuffer + lumaBytes, state.yuvBuffer + lumaBytes * 5 / 4};
        const int steps[3] = {w, w / 2, w / 2};
        status = imagekit::BGRToYUV420(upright, step, planes, steps, {w, h});
    }
    if (status != 0) {
        DataBaseLog_Printf(lines.convert, lines.convertLine);
        DataBaseLog_Printf("[DevCtrl] %d %d %d", w, h, state.bufferStep);
        return false;
    }
    return true;
}

}  // namespace

int RunFramePipeline(FrameSource source, FramePathState* state, BYTE* rgb24, LONG bytes, void* sink) {
    if (!rgb24 || bytes <= 0) return -1;
    const PipelineLines& lines = source == FrameSource::Desktop ? kDesktopLines : kCameraLines;
    const int tw = state->targetWidth, th = state->targetHeight;
    const imagekit::Size target{tw, th};

    // A zero or odd target cannot be converted, and buffers made for another
    // target would be overrun: refuse both before any geometry.
    if (tw <= 0 || th <= 0 || tw % 2 != 0 || th % 2 != 0 || int64_t{state->frameBytes} != int64_t{tw} * th * 3) {
        DataBaseLog_Printf(lines.convert, lines.convertLine);
        DataBaseLog_Printf("[DevCtrl] %d %d %d", tw, th, state->bufferStep);
        return -1;
    }

    if (bytes == state->frameBytes) {
        // A frame of the target size needs no canvas and no resize; the
        // conversion reads it bottom-up, which is the flip.
        if (!Convert(*state, lines, rgb24 + int64_t{th - 1} * tw * 3, -tw * 3)) return -1;
    } else {
        SourceFrame frame{};
        if (!FindSourceFrame(source, *state, lines, bytes, &frame)) return -1;

        const BYTE* resizeSource = rgb24;
        int sourceWidth = frame.width, sourceHeight = frame.height, sourceStep = frame.rowBytes;
        const int aspectWidth = Nearest(float(tw) / float(th) * float(frame.height));
        if (aspectWidth != frame.width) {
            if (!MakeCanvas(state, lines, frame.width, frame.height, aspectWidth)) return -1;
            static constexpr uint8_t kBlack[3] = {0, 0, 0};
            const imagekit::Size canvasSize{state->canvasWidth, state->canvasHeight};
            if (imagekit::Fill(kBlack, state->canvas, state->canvasStep, canvasSize) != 0) {
                DataBaseLog_Printf(lines.fill, lines.fillLine);
                DataBaseLog_Printf("[DevCtrl] %d %d %d", state->canvasWidth, state->canvasHeight, state->canvasStep);
                return -1;
            }
            if (imagekit::Copy(rgb24, frame.rowBytes, state->canvas + state->canvasOffset, state->canvasStep,
                               {frame.width, frame.height}) != 0) {
                DataBaseLog_Printf(lines.copy, lines.copyLine);
                DataBaseLog_Printf("[DevCtrl] %d %d %d %d %d %d %d", frame.width, frame.height, state->canvasStep,
                                   frame.width, frame.height, tw, th);
                return -1;
            }
            resizeSource = state->canvas;
            sourceWidth = state->canvasWidth;
            sourceHeight = state->canvasHeight;
            sourceStep = state->canvasStep;
        }

        if (ResizeImage(state->resizeLevel, resizeSource, sourceStep, state->resizeBuffer, state->bufferStep,
                        sourceWidth, sourceHeight, tw, th) != 0) {
            DataBaseLog_Printf(lines.resize, lines.resizeLine);
            DataBaseLog_Printf("[DevCtrl] %d %d %d %d %d %d", sourceWidth, sourceHeight, sourceStep, tw, th,
                               state->bufferStep);
            return -1;
        }
        if (imagekit::MirrorHorizontalAxis(state->resizeBuffer, state->bufferStep, state->flipBuffer,
                                           state->bufferStep, target) != 0) {
            DataBaseLog_Printf(lines.mirror, lines.mirrorLine);
            DataBaseLog_Printf("[DevCtrl] %d %d %d %d %d %d", sourceWidth, sourceHeight, sourceStep, tw, th,
                               state->bufferStep);
            return -1;
        }
        if (!Convert(*state, lines, state->flipBuffer, state->bufferStep)) return -1;
    }

    if (sink) reinterpret_cast<VideoFrameSink>(sink)(state->yuvBuffer, state->yuvBytes);
    return 0;
}
