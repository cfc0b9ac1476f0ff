// The system beep on Linux: a sine through the sound server's default output with PortAudio.
// It returns when the tone has ended, and at once when there is no output to play it on.
#pragma once

#include "sound/Tone.h"

#include <cstdint>

namespace kvel {

class SystemBeep : public ToneHardware {
  public:
    void systemBeep(std::int32_t freqHz, std::int32_t durationMs) override;

    // Plays the tone; false when it could not be played (no device, no server, bad values).
    static bool play(std::int32_t freqHz, std::int32_t durationMs);
};

} // namespace kvel
