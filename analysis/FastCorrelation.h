// The fast correlation path behind CorrelateFrame: which instruction set it runs on, and a way
// to run it on a chosen one (the tests and the benchmark compare every set the machine has).
#pragma once

#include "analysis/_5Kvel.h"

#include <cstdint>

enum class SimdLevel { Sse2, Avx2, Avx512 };

inline constexpr SimdLevel kAllSimdLevels[] = {SimdLevel::Sse2, SimdLevel::Avx2, SimdLevel::Avx512};

const char* SimdLevelName(SimdLevel level);
// True when this processor can run the level.
bool SimdLevelAvailable(SimdLevel level);
// The widest available level; CorrelateFrame uses it.
SimdLevel BestSimdLevel();

// CorrelateFrame on the given level, which must be available. Frames it cannot take
// (see CorrelateFrame) go to the literal loop.
void CorrelateFrameOn(SimdLevel level, const std::int32_t* frame, std::int32_t length,
                      std::int32_t step, FrameSums& sums);
