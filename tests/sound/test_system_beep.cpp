// The beep gives up at once when there is nothing to play it on (this test runs with the sound
// server's address pointing nowhere), and refuses values the system beep does not take.
#include "sound/SystemBeep.h"

#include <gtest/gtest.h>

TEST(SystemBeep, WithoutASoundServerNothingIsPlayed) {
    EXPECT_FALSE(kvel::SystemBeep::play(800, 50));
    kvel::SystemBeep beep;
    beep.systemBeep(800, 50);                      // returns; nothing to wait for
    EXPECT_FALSE(kvel::SystemBeep::play(800, 50)); // PortAudio was left usable
}

TEST(SystemBeep, ValuesOutsideTheBeepsRangeAreRefused) {
    const std::pair<int, int> rows[] = {{36, 50}, {32768, 50}, {800, 0}, {800, -5}, {-1, 50}};
    for (auto [freq, ms] : rows)
        EXPECT_FALSE(kvel::SystemBeep::play(freq, ms)) << freq << " " << ms;
}
