// SPDX-License-Identifier: GPL-3.0-or-later
// floatToField and intToField for any width, decimals and value, against an independent
// formulation of the same rules.
#include "text/Fields.h"

#include "FieldReference.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 16) return 0;
    double value;
    std::int32_t width, decimals;
    std::memcpy(&value, data, 8);
    std::memcpy(&width, data + 8, 4);
    std::memcpy(&decimals, data + 12, 4);
    // Widths above 255 count as 255; keep decimals to what a text can sensibly hold.
    decimals = static_cast<std::int32_t>(static_cast<std::uint32_t>(decimals) % 64);
    // Magnitudes of 10^36 and more are outside the rules' domain.
    if (std::isfinite(value) && std::fabs(value) >= 1e36) return 0;

    const std::string got = kvel::floatToField(value, width, decimals);
    const std::string want = reference::floatToField(value, width, decimals);
    if (got != want) {
        std::fprintf(stderr, "floatToField(%a, %d, %d) = '%s', expected '%s'\n", value, width,
                     decimals, got.c_str(), want.c_str());
        std::abort();
    }

    std::int32_t ivalue;
    std::memcpy(&ivalue, data, 4);
    if (kvel::intToField(ivalue, width) != reference::intToField(ivalue, width)) {
        std::fprintf(stderr, "intToField(%d, %d) differs\n", ivalue, width);
        std::abort();
    }
    return 0;
}
