// SPDX-License-Identifier: GPL-3.0-or-later
// The meter's reference client of known delay: records the default source at its own rate in
// short fragments and paints a black square the moment a burst's first loud sample arrives
// (white again once the burst is over). For each burst it prints its own delay, from the moment
// the source captured the burst's first sample (the server's timing report) to the moment the X
// server had painted the square; then how long after that capture the piece holding the sample
// arrived, and how much of the piece came after the sample (a capture report that is right can
// put the arrival no sooner than that):
//
//   edge BURST DELAY_MS ARRIVED_MS LATER_MS
//
//   meter_edge_client [--at X,Y] [--size PIXELS] [--rate HZ] [--fragment-ms MS]
#include "measure/Board.h"
#include "measure/MonoClock.h"
#include "measure/RecordStream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kLoud = 1000;          // PCM counts: a burst's second sample is about 2100
constexpr double kQuietAfterS = 0.1; // s of silence that end a burst

} // namespace

int main(int argc, char** argv) {
    using namespace kvel::meter;
    int x = 0, y = 0, size = 100, rate = 48000;
    double fragmentMs = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--at")
            std::sscanf(argv[i + 1], "%d,%d", &x, &y);
        else if (a == "--size")
            size = std::atoi(argv[i + 1]);
        else if (a == "--rate")
            rate = std::atoi(argv[i + 1]);
        else if (a == "--fragment-ms")
            fragmentMs = std::atof(argv[i + 1]);
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Board board(x, y, size, size, "meter edge client");
    if (!board.valid()) {
        std::fprintf(stderr, "meter_edge_client: no X display\n");
        return 1;
    }
    board.fill(0, 0, size, size, false);

    bool inBurst = false;
    int burst = 0;
    std::uint64_t lastLoud = 0;
    std::int64_t paintedNs = 0, arrivedNs = 0;
    double laterMs = 0; // how much of the piece came after the burst's first sample
    RecordStream* self = nullptr;
    RecordStream stream(
        rate, 2, fragmentMs,
        [&](std::span<const std::int16_t> samples, std::uint64_t first) {
            const auto quietFrames = static_cast<std::uint64_t>(kQuietAfterS * rate);
            for (std::size_t k = 0; k < samples.size(); ++k) {
                const std::uint64_t frame = first + k / 2;
                if (std::abs(samples[k]) > kLoud) {
                    if (!inBurst) {
                        inBurst = true;
                        arrivedNs = monotonicNs();
                        laterMs =
                            1e3 * static_cast<double>(first + samples.size() / 2 - frame) / rate;
                        paintedNs = board.fill(0, 0, size, size, true);
                        // The burst began one sample earlier, at its zero crossing.
                        self->whenCaptured(frame - 1);
                    }
                    lastLoud = frame;
                } else if (inBurst && frame > lastLoud + quietFrames) {
                    inBurst = false;
                    board.fill(0, 0, size, size, false);
                }
            }
            board.pump();
        },
        [&](std::uint64_t, std::int64_t capturedNs) {
            std::printf("edge %d %.3f %.3f %.3f\n", burst++,
                        static_cast<double>(paintedNs - capturedNs) / 1e6,
                        static_cast<double>(arrivedNs - capturedNs) / 1e6, laterMs);
        });
    self = &stream;
    if (!stream.open()) {
        std::fprintf(stderr, "meter_edge_client: no recording stream\n");
        return 1;
    }
    return stream.run();
}
