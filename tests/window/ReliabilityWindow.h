// SPDX-License-Identifier: GPL-3.0-or-later
// The real main window for long runs: created and shown as the program does it, with its own
// fresh analyser, the help window beside it, every error box answered as it opens with its text
// kept, and blocks of varied content.
#pragma once

#include "analysis/Format.h"
#include "tests/support/MainWindowFixture.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <numbers>
#include <ostream>
#include <random>
#include <span>
#include <string>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// Answers every error box the moment it is shown, as a user pressing OK would, and keeps its text.
class ErrorBoxAnswerer : public QObject {
  public:
    ErrorBoxAnswerer() { qApp->installEventFilter(this); }
    ~ErrorBoxAnswerer() override { qApp->removeEventFilter(this); }
    QStringList texts;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                texts << box->text();
                QMetaObject::invokeMethod(
                    box, [box] { box->accept(); }, Qt::QueuedConnection);
            }
        return false;
    }
};

struct ReliabilityWindow : MainWindowFixture {
    QtMessageHandler previousHandler = qInstallMessageHandler(quietPlatformNotes);

    ReliabilityWindow() {
        openWindow({.guarded = true, .withHelp = true});
        form->show();
        QApplication::processEvents();
    }
    ~ReliabilityWindow() {
        closeWindow();
        qInstallMessageHandler(previousHandler);
    }

    // With KVEL_SNAPSHOT_DIR set, the window's picture goes there, to be looked at.
    void snapshot(const char* name) const {
        const QString dir = qEnvironmentVariable("KVEL_SNAPSHOT_DIR");
        if (!dir.isEmpty()) form->grab().save(dir + QLatin1Char('/') + QLatin1String(name));
    }

    const kvel::Analyser& analyser() const { return form->analyser(); }

    // Runs the cycle on a block, dispatched as the capture message is.
    void runCycle(std::span<const std::int16_t, kvel::kBlockSamples> block) {
        form->runGuarded([&] { processBlock(block); });
    }
};

// Blocks of 1600 samples: tones, full-scale and degenerate levels, noise.
class BlockMaker {
  public:
    enum Kind { Sine, Square, Zero, MostNegative, MostPositive, Noise, WhollyNegative, KindCount };
    static const char* name(int kind) {
        static const char* names[] = {"sine",        "full-scale square", "all zero",
                                      "all -32768",  "all 32767",         "noise",
                                      "all negative"};
        return names[kind];
    }

    explicit BlockMaker(std::uint32_t seed) : m_random(seed) {}

    // Fills the block; returns its largest sample.
    int fill(int kind) {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::uniform_int_distribution<int> full(-32768, 32767);
        const double hz = 8000 * unit(m_random);
        const double amplitude = 32767 * unit(m_random);
        const double phase = 2 * std::numbers::pi * unit(m_random);
        const int halfPeriod = 1 + static_cast<int>(400 * unit(m_random)); // samples
        const int depth = 1 + static_cast<int>(32767 * unit(m_random));    // below zero
        for (int i = 0; i < kvel::kBlockSamples; ++i) {
            int v = 0;
            switch (kind) {
            case Sine:
                v = static_cast<int>(std::nearbyint(
                    amplitude *
                    std::sin(2 * std::numbers::pi * hz * i / kvel::kSampleRate + phase)));
                break;
            case Square:
                v = (i / halfPeriod) % 2 ? -32768 : 32767;
                break;
            case Zero:
                v = 0;
                break;
            case MostNegative:
                v = -32768;
                break;
            case MostPositive:
                v = 32767;
                break;
            case Noise:
                v = full(m_random);
                break;
            case WhollyNegative:
                v = -1 - std::uniform_int_distribution<int>(0, depth - 1)(m_random);
                break;
            }
            m_block[i] = static_cast<std::int16_t>(v);
        }
        return *std::max_element(m_block.begin(), m_block.end());
    }

    // A tone for endurance runs: the frequency sweeps the display's range block by block.
    void fillSweep(long long block) {
        const double hz = 20 + static_cast<double>(block % 397) * 10;
        const long long start = block * kvel::kBlockSamples;
        for (int i = 0; i < kvel::kBlockSamples; ++i)
            m_block[i] = static_cast<std::int16_t>(std::nearbyint(
                12000 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(start + i) /
                                 kvel::kSampleRate)));
    }

    // The block last filled, as the capture would hand it over.
    std::span<const std::int16_t, kvel::kBlockSamples> block() const { return m_block; }
    std::mt19937& random() { return m_random; }

  private:
    std::mt19937 m_random;
    std::array<std::int16_t, kvel::kBlockSamples> m_block{};
};

// Resident memory of this process in bytes, from the kernel's own accounting.
inline long long residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return -1;
}
