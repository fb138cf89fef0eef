// Bit packing into 16-bit words, most significant bit first.
#pragma once

#include <cstdint>

namespace g7221c {

class BitWriter {
public:
    // Clears wordCount words and writes from their first bit.
    BitWriter(uint16_t* words, int wordCount);
    // Writes the low `bits` bits of value (bits at most 32); bits beyond the
    // end of the words are dropped.
    void Write(uint32_t value, int bits);
    int BitsLeft() const { return capacity_ - position_; }

private:
    uint16_t* words_;
    int capacity_;
    int position_ = 0;
};

class BitReader {
public:
    BitReader(const uint16_t* words, int wordCount);
    // Reads `bits` bits (at most 32); bits beyond the end read as 0.
    uint32_t Read(int bits);
    int BitsLeft() const { return capacity_ - position_; }

private:
    const uint16_t* words_;
    int capacity_;
    int position_ = 0;
};

}  // namespace g7221c
