// SPDX-License-Identifier: GPL-3.0-or-later
// The capture layer when the receiver's thread stalls, when the whole process stops and when the
// sound server goes away, against a real server that the test starts privately
// (scripts/test-sound-server.sh, the kind SOUND names): a stall or a stop of up to 2 s loses no
// block, a longer one loses the oldest, counted and said once; a server that dies leaves one line
// of ours on standard error and nothing else.
#include "sound/CaptureDevice.h"
#include "tests/support/SoundServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using kvel::CaptureDevice;
using kvel::CaptureEvent;
using namespace kvel::test;

constexpr int BlockMs = 100;                           // ms of sound in a block
constexpr int TonePeriod = kvel::kSampleRate / ToneHz; // samples

// What is left of a block to tell whether the next one carries on where it stopped.
struct BlockEnds {
    qint64 arrivalMs;
    std::array<std::int16_t, TonePeriod> first;
    std::array<std::int16_t, TonePeriod> last;
    bool tone;
};

// A continuous 1000 Hz sine repeats every 16 samples, a hundred times a block: the block after a
// boundary starts as the last period before it did, unless a piece of a block is missing or a
// block was overwritten while it was taken. (A whole block lost keeps the phase.)
bool carriesOn(const BlockEnds& before, const BlockEnds& after) {
    for (int j = 0; j < TonePeriod; ++j)
        if (std::abs(after.first[j] - before.last[j]) > 64) return false;
    return true;
}

// Takes each block as the window does (note it, hand the buffer back at once) and keeps its ends
// and when it came.
class StallingReceiver : public QObject {
  public:
    explicit StallingReceiver(CaptureDevice& device) : m_device(device) { m_clock.start(); }
    std::vector<BlockEnds> blocks;
    qint64 nowMs() const { return m_clock.elapsed(); }

  protected:
    bool event(QEvent* e) override {
        if (e->type() != CaptureEvent::eventType()) return QObject::event(e);
        const int buffer = static_cast<CaptureEvent*>(e)->buffer();
        const auto data = m_device.bufferData(buffer);
        BlockEnds ends{m_clock.elapsed(), {}, {}, hasTone(data)};
        std::copy_n(data.begin(), TonePeriod, ends.first.begin());
        std::copy_n(data.end() - TonePeriod, TonePeriod, ends.last.begin());
        blocks.push_back(ends);
        m_device.queueBuffer(buffer);
        return true;
    }

  private:
    CaptureDevice& m_device;
    QElapsedTimer m_clock;
};

// Boundaries between blocks received from `from` on where the tone does not carry on.
int breaksFrom(const std::vector<BlockEnds>& blocks, size_t from) {
    int breaks = 0;
    for (size_t k = from + 1; k < blocks.size(); ++k)
        if (!carriesOn(blocks[k - 1], blocks[k])) ++breaks;
    return breaks;
}

// One server for the whole run, with the tone playing, as long as the tests take.
std::unique_ptr<SoundServer> server;

class ServerForTheRun : public ::testing::Environment {
  public:
    void SetUp() override {
        server = std::make_unique<SoundServer>(Waiting::Blocking);
        ASSERT_TRUE(server->start()) << "the private sound server did not start";
    }
    void TearDown() override { server.reset(); }
};

class CaptureStall : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server || !server->running()) GTEST_SKIP() << "no sound server";
    }

    // Capture runs and the tone has come through for a while.
    void startWithTone(CaptureDevice& device, StallingReceiver& receiver) {
        ASSERT_TRUE(device.deviceExists() && device.open(&receiver) && device.allocateBuffers() &&
                    device.queueBuffer(0) && device.queueBuffer(1) && device.start());
        ASSERT_TRUE(pumpUntil(
            [&] { return receiver.blocks.size() >= 10 && receiver.blocks.back().tone; }, 8000));
        pumpFor(500);
    }

    struct Stretch {
        size_t from;        // the last block before the stall
        size_t received;    // blocks received after it
        double recordedMs;  // from that block's arrival to the last one's
        std::uint64_t lost; // dropped meanwhile
    };
    // Stalls this thread (the receiver's) for `stallMs`, then lets the blocks catch up.
    Stretch stall(CaptureDevice& device, StallingReceiver& receiver, int stallMs) {
        // Right after a block, so that its arrival marks the end of a block's recording.
        const size_t before = receiver.blocks.size();
        pumpUntil([&] { return receiver.blocks.size() > before; }, 1000);
        const size_t from = receiver.blocks.size() - 1;
        const std::uint64_t droppedBefore = device.droppedBlocks();
        std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
        pumpFor(1500);
        const size_t last = receiver.blocks.size();
        pumpUntil([&] { return receiver.blocks.size() > last; }, 1000);
        return {from, receiver.blocks.size() - 1 - from,
                double(receiver.blocks.back().arrivalMs - receiver.blocks[from].arrivalMs),
                device.droppedBlocks() - droppedBefore};
    }
};

TEST_F(CaptureStall, AStallOfOneAndAHalfSecondsLosesNoBlock) {
    CaptureDevice device;
    StallingReceiver receiver(device);
    int lossSignals = 0;
    QObject::connect(&device, &CaptureDevice::blocksLost, [&] { ++lossSignals; });
    StderrCapture said;
    startWithTone(device, receiver);
    if (HasFatalFailure()) return;

    const Stretch stretch = stall(device, receiver, 1500);
    EXPECT_EQ(stretch.lost, 0u);
    EXPECT_EQ(device.droppedBlocks(), 0u);
    // Every block recorded in that time came, in order.
    EXPECT_NEAR(double(stretch.received), stretch.recordedMs / BlockMs, 1.0)
        << "over " << stretch.recordedMs << " ms";
    EXPECT_EQ(breaksFrom(receiver.blocks, stretch.from), 0);
    EXPECT_EQ(lossSignals, 0);
    device.close();
    EXPECT_EQ(said.ownLines(), 0) << said.text();
}

TEST_F(CaptureStall, AStallOfFourSecondsLosesTheOldestBlocksCountedAndSaidOnce) {
    CaptureDevice device;
    StallingReceiver receiver(device);
    std::vector<std::uint64_t> signalled;
    QObject::connect(&device, &CaptureDevice::blocksLost,
                     [&](std::uint64_t total) { signalled.push_back(total); });
    StderrCapture said;
    startWithTone(device, receiver);
    if (HasFatalFailure()) return;

    const Stretch stretch = stall(device, receiver, 4000);
    // 40 blocks recorded during the stall, the last 20 kept.
    EXPECT_GE(stretch.lost, 17u);
    EXPECT_LE(stretch.lost, 23u);
    EXPECT_NEAR(double(stretch.received + stretch.lost), stretch.recordedMs / BlockMs, 1.0)
        << "over " << stretch.recordedMs << " ms";
    // The blocks kept are whole: none was taken while it was being overwritten.
    EXPECT_EQ(breaksFrom(receiver.blocks, stretch.from), 0);
    ASSERT_EQ(signalled.size(), 1u);
    EXPECT_EQ(signalled[0], device.droppedBlocks());
    EXPECT_EQ(said.count("sound blocks dropped"), 1) << said.text();
    EXPECT_EQ(said.ownLines(), 1) << said.text();

    // Caught up, a second long stall is another time it fell behind.
    stall(device, receiver, 3000);
    EXPECT_EQ(signalled.size(), 2u);
    EXPECT_EQ(said.count("sound blocks dropped"), 2) << said.text();
    device.close();
}

struct ProcessStop {
    int stopMs;
    bool mayLose; // longer than the 2 s kept for the window
};

// The whole process stopped (SIGSTOP, then SIGCONT), as a loaded or suspending machine does it to
// a desktop program: the audio thread stands too, and the server keeps what it records meanwhile.
// A stop of up to 2 s is not a lost input and loses nothing; a longer one may lose the oldest
// blocks, and then says how many, once. The blocks are counted against the server's clock, which
// on the private servers (null sinks, PipeWire's dummy driver) is the system's monotonic one.
TEST_F(CaptureStall, AStoppedProcessIsNotALostInputAndWhatItLosesIsSaid) {
    const std::vector<ProcessStop> table = {
        {1000, false}, {1500, false}, {2000, false}, {4000, true}, {12000, true}};
    for (const ProcessStop& row : table) {
        SCOPED_TRACE(testing::Message() << "a stop of " << row.stopMs << " ms");
        CaptureDevice device;
        StallingReceiver receiver(device);
        int inputLost = 0;
        std::vector<std::uint64_t> signalled;
        QObject::connect(&device, &CaptureDevice::inputLost, [&] { ++inputLost; });
        QObject::connect(&device, &CaptureDevice::blocksLost,
                         [&](std::uint64_t total) { signalled.push_back(total); });
        StderrCapture said;
        startWithTone(device, receiver);
        if (HasFatalFailure()) return;

        // Right after a block, so that its arrival marks the end of a block's recording.
        const size_t before = receiver.blocks.size();
        ASSERT_TRUE(pumpUntil([&] { return receiver.blocks.size() > before; }, 1000));
        const size_t from = receiver.blocks.size() - 1;
        QProcess stopper;
        const QString pid = QString::number(QCoreApplication::applicationPid());
        stopper.start(QStringLiteral("sh"),
                      {"-c", QStringLiteral("kill -STOP %1; sleep %2; kill -CONT %1")
                                 .arg(pid)
                                 .arg(row.stopMs / 1000.0)});
        ASSERT_TRUE(stopper.waitForStarted());
        pumpFor(row.stopMs + 2500);
        ASSERT_TRUE(stopper.state() == QProcess::NotRunning || stopper.waitForFinished(5000));
        ASSERT_EQ(stopper.exitCode(), 0);
        const size_t last = receiver.blocks.size();
        pumpUntil([&] { return receiver.blocks.size() > last; }, 1000);

        const size_t received = receiver.blocks.size() - 1 - from;
        const double recordedMs =
            double(receiver.blocks.back().arrivalMs - receiver.blocks[from].arrivalMs);
        EXPECT_EQ(inputLost, 0);
        EXPECT_EQ(said.count("capture lost"), 0) << said.text();
        const std::uint64_t lost = device.droppedBlocks();
        EXPECT_NEAR(double(received + lost), recordedMs / BlockMs, 1.0)
            << received << " blocks received, " << lost << " lost, over " << recordedMs << " ms";
        if (!row.mayLose) {
            EXPECT_EQ(lost, 0u);
            EXPECT_EQ(breaksFrom(receiver.blocks, from), 0);
            EXPECT_EQ(said.ownLines(), 0) << said.text();
        } else if (lost > 0) {
            ASSERT_EQ(signalled.size(), 1u);
            EXPECT_EQ(signalled[0], lost);
            EXPECT_EQ(said.ownLines(), 1) << said.text();
            const std::string count = std::to_string(lost) + " sound blocks ";
            EXPECT_EQ(said.count(count), 1) << said.text();
            char length[32];
            std::snprintf(length, sizeof length, "(%.1f s of sound)", double(lost) / 10);
            EXPECT_EQ(said.count(length), 1) << said.text();
        } else {
            EXPECT_EQ(said.ownLines(), 0) << said.text();
        }
        device.close();
    }
}

TEST_F(CaptureStall, AServerThatDiesLeavesOneLineOfOursAndNoLibraryNoise) {
    CaptureDevice device;
    StallingReceiver receiver(device);
    StderrCapture said;
    startWithTone(device, receiver);
    if (HasFatalFailure()) return;

    server->stop();
    ASSERT_TRUE(pumpUntil([&] { return said.contains("capture lost"); }, 4000)) << said.text();
    pumpFor(2500); // attempts to reopen meet no server
    EXPECT_EQ(said.count("Expression '"), 0) << said.text();
    EXPECT_EQ(said.lines(), 1) << said.text();
    EXPECT_EQ(said.ownLines(), 1) << said.text();
    device.close();
    EXPECT_TRUE(server->start());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ServerForTheRun);
    return RUN_ALL_TESTS();
}
