/*
 * Allocates, fills, copies, flips and resizes images of three bytes per pixel, and converts them
 * to planar YUV. Operations that return a status check their arguments, ask for an injected
 * failure and then hand the pixels to libyuv, libswscale or memcpy. A resize runs in steps:
 * GetResizeSize tells how much memory the plan needs, an InitResize call fills the plan,
 * GetResizeBufferSize gives the working memory, and the Resize call of the same interpolation does
 * the work. ReleaseResizePlan ends the plan.
 */
#include "libs/imagekit/imagekit.h"

#include "libs/imagekit/failure_injection.h"

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace imagekit {

// Lives in memory the caller provides, but owns its scaler. The scaler keeps working state that
// each resize changes, so one plan must not serve two resizes at once, although they take it as
// const.
struct ResizePlan {
    // kPlanMagic while the plan is usable, 0 after release; this is how a released plan is
    // refused.
    uint32_t magic;
    // Remembered so that, for example, ResizeLinear refuses a plan made for cubic.
    int interpolation;
    Size src;
    Size dst;
    SwsContext* scaler;
};

namespace {

constexpr uint32_t kPlanMagic = 0x52535a31;  // "RSZ1"
constexpr int kAlignment = 64;
constexpr int kInitBytes = 2 * sizeof(double);  // the scaler's two filter parameters

bool Positive(Size size) { return size.width > 0 && size.height > 0; }

// Row bytes of `width` pixels; 0 when that does not fit an int.
int RowBytes(int width) { return width > 0 && width <= (INT32_MAX / 3) ? width * 3 : 0; }

// The order fixes which status wins when several arguments are wrong: pointer, then size, then
// step. A negative step fails here, so a caller that allows one must pass its absolute value.
int CheckImage(const uint8_t* image, int step, Size size) {
    if (!image) return kNullPointer;
    if (!Positive(size) || RowBytes(size.width) == 0) return kSizeError;
    if (step < RowBytes(size.width)) return kStepError;
    return kOk;
}

int CheckPair(const uint8_t* src, int srcStep, const uint8_t* dst, int dstStep, Size size) {
    int status = CheckImage(src, srcStep, size);
    return status != kOk ? status : CheckImage(dst, dstStep, size);
}

uint8_t* AlignedBytes(size_t bytes) {
    // aligned_alloc is given a multiple of the alignment: 65 bytes become 128. A request for 0
    // becomes 64, so null means only that the allocation failed.
    size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
    return static_cast<uint8_t*>(std::aligned_alloc(kAlignment, rounded == 0 ? kAlignment : rounded));
}

// Every interpolation runs on libswscale, one byte plane at a time: the three
// bytes of a pixel are filtered apart, never through a colour space, and the
// single-plane filters are several times quicker than packed ones. The
// filters replicate the edge pixels. The short filters (nearest, linear,
// super-sampling) take libswscale's quick path, within a level of its
// accurate one; the long ones (cubic, Lanczos) need the accurate one to keep
// a flat colour flat.
int InitScaler(Size src, Size dst, int interpolation, int flags, const double* parameters, ResizePlan* plan) {
    if (!plan) return kNullPointer;
    if (!Positive(src) || !Positive(dst)) return kSizeError;
    if (int status = InjectedFailure("InitResize")) return status;
    // Only the cubic and Lanczos set-ups pass parameters, so the pointer also tells which filters
    // take the accurate path.
    SwsContext* scaler = sws_getContext(src.width, src.height, AV_PIX_FMT_GRAY8, dst.width, dst.height,
                                        AV_PIX_FMT_GRAY8, flags | (parameters ? SWS_ACCURATE_RND : 0), nullptr, nullptr,
                                        parameters);
    // The plan is written only once the scaler exists; a failed call leaves it as it was. A
    // successful one overwrites it without freeing an older scaler, so a live plan must be
    // released before it is set up again.
    if (!scaler) return kMemoryError;
    *plan = ResizePlan{kPlanMagic, interpolation, src, dst, scaler};
    return kOk;
}

int PlaneStep(int width) { return (width + kAlignment - 1) / kAlignment * kAlignment; }

// The working buffer: the source's three byte planes, then the destination's.
int64_t WorkingBytes(Size src, Size dst) {
    // The last kAlignment bytes leave room to align the start. For 640x480 to 320x240 this is 3 *
    // (307200 + 76800) + 64 = 1152064. The sum is 64-bit because large pictures exceed an int.
    return 3 * (int64_t{PlaneStep(src.width)} * src.height + int64_t{PlaneStep(dst.width)} * dst.height) + kAlignment;
}

// Splits the source into planes, scales each and merges them into dst. The buffer must hold the
// bytes GetResizeBufferSize reported; its size is not known here.
int Resize(int interpolation, const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Point dstOffset,
           Size dstSize, const ResizePlan* plan, uint8_t* buffer) {
    if (!plan || !src || !dst || !buffer) return kNullPointer;
    if (plan->magic != kPlanMagic || plan->interpolation != interpolation) return kContextError;
    // A plan covers the whole destination, so no tile or offset is accepted.
    if (dstOffset.x != 0 || dstOffset.y != 0 || dstSize.width != plan->dst.width ||
        dstSize.height != plan->dst.height)
        return kSizeError;
    if (srcStep < RowBytes(plan->src.width) || dstStep < RowBytes(dstSize.width)) return kStepError;
    if (int status = InjectedFailure("Resize")) return status;
    const Size from = plan->src;
    const int fromStep = PlaneStep(from.width), toStep = PlaneStep(dstSize.width);
    // Moves up to the next multiple of 64: an address 16 past one moves by 48. The outer remainder
    // keeps an aligned address where it is.
    uint8_t* planes = buffer + (kAlignment - reinterpret_cast<uintptr_t>(buffer) % kAlignment) % kAlignment;
    uint8_t* fromPlanes[3];
    uint8_t* toPlanes[3];
    // This layout must match WorkingBytes: three source planes, then three destination planes,
    // each row padded to PlaneStep.
    for (int k = 0; k < 3; ++k) fromPlanes[k] = planes + size_t(k) * fromStep * from.height;
    for (int k = 0; k < 3; ++k) toPlanes[k] = fromPlanes[2] + size_t(fromStep) * from.height + size_t(k) * toStep * dstSize.height;
    // The merge below puts the planes back in the same order, so the resize works for BGR and RGB
    // alike.
    libyuv::SplitRGBPlane(src, srcStep, fromPlanes[0], fromStep, fromPlanes[1], fromStep, fromPlanes[2], fromStep,
                          from.width, from.height);
    for (int k = 0; k < 3; ++k) {
        const uint8_t* const in[1] = {fromPlanes[k]};
        uint8_t* const out[1] = {toPlanes[k]};
        // sws_scale returns the rows it produced; fewer than the full height is a failure. Until
        // the merge nothing is written to dst, so it is then unchanged.
        if (sws_scale(plan->scaler, in, &fromStep, 0, from.height, out, &toStep) != dstSize.height)
            return kContextError;
    }
    libyuv::MergeRGBPlane(toPlanes[0], toStep, toPlanes[1], toStep, toPlanes[2], toStep, dst, dstStep,
                          dstSize.width, dstSize.height);
    return kOk;
}

}  // namespace

// Pads each row to a multiple of 64 bytes: a width of 100 gives 300 bytes and a step of 320. The
// step is stored only on success, and the memory is released with Free.
uint8_t* AllocImage(int width, int height, int* step) {
    // Unlike in the status functions, the injected failure is asked for first, so a call with bad
    // arguments uses one up too.
    if (InjectedFailure("AllocImage") || height <= 0 || RowBytes(width) == 0 || !step) return nullptr;
    int rowStep = (RowBytes(width) + kAlignment - 1) / kAlignment * kAlignment;
    uint8_t* image = AlignedBytes(size_t(rowStep) * size_t(height));
    if (image) *step = rowStep;
    return image;
}

// A count of 0 still gives a block that must be freed.
uint8_t* AllocBytes(int bytes) {
    if (InjectedFailure("AllocBytes") || bytes < 0) return nullptr;
    return AlignedBytes(size_t(bytes));
}

void Free(void* memory) { std::free(memory); }

int Fill(const uint8_t value[3], uint8_t* dst, int dstStep, Size size) {
    if (!value) return kNullPointer;
    if (int status = CheckImage(dst, dstStep, size)) return status;
    if (int status = InjectedFailure("Fill")) return status;
    const int rowBytes = RowBytes(size.width);
    // With three equal bytes the row is one run of a single value, so the plane is set by bytes,
    // three per pixel.
    if (value[0] == value[1] && value[1] == value[2]) {
        libyuv::SetPlane(dst, dstStep, rowBytes, size.height, value[0]);
        return kOk;
    }
    for (int x = 0; x < rowBytes; x += 3) std::memcpy(dst + x, value, 3);
    // A source step of 0 reads the first row again for each row below it. With a height of 1 there
    // is nothing to copy.
    libyuv::CopyPlane(dst, 0, dst + dstStep, dstStep, rowBytes, size.height - 1);
    return kOk;
}

int Copy(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size size) {
    if (int status = CheckPair(src, srcStep, dst, dstStep, size)) return status;
    if (int status = InjectedFailure("Copy")) return status;
    // The plane's width is in bytes, so the padding between the row's end and the step is not part
    // of the copy.
    libyuv::CopyPlane(src, srcStep, dst, dstStep, RowBytes(size.width), size.height);
    return kOk;
}

int MirrorHorizontalAxis(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size size) {
    if (int status = CheckPair(src, srcStep, dst, dstStep, size)) return status;
    if (int status = InjectedFailure("MirrorHorizontalAxis")) return status;
    // From the source's last row up: a picture just written, as a resize's
    // is, still has its last rows in the cache. A plain copy a row beats
    // libyuv's here (its row copy is a string move).
    const size_t rowBytes = size_t(RowBytes(size.width));
    // Row y comes from row height - 1 - y, so with 4 rows the first is the source's fourth. The
    // images must not overlap: in place, the upper rows would be lost before they are read for the
    // lower half.
    for (int y = 0; y < size.height; ++y)
        std::memcpy(dst + int64_t{y} * dstStep, src + int64_t{size.height - 1 - y} * srcStep, rowBytes);
    return kOk;
}

// The interpolation is ignored: all kinds get the same two sizes, although only cubic and Lanczos
// take the init memory. Antialiasing is refused.
int GetResizeSize(Size src, Size dst, int, int antialiasing, int* planBytes, int* initBytes) {
    if (!planBytes || !initBytes) return kNullPointer;
    if (!Positive(src) || !Positive(dst)) return kSizeError;
    if (antialiasing != 0) return kInterpolationError;
    if (int status = InjectedFailure("GetResizeSize")) return status;
    *planBytes = int(sizeof(ResizePlan));
    *initBytes = kInitBytes;
    return kOk;
}

int InitResizeNearest(Size src, Size dst, ResizePlan* plan) {
    return InitScaler(src, dst, kNearest, SWS_POINT, nullptr, plan);
}

int InitResizeLinear(Size src, Size dst, ResizePlan* plan) {
    return InitScaler(src, dst, kLinear, SWS_BILINEAR, nullptr, plan);
}

// init must be aligned for double and hold the two values; a block from AllocBytes of the size
// GetResizeSize gives meets both.
int InitResizeCubic(Size src, Size dst, float b, float c, ResizePlan* plan, uint8_t* init) {
    if (!init) return kNullPointer;
    double* parameters = reinterpret_cast<double*>(init);
    parameters[0] = b;
    parameters[1] = c;
    return InitScaler(src, dst, kCubic, SWS_BICUBIC, parameters, plan);
}

int InitResizeSuper(Size src, Size dst, ResizePlan* plan) {
    // Super-sampling only shrinks: growth in either direction is refused, while an equal size
    // passes.
    if (dst.width > src.width || dst.height > src.height) return kSizeError;
    return InitScaler(src, dst, kSuper, SWS_AREA, nullptr, plan);
}

int InitResizeLanczos(Size src, Size dst, int lobes, ResizePlan* plan, uint8_t* init) {
    if (!init) return kNullPointer;
    // Only 2 or 3 lobes are taken; the number goes to the scaler as its first filter parameter.
    if (lobes != 2 && lobes != 3) return kInterpolationError;
    double* parameters = reinterpret_cast<double*>(init);
    parameters[0] = lobes;
    parameters[1] = 0;
    return InitScaler(src, dst, kLanczos, SWS_LANCZOS, parameters, plan);
}

int GetResizeBufferSize(const ResizePlan* plan, Size dst, int channels, int* bufferBytes) {
    if (!plan || !bufferBytes) return kNullPointer;
    if (plan->magic != kPlanMagic) return kContextError;
    if (dst.width != plan->dst.width || dst.height != plan->dst.height || channels != 3) return kSizeError;
    if (int status = InjectedFailure("GetResizeBufferSize")) return status;
    const int64_t bytes = WorkingBytes(plan->src, dst);
    // The size is reported as an int, so a larger need is refused: a 30000x30000 source alone
    // takes 3 * 30016 * 30000 = 2701440000 bytes.
    if (bytes > INT32_MAX) return kSizeError;
    *bufferBytes = int(bytes);
    return kOk;
}

// Frees the scaler but not the plan's own memory, which stays the caller's. Clearing the magic
// makes a second release do nothing and later resizes answer kContextError.
void ReleaseResizePlan(ResizePlan* plan) {
    if (!plan || plan->magic != kPlanMagic) return;
    sws_freeContext(plan->scaler);
    plan->scaler = nullptr;
    plan->magic = 0;
}

int ResizeNearest(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Point dstOffset, Size dstSize,
                  const ResizePlan* plan, uint8_t* buffer) {
    return Resize(kNearest, src, srcStep, dst, dstStep, dstOffset, dstSize, plan, buffer);
}

int ResizeSuper(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Point dstOffset, Size dstSize,
                const ResizePlan* plan, uint8_t* buffer) {
    return Resize(kSuper, src, srcStep, dst, dstStep, dstOffset, dstSize, plan, buffer);
}

int ResizeLinear(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Point dstOffset, Size dstSize,
                 Border border, const ResizePlan* plan, uint8_t* buffer) {
    // Replication is what the scaler does at the edges, so no other border can be honoured. This
    // is checked before the pointers, as in the cubic and Lanczos calls.
    if (border != kBorderReplicate) return kBorderError;
    return Resize(kLinear, src, srcStep, dst, dstStep, dstOffset, dstSize, plan, buffer);
}

int ResizeCubic(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Point dstOffset, Size dstSize,
                Border border, const ResizePlan* plan, uint8_t* buffer) {
    if (border != kBorderReplicate) return kBorderError;
    return Resize(kCubic, src, srcStep, dst, dstStep, dstOffset, dstSize, plan, buffer);
}

int ResizeLanczos(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Point dstOffset, Size dstSize,
                  Border border, const ResizePlan* plan, uint8_t* buffer) {
    if (border != kBorderReplicate) return kBorderError;
    return Resize(kLanczos, src, srcStep, dst, dstStep, dstOffset, dstSize, plan, buffer);
}

int BGRToYUV420(const uint8_t* src, int srcStep, uint8_t* const dst[3], const int dstStep[3], Size size) {
    if (!dst || !dstStep || !dst[0] || !dst[1] || !dst[2]) return kNullPointer;
    // A negative step reads the picture upwards in memory, with src at the row to be read first;
    // only its absolute value is compared with the row's bytes.
    if (int status = CheckImage(src, srcStep < 0 ? -srcStep : srcStep, size)) return status;
    // Each chroma sample covers 2x2 pixels, so odd sizes are refused: 640x480 gives a 640x480 Y
    // plane and two planes of 320x240.
    if (size.width % 2 != 0 || size.height % 2 != 0) return kSizeError;
    if (dstStep[0] < size.width || dstStep[1] < size.width / 2 || dstStep[2] < size.width / 2) return kStepError;
    if (int status = InjectedFailure("BGRToYUV420")) return status;
    // libyuv's BT.601 studio-range Y and Cb/Cr (its "U" and "V"); it reads
    // the rows srcStep apart, a negative step included.
    if (libyuv::RGB24ToI420(src, srcStep, dst[0], dstStep[0], dst[1], dstStep[1], dst[2], dstStep[2], size.width,
                            size.height) != 0)
        return kContextError;
    return kOk;
}

}  // namespace imagekit
