#include "components/h264/h264_decoder_core.h"

#include "winport/kernel.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kNalNonIdrSlice = 1;
constexpr int kNalLastNonIdrPartition = 4;
constexpr int kNalIdrSlice = 5;

// Length of the Annex B start code at data[at], 0 when there is none.
size_t StartCodeLength(const uint8_t* data, size_t length, size_t at) {
    if (at + 3 <= length && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1) return 3;
    if (at + 4 <= length && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 0 && data[at + 3] == 1)
        return 4;
    return 0;
}

// libavcodec parses every NAL unit of a unit, at some microseconds each:
// a unit of nothing but access unit delimiters would keep it busy for a
// second a megabyte. More than a picture sliced into packets needs is refused.
constexpr size_t kMostNalUnits = 2048;

struct SliceKinds {
    bool idr = false;
    bool nonIdr = false;
    size_t nalUnits = 0;
};

// The kinds of picture slices among the unit's NAL units, and how many there
// are, looking only inside [0, length).
SliceKinds ScanSlices(const uint8_t* data, size_t length) {
    SliceKinds kinds;
    for (size_t at = 0; at + 3 < length; ++at) {
        size_t code = StartCodeLength(data, length, at);
        if (!code || at + code >= length) continue;
        ++kinds.nalUnits;
        int type = data[at + code] & 0x1F;
        if (type == kNalIdrSlice) kinds.idr = true;
        if (type >= kNalNonIdrSlice && type <= kNalLastNonIdrPartition) kinds.nonIdr = true;
        at += code - 1;
    }
    return kinds;
}

void CopyPlane(uint8_t* to, int toStride, const uint8_t* from, int fromStride, int width, int rows) {
    for (int row = 0; row < rows; ++row) memcpy(to + static_cast<size_t>(row) * toStride, from + static_cast<ptrdiff_t>(row) * fromStride, width);
}

}  // namespace

H264DecoderCore::H264DecoderCore() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    shown_ = av_frame_alloc();
    if (!codec || !packet_ || !frame_ || !shown_) {
        OutputDebugStringA("[H264DEC] no H.264 decoder in libavcodec");
        return;
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) return;
    // One thread: slice threads would hide damaged slices from the error flags.
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->err_recognition = AV_EF_EXPLODE;
    context->thread_count = 1;
    // A second stop for a size the sequence parameter check did not read as
    // libavcodec does: no picture beyond the limit is ever allocated. It
    // counts rows aligned up to 64 pixels.
    context->max_pixels =
        static_cast<int64_t>(kLargestPicture.macroblocks * 16 * 16 + 64 * kLargestPicture.sideMbs * 16);
    if (avcodec_open2(context, codec, nullptr) < 0) {
        OutputDebugStringA("[H264DEC] avcodec_open2 failed");
        avcodec_free_context(&context);
        return;
    }
    context_ = context;
    // Nothing decodes correctly before the first IDR.
    waiting_for_idr_ = true;
}

H264DecoderCore::~H264DecoderCore() {
    sws_freeContext(to_yuv420_);
    avcodec_free_context(&context_);
    av_frame_free(&shown_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
}

H264DecoderCore::Outcome H264DecoderCore::Decode(const uint8_t* data, size_t length) {
    Outcome outcome = Outcome::Refused;
    SliceKinds kinds;
    bool crowded = false;  // refused unread: its pictures are missing too
    if (!data || length == 0 || length > static_cast<size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE) ||
        !(StartCodeLength(data, length, 0) || StartCodeLength(data, length, 1))) {
        outcome = Outcome::Refused;
    } else if (!context_) {
        outcome = Outcome::Failed;
    } else if (kinds = ScanSlices(data, length); kinds.nalUnits > kMostNalUnits) {
        outcome = Outcome::Refused;
        crowded = true;
    } else if (DeclaredPicture large; FindPictureBeyond(data, length, kLargestPicture, &large)) {
        outcome = Outcome::TooLarge;
        // One line for a run of such units: a far end may send one a second.
        if (!refusing_large_) {
            char line[200];
            std::snprintf(line, sizeof line,
                          "[H264DEC] refused: a sequence parameter set declares %llux%llu macroblocks, beyond "
                          "%llu a side and %llu in all; so is every such unit until one decodes",
                          static_cast<unsigned long long>(large.widthMbs),
                          static_cast<unsigned long long>(large.heightMbs),
                          static_cast<unsigned long long>(kLargestPicture.sideMbs),
                          static_cast<unsigned long long>(kLargestPicture.macroblocks));
            OutputDebugStringA(line);
        }
        refusing_large_ = true;
    } else {
        if (waiting_for_idr_ && kinds.nonIdr && !kinds.idr) {
            outcome = Outcome::Skipped;
        } else if (!FillPacket(data, length)) {
            outcome = Outcome::Failed;
        } else {
            if (kinds.idr) waiting_for_idr_ = false;
            outcome = DecodePacket();
        }
    }
    if ((outcome == Outcome::Failed || outcome == Outcome::TooLarge || crowded) && context_) {
        avcodec_flush_buffers(context_);
        waiting_for_idr_ = true;
    }
    const bool decoded = outcome == Outcome::Picture || outcome == Outcome::NoPicture;
    if (decoded) refusing_large_ = false;
    last_failed_ = !decoded;
    return outcome;
}

// The packet's buffer is reused while libavcodec holds no reference to it
// and it is long enough; else a larger one replaces it.
bool H264DecoderCore::FillPacket(const uint8_t* data, size_t length) {
    const size_t needed = length + AV_INPUT_BUFFER_PADDING_SIZE;
    AVBufferRef* buffer = packet_->buf;
    if (!buffer || !av_buffer_is_writable(buffer) || buffer->size < needed) {
        const size_t capacity = std::max(needed, buffer ? buffer->size * 2 : needed);
        av_packet_unref(packet_);
        if (capacity > static_cast<size_t>(INT_MAX) || av_new_packet(packet_, static_cast<int>(capacity)) < 0)
            return false;
        buffer = packet_->buf;
    }
    memcpy(buffer->data, data, length);
    // libavcodec may read the padding past the end: it must be zero.
    memset(buffer->data + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet_->data = buffer->data;
    packet_->size = static_cast<int>(length);
    return true;
}

H264DecoderCore::Outcome H264DecoderCore::DecodePacket() {
    if (avcodec_send_packet(context_, packet_) < 0) return Outcome::Failed;
    Outcome outcome = Outcome::NoPicture;
    for (;;) {
        int got = avcodec_receive_frame(context_, frame_);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
        if (got < 0) return Outcome::Failed;
        const bool damaged = frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT);
        const bool convertible = IsPlanar420(frame_->format) ||
                                 sws_isSupportedInput(static_cast<AVPixelFormat>(frame_->format));
        if (damaged || !convertible) {
            av_frame_unref(frame_);
            return Outcome::Failed;
        }
        // The picture stays in libavcodec's frame until it is copied out.
        av_frame_unref(shown_);
        av_frame_move_ref(shown_, frame_);
        picture_stale_ = true;
        rate_meter_.AddFrame();
        outcome = Outcome::Picture;
    }
    return outcome;
}

bool H264DecoderCore::IsPlanar420(int format) {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

int H264DecoderCore::PictureWidth() const { return shown_ ? shown_->width : 0; }
int H264DecoderCore::PictureHeight() const { return shown_ ? shown_->height : 0; }

const Yuv420Picture& H264DecoderCore::Picture() {
    if (picture_stale_) {
        picture_.width = PictureWidth();
        picture_.height = PictureHeight();
        picture_.bytes.resize(Yuv420Bytes(picture_.width, picture_.height));
        CopyPicture(picture_.bytes.data());
        picture_stale_ = false;
    }
    return picture_;
}

size_t Yuv420Bytes(int width, int height) {
    return static_cast<size_t>(width) * height + 2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
}

bool H264DecoderCore::CopyPicture(uint8_t* to) {
    if (!shown_ || !shown_->data[0]) return false;
    const int width = shown_->width, height = shown_->height;
    const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    const size_t lumaBytes = static_cast<size_t>(width) * height;
    const size_t chromaBytes = static_cast<size_t>(chromaWidth) * chromaHeight;
    uint8_t* planes[3] = {to, to + lumaBytes, to + lumaBytes + chromaBytes};
    int strides[3] = {width, chromaWidth, chromaWidth};

    if (IsPlanar420(shown_->format)) {
        CopyPlane(planes[0], strides[0], shown_->data[0], shown_->linesize[0], width, height);
        CopyPlane(planes[1], strides[1], shown_->data[1], shown_->linesize[1], chromaWidth, chromaHeight);
        CopyPlane(planes[2], strides[2], shown_->data[2], shown_->linesize[2], chromaWidth, chromaHeight);
        return true;
    }
    // Other chroma layouts and depths are converted down to 8-bit 4:2:0.
    to_yuv420_ = sws_getCachedContext(to_yuv420_, width, height, static_cast<AVPixelFormat>(shown_->format), width,
                                      height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!to_yuv420_) return false;
    return sws_scale(to_yuv420_, shown_->data, shown_->linesize, 0, height, planes, strides) == height;
}
