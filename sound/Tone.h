// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up tone, through the sound server's beep; silent once switched off.
#pragma once

#include <cstdint>

namespace kvel {

// What the tone stands on. The window program gives the sound-server beep, tests a recording
// layer; without one the tone sounds nothing.
class ToneHardware {
  public:
    virtual ~ToneHardware() = default;
    // Sounds a tone and returns when it has ended.
    virtual void systemBeep(std::int32_t freqHz, std::int32_t durationMs) = 0;
};

class Tone {
  public:
    // The caller keeps ownership of the hardware, which must outlive the tone.
    explicit Tone(ToneHardware* hardware = nullptr) : m_hardware(hardware) {}

    // The frequency in Hz and the duration in ms, each rounded to the nearest integer (halves to
    // even); nothing while the sound is switched off.
    void play(long double frequency, long double duration);
    bool soundEnabled() const { return m_soundEnabled; }
    void setSoundEnabled(bool on) { m_soundEnabled = on; }

  private:
    ToneHardware* m_hardware;
    bool m_soundEnabled = true;
};

} // namespace kvel
