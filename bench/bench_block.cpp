// One captured block at the start-up settings, the way the window handles it: ProcessBlock
// (count, waveform, one frame, its spectrum into the bars) and then both charts redrawn into
// their off-screen buffers. Goal: a median of at most 1.0 ms.
#include "analysis/_2Gl.h"
#include "display/_8Ind.h"
#include "main/Unit1.h"
#include "util/_CRT.h"

#include <QApplication>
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

void BM_OneBlockThroughBothCharts(benchmark::State& state) {
    TForm1 form(QStringList{"kvel", "tq"});
    Form1 = &form;
    form.FormCreate(&form);
    form.show();
    QApplication::processEvents();
    int block = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fillToneBlock(block++);
        state.ResumeTiming();
        ProcessBlock();
        form.Chart_Uin->replot(QCustomPlot::rpImmediateRefresh);
        form.Chart_Spektr->replot(QCustomPlot::rpImmediateRefresh);
    }
    state.counters["bars"] = form.Chart_Spektr->Series(1).count();
    Form1 = nullptr;
}

// The cycle alone, without drawing: what ProcessBlock itself costs.
void BM_ProcessBlockOnly(benchmark::State& state) {
    TForm1 form(QStringList{"kvel", "tq"});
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

// Both charts redrawn with a block already in them.
void BM_RedrawBothCharts(benchmark::State& state) {
    TForm1 form(QStringList{"kvel", "tq"});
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
