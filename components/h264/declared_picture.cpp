#include "components/h264/declared_picture.h"

#include <optional>
#include <vector>

namespace {

constexpr int kNalSequenceParameterSet = 7;
// libavcodec's limits on the fields before the size: past them it refuses the set.
constexpr uint64_t kSequenceParameterSets = 32;
constexpr uint64_t kLargestChromaFormat = 3;
constexpr uint64_t kLargestBitDepthAbove8 = 6;
constexpr uint64_t kLargestLog2FrameNumAbove4 = 12;
constexpr uint64_t kLargestLog2PocLsbAbove4 = 12;
constexpr uint64_t kPocCycleEntries = 256;
constexpr uint64_t kLargestReferenceFrames = 16;

// Bits of one NAL unit's payload; every read past the end gives zeros.
class BitReader {
public:
    BitReader(const uint8_t* bytes, size_t size) : bytes_(bytes), bits_(size * 8) {}

    uint32_t Bit() {
        const uint32_t bit = at_ < bits_ ? (bytes_[at_ / 8] >> (7 - at_ % 8)) & 1 : 0;
        ++at_;
        return bit;
    }
    uint64_t Bits(int count) {
        uint64_t value = 0;
        for (int i = 0; i < count; ++i) value = value << 1 | Bit();
        return value;
    }
    // Unsigned exp-Golomb as libavcodec's long reader takes it: at most 31
    // leading zeros count, then that many bits and one more.
    uint64_t Ue() {
        int zeros = 0;
        while (zeros < 31 && PeekBit(zeros) == 0) ++zeros;
        at_ += static_cast<size_t>(zeros);
        return static_cast<uint32_t>(Bits(zeros + 1) - 1);
    }
    // Everything from here on reads as zeros.
    bool Exhausted() const { return at_ >= bits_; }
    int64_t Se() {
        const uint64_t code = Ue();
        return code & 1 ? static_cast<int64_t>((code + 1) / 2) : -static_cast<int64_t>(code / 2);
    }

private:
    uint32_t PeekBit(int ahead) const {
        const size_t at = at_ + static_cast<size_t>(ahead);
        return at < bits_ ? (bytes_[at / 8] >> (7 - at % 8)) & 1 : 0;
    }

    const uint8_t* bytes_;
    size_t bits_;
    size_t at_ = 0;
};

// The profiles whose sets carry the chroma format, bit depths and scaling
// lists, as libavcodec lists them; for the last three, which the standard
// names too, both readings are tried.
enum class HighFields { No, Yes, Either };

HighFields HighFieldsOf(uint64_t profile) {
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 144:
        return HighFields::Yes;
    case 139: case 134: case 135:
        return HighFields::Either;
    default:
        return HighFields::No;
    }
}

void SkipScalingList(BitReader& bits, int size) {
    int64_t last = 8, next = 8;
    for (int i = 0; i < size && !bits.Exhausted(); ++i) {
        if (next) next = (last + bits.Se()) & 0xFF;
        if (i == 0 && next == 0) return;  // the default list
        if (next) last = next;
    }
}

// Chroma format to scaling lists; false where libavcodec refuses the set.
bool SkipHighFields(BitReader& bits) {
    const uint64_t chromaFormat = bits.Ue();
    if (chromaFormat > kLargestChromaFormat) return false;
    if (chromaFormat == 3 && bits.Bit()) return false;  // separate colour planes
    const uint64_t lumaDepth = bits.Ue(), chromaDepth = bits.Ue();
    if (lumaDepth != chromaDepth || lumaDepth > kLargestBitDepthAbove8) return false;
    bits.Bit();  // transform bypass
    if (bits.Bit()) {
        const int lists = chromaFormat == 3 ? 12 : 8;
        for (int i = 0; i < lists; ++i)
            if (bits.Bit()) SkipScalingList(bits, i < 6 ? 16 : 64);
    }
    return true;
}

// The picture of one sequence parameter set's payload (after the NAL header).
std::optional<DeclaredPicture> ReadPicture(BitReader bits, bool highFields) {
    bits.Bits(8);  // profile, read by the caller
    bits.Bits(16);  // constraint flags and level
    if (bits.Ue() >= kSequenceParameterSets) return std::nullopt;
    if (highFields && !SkipHighFields(bits)) return std::nullopt;
    if (bits.Ue() > kLargestLog2FrameNumAbove4) return std::nullopt;
    const uint64_t pocType = bits.Ue();
    if (pocType == 0) {
        if (bits.Ue() > kLargestLog2PocLsbAbove4) return std::nullopt;
    } else if (pocType == 1) {
        bits.Bit();
        bits.Se();
        bits.Se();
        const uint64_t cycle = bits.Ue();
        if (cycle >= kPocCycleEntries) return std::nullopt;
        for (uint64_t i = 0; i < cycle && !bits.Exhausted(); ++i) bits.Se();
    } else if (pocType != 2) {
        return std::nullopt;
    }
    if (bits.Ue() > kLargestReferenceFrames) return std::nullopt;
    bits.Bit();  // gaps in frame numbers
    // A size read from nothing but zeros is no exp-Golomb code to libavcodec.
    if (bits.Exhausted()) return std::nullopt;
    DeclaredPicture picture;
    picture.widthMbs = bits.Ue() + 1;
    const uint64_t mapUnits = bits.Ue() + 1;
    picture.heightMbs = bits.Bit() ? mapUnits : 2 * mapUnits;  // frames only, else field pairs
    return picture;
}

// Every reading of one set's payload against the limit.
bool PayloadBeyond(const uint8_t* payload, size_t size, const PictureLimit& limit, DeclaredPicture* beyond) {
    BitReader bits(payload, size);
    const HighFields high = HighFieldsOf(BitReader(payload, size).Bits(8));
    for (bool highFields : {false, true}) {
        if (high != HighFields::Either && highFields != (high == HighFields::Yes)) continue;
        std::optional<DeclaredPicture> picture = ReadPicture(bits, highFields);
        if (picture && !limit.Admits(*picture)) {
            *beyond = *picture;
            return true;
        }
    }
    return false;
}

struct PayloadEnd {
    size_t at;          // one past the payload's last byte
    bool atTwo = false;  // ended at 00 00 02
};

// The NAL unit's payload from `from` to the next 00 00 01, or to an 00 00 02
// when endAtTwo (libavcodec ends there only once it has met an emulation
// prevention byte), as it stands and with its emulation prevention bytes (the
// 03 of 00 00 03) taken out into `rbsp`.
PayloadEnd FindPayloadEnd(const uint8_t* unit, size_t length, size_t from, bool endAtTwo, std::vector<uint8_t>* rbsp) {
    rbsp->clear();
    size_t at = from;
    while (at < length) {
        if (at + 2 < length && unit[at] == 0 && unit[at + 1] == 0) {
            if (unit[at + 2] == 1) break;
            if (unit[at + 2] == 2 && endAtTwo) return {at, true};
            if (unit[at + 2] == 3) {
                rbsp->insert(rbsp->end(), {0, 0});
                at += 3;
                continue;
            }
        }
        rbsp->push_back(unit[at++]);
    }
    return {at};
}

}  // namespace

bool FindPictureBeyond(const uint8_t* unit, size_t length, const PictureLimit& limit, DeclaredPicture* beyond) {
    std::vector<uint8_t> rbsp;
    // Every 00 00 01 may begin a NAL unit: libavcodec starts one at each.
    for (size_t at = 0; at + 3 < length; ++at) {
        if (unit[at] != 0 || unit[at + 1] != 0 || unit[at + 2] != 1) continue;
        const size_t header = at + 3;
        if ((unit[header] & 0x1F) != kNalSequenceParameterSet) continue;
        for (bool endAtTwo : {true, false}) {
            const PayloadEnd end = FindPayloadEnd(unit, length, header + 1, endAtTwo, &rbsp);
            if (PayloadBeyond(rbsp.data(), rbsp.size(), limit, beyond) ||
                PayloadBeyond(unit + header + 1, end.at - header - 1, limit, beyond))
                return true;
            if (!end.atTwo) break;  // the same payload either way
        }
    }
    return false;
}
