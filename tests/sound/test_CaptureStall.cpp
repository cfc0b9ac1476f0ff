// SPDX-License-Identifier: GPL-3.0-or-later
// The capture layer when the receiver's thread stalls, when the whole process stops and when the
// sound server goes away, against a real server that the test starts privately
// (scripts/test-sound-server.sh, the kind SOUND names): a stall or a stop of up to 2 s loses no
// block, a longer one loses what the 2 s kept cannot hold, counted and said once; a server that
// dies leaves one line of ours on standard error and nothing else.
#include "sound/Capture.h"
#include "sound/CaptureProbe.h"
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
#include <utility>
#include <vector>

namespace {

using kvel::Capture;
using kvel::CaptureTrouble;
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

// Takes each block as the window does, in place while the sink runs, and keeps its ends and when
// it came; and the trouble reported.
struct StallingReceiver {
    explicit StallingReceiver(Capture& capture) : probe(capture) {
        clock.start();
        capture.deliverBlocksTo([this](Capture::Block block) {
            BlockEnds ends{clock.elapsed(), {}, {}, hasTone(block)};
            std::copy_n(block.begin(), TonePeriod, ends.first.begin());
            std::copy_n(block.end() - TonePeriod, TonePeriod, ends.last.begin());
            blocks.push_back(ends);
            if (sleepInSinkMs > 0)
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::exchange(sleepInSinkMs, 0)));
        });
        capture.reportTroubleTo([this](CaptureTrouble trouble, std::uint64_t dropped) {
            if (trouble == CaptureTrouble::InputLost) ++inputLost;
            if (trouble == CaptureTrouble::BlocksLost) droppedTotals.push_back(dropped);
        });
    }

    kvel::CaptureProbe probe;
    QElapsedTimer clock;
    std::vector<BlockEnds> blocks;
    int inputLost = 0;
    std::vector<std::uint64_t> droppedTotals; // with each BlocksLost
    int sleepInSinkMs = 0;                    // the next block's sink sleeps that long
};

// Boundaries between blocks received from `from` on where the tone does not carry on.
int breaksFrom(const std::vector<BlockEnds>& blocks, size_t from) {
    int breaks = 0;
    for (size_t k = from + 1; k < blocks.size(); ++k)
        if (!carriesOn(blocks[k - 1], blocks[k])) ++breaks;
    return breaks;
}

// Waits for the next block, so that its arrival marks the end of a block's recording.
size_t nextBlock(StallingReceiver& receiver) {
    const size_t before = receiver.blocks.size();
    pumpUntil([&] { return receiver.blocks.size() > before; }, 1000);
    return receiver.blocks.size() - 1;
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
    void startWithTone(Capture& capture, StallingReceiver& receiver) {
        capture.start({});
        ASSERT_TRUE(pumpUntil(
            [&] { return receiver.blocks.size() >= 10 && receiver.blocks.back().tone; }, 8000));
        pumpFor(500);
    }
};

// The receiver's thread stalls: busy in the sink with a block (which it holds meanwhile), or
// away from the event loop (the blocks wait in the ring).
enum class Stall { InTheSink, AwayFromTheLoop };

struct Stretch {
    size_t from;        // the last block before the stall
    size_t received;    // blocks received after it
    double recordedMs;  // from that block's arrival to the last one's
    std::uint64_t lost; // dropped meanwhile
};

// Stalls the receiver for `stallMs` right after a block, then lets the blocks catch up.
Stretch stall(Capture& capture, StallingReceiver& receiver, Stall how, int stallMs) {
    const std::uint64_t droppedBefore = capture.droppedBlocks();
    size_t from;
    if (how == Stall::InTheSink) {
        receiver.sleepInSinkMs = stallMs;
        const size_t before = receiver.blocks.size();
        pumpUntil([&] { return receiver.sleepInSinkMs == 0; }, 1000);
        from = before;
    } else {
        from = nextBlock(receiver);
        std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
    }
    pumpFor(1500);
    nextBlock(receiver);
    return {from, receiver.blocks.size() - 1 - from,
            double(receiver.blocks.back().arrivalMs - receiver.blocks[from].arrivalMs),
            capture.droppedBlocks() - droppedBefore};
}

struct StallCase {
    Stall how;
    int stallMs;
    bool loses; // past the 2 s kept
};

// A stall of up to 2 s loses no block; a longer one loses the oldest (the ring's) or the newest
// recorded while the sink held its block, counted and said once; the blocks kept are whole and
// in order. Caught up, the next long stall is another time the receiver fell behind.
TEST_F(CaptureStall, AStallUnderTwoSecondsLosesNothingALongerOneLosesWhatItMustSaidOnce) {
    const std::vector<StallCase> table = {{Stall::AwayFromTheLoop, 1500, false},
                                          {Stall::InTheSink, 1500, false},
                                          {Stall::AwayFromTheLoop, 4000, true},
                                          {Stall::InTheSink, 4000, true}};
    for (const StallCase& row : table) {
        SCOPED_TRACE(testing::Message()
                     << (row.how == Stall::InTheSink ? "in the sink" : "away from the loop")
                     << " for " << row.stallMs << " ms");
        Capture capture;
        StallingReceiver receiver(capture);
        StderrCapture said;
        startWithTone(capture, receiver);
        if (HasFatalFailure()) return;

        const Stretch stretch = stall(capture, receiver, row.how, row.stallMs);
        // Every block recorded in that time came, or was lost.
        EXPECT_NEAR(double(stretch.received + stretch.lost), stretch.recordedMs / BlockMs, 1.0)
            << stretch.received << " received, " << stretch.lost << " lost, over "
            << stretch.recordedMs << " ms";
        // The blocks kept are whole: none was taken while it was being recorded.
        EXPECT_EQ(breaksFrom(receiver.blocks, stretch.from), 0);
        EXPECT_EQ(receiver.inputLost, 0);
        if (!row.loses) {
            EXPECT_EQ(capture.droppedBlocks(), 0u);
            EXPECT_TRUE(receiver.droppedTotals.empty());
            EXPECT_EQ(said.ownLines(), 0) << said.text();
            capture.stop();
            continue;
        }
        // 40 blocks recorded during the stall, the last 20 kept (and the one held).
        EXPECT_GE(stretch.lost, 17u);
        EXPECT_LE(stretch.lost, 23u);
        EXPECT_EQ(receiver.droppedTotals, std::vector<std::uint64_t>{capture.droppedBlocks()});
        EXPECT_EQ(said.count("sound blocks dropped"), 1) << said.text();
        EXPECT_EQ(said.ownLines(), 1) << said.text();

        const Stretch second = stall(capture, receiver, row.how, 3000);
        EXPECT_GE(second.lost, 7u);
        EXPECT_EQ(receiver.droppedTotals.size(), 2u);
        if (receiver.droppedTotals.size() == 2) {
            EXPECT_EQ(receiver.droppedTotals[1], capture.droppedBlocks());
        }
        EXPECT_EQ(said.count("sound blocks dropped"), 2) << said.text();
        EXPECT_EQ(said.ownLines(), 2) << said.text();
        capture.stop();
    }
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
        Capture capture;
        StallingReceiver receiver(capture);
        StderrCapture said;
        startWithTone(capture, receiver);
        if (HasFatalFailure()) return;

        const size_t from = nextBlock(receiver);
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
        nextBlock(receiver);

        const size_t received = receiver.blocks.size() - 1 - from;
        const double recordedMs =
            double(receiver.blocks.back().arrivalMs - receiver.blocks[from].arrivalMs);
        EXPECT_EQ(receiver.inputLost, 0);
        EXPECT_EQ(said.count("capture lost"), 0) << said.text();
        EXPECT_EQ(receiver.probe.streamsTaken(), 1u);
        const std::uint64_t lost = capture.droppedBlocks();
        EXPECT_NEAR(double(received + lost), recordedMs / BlockMs, 1.0)
            << received << " blocks received, " << lost << " lost, over " << recordedMs << " ms";
        if (!row.mayLose) {
            EXPECT_EQ(lost, 0u);
            EXPECT_EQ(breaksFrom(receiver.blocks, from), 0);
            EXPECT_EQ(said.ownLines(), 0) << said.text();
        } else if (lost > 0) {
            EXPECT_EQ(receiver.droppedTotals, std::vector<std::uint64_t>{lost});
            EXPECT_EQ(said.ownLines(), 1) << said.text();
            const std::string count = std::to_string(lost) + " sound blocks ";
            EXPECT_EQ(said.count(count), 1) << said.text();
            char length[32];
            std::snprintf(length, sizeof length, "(%.1f s of sound)", double(lost) / 10);
            EXPECT_EQ(said.count(length), 1) << said.text();
        } else {
            EXPECT_EQ(said.ownLines(), 0) << said.text();
        }
        capture.stop();
    }
}

TEST_F(CaptureStall, AServerThatDiesLeavesOneLineOfOursAndNoLibraryNoise) {
    Capture capture;
    StallingReceiver receiver(capture);
    StderrCapture said;
    startWithTone(capture, receiver);
    if (HasFatalFailure()) return;

    server->stop();
    ASSERT_TRUE(pumpUntil([&] { return said.contains("capture lost"); }, 4000)) << said.text();
    pumpFor(2500); // attempts to reopen meet no server
    EXPECT_EQ(receiver.inputLost, 1);
    EXPECT_GE(receiver.probe.backgroundAttempts(), 2u);
    EXPECT_EQ(said.count("Expression '"), 0) << said.text();
    EXPECT_EQ(said.lines(), 1) << said.text();
    EXPECT_EQ(said.ownLines(), 1) << said.text();
    capture.stop();
    EXPECT_TRUE(server->start());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ServerForTheRun);
    return RUN_ALL_TESTS();
}
