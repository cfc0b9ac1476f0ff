// SPDX-License-Identifier: GPL-3.0-or-later
// The fold kernels on AVX-512 (F and BW): 32 entries per step.
#include "analysis/FastCorrelationKernels.h"

// GCC 12 flags its own _mm512_undefined_* placeholders as (maybe) uninitialized once inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace kvel {

namespace {

using Vec = __m512i;
constexpr int kWidth = 32;

inline Vec zero() {
    return _mm512_setzero_si512();
}
inline Vec load(const std::int16_t* p) {
    return _mm512_loadu_si512(p);
}
// The empty asm keeps the value in a register: left alone, GCC folds every use of a data vector
// back into a memory operand and the loop runs out of load slots.
inline Vec loadKept(const std::int16_t* p) {
    Vec v = load(p);
    __asm__ volatile("" : "+v"(v));
    return v;
}
inline Vec madd(Vec acc, Vec table, Vec data) {
    return _mm512_add_epi32(acc, _mm512_madd_epi16(table, data));
}
inline Vec add32(Vec a, Vec b) {
    return _mm512_add_epi32(a, b);
}
inline Vec sub32(Vec a, Vec b) {
    return _mm512_sub_epi32(a, b);
}

// Eight 64-bit partial sums: all sixteen lanes of each digit, digits combined.
inline __m512i sumLanes(Vec lo, Vec hi) {
    const __m512i l = _mm512_add_epi64(_mm512_cvtepi32_epi64(_mm512_castsi512_si256(lo)),
                                       _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(lo, 1)));
    const __m512i h = _mm512_add_epi64(_mm512_cvtepi32_epi64(_mm512_castsi512_si256(hi)),
                                       _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(hi, 1)));
    return _mm512_add_epi64(l, _mm512_slli_epi64(h, kDigitBits));
}

// Likewise, even lanes minus odd lanes (vpmuldq by 1 sign-extends the even lanes).
inline __m512i altLanes(Vec lo, Vec hi) {
    const __m512i one = _mm512_set1_epi64(1);
    const __m512i l = _mm512_sub_epi64(_mm512_mul_epi32(lo, one),
                                       _mm512_mul_epi32(_mm512_srli_epi64(lo, 32), one));
    const __m512i h = _mm512_sub_epi64(_mm512_mul_epi32(hi, one),
                                       _mm512_mul_epi32(_mm512_srli_epi64(hi, 32), one));
    return _mm512_add_epi64(l, _mm512_slli_epi64(h, kDigitBits));
}

inline void put2(std::int64_t* out, __m512i a, __m512i b) {
    out[0] = _mm512_reduce_add_epi64(a);
    out[1] = _mm512_reduce_add_epi64(b);
}

#include "analysis/FastCorrelationKernelBody.h"

} // namespace

void foldBothAvx512(const FoldJob& job) {
    foldBoth(job);
}

void foldOneAvx512(const FoldJob& job, bool mirror) {
    foldOne(job, mirror);
}

} // namespace kvel
