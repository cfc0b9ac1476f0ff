// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis constants, the integer sine and cosine tables and the raised-cosine window.
// The tables are built once at load and never change; everything that changes lives in an
// Analyser.
#pragma once

#include "analysis/Format.h"

#include <array>
#include <cstdint>

namespace kvel {

inline constexpr int kTableSize = kSampleRate;  // entries, one per sample of a 1 Hz period
inline constexpr int kSpectrumTopHz = 4000;     // Hz, first frequency not evaluated
inline constexpr int kSpectrumCapacity = 4000;  // entries of a spectrum by Hz
inline constexpr std::int32_t kFinestStep = 10; // Hz
inline constexpr int kFrameCapacity = kSampleRate / kFinestStep;   // samples: the longest frame
inline constexpr int kGridCapacity = kSpectrumTopHz / kFinestStep; // grid frequencies at most
inline constexpr std::int32_t kStartStep = kFinestStep;            // Hz, the grid step at start-up

// 16000 * sin(2*pi*k/16000) and 16000 * cos(2*pi*k/16000), rounded.
extern const std::array<std::int32_t, kTableSize> kSineTable;
extern const std::array<std::int32_t, kTableSize> kCosineTable;

// The frame length of a grid step: kSampleRate div step (1600, 800, 533, 400 samples).
constexpr std::int32_t frameLengthOf(std::int32_t step) {
    return kSampleRate / step;
}

// Writes window[0..length-1], the raised-cosine weights 0..2 for a frame of that length; nothing
// for a length of 0 or below.
void buildWindow(std::int32_t length, long double* window);

} // namespace kvel
