// SPDX-License-Identifier: GPL-3.0-or-later
// What the waveform chart says about the sound input, with the real main window and a private
// PulseAudio server each test starts itself: no server at all, the server killed while blocks
// flow and started again, a server that appears only after the window has started, and a window
// that stands still for longer than the blocks kept for it. The
// caption sits inside the plot, is the chart's accessible description while it lasts, and moves
// no control.
#include "sound/Capture.h"
#include "sound/CaptureProbe.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/SoundServer.h"
#include "text/Captions.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kvel::test;

const QString kNoInput = QString::fromUtf8(kvel::kNoInputCaption);
const QString kInputLost = QString::fromUtf8(kvel::kInputLostCaption);

// Every named control's place and size in the window (Qt's own parts of a control are laid out
// by the control).
std::string controlPlaces(QWidget* window) {
    std::string places;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->objectName().isEmpty() || w->objectName().startsWith("qt_")) continue;
        const QPoint at = w->mapTo(window, QPoint(0, 0));
        places += QStringLiteral("%1 %2,%3 %4x%5\n")
                      .arg(w->objectName())
                      .arg(at.x())
                      .arg(at.y())
                      .arg(w->width())
                      .arg(w->height())
                      .toStdString();
    }
    return places;
}

class InputState : public ::testing::Test, public MainWindowFixture {
  protected:
    void SetUp() override {
        errorPresenter = [this](const QString& t) { errors << t; };
    }
    void TearDown() override {
        closeWindow();
        server.reset();
    }

    // Opened and shown as the program does it, showing starting capture.
    void startWindow() {
        openWindow({.withHelp = true});
        placesBefore = controlPlaces(form.get());
        quietPicture = view().waveformChart()->grab().toImage();
        EXPECT_EQ(caption(), "") << "said before any start";
        form->show();
        if (QGuiApplication::platformName() != QLatin1String("wayland")) form->activateWindow();
    }
    QString caption() const { return view().waveformChart()->caption(); }
    bool captionBecomes(const QString& text, int limitMs) {
        return pumpUntil([&] { return caption() == text; }, limitMs);
    }
    // Counted blocks are new ones.
    bool blocksFlow(int limitMs) {
        const std::int32_t from = form->analyser().blockCount();
        return pumpUntil([&] { return form->analyser().blockCount() >= from + 3; }, limitMs);
    }
    QString accessibleDescription() const {
        QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(view().waveformChart());
        return chart ? chart->text(QAccessible::Description) : QString();
    }
    void expectNoControlMoved() { EXPECT_EQ(controlPlaces(form.get()), placesBefore); }
    // The caption is drawn, and only inside the plot.
    void expectCaptionInPlot() {
        pumpFor(100);
        const QImage shown = view().waveformChart()->grab().toImage();
        ASSERT_EQ(shown.size(), quietPicture.size());
        const QRect plot = view().waveformChart()->axisRect()->rect();
        int changed = 0, outside = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixel(x, y) != quietPicture.pixel(x, y)) {
                    ++changed;
                    if (!plot.contains(x, y)) ++outside;
                }
        EXPECT_GT(changed, 200);
        EXPECT_EQ(outside, 0);
    }

    std::unique_ptr<SoundServer> server;
    std::string placesBefore;
    QImage quietPicture; // the chart as it stands before any start
    QStringList errors;
};

TEST_F(InputState, NoServerSaysThereIsNoSoundInput) {
    if (machineHasCaptureHardware()) GTEST_SKIP() << "a sound card of this machine is the input";
    startWindow();
    ASSERT_TRUE(captionBecomes(kNoInput, 3000)) << caption().toStdString();
    EXPECT_EQ(accessibleDescription(), kNoInput);
    expectCaptionInPlot();
    expectNoControlMoved();
    // Further starts find nothing either; the caption stays and nothing is piled up.
    view().startButton()->click();
    pumpFor(1500);
    EXPECT_EQ(caption(), kNoInput);
    EXPECT_EQ(form->analyser().blockCount(), 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// The longest the event loop stood still while the user activates the window, starts and stops
// capture over and over for `forMs`; a timer's ticks show it.
qint64 longestStallWhileStartingAndStopping(MainWindowFixture& window, int forMs) {
    kvel::Capture& capture = window.form->capture();
    const kvel::test::MainWindowView view(*window.form);
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0, longestGap = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
    });
    ticks.start(20);
    for (int round = 0; clock.elapsed() < forMs; ++round) {
        switch (round % 3) {
        case 0:
            window.sendActivation();
            break;
        case 1:
            view.startButton()->click();
            break;
        case 2:
            capture.stop();
            break;
        }
        pumpFor(round % 7 == 0 ? 1100 : 150);
    }
    return longestGap;
}

// With no server, the capture layer looks for a device in the background; the window's thread
// never waits for a look, whatever the user does meanwhile.
TEST_F(InputState, StartingAndStoppingWithoutAServerNeverHoldsTheWindowUp) {
    if (machineHasCaptureHardware()) GTEST_SKIP() << "a sound card of this machine is the input";
    startWindow();
    ASSERT_TRUE(captionBecomes(kNoInput, 3000)) << caption().toStdString();
    // Longer than the gap between two attempts that start the sound system afresh.
    const qint64 longestGap = longestStallWhileStartingAndStopping(*this, 12000);
    EXPECT_LT(longestGap, 1000) << "the event loop stood still for " << longestGap << " ms";
    EXPECT_GT(kvel::CaptureProbe(form->capture()).backgroundAttempts(), 0u);
    EXPECT_EQ(form->analyser().blockCount(), 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// A server that takes the connection and never answers makes each start wait seconds for it;
// the waiting is the capture layer's, in the background, and the window says there is no input.
TEST_F(InputState, AServerThatNeverAnswersNeverHoldsTheWindowUp) {
    if (machineHasCaptureHardware()) GTEST_SKIP() << "a sound card of this machine is the input";
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("native").toStdString();
    const int silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(bind(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(silent, 64), 0); // connections wait in the backlog, never accepted
    const QByteArray before = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", QByteArray("unix:") + path.c_str());

    startWindow();
    const qint64 longestGap = longestStallWhileStartingAndStopping(*this, 8000);
    EXPECT_LT(longestGap, 1000) << "the event loop stood still for " << longestGap << " ms";
    view().startButton()->click();
    EXPECT_TRUE(captionBecomes(kNoInput, 8000)) << caption().toStdString();
    EXPECT_EQ(form->analyser().blockCount(), 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    closeWindow();
    ::close(silent);
    if (before.isEmpty()) {
        qunsetenv("PULSE_SERVER");
    } else {
        qputenv("PULSE_SERVER", before);
    }
}

TEST_F(InputState, TheServerKilledAndStartedAgain) {
    server = std::make_unique<SoundServer>(Waiting::Pumping);
    ASSERT_TRUE(server->start());
    startWindow();
    ASSERT_TRUE(blocksFlow(6000)) << "no blocks from the server";
    EXPECT_EQ(caption(), "");
    EXPECT_EQ(accessibleDescription(), view().waveformChart()->toolTip());
    StderrCapture said;

    server->stop();
    ASSERT_TRUE(captionBecomes(kInputLost, 4000)) << caption().toStdString();
    EXPECT_TRUE(said.contains("capture lost")) << said.text();
    EXPECT_EQ(accessibleDescription(), kInputLost);
    expectNoControlMoved();
    // The attempts to reopen leave it as it is.
    pumpFor(2500);
    EXPECT_EQ(caption(), kInputLost);

    ASSERT_TRUE(server->start());
    ASSERT_TRUE(captionBecomes("", 8000)) << caption().toStdString();
    EXPECT_TRUE(blocksFlow(3000));
    EXPECT_EQ(accessibleDescription(), view().waveformChart()->toolTip());
    expectNoControlMoved();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(InputState, AServerThatAppearsLaterTakesTheCaptionAway) {
    server = std::make_unique<SoundServer>(Waiting::Pumping);
    startWindow();
    ASSERT_TRUE(captionBecomes(kNoInput, 3000)) << caption().toStdString();
    ASSERT_TRUE(server->start());
    ASSERT_TRUE(captionBecomes("", 8000)) << caption().toStdString();
    EXPECT_GT(form->analyser().blockCount(), 0);
    EXPECT_EQ(accessibleDescription(), view().waveformChart()->toolTip());
    expectNoControlMoved();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

} // namespace

// A stall of 4 s: the blocks beyond the 2 s kept for the window are lost, counted, and said once
// in the waveform chart; the blocks kept are all handled, in order.
TEST_F(InputState, AStallLongerThanTheBlocksKeptSaysHowManyWereLost) {
    server = std::make_unique<SoundServer>(Waiting::Pumping);
    ASSERT_TRUE(server->start());
    startWindow();
    ASSERT_TRUE(blocksFlow(6000)) << "no blocks from the server";
    StderrCapture said;

    const std::int32_t before = form->analyser().blockCount();
    QElapsedTimer clock;
    clock.start();
    std::this_thread::sleep_for(std::chrono::seconds(4)); // the GUI thread stands still
    ASSERT_TRUE(pumpUntil([&] { return !caption().isEmpty(); }, 3000)) << said.text();
    const QString shown = caption();
    ASSERT_TRUE(blocksFlow(3000));
    const std::uint64_t lost = form->capture().droppedBlocks();
    EXPECT_GE(lost, 15u);
    EXPECT_LE(lost, 25u);
    const char* noun = lost == 21 ? "блок" : (lost >= 22 && lost <= 24) ? "блока" : "блоков";
    EXPECT_EQ(shown, QStringLiteral("звук потерян: %1 %2").arg(lost).arg(QString::fromUtf8(noun)));
    EXPECT_EQ(accessibleDescription(), shown);
    EXPECT_EQ(said.count("sound blocks dropped"), 1) << said.text();
    expectNoControlMoved();
    // Said once: it stays as it is while the blocks flow, then goes. Meanwhile every block
    // recorded since the stall began was either handled or counted as lost.
    pumpFor(1500);
    EXPECT_EQ(caption(), shown);
    const double recorded = static_cast<double>(clock.elapsed()) / 100.0;
    EXPECT_NEAR(static_cast<double>(form->analyser().blockCount() - before + lost), recorded, 2.0);
    EXPECT_TRUE(captionBecomes("", 6000)) << caption().toStdString();
    EXPECT_EQ(said.count("sound blocks dropped"), 1) << said.text();
}

struct ProcessStop {
    int stopMs;
    bool loses; // longer than the 2 s kept for the window
};

// The whole program stopped (SIGSTOP, then SIGCONT), as a loaded machine does it to a desktop
// program: up to 2 s the waveform says nothing and every block recorded meanwhile is handled; a
// longer stop is no lost input either, and what it loses is said with its count, once.
TEST_F(InputState, AStoppedProgramIsNoLostInputAndSaysWhatItLost) {
    server = std::make_unique<SoundServer>(Waiting::Pumping);
    ASSERT_TRUE(server->start());
    startWindow();
    ASSERT_TRUE(blocksFlow(6000)) << "no blocks from the server";
    const std::vector<ProcessStop> table = {{2000, false}, {5000, true}};
    for (const ProcessStop& row : table) {
        SCOPED_TRACE(testing::Message() << "a stop of " << row.stopMs << " ms");
        ASSERT_TRUE(captionBecomes("", 8000)) << caption().toStdString();
        ASSERT_TRUE(blocksFlow(3000));
        StderrCapture said;
        const std::uint64_t lostBefore = form->capture().droppedBlocks();
        const std::int32_t before = form->analyser().blockCount();
        QElapsedTimer clock;
        clock.start();
        QProcess stopper;
        stopper.start(QStringLiteral("sh"),
                      {"-c", QStringLiteral("kill -STOP %1; sleep %2; kill -CONT %1")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(row.stopMs / 1000.0)});
        ASSERT_TRUE(stopper.waitForStarted());
        QStringList shown;
        pumpUntil(
            [&] {
                if (shown.isEmpty() || shown.back() != caption()) shown << caption();
                return false;
            },
            row.stopMs + 3000);
        stopper.waitForFinished(5000);
        const std::uint64_t lost = form->capture().droppedBlocks() - lostBefore;
        const double recorded = static_cast<double>(clock.elapsed()) / 100.0;
        EXPECT_NEAR(static_cast<double>(form->analyser().blockCount() - before + lost), recorded,
                    2.0);
        EXPECT_FALSE(shown.contains(kInputLost)) << shown.join('|').toStdString();
        EXPECT_EQ(said.count("capture lost"), 0) << said.text();
        if (!row.loses) {
            EXPECT_EQ(lost, 0u);
            EXPECT_EQ(shown, QStringList{""}) << shown.join('|').toStdString();
            EXPECT_EQ(said.ownLines(), 0) << said.text();
        } else {
            ASSERT_GT(lost, 0u) << "the server kept it all, and the window took it all";
            // The caption counts every block lost since the start.
            const std::string expected = kvel::blocksLostCaption(form->capture().droppedBlocks());
            EXPECT_TRUE(shown.contains(QString::fromStdString(expected)))
                << shown.join('|').toStdString();
            EXPECT_EQ(said.ownLines(), 1) << said.text();
            EXPECT_EQ(said.count(std::to_string(lost) + " sound blocks "), 1) << said.text();
        }
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}
