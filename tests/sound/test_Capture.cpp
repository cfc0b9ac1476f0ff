// SPDX-License-Identifier: GPL-3.0-or-later
// The capture layer against a real sound server that this test starts privately with
// scripts/test-sound-server.sh, of the kind SOUND names (PulseAudio at 16000 Hz mono by default,
// at 48000 Hz stereo, PipeWire through its PulseAudio service or its own ALSA plugin): a 1000 Hz
// tone played into the server comes back as blocks.
#include "sound/Capture.h"
#include "sound/CaptureDevice.h"
#include "tests/support/SoundServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using kvel::CaptureDevice;
using kvel::CaptureEvent;
using namespace kvel::test;

// --- What the receiver saw. ---

struct Block {
    int buffer;
    std::vector<std::int16_t> samples;
};

// Receives the layer's events like the main window does: copy the block, hand the buffer back.
class Receiver : public QObject {
  public:
    explicit Receiver(CaptureDevice& device) : m_device(device) {}
    std::vector<Block> blocks;
    bool requeue = true;

  protected:
    bool event(QEvent* e) override {
        if (e->type() != CaptureEvent::eventType()) return QObject::event(e);
        const int buffer = static_cast<CaptureEvent*>(e)->buffer();
        const auto data = m_device.bufferData(buffer);
        blocks.push_back({buffer, std::vector<std::int16_t>(data.begin(), data.end())});
        if (requeue) m_device.queueBuffer(buffer);
        return true;
    }

  private:
    CaptureDevice& m_device;
};

// Whether a library of that file name is loaded in this process.
bool libraryLoaded(const char* name) {
    QFile maps("/proc/self/maps");
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QByteArray("/") + name);
}

bool startCapture(CaptureDevice& device, Receiver& receiver) {
    return device.deviceExists() && device.open(&receiver) && device.allocateBuffers() &&
           device.queueBuffer(0) && device.queueBuffer(1) && device.start();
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

TEST_F(CaptureTest, ToneArrivesAsBlocksInOrderTenPerSecondInAlternateBuffers) {
    CaptureDevice device;
    Receiver receiver(device);
    StderrCapture stderrText;
    ASSERT_TRUE(startCapture(device, receiver));
    // The tone started with the server; on a busy machine it may reach the source a little later.
    ASSERT_TRUE(pumpUntil(
        [&] { return !receiver.blocks.empty() && hasTone(receiver.blocks.back().samples); }, 5000))
        << "no block with the tone arrived";
    const size_t toneFrom = receiver.blocks.size() - 1;
    // A heavily loaded machine may lose the first blocks of a start, delivered back to back before
    // the receiver ran; once blocks flow, none may be lost.
    const std::uint64_t droppedAtStart = device.droppedBlocks();

    pumpFor(2000);
    // Stopped before the blocks are checked: the checks take the receiver's thread, and blocks
    // recorded meanwhile would find both buffers in its hands.
    device.stop();
    const std::uint64_t droppedWhileReceiving = device.droppedBlocks();
    const size_t inTwoSeconds = receiver.blocks.size() - 1 - toneFrom;
    EXPECT_GE(inTwoSeconds, 17u);
    EXPECT_LE(inTwoSeconds, 23u);

    const auto& blocks = receiver.blocks;
    for (size_t k = 0; k < blocks.size(); ++k) {
        SCOPED_TRACE("block " + std::to_string(k));
        EXPECT_EQ(blocks[k].buffer, int(k % 2)); // 0, 1, 0, 1, ... from the start
        ASSERT_EQ(blocks[k].samples.size(), size_t(kvel::kBlockSamples));
        if (k <= toneFrom) continue; // the tone may begin part-way into a block
        EXPECT_TRUE(hasTone(blocks[k].samples));
        EXPECT_NEAR(strongestFrequency(blocks[k].samples), ToneHz, 20.0);
        if (k > toneFrom + 1) expectContinuous(blocks[k - 1], blocks[k]);
    }
    EXPECT_EQ(droppedWhileReceiving, droppedAtStart);
    const bool noDrops = droppedWhileReceiving == 0;
    device.close();
    EXPECT_EQ(stderrText.foreignLines(), 0) << stderrText.text(); // no ALSA or JACK chatter
    if (noDrops) {
        EXPECT_EQ(stderrText.lines(), 0) << stderrText.text();
    }
}

// Capture reaches the private server by the road its kind stands for; through PipeWire's ALSA
// plugin only when that is the kind, so the kinds do not all quietly test the same road.
TEST_F(CaptureTest, TheStreamIsOnThePrivateServerByTheRoadOfItsKind) {
    CaptureDevice device;
    Receiver receiver(device);
    ASSERT_TRUE(startCapture(device, receiver));
    ASSERT_TRUE(pumpUntil([&] { return receiver.blocks.size() >= 2; }, 5000));
    EXPECT_EQ(server->streamsOfThisProcess(), 1);
    EXPECT_EQ(libraryLoaded("libasound_module_pcm_pipewire.so"),
              SoundServer::kind() == "pipewire-alsa");
    device.close();
    EXPECT_TRUE(pumpUntil([&] { return server->streamsOfThisProcess() == 0; }, 2000));
}

TEST_F(CaptureTest, StopTakesBackEveryBufferAndNoBlockArrivesAfterStopOrClose) {
    CaptureDevice device;
    Receiver receiver(device);
    ASSERT_TRUE(startCapture(device, receiver));

    // Keep the event loop away until both buffers have been filled and announced.
    QElapsedTimer clock;
    clock.start();
    while ((device.isBufferQueued(0) || device.isBufferQueued(1)) && clock.elapsed() < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(device.isBufferQueued(0) || device.isBufferQueued(1));

    device.stop(); // both announcements are still waiting in the event queue
    EXPECT_FALSE(device.isRunning());
    pumpFor(500);
    EXPECT_TRUE(receiver.blocks.empty()) << "a block arrived after stop";

    // Both buffers are back: they can be queued again and recording goes on from buffer 0.
    ASSERT_TRUE(device.queueBuffer(0));
    ASSERT_TRUE(device.queueBuffer(1));
    EXPECT_FALSE(device.queueBuffer(1)) << "a queued buffer was queued twice";
    ASSERT_TRUE(device.start());
    ASSERT_TRUE(pumpUntil([&] { return receiver.blocks.size() >= 3; }, 3000));
    EXPECT_EQ(receiver.blocks[0].buffer, 0);
    EXPECT_EQ(receiver.blocks[1].buffer, 1);
    EXPECT_NEAR(strongestFrequency(receiver.blocks[2].samples), ToneHz, 20.0);

    std::this_thread::sleep_for(std::chrono::milliseconds(250)); // let more announcements queue up
    device.close();
    EXPECT_FALSE(device.isOpen());
    const size_t atClose = receiver.blocks.size();
    pumpFor(500);
    EXPECT_EQ(receiver.blocks.size(), atClose) << "a block arrived after close";
    EXPECT_FALSE(device.queueBuffer(0)) << "a closed device took a buffer";
}

TEST_F(CaptureTest, BlocksRecordedWhileTheReceiverHoldsBothBuffersAreDroppedAndCounted) {
    CaptureDevice device;
    Receiver receiver(device);
    StderrCapture stderrText;
    ASSERT_TRUE(startCapture(device, receiver));
    ASSERT_TRUE(pumpUntil([&] { return receiver.blocks.size() >= 2; }, 3000));
    receiver.requeue = false;
    // Two more blocks fill the buffers the receiver gave back last; it keeps them.
    ASSERT_TRUE(pumpUntil([&] { return receiver.blocks.size() >= 4; }, 3000));

    // Both buffers stay with the receiver: once the blocks the layer keeps meanwhile are more
    // than it has room for, the oldest are lost, and no block reaches the receiver.
    ASSERT_TRUE(pumpUntil([&] { return device.droppedBlocks() >= 8; }, 6000));
    const size_t held = receiver.blocks.size();
    pumpFor(300);
    EXPECT_EQ(receiver.blocks.size(), held) << "a block arrived without a free buffer";
    ASSERT_TRUE(pumpUntil([&] { return stderrText.count("sound blocks dropped") >= 1; }, 2000));

    // Handing the buffers back lets the blocks flow again, still alternating.
    receiver.requeue = true;
    device.queueBuffer(receiver.blocks[held - 2].buffer);
    device.queueBuffer(receiver.blocks[held - 1].buffer);
    ASSERT_TRUE(pumpUntil([&] { return receiver.blocks.size() >= held + 4; }, 3000));
    for (size_t k = 1; k < receiver.blocks.size(); ++k)
        EXPECT_NE(receiver.blocks[k].buffer, receiver.blocks[k - 1].buffer) << "block " << k;
    EXPECT_NEAR(strongestFrequency(receiver.blocks.back().samples), ToneHz, 20.0);
    device.close();
    // One message for the one time it fell behind.
    EXPECT_EQ(stderrText.count("sound blocks dropped"), 1) << stderrText.text();
}

TEST_F(CaptureTest, BlocksResumeWhenTheSoundServerComesBack) {
    CaptureDevice device;
    Receiver receiver(device);
    StderrCapture stderrText;
    ASSERT_TRUE(startCapture(device, receiver));
    ASSERT_TRUE(pumpUntil([&] { return receiver.blocks.size() >= 3; }, 3000));

    server->stop();
    ASSERT_TRUE(pumpUntil([&] { return stderrText.count("capture lost") == 1; }, 4000))
        << stderrText.text();
    const size_t beforeRestart = receiver.blocks.size();
    pumpFor(1500); // retries find no server and say nothing more
    EXPECT_EQ(receiver.blocks.size(), beforeRestart);
    EXPECT_EQ(stderrText.count("kvel: "), 1) << stderrText.text();
    EXPECT_EQ(stderrText.foreignLines(), 0) << stderrText.text();

    ASSERT_TRUE(server->start());
    ASSERT_TRUE(pumpUntil(
        [&] {
            return receiver.blocks.size() >= beforeRestart + 8 &&
                   hasTone(receiver.blocks.back().samples);
        },
        10000))
        << stderrText.text();
    EXPECT_TRUE(device.isRunning());
    EXPECT_EQ(stderrText.count("capture lost"), 1);
    EXPECT_EQ(stderrText.count("capture resumed"), 1);
    EXPECT_EQ(stderrText.count("kvel: "), 2) << stderrText.text();
    EXPECT_EQ(stderrText.foreignLines(), 0) << stderrText.text();
    for (size_t k = 1; k < receiver.blocks.size(); ++k)
        EXPECT_NE(receiver.blocks[k].buffer, receiver.blocks[k - 1].buffer) << "block " << k;
    EXPECT_NEAR(strongestFrequency(receiver.blocks.back().samples), ToneHz, 20.0);
    device.close();
}

// The window's way in: one start, the blocks to one sink, the trouble to another, one stop.
TEST_F(CaptureTest, TheDoorDeliversTheToneInOrderUntilStopAndASecondStartChangesNothing) {
    kvel::Capture capture;
    std::vector<Block> blocks;
    std::vector<kvel::CaptureTrouble> troubles;
    capture.deliverBlocksTo([&](kvel::Capture::Block b) {
        blocks.push_back({0, {b.begin(), b.end()}});
    });
    capture.reportTroubleTo([&](kvel::CaptureTrouble t, std::uint64_t) { troubles.push_back(t); });
    capture.start({});
    ASSERT_TRUE(capture.isRunning());
    ASSERT_TRUE(
        pumpUntil([&] { return blocks.size() >= 3 && hasTone(blocks.back().samples); }, 5000));
    capture.start({}); // every activation of the window does this
    const size_t from = blocks.size() - 1;
    const std::uint64_t droppedAtTone = capture.droppedBlocks();
    pumpFor(2000);
    capture.stop();
    EXPECT_FALSE(capture.isRunning());
    EXPECT_FALSE(capture.isOpen());
    const size_t atStop = blocks.size();
    EXPECT_GE(atStop - 1 - from, 17u);
    EXPECT_LE(atStop - 1 - from, 23u);
    for (size_t k = from + 1; k < atStop; ++k) {
        SCOPED_TRACE("block " + std::to_string(k));
        EXPECT_TRUE(hasTone(blocks[k].samples));
        expectContinuous(blocks[k - 1], blocks[k]);
    }
    EXPECT_EQ(capture.droppedBlocks(), droppedAtTone);
    pumpFor(300);
    EXPECT_EQ(blocks.size(), atStop) << "a block arrived after the stop";
    EXPECT_TRUE(troubles.empty());
    EXPECT_TRUE(pumpUntil([&] { return server->streamsOfThisProcess() == 0; }, 2000));
}

// Only the recorded format is recorded: a start in another finds nothing to record it.
TEST_F(CaptureTest, TheDoorRefusesAnotherFormat) {
    kvel::Capture capture;
    std::vector<kvel::CaptureTrouble> troubles;
    int blocks = 0;
    capture.deliverBlocksTo([&](kvel::Capture::Block) { ++blocks; });
    capture.reportTroubleTo([&](kvel::CaptureTrouble t, std::uint64_t) { troubles.push_back(t); });
    for (const kvel::CaptureFormat& format :
         {kvel::CaptureFormat{48000, 1, 2, 1600}, kvel::CaptureFormat{16000, 2, 2, 1600},
          kvel::CaptureFormat{16000, 1, 4, 1600}, kvel::CaptureFormat{16000, 1, 2, 800}}) {
        capture.start({}, format);
        EXPECT_FALSE(capture.isRunning());
    }
    pumpFor(300);
    EXPECT_EQ(blocks, 0);
    EXPECT_EQ(troubles, std::vector<kvel::CaptureTrouble>(4, kvel::CaptureTrouble::NoDevice));
    capture.start({}, kvel::kRecordedFormat);
    EXPECT_TRUE(capture.isRunning());
    capture.stop();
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
    {
        CaptureDevice device;
        Receiver receiver(device);
        StderrCapture stderrText;
        EXPECT_FALSE(device.deviceExists());
        EXPECT_FALSE(device.deviceExists()); // the window asks on every activation
        EXPECT_FALSE(device.open(&receiver));
        EXPECT_FALSE(device.queueBuffer(0));
        EXPECT_FALSE(device.start());
        device.stop();
        device.close();
        device.releaseBuffers();
        pumpFor(300);
        EXPECT_TRUE(receiver.blocks.empty());
        EXPECT_EQ(stderrText.lines(), 1) << stderrText.text();
        EXPECT_EQ(stderrText.count("no sound capture device"), 1) << stderrText.text();
    }
    // Through the door: each start reports no device; the line is said once.
    kvel::Capture capture;
    std::vector<kvel::CaptureTrouble> troubles;
    capture.reportTroubleTo([&](kvel::CaptureTrouble t, std::uint64_t) { troubles.push_back(t); });
    StderrCapture stderrText;
    capture.start({});
    capture.start({});
    EXPECT_FALSE(capture.isRunning());
    capture.stop();
    EXPECT_EQ(troubles, std::vector<kvel::CaptureTrouble>(2, kvel::CaptureTrouble::NoDevice));
    EXPECT_EQ(stderrText.count("no sound capture device"), 1) << stderrText.text();
}

// A server that starts after capture looked for a device and found none: the device appears, is
// said to have been missing once and records the tone. A server of its own, as the suite's runs.
TEST(LateDevice, AServerStartedLaterIsFoundAndRecorded) {
    if (machineHasCaptureHardware()) GTEST_SKIP() << "this machine has its own capture hardware";
    SoundServer late(Waiting::Blocking);
    CaptureDevice device;
    Receiver receiver(device);
    bool appeared = false;
    QObject::connect(&device, &CaptureDevice::deviceAppeared, [&] { appeared = true; });
    StderrCapture stderrText;
    EXPECT_FALSE(device.deviceExists());
    pumpFor(1500); // looks in the background find nothing and say nothing
    EXPECT_FALSE(appeared);
    EXPECT_GE(device.backgroundAttempts(), 1u);

    ASSERT_TRUE(late.start());
    ASSERT_TRUE(pumpUntil([&] { return appeared; }, 3000)) << stderrText.text();
    ASSERT_TRUE(startCapture(device, receiver));
    ASSERT_TRUE(pumpUntil(
        [&] { return receiver.blocks.size() >= 3 && hasTone(receiver.blocks.back().samples); },
        5000))
        << stderrText.text();
    EXPECT_NEAR(strongestFrequency(receiver.blocks.back().samples), ToneHz, 20.0);
    EXPECT_EQ(late.streamsOfThisProcess(), 1);
    device.close();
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
    CaptureDevice device;
    Receiver receiver(device);
    ASSERT_TRUE(startCapture(device, receiver));
    ASSERT_TRUE(pumpUntil(
        [&] { return receiver.blocks.size() >= 3 && hasTone(receiver.blocks.back().samples); },
        5000));
    const size_t from = receiver.blocks.size() - 1;
    const long long sleepsBefore = sleepsOfOtherThreads();
    pumpFor(3000);
    const long long sleeps = sleepsOfOtherThreads() - sleepsBefore;
    device.stop();
    const size_t blocks = receiver.blocks.size() - 1 - from;
    EXPECT_GE(blocks, 27u);
    EXPECT_LE(blocks, 33u);
    for (size_t k = from + 1; k < receiver.blocks.size(); ++k) {
        SCOPED_TRACE("block " + std::to_string(k));
        EXPECT_TRUE(hasTone(receiver.blocks[k].samples));
        expectContinuous(receiver.blocks[k - 1], receiver.blocks[k]);
    }
    EXPECT_EQ(device.droppedBlocks(), 0u);
    // Once a block, and once or twice more when a nap ends before the last piece is there (the
    // resampling server's pieces vary in size); without naps the thread woke 200 times a second.
    std::printf("[ small pieces ] %zu blocks, the audio thread slept %lld times in 3 s\n", blocks,
                sleeps);
    EXPECT_LE(sleeps, 90);
    device.close();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
