// Shared by the decoding tests and benchmarks: a real H.264 stream of the
// moving test picture, and the luma of what a window shows.
#pragma once

#include "../components/h264_test_stream.h"
#include "winport/user.h"

#include <cmath>
#include <vector>

namespace decoded_video {

using Unit = std::vector<uint8_t>;

// `frames` access units of the moving picture, the first an IDR with the
// parameter sets; idrEvery > 0 makes every idrEvery-th picture an IDR too.
inline std::vector<Unit> EncodeStream(int width, int height, int frames, int idrEvery = 0) {
    std::vector<Unit> units;
    H264EncoderCore encoder([&](const uint8_t* data, size_t length, bool) {
        units.emplace_back(data, data + length);
    });
    h264test::StreamSetup setup;
    setup.width = width;
    setup.height = height;
    setup.kbps = width * height >= 1280 * 720 ? 2500 : 1200;
    setup.level = width * height > 1280 * 720 ? 40 : 31;
    if (h264test::Configure(encoder, setup) != S_OK) return {};
    std::vector<Unit> pictures;
    for (int i = 0; i < frames; ++i) {
        if (idrEvery > 0 && i > 0 && i % idrEvery == 0) encoder.RequestIdr();
        units.clear();
        std::vector<uint8_t> picture = h264test::MovingPicture(width, height, i);
        encoder.Encode(picture.data(), picture.size());
        Unit joined;
        for (const Unit& u : units) joined.insert(joined.end(), u.begin(), u.end());
        pictures.push_back(std::move(joined));
    }
    return pictures;
}

// The luma (BT.601, studio range) of a width x height rectangle of the window.
// The studio-range luma of a 0x00RRGGBB pixel.
inline uint8_t StudioLuma(uint32_t p) {
    double r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    return static_cast<uint8_t>(std::lround(16.0 + (65.738 * r + 129.057 * g + 25.064 * b) / 256.0));
}

inline std::vector<uint8_t> WindowLuma(HWND window, int left, int top, int width, int height) {
    winport::WindowPixels shown = winport::ReadWindowPixels(window);
    std::vector<uint8_t> luma;
    if (left + width > shown.width || top + height > shown.height) return luma;
    luma.reserve(static_cast<size_t>(width) * height);
    for (int row = top; row < top + height; ++row) {
        for (int col = left; col < left + width; ++col) {
            luma.push_back(StudioLuma(shown.pixels[static_cast<size_t>(row) * shown.width + col]));
        }
    }
    return luma;
}

// The luma plane of the test picture `frame`.
inline std::vector<uint8_t> SourceLuma(int width, int height, int frame) {
    std::vector<uint8_t> picture = h264test::MovingPicture(width, height, frame);
    picture.resize(static_cast<size_t>(width) * height);
    return picture;
}

}  // namespace decoded_video
