// Shared by the H.264 core tests and benchmarks: a moving synthetic picture,
// an encoder set up the way the encoder control sets it, NAL unit splitting and PSNR.
#pragma once

#include "components/h264/h264_encoder_core.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace h264test {

// A textured picture that scrolls and carries a moving bright box: planar YUV 4:2:0.
inline std::vector<uint8_t> MovingPicture(int width, int height, int frame) {
    // Built once, on the first call. One sine period spans 256 entries with values from -48 to 48,
    // so the `& 255` below wraps from the end of the table to its start without a seam.
    static const std::vector<int> wave = [] {
        std::vector<int> table(256);
        for (int i = 0; i < 256; ++i) table[i] = static_cast<int>(std::lround(48.0 * std::sin(i * 6.283185307 / 256)));
        return table;
    }();
    // The Y plane is followed by U and V at a quarter of its size. For 1280x720 that is 921600 + 2
    // * 230400 = 1382400 bytes.
    std::vector<uint8_t> yuv(static_cast<size_t>(width) * height * 3 / 2);
    uint8_t* y = yuv.data();
    uint8_t* u = y + static_cast<size_t>(width) * height;
    uint8_t* v = u + static_cast<size_t>(width / 2) * (height / 2);
    const int shift = frame * 3;
    // The modulus keeps the whole box inside the picture. At width 1280 the box is 256 wide and
    // boxX stays below 1024, so frame 114 gives 1026 % 1024 = 2. The box moves right and down
    // while the texture scrolls left and up.
    const int boxX = (frame * 9) % (width - width / 5), boxY = (frame * 5) % (height - height / 5);
    for (int row = 0; row < height; ++row) {
        const int sy = row + frame;
        for (int col = 0; col < width; ++col) {
            const int sx = col + shift;
            // One hash per 4x4 block, taken from scrolled coordinates so the grain travels with
            // the texture.
            uint32_t hash = (static_cast<uint32_t>(sx / 4) * 2654435761u) ^ (static_cast<uint32_t>(sy / 4) * 40503u);
            // The sum runs from 112 - 48 - 24 = 40 to 112 + 48 + 24 + 23 = 207, so the box at 230
            // is brighter than any texture.
            int value = 112 + wave[(sx * 7 / 8) & 255] + wave[(sy + 64) & 255] / 2 + static_cast<int>((hash >> 24) % 24);
            bool inBox = col >= boxX && col < boxX + width / 5 && row >= boxY && row < boxY + height / 5;
            y[static_cast<size_t>(row) * width + col] = static_cast<uint8_t>(inBox ? 230 : std::clamp(value, 0, 255));
        }
    }
    for (int row = 0; row < height / 2; ++row) {
        for (int col = 0; col < width / 2; ++col) {
            u[static_cast<size_t>(row) * (width / 2) + col] = static_cast<uint8_t>(96 + (col + shift / 2) % 64);
            v[static_cast<size_t>(row) * (width / 2) + col] = static_cast<uint8_t>(160 - (row + frame) % 64);
        }
    }
    return yuv;
}

// Compares every byte, chroma included. Unequal sizes or empty input score 0, and identical input
// scores 99 because the ratio would divide by zero. A difference of 1 in every byte gives about
// 48.1 dB.
inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0.0;
    double squared = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        double d = double(a[i]) - double(b[i]);
        squared += d * d;
    }
    if (squared == 0.0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / squared);
}

// A view into the caller's buffer, which must outlive it.
struct Nal {
    int type;
    const uint8_t* data;  // after the start code
    size_t length;
};

// The NAL units of an Annex B unit.
inline std::vector<Nal> SplitNals(const uint8_t* data, size_t length) {
    std::vector<Nal> nals;
    size_t at = 0;
    // Checks the bound before it reads. A four-byte start code matches from its second zero.
    auto startCodeAt = [&](size_t i) { return i + 3 <= length && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1; };
    while (at < length && !startCodeAt(at)) ++at;
    while (at < length) {
        size_t begin = at + 3, end = begin;
        while (end < length && !startCodeAt(end)) ++end;
        size_t trimmed = end;
        // For 00 00 00 01 67 AA 00 00 00 01 68 the second match is at 7, and trimming byte 6
        // leaves the two bytes 67 AA. The last unit keeps its trailing zeros.
        if (end < length)
            while (trimmed > begin && data[trimmed - 1] == 0) --trimmed;  // next start code's leading zero
        if (trimmed > begin) nals.push_back({data[begin] & 0x1F, data + begin, trimmed - begin});
        at = end;
    }
    return nals;
}

inline std::vector<Nal> SplitNals(const std::vector<uint8_t>& unit) { return SplitNals(unit.data(), unit.size()); }

inline bool HasNal(const std::vector<uint8_t>& unit, int type) {
    for (const Nal& nal : SplitNals(unit))
        if (nal.type == type) return true;
    return false;
}

struct StreamSetup {
    int width = 1280;
    int height = 720;
    int fps = 30;
    int profile = 100;
    int level = 31;
    int kbps = 2000;
    // At 2000 kbps, Configure turns 0 into 2000 * 1000 * 892 / 2000 = 892000 bits, computed in 64
    // bits.
    int64_t cpbBits = 0;  // 0: 446 ms at kbps
    int singleNal = 0;
    uint32_t payload = 1352;
    int threads = 4;
};

inline HRESULT SetNumber(H264EncoderCore& encoder, const wchar_t* name, int64_t value) {
    return encoder.SetParam(name, std::to_wstring(value).c_str());
}

// The named parameters and closing calls in the encoder control's order.
inline HRESULT Configure(H264EncoderCore& encoder, const StreamSetup& s) {
    // Profiles 66 and 77 have no 8x8 transform or scaling matrices, so both are switched off for
    // them.
    const bool high = s.profile == 100, constrained = s.profile == 66 || s.profile == 77;
    const struct {
        const wchar_t* name;
        int64_t value;
    } params[] = {
        {L"IMAGEWIDTH", s.width},
        {L"IMAGEHEIGHT", s.height},
        {L"FRAMERATE", s.fps * 1000},
        {L"VIDEO_FORMAT", 0},
        {L"PROFILE", s.profile},
        {L"LEVEL", s.level},
        {L"RC_BITRATE", s.kbps},
        {L"SDK_MAXCPBSIZE", s.cpbBits ? s.cpbBits : int64_t{s.kbps} * 1000 * 892 / 2000},
        {L"SDK_SLICENUM", high ? 1 : 2},
        {L"TRANS8x8_MODE", constrained ? 0 : 1},
        {L"QMATRIX_MODE", constrained ? 0 : 1},
        {L"SINGLE_NAL_MODE", s.singleNal},
        {L"CABAC_FLG", (s.profile == 66 || s.singleNal) ? 0 : 1},
        {L"SDK_PARALLELNUM", s.threads},
    };
    // Any answer other than S_OK, even a success code, ends the set-up and is returned, so Open
    // runs only after every setting was accepted.
    for (const auto& p : params)
        if (HRESULT hr = SetNumber(encoder, p.name, p.value)) return hr;
    for (auto [slot, value] : {std::pair{7, 1u}, {11, 0u}, {4, 0u}, {9, 0u}})
        if (HRESULT hr = encoder.SetHostValue(slot, value)) return hr;
    if (HRESULT hr = encoder.SetPayloadSize(s.payload)) return hr;
    return encoder.Open();
}

}  // namespace h264test
