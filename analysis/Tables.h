// Shared analysis and cycle state. Process-wide, fixed capacities, zero at load,
// touched only by the GUI thread; other modules read and write these directly.
#pragma once

#include <cstdint>

// Capacities
inline constexpr int kTableSize = 16000;            // entries, one per 1/16000 of a period
inline constexpr int kWindowCapacity = 44101;       // samples
inline constexpr int kFrameCapacity = 10001;        // samples
inline constexpr int kSpectrumCapacity = 4000;      // entries, index = Hz
inline constexpr int kCaptureBlockCapacity = 10002; // samples
inline constexpr int kBlockSamples = 1600;          // samples per captured block (0.1 s)
inline constexpr int kSpectrumTopHz = 4000;         // Hz, first frequency not evaluated

// Analysis globals
extern std::int32_t SampleRate;                     // samples/s
extern std::int32_t FreqStep;                       // Hz: 10, 20, 30 or 40
extern std::int32_t FrameLength;                    // samples, SampleRate div FreqStep
extern std::int32_t SinTable[kTableSize];           // 16000 * sin(2*pi*k/16000), rounded
extern std::int32_t CosTable[kTableSize];           // 16000 * cos(2*pi*k/16000), rounded
extern long double AnalysisWindow[kWindowCapacity]; // weight 0..2 per sample position
extern std::int32_t FrameBuffer[kFrameCapacity];    // frame being assembled, PCM values
extern std::int32_t WindowedFrame[kFrameCapacity];  // the frame after windowing
extern long double Spectrum[kSpectrumCapacity];     // reading per frequency, index = Hz
extern double SpectrumGain;                         // 1..100
extern double LevelFactor;                          // 1, 10, 100, 1000 or 10000
extern double PeakLevel;                            // largest signed correlation sum

// Cycle globals
extern std::int16_t CaptureBlock[kCaptureBlockCapacity]; // entries 0..1599: latest block
extern std::int32_t FrameFill;                           // samples already in the frame in progress
extern std::int32_t BlockPos;   // read position in CaptureBlock; 0 between calls
extern std::uint32_t PlotFreq;  // Hz, next spectrum point to plot
extern std::int32_t BlockCount; // blocks processed since start

// The module's initialisation; runs once at load, before main().
void InitAnalysis();
