// Shared by the decoder tests, the seed writer and the benchmarks: sequence
// parameter sets written field by field, for pictures of any declared size,
// and access units that carry one in place of a real stream's own.
#pragma once

#include "tests/components/h264_test_stream.h"

#include <cstdint>
#include <vector>

namespace h264test {

// Exp-Golomb and plain bits of an RBSP, with emulation prevention on output.
class RbspWriter {
public:
    void Bits(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bits_.push_back((value >> i) & 1);
    }
    void Ue(uint32_t value) {
        const uint64_t coded = uint64_t{value} + 1;
        int length = 0;
        while ((coded >> length) > 1) ++length;
        Bits(0, length);
        for (int i = length; i >= 0; --i) bits_.push_back((coded >> i) & 1);
    }
    void Se(int32_t value) { Ue(value > 0 ? uint32_t(2 * value - 1) : uint32_t(-2 * int64_t{value})); }
    std::vector<uint8_t> Nal(uint8_t header) {
        Bits(1, 1);  // stop bit
        while (bits_.size() % 8) bits_.push_back(0);
        std::vector<uint8_t> out = {0, 0, 0, 1, header};
        int zeros = 0;
        for (size_t i = 0; i < bits_.size(); i += 8) {
            uint8_t byte = 0;
            for (int b = 0; b < 8; ++b) byte = static_cast<uint8_t>(byte << 1 | bits_[i + b]);
            if (zeros == 2 && byte <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    std::vector<int> bits_;
};

struct SequenceFields {
    uint32_t profile = 66;  // 100 and above: chroma format, bit depths, scaling lists
    uint32_t level = 31;
    uint32_t widthMbs = 10;
    uint32_t heightMapUnits = 6;  // macroblocks of a frame, of a field when not framesOnly
    bool framesOnly = true;
    bool scalingLists = false;
    uint32_t pocType = 2;
    std::vector<int32_t> pocCycle{};  // picture order count type 1
    uint32_t referenceFrames = 1;
};

inline std::vector<uint8_t> SequenceParameterSet(const SequenceFields& f) {
    RbspWriter w;
    w.Bits(f.profile, 8);
    w.Bits(0, 8);  // constraints
    w.Bits(f.level, 8);
    w.Ue(0);  // sps id
    if (f.profile >= 100) {
        w.Ue(1);       // 4:2:0
        w.Ue(0);       // 8-bit luma
        w.Ue(0);       // 8-bit chroma
        w.Bits(0, 1);  // no transform bypass
        w.Bits(f.scalingLists, 1);
        for (int list = 0; f.scalingLists && list < 8; ++list) {
            w.Bits(1, 1);
            if (list == 2) {
                w.Se(-8);  // the default list
                continue;
            }
            for (int i = 0; i < (list < 6 ? 16 : 64); ++i) w.Se(list % 2 ? 3 : -5);
        }
    }
    w.Ue(0);  // log2 max frame num - 4
    w.Ue(f.pocType);
    if (f.pocType == 0) w.Ue(4);
    if (f.pocType == 1) {
        w.Bits(0, 1);
        w.Se(-2);
        w.Se(1);
        w.Ue(uint32_t(f.pocCycle.size()));
        for (int32_t offset : f.pocCycle) w.Se(offset);
    }
    w.Ue(f.referenceFrames);
    w.Bits(0, 1);  // gaps allowed
    w.Ue(f.widthMbs - 1);
    w.Ue(f.heightMapUnits - 1);
    w.Bits(f.framesOnly, 1);
    if (!f.framesOnly) w.Bits(0, 1);  // no macroblock-adaptive frames and fields
    w.Bits(1, 1);  // direct 8x8
    w.Bits(0, 1);  // no cropping
    w.Bits(0, 1);  // no VUI
    return w.Nal(0x67);
}

// The unit with `sps` in place of its own sequence parameter set.
inline std::vector<uint8_t> WithSequenceParameterSet(const std::vector<uint8_t>& unit, const std::vector<uint8_t>& sps) {
    std::vector<uint8_t> out = sps;
    for (const Nal& nal : SplitNals(unit)) {
        if (nal.type == 7) continue;
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), nal.data, nal.data + nal.length);
    }
    return out;
}

}  // namespace h264test
