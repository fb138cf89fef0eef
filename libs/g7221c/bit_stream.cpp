/*
 * Packs values into 16-bit words and unpacks them, highest bit first, with one running bit
 * position per object.
 */
#include "libs/g7221c/bit_stream.h"

#include "libs/g7221c/frame_format.h"

namespace g7221c {

BitWriter::BitWriter(uint16_t* words, int wordCount) : words_(words), capacity_(wordCount * kBitsPerWord) {
    // Write only sets bits, so the words must start at zero.
    for (int i = 0; i < wordCount; ++i) words_[i] = 0;
}

void BitWriter::Write(uint32_t value, int bits) {
    for (int bit = bits - 1; bit >= 0 && position_ < capacity_; --bit, ++position_) {
        if ((value >> bit) & 1u)
            words_[position_ / kBitsPerWord] |= uint16_t(0x8000u >> (position_ % kBitsPerWord));
    }
}

void BitWriter::FillWithOnes() {
    while (position_ < capacity_) Write(1, 1);
}

BitReader::BitReader(const uint16_t* words, int wordCount) : words_(words), capacity_(wordCount * kBitsPerWord) {}

uint32_t BitReader::Read(int bits) {
    uint32_t value = 0;
    for (int bit = 0; bit < bits; ++bit) {
        uint32_t next = 1;
        if (position_ < capacity_) {
            // Position 17 is the second bit from the top of word 1, hence a shift by 14.
            next = (words_[position_ / kBitsPerWord] >> (kBitsPerWord - 1 - position_ % kBitsPerWord)) & 1u;
            ++position_;
        }
        // Past the end the position stays put while ones are still shifted in, so the result has
        // its full width.
        value = (value << 1) | next;
    }
    return value;
}

}  // namespace g7221c
