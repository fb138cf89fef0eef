// Makes the engine's three working-directory files in the folder it is given:
//
//   ring_normal.wav    a canonical 44-byte WAVE header, then 16-bit stereo at
//                      12000 Hz, as much as the engine loads and loops
//                      (409072 bytes, 8.52 s): four rings of 2.13 s, each two
//                      bursts of 440 + 480 Hz
//   cam_mute.raw       the still picture: 240 x 240 pixels, 3 bytes a pixel
//                      (blue, green, red), rows bottom-up, no header
//   EncodedBlackFrame  one black 1280x720 picture in H.264 (Annex B: sequence
//                      and picture parameter sets, the IDR slice; filler data
//                      would make up the 356 bytes the engine reads)
//
//   orvane_working_files DIR
#include "components/h264/h264_encoder_core.h"
#include "tools/demo/wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRingRate = 12000;
constexpr int kRingBytes = 409072;  // what the engine loads and loops
constexpr int kRingCycleFrames = 25567;  // one ring, 2.13 s
constexpr int kPictureSide = 240;
constexpr size_t kBlackFrameBytes = 356;

WavAudio RingTone() {
    const int channels = 2, frames = kRingBytes / (2 * channels);
    WavAudio wav{channels, kRingRate, {}};
    wav.samples.reserve(size_t(frames) * channels);
    // Bursts of 0.4 s at 0 and 0.6 s, each faded in and out over 10 ms.
    const double bursts[][2] = {{0.0, 0.4}, {0.6, 1.0}};
    for (int n = 0; n < frames; ++n) {
        const double t = double(n % kRingCycleFrames) / kRingRate;
        double gain = 0;
        for (const auto& [from, to] : bursts)
            if (t >= from && t < to) gain = std::min({1.0, (t - from) / 0.01, (to - t) / 0.01});
        const double v = gain * 0.3 * (std::sin(2 * M_PI * 440 * t) + std::sin(2 * M_PI * 480 * t)) / 2;
        const auto sample = int16_t(std::lround(v * 32767));
        for (int c = 0; c < channels; ++c) wav.samples.push_back(sample);
    }
    return wav;
}

// A camera crossed out, light on dark grey, in the layout of a captured
// RGB24 frame.
std::string StillPicture() {
    std::string raw(size_t(kPictureSide) * kPictureSide * 3, '\0');
    for (int y = 0; y < kPictureSide; ++y) {
        for (int x = 0; x < kPictureSide; ++x) {
            uint8_t r = 48, g = 48, b = 52;
            const bool body = x >= 50 && x < 160 && y >= 80 && y < 160;
            const bool lens = x >= 160 && x < 195 && std::abs(y - 120) <= (x - 160) * 30 / 35 + 10;
            const bool hole = std::hypot(x - 105, y - 120) < 22;
            if ((body && !hole) || lens) r = g = b = 200;
            if (std::abs((x - 30) - (y - 30)) < 9 && x >= 30 && x < 210) r = 220, g = 50, b = 40;  // the stroke
            uint8_t* p = reinterpret_cast<uint8_t*>(raw.data()) + (size_t(kPictureSide - 1 - y) * kPictureSide + x) * 3;
            p[0] = b, p[1] = g, p[2] = r;
        }
    }
    return raw;
}

// A black 1280x720 picture through the encoder component, as separate NAL
// units (the encoder's own information SEI left out); a filler data unit
// pads it should it be shorter than the engine reads. At a low rate the
// first picture's coarse quantiser would leave it grey in places.
bool BlackFrame(std::string* out) {
    std::string stream;
    H264EncoderCore encoder([&stream](const uint8_t* data, size_t length, bool) {
        stream.append(reinterpret_cast<const char*>(data), length);
    });
    const wchar_t* params[][2] = {{L"IMAGEWIDTH", L"1280"}, {L"IMAGEHEIGHT", L"720"}, {L"PROFILE", L"66"},
                                  {L"LEVEL", L"31"},        {L"RC_BITRATE", L"512"},  {L"SINGLE_NAL_MODE", L"1"},
                                  {L"CABAC_FLG", L"0"}};
    for (const auto& [name, value] : params)
        if (FAILED(encoder.SetParam(name, value))) return false;
    if (FAILED(encoder.SetPayloadSize(1400)) || FAILED(encoder.Open())) return false;
    std::vector<uint8_t> black(encoder.PictureBytes(), 128);
    std::fill(black.begin(), black.begin() + 1280 * 720, uint8_t(16));  // studio-range black
    if (FAILED(encoder.Encode(black.data(), black.size())) || stream.empty()) return false;
    if (stream.size() < kBlackFrameBytes) {
        const size_t fill = kBlackFrameBytes - std::min(kBlackFrameBytes, stream.size() + 6);
        stream += std::string("\0\0\0\1\x0C", 5) + std::string(fill, '\xFF') + '\x80';
    }
    *out = stream;
    return true;
}

bool Write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    return bool(file.flush());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvane_working_files DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string blackFrame;
    if (!BlackFrame(&blackFrame)) {
        std::fprintf(stderr, "orvane_working_files: the encoder did not make the black frame\n");
        return 1;
    }
    if (!WriteWav(dir / "ring_normal.wav", RingTone()) || !Write(dir / "cam_mute.raw", StillPicture()) ||
        !Write(dir / "EncodedBlackFrame", blackFrame)) {
        std::fprintf(stderr, "orvane_working_files: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
