// SPDX-License-Identifier: GPL-3.0-or-later
// Goal: sound to screen in median <= 70 ms, 90th percentile <= 115 ms, on PulseAudio and PipeWire.
//
// Bursts of a 1000 Hz tone played into a private sound server (the kind SOUND names, pulse48 by
// default) while the real window captures from it: for each burst, the time from the moment the
// server plays its first sample to the first redraw of the spectrum chart whose 1000 Hz reading
// has risen. The bursts come at irregular intervals and start at every phase of the blocks.
#include "measure/BurstStream.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/SoundServer.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kBursts = 40;
// The rate of the desktop-like servers' sink: no resampling on the way.
constexpr int kRate = kvel::meter::kPlayRate;
constexpr int kChannels = kvel::meter::kPlayChannels;
constexpr int kBurstFrames = kRate * 3 / 10;       // 0.3 s
constexpr double kAmplitude = 16384;               // half of full scale
constexpr std::uint64_t kBlockFrames = kRate / 10; // one of the window's blocks at this rate
constexpr std::uint64_t kFirstBurstBlocks = 10;    // silence the stream starts with
// From one burst's block to the next's; a gap of at least a second less one block.
constexpr int kShortestGapBlocks = 11, kLongestGapBlocks = 16;
// Small, so the sink plays a written sample soon; a few of the server's periods, so it never
// runs dry.
constexpr double kTargetMs = 30, kRequestMs = 5;
// A reading this long after the burst started (or more) no longer counts as its sign.
constexpr Ms kLongestDelay{600};
// The silence floor is read over this stretch before each burst, after the last one has left
// the chart.
constexpr Ms kQuietFrom{400}, kQuietTo{50};
// The server's null sink gives digital silence, a floor of 0: a raised bar is one ten times the
// floor and a pixel of the chart above it at least, the first change a user can see in the
// column.

bool g_failed = false;

// Plays the bursts, silence between them, on a playback stream of this process; the stream's
// own thread (PulseAudio's threaded main loop) writes as the server asks. A burst starts when the
// server plays its first sample (kvel::meter::PlayStarts, the outside meter's clock too).
class BurstPlayer {
  public:
    BurstPlayer()
        : m_startFrame(plannedStarts()),
          m_stream(m_startFrame, [this](std::span<std::int16_t> out, std::uint64_t first) {
              fill(out, first);
              return true;
          }) {}

    bool start() { return m_stream.start("kvel bench_delay", kTargetMs, kRequestMs); }
    void stop() { m_stream.stop(); }

    // Bursts whose start is known; their starts, read on another thread, up to that count.
    int startsKnown() const { return static_cast<int>(m_stream.starts().known()); }
    Clock::time_point startOf(int burst) const {
        return Clock::time_point(std::chrono::nanoseconds(m_stream.starts().startNs(burst)));
    }
    int underruns() const { return m_stream.underruns(); }

  private:
    void fill(std::span<std::int16_t> out, std::uint64_t first) {
        for (std::size_t k = 0; k < out.size() / kChannels; ++k) {
            const std::uint64_t frame = first + k;
            while (m_burst < kBursts && frame >= m_startFrame[m_burst] + kBurstFrames)
                ++m_burst;
            double x = 0;
            if (m_burst < kBursts && frame >= m_startFrame[m_burst]) {
                const auto n = static_cast<double>(frame - m_startFrame[m_burst]);
                x = kAmplitude * std::sin(2 * std::numbers::pi * 1000 * n / kRate);
            }
            for (int c = 0; c < kChannels; ++c)
                out[k * kChannels + c] = static_cast<std::int16_t>(std::lround(x));
        }
    }

    // Each burst falls at its own fortieth of a block, in a shuffled order, so the bursts sample
    // every phase of the blocks evenly whatever the phase at which capture started: the median
    // is then the delay's own, not the luck of 40 draws.
    static std::vector<std::uint64_t> plannedStarts() {
        std::mt19937 random(20240611);
        std::vector<int> phase(kBursts);
        std::iota(phase.begin(), phase.end(), 0);
        std::shuffle(phase.begin(), phase.end(), random);
        std::uniform_int_distribution<int> gapBlocks(kShortestGapBlocks, kLongestGapBlocks);
        std::vector<std::uint64_t> starts;
        std::uint64_t block = kFirstBurstBlocks;
        for (int b = 0; b < kBursts; ++b) {
            starts.push_back(block * kBlockFrames + phase[b] * kBlockFrames / kBursts);
            block += gapBlocks(random);
        }
        return starts;
    }

    std::vector<std::uint64_t> m_startFrame;
    int m_burst = 0; // the first burst not yet over at the frame being written (loop thread)
    kvel::meter::BurstStream m_stream;
};

// The bar at 1000 Hz, as drawn; 0 while there is none.
double barAt1000(const kvel::ChartSeries& bars) {
    for (int j = 0; j < bars.count(); ++j)
        if (bars.xValue(j) == 1000) return bars.yValue(j);
    return 0;
}

struct Redraw {
    Clock::time_point at;
    double reading; // at 1000 Hz
};

double percentile(const std::vector<double>& sorted, double q) {
    const double h = q * static_cast<double>(sorted.size() - 1);
    const auto lo = static_cast<std::size_t>(h);
    const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

void BM_SoundToScreen(benchmark::State& state) {
    using namespace kvel::test;
    SoundServer server(Waiting::Pumping, nullptr, Playing::Nothing);
    if (!server.start()) {
        g_failed = true;
        state.SkipWithError("the private sound server did not start");
        return;
    }
    MainWindowFixture window;
    window.openWindow();
    kvel::MainWindow& form = *window.form;
    const kvel::test::MainWindowView view(form);
    std::vector<Redraw> redraws;
    redraws.reserve(4096);
    QObject::connect(view.spectrumChart(), &QCustomPlot::afterReplot, [&] {
        redraws.push_back({Clock::now(), barAt1000(view.spectrumChart()->series(1))});
    });
    form.show();
    form.activateWindow(); // its activation starts capture
    if (!pumpUntil([&] { return form.analyser().blockCount() >= 5; }, 10000)) {
        g_failed = true;
        state.SkipWithError("no blocks reached the window");
        return;
    }

    BurstPlayer player;
    for (auto _ : state) {
        if (!player.start()) {
            g_failed = true;
            state.SkipWithError("the playback stream did not start");
            return;
        }
        const double scheduleS =
            static_cast<double>(kFirstBurstBlocks + kBursts * kLongestGapBlocks) / 10;
        pumpUntil(
            [&] {
                return player.startsKnown() == kBursts &&
                       Clock::now() > player.startOf(kBursts - 1) + std::chrono::seconds(1);
            },
            static_cast<int>(1000 * scheduleS) + 10000);
        player.stop();
    }

    // What silence reads, then the first redraw after each start that reads well above it.
    double floor = 0, loudest = 0;
    for (int b = 0; b < player.startsKnown(); ++b)
        for (const Redraw& r : redraws) {
            if (r.at > player.startOf(b) - kQuietFrom && r.at < player.startOf(b) - kQuietTo)
                floor = std::max(floor, r.reading);
            if (r.at > player.startOf(b) && r.at < player.startOf(b) + kLongestDelay)
                loudest = std::max(loudest, r.reading);
        }
    const auto delaysAbove = [&](double threshold) {
        std::vector<double> delays;
        for (int b = 0; b < player.startsKnown(); ++b) {
            const Clock::time_point start = player.startOf(b);
            const auto shown = std::find_if(redraws.begin(), redraws.end(), [&](const Redraw& r) {
                return r.at > start && r.reading > threshold;
            });
            if (shown != redraws.end() && shown->at - start < kLongestDelay)
                delays.push_back(Ms(shown->at - start).count());
        }
        std::sort(delays.begin(), delays.end());
        return delays;
    };
    const kvel::ChartAxis& axis = view.spectrumChart()->leftAxis();
    const double pixel =
        (axis.maximum() - axis.minimum()) / std::max(1, view.spectrumChart()->axisRect()->height());
    const double raised = std::max(10 * floor, floor + pixel);
    const std::vector<double> delays = delaysAbove(raised);
    // The first trace of the burst, however faint: what the block boundaries and the window add
    // to the transport alone.
    const std::vector<double> traces = delaysAbove(floor);
    const int missed = kBursts - static_cast<int>(delays.size());
    if (missed > 0) g_failed = true;
    state.counters["bursts_seen"] = static_cast<double>(delays.size());
    state.counters["bursts_missed"] = missed;
    state.counters["underruns"] = player.underruns();
    state.counters["floor"] = floor;
    state.counters["raised"] = raised;
    state.counters["loudest"] = loudest;
    if (delays.empty()) return;
    state.counters["median_ms"] = percentile(delays, 0.5);
    state.counters["p90_ms"] = percentile(delays, 0.9);
    state.counters["min_ms"] = delays.front();
    state.counters["max_ms"] = delays.back();
    state.counters["trace_median_ms"] = percentile(traces, 0.5);
    state.counters["trace_p90_ms"] = percentile(traces, 0.9);
}

} // namespace

BENCHMARK(BM_SoundToScreen)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("SOUND")) qputenv("SOUND", "pulse48");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_failed ? 1 : 0;
}
