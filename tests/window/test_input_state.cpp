// What the waveform chart says about the sound input, with the real main window and a private
// PulseAudio server each test starts itself: no server at all, the server killed while blocks
// flow and started again, and a server that appears only after the window has started. The
// caption sits inside the plot, is the chart's accessible description while it lasts, and moves
// no control.
#include "tests/support/MainWindowFixture.h"
#include "tests/support/SoundServer.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QImage>

#include <memory>
#include <string>

namespace {

using namespace kvel::test;

const QString kNoInput = QStringLiteral("нет звукового входа");
const QString kInputLost = QStringLiteral("звук потерян");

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
        kvel::setErrorPresenter([this](const QString& t) { errors << t; });
    }
    void TearDown() override {
        closeWindow();
        server.reset();
        kvel::setErrorPresenter({});
    }

    // Opened and shown as the program does it, its activation starting capture.
    void startWindow() {
        openWindow({.withHelp = true});
        placesBefore = controlPlaces(form.get());
        quietPicture = form->Chart_Uin->grab().toImage();
        form->show();
        form->activateWindow();
    }
    QString caption() const { return form->Chart_Uin->caption(); }
    bool captionBecomes(const QString& text, int limitMs) {
        return pumpUntil([&] { return caption() == text; }, limitMs);
    }
    // Counted blocks are new ones.
    bool blocksFlow(int limitMs) {
        const std::int32_t from = form->analyser().BlockCount();
        return pumpUntil([&] { return form->analyser().BlockCount() >= from + 3; }, limitMs);
    }
    QString accessibleDescription() const {
        QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(form->Chart_Uin);
        return chart ? chart->text(QAccessible::Description) : QString();
    }
    void expectNoControlMoved() { EXPECT_EQ(controlPlaces(form.get()), placesBefore); }
    // The caption is drawn, and only inside the plot.
    void expectCaptionInPlot() {
        pumpFor(100);
        const QImage shown = form->Chart_Uin->grab().toImage();
        ASSERT_EQ(shown.size(), quietPicture.size());
        const QRect plot = form->Chart_Uin->axisRect()->rect();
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
    EXPECT_EQ(caption(), "");
    ASSERT_TRUE(captionBecomes(kNoInput, 3000)) << caption().toStdString();
    EXPECT_EQ(accessibleDescription(), kNoInput);
    expectCaptionInPlot();
    expectNoControlMoved();
    // Further starts find nothing either; the caption stays and nothing is piled up.
    form->startButton->click();
    pumpFor(1500);
    EXPECT_EQ(caption(), kNoInput);
    EXPECT_EQ(form->analyser().BlockCount(), 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(InputState, TheServerKilledAndStartedAgain) {
    server = std::make_unique<SoundServer>(Waiting::Pumping);
    ASSERT_TRUE(server->start());
    startWindow();
    ASSERT_TRUE(blocksFlow(6000)) << "no blocks from the server";
    EXPECT_EQ(caption(), "");
    EXPECT_EQ(accessibleDescription(), form->Chart_Uin->toolTip());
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
    EXPECT_EQ(accessibleDescription(), form->Chart_Uin->toolTip());
    expectNoControlMoved();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(InputState, AServerThatAppearsLaterTakesTheCaptionAway) {
    server = std::make_unique<SoundServer>(Waiting::Pumping);
    startWindow();
    ASSERT_TRUE(captionBecomes(kNoInput, 3000)) << caption().toStdString();
    ASSERT_TRUE(server->start());
    ASSERT_TRUE(captionBecomes("", 8000)) << caption().toStdString();
    EXPECT_GT(form->analyser().BlockCount(), 0);
    EXPECT_EQ(accessibleDescription(), form->Chart_Uin->toolTip());
    expectNoControlMoved();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

} // namespace
