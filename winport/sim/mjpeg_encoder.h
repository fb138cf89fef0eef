// Motion JPEG pictures as a camera sends them: full-range 4:2:0 baseline JPEG
// made by libavcodec from rows of blue, green, red.
#pragma once

#include "winport/base.h"

#include <cstddef>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace winport::sim {

class MjpegEncoder {
public:
    MjpegEncoder();
    ~MjpegEncoder();
    MjpegEncoder(const MjpegEncoder&) = delete;
    MjpegEncoder& operator=(const MjpegEncoder&) = delete;

    // Compresses one picture (top-down rows `stride` bytes apart) into out;
    // the JPEG's size, or 0 when encoding failed or out holds too little.
    size_t Encode(const BYTE* bgr, int width, int height, ptrdiff_t stride, BYTE* out, size_t capacity);

private:
    bool Open(int width, int height);
    void Close();

    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
};

}  // namespace winport::sim
