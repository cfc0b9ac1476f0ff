// SPDX-License-Identifier: GPL-3.0-or-later
// The fold preparation (PrepareJob), written once for SSE2 and AVX2. Each of those kernel files
// includes this inside its anonymous namespace, after the kernels' Vec, zero(), add32(a, b) and
// sub32(a, b) and, for the same vectors as 32-bit lanes:
//   kLanes (32-bit lanes per Vec), load32(p), store32(p, v), loadReversed(p) (p[kLanes - 1]
//   first), broadcast(v), and32(a, b), shiftDigit(v) (arithmetic, by kDigitBits) and
//   spread(digits, even, odd) (a block's 16 digits, 16 / kLanes vectors in position order, into
//   its 8 entries of the even and of the odd segment: 32-bit lane m of the even entries pairs
//   positions 2m and 2m + 8, of the odd entries 2m + 1 and 2m + 9).
// No include guard: it is meant to be included once per kernel file.

constexpr int kBlockPositions = 16; // positions per block of the even/odd layout
constexpr int kBlockVecs = kBlockPositions / kLanes;

// Low digits in -1024..1023 and the high digits, (v - low) / 2048 exactly.
inline void split(Vec v, Vec& low, Vec& high) {
    const Vec half = broadcast(1 << (kDigitBits - 1));
    const Vec mask = broadcast((1 << kDigitBits) - 1);
    low = sub32(and32(add32(v, half), mask), half);
    high = shiftDigit(sub32(v, low));
}

inline void prepareFold(const PrepareJob& job) {
    std::int32_t* x = job.x;
    std::int32_t* b = job.b;
    const std::int32_t half = job.half;
    std::int32_t i = 0;
    for (; i + kLanes <= half; i += kLanes) {
        const Vec u = load32(x + i);
        const Vec w = load32(x + i + half);
        store32(b + i, sub32(u, w));
        store32(x + i, add32(u, w));
    }
    for (; i < half; ++i) {
        b[i] = x[i] - x[i + half];
        x[i] = x[i] + x[i + half];
    }
    for (int k = 0; k < kBlockPositions; k += kLanes)
        store32(b + half + k, zero());
    if (!job.data) return;

    // c(i) = b(i) - b(H - i), d(i) = b(i) + b(H - i); b(H) is 0. Position 0, the middle and the
    // positions past the last are set afterwards. The reversed loads reach down to
    // b(H - used + 1), which FastCorrelation.cpp checks is in b for every fold.
    alignas(32) std::int32_t c[kPrepareCapacity];
    alignas(32) std::int32_t d[kPrepareCapacity];
    const std::int32_t used = job.blocks * kBlockPositions;
    for (std::int32_t p = 0; p < used; p += kLanes) {
        const Vec u = load32(b + p);
        const Vec w = loadReversed(b + half - p - (kLanes - 1));
        store32(c + p, sub32(u, w));
        store32(d + p, add32(u, w));
    }
    c[0] = b[0];
    d[0] = 0;
    if (job.middle) c[job.middle] = d[job.middle] = b[job.middle];
    for (std::int32_t p = job.positions; p < used; ++p)
        c[p] = d[p] = 0;

    // Digit vectors in the order of FoldJob's data: c low, c high, d low, d high at E, then at O.
    const std::int32_t seg = job.segment;
    std::int16_t* data = job.data;
    for (std::int32_t s = 0; s < job.blocks; ++s) {
        Vec cLow[kBlockVecs], cHigh[kBlockVecs], dLow[kBlockVecs], dHigh[kBlockVecs];
        for (int h = 0; h < kBlockVecs; ++h) {
            split(load32(c + kBlockPositions * s + kLanes * h), cLow[h], cHigh[h]);
            split(load32(d + kBlockPositions * s + kLanes * h), dLow[h], dHigh[h]);
        }
        std::int16_t* at = data + kBlockPositions / 2 * s;
        spread(cLow, at, at + 4 * seg);
        spread(cHigh, at + seg, at + 5 * seg);
        spread(dLow, at + 2 * seg, at + 6 * seg);
        spread(dHigh, at + 3 * seg, at + 7 * seg);
    }
    const std::int32_t count = job.blocks * kBlockPositions / 2;
    for (int k = 0; k < 8; ++k) {
        for (std::int32_t e = count; e < seg; ++e)
            data[k * seg + e] = 0;
    }
}
