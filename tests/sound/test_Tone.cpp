#include "sound/Tone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

namespace {

class RecordingHardware final : public ToneHardware {
  public:
    std::vector<std::pair<std::int32_t, std::int32_t>> beeps;
    void systemBeep(std::int32_t f, std::int32_t d) override { beeps.emplace_back(f, d); }
};

class Tone : public ::testing::Test {
  protected:
    RecordingHardware hw;
    void SetUp() override {
        SoundEnabled = true;
        SetToneHardware(&hw);
    }
    void TearDown() override {
        SetToneHardware(nullptr);
        SoundEnabled = true;
    }
};

TEST_F(Tone, RoundsFrequencyAndDurationForTheBeep) {
    PlayTone(800.5L, 49.5L);
    PlayTone(801.5L, 50.5L);
    const std::vector<std::pair<std::int32_t, std::int32_t>> expected{{800, 50}, {802, 50}};
    EXPECT_EQ(hw.beeps, expected);
}

TEST_F(Tone, SilencedToneDoesNothingAndDoesNotWait) {
    SoundEnabled = false;
    const auto t0 = std::chrono::steady_clock::now();
    PlayTone(800, 1000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_TRUE(hw.beeps.empty());
}

} // namespace
