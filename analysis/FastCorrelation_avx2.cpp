// SPDX-License-Identifier: GPL-3.0-or-later
// The fold kernels and the fold preparation on AVX2: 16 entries per step.
#include "analysis/FastCorrelationKernels.h"

#include <immintrin.h>

namespace kvel {

namespace {

// Eight 32-bit lanes as GCC's own vector type: with __m256i, whose lanes are 64 bits, GCC copies
// every running sum to another register after each add.
using Vec = std::int32_t __attribute__((vector_size(32)));
constexpr int kWidth = 16;

inline __m256i raw(Vec v) {
    return reinterpret_cast<__m256i>(v);
}
inline Vec lanes(__m256i v) {
    return reinterpret_cast<Vec>(v);
}

inline Vec zero() {
    return Vec{};
}
inline Vec load(const std::int16_t* p) {
    return lanes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
// The empty asm keeps the value in a register: left alone, GCC folds every use of a data vector
// back into a memory operand and the loop runs out of load slots.
inline Vec loadKept(const std::int16_t* p) {
    Vec v = load(p);
    __asm__ volatile("" : "+x"(v));
    return v;
}
inline Vec madd(Vec acc, Vec table, Vec data) {
    return acc + lanes(_mm256_madd_epi16(raw(table), raw(data)));
}
inline Vec add32(Vec a, Vec b) {
    return a + b;
}
inline Vec sub32(Vec a, Vec b) {
    return a - b;
}

// Four 64-bit partial sums: all eight lanes of each digit, digits combined.
inline __m256i sumLanes(Vec lo, Vec hi) {
    const __m256i l = _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(raw(lo))),
                                       _mm256_cvtepi32_epi64(_mm256_extracti128_si256(raw(lo), 1)));
    const __m256i h = _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(raw(hi))),
                                       _mm256_cvtepi32_epi64(_mm256_extracti128_si256(raw(hi), 1)));
    return _mm256_add_epi64(l, _mm256_slli_epi64(h, kDigitBits));
}

// Likewise, even lanes minus odd lanes (vpmuldq by 1 sign-extends the even lanes).
inline __m256i altLanes(Vec lo, Vec hi) {
    const __m256i one = _mm256_set1_epi64x(1);
    const __m256i l = _mm256_sub_epi64(_mm256_mul_epi32(raw(lo), one),
                                       _mm256_mul_epi32(_mm256_srli_epi64(raw(lo), 32), one));
    const __m256i h = _mm256_sub_epi64(_mm256_mul_epi32(raw(hi), one),
                                       _mm256_mul_epi32(_mm256_srli_epi64(raw(hi), 32), one));
    return _mm256_add_epi64(l, _mm256_slli_epi64(h, kDigitBits));
}

inline void put2(std::int64_t* out, __m256i a, __m256i b) {
    const __m256i t = _mm256_add_epi64(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
}

#include "analysis/FastCorrelationKernelBody.h"

constexpr int kLanes = 8;

inline Vec load32(const std::int32_t* p) {
    return lanes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
inline void store32(std::int32_t* p, Vec v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), raw(v));
}
inline Vec loadReversed(const std::int32_t* p) {
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    return lanes(_mm256_permutevar8x32_epi32(raw(load32(p)), reverse));
}
inline Vec broadcast(std::int32_t v) {
    return Vec{} + v;
}
inline Vec and32(Vec a, Vec b) {
    return a & b;
}
inline Vec shiftDigit(Vec v) {
    return v >> kDigitBits;
}

// 32-bit lane m pairs the low halves of positions m and m + 8; the lanes then go in the order
// 0, 2, 4, 6 (even positions), 1, 3, 5, 7 (odd ones).
inline void spread(const Vec (&digits)[2], std::int16_t* even, std::int16_t* odd) {
    const __m256i pairs =
        _mm256_blend_epi16(raw(digits[0]), _mm256_slli_epi32(raw(digits[1]), 16), 0xAA);
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i v = _mm256_permutevar8x32_epi32(pairs, order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(even), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(odd), _mm256_extracti128_si256(v, 1));
}

#include "analysis/FastCorrelationPrepareBody.h"

} // namespace

void foldBothAvx2(const FoldJob& job) {
    foldBoth(job);
}

void foldOneAvx2(const FoldJob& job, bool mirror) {
    foldOne(job, mirror);
}

void prepareFoldAvx2(const PrepareJob& job) {
    prepareFold(job);
}

void windowSplitAvx2(const std::int16_t* samples, const double* high, const double* low,
                     const long double* weight, std::int32_t length, std::int32_t* windowed) {
    const __m256d shift = _mm256_set1_pd(0x1.8p52);
    const __m256d settled = _mm256_set1_pd(0.5 - 0x1p-30);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    // Four samples: their rounded products stored, a bit set for each one not settled.
    auto four = [&](std::int32_t at) {
        const __m128i s16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + at));
        const __m256d x = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(s16));
        const __m256d a = _mm256_mul_pd(x, _mm256_loadu_pd(high + at));
        const __m256d r = _mm256_sub_pd(_mm256_add_pd(a, shift), shift);
        const __m256d delta =
            _mm256_add_pd(_mm256_sub_pd(a, r), _mm256_mul_pd(x, _mm256_loadu_pd(low + at)));
        const __m256d open = _mm256_cmp_pd(_mm256_and_pd(delta, magnitude), settled, _CMP_NLT_UQ);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(windowed + at), _mm256_cvtpd_epi32(r));
        return _mm256_movemask_pd(open);
    };
    std::int32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const int unsettled = four(i) | four(i + 4) << 4;
        if (unsettled == 0) continue;
        for (int k = 0; k < 8; ++k)
            if (unsettled & (1 << k))
                windowed[i + k] = windowExtended(samples[i + k], weight[i + k]);
    }
    windowSplitScalar(samples, high, low, weight, i, length, windowed);
}

} // namespace kvel
