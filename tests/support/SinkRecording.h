// SPDX-License-Identifier: GPL-3.0-or-later
// What the sound server's default sink receives, as a listener at the speakers would hear it:
// its monitor recorded in the recorded format (16000 Hz mono) while the object lives, and the
// stretches of it that carry a tone.
#pragma once

#include "analysis/Format.h"
#include "tests/support/SoundServer.h"

#include <QProcess>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

namespace kvel::test {

class SinkRecording {
  public:
    // Starts recording the monitor of the server's default sink now, with the environment this
    // process has now.
    SinkRecording() {
        const QString sink =
            runProgram(QStringLiteral("pactl"), {"get-default-sink"}, Waiting::Pumping, 5000)
                .trimmed();
        m_parec.start(QStringLiteral("parec"), {"--device=" + sink + ".monitor", "--format=s16le",
                                                QStringLiteral("--rate=%1").arg(kvel::kSampleRate),
                                                "--channels=1", "--latency-msec=20"});
        m_parec.waitForStarted();
    }
    ~SinkRecording() {
        m_parec.kill();
        m_parec.waitForFinished();
    }
    SinkRecording(const SinkRecording&) = delete;
    SinkRecording& operator=(const SinkRecording&) = delete;

    // Once the monitor has delivered a block: what the sink receives from then on is recorded.
    bool flows(int limitMs = 5000) {
        return pumpUntil([this] { return samples().size() >= kvel::kBlockSamples; }, limitMs);
    }
    // Everything recorded so far, oldest first.
    const std::vector<std::int16_t>& samples() {
        m_bytes += m_parec.readAllStandardOutput();
        m_samples.resize(static_cast<std::size_t>(m_bytes.size()) / sizeof(std::int16_t));
        if (!m_samples.empty())
            std::memcpy(m_samples.data(), m_bytes.constData(),
                        m_samples.size() * sizeof(std::int16_t));
        return m_samples;
    }

  private:
    QProcess m_parec;
    QByteArray m_bytes;
    std::vector<std::int16_t> m_samples;
};

// A tone in a recording, in stretches of 5 ms: each stretch holds a whole number of periods of a
// tone of a multiple of 200 Hz, so that another such tone adds nothing to it.
struct ToneHeard {
    static constexpr int kStretchSamples = kvel::kSampleRate / 200;
    static constexpr int kStretchMs = 5;
    int stretches = 0;   // stretches that carry the tone
    int runs = 0;        // unbroken runs of them
    int lastRunEnd = -1; // the stretch after the last run, -1 without one
};

// The stretches in which `hz` has at least `amplitude` of full scale.
inline ToneHeard hearTone(std::span<const std::int16_t> samples, int hz, double amplitude) {
    ToneHeard heard;
    const int n = ToneHeard::kStretchSamples;
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * hz / kvel::kSampleRate);
    bool inRun = false;
    for (std::size_t start = 0, stretch = 0; start + n <= samples.size(); start += n, ++stretch) {
        double s1 = 0, s2 = 0;
        for (int i = 0; i < n; ++i) {
            const double s0 = samples[start + i] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2);
        const bool carries = 2 * std::sqrt(power) / n / 32768 >= amplitude;
        if (carries) {
            ++heard.stretches;
            if (!inRun) ++heard.runs;
        } else if (inRun) {
            heard.lastRunEnd = static_cast<int>(stretch);
        }
        inRun = carries;
    }
    if (inRun) heard.lastRunEnd = static_cast<int>(samples.size() / n);
    return heard;
}

// One private server of the kind SOUND names, nothing playing into it, for a whole test program:
// what its default sink receives is only what the test plays.
class QuietServerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        m_server = std::make_unique<SoundServer>(Waiting::Pumping, nullptr, Playing::Nothing);
        s_up = m_server->start();
    }
    void TearDown() override {
        m_server.reset();
        s_up = false;
    }
    static bool up() { return s_up; }

  private:
    std::unique_ptr<SoundServer> m_server;
    static inline bool s_up = false;
};

} // namespace kvel::test
