// The image kit: 8-bit three-channel image operations, shipped beside the
// engine as its own library. Every operation answers 0 on success and a
// negative status otherwise; nothing is thrown or logged.
//
// Images are packed three bytes a pixel with rows `step` bytes apart. The kit
// does not read the bytes' meaning except in the YUV conversion, which takes
// byte 0 as blue and byte 2 as red (the platform's RGB24 layout).
#pragma once

#include <cstdint>

namespace imagekit {

enum Status : int {
    kOk = 0,
    kNullPointer = -8,
    kSizeError = -6,
    kStepError = -14,
    kInterpolationError = -22,
    kBorderError = -225,
    kContextError = -17,
    kMemoryError = -9,
};

struct Size {
    int width;
    int height;
};

struct Point {
    int x;
    int y;
};

enum Interpolation : int {
    kNearest = 1,
    kLinear = 2,
    kCubic = 6,
    kSuper = 8,
    kLanczos = 16,
};

// Only edge replication is offered: a tap outside the source takes the value
// of the nearest edge pixel.
enum Border : int {
    kBorderReplicate = 1,
};

// An image of width x height pixels; *step receives its row step, 3 x width
// raised to the next multiple of 64. Null for a size of 0 or less or when no
// memory can be had. Rows start 64-byte aligned.
uint8_t* AllocImage(int width, int height, int* step);
// `bytes` bytes, 64-byte aligned; null for a negative count or no memory.
uint8_t* AllocBytes(int bytes);
// Frees what AllocImage or AllocBytes gave; null is ignored.
void Free(void* memory);

// Sets every pixel of the image to value[0], value[1], value[2].
int Fill(const uint8_t value[3], uint8_t* dst, int dstStep, Size size);
int Copy(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size size);
// Source row i becomes destination row height - 1 - i. Source and
// destination must not overlap.
int MirrorHorizontalAxis(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size size);

// Resizing, in four calls: ask for the sizes of the resize plan and its
// initialisation buffer, initialise the plan for one interpolation, ask for
// the working buffer, resize. A plan holds a scaler of its
// own and must be released with ReleaseResizePlan before its memory is freed.
struct ResizePlan;
// Antialiasing is not offered: `antialiasing` must be 0.
int GetResizeSize(Size src, Size dst, int interpolation, int antialiasing, int* planBytes, int* initBytes);
int InitResizeNearest(Size src, Size dst, ResizePlan* plan);
int InitResizeLinear(Size src, Size dst, ResizePlan* plan);
// The two-parameter cubic family (B, C); the parameters live in `init`.
int InitResizeCubic(Size src, Size dst, float b, float c, ResizePlan* plan, uint8_t* init);
// Super-sampling (area averaging); the destination must be no larger than
// the source in either direction.
int InitResizeSuper(Size src, Size dst, ResizePlan* plan);
// Lanczos with 2 or 3 lobes; the lobe count lives in `init`.
int InitResizeLanczos(Size src, Size dst, int lobes, ResizePlan* plan, uint8_t* init);
int GetResizeBufferSize(const ResizePlan* plan, Size dst, int channels, int* bufferBytes);
void ReleaseResizePlan(ResizePlan* plan);

// Resizes the whole source into dst (offset must be 0, 0; dstSize the size
// the plan was made for), with a working buffer of the size that
// GetResizeBufferSize gave. Nearest and Super take no border.
int ResizeNearest(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Point dstOffset, Size dstSize,
                  const ResizePlan* plan, uint8_t* buffer);
int ResizeSuper(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Point dstOffset, Size dstSize,
                const ResizePlan* plan, uint8_t* buffer);
int ResizeLinear(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Point dstOffset, Size dstSize,
                 Border border, const ResizePlan* plan, uint8_t* buffer);
int ResizeCubic(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Point dstOffset, Size dstSize,
                Border border, const ResizePlan* plan, uint8_t* buffer);
int ResizeLanczos(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Point dstOffset, Size dstSize,
                  Border border, const ResizePlan* plan, uint8_t* buffer);

// Packed B, G, R to planar YUV 4:2:0 with the BT.601 weights in studio range
// (Y 16..235, Cb and Cr 16..240), chroma from the mean of each 2 x 2 block.
// dst[0] is the luma plane, dst[1] the blue difference (Cb), dst[2] the red
// difference (Cr). Width and height must be even. srcStep may be negative:
// rows are read from src onward, srcStep bytes apart, so a bottom-up picture
// is read upright from its last row.
int BGRToYUV420(const uint8_t* src, int srcStep, uint8_t* const dst[3], const int dstStep[3], Size size);

}  // namespace imagekit
