// SPDX-License-Identifier: GPL-3.0-or-later
// The exact correlation of a frame with the sine and cosine tables, in a fraction of the time
// of the literal loop and with the very same integers.
//
// Why it is exact. Every grid frequency is f = 10 t Hz with t < 400, and sample i meets table
// entry (f i) mod 16000 = 10 ((t i) mod 1600): whatever the step, the sums are those of a
// 1600-point transform of the frame padded with zeros, read at the requested t. These table
// identities hold entry for entry (the tests check them over the whole table), indices taken
// mod 16000:
//   T[k + 8000] = -T[k] for T = Sin and T = Cos;
//   Cos[8000 - k] = -Cos[k], Sin[8000 - k] = Sin[k];
//   Cos[4000 - k] = Sin[k], Sin[4000 - k] = Cos[k], Cos[12000 - k] = -Sin[k],
//   Sin[12000 - k] = -Cos[k].
// With them the frame is folded before any product is formed. At a fold of length L (entry
// g ((t i) mod L), g = 16000 / L) with H = L / 2:
//   even t: samples i and i + H meet the same entry, so the sums for t are those for t / 2 of
//           x(i) + x(i + H), the next fold, of length H;
//   odd t:  sample i + H meets minus the entries of sample i, so b(i) = x(i) - x(i + H) over
//           i < H gives the sums; sample H - i meets 8000 - k, so positions i and H - i share
//           one product: Cos(k) c(i) with c = b(i) - b(H - i), Sin(k) d(i) with d = b(i) +
//           b(H - i). Position 0 (c = b(0), d = 0) and, for even H, the middle H / 2
//           (c = d = b(H / 2)) stand for themselves.
//   mirror: when 8 divides L, Q = L / 4, the odd u = Q - t meets at position i the entry
//           4000 (i mod 4) - k, which by the identities is +-Cos(k) or +-Sin(k) according to
//           i mod 4. So t and u share every table value: the even positions give the same two
//           products to both, the odd positions two more. Three products per position serve
//           two frequencies instead of four.
// Six folds take 1600 samples down to 25, which are summed directly. At 10 Hz that is about
// 160,000 products in place of 1,280,000; they are integer sums, so order changes nothing.
//
// The products run in 16-bit lanes (pmaddwd: two 16 x 16-bit products added into a 32-bit
// lane). Each row of the table holds one odd t: the entries at even and at odd positions in
// segments of their own, laid out so that each 32-bit lane only meets positions of one class
// mod 4 (lanes alternate 0, 2 at even positions and 1, 3 at odd ones); the mirror's signs are
// then applied lane by lane once per row. A folded value is split into digits,
// value = hi * 2048 + lo with lo in -1024..1023, and each digit is summed on its own.
//
// Overflow, given |v| <= 65536 for every sample (a sample of at most 32768 in magnitude times
// a window weight of at most 2; the fast path takes -65536..65535, which holds every windowed
// sample, and leaves any other frame to the literal loop):
//   fold r (r = 0..5): |x| <= 2^(16+r), |b| <= 2^(17+r), |c|, |d| <= 2^(18+r) <= 2^23 in int32;
//   digits: |lo| <= 1024, |hi| <= 2^(7+r) <= 4096, both fit int16;
//   a 32-bit lane gathers 2 products per vector step at the even and 2 at the odd positions:
//   4 * ceil(count / W) products, count = entries per segment (208 at fold 0, halving
//   with each fold), W = 8, 16 or 32. Most at fold 0 on SSE2: 4 * 26 = 104. Low digit:
//   104 * 16000 * 1024 = 1,703,936,000; high digit at fold r: 4 * ceil(count_r / 8) * 16000 *
//   2^(7+r) <= 2.7e8. Both stay below 2^31 - 1 = 2,147,483,647; the mirror's negated start
//   does not change the bound. Lanes are widened to 64 bits before they are added up.
//   The 25 samples left after the folds are at most 2^22; their products and all final sums
//   (at most 1600 * 16000 * 65536, about 1.7e12) are formed in 64 bits.
#include "analysis/FastCorrelation.h"

#include "analysis/FastCorrelationKernels.h"
#include "analysis/Spectrum.h"
#include "analysis/Tables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>

namespace kvel {

namespace {

constexpr int kFullLength = 1600; // samples: the common period of every grid frequency
constexpr int kGridUnit = 10;     // Hz: every grid frequency is a multiple of it
constexpr int kFolds = 6;         // 1600 = 2^6 * 25
constexpr int kLastLength = kFullLength >> kFolds;    // samples summed directly
constexpr int kTopIndex = kSpectrumTopHz / kGridUnit; // t of the first frequency not evaluated
constexpr int kLastFrequencies = ((kTopIndex - 1) >> kFolds) + 1; // t = 0, 64, ... 384
constexpr std::int32_t kValueLimit = 65536; // values in -kValueLimit..kValueLimit - 1
constexpr int kBlock = 16;                  // positions per block of the even/odd layout
constexpr int kPadding = 32;                // entries: segments are padded for the widest vectors

struct Fold {
    int length = 0;    // L
    int half = 0;      // H
    int tableStep = 0; // table entries per unit of (t i) mod L
    int pairs = 0;     // positions 1..pairs stand for i and H - i
    int middle = 0;    // H / 2 for even H, else 0
    int positions = 0; // 0..pairs and the middle
    int blocks = 0;    // of kBlock positions
    int count = 0;     // entries per segment in use
    int segment = 0;   // count padded
    int quarter = 0;   // Q = L / 4 when rows carry their mirror, else 0
    int rows = 0;      // row n holds t = 2n + 1
    std::size_t start = 0;
};

struct Layout {
    std::array<Fold, kFolds> folds{};
    std::size_t entries = 0;
    int mostPositions = 0;
    int widestSegment = 0;
    int mostRows = 0;
};

constexpr Layout makeLayout() {
    Layout layout;
    std::size_t at = 0;
    for (int r = 0; r < kFolds; ++r) {
        Fold& f = layout.folds[r];
        f.length = kFullLength >> r;
        f.half = f.length / 2;
        f.tableStep = kTableSize / f.length;
        f.pairs = (f.half - 1) / 2;
        f.middle = f.half % 2 == 0 ? f.half / 2 : 0;
        f.positions = f.middle ? f.middle + 1 : f.pairs + 1;
        f.blocks = (f.positions + kBlock - 1) / kBlock;
        f.count = f.blocks * kBlock / 2;
        f.segment = (f.count + kPadding - 1) / kPadding * kPadding;
        f.quarter = f.length % 8 == 0 ? f.length / 4 : 0;
        const int lastT = f.quarter ? f.quarter / 2 : (kTopIndex - 1) >> r;
        f.rows = (lastT + 1) / 2;
        f.start = at;
        at += static_cast<std::size_t>(f.rows) * 4 * f.segment;
        if (f.blocks * kBlock > layout.mostPositions) layout.mostPositions = f.blocks * kBlock;
        if (f.segment > layout.widestSegment) layout.widestSegment = f.segment;
        if (f.rows > layout.mostRows) layout.mostRows = f.rows;
    }
    layout.entries = at;
    return layout;
}

constexpr Layout kLayout = makeLayout();
static_assert(kLayout.mostPositions <= kPrepareCapacity);
static_assert(kLayout.folds[0].count == 208 && kLayout.folds[0].quarter == 400);
static_assert(kLayout.folds[kFolds - 1].length == 2 * kLastLength && kLastLength % 2 == 1);
static_assert(kLayout.folds[0].quarter == kTopIndex, "rows and mirrors cover the grid");

// The preparation reads b(H - p) for every position p of a fold, in whole blocks.
constexpr bool blocksWithinHalf() {
    for (const Fold& f : kLayout.folds)
        if (f.blocks * kBlock > f.half + 1) return false;
    return true;
}
static_assert(blocksWithinHalf());

// Where position i of a fold goes within its segment; i & 1 picks the even or odd segment.
constexpr int slotOf(int i) {
    return 8 * (i >> 4) + 2 * ((i >> 1) & 3) + ((i >> 3) & 1);
}

struct RowTable {
    alignas(64) std::int16_t entries[kLayout.entries];
    std::int32_t lastCos[kLastFrequencies][kLastLength];
    std::int32_t lastSin[kLastFrequencies][kLastLength];

    RowTable() {
        for (const Fold& f : kLayout.folds) {
            for (int n = 0; n < f.rows; ++n) {
                const int t = 2 * n + 1;
                std::int16_t* row = entries + f.start + static_cast<std::size_t>(n) * 4 * f.segment;
                for (int e = 0; e < 4 * f.segment; ++e)
                    row[e] = 0;
                for (int i = 0; i < f.positions; ++i) {
                    const int k = f.tableStep * ((t * i) % f.length);
                    std::int16_t* segments = row + (i & 1) * 2 * f.segment + slotOf(i);
                    segments[0] = static_cast<std::int16_t>(kCosineTable[k]);
                    segments[f.segment] = static_cast<std::int16_t>(kSineTable[k]);
                }
            }
        }
        constexpr int lastStep = kTableSize / kLastLength;
        for (int u = 0; u < kLastFrequencies; ++u) {
            for (int i = 0; i < kLastLength; ++i) {
                lastCos[u][i] = kCosineTable[lastStep * ((u * i) % kLastLength)];
                lastSin[u][i] = kSineTable[lastStep * ((u * i) % kLastLength)];
            }
        }
    }
};

// Built at the first frame, once, whichever thread gets there first.
const RowTable& rowTable() {
    static const RowTable table;
    return table;
}

struct Kernels {
    void (*prepare)(const PrepareJob&);
    void (*both)(const FoldJob&);
    void (*one)(const FoldJob&, bool);
};

// AVX-512 machines all have AVX2; the preparation gains nothing from wider vectors.
Kernels kernelsFor(SimdLevel level) {
    switch (level) {
    case SimdLevel::Avx512:
        return {prepareFoldAvx2, foldBothAvx512, foldOneAvx512};
    case SimdLevel::Avx2:
        return {prepareFoldAvx2, foldBothAvx2, foldOneAvx2};
    case SimdLevel::Sse2:
        break;
    }
    return {prepareFoldSse2, foldBothSse2, foldOneSse2};
}

bool fastPathTakes(std::int32_t length, std::int32_t step) {
    return step > 0 && step % kGridUnit == 0 && length >= 0 && length <= kFullLength;
}

// Copies the frame, padded with zeros, and tells whether every value lies in -65536..65535:
// v ^ (v >> 31) is v or -v - 1, below 65536 exactly for those.
bool copyFrame(const std::int32_t* frame, std::int32_t length, std::int32_t* x) {
    std::int32_t bits = 0;
    for (std::int32_t i = 0; i < length; ++i) {
        x[i] = frame[i];
        bits |= frame[i] ^ (frame[i] >> 31);
    }
    for (std::int32_t i = length; i < kFullLength; ++i)
        x[i] = 0;
    return bits < kValueLimit;
}

// The first row n of a fold, from 0, whose t = 2n + 1 satisfies (t - offset) % odd == 0.
std::int32_t firstRow(std::int32_t offset, std::int32_t odd) {
    for (std::int32_t n = 0; n < odd; ++n) {
        if ((2 * n + 1 - offset) % odd == 0) return n;
    }
    return odd;
}

std::int32_t rowsFrom(std::int32_t first, std::int32_t stride, std::int32_t rows) {
    return first < rows ? (rows - 1 - first) / stride + 1 : 0;
}

// False, with sums untouched, when a value lies outside -65536..65535.
bool correlateFolded(const Kernels& kernels, const std::int32_t* frame, std::int32_t length,
                     std::int32_t step, FrameSums& sums) {
    const RowTable& table = rowTable();
    // The grid asks for t = units * j, units = 2^twos * odd; fold r serves odd multiples of
    // odd (in its own units) when r >= twos, their grid index being (t / odd) << (r - twos).
    const std::int32_t units = step / kGridUnit;
    const int twos = __builtin_ctz(static_cast<unsigned>(units));
    const std::int32_t odd = units >> twos;

    alignas(32) std::int32_t x[kFullLength];
    alignas(32) std::int32_t b[kFullLength / 2 + 16];
    alignas(64) std::int16_t data[8 * kLayout.widestSegment];
    std::int64_t out[4 * kLayout.mostRows];

    if (!copyFrame(frame, length, x)) return false;
    sums.count = (kSpectrumTopHz - 1) / step + 1;

    for (int r = 0; r < kFolds; ++r) {
        const Fold& f = kLayout.folds[r];
        const std::int32_t firstT = firstRow(0, odd);
        const std::int32_t firstU = firstRow(f.quarter, odd);
        const std::int32_t countT = r >= twos ? rowsFrom(firstT, odd, f.rows) : 0;
        const std::int32_t countU = r >= twos && f.quarter ? rowsFrom(firstU, odd, f.rows) : 0;
        const bool asked = countT > 0 || countU > 0;
        kernels.prepare(PrepareJob{x, b, f.half, f.pairs, f.middle, f.positions, f.blocks,
                                   f.segment, asked ? data : nullptr});
        if (!asked) continue;

        const int seg = f.segment;
        const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(odd) * 4 * seg;
        auto job = [&](std::int32_t first, std::int32_t rowCount) {
            return FoldJob{table.entries + f.start + static_cast<std::size_t>(first) * 4 * seg,
                           stride,
                           rowCount,
                           seg,
                           f.count,
                           data,
                           out};
        };
        const int shift = r - twos;

        if (f.quarter && firstT == firstU) { // odd divides Q: every row's mirror is asked for
            kernels.both(job(firstT, countT));
            for (std::int32_t q = 0; q < countT; ++q) {
                const std::int32_t jt = (2 * q + 1) << shift;
                const std::int32_t ju = (f.quarter / odd - (2 * q + 1)) << shift;
                sums.cosine[jt] = out[4 * q];
                sums.sine[jt] = out[4 * q + 1];
                sums.cosine[ju] = out[4 * q + 2];
                sums.sine[ju] = out[4 * q + 3];
            }
            continue;
        }
        if (countT) {
            kernels.one(job(firstT, countT), false);
            for (std::int32_t q = 0; q < countT; ++q) {
                const std::int32_t j = (2 * q + 1) << shift;
                sums.cosine[j] = out[2 * q];
                sums.sine[j] = out[2 * q + 1];
            }
        }
        if (countU) {
            kernels.one(job(firstU, countU), true);
            const std::int32_t u0 = (f.quarter - 2 * firstU - 1) / odd;
            for (std::int32_t q = 0; q < countU; ++q) {
                const std::int32_t j = (u0 - 2 * q) << shift;
                sums.cosine[j] = out[2 * q];
                sums.sine[j] = out[2 * q + 1];
            }
        }
    }

    // What the folds leave: t a multiple of 2^kFolds (0 included), summed directly.
    for (int u = 0; u < kLastFrequencies; ++u) {
        const std::int32_t t = u << kFolds;
        if (t % units != 0) continue;
        std::int64_t cosine = 0;
        std::int64_t sine = 0;
        for (int i = 0; i < kLastLength; ++i) {
            cosine += std::int64_t{table.lastCos[u][i]} * x[i];
            sine += std::int64_t{table.lastSin[u][i]} * x[i];
        }
        sums.cosine[t / units] = cosine;
        sums.sine[t / units] = sine;
    }
    return true;
}

} // namespace

const char* simdLevelName(SimdLevel level) {
    switch (level) {
    case SimdLevel::Avx512:
        return "AVX-512";
    case SimdLevel::Avx2:
        return "AVX2";
    case SimdLevel::Sse2:
        break;
    }
    return "SSE2";
}

bool simdLevelAvailable(SimdLevel level) {
    __builtin_cpu_init();
    switch (level) {
    case SimdLevel::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    case SimdLevel::Avx2:
        return __builtin_cpu_supports("avx2");
    case SimdLevel::Sse2:
        break;
    }
    return true; // the x86-64 baseline
}

SimdLevel bestSimdLevel() {
    static const SimdLevel best = simdLevelAvailable(SimdLevel::Avx512) ? SimdLevel::Avx512
                                  : simdLevelAvailable(SimdLevel::Avx2) ? SimdLevel::Avx2
                                                                        : SimdLevel::Sse2;
    return best;
}

void correlateFrameOn(SimdLevel level, const std::int32_t* frame, std::int32_t length,
                      std::int32_t step, FrameSums& sums) {
    if (!fastPathTakes(length, step) ||
        !correlateFolded(kernelsFor(level), frame, length, step, sums)) {
        correlateFrameLiteral(frame, length, step, sums);
    }
}

void correlateFrame(const std::int32_t* frame, std::int32_t length, std::int32_t step,
                    FrameSums& sums) {
    correlateFrameOn(bestSimdLevel(), frame, length, step, sums);
}

// The split window. For a sample s (at most 2^15 in size, 15 significant bits) and a weight w of
// 64 bits split as w = high + low (37 and 27 bits), a = s high and b = s low are exact doubles
// and s w = a + b. With r = a rounded to an integer (r - 0.5 <= a <= r + 0.5, a - r exact),
// delta = (a - r) + b is s w - r to within 2^-54. The extended product that applyWindow rounds
// is s w to within 2^-64 |s w| <= 2^-48. So |delta| < 0.5 - 2^-30 puts the extended product
// strictly within 0.5 of r, and r is its rounding; otherwise the extended product is formed
// (windowSplitSse2, windowSplitAvx2).
namespace {
constexpr int kHighBits = 37; // bits of a weight kept in its high double
} // namespace

namespace {
std::vector<long double> raisedCosine(std::int32_t length) {
    std::vector<long double> w(static_cast<std::size_t>(std::max(length, 0)));
    buildWindow(length, w.data());
    return w;
}
} // namespace

SplitWindow::SplitWindow(std::int32_t length) : SplitWindow(raisedCosine(length)) {}

SplitWindow::SplitWindow(std::vector<long double> weights)
    : m_length(static_cast<std::int32_t>(weights.size())), m_weight(std::move(weights)),
      m_high(m_weight.size()), m_low(m_weight.size()) {
    for (std::int32_t i = 0; i < m_length; ++i) {
        const long double w = m_weight[i];
        int e = 0;
        const long double m = std::frexp(w, &e);
        const long double top = std::ldexp(std::trunc(std::ldexp(m, kHighBits)), e - kHighBits);
        m_high[i] = static_cast<double>(top);    // exact: kHighBits bits
        m_low[i] = static_cast<double>(w - top); // exact: the other 27 bits
    }
}

const SplitWindow& SplitWindow::ofStep(std::int32_t step) {
    static const SplitWindow windows[] = {
        SplitWindow(frameLengthOf(10)), SplitWindow(frameLengthOf(20)),
        SplitWindow(frameLengthOf(30)), SplitWindow(frameLengthOf(40))};
    if (step != 10 && step != 20 && step != 30 && step != 40)
        throw std::invalid_argument("grid step must be 10, 20, 30 or 40 Hz");
    return windows[step / 10 - 1];
}

std::int32_t windowExtended(std::int16_t sample, long double weight) {
    return static_cast<std::int32_t>(std::llrint(static_cast<long double>(sample) * weight));
}

void windowSplitScalar(const std::int16_t* samples, const double* high, const double* low,
                       const long double* weight, std::int32_t from, std::int32_t length,
                       std::int32_t* windowed) {
    for (std::int32_t i = from; i < length; ++i) {
        const double x = samples[i];
        const double a = x * high[i];
        const double r = (a + 0x1.8p52) - 0x1.8p52;
        const double delta = (a - r) + x * low[i];
        windowed[i] = std::fabs(delta) < 0.5 - 0x1p-30 ? static_cast<std::int32_t>(r)
                                                       : windowExtended(samples[i], weight[i]);
    }
}

void SplitWindow::apply(const std::int16_t* samples, std::int32_t* windowed,
                        SimdLevel level) const {
    auto window = level == SimdLevel::Sse2 ? windowSplitSse2 : windowSplitAvx2;
    window(samples, m_high.data(), m_low.data(), m_weight.data(), m_length, windowed);
}

} // namespace kvel
