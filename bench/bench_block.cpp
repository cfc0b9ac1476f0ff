// One captured block at the start-up settings, the way the window handles it: ProcessBlock
// (count, waveform, one frame, its spectrum into the bars), then the event loop's turn in which
// both charts redraw what changed and the window paints them. Goal: a median of at most 1.0 ms.
#include "analysis/Tables.h"
#include "window/BlockCycle.h"
#include "window/MainWindow.h"
#include "sound/Tone.h"

#include <QApplication>
#include <QEvent>
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

namespace {

void fillToneBlock(int block) {
    for (int i = 0; i < kBlockSamples; ++i) {
        const double n = static_cast<double>(block) * kBlockSamples + i;
        CaptureBlock[i] = static_cast<std::int16_t>(
            std::nearbyint(8000 * std::sin(2 * std::numbers::pi * 1000 * n / 16000)));
    }
}

// Counts the paints of the two charts and their redraws, so that a run shows each block was
// drawn and painted once in each chart.
class DrawCounter : public QObject {
  public:
    explicit DrawCounter(MainWindow& form) : m_charts{form.Chart_Uin, form.Chart_Spektr} {
        for (Chart* chart : m_charts) {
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
    Chart* m_charts[2];
};

void BM_OneBlockThroughBothCharts(benchmark::State& state) {
    MainWindow form(QStringList{"kvel", "tq"});
    Form1 = &form;
    form.FormCreate(&form);
    form.show();
    QApplication::processEvents();
    DrawCounter counter(form);
    int block = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fillToneBlock(block++);
        state.ResumeTiming();
        ProcessBlock();
        QApplication::processEvents();
    }
    state.counters["bars"] = form.Chart_Spektr->Series(1).count();
    state.counters["redraws/block"] = static_cast<double>(counter.redraws) / block;
    state.counters["paints/block"] = static_cast<double>(counter.paints) / block;
    Form1 = nullptr;
}

// The cycle alone, without drawing: what ProcessBlock itself costs.
void BM_ProcessBlockOnly(benchmark::State& state) {
    MainWindow form(QStringList{"kvel", "tq"});
    Form1 = &form;
    form.FormCreate(&form);
    int block = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fillToneBlock(block++);
        state.ResumeTiming();
        ProcessBlock();
    }
    Form1 = nullptr;
}

// Both charts redrawn in full with a block already in them, as after a click that changes
// their axes.
void BM_RedrawBothCharts(benchmark::State& state) {
    MainWindow form(QStringList{"kvel", "tq"});
    Form1 = &form;
    form.FormCreate(&form);
    form.CheckBox_Log->click();
    form.show();
    fillToneBlock(0);
    ProcessBlock();
    for (auto _ : state) {
        form.Chart_Uin->replot(QCustomPlot::rpImmediateRefresh);
        form.Chart_Spektr->replot(QCustomPlot::rpImmediateRefresh);
    }
    Form1 = nullptr;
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

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    SoundEnabled = false;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
