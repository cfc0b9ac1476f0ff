// SPDX-License-Identifier: GPL-3.0-or-later
// ALSA's error lines are dropped only while ALSA is used by the capture layer or the beep: the
// program's own handler (here one that counts) is back once the last user is done, whichever of
// two overlapping users ends first.
#include "sound/AlsaErrors.h"
#include "sound/CaptureRoad.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <memory>
#include <optional>

namespace {

int errorLines = 0;

void countError(const char*, int, const char*, int, const char*, ...) {
    ++errorLines;
}

// A card that is nowhere: opening it makes ALSA report that on its error handler.
constexpr char kNoCard[] = "hw:CARD=KvelNoSuchCard";

int errorsOpeningNoCard() {
    const int before = errorLines;
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, kNoCard, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) == 0)
        snd_pcm_close(pcm);
    return errorLines - before;
}

class AlsaErrors : public ::testing::Test {
  protected:
    void SetUp() override { snd_lib_error_set_handler(countError); }
    void TearDown() override { snd_lib_error_set_handler(nullptr); }
};

TEST_F(AlsaErrors, TheHandlerIsBackOnceTheLastOfOverlappingScopesEnds) {
    ASSERT_GT(errorsOpeningNoCard(), 0) << "ALSA reported nothing for a missing card";
    struct Order {
        const char* how;
        bool firstEndsFirst;
    };
    for (const Order& row : {Order{"first in, first out", true}, Order{"nested", false}}) {
        SCOPED_TRACE(row.how);
        auto first = std::make_optional<kvel::QuietAlsaErrors>();
        auto second = std::make_optional<kvel::QuietAlsaErrors>();
        EXPECT_EQ(errorsOpeningNoCard(), 0);
        (row.firstEndsFirst ? first : second).reset();
        EXPECT_EQ(errorsOpeningNoCard(), 0) << "one user is still there";
        (row.firstEndsFirst ? second : first).reset();
        EXPECT_GT(errorsOpeningNoCard(), 0);
        EXPECT_EQ(snd_lib_error, &countError);
    }
}

TEST_F(AlsaErrors, TheCaptureRoadIsQuietAndGivesTheHandlerBack) {
    {
        const std::unique_ptr<kvel::CaptureRoad> road = kvel::makeAlsaRoad(kNoCard);
        const int before = errorLines;
        ASSERT_TRUE(road->initialise());
        EXPECT_FALSE(road->hasInput());
        EXPECT_FALSE(road->openStream([](void*, const std::int16_t*, unsigned long) {},
                                      [](void*) {}, nullptr));
        EXPECT_EQ(errorLines, before);
    }
    EXPECT_EQ(snd_lib_error, &countError);
    EXPECT_GT(errorsOpeningNoCard(), 0);
}

} // namespace
