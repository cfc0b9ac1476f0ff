// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/Tone.h"

#include <cmath>

namespace kvel {

// Turns a requested tone into whole Hz and ms, so 440.5 becomes 440, and does nothing without
// hardware or with sound off.
void Tone::play(long double frequency, long double duration) {
    if (!m_soundEnabled || !m_hardware) return;
    const auto freqHz = static_cast<std::int32_t>(std::llrint(frequency));
    const auto durationMs = static_cast<std::int32_t>(std::llrint(duration));
    m_hardware->systemBeep(freqHz, durationMs);
}

} // namespace kvel
