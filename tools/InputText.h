// SPDX-License-Identifier: GPL-3.0-or-later
// Small pieces of the input's messages, shared by every kind of source.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace kvel {

inline std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

inline std::string systemReason(int error) {
    return std::strerror(error);
}

// A count of samples at `rate` as seconds, to the millisecond.
inline std::string secondsText(std::int64_t samples, int rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(samples) / rate);
    return text;
}

inline std::string plural(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace kvel
