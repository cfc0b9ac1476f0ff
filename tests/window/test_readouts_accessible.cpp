// SPDX-License-Identifier: GPL-3.0-or-later
// The read-outs a screen reader follows: the block counter, the time of the last block and the
// peak. They lie beyond the window's edge, where the labels skip captions no one can see; while
// assistive technology listens their accessible names follow every caption and each change is
// announced. The test runs on an X server with a session bus of its own, where Qt's AT-SPI
// bridge is what makes accessibility active (CMake starts both); Qt's announcements are caught
// in this process. Blocks are fed straight into the cycle, and taken from a private PulseAudio
// server for the time read-out, which only real capture sets.
#include "analysis/Format.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/SoundServer.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QRegularExpression>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using namespace kvel::test;

// What Qt announced, by the object it was about; Qt's update handler is a plain function.
std::map<const QObject*, int>& nameChanges() {
    static std::map<const QObject*, int> changes;
    return changes;
}

void recordUpdate(QAccessibleEvent* event) {
    if (event->type() == QAccessible::NameChanged) ++nameChanges()[event->object()];
}

// Qt's announcements caught for the life of the object, once the bridge to assistive
// technology has come up.
class Listening {
  public:
    Listening() {
        nameChanges().clear();
        QAccessible::installUpdateHandler(recordUpdate);
        EXPECT_TRUE(pumpUntil([] { return QAccessible::isActive(); }, 10000))
            << "accessibility never became active";
    }
    ~Listening() { QAccessible::installUpdateHandler(nullptr); }
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;
};

QString accessibleName(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QString();
}

int counterValue(QWidget* counter) {
    bool ok = false;
    const int n = accessibleName(counter).trimmed().toInt(&ok);
    EXPECT_TRUE(ok) << accessibleName(counter).toStdString();
    return n;
}

class ReadoutsForAssistiveTechnology : public ::testing::Test, public MainWindowFixture {
  protected:
    void SetUp() override { openWindow(); }
    void TearDown() override { closeWindow(); }

    // A second of blocks: ten of a loud tone, which completes frames and sets the peak.
    void feedASecond() {
        std::vector<std::int16_t> block(kvel::kBlockSamples);
        for (int b = 0; b < 10; ++b) {
            for (int i = 0; i < kvel::kBlockSamples; ++i)
                block[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(
                    std::lround(12000 * std::sin(2 * std::numbers::pi * 1000 * double(fed + i) /
                                                 kvel::kSampleRate)));
            fed += kvel::kBlockSamples;
            processBlock(std::span<const std::int16_t, kvel::kBlockSamples>(block.data(),
                                                                            kvel::kBlockSamples));
        }
    }
    long long fed = 0; // samples, so the tone runs on across blocks
};

TEST_F(ReadoutsForAssistiveTechnology, TheCounterGrowsTenASecondOfBlocksAndThePeakFollows) {
    kvel::ClickableLabel* counter = view().blockCountLabel();
    kvel::ClickableLabel* peak = view().peakLabel();
    Listening listening;
    feedASecond();
    int previous = counterValue(counter);
    for (int second = 0; second < 3; ++second) {
        feedASecond();
        const int now = counterValue(counter);
        EXPECT_EQ(now - previous, 10) << "second " << second;
        previous = now;
    }
    EXPECT_EQ(accessibleName(counter), counter->caption());
    EXPECT_EQ(counter->text(), counter->caption());
    EXPECT_GE(nameChanges()[counter], 40);
    // The peak's caption is the reading of the last frame, and it was told.
    EXPECT_FALSE(peak->caption().isEmpty());
    EXPECT_NE(peak->caption(), "Label2");
    EXPECT_EQ(accessibleName(peak), peak->caption());
    EXPECT_GE(nameChanges()[peak], 1);
}

TEST_F(ReadoutsForAssistiveTechnology, TheTimeOfEachCapturedBlockIsWellFormed) {
    SoundServer server(Waiting::Pumping);
    ASSERT_TRUE(server.start());
    Listening listening;
    form->show();
    form->activateWindow();
    kvel::ClickableLabel* time = view().cycleTimeLabel();
    kvel::ClickableLabel* counter = view().blockCountLabel();
    ASSERT_TRUE(pumpUntil([&] { return form->analyser().blockCount() >= 3; }, 6000));
    const int countBefore = counterValue(counter);
    pumpFor(2000);
    // Ten blocks a second from the server, every one of them read out.
    const int grown = counterValue(counter) - countBefore;
    EXPECT_GE(grown, 17);
    EXPECT_LE(grown, 23);
    const QRegularExpression wellFormed(QStringLiteral("^dT= *[0-9]+ms$"));
    EXPECT_TRUE(wellFormed.match(accessibleName(time)).hasMatch())
        << accessibleName(time).toStdString();
    EXPECT_EQ(accessibleName(time), time->caption());
    // Told at least when it first replaced the designed caption; a whole number of ms, it need
    // not change from one block to the next.
    EXPECT_GE(nameChanges()[time], 1);
}

} // namespace
