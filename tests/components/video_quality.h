// Shared by the video quality tests and benchmarks: decoding H.264 units
// with libavcodec (keeping the colour description the stream carries),
// matching each decoded picture to the source picture whose number it
// shows, and scoring it (luma PSNR and SSIM), beside x264 alone set up as
// the encoder control sets it for a host's record.
#pragma once

#include "tests/components/camera_clip.h"
#include "tests/components/h264_test_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace video_quality {

using Units = std::vector<std::vector<uint8_t>>;
using Source = std::function<std::vector<uint8_t>(int64_t n)>;

struct Decoded {
    int width = 0, height = 0;
    std::vector<uint8_t> i420;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
};

// Every picture the units decode to, in order.
inline std::vector<Decoded> Decode(const Units& units) {
    std::vector<Decoded> pictures;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) continue;
            Decoded d;
            d.width = frame->width;
            d.height = frame->height;
            d.matrix = frame->colorspace;
            d.primaries = frame->color_primaries;
            d.transfer = frame->color_trc;
            d.range = frame->color_range;
            for (int plane = 0; plane < 3; ++plane) {
                const int w = plane ? d.width / 2 : d.width, h = plane ? d.height / 2 : d.height;
                for (int y = 0; y < h; ++y)
                    d.i420.insert(d.i420.end(), frame->data[plane] + y * frame->linesize[plane],
                                  frame->data[plane] + y * frame->linesize[plane] + w);
            }
            pictures.push_back(std::move(d));
        }
    };
    if (avcodec_open2(context, codec, nullptr) == 0) {
        for (const auto& unit : units) {
            std::vector<uint8_t> padded(unit);
            padded.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE);
            packet->data = padded.data();
            packet->size = static_cast<int>(unit.size());
            avcodec_send_packet(context, packet);
            drain();
        }
        packet->data = nullptr;
        packet->size = 0;
        avcodec_send_packet(context, nullptr);
        drain();
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return pictures;
}

// A decoded picture as red, green, blue rows, converted as its colour
// description says (matrix and range); where it says nothing, as players
// take it: BT.709 from 720 lines up, else BT.601, at studio range.
inline std::vector<uint8_t> ToRgb(const Decoded& d) {
    std::vector<uint8_t> rgb(size_t(d.width) * d.height * 3);
    SwsContext* sws = sws_getContext(d.width, d.height, AV_PIX_FMT_YUV420P, d.width, d.height, AV_PIX_FMT_RGB24,
                                     SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!sws) return {};
    const int matrix = d.matrix != AVCOL_SPC_UNSPECIFIED ? int(d.matrix) : d.height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    sws_setColorspaceDetails(sws, sws_getCoefficients(matrix), d.range == AVCOL_RANGE_JPEG, sws_getCoefficients(SWS_CS_DEFAULT),
                             1, 0, 1 << 16, 1 << 16);
    const uint8_t* planes[3] = {d.i420.data(), d.i420.data() + size_t(d.width) * d.height,
                                d.i420.data() + size_t(d.width) * d.height * 5 / 4};
    const int strides[3] = {d.width, d.width / 2, d.width / 2};
    uint8_t* out[1] = {rgb.data()};
    const int outStride[1] = {d.width * 3};
    sws_scale(sws, planes, strides, 0, d.height, out, outStride);
    sws_freeContext(sws);
    return rgb;
}

// SSIM of two luma planes over 8x8 windows every 4 pixels.
inline double Ssim(const uint8_t* a, const uint8_t* b, int width, int height) {
    const double c1 = 0.01 * 255 * 0.01 * 255, c2 = 0.03 * 255 * 0.03 * 255;
    double total = 0;
    int windows = 0;
    for (int y = 0; y + 8 <= height; y += 4)
        for (int x = 0; x + 8 <= width; x += 4) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int dy = 0; dy < 8; ++dy)
                for (int dx = 0; dx < 8; ++dx) {
                    const double p = a[size_t(y + dy) * width + x + dx], q = b[size_t(y + dy) * width + x + dx];
                    sa += p, sb += q, saa += p * p, sbb += q * q, sab += p * q;
                }
            const double n = 64, ma = sa / n, mb = sb / n;
            const double va = saa / n - ma * ma, vb = sbb / n - mb * mb, cov = sab / n - ma * mb;
            total += (2 * ma * mb + c1) * (2 * cov + c2) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++windows;
        }
    return windows ? total / windows : 0;
}

inline double LumaPsnr(const uint8_t* a, const uint8_t* b, size_t bytes) {
    double squared = 0;
    for (size_t i = 0; i < bytes; ++i) squared += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return squared == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(bytes) / squared);
}

struct Score {
    int pictures = 0;
    int unreadable = 0;  // no number in the picture: grey or broken
    int stuck = 0;       // the number did not advance: a frozen picture
    double psnr = 0;     // means over the pictures read
    double ssim = 0;
    double worstPsnr = 99;
    std::vector<int64_t> numbers;  // the source picture of each decoded one read, in order
};

// Each decoded picture against the source picture whose number it shows.
inline Score Compare(const std::vector<Decoded>& pictures, const Source& source) {
    Score s;
    int64_t last = -1;
    for (const Decoded& d : pictures) {
        ++s.pictures;
        const int counter = camera_clip::ReadCounter(d.i420.data(), d.width);
        if (counter < 0) {
            ++s.unreadable;
            continue;
        }
        const int64_t n = counter;  // a clip shorter than the counter's range loops: the number is the picture's
        if (n == last) ++s.stuck;
        last = n;
        s.numbers.push_back(n);
        const std::vector<uint8_t> original = source(n);
        const double psnr = LumaPsnr(d.i420.data(), original.data(), size_t(d.width) * d.height);
        s.psnr += psnr;
        s.worstPsnr = std::min(s.worstPsnr, psnr);
        s.ssim += Ssim(d.i420.data(), original.data(), d.width, d.height);
    }
    const int read = s.pictures - s.unreadable;
    if (read > 0) s.psnr /= read, s.ssim /= read;
    return s;
}

inline size_t Bytes(const Units& units) {
    size_t bytes = 0;
    for (const auto& unit : units) bytes += unit.size();
    return bytes;
}

// x264 alone, set up as the encoder control sets it for a camera record of
// this size, profile and ES rate, coding the source pictures `numbers`.
inline Units EncodeAlone(const h264test::StreamSetup& setup, const Source& source, const std::vector<int64_t>& numbers) {
    Units units;
    H264EncoderCore encoder([&](const uint8_t* data, size_t length, bool) { units.emplace_back(data, data + length); });
    if (h264test::Configure(encoder, setup) != S_OK) return units;
    for (int64_t n : numbers) {
        std::vector<uint8_t> picture = source(n);
        encoder.Encode(picture.data(), picture.size());
    }
    return units;
}

// x264 alone at the bytes `target`: the rate tried again, scaled by what it
// missed by, until within 1 % (at most four tries); the closest run.
inline Units EncodeAloneAtBytes(h264test::StreamSetup setup, const Source& source, const std::vector<int64_t>& numbers,
                                size_t target) {
    Units best;
    double bestMiss = 1e9;
    for (int attempt = 0; attempt < 4; ++attempt) {
        Units units = EncodeAlone(setup, source, numbers);
        const double miss = double(Bytes(units)) / double(target) - 1.0;
        if (std::fabs(miss) < bestMiss) bestMiss = std::fabs(miss), best = std::move(units);
        if (std::fabs(miss) <= 0.01) break;
        setup.kbps = std::max(1, int(std::lround(setup.kbps / (1.0 + miss))));
    }
    return best;
}

}  // namespace video_quality
