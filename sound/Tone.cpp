/*
 * Passes a tone, rounded to whole units, to the hardware when enabled and present.
 */
#include "sound/Tone.h"

#include <cmath>

void Tone::PlayTone(long double Freq, long double Duration) {
    if (!SoundEnabled || !m_hardware) return;
    const auto F = static_cast<std::int32_t>(std::llrint(Freq));
    const auto D = static_cast<std::int32_t>(std::llrint(Duration));
    m_hardware->systemBeep(F, D);
}
