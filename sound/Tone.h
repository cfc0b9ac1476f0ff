// The start-up tone, through the sound server's beep; silent once switched off.
#pragma once

#include <cstdint>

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

    // Freq in Hz and Duration in ms, each rounded to the nearest integer (halves to even).
    void PlayTone(long double Freq, long double Duration);
    bool SoundEnabled = true;

  private:
    ToneHardware* m_hardware;
};
