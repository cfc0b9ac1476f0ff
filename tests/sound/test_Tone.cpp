// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/Tone.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Tests a tone through fake hardware that records each beep's frequency and duration in call
// order, so a test can compare them or see that none came.
class RecordingHardware final : public kvel::ToneHardware {
  public:
    std::vector<std::pair<std::int32_t, std::int32_t>> beeps;
    void systemBeep(std::int32_t f, std::int32_t d) override { beeps.emplace_back(f, d); }
};

TEST(Tone, RoundsFrequencyAndDurationForTheBeep) {
    RecordingHardware hw;
    kvel::Tone tone(&hw);
    tone.play(800.5L, 49.5L);
    tone.play(801.5L, 50.5L);
    // Halves go to the even neighbour: 800.5 gives 800 but 801.5 gives 802, and 49.5 and 50.5 both
    // give 50; rounding halves up would fail here.
    const std::vector<std::pair<std::int32_t, std::int32_t>> expected{{800, 50}, {802, 50}};
    EXPECT_EQ(hw.beeps, expected);
}

TEST(Tone, SilencedOrWithoutHardwareItSoundsNothing) {
    RecordingHardware hw;
    kvel::Tone tone(&hw);
    tone.setSoundEnabled(false);
    tone.play(800, 1000);
    EXPECT_TRUE(hw.beeps.empty());
    kvel::Tone(nullptr).play(800, 50); // must not crash
}

} // namespace
