// H.264 decoding over libavcodec, without COM: the working part of the decoder
// filter. One received unit in (Annex B: one access unit, possibly several NAL
// units, or parameter sets alone), at most one planar YUV 4:2:0 picture out, on
// the calling thread. A unit that fails to decode, damaged or missing slices
// included, is reported; units are then skipped until the next IDR.
#pragma once

#include "components/h264/declared_picture.h"
#include "components/h264/frame_rate_meter.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// A planar YUV 4:2:0 picture: Y, then U, then V, width * height * 3 / 2 bytes.
struct Yuv420Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;
};

// Bytes of a planar YUV 4:2:0 picture of width x height.
size_t Yuv420Bytes(int width, int height);

class H264DecoderCore {
public:
    enum class Outcome {
        Picture,    // decoded; Picture() holds it
        NoPicture,  // decoded, nothing to show yet (parameter sets, first slices)
        Failed,     // the unit did not decode
        Skipped,    // not decoded: waiting for an IDR after a failure
        Refused,    // empty, too long, more than 2048 NAL units or not Annex B; nothing read past length
        TooLarge,   // declares a picture beyond kLargestPicture; libavcodec never sees it
    };

    // The largest picture decoded: 2048 pixels a side and 9216 macroblocks
    // (2048x1152), some 13% above the largest received size, 1920x1088.
    static constexpr PictureLimit kLargestPicture{128, 9216};

    H264DecoderCore();
    ~H264DecoderCore();
    H264DecoderCore(const H264DecoderCore&) = delete;
    H264DecoderCore& operator=(const H264DecoderCore&) = delete;

    // False when libavcodec could not open its H.264 decoder; every unit is then Failed.
    bool IsOpen() const { return context_ != nullptr; }

    Outcome Decode(const uint8_t* data, size_t length);
    // The last unit failed, was skipped, refused or too large: the decoder filter's debug status 1.
    bool LastUnitFailed() const { return last_failed_; }
    // The latest decoded picture (empty before the first), copied out of
    // libavcodec's frame when first asked for.
    const Yuv420Picture& Picture();
    // Its size (0 before the first), and the picture itself written as planar
    // YUV 4:2:0 into Yuv420Bytes(width, height) bytes at `to`.
    int PictureWidth() const;
    int PictureHeight() const;
    bool CopyPicture(uint8_t* to);

    FrameRateMeter& RateMeter() { return rate_meter_; }

private:
    bool FillPacket(const uint8_t* data, size_t length);
    Outcome DecodePacket();
    static bool IsPlanar420(int format);

    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFrame* shown_ = nullptr;  // the latest good picture
    SwsContext* to_yuv420_ = nullptr;
    Yuv420Picture picture_;
    bool picture_stale_ = false;  // shown_ is newer than picture_
    FrameRateMeter rate_meter_;
    bool waiting_for_idr_ = false;
    bool last_failed_ = false;
    bool refusing_large_ = false;  // since the last unit that decoded
};
