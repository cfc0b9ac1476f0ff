// SPDX-License-Identifier: GPL-3.0-or-later
// The fold kernels, written once for SSE2, AVX2 and AVX-512. Each kernel file includes this
// inside its anonymous namespace, after defining for its own vectors:
//   Vec, kWidth (16-bit entries per Vec), zero(), load(p), loadKept(p) (a load the compiler
//   must keep in a register rather than repeat), madd(acc, table, data),
//   add32(a, b), sub32(a, b), sumLanes(lo, hi) and altLanes(lo, hi) (all 32-bit lanes, or even
//   lanes minus odd lanes, widened to 64 bits with the digits combined) and put2(out, a, b)
//   (the totals of two such results into out[0], out[1]).
// No include guard: it is meant to be included once per kernel file.

// acc[r][2k] and acc[r][2k + 1] get, over the run's entries, the lane sums of table[r] against the
// low and high digit of data vector k, for rows r < R. Passes of four rows against one vector
// or two rows against two keep the accumulators in registers and cost six loads per eight
// products.
template <int R, int K>
inline void pass(const std::int16_t* const (&table)[R], const std::int16_t* const (&digits)[2 * K],
                 std::int32_t steps, Vec (*acc)[2 * K]) {
    Vec sum[R][2 * K];
    for (int r = 0; r < R; ++r)
        for (int k = 0; k < 2 * K; ++k)
            sum[r][k] = zero();
    for (std::int32_t s = 0; s < steps; ++s) {
        const std::int32_t e = s * kWidth;
        Vec d[2 * K];
        for (int k = 0; k < 2 * K; ++k)
            d[k] = loadKept(digits[k] + e);
        for (int r = 0; r < R; ++r) {
            const Vec t = loadKept(table[r] + e);
            for (int k = 0; k < 2 * K; ++k)
                sum[r][k] = madd(sum[r][k], t, d[k]);
        }
    }
    for (int r = 0; r < R; ++r)
        for (int k = 0; k < 2 * K; ++k)
            acc[r][k] = sum[r][k];
}

// Rows n .. n + R - 1 of the run, R <= 4. A row's segments: cosine and sine at the even
// positions, then at the odd ones. C(t) and S(t) are plain lane sums of cosine against c and
// sine against d; the mirror Q - t takes sine against c and cosine against d at the odd
// positions, minus the even positions' sine products, in alternating lane sums.
template <int R, bool rowOwn, bool mirror>
inline void foldRows(const FoldJob& job, std::int32_t n, std::int32_t steps) {
    const std::ptrdiff_t seg = job.segment;
    const std::int16_t* d = job.data;
    const std::int16_t* const cE[2] = {d, d + seg};
    const std::int16_t* const dE[2] = {d + 2 * seg, d + 3 * seg};
    const std::int16_t* const cO[2] = {d + 4 * seg, d + 5 * seg};
    const std::int16_t* const dO[2] = {d + 6 * seg, d + 7 * seg};
    const std::int16_t* const cdO[4] = {cO[0], cO[1], dO[0], dO[1]};
    const std::int16_t* cosE[R];
    const std::int16_t* sinE[R];
    const std::int16_t* cosO[R];
    const std::int16_t* sinO[R];
    for (int r = 0; r < R; ++r) {
        cosE[r] = job.rows + (n + r) * job.rowStride;
        sinE[r] = cosE[r] + seg;
        cosO[r] = cosE[r] + 2 * seg;
        sinO[r] = cosE[r] + 3 * seg;
    }
    const int outStride = (rowOwn ? 2 : 0) + (mirror ? 2 : 0);
    std::int64_t* out = job.out + n * outStride;

    Vec evenC[R][2]; // cosine against c
    Vec evenS[R][2]; // sine against d
    pass<R, 1>(cosE, cE, steps, evenC);
    pass<R, 1>(sinE, dE, steps, evenS);

    if constexpr (rowOwn && mirror) {
        Vec oddC[R][4]; // cosine against c, d
        Vec oddS[R][4]; // sine against c, d
        for (int r = 0; r < R; r += 2) {
            if (r + 1 < R) {
                const std::int16_t* const c2[2] = {cosO[r], cosO[r + 1]};
                const std::int16_t* const s2[2] = {sinO[r], sinO[r + 1]};
                pass<2, 2>(c2, cdO, steps, oddC + r);
                pass<2, 2>(s2, cdO, steps, oddS + r);
            } else {
                const std::int16_t* const c1[1] = {cosO[r]};
                const std::int16_t* const s1[1] = {sinO[r]};
                pass<1, 2>(c1, cdO, steps, oddC + r);
                pass<1, 2>(s1, cdO, steps, oddS + r);
            }
        }
        for (int r = 0; r < R; ++r) {
            put2(out + 4 * r,
                 sumLanes(add32(evenC[r][0], oddC[r][0]), add32(evenC[r][1], oddC[r][1])),
                 sumLanes(add32(evenS[r][0], oddS[r][2]), add32(evenS[r][1], oddS[r][3])));
            put2(out + 4 * r + 2,
                 altLanes(add32(evenC[r][0], oddS[r][0]), add32(evenC[r][1], oddS[r][1])),
                 altLanes(sub32(oddC[r][2], evenS[r][0]), sub32(oddC[r][3], evenS[r][1])));
        }
        return;
    }
    Vec forC[R][2];
    Vec forD[R][2];
    pass<R, 1>(mirror ? sinO : cosO, cO, steps, forC);
    pass<R, 1>(mirror ? cosO : sinO, dO, steps, forD);
    for (int r = 0; r < R; ++r) {
        if constexpr (mirror) {
            put2(out + 2 * r,
                 altLanes(add32(evenC[r][0], forC[r][0]), add32(evenC[r][1], forC[r][1])),
                 altLanes(sub32(forD[r][0], evenS[r][0]), sub32(forD[r][1], evenS[r][1])));
        } else {
            put2(out + 2 * r,
                 sumLanes(add32(evenC[r][0], forC[r][0]), add32(evenC[r][1], forC[r][1])),
                 sumLanes(add32(evenS[r][0], forD[r][0]), add32(evenS[r][1], forD[r][1])));
        }
    }
}

template <bool rowOwn, bool mirror> inline void foldRun(const FoldJob& job) {
    const std::int32_t steps = (job.count + kWidth - 1) / kWidth;
    std::int32_t n = 0;
    for (; n + 4 <= job.rowCount; n += 4)
        foldRows<4, rowOwn, mirror>(job, n, steps);
    switch (job.rowCount - n) {
    case 3:
        foldRows<3, rowOwn, mirror>(job, n, steps);
        break;
    case 2:
        foldRows<2, rowOwn, mirror>(job, n, steps);
        break;
    case 1:
        foldRows<1, rowOwn, mirror>(job, n, steps);
        break;
    default:
        break;
    }
}

// What each set's FoldBoth and FoldOne (FastCorrelationKernels.h) run.
inline void foldBoth(const FoldJob& job) {
    foldRun<true, true>(job);
}

inline void foldOne(const FoldJob& job, bool mirror) {
    if (mirror)
        foldRun<false, true>(job);
    else
        foldRun<true, false>(job);
}
