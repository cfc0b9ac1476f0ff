// SPDX-License-Identifier: GPL-3.0-or-later
// An hour of blocks (36,000 at 0.1 s) through the cycle and both charts as fast as they go, each
// block followed by the event loop's turn and a redraw of both charts, as the window is painted
// while it runs. Memory must stay flat, and every block must be drawn and painted once.
//
// The time per block is printed for the record but not held to a bound: on a shared machine,
// and under the sanitizers, other work lengthens it by more than any growth worth catching.
// bench_block's BM_HourOfBlocks holds it (the fastest block of a minute, early against late).
#include "ReliabilityWindow.h"
#include "tests/support/ThreadTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <iostream>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KVEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVEL_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef KVEL_ADDRESS_SANITIZER
// The sanitizer runtime's own count; GCC ships the runtime without its interface headers.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

constexpr int kBlocks = 36000; // one hour at ten blocks a second
constexpr int kMinute = 600;   // blocks
// A per-block leak of 240 bytes would add 8 MiB over the run (35,400 blocks after the first
// minute); one lost copy of a block's 1600 points would add about 900 MiB. Below the bound is
// what the allocator and the font and glyph caches settle to.
constexpr long long kMemoryBound = 8LL << 20; // bytes
constexpr int kMinutes = kBlocks / kMinute;
// The fastest block of each minute, its median over ten minutes: those after the first minute
// (which pays for the start: caches, the clock rate rising) against the last ten.
constexpr int kSpan = 10; // minutes

// Resident memory; under AddressSanitizer, whose quarantine holds freed memory back (up to 256 MiB)
// and so swells it, the heap bytes in use instead.
#ifdef KVEL_ADDRESS_SANITIZER
const char* const kMemoryMeasure = "heap in use";
long long memoryInUse() {
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
}
#else
const char* const kMemoryMeasure = "VmRSS";
long long memoryInUse() {
    return residentBytes();
}
#endif

using kvel::test::median;
using kvel::test::threadSeconds;

// The fastest block of each minute.
std::vector<double> fastestPerMinute(const std::vector<double>& perBlock) {
    std::vector<double> fastest(kMinutes);
    for (int m = 0; m < kMinutes; ++m)
        fastest[m] =
            *std::min_element(perBlock.begin() + m * kMinute, perBlock.begin() + (m + 1) * kMinute);
    return fastest;
}

// Paints of the two charts on the window.
class PaintCounter : public QObject {
  public:
    PaintCounter(QWidget* first, QWidget* second) : m_charts{first, second} {
        for (QWidget* w : m_charts)
            w->installEventFilter(this);
    }
    long long count[2] = {};

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count[watched == m_charts[0] ? 0 : 1];
        return false;
    }

  private:
    QWidget* m_charts[2];
};

} // namespace

TEST(Endurance, AnHourOfBlocksKeepsMemoryFlatAndDrawsEveryBlock) {
    ReliabilityWindow window;
    const kvel::test::MainWindowView view(*window.form);
    BlockMaker maker(1);
    long long drawn[2] = {};
    QObject::connect(view.waveformChart(), &QCustomPlot::afterReplot, [&] { ++drawn[0]; });
    QObject::connect(view.spectrumChart(), &QCustomPlot::afterReplot, [&] { ++drawn[1]; });
    PaintCounter painted(view.waveformChart(), view.spectrumChart());

    std::vector<double> wall(kBlocks), cpu(kBlocks);
    long long memoryAfterMinute = 0;
    const auto runStart = std::chrono::steady_clock::now();
    for (int b = 0; b < kBlocks; ++b) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = threadSeconds();
        maker.fillSweep(b);
        window.runCycle(maker.block());
        // The loop's turns between two captured blocks: both charts redraw, and their redraws
        // ask for the paint that the next pass delivers. The counts below make sure none is
        // skipped.
        QApplication::processEvents();
        QApplication::processEvents();
        cpu[b] = threadSeconds() - c0;
        wall[b] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (b + 1 == kMinute) memoryAfterMinute = memoryInUse();
    }
    const double runSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
    const long long memoryAtEnd = memoryInUse();
    window.snapshot("endurance.png");

    const auto firstMinute = [](const std::vector<double>& v) {
        return median(std::vector<double>(v.begin(), v.begin() + kMinute));
    };
    const auto lastMinute = [](const std::vector<double>& v) {
        return median(std::vector<double>(v.end() - kMinute, v.end()));
    };
    const double cpuFirst = firstMinute(cpu), cpuLast = lastMinute(cpu);
    const double wallFirst = firstMinute(wall), wallLast = lastMinute(wall);
    const std::vector<double> fastest = fastestPerMinute(cpu);
    const double fastestEarly =
        median(std::vector<double>(fastest.begin() + 1, fastest.begin() + 1 + kSpan));
    const double fastestLate = median(std::vector<double>(fastest.end() - kSpan, fastest.end()));
    const long long grown = memoryAtEnd - memoryAfterMinute;

    std::cout << "[ endurance ] " << kBlocks << " blocks in " << runSeconds << " s ("
              << 1000 * runSeconds / kBlocks << " ms per block)\n";
    std::cout << "[ endurance ] redraws: waveform " << drawn[0] << ", spectrum " << drawn[1]
              << "; paints: waveform " << painted.count[0] << ", spectrum " << painted.count[1]
              << "\n";
    std::cout << "[ endurance ] " << kMemoryMeasure << " after the first minute "
              << memoryAfterMinute / 1024 << " KiB, at the end " << memoryAtEnd / 1024
              << " KiB, moved by " << grown / 1024 << " KiB (bound " << kMemoryBound / 1024
              << " KiB)\n";
    std::cout << "[ endurance ] median CPU time per block: first minute " << 1e3 * cpuFirst
              << " ms, last minute " << 1e3 * cpuLast << " ms (ratio " << cpuLast / cpuFirst
              << ")\n";
    std::cout << "[ endurance ] median CPU time per block by ten minutes:";
    for (int start = 0; start < kBlocks; start += 10 * kMinute)
        std::cout << " "
                  << 1e3 * median(std::vector<double>(cpu.begin() + start,
                                                      cpu.begin() + start + 10 * kMinute));
    std::cout << " ms\n";
    std::cout << "[ endurance ] fastest block of a minute (CPU time), median over minutes 2-11 "
              << 1e3 * fastestEarly << " ms, over the last ten " << 1e3 * fastestLate
              << " ms (ratio " << fastestLate / fastestEarly << ")\n";
    std::cout << "[ endurance ] median wall time per block: first minute " << 1e3 * wallFirst
              << " ms, last minute " << 1e3 * wallLast << " ms (ratio " << wallLast / wallFirst
              << ")\n";

    EXPECT_EQ(window.analyser().blockCount(), kBlocks);
    EXPECT_EQ(window.analyser().frameFill(), 0);
    // Every block was drawn in both charts, once, and painted on the window.
    EXPECT_EQ(drawn[0], kBlocks);
    EXPECT_EQ(drawn[1], kBlocks);
    EXPECT_GE(painted.count[0], kBlocks - 1);
    EXPECT_GE(painted.count[1], kBlocks - 1);
    EXPECT_EQ(view.waveformChart()->series(0).count(), 1600);
    EXPECT_EQ(view.spectrumChart()->series(1).count(), 400);

    ASSERT_GT(memoryAfterMinute, 0);
    EXPECT_LT(std::llabs(grown), kMemoryBound);
}
