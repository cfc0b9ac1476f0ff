// SPDX-License-Identifier: GPL-3.0-or-later
// The recorded format: what the capture records, what the analyser takes block by block and what
// kvel-analyze converts every input to. Stated here once; the tables, the frames and the sound
// layer are built on it.
#pragma once

namespace kvel {

inline constexpr int kSampleRate = 16000;                                    // samples/s
inline constexpr int kChannels = 1;                                          // mono
inline constexpr int kSampleBytes = 2;                                       // bytes: signed 16-bit
inline constexpr int kBlockSamples = 1600;                                   // samples, 0.1 s
inline constexpr int kBlockBytes = kBlockSamples * kChannels * kSampleBytes; // bytes
inline constexpr int kBlocksPerSecond = kSampleRate / kBlockSamples;         // blocks/s

} // namespace kvel
