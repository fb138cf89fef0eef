/*
 * Turns one JPEG at a time into bottom-up RGB24. Convert passes each sample to Decode, which opens
 * the libavcodec decoder on first use, feeds it a padded copy of the data and takes one frame
 * back. The frame goes through libyuv where its layout has a direct call, otherwise through the
 * bitmap converter. The decoder, packet, frame and input buffer are reused between pictures, so
 * calls must not overlap.
 */
#include "winport/mjpeg_decoder.h"

#include <libyuv/convert_argb.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace winport {
namespace {

// The full-range ("J") formats JPEG decodes into, as their plain formats:
// libswscale takes the range separately.
AVPixelFormat PlainFormat(AVPixelFormat format, bool* fullRange) {
    // Only ever sets *fullRange to true, so a range the caller already found in the frame survives
    // for the plain formats.
    switch (format) {
        case AV_PIX_FMT_YUVJ420P: *fullRange = true; return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P: *fullRange = true; return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P: *fullRange = true; return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P: *fullRange = true; return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P: *fullRange = true; return AV_PIX_FMT_YUV411P;
        default: return format;
    }
}

// The layouts JPEG pictures come in, straight into bottom-up RGB24 rows with
// libyuv; false for a layout it has no call for.
bool PlanesToRgb24(AVPixelFormat format, bool fullRange, const AVFrame& frame, BYTE* out, int stride) {
    // JPEG constants expect luma over 0 to 255, the I601 ones over 16 to 235; the wrong choice
    // would shift contrast and black level.
    const libyuv::YuvConstants* matrix = fullRange ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
    auto* convert = format == AV_PIX_FMT_YUV420P   ? libyuv::I420ToRGB24Matrix
                    : format == AV_PIX_FMT_YUV422P ? libyuv::I422ToRGB24Matrix
                    : format == AV_PIX_FMT_YUV444P ? libyuv::I444ToRGB24Matrix
                                                   : nullptr;
    // A negative height reads the picture from its last row.
    return convert && convert(frame.data[0], frame.linesize[0], frame.data[1], frame.linesize[1], frame.data[2],
                              frame.linesize[2], out, stride, matrix, frame.width, -frame.height) == 0;
}

}  // namespace

MjpegDecoder::MjpegDecoder() : Rgb24Transform(CLSID_MjpegDec, L"XForm In", L"XForm Out") {}

MjpegDecoder::~MjpegDecoder() {
    // These calls accept null pointers, so a decoder that never saw a picture is destroyed the
    // same way.
    avcodec_free_context(&context_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
}

// Width and height are checked here because the header's size is what the connection promises; its
// height may be negative, but not zero.
HRESULT MjpegDecoder::CheckInputType(const AM_MEDIA_TYPE& in) {
    const VIDEOINFOHEADER* vih = VideoInfo(in);
    if (in.majortype != MEDIATYPE_Video || in.subtype != MEDIASUBTYPE_MJPG || !vih) return VFW_E_TYPE_NOT_ACCEPTED;
    if (vih->bmiHeader.biWidth <= 0 || vih->bmiHeader.biHeight == 0) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT MjpegDecoder::Convert(const AM_MEDIA_TYPE&, const BYTE* data, LONG bytes, int width, int height, BYTE* out,
                              int stride) {
    return Decode(data, bytes, width, height, out, stride) ? S_OK : S_FALSE;
}

bool MjpegDecoder::Decode(const BYTE* jpeg, LONG bytes, int width, int height, BYTE* out, int stride) {
    if (bytes <= 0) return false;
    // The codec is opened at the first picture, not when the filter is made, and then kept for the
    // following ones.
    if (!context_) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        if (!codec) return false;
        context_ = avcodec_alloc_context3(codec);
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!context_ || !packet_ || !frame_ || avcodec_open2(context_, codec, nullptr) < 0) {
            avcodec_free_context(&context_);
            return false;
        }
    }
    input_.assign(jpeg, jpeg + bytes);
    // The zeroed padding follows the JPEG but is not counted in packet_->size.
    input_.resize(static_cast<size_t>(bytes) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = input_.data();
    packet_->size = static_cast<int>(bytes);
    if (avcodec_send_packet(context_, packet_) < 0) return false;
    if (avcodec_receive_frame(context_, frame_) < 0) return false;
    // Full range can be told by the frame's colour range or by a "J" pixel format; either one is
    // enough.
    bool fullRange = frame_->color_range == AVCOL_RANGE_JPEG;
    AVPixelFormat format = PlainFormat(static_cast<AVPixelFormat>(frame_->format), &fullRange);
    // The size test comes first, since `out` has room for the connected size only. The slower
    // converter runs only when libyuv had no call or failed.
    bool ok = frame_->width == width && frame_->height == height &&
              (PlanesToRgb24(format, fullRange, *frame_, out, stride) ||
               bitmap_.Convert(format, fullRange, frame_->data, frame_->linesize, width, height, out, stride));
    // Gives back the picture's buffers once both conversions are done reading them; the frame
    // itself is reused.
    av_frame_unref(frame_);
    return ok;
}

}  // namespace winport
