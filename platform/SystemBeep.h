// The system beep on Linux: a sine through the sound server's default output with PortAudio.
// It returns when the tone has ended, and at once when there is no output to play it on.
#pragma once

#include "util/_CRT.h"

#include <cstdint>

namespace kvel {

class SystemBeep : public ToneHardware {
  public:
    bool hasSystemBeep() const override { return true; }
    void systemBeep(std::int32_t freqHz, std::int32_t durationMs) override;
    // No PC speaker here: the port reads give 0 and the writes go nowhere.
    std::uint8_t inPort(std::uint16_t) override { return 0; }
    void outPort(std::uint16_t, std::uint8_t) override {}

    // Plays the tone; false when it could not be played (no device, no server, bad values).
    static bool play(std::int32_t freqHz, std::int32_t durationMs);
};

} // namespace kvel
