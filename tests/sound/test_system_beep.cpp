// SPDX-License-Identifier: GPL-3.0-or-later
// The beep gives up at once when there is nothing to play it on (this test runs with the sound
// server's address pointing nowhere, and ALSA's default device leads to no card), and refuses
// values the system beep does not take.
#include "sound/SystemBeep.h"

#include <gtest/gtest.h>

#include <QDir>

namespace {

// A sound card of the machine's own would play the beep without a server.
bool machineHasPlaybackHardware() {
    return !QDir("/dev/snd").entryList({"pcmC*p"}, QDir::System).isEmpty();
}

TEST(SystemBeep, WithoutASoundServerNothingIsPlayed) {
    if (machineHasPlaybackHardware()) GTEST_SKIP() << "this machine has its own sound card";
    EXPECT_EQ(kvel::SystemBeep::play(800, 50), kvel::BeepRoad::None);
    kvel::SystemBeep beep;
    beep.systemBeep(800, 50); // returns; nothing to wait for
    EXPECT_EQ(beep.waitForTone(), kvel::BeepRoad::None);
    // The libraries were left usable: the same again.
    EXPECT_EQ(kvel::SystemBeep::play(800, 50), kvel::BeepRoad::None);
    beep.systemBeep(800, 50);
    EXPECT_EQ(beep.waitForTone(), kvel::BeepRoad::None);
}

TEST(SystemBeep, ValuesOutsideTheBeepsRangeAreRefused) {
    const std::pair<int, int> rows[] = {{36, 50}, {32768, 50}, {800, 0}, {800, -5}, {-1, 50}};
    for (auto [freq, ms] : rows)
        EXPECT_EQ(kvel::SystemBeep::play(freq, ms), kvel::BeepRoad::None) << freq << " " << ms;
}

} // namespace
