// The start-up tone, through the sound server's beep; silent while SoundEnabled is false.
#pragma once

#include <cstdint>

extern bool SoundEnabled;
void PlayTone(long double Freq, long double Duration);

// What the tone stands on. The default sounds nothing; the window program installs the
// sound-server beep, tests a recording layer.
class ToneHardware {
  public:
    virtual ~ToneHardware() = default;
    // Sounds a tone and returns when it has ended.
    virtual void systemBeep(std::int32_t freqHz, std::int32_t durationMs) = 0;
};

// nullptr restores the default layer. The caller keeps ownership.
void SetToneHardware(ToneHardware* hardware);
