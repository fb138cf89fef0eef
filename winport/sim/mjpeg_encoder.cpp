/*
 * Encodes BGR pictures to JPEG one at a time through libswscale and libavcodec. Encode has Open
 * build the codec context, frame, packet and scaler when the first picture arrives or the size
 * changes, and reuses them otherwise. Each picture is converted into the one frame, encoded, and
 * copied from the packet to the caller's buffer.
 */
#include "winport/sim/mjpeg_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace winport::sim {
namespace {

// The fixed quantiser scale of the pictures: a webcam's usual quality.
constexpr int kQuantiser = 3;

}  // namespace

MjpegEncoder::MjpegEncoder() = default;

MjpegEncoder::~MjpegEncoder() { Close(); }

void MjpegEncoder::Close() {
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    // Unlike the calls above, this one cannot reset the caller's pointer; left set, scaler_ would
    // be freed again by the next Close.
    sws_freeContext(scaler_);
    scaler_ = nullptr;
}

bool MjpegEncoder::Open(int width, int height) {
    Close();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) return false;
    context_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!context_ || !frame_ || !packet_) return false;
    context_->width = width;
    context_->height = height;
    context_->pix_fmt = AV_PIX_FMT_YUV420P;
    context_->color_range = AVCOL_RANGE_JPEG;
    context_->time_base = {1, 30};
    context_->flags |= AV_CODEC_FLAG_QSCALE;
    // libavcodec counts quality in lambda units, so the quantiser is scaled: 118 * 3 = 354.
    context_->global_quality = FF_QP2LAMBDA * kQuantiser;
    if (avcodec_open2(context_, codec, nullptr) < 0) return false;
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = width;
    frame_->height = height;
    frame_->color_range = AVCOL_RANGE_JPEG;
    if (av_frame_get_buffer(frame_, 0) < 0) return false;
    scaler_ = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUV420P,
                             SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!scaler_) return false;
    // BT.601 into full-range YCbCr, as JPEG carries it.
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(scaler_, bt601, 1, bt601, 1, 0, 1 << 16, 1 << 16);
    return true;
}

size_t MjpegEncoder::Encode(const BYTE* bgr, int width, int height, ptrdiff_t stride, BYTE* out, size_t capacity) {
    if (width <= 0 || height <= 0) return 0;
    // A failed Open can leave a context that already has this size. Without the Close, the next
    // call would take it for ready and use parts that were never made.
    if ((!context_ || context_->width != width || context_->height != height) && !Open(width, height)) {
        Close();
        return 0;
    }
    // The encoder may still hold a reference to the last picture's buffer; this gives the frame
    // one of its own before it is overwritten.
    if (av_frame_make_writable(frame_) < 0) return 0;
    const uint8_t* planes[1] = {bgr};
    const int strides[1] = {static_cast<int>(stride)};
    sws_scale(scaler_, planes, strides, 0, height, frame_->data, frame_->linesize);
    frame_->quality = context_->global_quality;
    size_t bytes = 0;
    if (avcodec_send_frame(context_, frame_) == 0 && avcodec_receive_packet(context_, packet_) == 0) {
        if (static_cast<size_t>(packet_->size) <= capacity) {
            std::memcpy(out, packet_->data, static_cast<size_t>(packet_->size));
            bytes = static_cast<size_t>(packet_->size);
        }
        av_packet_unref(packet_);
    }
    return bytes;
}

}  // namespace winport::sim
