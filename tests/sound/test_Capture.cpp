// SPDX-License-Identifier: GPL-3.0-or-later
// The capture layer through its door against a real sound server that this test starts privately
// with scripts/test-sound-server.sh, of the kind SOUND names (PulseAudio at 16000 Hz mono by
// default, at 48000 Hz stereo, PipeWire through its PulseAudio service or its own ALSA plugin): a
// 1000 Hz tone played into the server comes back as blocks.
#include "sound/Capture.h"
#include "sound/CaptureProbe.h"
#include "tests/support/SoundServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using kvel::Capture;
using kvel::CaptureProbe;
using kvel::CaptureTrouble;
using namespace kvel::test;

// --- What the receiver saw. ---

struct Block {
    std::uint64_t stream; // as the probe counts them, from 1
    std::uint64_t number; // in its stream, from 0
    std::vector<std::int16_t> samples;
};

// Takes the door's blocks as the window does, each while the sink runs, with what the probe says
// of it, and the trouble reported.
struct Receiver {
    explicit Receiver(Capture& capture) : probe(capture) {
        probe.watchBlocks([this](std::uint64_t stream, std::uint64_t number) {
            m_stream = stream;
            m_number = number;
        });
        capture.deliverBlocksTo([this](Capture::Block block) {
            blocks.push_back({m_stream, m_number, {block.begin(), block.end()}});
            if (onBlock) onBlock();
        });
        capture.reportTroubleTo([this](CaptureTrouble trouble, std::uint64_t dropped) {
            troubles.push_back(trouble);
            if (trouble == CaptureTrouble::BlocksLost) droppedTotals.push_back(dropped);
        });
    }
    bool toneCame(size_t atLeast = 1) const {
        return blocks.size() >= atLeast && hasTone(blocks.back().samples);
    }

    CaptureProbe probe;
    std::vector<Block> blocks;
    std::vector<CaptureTrouble> troubles;
    std::vector<std::uint64_t> droppedTotals; // with each BlocksLost
    std::function<void()> onBlock;            // in the sink, after the block is noted

  private:
    std::uint64_t m_stream = 0;
    std::uint64_t m_number = 0;
};

// Whether a library of that file name is loaded in this process.
bool libraryLoaded(const char* name) {
    QFile maps("/proc/self/maps");
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QByteArray("/") + name);
}

// A continuous 1000 Hz sine repeats every 16 samples, so each block must carry on where the one
// before it stopped; a lost or misplaced piece breaks the repetition at the boundary.
void expectContinuous(const Block& before, const Block& after) {
    constexpr int period = kvel::kSampleRate / ToneHz;
    for (int j = 0; j < period; ++j) {
        const int expected = before.samples[kvel::kBlockSamples - period + j];
        EXPECT_NEAR(after.samples[j], expected, 64) << "sample " << j << " after a boundary";
    }
}

// The blocks from `from` on are of one stream, each numbered the one before plus one.
void expectOneStreamInOrder(const std::vector<Block>& blocks, size_t from) {
    for (size_t k = from + 1; k < blocks.size(); ++k) {
        EXPECT_EQ(blocks[k].stream, blocks[from].stream) << "block " << k;
        EXPECT_EQ(blocks[k].number, blocks[k - 1].number + 1) << "block " << k;
    }
}

// The door's second stream, from `from` on: its blocks numbered from 0, in order, the tone.
void expectSecondStreamFrom(const Receiver& receiver, size_t from) {
    EXPECT_EQ(receiver.probe.streamsTaken(), 2u);
    ASSERT_GT(receiver.blocks.size(), from);
    EXPECT_EQ(receiver.blocks[from].stream, 2u);
    EXPECT_EQ(receiver.blocks[from].number, 0u);
    expectOneStreamInOrder(receiver.blocks, from);
    EXPECT_NEAR(strongestFrequency(receiver.blocks.back().samples), ToneHz, 20.0);
}

class CaptureTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server = new SoundServer(Waiting::Blocking);
        ASSERT_TRUE(server->start()) << "the private sound server did not start";
    }
    static void TearDownTestSuite() {
        server->stop();
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!server || !server->running()) GTEST_SKIP() << "no sound server";
    }
    static SoundServer* server;
};
SoundServer* CaptureTest::server = nullptr;

TEST_F(CaptureTest, ToneArrivesInOrderTenBlocksASecondFromOneStreamUntilStop) {
    Capture capture;
    Receiver receiver(capture);
    StderrCapture stderrText;
    capture.start({});
    EXPECT_TRUE(capture.isRunning());
    // The tone started with the server; on a busy machine it may reach the source a little later.
    ASSERT_TRUE(pumpUntil([&] { return receiver.toneCame(); }, 5000))
        << "no block with the tone arrived";
    capture.start({}); // every activation of the window does this
    const size_t toneFrom = receiver.blocks.size() - 1;
    // A heavily loaded machine may lose the first blocks of a start, recorded before the owner's
    // thread ran; once blocks flow, none may be lost.
    const std::uint64_t droppedAtStart = capture.droppedBlocks();

    pumpFor(2000);
    capture.stop();
    EXPECT_FALSE(capture.isRunning());
    EXPECT_FALSE(capture.isOpen());
    const auto& blocks = receiver.blocks;
    const size_t atStop = blocks.size();
    EXPECT_GE(atStop - 1 - toneFrom, 17u);
    EXPECT_LE(atStop - 1 - toneFrom, 23u);
    EXPECT_EQ(receiver.probe.streamsTaken(), 1u);
    EXPECT_EQ(blocks.front().stream, 1u);
    if (droppedAtStart == 0) {
        EXPECT_EQ(blocks.front().number, 0u);
    }
    expectOneStreamInOrder(blocks, 0);
    for (size_t k = toneFrom + 1; k < atStop; ++k) { // the tone may begin part-way into a block
        SCOPED_TRACE("block " + std::to_string(k));
        EXPECT_TRUE(hasTone(blocks[k].samples));
        EXPECT_NEAR(strongestFrequency(blocks[k].samples), ToneHz, 20.0);
        expectContinuous(blocks[k - 1], blocks[k]);
    }
    EXPECT_EQ(capture.droppedBlocks(), droppedAtStart);
    EXPECT_TRUE(receiver.troubles.empty());

    pumpFor(300);
    EXPECT_EQ(blocks.size(), atStop) << "a block arrived after the stop";
    // Closing happens in the background.
    EXPECT_TRUE(pumpUntil([&] { return server->streamsOfThisProcess() == 0; }, 5000));
    EXPECT_EQ(stderrText.foreignLines(), 0) << stderrText.text(); // no ALSA or JACK chatter
    if (droppedAtStart == 0) {
        EXPECT_EQ(stderrText.lines(), 0) << stderrText.text();
    }
}

// Capture reaches the private server by the road its kind stands for; through PipeWire's ALSA
// plugin only when that is the kind, so the kinds do not all quietly test the same road.
TEST_F(CaptureTest, TheStreamIsOnThePrivateServerByTheRoadOfItsKind) {
    Capture capture;
    Receiver receiver(capture);
    capture.start({});
    ASSERT_TRUE(pumpUntil([&] { return receiver.blocks.size() >= 2; }, 5000));
    EXPECT_EQ(server->streamsOfThisProcess(), 1);
    EXPECT_EQ(libraryLoaded("libasound_module_pcm_pipewire.so"),
              SoundServer::kind() == "pipewire-alsa");
    capture.stop();
    EXPECT_TRUE(pumpUntil([&] { return server->streamsOfThisProcess() == 0; }, 5000));
}

// Blocks wait in the ring while the event loop stands; a stop, also from the sink of the first
// of them, lets none of the others through. The next start records a stream of its own.
TEST_F(CaptureTest, NoBlockArrivesAfterStopThoughBlocksWaitAndTheNextStartIsANewStream) {
    for (const bool fromTheSink : {false, true}) {
        SCOPED_TRACE(fromTheSink ? "stopped in the sink" : "stopped between blocks");
        Capture capture;
        Receiver receiver(capture);
        capture.start({});
        ASSERT_TRUE(pumpUntil([&] { return receiver.blocks.size() >= 2; }, 5000));
        const size_t before = receiver.blocks.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // five blocks wait
        if (fromTheSink) {
            receiver.onBlock = [&] { capture.stop(); };
            ASSERT_TRUE(pumpUntil([&] { return !capture.isRunning(); }, 2000));
            EXPECT_EQ(receiver.blocks.size(), before + 1);
        } else {
            capture.stop();
        }
        receiver.onBlock = nullptr;
        EXPECT_FALSE(capture.isOpen());
        EXPECT_EQ(receiver.probe.state(), "idle");
        const size_t atStop = receiver.blocks.size();
        pumpFor(500);
        EXPECT_EQ(receiver.blocks.size(), atStop) << "a block arrived after the stop";
        EXPECT_TRUE(pumpUntil([&] { return server->streamsOfThisProcess() == 0; }, 5000));

        capture.start({});
        ASSERT_TRUE(pumpUntil([&] { return receiver.toneCame(atStop + 3); }, 5000));
        expectSecondStreamFrom(receiver, atStop);
        capture.stop();
        EXPECT_TRUE(receiver.troubles.empty());
    }
}

// The receiver stalls for 3 s, its thread busy in the sink or away from the event loop: the
// oldest blocks past the 2 s kept are lost, counted and said once, and then flow again; their
// numbers are the ones missing.
TEST_F(CaptureTest, BlocksRecordedWhileTheReceiverStallsPastTwoSecondsAreDroppedAndCounted) {
    for (const bool inTheSink : {false, true}) {
        SCOPED_TRACE(inTheSink ? "the sink sleeps" : "the event loop stands");
        Capture capture;
        Receiver receiver(capture);
        StderrCapture stderrText;
        capture.start({});
        ASSERT_TRUE(pumpUntil([&] { return receiver.toneCame(3); }, 5000));
        ASSERT_EQ(capture.droppedBlocks(), 0u);
        const size_t before = receiver.blocks.size();
        if (inTheSink) {
            receiver.onBlock = [&] {
                receiver.onBlock = nullptr;
                std::this_thread::sleep_for(std::chrono::milliseconds(3000));
            };
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        }
        ASSERT_TRUE(pumpUntil([&] { return receiver.blocks.size() >= before + 30; }, 6000));
        pumpFor(1500); // what was lost is said once the pause has been measured
        capture.stop();

        const std::uint64_t dropped = capture.droppedBlocks();
        EXPECT_GE(dropped, 7u);
        EXPECT_LE(dropped, 13u);
        EXPECT_EQ(receiver.troubles, std::vector<CaptureTrouble>{CaptureTrouble::BlocksLost});
        EXPECT_EQ(receiver.droppedTotals, std::vector<std::uint64_t>{dropped});
        EXPECT_EQ(stderrText.count("sound blocks dropped"), 1) << stderrText.text();
        EXPECT_EQ(stderrText.ownLines(), 1) << stderrText.text();
        std::uint64_t missing = 0;
        for (size_t k = 1; k < receiver.blocks.size(); ++k) {
            EXPECT_EQ(receiver.blocks[k].stream, 1u);
            EXPECT_GT(receiver.blocks[k].number, receiver.blocks[k - 1].number);
            missing += receiver.blocks[k].number - receiver.blocks[k - 1].number - 1;
        }
        EXPECT_EQ(missing, dropped);
        EXPECT_TRUE(hasTone(receiver.blocks.back().samples));
    }
}

TEST_F(CaptureTest, BlocksResumeWhenTheSoundServerComesBack) {
    Capture capture;
    Receiver receiver(capture);
    StderrCapture stderrText;
    capture.start({});
    ASSERT_TRUE(pumpUntil([&] { return receiver.blocks.size() >= 3; }, 5000));

    server->stop();
    ASSERT_TRUE(pumpUntil([&] { return stderrText.count("capture lost") == 1; }, 4000))
        << stderrText.text();
    EXPECT_EQ(receiver.probe.state(), "lost");
    EXPECT_TRUE(capture.isRunning());
    EXPECT_EQ(receiver.troubles, std::vector<CaptureTrouble>{CaptureTrouble::InputLost});
    const size_t beforeRestart = receiver.blocks.size();
    const std::uint64_t attempts = receiver.probe.backgroundAttempts();
    pumpFor(1500); // attempts find no server and say nothing more
    EXPECT_GT(receiver.probe.backgroundAttempts(), attempts);
    EXPECT_EQ(receiver.blocks.size(), beforeRestart);
    EXPECT_EQ(stderrText.ownLines(), 1) << stderrText.text();
    EXPECT_EQ(stderrText.foreignLines(), 0) << stderrText.text();

    ASSERT_TRUE(server->start());
    ASSERT_TRUE(pumpUntil([&] { return receiver.toneCame(beforeRestart + 8); }, 10000))
        << stderrText.text();
    EXPECT_EQ(receiver.probe.state(), "running");
    EXPECT_EQ(stderrText.count("capture lost"), 1);
    EXPECT_EQ(stderrText.count("capture resumed"), 1);
    EXPECT_EQ(stderrText.ownLines(), 2) << stderrText.text();
    EXPECT_EQ(stderrText.foreignLines(), 0) << stderrText.text();
    EXPECT_EQ(receiver.troubles, std::vector<CaptureTrouble>{CaptureTrouble::InputLost});
    // The stream reopened is a new one, in order from its first block.
    expectSecondStreamFrom(receiver, beforeRestart);
    capture.stop();
}

// Only the recorded format is recorded: a start in another finds nothing to record it.
TEST_F(CaptureTest, TheDoorRefusesAnotherFormat) {
    Capture capture;
    Receiver receiver(capture);
    for (const kvel::CaptureFormat& format :
         {kvel::CaptureFormat{48000, 1, 2, 1600}, kvel::CaptureFormat{16000, 2, 2, 1600},
          kvel::CaptureFormat{16000, 1, 4, 1600}, kvel::CaptureFormat{16000, 1, 2, 800}}) {
        capture.start({}, format);
        EXPECT_FALSE(capture.isRunning());
    }
    pumpFor(500);
    EXPECT_TRUE(receiver.blocks.empty());
    EXPECT_EQ(receiver.troubles, std::vector<CaptureTrouble>(4, CaptureTrouble::NoDevice));
    EXPECT_EQ(receiver.probe.streamsTaken(), 0u);
    capture.start({}, kvel::kRecordedFormat);
    EXPECT_TRUE(capture.isRunning());
    EXPECT_TRUE(pumpUntil([&] { return receiver.toneCame(); }, 5000));
    capture.stop();
    EXPECT_EQ(receiver.troubles.size(), 4u);
}

// Points this process's sound clients at no server while it lives: neither PulseAudio's nor, where
// ALSA goes to PipeWire directly, PipeWire's.
class NoServerAddress {
  public:
    NoServerAddress() {
        const QByteArray nowhere = QDir::tempPath().toLocal8Bit() + "/kvel-no-server";
        qputenv("PULSE_SERVER", "unix:" + nowhere + "/native");
        if (!m_pipewire.isNull()) qputenv("PIPEWIRE_REMOTE", nowhere + "/pipewire-0");
    }
    ~NoServerAddress() {
        qputenv("PULSE_SERVER", m_pulse);
        if (!m_pipewire.isNull()) qputenv("PIPEWIRE_REMOTE", m_pipewire);
    }
    NoServerAddress(const NoServerAddress&) = delete;
    NoServerAddress& operator=(const NoServerAddress&) = delete;

  private:
    const QByteArray m_pulse = qgetenv("PULSE_SERVER");
    const QByteArray m_pipewire = qgetenv("PIPEWIRE_REMOTE");
};

TEST_F(CaptureTest, WithoutAnyDeviceNothingFailsAndOneLineIsSaid) {
    if (machineHasCaptureHardware()) GTEST_SKIP() << "this machine has its own capture hardware";
    NoServerAddress nowhere;
    Capture capture;
    Receiver receiver(capture);
    StderrCapture stderrText;
    capture.start({});
    // The input is looked for in the background; the start returns at once.
    ASSERT_TRUE(pumpUntil([&] { return !receiver.troubles.empty(); }, 5000));
    EXPECT_FALSE(capture.isRunning());
    EXPECT_FALSE(capture.isOpen());
    EXPECT_EQ(receiver.probe.state(), "looking");
    capture.start({}); // the window starts on every activation: said once, reported each time
    ASSERT_TRUE(pumpUntil([&] { return receiver.troubles.size() >= 2; }, 5000));
    pumpFor(1500); // the looks once a second say nothing
    capture.stop();
    EXPECT_EQ(receiver.probe.state(), "idle");
    pumpFor(300);
    EXPECT_TRUE(receiver.blocks.empty());
    EXPECT_EQ(receiver.troubles, std::vector<CaptureTrouble>(2, CaptureTrouble::NoDevice));
    EXPECT_EQ(stderrText.lines(), 1) << stderrText.text();
    EXPECT_EQ(stderrText.count("no sound capture device"), 1) << stderrText.text();
}

// A server that starts after a start found no input: the input is said to be missing once, then
// found by the looks in the background and recorded without another start. A server of its own,
// as the suite's runs.
TEST(LateDevice, AServerStartedLaterIsFoundAndRecordedByItself) {
    if (machineHasCaptureHardware()) GTEST_SKIP() << "this machine has its own capture hardware";
    SoundServer late(Waiting::Blocking);
    Capture capture;
    Receiver receiver(capture);
    StderrCapture stderrText;
    capture.start({});
    ASSERT_TRUE(pumpUntil([&] { return !receiver.troubles.empty(); }, 5000));
    EXPECT_EQ(receiver.troubles, std::vector<CaptureTrouble>{CaptureTrouble::NoDevice});
    pumpFor(1500); // looks in the background find nothing and say nothing
    EXPECT_GE(receiver.probe.backgroundAttempts(), 1u);
    EXPECT_EQ(receiver.probe.state(), "looking");

    ASSERT_TRUE(late.start());
    ASSERT_TRUE(pumpUntil([&] { return receiver.toneCame(3); }, 8000)) << stderrText.text();
    EXPECT_TRUE(capture.isRunning());
    EXPECT_EQ(receiver.probe.state(), "running");
    EXPECT_NEAR(strongestFrequency(receiver.blocks.back().samples), ToneHz, 20.0);
    expectOneStreamInOrder(receiver.blocks, 0);
    EXPECT_EQ(late.streamsOfThisProcess(), 1);
    capture.stop();
    EXPECT_EQ(receiver.troubles.size(), 1u);
    EXPECT_EQ(stderrText.ownLines(), 1) << stderrText.text();
    EXPECT_EQ(stderrText.count("no sound capture device"), 1) << stderrText.text();
    EXPECT_EQ(stderrText.foreignLines(), 0) << stderrText.text();
}

// Times the threads of this process other than the main one went to sleep of their own accord:
// the capture layer's audio thread, while no attempt runs.
long long sleepsOfOtherThreads() {
    long long sleeps = 0;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& task :
         QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (task == self) continue;
        QFile status("/proc/self/task/" + task + "/status");
        if (!status.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                sleeps += line.mid(24).trimmed().toLongLong();
    }
    return sleeps;
}

// A source that sends each block in many small pieces (the monitor of a sink fed by a player with
// 20 ms of latency, as desktops have them) still gives whole blocks, in order and ten a second,
// and the audio thread wakes about once a block, not once a piece. A server of its own, whose
// tone is played that way.
TEST(SmallPieces, BlocksStayWholeAndTheAudioThreadWakesAboutOnceABlock) {
    if (SoundServer::kind() == "pipewire-alsa") GTEST_SKIP() << "the ALSA road takes whole blocks";
    qputenv("KVEL_PLAY_LATENCY_MS", "20");
    SoundServer server(Waiting::Blocking);
    const bool started = server.start(); // which starts the tone
    qunsetenv("KVEL_PLAY_LATENCY_MS");
    ASSERT_TRUE(started);
    Capture capture;
    Receiver receiver(capture);
    capture.start({});
    ASSERT_TRUE(pumpUntil([&] { return receiver.toneCame(3); }, 5000));
    const size_t from = receiver.blocks.size() - 1;
    const long long sleepsBefore = sleepsOfOtherThreads();
    pumpFor(3000);
    const long long sleeps = sleepsOfOtherThreads() - sleepsBefore;
    capture.stop();
    const size_t blocks = receiver.blocks.size() - 1 - from;
    EXPECT_GE(blocks, 27u);
    EXPECT_LE(blocks, 33u);
    expectOneStreamInOrder(receiver.blocks, 0);
    for (size_t k = from + 1; k < receiver.blocks.size(); ++k) {
        SCOPED_TRACE("block " + std::to_string(k));
        EXPECT_TRUE(hasTone(receiver.blocks[k].samples));
        expectContinuous(receiver.blocks[k - 1], receiver.blocks[k]);
    }
    EXPECT_EQ(capture.droppedBlocks(), 0u);
    // Once a block, and once or twice more when a nap ends before the last piece is there (the
    // resampling server's pieces vary in size); without naps the thread woke 200 times a second.
    std::printf("[ small pieces ] %zu blocks, the audio thread slept %lld times in 3 s\n", blocks,
                sleeps);
    EXPECT_LE(sleeps, 90);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
