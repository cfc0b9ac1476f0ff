// Analysis and cycle globals, and the module's initialisation at load.
#include "analysis/Tables.h"

#include "analysis/Spectrum.h"

#include <cmath>

std::int32_t SampleRate;
std::int32_t FreqStep;
std::int32_t FrameLength;
std::int32_t SinTable[kTableSize];
std::int32_t CosTable[kTableSize];
long double AnalysisWindow[kWindowCapacity];
std::int32_t FrameBuffer[kFrameCapacity];
std::int32_t WindowedFrame[kFrameCapacity];
long double Spectrum[kSpectrumCapacity];
double SpectrumGain;
double LevelFactor;
double PeakLevel;

std::int16_t CaptureBlock[kCaptureBlockCapacity];
std::int32_t FrameFill;
std::int32_t BlockPos;
std::uint32_t PlotFreq = 1;
std::int32_t BlockCount;

namespace {
constexpr long double kTwoPi = 6.283185307179586477L;
constexpr long double kTableScale = 16000.0L;
} // namespace

void InitAnalysis() {
    LevelFactor = 1.0;
    SpectrumGain = 50.0;
    SampleRate = 16000;
    FreqStep = 10;
    FrameLength = SampleRate / FreqStep;
    for (std::int32_t k = 0; k < kTableSize; ++k) {
        const long double theta = (kTwoPi * k) / kTableSize;
        SinTable[k] = static_cast<std::int32_t>(std::llrint(kTableScale * std::sin(theta)));
        CosTable[k] = static_cast<std::int32_t>(std::llrint(kTableScale * std::cos(theta)));
    }
    BuildWindow(FrameLength);
}

namespace {
// Runs InitAnalysis once when the program is loaded, before main() and any window.
const bool analysisReady = (InitAnalysis(), true);
} // namespace
