// How a fuzz input becomes the units handed to an export: a sequence of
// records, each a kind byte, a 16-bit little-endian length and that many bytes
// (cut short at the end of the input). The kind stretches small inputs into
// the units that matter at the edges: empty and negative lengths, 1 MB units
// and units one byte longer than the decoder's input takes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz_units {

enum Kind : uint8_t {
    kAsIs = 0,         // the bytes, as one unit
    kEmpty = 1,        // length 0, then length -1, on the bytes' address
    kOneMegabyte = 2,  // the bytes repeated to 1 MB
    kOverLargest = 3,  // the bytes repeated to one byte past the largest received frame
};

constexpr size_t kOneMegabyteBytes = 1 << 20;
constexpr size_t kLargestFrameBytes = 1920 * 1080 * 3;

// The bytes repeated (zeros when there are none) to `length`.
inline const std::vector<uint8_t>& Stretched(const uint8_t* data, size_t bytes, size_t length) {
    static std::vector<uint8_t> stretched;
    stretched.assign(length, 0);
    if (bytes == 0) return stretched;
    size_t filled = std::min(bytes, length);
    std::copy(data, data + filled, stretched.begin());
    while (filled < length) {  // doubling the part already filled
        const size_t more = std::min(filled, length - filled);
        std::copy(stretched.begin(), stretched.begin() + static_cast<std::ptrdiff_t>(more),
                  stretched.begin() + static_cast<std::ptrdiff_t>(filled));
        filled += more;
    }
    return stretched;
}

// Calls hand(data, length) for every unit of the input.
template <class Hand>
void ForEachUnit(const uint8_t* input, size_t size, Hand hand) {
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t kind = input[at] & 3;
        const size_t wanted = input[at + 1] | size_t{input[at + 2]} << 8;
        at += 3;
        const size_t bytes = std::min(wanted, size - at);
        const uint8_t* data = input + at;
        at += bytes;
        switch (kind) {
        case kAsIs:
            hand(data, static_cast<int>(bytes));
            break;
        case kEmpty:
            hand(data, 0);
            hand(data, -1);
            break;
        case kOneMegabyte: {
            const std::vector<uint8_t>& unit = Stretched(data, bytes, kOneMegabyteBytes);
            hand(unit.data(), static_cast<int>(unit.size()));
            break;
        }
        default: {
            const std::vector<uint8_t>& unit = Stretched(data, bytes, kLargestFrameBytes + 1);
            hand(unit.data(), static_cast<int>(unit.size()));
            break;
        }
        }
    }
}

// One record of kind kAsIs around a unit, for the seeds.
inline void AppendRecord(std::vector<uint8_t>& input, const std::vector<uint8_t>& unit, Kind kind = kAsIs) {
    const size_t length = std::min<size_t>(unit.size(), 0xFFFF);
    input.push_back(kind);
    input.push_back(static_cast<uint8_t>(length & 0xFF));
    input.push_back(static_cast<uint8_t>(length >> 8));
    input.insert(input.end(), unit.begin(), unit.begin() + static_cast<std::ptrdiff_t>(length));
}

}  // namespace fuzz_units
