// SPDX-License-Identifier: GPL-3.0-or-later
// The captions about the sound input: the noun after the number agrees with it.
#include "text/Captions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the Russian plural form blocksLostCaption gives for numbers on both sides of each change
// of form.
TEST(Captions, BlocksLostAgreesWithTheNumber) {
    struct Row {
        std::uint64_t n;
        const char* text;
    };
    // The last digit picks the form: 1 takes "блок", 2 to 4 "блока", the rest "блоков". A last two
    // digits of 11 to 14 overrule it, so 21 is "блок" but 11 "блоков", and 104 is "блока" but 112
    // "блоков".
    for (const Row& r : std::vector<Row>{{1, "звук потерян: 1 блок"},
                                         {2, "звук потерян: 2 блока"},
                                         {4, "звук потерян: 4 блока"},
                                         {5, "звук потерян: 5 блоков"},
                                         {11, "звук потерян: 11 блоков"},
                                         {14, "звук потерян: 14 блоков"},
                                         {21, "звук потерян: 21 блок"},
                                         {22, "звук потерян: 22 блока"},
                                         {104, "звук потерян: 104 блока"},
                                         {112, "звук потерян: 112 блоков"},
                                         {20, "звук потерян: 20 блоков"}})
        EXPECT_EQ(kvel::blocksLostCaption(r.n), r.text) << r.n;
}

} // namespace
