// SPDX-License-Identifier: GPL-3.0-or-later
// An independent formulation of the read-out text rules, for checking floatToField and
// intToField: the 18-digit expansion comes from the C library's exact decimal conversion
// (round half to even on the exact value), the rest works on digit strings.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace reference {

inline std::string pad(std::string text, long width) {
    if (width > 255) width = 255;
    if (static_cast<long>(text.size()) < width) text.insert(0, width - text.size(), ' ');
    return text;
}

inline std::string floatToField(double value, std::int32_t width, std::int32_t decimals) {
    if (std::isnan(value)) return pad("Nan", width);
    if (std::isinf(value)) return pad(value > 0 ? "+Inf" : "-Inf", width);
    if (decimals < 0) decimals = 0;
    const double m = std::fabs(value);

    // All digits of the expansion, and the decimal weight of the first one.
    std::string digits;
    int exponent = 0;
    char buf[512];
    if (m < 10) {
        std::snprintf(buf, sizeof buf, "%.17f", m);
        const std::string s = buf;
        const auto point = s.find('.');
        digits = s.substr(0, point) + s.substr(point + 1);
        exponent = static_cast<int>(point) - 1;
    } else {
        std::snprintf(buf, sizeof buf, "%.17e", m);
        const std::string s = buf;
        const auto e = s.find('e');
        digits = s.substr(0, 1) + s.substr(2, e - 2);
        exponent = std::stoi(s.substr(e + 1));
    }

    const std::size_t kept = static_cast<std::size_t>(exponent + 1 + decimals);
    std::string out;
    for (std::size_t j = 0; j < kept; ++j)
        out += j < digits.size() ? digits[j] : '0';
    const char next = kept < digits.size() ? digits[kept] : '0';
    if (next >= '5') {
        int j = static_cast<int>(out.size()) - 1;
        while (j >= 0 && out[j] == '9')
            out[j--] = '0';
        if (j < 0) {
            out.insert(out.begin(), '1');
        } else {
            ++out[j];
        }
    }
    std::string integer = out.substr(0, out.size() - decimals);
    const std::string fraction = out.substr(out.size() - decimals);
    integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size() - 1));
    std::string text = (std::signbit(value) ? "-" : "") + integer;
    if (decimals > 0) text += "." + fraction;
    return pad(text, width);
}

inline std::string intToField(std::int32_t value, std::int32_t width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
    return pad(buf, width);
}

} // namespace reference
