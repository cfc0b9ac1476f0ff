// Start-up tone, millisecond delay, stopwatch and fixed-width number texts.
#pragma once

#include <cstdint>
#include <string>

// Number texts: right-aligned, space-padded, never cut; locale-free.
std::string FloatToField(std::int32_t Width, std::int32_t Decimals, double Value);
std::string IntToField(std::int32_t Value, std::int32_t Width);

// Tone routines; silent while SoundEnabled is false.
extern bool SoundEnabled;
void PlayTone(long double Freq, long double Duration);
void SpeakerOn(double Freq);
void SpeakerOff();
void DelayMs(std::uint16_t Ms);
std::uint8_t ReadPort(std::uint16_t Port);
void WritePort(std::uint16_t Port, std::uint8_t Value);

// Stopwatch on a monotonic clock; StopwatchStart is in days, as the read-out expects.
extern double StopwatchStart;
void StartStopwatch();
double StopwatchSeconds();

// What the tone routines stand on. The default touches no hardware and sounds nothing;
// the window program installs the sound-server beep, tests a recording layer.
class ToneHardware {
  public:
    virtual ~ToneHardware() = default;
    // True where the system beep service exists (the path this build takes).
    virtual bool hasSystemBeep() const = 0;
    // Sounds a tone and returns when it has ended.
    virtual void systemBeep(std::int32_t freqHz, std::int32_t durationMs) = 0;
    // The PC-speaker I/O ports.
    virtual std::uint8_t inPort(std::uint16_t port) = 0;
    virtual void outPort(std::uint16_t port, std::uint8_t value) = 0;
};

// nullptr restores the default layer. The caller keeps ownership.
void SetToneHardware(ToneHardware* hardware);
