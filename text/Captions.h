// SPDX-License-Identifier: GPL-3.0-or-later
// What the waveform chart says about the sound input while blocks do not come as they should.
#pragma once

#include <cstdint>
#include <string>

namespace kvel {

inline constexpr const char* kNoInputCaption = "нет звукового входа";
inline constexpr const char* kInputLostCaption = "звук потерян";

// "звук потерян: N блоков", the noun agreeing with the number.
std::string blocksLostCaption(std::uint64_t n);

} // namespace kvel
