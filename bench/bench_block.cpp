// SPDX-License-Identifier: GPL-3.0-or-later
// One captured block at the start-up settings, the way the window handles it: processBlock
// (count, waveform, one frame, its spectrum into the bars), then the event loop's turn in which
// both charts redraw what changed and the window paints them. Goal: a median of at most 1.0 ms.
#include "analysis/Tables.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/ThreadTime.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QEvent>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

using Block = std::array<std::int16_t, kvel::kBlockSamples>;

// Block `number` of a 1000 Hz tone.
void fillToneBlock(Block& samples, int number) {
    for (int i = 0; i < kvel::kBlockSamples; ++i) {
        const double n = static_cast<double>(number) * kvel::kBlockSamples + i;
        samples[i] = static_cast<std::int16_t>(
            std::nearbyint(8000 * std::sin(2 * std::numbers::pi * 1000 * n / kvel::kSampleRate)));
    }
}

// Counts the paints of the two charts and their redraws, so that a run shows each block was
// drawn and painted once in each chart.
class DrawCounter : public QObject {
  public:
    explicit DrawCounter(const kvel::test::MainWindowView& view)
        : m_charts{view.waveformChart(), view.spectrumChart()} {
        for (kvel::Chart* chart : m_charts) {
            chart->installEventFilter(this);
            QObject::connect(chart, &QCustomPlot::afterReplot, [this] { ++redraws; });
        }
    }
    long long paints = 0;
    long long redraws = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }

  private:
    kvel::Chart* m_charts[2];
};

void BM_OneBlockThroughBothCharts(benchmark::State& state) {
    MainWindowFixture window;
    window.openWindow();
    kvel::MainWindow& form = *window.form;
    form.show();
    QApplication::processEvents();
    DrawCounter counter(window.view());
    Block samples;
    int block = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fillToneBlock(samples, block++);
        state.ResumeTiming();
        form.processBlock(samples);
        QApplication::processEvents();
    }
    state.counters["bars"] = window.view().spectrumChart()->series(1).count();
    state.counters["redraws/block"] = static_cast<double>(counter.redraws) / block;
    state.counters["paints/block"] = static_cast<double>(counter.paints) / block;
}

// The cycle alone, without drawing: what processBlock itself costs.
void BM_ProcessBlockOnly(benchmark::State& state) {
    MainWindowFixture window;
    window.openWindow();
    Block samples;
    int block = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fillToneBlock(samples, block++);
        state.ResumeTiming();
        window.form->processBlock(samples);
    }
}

// Both charts redrawn in full with a block already in them, as after a click that changes
// their axes.
void BM_RedrawBothCharts(benchmark::State& state) {
    MainWindowFixture window;
    window.openWindow();
    kvel::MainWindow& form = *window.form;
    const kvel::test::MainWindowView view(form);
    view.logCheckBox()->click();
    form.show();
    Block samples;
    fillToneBlock(samples, 0);
    form.processBlock(samples);
    for (auto _ : state) {
        view.waveformChart()->replot(QCustomPlot::rpImmediateRefresh);
        view.spectrumChart()->replot(QCustomPlot::rpImmediateRefresh);
    }
}

// An hour of blocks (36,000) through the cycle and both charts. Of each minute only its fastest
// block counts (the thread's CPU time): other work on the machine lengthens some blocks, a cost
// that grows with the hour lengthens every one. Goal: "late/early", the median of the last ten
// minutes' fastest blocks against minutes 2 to 11, at most 1.1.
void BM_HourOfBlocks(benchmark::State& state) {
    constexpr int kMinute = 600, kMinutes = 60, kSpan = 10;
    MainWindowFixture window;
    window.openWindow();
    kvel::MainWindow& form = *window.form;
    form.show();
    QApplication::processEvents();
    Block samples;
    std::vector<double> fastest(kMinutes);
    for (auto _ : state) {
        for (int m = 0; m < kMinutes; ++m) {
            double best = 1e9;
            for (int b = 0; b < kMinute; ++b) {
                fillToneBlock(samples, m * kMinute + b);
                const double c0 = kvel::test::threadSeconds();
                form.processBlock(samples);
                QApplication::processEvents();
                QApplication::processEvents();
                best = std::min(best, kvel::test::threadSeconds() - c0);
            }
            fastest[m] = best;
        }
    }
    const double early =
        kvel::test::median(std::vector<double>(fastest.begin() + 1, fastest.begin() + 1 + kSpan));
    const double late =
        kvel::test::median(std::vector<double>(fastest.end() - kSpan, fastest.end()));
    state.counters["early_ms"] = 1e3 * early;
    state.counters["late_ms"] = 1e3 * late;
    state.counters["late/early"] = late / early;
}

} // namespace

BENCHMARK(BM_OneBlockThroughBothCharts)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ProcessBlockOnly)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RedrawBothCharts)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_HourOfBlocks)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
