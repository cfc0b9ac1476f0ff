// SPDX-License-Identifier: GPL-3.0-or-later
// A real main window on the offscreen platform, made anew for each test (and with it a fresh
// analyser) and started as the program starts it; blocks go through its cycle as capture hands
// them over.
#pragma once

#include "analysis/Format.h"
#include "tests/support/MainWindowFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

struct DisplayFixture : ::testing::Test, MainWindowFixture {
    QStringList errors;
    std::vector<int> clears[4]; // per spectrum series: the block number of every clear
    int blockNumber = 0;

    void SetUp() override {
        for (auto& c : clears)
            c.clear();
        blockNumber = 0;
        errors.clear();
        errorPresenter = [this](const QString& text) { errors << text; };
        openWindow();
        QObject::connect(view().spectrumChart(), &kvel::Chart::seriesCleared,
                         [this](int index) { clears[index].push_back(blockNumber); });
    }
    void TearDown() override { closeWindow(); }

    // Fills a block and runs the cycle on it, as the capture does for each block.
    template <class Sample> void feed(Sample sample) {
        std::array<std::int16_t, kvel::kBlockSamples> block;
        for (int i = 0; i < kvel::kBlockSamples; ++i)
            block[i] = static_cast<std::int16_t>(sample(i));
        ++blockNumber;
        processBlock(block);
    }
    void feedConstant(int value) {
        feed([value](int) { return value; });
    }
    // A sine continuing across blocks: sample n of the stream.
    void feedSine(double hz, double amplitude) {
        const long long start = static_cast<long long>(blockNumber) * kvel::kBlockSamples;
        feed([&](int i) {
            return std::nearbyint(amplitude * std::sin(2 * std::numbers::pi * hz *
                                                       double(start + i) / kvel::kSampleRate));
        });
    }
    // The resolution group's items: 0 10 Hz, 1 20 Hz, 2 30 Hz, 3 40 Hz; a pick as by the user.
    void pickStep(int item) { view().resolutionGroup()->item(item)->click(); }
    int spectraOfBlock(int series, int block) const {
        return static_cast<int>(std::count(clears[series].begin(), clears[series].end(), block));
    }
    const kvel::Analyser& analyser() const { return form->analyser(); }
    kvel::ChartSeries& bars() const { return view().spectrumChart()->series(1); }
    kvel::ChartSeries& line() const { return view().spectrumChart()->series(0); }
    kvel::ChartSeries& wave() const { return view().waveformChart()->series(0); }
    kvel::ChartAxis& waveAxis() const { return view().waveformChart()->leftAxis(); }
};
