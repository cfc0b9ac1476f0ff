/*
 * Builds the whole tone in memory as mono samples, then writes it through a blocking PortAudio
 * stream. PortAudio is started and ended within each call, so the code here keeps no state between
 * tones. The error messages and the plugins of the audio libraries are dealt with around that
 * start, in a fixed order.
 */
#include "sound/SystemBeep.h"

#include "sound/AlsaQuiet.h"

#include <portaudio.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace kvel {

namespace {

constexpr double kBeepRate = 48000;    // samples/s
constexpr double kAmplitude = 0.3;     // of full scale
constexpr double kEdgeSeconds = 0.003; // s, raised-cosine fade at both ends against clicks

// A tone of 100 ms gives n = 4800 and edge = 144. At 6 ms or less the two fades meet and the full
// amplitude is never reached.
std::vector<float> sineSamples(std::int32_t freqHz, std::int32_t durationMs) {
    const auto n = static_cast<std::size_t>(kBeepRate * durationMs / 1000.0);
    const auto edge = static_cast<std::size_t>(kBeepRate * kEdgeSeconds);
    std::vector<float> samples(n);
    for (std::size_t i = 0; i < n; ++i) {
        double gain = kAmplitude;
        const std::size_t fromEnd = n - 1 - i;
        const std::size_t nearest = std::min(i, fromEnd);
        if (nearest < edge) gain *= 0.5 - 0.5 * std::cos(std::numbers::pi * nearest / edge);
        samples[i] = static_cast<float>(
            gain * std::sin(2 * std::numbers::pi * freqHz * static_cast<double>(i) / kBeepRate));
    }
    return samples;
}

} // namespace

bool SystemBeep::play(std::int32_t freqHz, std::int32_t durationMs) {
    // The range the system beep accepts; anything else fails at once.
    if (freqHz < 37 || freqHz > 32767 || durationMs <= 0) return false;
    const std::vector<float> samples = sineSamples(freqHz, durationMs);

    silenceAudioLibraries();
    if (Pa_Initialize() != paNoError) return false;
    keepAlsaPluginsLoaded();
    bool played = false;
    PaStream* stream = nullptr;
    if (Pa_GetDefaultOutputDevice() != paNoDevice &&
        Pa_OpenDefaultStream(&stream, 0, 1, paFloat32, kBeepRate, paFramesPerBufferUnspecified,
                             nullptr, nullptr) == paNoError) {
        if (Pa_StartStream(stream) == paNoError) {
            played = Pa_WriteStream(stream, samples.data(),
                                    static_cast<unsigned long>(samples.size())) == paNoError;
            Pa_StopStream(stream); // returns once the written samples have been played
        }
        Pa_CloseStream(stream);
    }
    // Pairs with the successful Pa_Initialize, whatever became of the stream; after a failed start
    // the early return rightly skips it.
    Pa_Terminate();
    return played;
}

void SystemBeep::systemBeep(std::int32_t freqHz, std::int32_t durationMs) {
    play(freqHz, durationMs);
}

} // namespace kvel
