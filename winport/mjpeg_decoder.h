// The Motion JPEG decompressor that intelligent connection inserts between a
// camera pin sending MJPG and a pin that asks for RGB24. libavcodec decodes
// each picture and libyuv (libswscale for the rarer chroma layouts) turns it
// into RGB24 of the same size, in one pass: rows
// bottom-up, bytes blue, green, red, each row padded to 4 bytes, as bitmaps
// are. A picture that does not decode to the connected size is dropped, as a
// damaged camera frame is.
#pragma once

#include "winport/bitmap_converter.h"
#include "winport/rgb24_transform.h"

#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace winport {

class MjpegDecoder : public Rgb24Transform {
public:
    MjpegDecoder();

protected:
    ~MjpegDecoder() override;
    HRESULT CheckInputType(const AM_MEDIA_TYPE& in) override;
    // S_FALSE for a JPEG that is not a picture of the connected size.
    HRESULT Convert(const AM_MEDIA_TYPE& in, const BYTE* data, LONG bytes, int width, int height, BYTE* out,
                    int stride) override;

private:
    bool Decode(const BYTE* jpeg, LONG bytes, int width, int height, BYTE* out, int stride);

    // Used under the receive lock only.
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    BitmapConverter bitmap_;
    std::vector<BYTE> input_;  // the JPEG with the padding libavcodec reads past its end
};

}  // namespace winport
