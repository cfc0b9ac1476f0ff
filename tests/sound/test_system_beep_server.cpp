// SPDX-License-Identifier: GPL-3.0-or-later
// The system beep against a real sound server that this test starts privately, of the kind SOUND
// names, nothing else playing into it: what the server's default sink receives, recorded through
// its monitor, holds the whole tone, once; the window's beep returns while the tone plays, and a
// tone still playing stops when its owner goes.
#include "sound/SystemBeep.h"
#include "tests/support/SinkRecording.h"
#include "tests/support/SoundServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>

namespace {

using kvel::BeepRoad;
using kvel::SystemBeep;
using namespace kvel::test;

constexpr int kBeepHz = 800;
constexpr int kBeepMs = 50;
constexpr double kHeardAmplitude = 0.1; // of full scale; the beep plays at 0.3

class SystemBeepOnServer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!QuietServerEnvironment::up()) GTEST_SKIP() << "the private sound server is down";
    }
};

struct Road {
    const char* how;
    bool serverAnswers; // whether the sound server's own protocol reaches it
    BeepRoad played;
};

// Through the server's own protocol, and, where ALSA's default device leads to the same server
// (PipeWire's ALSA plugin), through ALSA while that protocol does not answer.
TEST_F(SystemBeepOnServer, TheSinkReceivesTheWholeToneOnce) {
    const Road table[] = {
        {"the sound server's protocol", true, BeepRoad::Server},
        {"ALSA's default device, the server's protocol not answering", false, BeepRoad::Alsa},
    };
    for (const Road& row : table) {
        SCOPED_TRACE(row.how);
        if (!row.serverAnswers && SoundServer::kind() != QLatin1String("pipewire-alsa")) continue;
        SinkRecording sink;
        ASSERT_TRUE(sink.flows());
        const QByteArray address = qgetenv("PULSE_SERVER");
        if (!row.serverAnswers) qputenv("PULSE_SERVER", "unix:/nonexistent/kvel-no-server");
        const BeepRoad played = SystemBeep::play(kBeepHz, kBeepMs);
        qputenv("PULSE_SERVER", address);
        EXPECT_EQ(played, row.played);
        pumpFor(500); // what the monitor still holds
        const ToneHeard heard = hearTone(sink.samples(), kBeepHz, kHeardAmplitude);
        EXPECT_EQ(heard.runs, 1);
        // 50 ms, give or take the one stretch each end shares with the silence around it.
        EXPECT_GE(heard.stretches * ToneHeard::kStretchMs, kBeepMs - ToneHeard::kStretchMs);
        EXPECT_LE(heard.stretches * ToneHeard::kStretchMs, kBeepMs + ToneHeard::kStretchMs);
    }
}

// Heard by a recording that starts only once the window's beep has returned: it did not wait for
// the tone.
TEST_F(SystemBeepOnServer, TheBeepReturnsAtOnceAndTheTonePlaysMeanwhile) {
    SystemBeep beep;
    beep.systemBeep(kBeepHz, 3000); // long enough for the recording to begin on a busy machine
    SinkRecording sink;
    ASSERT_TRUE(sink.flows());
    EXPECT_TRUE(pumpUntil(
        [&] { return hearTone(sink.samples(), kBeepHz, kHeardAmplitude).stretches >= 20; }, 5000));
    EXPECT_EQ(beep.waitForTone(), BeepRoad::Server);
}

TEST_F(SystemBeepOnServer, AToneStillPlayingStopsWhenItsBeepGoes) {
    SinkRecording sink;
    ASSERT_TRUE(sink.flows());
    auto beep = std::make_unique<SystemBeep>();
    beep->systemBeep(kBeepHz, 30000);
    ASSERT_TRUE(pumpUntil(
        [&] { return hearTone(sink.samples(), kBeepHz, kHeardAmplitude).stretches >= 20; }, 5000));
    beep.reset(); // returns, the tone cut short
    const std::size_t gone = sink.samples().size();
    pumpFor(1000);
    const std::vector<std::int16_t>& after = sink.samples();
    ASSERT_GT(after.size(), gone + kvel::kSampleRate / 2);
    // Past what the server held when the beep went.
    const std::span<const std::int16_t> later(after.begin() + gone + kvel::kSampleRate / 2,
                                              after.end());
    EXPECT_EQ(hearTone(later, kBeepHz, kHeardAmplitude / 10).stretches, 0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new QuietServerEnvironment);
    return RUN_ALL_TESTS();
}
