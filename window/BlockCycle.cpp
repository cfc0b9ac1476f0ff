/*
 * Gathers samples from successive blocks into a frame and computes and plots the spectrum whenever
 * the frame fills. The block and frame positions outlive each call, so a frame may span several
 * blocks and a block may complete several frames. Form1 must point to the window before any call.
 */
#include "window/BlockCycle.h"

#include "analysis/Tables.h"
#include "analysis/Spectrum.h"
#include "window/MainWindow.h"
#include "text/Fields.h"

namespace {

void PlotSpectrum() {
    MainWindow& f = *Form1;
    ChartSeries& target = f.Chart_Spektr->Series(f.CheckBox_FastLine->isChecked() ? 1 : 0);
    target.clear();
    if (f.CheckBox_Grafik->isChecked()) PlotFreq = 0;
    while (PlotFreq < static_cast<std::uint32_t>(kSpectrumTopHz)) {
        target.addXY(PlotFreq, static_cast<double>(Spectrum[PlotFreq]));
        // FreqStep must be at least 1 once truncated, or PlotFreq would stand still and the loop
        // would not end.
        PlotFreq += static_cast<std::uint32_t>(FreqStep);
    }
}

} // namespace

void ComputeSpectrum() {
    MainWindow& f = *Form1;
    const bool windowOn = f.CheckBox_Okno->isChecked();
    const bool powerReading = f.RadioGroup_UP->ItemIndex() == 1;
    const PeakReadout peak = ComputeSpectrum(windowOn, powerReading);
    f.Label2->setCaption(QString::fromStdString(peak.text));
    f.ProgressBar11->setPosition(peak.barPosition);
}

void ProcessBlock() {
    MainWindow& f = *Form1;
    // Written before the increment, so the label shows the count without this block.
    f.Label_NZiklow->setCaption(QString::fromStdString(IntToField(BlockCount, 5)));
    ++BlockCount;

    if (f.CheckBox_Chart->isChecked()) {
        ChartSeries& wave = f.Chart_Uin->Series(0);
        wave.clear();
        for (int i = 0; i < kBlockSamples; ++i)
            wave.addXY(i, CaptureBlock[i]);
    }

    // Unticked, the frame buffer is computed at once, whatever it holds.
    bool computeNow = !f.CheckBox_Spektr->isChecked();
    for (;;) {
        if (!computeNow) {
            // With blocks of 1600 and a frame of 4096, the third block gives 896 samples to
            // complete the frame and its other 704 start the next one.
            while (FrameFill < FrameLength) {
                if (BlockPos == kBlockSamples) {
                    // The block is used up. FrameFill is left alone so that the next block
                    // continues the partial frame.
                    BlockPos = 0;
                    return;
                }
                FrameBuffer[FrameFill] = CaptureBlock[BlockPos];
                ++BlockPos;
                ++FrameFill;
            }
        }
        // Only the first pass may skip the filling; later passes go on until the block runs out.
        computeNow = false;
        FrameFill = 0;
        ComputeSpectrum();
        PlotSpectrum();
    }
}
