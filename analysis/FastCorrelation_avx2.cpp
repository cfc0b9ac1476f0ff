// The fold kernels on AVX2: 16 entries per step.
#include "analysis/FastCorrelationKernels.h"

#include <immintrin.h>

namespace {

using Vec = __m256i;
constexpr int kWidth = 16;

inline Vec zero() {
    return _mm256_setzero_si256();
}
inline Vec load(const std::int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
// The empty asm keeps the value in a register: left alone, GCC folds every use of a data vector
// back into a memory operand and the loop runs out of load slots.
inline Vec loadKept(const std::int16_t* p) {
    Vec v = load(p);
    __asm__ volatile("" : "+x"(v));
    return v;
}
inline Vec madd(Vec acc, Vec table, Vec data) {
    return _mm256_add_epi32(acc, _mm256_madd_epi16(table, data));
}
inline Vec add32(Vec a, Vec b) {
    return _mm256_add_epi32(a, b);
}
inline Vec sub32(Vec a, Vec b) {
    return _mm256_sub_epi32(a, b);
}

// Four 64-bit partial sums: all eight lanes of each digit, digits combined.
inline __m256i sumLanes(Vec lo, Vec hi) {
    const __m256i l = _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(lo)),
                                       _mm256_cvtepi32_epi64(_mm256_extracti128_si256(lo, 1)));
    const __m256i h = _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(hi)),
                                       _mm256_cvtepi32_epi64(_mm256_extracti128_si256(hi, 1)));
    return _mm256_add_epi64(l, _mm256_slli_epi64(h, kDigitBits));
}

// Likewise, even lanes minus odd lanes (vpmuldq by 1 sign-extends the even lanes).
inline __m256i altLanes(Vec lo, Vec hi) {
    const __m256i one = _mm256_set1_epi64x(1);
    const __m256i l = _mm256_sub_epi64(_mm256_mul_epi32(lo, one),
                                       _mm256_mul_epi32(_mm256_srli_epi64(lo, 32), one));
    const __m256i h = _mm256_sub_epi64(_mm256_mul_epi32(hi, one),
                                       _mm256_mul_epi32(_mm256_srli_epi64(hi, 32), one));
    return _mm256_add_epi64(l, _mm256_slli_epi64(h, kDigitBits));
}

inline void put2(std::int64_t* out, __m256i a, __m256i b) {
    const __m256i t = _mm256_add_epi64(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
}

#include "analysis/FastCorrelationKernelBody.h"

} // namespace

void FoldBothAvx2(const FoldJob& job) {
    foldRun(job, true, true);
}

void FoldOneAvx2(const FoldJob& job, bool mirror) {
    foldRun(job, !mirror, mirror);
}
