// Compiled with -m32: the records have the byte positions the host relies on.
#include "api/orvane.h"

#include <cstddef>

#if !defined(__i386__)
#error "compile this file for a 32-bit target"
#endif

// Pins the size and field offsets of the records shared with the host, entirely at compile time,
// so a field that is added, moved or resized stops the build. The numbers assume 4-byte pointers,
// which is why the target is checked first.
static_assert(sizeof(DeviceSource) == 12);
static_assert(offsetof(DeviceSource, index) == 0);
static_assert(offsetof(DeviceSource, name) == 4);
static_assert(offsetof(DeviceSource, id) == 8);

// The last field starts at 48 and the size is 52, so four bytes remain for it and there is no tail
// padding.
static_assert(sizeof(VideoEncodeParams) == 52);
static_assert(offsetof(VideoEncodeParams, sourceKind) == 0);
static_assert(offsetof(VideoEncodeParams, encoderWord1) == 4);
static_assert(offsetof(VideoEncodeParams, encoderWord2) == 8);
static_assert(offsetof(VideoEncodeParams, fpsNum) == 16);
static_assert(offsetof(VideoEncodeParams, fpsDen) == 20);
static_assert(offsetof(VideoEncodeParams, bitRate) == 24);
// Level at 32, profile at 34 and the callback at 36 leave two bytes for each of the first two;
// widening either would shift everything after them.
static_assert(offsetof(VideoEncodeParams, level) == 32);
static_assert(offsetof(VideoEncodeParams, profile) == 34);
static_assert(offsetof(VideoEncodeParams, onEncodedVideo) == 36);
static_assert(offsetof(VideoEncodeParams, width) == 40);
static_assert(offsetof(VideoEncodeParams, height) == 44);
static_assert(offsetof(VideoEncodeParams, fps) == 48);

static_assert(sizeof(AudioCodecParams) == 24);
static_assert(offsetof(AudioCodecParams, codec) == 0);
static_assert(offsetof(AudioCodecParams, bitRate) == 12);
static_assert(offsetof(AudioCodecParams, onEncodedAudio) == 16);
static_assert(offsetof(AudioCodecParams, decodedSink) == 20);

static_assert(sizeof(MediaStatistics) == 64);
static_assert(offsetof(MediaStatistics, audioCodec) == 0);
static_assert(offsetof(MediaStatistics, videoProfile) == 4);
static_assert(offsetof(MediaStatistics, reserved8) == 8);
// The three rates start at 16, 32 and 48, each with eight bytes before its width. Multiples of 8
// suit a double whether the ABI aligns it to 4 or to 8.
static_assert(offsetof(MediaStatistics, sentFps) == 16);
static_assert(offsetof(MediaStatistics, sentWidth) == 24);
static_assert(offsetof(MediaStatistics, sentHeight) == 28);
static_assert(offsetof(MediaStatistics, mainFps) == 32);
static_assert(offsetof(MediaStatistics, mainWidth) == 40);
static_assert(offsetof(MediaStatistics, mainHeight) == 44);
static_assert(offsetof(MediaStatistics, subFps) == 48);
static_assert(offsetof(MediaStatistics, subWidth) == 56);
static_assert(offsetof(MediaStatistics, subHeight) == 60);
