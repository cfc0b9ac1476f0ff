// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/Captions.h"

namespace kvel {

// Russian nouns agree with the last digits: 1 and 21 take "блок", 3 and 22 "блока", 5 and 0
// "блоков"; 11 to 14 are tested first.
std::string blocksLostCaption(std::uint64_t n) {
    const std::uint64_t lastTwo = n % 100, last = n % 10;
    const char* noun = (lastTwo >= 11 && lastTwo <= 14) ? "блоков"
                       : last == 1                      ? "блок"
                       : (last >= 2 && last <= 4)       ? "блока"
                                                        : "блоков";
    return std::string(kInputLostCaption) + ": " + std::to_string(n) + " " + noun;
}

} // namespace kvel
