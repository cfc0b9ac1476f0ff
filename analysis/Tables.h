// The analysis constants, the integer sine and cosine tables and the raised-cosine window.
// The tables are built once at load and never change; everything that changes lives in an
// Analyser.
#pragma once

#include <array>
#include <cstdint>

inline constexpr std::int32_t SampleRate = 16000;   // samples/s
inline constexpr int kTableSize = 16000;            // entries, one per 1/16000 of a period
inline constexpr int kBlockSamples = 1600;          // samples per captured block (0.1 s)
inline constexpr int kSpectrumTopHz = 4000;         // Hz, first frequency not evaluated
inline constexpr int kSpectrumCapacity = 4000;      // entries of a spectrum by Hz
inline constexpr int kFrameCapacity = 1600;         // samples: the longest frame (10 Hz)
inline constexpr int kGridCapacity = 400;           // grid frequencies at the finest step
inline constexpr std::int32_t kStartStep = 10;      // Hz, the grid step at start-up

// 16000 * sin(2*pi*k/16000) and 16000 * cos(2*pi*k/16000), rounded.
extern const std::array<std::int32_t, kTableSize> SinTable;
extern const std::array<std::int32_t, kTableSize> CosTable;

// The frame length of a grid step: SampleRate div step (1600, 800, 533, 400 samples).
constexpr std::int32_t frameLengthOf(std::int32_t step) {
    return SampleRate / step;
}

// Writes window[0..N-1], the raised-cosine weights 0..2 for frame length N; nothing for N <= 0.
void BuildWindow(std::int32_t N, long double* window);
