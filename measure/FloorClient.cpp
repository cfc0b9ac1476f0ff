// SPDX-License-Identifier: GPL-3.0-or-later
// The design's floor, drawn: records 16000 Hz mono in short fragments, gathers blocks of 1600
// samples, and the moment a block is complete computes its frame with the window's own Analyser
// (raised-cosine window on unless --no-window) and paints the 1000 Hz reading as a bar on the
// spectrum chart's scale (0 to 120 over --height pixels). No toolkit, no other drawing.
//
//   meter_floor_client [--at X,Y] [--height PIXELS] [--fragment-ms MS] [--no-window]
#include "analysis/Analyser.h"
#include "analysis/Format.h"
#include "measure/Board.h"
#include "measure/RecordStream.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr double kAxisTop = 120; // the spectrum chart's left axis
constexpr double kAxisBottom = 0.001;
constexpr int kToneHz = 1000;

} // namespace

int main(int argc, char** argv) {
    using namespace kvel::meter;
    int x = 0, y = 0, height = 200;
    double fragmentMs = 2;
    bool windowOn = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--no-window")
            windowOn = false;
        else if (i + 1 < argc && a == "--at")
            std::sscanf(argv[++i], "%d,%d", &x, &y);
        else if (i + 1 < argc && a == "--height")
            height = std::atoi(argv[++i]);
        else if (i + 1 < argc && a == "--fragment-ms")
            fragmentMs = std::atof(argv[++i]);
    }
    Board board(x, y, 30, height, "meter floor client");
    if (!board.valid()) {
        std::fprintf(stderr, "meter_floor_client: no X display\n");
        return 1;
    }
    board.bar(0);

    kvel::Analyser analyser;
    analyser.setWindowOn(windowOn);
    std::array<std::int16_t, kvel::kBlockSamples> block{};
    int filled = 0;
    int shown = 0;
    RecordStream stream(
        kvel::kSampleRate, kvel::kChannels, fragmentMs,
        [&](std::span<const std::int16_t> samples, std::uint64_t) {
            for (const std::int16_t s : samples) {
                block[static_cast<std::size_t>(filled++)] = s;
                if (filled < kvel::kBlockSamples) continue;
                filled = 0;
                const kvel::BlockResult result = analyser.process(block);
                for (const kvel::FrameResult& frame : result.completed()) {
                    const long double reading = frame.readings[kToneHz / frame.step];
                    const double v =
                        std::clamp(static_cast<double>(reading), kAxisBottom, kAxisTop);
                    const int h = static_cast<int>(
                        std::lround((v - kAxisBottom) / (kAxisTop - kAxisBottom) * height));
                    if (h != shown) board.bar(h);
                    shown = h;
                }
            }
            board.pump();
        },
        [](std::uint64_t, std::int64_t) {});
    if (!stream.open()) {
        std::fprintf(stderr, "meter_floor_client: no recording stream\n");
        return 1;
    }
    return stream.run();
}
