// SPDX-License-Identifier: GPL-3.0-or-later
// The meter's player: tone bursts into the default sink of a private sound server, each at its
// own phase against a 0.1 s cycle, and for each the moment the server plays its first sample:
//
//   burst INDEX START_NS REPORTED_NS TAKEN_NS          (CLOCK_MONOTONIC)
//
// REPORTED from the latency the server reports to this stream, TAKEN the earliest moment the
// server can have taken the first sample, START the later of the two (see PlayStarts.h).
//
//   meter_burst_player [--bursts N] [--latency-ms MS] [--seed S] [--freq HZ]
//   meter_burst_player --tone SECONDS [--freq HZ]     a steady tone, nothing printed
//
// Bursts last 0.3 s, at half of full scale, 48000 Hz stereo, with 1.1 to 1.6 s from one start to
// the next. Their phases against the cycle are the N Nths of the cycle in a shuffled
// order, so that whatever the phase of a program's blocks, every part of its cycle is met evenly.
#include "measure/BurstStream.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using kvel::meter::kPlayChannels;
using kvel::meter::kPlayRate;

constexpr std::uint64_t kCycleFrames = kPlayRate / 10;     // a block of the programs measured
constexpr std::uint64_t kBurstFrames = kPlayRate * 3 / 10; // 0.3 s
constexpr double kAmplitude = 16384;                       // half of full scale
constexpr std::uint64_t kLeadCycles = 10;                  // silence before the first burst
constexpr int kShortestGapCycles = 11, kLongestGapCycles = 16;

class Player {
  public:
    Player(std::vector<std::uint64_t> starts, std::uint64_t endFrame, double freq, double latencyMs)
        : m_startFrame(starts), m_endFrame(endFrame), m_freq(freq), m_latencyMs(latencyMs),
          m_stream(std::move(starts), [this](std::span<std::int16_t> out, std::uint64_t first) {
              return fill(out, first);
          }) {
        m_stream.onWritten = [this](const kvel::meter::PlayStarts& known) { print(known); };
    }

    int run() {
        const bool ready =
            m_stream.start("kvel meter player", m_latencyMs, std::max(1.0, m_latencyMs / 4));
        if (ready) m_stream.waitForEnd();
        m_stream.stop();
        std::fprintf(stderr, "meter_burst_player: %d underruns\n", m_stream.underruns());
        return ready ? 0 : 1;
    }

  private:
    // A steady tone when there are no bursts, else the bursts and silence between them.
    double sampleAt(std::uint64_t frame) {
        if (m_startFrame.empty())
            return kAmplitude * std::sin(2 * std::numbers::pi * m_freq * frame / kPlayRate);
        while (m_burst < m_startFrame.size() && frame >= m_startFrame[m_burst] + kBurstFrames)
            ++m_burst;
        if (m_burst == m_startFrame.size() || frame < m_startFrame[m_burst]) return 0;
        const auto n = static_cast<double>(frame - m_startFrame[m_burst]);
        return kAmplitude * std::sin(2 * std::numbers::pi * m_freq * n / kPlayRate);
    }

    bool fill(std::span<std::int16_t> out, std::uint64_t first) {
        if (first >= m_endFrame) return false;
        for (std::size_t k = 0; k < out.size() / kPlayChannels; ++k) {
            const auto v = static_cast<std::int16_t>(std::lround(sampleAt(first + k)));
            for (int c = 0; c < kPlayChannels; ++c)
                out[k * kPlayChannels + c] = v;
        }
        return true;
    }

    void print(const kvel::meter::PlayStarts& known) {
        for (; m_printed < known.known(); ++m_printed)
            std::printf("burst %zu %lld %lld %lld\n", m_printed,
                        static_cast<long long>(known.startNs(m_printed)),
                        static_cast<long long>(known.reportedNs(m_printed)),
                        static_cast<long long>(known.takenNs(m_printed)));
    }

    std::vector<std::uint64_t> m_startFrame;
    std::uint64_t m_endFrame;
    double m_freq, m_latencyMs;
    std::size_t m_burst = 0, m_printed = 0; // on the loop's thread
    kvel::meter::BurstStream m_stream;
};

} // namespace

int main(int argc, char** argv) {
    int bursts = 40;
    double latencyMs = 20, freq = 1000, toneS = 0;
    unsigned seed = std::random_device{}();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--bursts")
            bursts = std::atoi(argv[i + 1]);
        else if (a == "--latency-ms")
            latencyMs = std::atof(argv[i + 1]);
        else if (a == "--seed")
            seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (a == "--freq")
            freq = std::atof(argv[i + 1]);
        else if (a == "--tone")
            toneS = std::atof(argv[i + 1]);
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::uint64_t> starts;
    std::uint64_t end = static_cast<std::uint64_t>(toneS * kPlayRate);
    if (toneS <= 0) {
        std::mt19937 random(seed);
        std::vector<int> phase(static_cast<std::size_t>(bursts));
        std::iota(phase.begin(), phase.end(), 0);
        std::shuffle(phase.begin(), phase.end(), random);
        std::uniform_int_distribution<int> gap(kShortestGapCycles, kLongestGapCycles);
        std::uint64_t cycle = kLeadCycles;
        for (int b = 0; b < bursts; ++b) {
            starts.push_back(cycle * kCycleFrames +
                             static_cast<std::uint64_t>(phase[static_cast<std::size_t>(b)]) *
                                 kCycleFrames / static_cast<std::uint64_t>(bursts));
            cycle += static_cast<std::uint64_t>(gap(random));
        }
        end = starts.back() + kBurstFrames + kPlayRate; // a second of silence after the last
    }
    std::printf("seed %u\n", seed);
    return Player(std::move(starts), end, freq, latencyMs).run();
}
