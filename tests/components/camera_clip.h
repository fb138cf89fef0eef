// Pictures for a simulated camera to show, shared by the video quality tests
// and benchmarks: a natural photograph (one that a Debian package ships)
// panned across the picture with sensor-like noise, or the moving test
// pattern, each picture stamped with its number in blocks that survive
// coding, so that a checker can tell which picture a decoded one is.
// Planar I420, BT.601 studio range, written as Y4M for the camera's file=.
#pragma once

#include "winport/sim/test_pattern.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace camera_clip {

// A photograph of a street with a motorcycle: fine detail, edges and flat parts.
inline constexpr char kPhoto[] = "/usr/lib/python3/dist-packages/skimage/data/motorcycle_left.png";

struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // red, green, blue, rows from the top
};

// A PNG file decoded with libavcodec; empty when it cannot be read.
inline Rgb LoadPng(const std::string& path) {
    Rgb image;
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    if (bytes.empty() || !codec) return image;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bytes.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    packet->data = bytes.data();
    packet->size = static_cast<int>(bytes.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    if (avcodec_open2(context, codec, nullptr) == 0 && avcodec_send_packet(context, packet) == 0 &&
        avcodec_receive_frame(context, frame) == 0 &&
        (frame->format == AV_PIX_FMT_RGB24 || frame->format == AV_PIX_FMT_RGBA)) {
        const int step = frame->format == AV_PIX_FMT_RGB24 ? 3 : 4;
        image.width = frame->width;
        image.height = frame->height;
        image.pixels.resize(size_t(image.width) * image.height * 3);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                std::copy_n(frame->data[0] + y * frame->linesize[0] + x * step, 3,
                            &image.pixels[(size_t(y) * image.width + x) * 3]);
    }
    packet->data = nullptr;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return image;
}

// The picture number: kCounterBits blocks of kBlock pixels in the top row,
// their complements in the row below, white for 1 and black for 0.
inline constexpr int kBlock = 16;
inline constexpr int kCounterBits = 12;

inline void StampCounter(std::vector<uint8_t>* i420, int width, int height, int64_t n) {
    uint8_t* y = i420->data();
    uint8_t* u = y + size_t(width) * height;
    uint8_t* v = u + size_t(width / 2) * (height / 2);
    for (int bit = 0; bit < kCounterBits; ++bit)
        for (int row = 0; row < 2; ++row) {
            const bool white = ((n >> bit) & 1) != (row == 1);
            for (int dy = 0; dy < kBlock; ++dy)
                std::fill_n(y + size_t(row * kBlock + dy) * width + bit * kBlock, kBlock, white ? 235 : 16);
            for (int dy = 0; dy < kBlock / 2; ++dy) {
                std::fill_n(u + size_t(row * kBlock / 2 + dy) * (width / 2) + bit * kBlock / 2, kBlock / 2, 128);
                std::fill_n(v + size_t(row * kBlock / 2 + dy) * (width / 2) + bit * kBlock / 2, kBlock / 2, 128);
            }
        }
}

// The number stamped in a decoded luma plane, or -1 when the blocks do not
// read as a number and its complement (a grey or broken picture).
inline int ReadCounter(const uint8_t* luma, int width) {
    int n = 0;
    for (int bit = 0; bit < kCounterBits; ++bit) {
        bool value[2];
        for (int row = 0; row < 2; ++row) {
            int sum = 0;
            for (int dy = 4; dy < kBlock - 4; ++dy)
                for (int dx = 4; dx < kBlock - 4; ++dx) sum += luma[size_t(row * kBlock + dy) * width + bit * kBlock + dx];
            const int mean = sum / ((kBlock - 8) * (kBlock - 8));
            if (mean > 100 && mean < 150) return -1;
            value[row] = mean >= 150;
        }
        if (value[0] == value[1]) return -1;
        n |= int(value[0]) << bit;
    }
    return n;
}

inline constexpr int kCounterModulo = 1 << kCounterBits;

// Deterministic noise in [-range, range], peaked at 0 like a sensor's.
inline int Noise(uint32_t seed, int range) {
    seed ^= seed >> 16;
    seed *= 0x7feb352d;
    seed ^= seed >> 15;
    seed *= 0x846ca68b;
    seed ^= seed >> 16;
    const int a = int(seed & 0xFF), b = int((seed >> 8) & 0xFF);
    return (a + b - 255) * range / 255;
}

inline uint8_t ToByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// The photograph panned across a width x height window, a pixel a picture
// across and half a pixel down, back and forth, with noise on every pixel.
class NaturalClip {
public:
    NaturalClip(const Rgb& photo, int width, int height) : width_(width), height_(height) {
        // Scaled so that the window can travel a quarter of its width.
        const double scale = std::max(width * 1.25 / photo.width, height * 1.1 / photo.height);
        sw_ = int(photo.width * scale);
        sh_ = int(photo.height * scale);
        y_.resize(size_t(sw_) * sh_);
        u_.resize(y_.size());
        v_.resize(y_.size());
        for (int y = 0; y < sh_; ++y)
            for (int x = 0; x < sw_; ++x) {
                double rgb[3];
                Sample(photo, (x + 0.5) / scale - 0.5, (y + 0.5) / scale - 0.5, rgb);
                const size_t i = size_t(y) * sw_ + x;
                y_[i] = ToByte(16 + 0.2568 * rgb[0] + 0.5041 * rgb[1] + 0.0979 * rgb[2]);
                u_[i] = ToByte(128 - 0.1482 * rgb[0] - 0.2910 * rgb[1] + 0.4392 * rgb[2]);
                v_[i] = ToByte(128 + 0.4392 * rgb[0] - 0.3678 * rgb[1] - 0.0714 * rgb[2]);
            }
    }
    bool Valid() const { return sw_ >= width_ && sh_ >= height_ && width_ > 0; }

    std::vector<uint8_t> Picture(int64_t n) const {
        const int left = Bounce(n, sw_ - width_), top = Bounce(n / 2, sh_ - height_);
        std::vector<uint8_t> out(size_t(width_) * height_ * 3 / 2);
        uint8_t* u = out.data() + size_t(width_) * height_;
        uint8_t* v = u + size_t(width_ / 2) * (height_ / 2);
        const uint32_t frameSeed = uint32_t(n) * 0x9E3779B9u;
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                const size_t at = size_t(top + y) * sw_ + left + x;
                out[size_t(y) * width_ + x] = ToByte(y_[at] + Noise(frameSeed ^ uint32_t(y * 8191 + x), 4));
            }
        for (int y = 0; y < height_ / 2; ++y)
            for (int x = 0; x < width_ / 2; ++x) {
                const size_t at = size_t(top + 2 * y) * sw_ + left + 2 * x;
                const size_t below = at + size_t(sw_);
                const uint32_t seed = frameSeed ^ uint32_t(y * 131071 + x) ^ 0x5bd1e995u;
                u[size_t(y) * (width_ / 2) + x] =
                    ToByte((u_[at] + u_[at + 1] + u_[below] + u_[below + 1]) / 4.0 + Noise(seed, 2));
                v[size_t(y) * (width_ / 2) + x] =
                    ToByte((v_[at] + v_[at + 1] + v_[below] + v_[below + 1]) / 4.0 + Noise(~seed, 2));
            }
        StampCounter(&out, width_, height_, n);
        return out;
    }

private:
    static int Bounce(int64_t travel, int range) {
        if (range <= 0) return 0;
        const int64_t period = 2 * int64_t{range};
        const int64_t at = travel % period;
        return int(at <= range ? at : period - at);
    }
    // Bilinear, edges repeated.
    static void Sample(const Rgb& photo, double fx, double fy, double rgb[3]) {
        fx = std::clamp(fx, 0.0, photo.width - 1.0);
        fy = std::clamp(fy, 0.0, photo.height - 1.0);
        const int x0 = int(fx), y0 = int(fy);
        const int x1 = std::min(x0 + 1, photo.width - 1), y1 = std::min(y0 + 1, photo.height - 1);
        const double ax = fx - x0, ay = fy - y0;
        for (int k = 0; k < 3; ++k) {
            auto at = [&](int x, int y) { return double(photo.pixels[(size_t(y) * photo.width + x) * 3 + k]); };
            rgb[k] = (at(x0, y0) * (1 - ax) + at(x1, y0) * ax) * (1 - ay) + (at(x0, y1) * (1 - ax) + at(x1, y1) * ax) * ay;
        }
    }

    int width_, height_, sw_ = 0, sh_ = 0;
    std::vector<uint8_t> y_, u_, v_;  // the scaled photograph, full resolution in every plane
};

// Picture n of the simulated cameras' moving test pattern, stamped.
inline std::vector<uint8_t> PatternPicture(int width, int height, int64_t n) {
    std::vector<uint8_t> out(size_t(width) * height * 3 / 2);
    winport::sim::DrawTestPattern(MEDIASUBTYPE_I420, width, height, n, out.data(), out.size());
    StampCounter(&out, width, height, n);
    return out;
}

// The pictures as a Y4M stream at 30 fps; false when the file cannot be written.
inline bool WriteY4m(const std::string& path, int width, int height, const std::vector<std::vector<uint8_t>>& pictures) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = std::fprintf(file, "YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C420jpeg\n", width, height) > 0;
    for (const auto& picture : pictures)
        ok = ok && std::fputs("FRAME\n", file) >= 0 && std::fwrite(picture.data(), 1, picture.size(), file) == picture.size();
    return std::fclose(file) == 0 && ok;
}

}  // namespace camera_clip
