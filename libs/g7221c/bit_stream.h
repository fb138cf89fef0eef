// Frame bits in 16-bit words, most significant bit of word 0 first.
#pragma once

#include <cstdint>

namespace g7221c {

class BitWriter {
public:
    // Clears wordCount words and writes from their first bit.
    BitWriter(uint16_t* words, int wordCount);
    // Writes the low `bits` bits of value (bits at most 32); bits beyond the
    // end of the frame are dropped.
    void Write(uint32_t value, int bits);
    // Sets every bit not yet written.
    void FillWithOnes();

private:
    uint16_t* words_;
    int capacity_;
    int position_ = 0;
};

class BitReader {
public:
    BitReader(const uint16_t* words, int wordCount);
    // Reads `bits` bits (at most 32); bits beyond the end read as 1, as the
    // fill of a frame does.
    uint32_t Read(int bits);
    int Bit() { return int(Read(1)); }

private:
    const uint16_t* words_;
    int capacity_;
    int position_ = 0;
};

}  // namespace g7221c
