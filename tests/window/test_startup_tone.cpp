// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up tone as a user hears it: the built program started on a private sound server of
// the kind SOUND names, nothing else playing into it, and the server's default sink recorded
// through its monitor meanwhile. The sink receives the whole tone of 800 Hz, once, whether or not
// the first argument is "tq".
#include "tests/support/SinkRecording.h"
#include "tests/support/SoundServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <vector>

namespace {

using namespace kvel::test;

constexpr int kBeepHz = 800;
constexpr int kBeepMs = 50;
constexpr double kHeardAmplitude = 0.1; // of full scale; the beep plays at 0.3
constexpr int kQuietAfterMs = 300;      // the tone is over once the monitor is quiet that long

struct Start {
    const char* how;
    QStringList arguments;
};

TEST(StartUpTone, TheSinkReceivesTheWholeToneAsTheProgramStarts) {
    if (!QuietServerEnvironment::up()) GTEST_SKIP() << "the private sound server is down";
    const std::vector<Start> table = {
        {"without arguments", {}},
        {"with tq", {"tq"}},
    };
    for (const Start& row : table) {
        SCOPED_TRACE(row.how);
        SinkRecording sink;
        ASSERT_TRUE(sink.flows());
        QProcess kvel;
        kvel.setProcessChannelMode(QProcess::ForwardedChannels);
        kvel.start(QStringLiteral(KVEL_PROGRAM), row.arguments);
        ASSERT_TRUE(kvel.waitForStarted());
        ToneHeard heard;
        const bool over = pumpUntil(
            [&] {
                const std::vector<std::int16_t>& samples = sink.samples();
                heard = hearTone(samples, kBeepHz, kHeardAmplitude);
                const int recordedMs =
                    static_cast<int>(samples.size() / ToneHeard::kStretchSamples) *
                    ToneHeard::kStretchMs;
                return heard.lastRunEnd >= 0 &&
                       recordedMs - heard.lastRunEnd * ToneHeard::kStretchMs >= kQuietAfterMs;
            },
            8000);
        EXPECT_EQ(kvel.state(), QProcess::Running) << "the program did not stay up";
        kvel.kill();
        kvel.waitForFinished();
        ASSERT_TRUE(over) << "the sink received no tone of " << kBeepHz << " Hz";
        EXPECT_EQ(heard.runs, 1);
        // 50 ms, give or take the one stretch each end shares with the silence around it.
        EXPECT_GE(heard.stretches * ToneHeard::kStretchMs, kBeepMs - ToneHeard::kStretchMs);
        EXPECT_LE(heard.stretches * ToneHeard::kStretchMs, kBeepMs + ToneHeard::kStretchMs);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new QuietServerEnvironment);
    return RUN_ALL_TESTS();
}
