// SPDX-License-Identifier: GPL-3.0-or-later
// Number texts: right-aligned, space-padded, never cut; locale-free.
#pragma once

#include <cstdint>
#include <string>

namespace kvel {

// The value with `decimals` digits after the point (none for 0), halves away from zero, in a
// field of `width` characters.
std::string floatToField(double value, std::int32_t width, std::int32_t decimals);
// The value in a field of `width` characters.
std::string intToField(std::int32_t value, std::int32_t width);

} // namespace kvel
