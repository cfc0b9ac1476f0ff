// The analysis window and the exact integer spectrum of one frame.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int kGridCapacity = 400; // grid frequencies at the finest step (10 Hz)

// Writes AnalysisWindow[0..N-1] for frame length N; nothing for N <= 0.
void BuildWindow(std::int32_t N);

// The sine and cosine correlation sums of one frame, one pair per grid frequency
// (index j is the frequency j * step Hz).
struct FrameSums {
    std::int32_t count = 0;
    std::int64_t S[kGridCapacity];
    std::int64_t C[kGridCapacity];
};

// The literal correlation loop: two table look-ups, two 32-bit products and two 64-bit
// additions per sample and frequency. Frequencies 0, step, 2*step ... below 4000 Hz.
void CorrelateFrameLiteral(const std::int32_t* frame, std::int32_t length, std::int32_t step,
                           FrameSums& sums);
// The same sums, bit for bit, in a fraction of the time (analysis/FastCorrelation.cpp). Its
// bounds assume |frame[i]| <= 65536 (a windowed sample: at most 32768 in size times a weight
// of at most 2); frames with a value outside -65536..65535, lengths above 1600 and steps that
// are not a multiple of 10 Hz take the literal loop.
void CorrelateFrame(const std::int32_t* frame, std::int32_t length, std::int32_t step,
                    FrameSums& sums);

// The pieces of one frame's computation, free of shared state so that frames can be computed
// side by side; ComputeSpectrum strings them together on the shared globals.
void ApplyWindow(const std::int32_t* frame, std::int32_t length, bool windowOn,
                 std::int32_t* windowed);
// The reading for one grid frequency from its sums, amplitude or power.
long double ScaleReading(std::int64_t S, std::int64_t C, std::int32_t length, double gain,
                         double level, bool powerReading);
// ScaleReading for every grid frequency of a frame: readings[j] from sums.S[j], sums.C[j].
void ScaleReadings(const FrameSums& sums, std::int32_t length, double gain, double level,
                   bool powerReading, long double* readings);
// Raises peak by a frame's sums, in grid order, the sine sum before the cosine sum.
void RaisePeak(const FrameSums& sums, double& peak);

// What the window shows of the peak after a frame: Label2's caption and ProgressBar11's position.
struct PeakReadout {
    std::string text;
    std::int32_t barPosition = 0;
};

// One frame from FrameBuffer into Spectrum, raising PeakLevel on the way.
// windowOn: CheckBox_Okno ticked; powerReading: RadioGroup_UP item 1 selected.
// When sums is given, it receives the frame's correlation sums.
PeakReadout ComputeSpectrum(bool windowOn, bool powerReading, FrameSums* sums = nullptr);
