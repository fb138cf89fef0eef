// The 16/32-bit saturating integer operations the codec is defined in: every
// bit of its output depends on them, so each one clamps or wraps exactly so.
#pragma once

#include <algorithm>
#include <cstdint>

namespace g7221c::fx {

constexpr int16_t Sat16(int64_t x) { return int16_t(std::clamp<int64_t>(x, INT16_MIN, INT16_MAX)); }
constexpr int32_t Sat32(int64_t x) { return int32_t(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)); }

constexpr int16_t Add(int16_t a, int16_t b) { return Sat16(int32_t(a) + b); }
constexpr int16_t Neg(int16_t a) { return Sat16(-int32_t(a)); }
constexpr int16_t Abs(int16_t a) { return Sat16(a < 0 ? -int32_t(a) : a); }
constexpr int32_t LAdd(int32_t a, int32_t b) { return Sat32(int64_t(a) + b); }

// 2ab, as a Q15 x Q15 product in Q31.
constexpr int32_t FMul(int16_t a, int16_t b) { return Sat32(2 * int64_t(a) * b); }
constexpr int32_t FMac(int32_t acc, int16_t a, int16_t b) { return LAdd(acc, FMul(a, b)); }

// The upper half of x after rounding.
constexpr int16_t Round(int32_t x) { return int16_t(LAdd(x, 32768) >> 16); }

// a * 2^n, saturated; a negative n shifts right.
constexpr int16_t Shl16(int16_t a, int n) {
    if (n < 0) return int16_t(a >> (-n > 15 ? 15 : -n));
    return Sat16(int64_t(a) << (n > 16 ? 16 : n));
}
constexpr int32_t Shl32(int32_t x, int n) {
    if (n < 0) return x >> (-n > 31 ? 31 : -n);
    return Sat32(int64_t(x) << (n > 32 ? 32 : n));
}

constexpr int16_t MulQ15(int16_t a, int16_t b) { return Sat16((int32_t(a) * b) >> 15); }

// The low 16 bits of x read as a signed value.
constexpr int16_t Wrap16(int32_t x) { return int16_t(uint16_t(uint32_t(x))); }

// Left shifts that bring a positive a into [16384, 32767]; 0 for 0.
constexpr int Norm16(int16_t a) {
    if (a <= 0) return 0;
    int shifts = 0;
    while (a < 16384) a = int16_t(a << 1), ++shifts;
    return shifts;
}

}  // namespace g7221c::fx
