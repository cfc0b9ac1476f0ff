// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces of one frame's exact integer spectrum, free of state so that frames can be
// computed side by side: windowing, correlation with the tables, readings, peak.
#pragma once

#include "analysis/Tables.h"

#include <cstdint>
#include <limits>
#include <string>

namespace kvel {

// The sine and cosine correlation sums of one frame, one pair per grid frequency
// (index j is the frequency j * step Hz).
struct FrameSums {
    std::int32_t count = 0;
    std::int64_t sine[kGridCapacity];
    std::int64_t cosine[kGridCapacity];
};

// The literal correlation loop: two table look-ups, two 32-bit products and two 64-bit
// additions per sample and frequency. Frequencies 0, step, 2*step ... below 4000 Hz.
void correlateFrameLiteral(const std::int32_t* frame, std::int32_t length, std::int32_t step,
                           FrameSums& sums);
// The same sums, bit for bit, in a fraction of the time (analysis/FastCorrelation.cpp). Its
// bounds assume |frame[i]| <= 65536 (a windowed sample: at most 32768 in size times a weight
// of at most 2); frames with a value outside -65536..65535, lengths above 1600 and steps that
// are not a multiple of 10 Hz take the literal loop.
void correlateFrame(const std::int32_t* frame, std::int32_t length, std::int32_t step,
                    FrameSums& sums);

// The literal windowing: windowed[i] = Round(frame[i] x weights[i]) in extended precision, or
// the frame unchanged when windowOn is false. SplitWindow gives the same values faster.
void applyWindow(const std::int32_t* frame, std::int32_t length, bool windowOn,
                 const long double* weights, std::int32_t* windowed);
// The reading for one grid frequency from its sums, amplitude or power.
long double scaleReading(std::int64_t sine, std::int64_t cosine, std::int32_t length, double gain,
                         double level, bool powerReading);
// scaleReading for every grid frequency of a frame: readings[j] from sums.sine[j], sums.cosine[j].
void scaleReadings(const FrameSums& sums, std::int32_t length, double gain, double level,
                   bool powerReading, long double* readings);
// A frame's peak: its largest signed sum and the grid frequency that has it (the first in grid
// order, the sine sum before the cosine sum). A frame without sums has none.
struct FramePeak {
    double value = -std::numeric_limits<double>::infinity();
    std::int32_t hz = -1;
};

// The one place a frame's peak is found, for the window and kvel-analyze alike; the peak level
// since reset is the largest of these (Analyser::raisePeak).
FramePeak findPeak(const FrameSums& sums, std::int32_t step);

// What the peak's read-outs show after a frame: the peak level in thousands as a text of seven
// characters, and the level bar's position, the peak level in millions.
struct PeakReadout {
    std::string text;
    std::int32_t barPosition = 0;
};

PeakReadout readPeak(double peak);

} // namespace kvel
