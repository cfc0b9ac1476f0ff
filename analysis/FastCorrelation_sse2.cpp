// SPDX-License-Identifier: GPL-3.0-or-later
// The fold kernels and the fold preparation on SSE2, the x86-64 baseline: 8 entries per step.
#include "analysis/FastCorrelationKernels.h"

#include <emmintrin.h>

namespace kvel {

namespace {

using Vec = __m128i;
constexpr int kWidth = 8;

inline Vec zero() {
    return _mm_setzero_si128();
}
inline Vec load(const std::int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
// The empty asm keeps the value in a register: left alone, GCC folds every use of a data vector
// back into a memory operand and the loop runs out of load slots.
inline Vec loadKept(const std::int16_t* p) {
    Vec v = load(p);
    __asm__ volatile("" : "+x"(v));
    return v;
}
inline Vec madd(Vec acc, Vec table, Vec data) {
    return _mm_add_epi32(acc, _mm_madd_epi16(table, data));
}
inline Vec add32(Vec a, Vec b) {
    return _mm_add_epi32(a, b);
}
inline Vec sub32(Vec a, Vec b) {
    return _mm_sub_epi32(a, b);
}

// All four 32-bit lanes sign-extended and added pairwise: two 64-bit partial sums.
inline __m128i widenAll(Vec v) {
    const __m128i sign = _mm_srai_epi32(v, 31);
    return _mm_add_epi64(_mm_unpacklo_epi32(v, sign), _mm_unpackhi_epi32(v, sign));
}

// Lanes 0 and 2 minus lanes 1 and 3, sign-extended: two 64-bit partial sums.
inline __m128i widenAlternating(Vec v) {
    const __m128i w = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0)); // lanes 0, 2, 1, 3
    const __m128i sign = _mm_srai_epi32(w, 31);
    return _mm_sub_epi64(_mm_unpacklo_epi32(w, sign), _mm_unpackhi_epi32(w, sign));
}

inline __m128i sumLanes(Vec lo, Vec hi) {
    return _mm_add_epi64(widenAll(lo), _mm_slli_epi64(widenAll(hi), kDigitBits));
}

inline __m128i altLanes(Vec lo, Vec hi) {
    return _mm_add_epi64(widenAlternating(lo), _mm_slli_epi64(widenAlternating(hi), kDigitBits));
}

inline void put2(std::int64_t* out, __m128i a, __m128i b) {
    const __m128i s = _mm_add_epi64(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
}

#include "analysis/FastCorrelationKernelBody.h"

constexpr int kLanes = 4;

inline Vec load32(const std::int32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store32(std::int32_t* p, Vec v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline Vec loadReversed(const std::int32_t* p) {
    return _mm_shuffle_epi32(load32(p), _MM_SHUFFLE(0, 1, 2, 3));
}
inline Vec broadcast(std::int32_t v) {
    return _mm_set1_epi32(v);
}
inline Vec and32(Vec a, Vec b) {
    return _mm_and_si128(a, b);
}
inline Vec shiftDigit(Vec v) {
    return _mm_srai_epi32(v, kDigitBits);
}

// The 16 digits fit 16 bits, so packing them with saturation keeps them whole; then each 32-bit
// lane m takes positions 2m and 2m + 8, or 2m + 1 and 2m + 9.
inline void spread(const Vec (&digits)[4], std::int16_t* even, std::int16_t* odd) {
    const __m128i low = _mm_set1_epi32(0xFFFF);
    const __m128i v = _mm_packs_epi32(digits[0], digits[1]);
    const __m128i w = _mm_packs_epi32(digits[2], digits[3]);
    const __m128i e = _mm_or_si128(_mm_and_si128(v, low), _mm_slli_epi32(w, 16));
    const __m128i o = _mm_or_si128(_mm_srli_epi32(v, 16), _mm_andnot_si128(low, w));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(even), e);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(odd), o);
}

#include "analysis/FastCorrelationPrepareBody.h"

} // namespace

void prepareFoldSse2(const PrepareJob& job) {
    prepareFold(job);
}

void foldBothSse2(const FoldJob& job) {
    foldBoth(job);
}

void foldOneSse2(const FoldJob& job, bool mirror) {
    foldOne(job, mirror);
}

void windowSplitSse2(const std::int16_t* samples, const double* high, const double* low,
                     const long double* weight, std::int32_t length, std::int32_t* windowed) {
    const __m128d shift = _mm_set1_pd(0x1.8p52);
    const __m128d settled = _mm_set1_pd(0.5 - 0x1p-30);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    // Two samples (sign-extended, in the low lanes of s32): rounded products, unsettled bits.
    auto two = [&](__m128i s32, std::int32_t at, __m128i& rounded) {
        const __m128d x = _mm_cvtepi32_pd(s32);
        const __m128d a = _mm_mul_pd(x, _mm_loadu_pd(high + at));
        const __m128d r = _mm_sub_pd(_mm_add_pd(a, shift), shift);
        const __m128d delta = _mm_add_pd(_mm_sub_pd(a, r), _mm_mul_pd(x, _mm_loadu_pd(low + at)));
        rounded = _mm_cvtpd_epi32(r);
        return _mm_movemask_pd(_mm_cmpnlt_pd(_mm_and_pd(delta, magnitude), settled));
    };
    std::int32_t i = 0;
    for (; i + 4 <= length; i += 4) {
        const __m128i s16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + i));
        const __m128i s32 = _mm_srai_epi32(_mm_unpacklo_epi16(s16, s16), 16);
        __m128i first, second;
        const int unsettled = two(s32, i, first) | two(_mm_srli_si128(s32, 8), i + 2, second) << 2;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(windowed + i),
                         _mm_unpacklo_epi64(first, second));
        if (unsettled == 0) continue;
        for (int k = 0; k < 4; ++k)
            if (unsettled & (1 << k))
                windowed[i + k] = windowExtended(samples[i + k], weight[i + k]);
    }
    windowSplitScalar(samples, high, low, weight, i, length, windowed);
}

} // namespace kvel
