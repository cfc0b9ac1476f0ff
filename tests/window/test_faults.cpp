// SPDX-License-Identifier: GPL-3.0-or-later
// Sound-server faults with the real main window and a private PulseAudio server that each test
// starts itself (scripts/test-sound-server.sh): the server going away while the help window is
// open and coming back, the server gone for a minute, and a server that appears only after the
// window has started. Throughout, a probe thread posts an event to the window every 50 ms and
// keeps the time until the window handles it: the GUI thread must never be held up for long.
#include "analysis/Tables.h"
#include "sound/Capture.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/SoundServer.h"
#include "tests/support/WindowWatch.h"
#include "widgets/ErrorBox.h"
#include "window/HelpWindow.h"
#include "window/MainWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kvel::test;

constexpr double LatencyBoundMs = 100;

// --- The window, created as the program creates it. ---

class SoundFault : public WatchedWindow {
  protected:
    void SetUp() override {
        // Waiting without ever blocking the event loop: the probe measures the window, not us.
        server = std::make_unique<SoundServer>(Waiting::Pumping);
        WatchedWindow::SetUp();
    }
    void TearDown() override {
        WatchedWindow::TearDown();
        server.reset();
    }

    // Counted blocks are new ones, so the latest is one captured since the call.
    bool hearTheTone(int limitMs) {
        const std::int32_t from = blockCount();
        return pumpUntil([&] { return blockCount() >= from + 3 && toneInCaptureBlock(*form); },
                         limitMs);
    }
    void startWithoutADevice(StderrCapture& said);

    std::unique_ptr<SoundServer> server;
};

TEST_F(SoundFault, TheServerGoesAndComesBackWhileTheHelpWindowIsOpen) {
    ASSERT_TRUE(server->start());
    showWindow();
    ASSERT_TRUE(hearTheTone(6000)) << "no block with the tone reached the window";
    const std::uint64_t opened = probe().streamsTaken();
    const std::int32_t blocksBefore = blockCount();
    StderrCapture said;
    watch->probe.start();

    view().helpButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == help.get(); }, 2000));
    server->stop();
    ASSERT_TRUE(pumpUntil([&] { return said.contains("capture lost"); }, 4000)) << said.text();
    const std::int32_t countWhileDown = blockCount();
    pumpFor(1500);
    EXPECT_EQ(blockCount(), countWhileDown) << "blocks while the server was down";

    ASSERT_TRUE(server->start());
    // Back to the main window as soon as the server is there again, reopened or not yet.
    const int activationsBefore = watch->activations;
    kvel::test::helpCloseButton(*help)->click();
    form->activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return watch->activations > activationsBefore; }, 2000));
    const bool resumedBeforeReturn = said.contains("capture resumed");
    ASSERT_TRUE(hearTheTone(8000)) << said.text();
    const std::uint64_t attempts = probe().backgroundAttempts();
    const size_t resumedAt = watch->blocks.size();

    // And once more with capture running again.
    goToHelpAndBack();
    const size_t inTwoSeconds = blocksInTwoSeconds();
    EXPECT_GE(inTwoSeconds, 17u);
    EXPECT_LE(inTwoSeconds, 23u);
    watch->expectOneStreamFrom(resumedAt);
    EXPECT_EQ(server->streamsOfThisProcess(), 1);
    EXPECT_EQ(probe().streamsTaken(), opened + 1); // the one reopened
    EXPECT_EQ(capture().droppedBlocks(), 0u);
    EXPECT_EQ(strongestBar(bars()), ToneHz);
    // One line when it went, one when it came back.
    EXPECT_EQ(said.ownLines(), 2) << said.text();
    EXPECT_TRUE(said.contains("capture resumed")) << said.text();
    EXPECT_EQ(said.foreignLines(), 0) << said.text();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    watch->probe.stop();
    EXPECT_LT(watch->probe.worstMs, LatencyBoundMs);
    std::printf("[ faults ] help window open: worst latency %.1f ms over %ld probes; blocks "
                "before %d, after %d; %llu reopening attempts; resumed %s the main window was "
                "back\n",
                watch->probe.worstMs, watch->probe.count, blocksBefore,
                blockCount() - countWhileDown, static_cast<unsigned long long>(attempts),
                resumedBeforeReturn ? "before" : "after");
}

TEST_F(SoundFault, TheServerGoneForAMinute) {
    constexpr int OutageMs = 60000;
    ASSERT_TRUE(server->start());
    showWindow();
    ASSERT_TRUE(hearTheTone(6000)) << "no block with the tone reached the window";
    const std::int32_t blocksBefore = blockCount();
    StderrCapture said;
    watch->probe.start();

    server->stop();
    QElapsedTimer down;
    down.start();
    ASSERT_TRUE(pumpUntil([&] { return said.contains("capture lost"); }, 4000)) << said.text();
    const std::int32_t countWhileDown = blockCount();
    // The user goes on using the window meanwhile: every start finds capture still running.
    pumpFor(20000);
    goToHelpAndBack();
    view().startButton()->click();
    view().logCheckBox()->click();
    pumpFor(OutageMs - static_cast<int>(down.elapsed()));
    const std::uint64_t attempts = probe().backgroundAttempts();

    EXPECT_EQ(blockCount(), countWhileDown) << "blocks while the server was down";
    EXPECT_TRUE(capture().isRunning());
    EXPECT_TRUE(view().logCheckBox()->isChecked());
    // About one attempt a second, all of them quiet.
    EXPECT_GE(attempts, 50u);
    EXPECT_LE(attempts, 63u);
    EXPECT_EQ(said.ownLines(), 1) << said.text();
    EXPECT_EQ(said.foreignLines(), 0) << said.text();
    EXPECT_EQ(said.after("capture lost"), "") << said.text();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

    // The stop ends the attempts.
    QElapsedTimer stopping;
    stopping.start();
    form->stopRecording();
    const qint64 stopMs = stopping.elapsed();
    EXPECT_FALSE(capture().isOpen());
    pumpFor(1500);
    EXPECT_EQ(probe().backgroundAttempts(), attempts);
    watch->probe.stop();
    EXPECT_LT(watch->probe.worstMs, LatencyBoundMs);
    // One probe per 50 ms for a minute: the loop turned all the time.
    EXPECT_GE(watch->probe.count, 1000);
    std::printf("[ faults ] a minute without the server: worst latency %.1f ms over %ld probes; "
                "blocks before %d, during 0; %llu reopening attempts; stop took %lld ms\n",
                watch->probe.worstMs, watch->probe.count, blocksBefore,
                static_cast<unsigned long long>(attempts), static_cast<long long>(stopMs));
}

// No device at the first activation: one line, nothing shown, and a quiet look once a second.
void SoundFault::startWithoutADevice(StderrCapture& said) {
    showWindow();
    ASSERT_TRUE(pumpUntil([this] { return probe().backgroundAttempts() >= 2; }, 3000));
    EXPECT_FALSE(capture().isRunning());
    EXPECT_TRUE(watch->blocks.empty());
    EXPECT_EQ(said.ownLines(), 1) << said.text();
    EXPECT_TRUE(said.contains("no sound capture device")) << said.text();
}

TEST_F(SoundFault, ADeviceThatAppearsAfterStartUpIsTakenByButton1) {
    StderrCapture said;
    watch->probe.start();
    startWithoutADevice(said);
    if (HasFatalFailure()) return;

    // The server starts right after a look has found nothing, so that the click comes first.
    const std::uint64_t looks = probe().backgroundAttempts();
    ASSERT_TRUE(pumpUntil([&] { return probe().backgroundAttempts() > looks; }, 1500));
    pumpFor(150);
    QElapsedTimer sinceLook;
    sinceLook.start();
    server->begin();
    ASSERT_TRUE(pumpUntil([&] { return server->listening(); }, 3000));
    const qint64 clickMs = sinceLook.elapsed() + 150;
    ASSERT_FALSE(capture().isRunning()) << "a look found the server before the click";
    view().startButton()->click();
    EXPECT_TRUE(capture().isRunning());
    ASSERT_TRUE(server->finish());
    ASSERT_TRUE(hearTheTone(6000)) << said.text();

    const size_t from = watch->blocks.size();
    goToHelpAndBack();
    const size_t inTwoSeconds = blocksInTwoSeconds();
    EXPECT_GE(inTwoSeconds, 17u);
    EXPECT_LE(inTwoSeconds, 23u);
    watch->expectOneStreamFrom(from);
    EXPECT_EQ(server->streamsOfThisProcess(), 1);
    EXPECT_EQ(said.ownLines(), 1) << said.text();
    EXPECT_EQ(said.foreignLines(), 0) << said.text();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    watch->probe.stop();
    EXPECT_LT(watch->probe.worstMs, LatencyBoundMs);
    std::printf("[ faults ] device after start-up, Button1: worst latency %.1f ms over %ld "
                "probes; blocks %d; clicked %lld ms after a look\n",
                watch->probe.worstMs, watch->probe.count, blockCount(),
                static_cast<long long>(clickMs));
}

TEST_F(SoundFault, ADeviceThatAppearsAfterStartUpIsTakenByItself) {
    StderrCapture said;
    watch->probe.start();
    startWithoutADevice(said);
    if (HasFatalFailure()) return;

    ASSERT_TRUE(server->start());
    QElapsedTimer sinceFlowing;
    sinceFlowing.start();
    ASSERT_TRUE(hearTheTone(6000)) << said.text();
    const qint64 toneMs = sinceFlowing.elapsed();
    const std::uint64_t looks = probe().backgroundAttempts();
    EXPECT_TRUE(capture().isRunning());

    const size_t from = watch->blocks.size();
    const size_t inTwoSeconds = blocksInTwoSeconds();
    EXPECT_GE(inTwoSeconds, 17u);
    EXPECT_LE(inTwoSeconds, 23u);
    watch->expectOneStreamFrom(from);
    EXPECT_EQ(server->streamsOfThisProcess(), 1);
    EXPECT_EQ(probe().backgroundAttempts(), looks) << "still looking while capturing";
    EXPECT_EQ(said.ownLines(), 1) << said.text();
    EXPECT_EQ(said.foreignLines(), 0) << said.text();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    watch->probe.stop();
    EXPECT_LT(watch->probe.worstMs, LatencyBoundMs);
    std::printf("[ faults ] device after start-up, by itself: worst latency %.1f ms over %ld "
                "probes; blocks %d; %llu looks; the tone %lld ms after the server's audio "
                "flowed\n",
                watch->probe.worstMs, watch->probe.count, blockCount(),
                static_cast<unsigned long long>(looks), static_cast<long long>(toneMs));
}

} // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(quietPlatformNotes);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
