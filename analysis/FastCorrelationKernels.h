// SPDX-License-Identifier: GPL-3.0-or-later
// The inner loops of the fast correlation, once per instruction set. Each set's kernels live in
// a file of their own built with that set's compiler flags; keep this header free of anything
// inline so that no code built for a wider set can leak into the others at link time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvel {

// A fold's products for a run of table rows (FastCorrelation.cpp explains the layout).
// A row is four segments of `segment` entries: cosine and sine at the even positions (E),
// cosine and sine at the odd positions (O). `data` holds eight digit vectors of `segment`
// entries: c low, c high, d low, d high at E, then the same four at O. Entries from `count`
// on are zero in rows and data; `count` is a multiple of 8 and `segment` a multiple of 32.
// Within a segment, 32-bit lane 2m holds positions of class 0 (E) or 1 (O) mod 4, lane 2m + 1
// positions of class 2 or 3.
struct FoldJob {
    const std::int16_t* rows;
    std::ptrdiff_t rowStride; // entries from one row of the run to the next
    std::int32_t rowCount;
    std::int32_t segment;
    std::int32_t count;
    const std::int16_t* data;
    std::int64_t* out;
};

inline constexpr int kDigitBits = 11; // value = high * 2^11 + low, low in -1024..1023

// One fold of the frame and, when asked, its c and d as digits in the layout of FoldJob.
// x: 2 * half values, of which the first half become x(i) + x(i + half); b: half + 16 entries,
// receives b(i) = x(i) - x(i + half) and zeros after it. Positions 1 .. pairs stand for i and
// half - i, `middle` (when not 0) for itself; positions from `positions` up to 16 * blocks are
// zero. data (8 vectors of `segment` entries, null for the fold alone) as FoldJob reads it.
struct PrepareJob {
    std::int32_t* x;
    std::int32_t* b;
    std::int32_t half;
    std::int32_t pairs;
    std::int32_t middle;
    std::int32_t positions;
    std::int32_t blocks;
    std::int32_t segment;
    std::int16_t* data;
};

inline constexpr int kPrepareCapacity = 416; // positions of the longest fold, in whole blocks

void prepareFoldSse2(const PrepareJob& job);
void prepareFoldAvx2(const PrepareJob& job);

// Both frequencies of each row, the row's own t and its mirror Q - t:
// out[4n..4n+3] = C(t), S(t), C(Q - t), S(Q - t).
void foldBothSse2(const FoldJob& job);
void foldBothAvx2(const FoldJob& job);
void foldBothAvx512(const FoldJob& job);

// One frequency of each row, t (mirror false) or Q - t (mirror true): out[2n..2n+1] = C, S.
void foldOneSse2(const FoldJob& job, bool mirror);
void foldOneAvx2(const FoldJob& job, bool mirror);
void foldOneAvx512(const FoldJob& job, bool mirror);

// Windowing by a split weight (SplitWindow): windowed[i] = Round(samples[i] x weight[i]), from
// the exact double products with high[i] and low[i] unless their sum lies within 2^-30 of a half,
// in which case from the extended product with weight[i].
void windowSplitSse2(const std::int16_t* samples, const double* high, const double* low,
                     const long double* weight, std::int32_t length, std::int32_t* windowed);
void windowSplitAvx2(const std::int16_t* samples, const double* high, const double* low,
                     const long double* weight, std::int32_t length, std::int32_t* windowed);
// Their pieces on the baseline: the samples from `from` on one at a time, and the extended
// product of one sample they leave unsettled.
void windowSplitScalar(const std::int16_t* samples, const double* high, const double* low,
                       const long double* weight, std::int32_t from, std::int32_t length,
                       std::int32_t* windowed);
std::int32_t windowExtended(std::int16_t sample, long double weight);

} // namespace kvel
