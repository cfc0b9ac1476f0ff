// The fold kernels on AVX2: 16 entries per step. The inner loops are written out in assembly:
// from intrinsics GCC copies every running sum through a scratch register after each add and
// loads the data vectors again for each use, which costs a third of the time.
#include "analysis/FastCorrelationKernels.h"

#include <immintrin.h>

namespace {

using Vec = __m256i;
constexpr int kWidth = 16;

// One product into a running sum: vpmaddwd adds the two 16 x 16-bit products of each 32-bit lane.
#define KVEL_MADD(sum, table, data)                                                                \
    "vpmaddwd %[" #data "], %[" #table "], %[p]\n\t"                                               \
    "vpaddd %[p], %[" #sum "], %[" #sum "]\n\t"

// Two rows at once, each with two segments against two data vectors apiece:
// s[0], s[1] = a0 x d0, d1; s[2], s[3] = b0 x d2, d3; s[4..7] likewise for a1, b1.
inline void sweepTwoRows(const std::int16_t* a0, const std::int16_t* b0, const std::int16_t* a1,
                         const std::int16_t* b1, const std::int16_t* const (&d)[4],
                         std::int32_t steps, Vec (&s)[8]) {
    Vec s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
    for (std::int32_t e = 0; e < steps * kWidth; e += kWidth) {
        Vec v0, v1, v2, v3, t, p;
        __asm__("vmovdqu %[m0], %[v0]\n\t"
                "vmovdqu %[m1], %[v1]\n\t"
                "vmovdqu %[ma0], %[t]\n\t"                //
                KVEL_MADD(s0, t, v0) KVEL_MADD(s1, t, v1) //
                "vmovdqu %[m2], %[v2]\n\t"
                "vmovdqu %[m3], %[v3]\n\t"
                "vmovdqu %[mb0], %[t]\n\t"                //
                KVEL_MADD(s2, t, v2) KVEL_MADD(s3, t, v3) //
                "vmovdqu %[ma1], %[t]\n\t"                //
                KVEL_MADD(s4, t, v0) KVEL_MADD(s5, t, v1) //
                "vmovdqu %[mb1], %[t]\n\t"                //
                KVEL_MADD(s6, t, v2) KVEL_MADD(s7, t, v3)
                : [s0] "+x"(s0), [s1] "+x"(s1), [s2] "+x"(s2), [s3] "+x"(s3), [s4] "+x"(s4),
                  [s5] "+x"(s5), [s6] "+x"(s6), [s7] "+x"(s7), [v0] "=&x"(v0), [v1] "=&x"(v1),
                  [v2] "=&x"(v2), [v3] "=&x"(v3), [t] "=&x"(t), [p] "=&x"(p)
                : [m0] "m"(*reinterpret_cast<const Vec*>(d[0] + e)),
                  [m1] "m"(*reinterpret_cast<const Vec*>(d[1] + e)),
                  [m2] "m"(*reinterpret_cast<const Vec*>(d[2] + e)),
                  [m3] "m"(*reinterpret_cast<const Vec*>(d[3] + e)),
                  [ma0] "m"(*reinterpret_cast<const Vec*>(a0 + e)),
                  [mb0] "m"(*reinterpret_cast<const Vec*>(b0 + e)),
                  [ma1] "m"(*reinterpret_cast<const Vec*>(a1 + e)),
                  [mb1] "m"(*reinterpret_cast<const Vec*>(b1 + e)));
    }
    s[0] = s0, s[1] = s1, s[2] = s2, s[3] = s3, s[4] = s4, s[5] = s5, s[6] = s6, s[7] = s7;
}

// One row's two segments against the same four data vectors: s[0..3] = a x d0..d3,
// s[4..7] = b x d0..d3.
inline void sweepOneRow(const std::int16_t* a, const std::int16_t* b,
                        const std::int16_t* const (&d)[4], std::int32_t steps, Vec (&s)[8]) {
    Vec s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
    for (std::int32_t e = 0; e < steps * kWidth; e += kWidth) {
        Vec v0, v1, v2, v3, t, p;
        __asm__("vmovdqu %[m0], %[v0]\n\t"
                "vmovdqu %[m1], %[v1]\n\t"
                "vmovdqu %[ma], %[t]\n\t"                 //
                KVEL_MADD(s0, t, v0) KVEL_MADD(s1, t, v1) //
                "vmovdqu %[m2], %[v2]\n\t"
                "vmovdqu %[m3], %[v3]\n\t"                //
                KVEL_MADD(s2, t, v2) KVEL_MADD(s3, t, v3) //
                "vmovdqu %[mb], %[t]\n\t"                 //
                KVEL_MADD(s4, t, v0) KVEL_MADD(s5, t, v1) KVEL_MADD(s6, t, v2) KVEL_MADD(s7, t, v3)
                : [s0] "+x"(s0), [s1] "+x"(s1), [s2] "+x"(s2), [s3] "+x"(s3), [s4] "+x"(s4),
                  [s5] "+x"(s5), [s6] "+x"(s6), [s7] "+x"(s7), [v0] "=&x"(v0), [v1] "=&x"(v1),
                  [v2] "=&x"(v2), [v3] "=&x"(v3), [t] "=&x"(t), [p] "=&x"(p)
                : [m0] "m"(*reinterpret_cast<const Vec*>(d[0] + e)),
                  [m1] "m"(*reinterpret_cast<const Vec*>(d[1] + e)),
                  [m2] "m"(*reinterpret_cast<const Vec*>(d[2] + e)),
                  [m3] "m"(*reinterpret_cast<const Vec*>(d[3] + e)),
                  [ma] "m"(*reinterpret_cast<const Vec*>(a + e)),
                  [mb] "m"(*reinterpret_cast<const Vec*>(b + e)));
    }
    s[0] = s0, s[1] = s1, s[2] = s2, s[3] = s3, s[4] = s4, s[5] = s5, s[6] = s6, s[7] = s7;
}

#undef KVEL_MADD

Vec add32(Vec a, Vec b) {
    return _mm256_add_epi32(a, b);
}
Vec sub32(Vec a, Vec b) {
    return _mm256_sub_epi32(a, b);
}

// Four 64-bit partial sums: all eight lanes of each digit, digits combined.
__m256i sumLanes(Vec lo, Vec hi) {
    const __m256i l = _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(lo)),
                                       _mm256_cvtepi32_epi64(_mm256_extracti128_si256(lo, 1)));
    const __m256i h = _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(hi)),
                                       _mm256_cvtepi32_epi64(_mm256_extracti128_si256(hi, 1)));
    return _mm256_add_epi64(l, _mm256_slli_epi64(h, kDigitBits));
}

// Likewise, even lanes minus odd lanes (vpmuldq by 1 sign-extends the even lanes).
__m256i altLanes(Vec lo, Vec hi) {
    const __m256i one = _mm256_set1_epi64x(1);
    const __m256i l = _mm256_sub_epi64(_mm256_mul_epi32(lo, one),
                                       _mm256_mul_epi32(_mm256_srli_epi64(lo, 32), one));
    const __m256i h = _mm256_sub_epi64(_mm256_mul_epi32(hi, one),
                                       _mm256_mul_epi32(_mm256_srli_epi64(hi, 32), one));
    return _mm256_add_epi64(l, _mm256_slli_epi64(h, kDigitBits));
}

void put2(std::int64_t* out, __m256i a, __m256i b) {
    const __m256i t = _mm256_add_epi64(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
}

// The four totals of a row, out[0..3] = C(t), S(t), C(u), S(u), from the low and high digit
// sums of each: the first two summed over all lanes, the last two even lanes minus odd lanes.
// A lane gathers at most 4 * 13 products of the low digit (FastCorrelation.cpp), so the sum of
// two lanes still fits 32 bits; wider sums are formed in 64 bits.
void putRow(std::int64_t* out, Vec ctLo, Vec ctHi, Vec stLo, Vec stHi, Vec cuLo, Vec cuHi, Vec suLo,
            Vec suHi) {
    const Vec alternate = _mm256_setr_epi32(1, -1, 1, -1, 1, -1, 1, -1);
    cuLo = _mm256_sign_epi32(cuLo, alternate);
    cuHi = _mm256_sign_epi32(cuHi, alternate);
    suLo = _mm256_sign_epi32(suLo, alternate);
    suHi = _mm256_sign_epi32(suHi, alternate);
    // Lanes of ctLo and cuLo pairwise, then of stLo and suLo: C(t), C(u) and S(t), S(u) halves.
    const Vec p = _mm256_hadd_epi32(ctLo, cuLo);
    const Vec q = _mm256_hadd_epi32(stLo, suLo);
    const Vec ph = _mm256_hadd_epi32(ctHi, cuHi);
    const Vec qh = _mm256_hadd_epi32(stHi, suHi);
    auto widen = [](Vec v) {
        return _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(v)),
                                _mm256_cvtepi32_epi64(_mm256_extracti128_si256(v, 1)));
    };
    const Vec p64 = _mm256_add_epi64(widen(p), _mm256_slli_epi64(widen(ph), kDigitBits));
    const Vec q64 = _mm256_add_epi64(widen(q), _mm256_slli_epi64(widen(qh), kDigitBits));
    const Vec t =
        _mm256_add_epi64(_mm256_unpacklo_epi64(p64, q64), _mm256_unpackhi_epi64(p64, q64));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), t);
}

// The segments of row n (FastCorrelationKernels.h): cosine and sine at E, then at O.
struct Row {
    const std::int16_t* cosE;
    const std::int16_t* sinE;
    const std::int16_t* cosO;
    const std::int16_t* sinO;
};

Row rowAt(const FoldJob& job, std::int32_t n) {
    const std::int16_t* r = job.rows + n * job.rowStride;
    return {r, r + job.segment, r + 2 * job.segment, r + 3 * job.segment};
}

// The data vectors: c low, c high, d low, d high at E, then at O.
struct Data {
    const std::int16_t* const even[4];
    const std::int16_t* const odd[4];
};

Data dataOf(const FoldJob& job) {
    const std::int16_t* d = job.data;
    const std::ptrdiff_t seg = job.segment;
    return {{d, d + seg, d + 2 * seg, d + 3 * seg},
            {d + 4 * seg, d + 5 * seg, d + 6 * seg, d + 7 * seg}};
}

// The even positions of rows n and n + 1 (n + 1 may repeat n): cosine against c, sine against d.
void evenSweep(const FoldJob& job, const Data& data, std::int32_t n, std::int32_t m,
               std::int32_t steps, Vec (&s)[8]) {
    const Row a = rowAt(job, n);
    const Row b = rowAt(job, m);
    sweepTwoRows(a.cosE, a.sinE, b.cosE, b.sinE, data.even, steps, s);
}

} // namespace

void FoldBothAvx2(const FoldJob& job) {
    const std::int32_t steps = (job.count + kWidth - 1) / kWidth;
    const Data data = dataOf(job);
    for (std::int32_t n = 0; n < job.rowCount; n += 2) {
        const bool pair = n + 1 < job.rowCount;
        Vec even[8]; // per row: cosine x c low, high; sine x d low, high
        evenSweep(job, data, n, pair ? n + 1 : n, steps, even);
        for (std::int32_t r = 0; r < (pair ? 2 : 1); ++r) {
            const Row row = rowAt(job, n + r);
            Vec odd[8]; // cosine x c low, high, d low, high; then sine x the same
            sweepOneRow(row.cosO, row.sinO, data.odd, steps, odd);
            const Vec* e = even + 4 * r;
            std::int64_t* out = job.out + 4 * (n + r);
            putRow(out, add32(e[0], odd[0]), add32(e[1], odd[1]), add32(e[2], odd[6]),
                   add32(e[3], odd[7]), add32(e[0], odd[4]), add32(e[1], odd[5]),
                   sub32(odd[2], e[2]), sub32(odd[3], e[3]));
        }
    }
}

void FoldOneAvx2(const FoldJob& job, bool mirror) {
    const std::int32_t steps = (job.count + kWidth - 1) / kWidth;
    const Data data = dataOf(job);
    for (std::int32_t n = 0; n < job.rowCount; n += 2) {
        const bool pair = n + 1 < job.rowCount;
        const std::int32_t m = pair ? n + 1 : n;
        Vec even[8];
        evenSweep(job, data, n, m, steps, even);
        // The odd positions: the row's own t takes cosine against c and sine against d, the
        // mirror sine against c and cosine against d.
        const Row a = rowAt(job, n);
        const Row b = rowAt(job, m);
        Vec odd[8];
        if (mirror)
            sweepTwoRows(a.sinO, a.cosO, b.sinO, b.cosO, data.odd, steps, odd);
        else
            sweepTwoRows(a.cosO, a.sinO, b.cosO, b.sinO, data.odd, steps, odd);
        for (std::int32_t r = 0; r < (pair ? 2 : 1); ++r) {
            const Vec* e = even + 4 * r;
            const Vec* o = odd + 4 * r;
            std::int64_t* out = job.out + 2 * (n + r);
            if (mirror) {
                put2(out, altLanes(add32(e[0], o[0]), add32(e[1], o[1])),
                     altLanes(sub32(o[2], e[2]), sub32(o[3], e[3])));
            } else {
                put2(out, sumLanes(add32(e[0], o[0]), add32(e[1], o[1])),
                     sumLanes(add32(e[2], o[2]), add32(e[3], o[3])));
            }
        }
    }
}

namespace {

inline Vec zero() {
    return _mm256_setzero_si256();
}

constexpr int kLanes = 8;

inline Vec load32(const std::int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void store32(std::int32_t* p, Vec v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
inline Vec loadReversed(const std::int32_t* p) {
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    return _mm256_permutevar8x32_epi32(load32(p), reverse);
}
inline Vec broadcast(std::int32_t v) {
    return _mm256_set1_epi32(v);
}
inline Vec and32(Vec a, Vec b) {
    return _mm256_and_si256(a, b);
}
inline Vec shiftDigit(Vec v) {
    return _mm256_srai_epi32(v, kDigitBits);
}

// 32-bit lane m pairs the low halves of positions m and m + 8; the lanes then go in the order
// 0, 2, 4, 6 (even positions), 1, 3, 5, 7 (odd ones).
inline void spread(const Vec (&digits)[2], std::int16_t* even, std::int16_t* odd) {
    const __m256i pairs = _mm256_blend_epi16(digits[0], _mm256_slli_epi32(digits[1], 16), 0xAA);
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i v = _mm256_permutevar8x32_epi32(pairs, order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(even), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(odd), _mm256_extracti128_si256(v, 1));
}

#include "analysis/FastCorrelationPrepareBody.h"

} // namespace

void PrepareFoldAvx2(const PrepareJob& job) {
    prepareFold(job);
}

void WindowSplitAvx2(const std::int16_t* samples, const double* high, const double* low,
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
                windowed[i + k] = WindowExtended(samples[i + k], weight[i + k]);
    }
    WindowSplitScalar(samples, high, low, weight, i, length, windowed);
}
