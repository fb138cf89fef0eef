#include "libs/g7221c/lapped_transform.h"

#include "libs/g7221c/frame_format.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace g7221c {
namespace {

using Complex = std::complex<float>;

// The DCT-IV of N values is computed from one complex DFT of N/2 points,
// itself split into 5 interleaved DFTs of 64 points (N/2 = 5 * 64).
constexpr int kN = kFrameSamples;
constexpr int kHalf = kN / 2;
constexpr int kRadix = 5;
constexpr int kSub = kHalf / kRadix;
constexpr int kSubLog2 = 6;
static_assert(kSub == 1 << kSubLog2);

struct Tables {
    float window[kWindowSamples];
    Complex preTwiddle[kHalf];   // e^{i pi n / N}
    Complex postTwiddle[kHalf];  // sqrt(2/N) e^{i pi (k + 1/4) / N}
    Complex halfRoots[kHalf];    // e^{2 pi i t / (N/2)}
    Complex subRoots[kSub / 2];  // e^{2 pi i t / 64}
    int bitReversed[kSub];

    Tables() {
        const double pi = std::numbers::pi;
        for (int n = 0; n < kWindowSamples; ++n)
            window[n] = static_cast<float>(std::sin(pi * (n + 0.5) / kWindowSamples));
        const double scale = std::sqrt(2.0 / kN);
        for (int n = 0; n < kHalf; ++n) {
            preTwiddle[n] = std::polar(1.0f, static_cast<float>(pi * n / kN));
            postTwiddle[n] = std::polar(static_cast<float>(scale), static_cast<float>(pi * (n + 0.25) / kN));
            halfRoots[n] = std::polar(1.0f, static_cast<float>(2.0 * pi * n / kHalf));
        }
        for (int t = 0; t < kSub / 2; ++t)
            subRoots[t] = std::polar(1.0f, static_cast<float>(2.0 * pi * t / kSub));
        for (int i = 0; i < kSub; ++i) {
            int reversed = 0;
            for (int bit = 0; bit < kSubLog2; ++bit)
                if (i & (1 << bit)) reversed |= 1 << (kSubLog2 - 1 - bit);
            bitReversed[i] = reversed;
        }
    }
};

const Tables& GetTables() {
    static const Tables tables;
    return tables;
}

// In-place radix-2 DFT of 64 points with a positive exponent, input in
// bit-reversed order.
void Dft64(Complex* data, const Tables& tables) {
    for (int span = 1; span < kSub; span *= 2) {
        const int step = kSub / (2 * span);
        for (int start = 0; start < kSub; start += 2 * span) {
            for (int j = 0; j < span; ++j) {
                const Complex odd = data[start + span + j] * tables.subRoots[j * step];
                const Complex even = data[start + j];
                data[start + j] = even + odd;
                data[start + span + j] = even - odd;
            }
        }
    }
}

// out[k] = sum_n in[n] e^{2 pi i n k / (N/2)}.
void DftHalf(const Complex* in, Complex* out, const Tables& tables) {
    Complex sub[kRadix][kSub];
    for (int r = 0; r < kRadix; ++r) {
        for (int m = 0; m < kSub; ++m) sub[r][tables.bitReversed[m]] = in[kRadix * m + r];
        Dft64(sub[r], tables);
    }
    for (int k = 0; k < kHalf; ++k) {
        Complex sum = sub[0][k % kSub];
        for (int r = 1; r < kRadix; ++r) sum += tables.halfRoots[(r * k) % kHalf] * sub[r][k % kSub];
        out[k] = sum;
    }
}

}  // namespace

void DctIv(const float* input, float* output) {
    const Tables& tables = GetTables();
    Complex folded[kHalf];
    for (int n = 0; n < kHalf; ++n)
        folded[n] = Complex(input[2 * n], -input[kN - 1 - 2 * n]) * tables.preTwiddle[n];
    Complex spectrum[kHalf];
    DftHalf(folded, spectrum, tables);
    for (int k = 0; k < kHalf; ++k) {
        const Complex value = spectrum[k] * tables.postTwiddle[k];
        output[2 * k] = value.real();
        output[kN - 1 - 2 * k] = value.imag();
    }
}

void ForwardLappedTransform(const float* window, float* coefficients) {
    const Tables& tables = GetTables();
    constexpr int q = kN / 2;
    float x[kWindowSamples];
    for (int n = 0; n < kWindowSamples; ++n) x[n] = window[n] * tables.window[n];
    // Time-domain aliasing: quarters (a, b, c, d) fold to (-c_r - d, a - b_r).
    float folded[kN];
    for (int n = 0; n < q; ++n) {
        folded[n] = -x[kN + q - 1 - n] - x[kN + q + n];
        folded[q + n] = x[n] - x[kN - 1 - n];
    }
    DctIv(folded, coefficients);
}

void InverseLappedTransform(const float* coefficients, float* window) {
    const Tables& tables = GetTables();
    constexpr int q = kN / 2;
    float v[kN];
    DctIv(coefficients, v);
    for (int n = 0; n < q; ++n) {
        window[n] = v[q + n];
        window[q + n] = -v[kN - 1 - n];
        window[kN + n] = -v[q - 1 - n];
        window[kN + q + n] = -v[n];
    }
    for (int n = 0; n < kWindowSamples; ++n) window[n] *= tables.window[n];
}

}  // namespace g7221c
