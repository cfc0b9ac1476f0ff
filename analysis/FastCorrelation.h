// SPDX-License-Identifier: GPL-3.0-or-later
// The fast correlation path behind correlateFrame: which instruction set it runs on, and a way
// to run it on a chosen one (the tests and the benchmark compare every set the machine has).
#pragma once

#include "analysis/Spectrum.h"

#include <cstdint>
#include <vector>

namespace kvel {

enum class SimdLevel { Sse2, Avx2, Avx512 };

inline constexpr SimdLevel kAllSimdLevels[] = {SimdLevel::Sse2, SimdLevel::Avx2, SimdLevel::Avx512};

const char* simdLevelName(SimdLevel level);
// True when this processor can run the level.
bool simdLevelAvailable(SimdLevel level);
// The widest available level; correlateFrame uses it.
SimdLevel bestSimdLevel();

// correlateFrame on the given level, which must be available. Frames it cannot take
// (see correlateFrame) go to the literal loop.
void correlateFrameOn(SimdLevel level, const std::int32_t* frame, std::int32_t length,
                      std::int32_t step, FrameSums& sums);

// The analysis window of one frame length, for windowing many frames of 16-bit samples: each
// weight split into two doubles whose products with a sample are exact, so that a windowed value
// is settled by double arithmetic unless the product lies within 2^-30 of a half, where the
// extended product decides as applyWindow does. The values are applyWindow's, bit for bit.
class SplitWindow {
  public:
    // The raised-cosine window of buildWindow for this length.
    explicit SplitWindow(std::int32_t length);
    // Any weights, one per sample position.
    explicit SplitWindow(std::vector<long double> weights);
    // The window of a grid step's frame length, built once and shared by every analyser.
    static const SplitWindow& ofStep(std::int32_t step);

    // windowed[i] = Round(samples[i] x weight[i]) for i < length, on the widest instruction set
    // available up to `level`.
    void apply(const std::int16_t* samples, std::int32_t* windowed,
               SimdLevel level = bestSimdLevel()) const;
    std::int32_t length() const { return m_length; }
    const long double* weights() const { return m_weight.data(); }

  private:
    std::int32_t m_length;
    std::vector<long double> m_weight;
    std::vector<double> m_high; // the weight's top 37 bits
    std::vector<double> m_low;  // the rest
};

} // namespace kvel
