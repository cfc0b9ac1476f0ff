// SPDX-License-Identifier: GPL-3.0-or-later
// The main window with real capture against a PulseAudio server that this test starts privately
// with scripts/test-sound-server.sh, a 1000 Hz tone playing into it: blocks reach the cycle ten
// times a second, the read-outs follow them, "Play" pauses the display, "Стоп" and "Halt" end the
// program, a restarted server is picked up again, and activations never open a second stream.
#include "analysis/Tables.h"
#include "sound/Capture.h"
#include "sound/Tone.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/SoundServer.h"
#include "tests/support/WindowWatch.h"
#include "text/Fields.h"
#include "widgets/DisplayEnd.h"
#include "widgets/ErrorBox.h"
#include "window/HelpWindow.h"
#include "window/MainWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kvel::test;

// Set by the run that started the server; a death test's child, a fresh run of this program,
// finds the server there and uses it.
constexpr char SharedServerVariable[] = "KVEL_CAPTURE_WINDOW_SERVER";

// --- Reading the window. ---

// "dT= ", the whole milliseconds right-aligned in five characters, "ms".
bool isTimeReadout(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^dT= ( {0,4}\\d{1,5})ms$"));
    const auto match = form.match(text);
    return match.hasMatch() && match.captured(1).size() == 5;
}

// --- The window, created as the program creates it. ---

// One server for the whole run, stopped at its end.
SoundServer* server = nullptr;
bool serverUp = false;

class SoundServerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        server = new SoundServer(Waiting::Blocking, SharedServerVariable);
        serverUp = server->start();
    }
    void TearDown() override {
        server->stop();
        delete server;
        server = nullptr;
    }
};

class LiveWindow : public WatchedWindow {
  protected:
    void SetUp() override {
        if (!serverUp || !server->running()) GTEST_SKIP() << "the private sound server is down";
        WatchedWindow::SetUp();
    }

    // Shows the window as the program does and waits for the tone to come in.
    void showAndHearTheTone() {
        showWindow();
        ASSERT_TRUE(
            pumpUntil([this] { return blockCount() > 0 && toneInCaptureBlock(*form); }, 6000))
            << "no block with the tone reached the window";
    }
};

TEST_F(LiveWindow, TheToneRunsThroughTheWindowTenBlocksASecond) {
    showAndHearTheTone();
    EXPECT_EQ(watch->activations, platformActivates() ? 1 : 0);
    EXPECT_EQ(kvel::kBlockBytes, 3200);
    const std::int32_t countAtTone = blockCount();
    const size_t seenAtTone = watch->blocks.size();
    // A heavily loaded machine may lose the first blocks of a start; none may go after that.
    const std::uint64_t droppedAtTone = capture().droppedBlocks();
    pumpFor(3000);
    EXPECT_GE(blockCount() - countAtTone, 27);
    EXPECT_LE(blockCount() - countAtTone, 33);

    // Each block is counted once, in order, and the gauge and the time follow it.
    for (size_t k = 1; k < watch->blocks.size(); ++k) {
        SCOPED_TRACE("block " + std::to_string(k));
        const WindowWatch::Seen& after = watch->blocks[k];
        EXPECT_EQ(after.blockCount, watch->blocks[k - 1].blockCount + 1);
        EXPECT_EQ(after.gauge, after.blockCount % 10);
        EXPECT_TRUE(isTimeReadout(after.time)) << after.time.toStdString();
    }
    EXPECT_GT(watch->blocks.size(), seenAtTone + 20);
    watch->expectOneStreamFrom(0);
    EXPECT_EQ(view().activityGauge()->progress(), blockCount() % 10);
    EXPECT_TRUE(isTimeReadout(view().cycleTimeLabel()->caption()))
        << view().cycleTimeLabel()->caption().toStdString();
    EXPECT_EQ(view().blockCountLabel()->caption().toStdString(),
              kvel::intToField(blockCount() - 1, 5));

    // The waveform is the last block; the bars put the tone at 1000 Hz.
    kvel::ChartSeries& wave = view().waveformChart()->series(0);
    ASSERT_EQ(wave.count(), kvel::kBlockSamples);
    for (int i = 0; i < kvel::kBlockSamples; i += 97)
        EXPECT_EQ(wave.yValue(i), form->captureBlock()[i]) << "sample " << i;
    ASSERT_EQ(bars().count(), 400);
    EXPECT_EQ(strongestBar(bars()), ToneHz);
    EXPECT_EQ(capture().droppedBlocks(), droppedAtTone);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// A compositor need not make a new window active: shown, the window records all the same, and an
// activation later leaves the one stream alone.
TEST_F(LiveWindow, RecordsOnceShownWithoutBeingActivated) {
    showWindow(false);
    ASSERT_TRUE(pumpUntil([this] { return blockCount() >= 5 && toneInCaptureBlock(*form); }, 6000))
        << "no block with the tone reached the window";
    // The offscreen platform makes every shown window active by itself; a desktop's does not.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        EXPECT_EQ(watch->activations, 0);
    }
    EXPECT_EQ(strongestBar(bars()), ToneHz);
    EXPECT_EQ(server->streamsOfThisProcess(), 1);

    const size_t from = watch->blocks.size();
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(form.get(), &activate);
    pumpFor(1000);
    EXPECT_GE(watch->blocks.size(), from + 7);
    watch->expectOneStreamFrom(from);
    EXPECT_EQ(server->streamsOfThisProcess(), 1);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(LiveWindow, WithPlayUntickedBlocksAreCopiedAndHandedBackButNotCounted) {
    showAndHearTheTone();
    view().playCheckBox()->click();
    ASSERT_FALSE(view().playCheckBox()->isChecked());
    pumpFor(150); // a block already on its way may still be counted
    const std::int32_t count = blockCount();
    const int gauge = view().activityGauge()->progress();
    const QString waveAtPause = QString::number(view().waveformChart()->series(0).yValue(5));
    // The tone carries dither, so no two captured blocks are alike.
    const std::vector<std::int16_t> blockAtPause(form->captureBlock().begin(),
                                                 form->captureBlock().end());
    view().cycleTimeLabel()->setCaption(QStringLiteral("paused"));
    const size_t seen = watch->blocks.size();

    pumpFor(1000);
    EXPECT_GE(watch->blocks.size(), seen + 8) << "the buffers did not come back to the device";
    EXPECT_EQ(blockCount(), count);
    EXPECT_EQ(view().activityGauge()->progress(), gauge);
    EXPECT_EQ(QString::number(view().waveformChart()->series(0).yValue(5)), waveAtPause);
    EXPECT_FALSE(std::ranges::equal(form->captureBlock(), blockAtPause))
        << "the blocks were not copied";
    EXPECT_TRUE(toneInCaptureBlock(*form));
    EXPECT_TRUE(isTimeReadout(view().cycleTimeLabel()->caption()))
        << view().cycleTimeLabel()->caption().toStdString();
    EXPECT_EQ(capture().droppedBlocks(), 0u);

    view().playCheckBox()->click();
    pumpFor(500);
    EXPECT_GE(blockCount(), count + 3);
    EXPECT_EQ(view().activityGauge()->progress(), blockCount() % 10);
}

TEST_F(LiveWindow, StopReleasesEverythingAndNoBlockReachesTheCycleAfterIt) {
    showAndHearTheTone();
    // The event loop kept away while blocks are recorded: they and their wake-up wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));

    form->stopRecording();
    EXPECT_FALSE(capture().isRunning());
    EXPECT_FALSE(capture().isOpen());
    const std::int32_t count = blockCount();
    const size_t seen = watch->blocks.size();
    pumpFor(600);
    EXPECT_EQ(blockCount(), count) << "a block reached the cycle after the stop";
    EXPECT_EQ(watch->blocks.size(), seen) << "a capture event arrived after the stop";
    form->stopRecording(); // a second stop has nothing left to do

    // The server's stream of this process goes, closed in the background.
    EXPECT_TRUE(pumpUntil([&] { return server->streamsOfThisProcess() == 0; }, 3000));

    // "Button1" starts capture again, on a stream of its own.
    const std::uint64_t opened = probe().streamsTaken();
    view().startButton()->click();
    EXPECT_TRUE(capture().isRunning());
    ASSERT_TRUE(pumpUntil([&] { return blockCount() >= count + 3; }, 3000));
    EXPECT_EQ(probe().streamsTaken(), opened + 1);
    EXPECT_EQ(strongestBar(bars()), ToneHz);
}

TEST_F(LiveWindow, ActivatingTheWindowAgainLeavesOneStream) {
    showAndHearTheTone();
    const std::uint64_t opened = probe().streamsTaken();
    const size_t from = watch->blocks.size();

    goToHelpAndBack();
    // More starts of every kind while blocks come.
    ASSERT_TRUE(pumpUntil([&] { return watch->blocks.size() > from + 1; }, 2000));
    sendActivation();
    sendActivation();
    view().startButton()->click();

    const size_t inTwoSeconds = blocksInTwoSeconds();
    EXPECT_GE(inTwoSeconds, 17u);
    EXPECT_LE(inTwoSeconds, 23u);
    // One stream, never started anew.
    watch->expectOneStreamFrom(from);
    EXPECT_EQ(probe().streamsTaken(), opened);
    EXPECT_EQ(server->streamsOfThisProcess(), 1);
    EXPECT_EQ(capture().droppedBlocks(), 0u);
    EXPECT_EQ(strongestBar(bars()), ToneHz);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(LiveWindow, CaptureResumesAfterTheSoundServerRestarts) {
    showAndHearTheTone();
    const std::uint64_t opened = probe().streamsTaken();
    StderrCapture stderrText;

    server->stop();
    ASSERT_TRUE(pumpUntil(
        [&] { return stderrText.text().find("capture lost") != std::string::npos; }, 4000))
        << stderrText.text();
    const std::int32_t countWhileDown = blockCount();
    pumpFor(1000);
    EXPECT_EQ(blockCount(), countWhileDown);
    sendActivation(); // the lost capture still counts as running

    ASSERT_TRUE(server->start());
    // Counted blocks are new ones, so the latest is one from the restarted server.
    ASSERT_TRUE(pumpUntil(
        [&] { return blockCount() >= countWhileDown + 8 && toneInCaptureBlock(*form); }, 12000))
        << stderrText.text();
    EXPECT_EQ(probe().streamsTaken(), opened + 1); // the one reopened
    EXPECT_TRUE(capture().isRunning());
    EXPECT_NE(stderrText.text().find("capture resumed"), std::string::npos);
    pumpFor(300);
    EXPECT_EQ(strongestBar(bars()), ToneHz);
    EXPECT_EQ(view().activityGauge()->progress(), blockCount() % 10);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// --- Ending the program. These run in a child process, which must end inside the click. ---

// The finalisation the program's start would give: says in what state capture was, then the
// window goes, the capture layer with it.
void reportAndDestroyWindow(kvel::MainWindow* window) {
    const QPointer<kvel::Capture> capture = &window->capture();
    std::fprintf(stderr, "finalised: open=%d running=%d\n", capture && capture->isOpen(),
                 capture && capture->isRunning());
    delete window;
    std::fprintf(stderr, "windows gone: %s\n", capture ? "no" : "yes");
}

class EndingTheProgram : public LiveWindow {
  protected:
    // In the child: the window captures the tone, then the button is clicked.
    void captureThenClick(QPushButton* (kvel::test::MainWindowView::*button)() const) {
        kvel::MainWindow* const f = form.get();
        const kvel::test::MainWindowView controls(*f);
        f->setFinalisation([f] { reportAndDestroyWindow(f); });
        showAndHearTheTone();
        pumpFor(300);
        // A timer that would fire at once if the loop ran again.
        QTimer::singleShot(0, [] { std::fprintf(stderr, "an event after the end\n"); });
        form.release(); // the finalisation owns it now
        (controls.*button)()->click();
        std::fprintf(stderr, "the click returned\n");
    }
};

TEST_F(EndingTheProgram, StopStopsCaptureThenEndsAtOnceWithCodeZero) {
    EXPECT_EXIT(captureThenClick(&kvel::test::MainWindowView::stopButton),
                ::testing::ExitedWithCode(0),
                ::testing::AllOf(::testing::HasSubstr("finalised: open=0 running=0\n"),
                                 ::testing::HasSubstr("windows gone: yes\n"),
                                 ::testing::Not(::testing::HasSubstr("an event after the end")),
                                 ::testing::Not(::testing::HasSubstr("the click returned"))));
}

TEST_F(EndingTheProgram, HaltEndsAtOnceWithCaptureStillRunning) {
    EXPECT_EXIT(captureThenClick(&kvel::test::MainWindowView::haltButton),
                ::testing::ExitedWithCode(0),
                ::testing::AllOf(::testing::HasSubstr("finalised: open=1 running=1\n"),
                                 ::testing::HasSubstr("windows gone: yes\n"),
                                 ::testing::Not(::testing::HasSubstr("an event after the end")),
                                 ::testing::Not(::testing::HasSubstr("the click returned"))));
}

// --- No capture device at all. ---

TEST(NoCaptureDevice, NothingIsShownOneLineIsSaidAndTheChartsKeepTheirStartUpContent) {
    if (machineHasCaptureHardware()) GTEST_SKIP() << "this machine has its own capture hardware";
    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + QDir::tempPath().toLocal8Bit() + "/kvel-no-server/native");
    QStringList errors;
    {
        StderrCapture stderrText;
        MainWindowFixture window;
        window.errorPresenter = [&](const QString& text) { errors << text; };
        window.openWindow();
        kvel::MainWindow& form = *window.form;
        const kvel::test::MainWindowView view(form);
        WindowWatch watch(form);
        form.show();
        pumpFor(200);
        window.sendActivation();
        view.startButton()->click();
        pumpFor(400);
        form.stopRecording();

        EXPECT_TRUE(watch.blocks.empty());
        EXPECT_EQ(form.analyser().blockCount(), 0);
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_TRUE(w == &form || !w->isVisible()) << w->objectName().toStdString();
        const std::string said = stderrText.text();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find("no sound capture device"), std::string::npos) << said;
        EXPECT_EQ(view.waveformChart()->series(0).count(), 1600);
        EXPECT_EQ(view.waveformChart()->series(0).yValue(800), 20000);
        EXPECT_EQ(view.activityGauge()->progress(), 0);
        EXPECT_EQ(view.cycleTimeLabel()->caption(), "Labe_Time");
    }
    if (server.isEmpty()) {
        qunsetenv("PULSE_SERVER");
    } else {
        qputenv("PULSE_SERVER", server);
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const kvel::FrameGuard frames;
    ::testing::InitGoogleTest(&argc, argv);
    // The window runs threads of its own (the audio callback): a death test's child starts as
    // a fresh run of this program rather than as a fork of a threaded one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::testing::AddGlobalTestEnvironment(new SoundServerEnvironment);
    const int status = RUN_ALL_TESTS();
    kvel::settleDisplayConnection();
    return status;
}
