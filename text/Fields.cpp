// SPDX-License-Identifier: GPL-3.0-or-later
// The number texts of every read-out: right-aligned, space-padded, never cut.
#include "text/Fields.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kvel {

namespace {

constexpr int kMaxWidth = 255;       // characters
constexpr int kExpansionDigits = 18; // decimal digits of the expansion
constexpr long double kTen = 10.0L;

std::string padLeft(std::string text, std::int32_t width) {
    width = std::min(width, kMaxWidth);
    if (static_cast<std::int32_t>(text.size()) < width) text.insert(0, width - text.size(), ' ');
    return text;
}

// 10^n in extended precision; exact for 0 <= n <= 27.
long double powerOfTen(int n) {
    long double p = 1.0L;
    for (int i = 0; i < n; ++i)
        p *= kTen;
    return p;
}

__extension__ typedef unsigned __int128 u128;

u128 powerOfTen128(int n) {
    u128 p = 1;
    for (int i = 0; i < n; ++i)
        p *= 10;
    return p;
}

// n / d rounded to the nearest integer, halves to even.
u128 divideNearestEven(u128 n, u128 d) {
    const u128 q = n / d;
    const u128 r = n % d;
    if (r > d - r || (r == d - r && (q & 1))) return q + 1;
    return q;
}

// M expanded to 18 decimal digits; the first digit has weight 10^exponent.
struct Expansion {
    char digits[kExpansionDigits];
    int exponent;
};

constexpr unsigned long long kOverflow = 1000000000000000000ULL; // 10^18
constexpr int kExactDecades = 36; // below 10^36 the expansion is exact

// M = mantissa * 2^exponent2 exactly, mantissa an integer below 2^64.
struct Binary {
    u128 mantissa;
    int exponent2;
};

Binary toBinary(long double m) {
    int q = 0;
    const long double fraction = std::frexp(m, &q); // 0.5 <= fraction < 1
    return {static_cast<u128>(std::ldexp(fraction, 64)), q - 64};
}

// An integral M below 2^120, exactly.
u128 toInteger(const Binary& b) {
    return b.exponent2 >= 0 ? b.mantissa << b.exponent2 : b.mantissa >> -b.exponent2;
}

// M * 10^shift rounded to the nearest integer, halves to even, without any rounding on the way.
// Every intermediate fits 128 bits for M below 10^36.
u128 scaleExactly(long double m, int shift) {
    const Binary b = toBinary(m);
    if (shift < 0) return divideNearestEven(toInteger(b), powerOfTen128(-shift)); // M >= 10^18
    const u128 n = b.mantissa * powerOfTen128(shift); // < 2^64 * 10^17 < 2^121
    if (b.exponent2 >= 0) return n << b.exponent2;    // M * 10^shift < 10^18 here
    if (b.exponent2 <= -127) return 0;                // n < 2^121: below a half
    return divideNearestEven(n, u128(1) << -b.exponent2);
}

// The decimal exponent of M >= 10: 10^e <= M < 10^(e+1).
int decimalExponent(long double m) {
    int e = 0;
    if (m < 1e18L) {
        while (m >= powerOfTen(e + 1))
            ++e; // powers up to 10^18 are exact
        return e;
    }
    if (m < 1e36L) {
        const u128 n = toInteger(toBinary(m)); // M >= 2^53 is integral
        e = 18;
        while (n >= powerOfTen128(e + 1))
            ++e;
        return e;
    }
    e = kExactDecades;
    while (e < 4932 && m >= powerOfTen(e + 1))
        ++e;
    return e;
}

Expansion expand(long double m) {
    int e = m >= kTen ? decimalExponent(m) : 0;
    const int shift = kExpansionDigits - 1 - e;
    unsigned long long n;
    if (e < kExactDecades) {
        n = static_cast<unsigned long long>(scaleExactly(m, shift));
    } else {
        // Beyond any read-out: an extended-precision scaling is close enough.
        n = static_cast<unsigned long long>(std::llrint(m / powerOfTen(-shift)));
    }
    if (n >= kOverflow) {
        n /= 10;
        ++e;
    }
    Expansion x{};
    x.exponent = e;
    for (int j = kExpansionDigits - 1; j >= 0; --j) {
        x.digits[j] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    return x;
}

} // namespace

std::string floatToField(double value, std::int32_t width, std::int32_t decimals) {
    const long double extended = value;
    if (std::isnan(extended)) return padLeft("Nan", width);
    if (std::isinf(extended)) return padLeft(extended > 0 ? "+Inf" : "-Inf", width);
    decimals = std::max(decimals, 0);

    const Expansion x = expand(std::fabs(extended));
    auto digitAt = [&x](int j) { return j < kExpansionDigits ? x.digits[j] : '0'; };

    // Kept digits: the integer digits (positions 0..exponent) and the fraction digits.
    const int kept = x.exponent + 1 + decimals;
    std::string digits;
    digits.reserve(kept + 1);
    for (int j = 0; j < kept; ++j)
        digits.push_back(digitAt(j));

    // Only the first dropped digit decides; halves round away from zero.
    if (digitAt(kept) >= '5') {
        int j = kept - 1;
        while (j >= 0 && digits[j] == '9')
            digits[j--] = '0';
        if (j >= 0) {
            ++digits[j];
        } else {
            digits.insert(digits.begin(), '1');
        }
    }

    const int integerDigits = static_cast<int>(digits.size()) - decimals;
    int first = 0;
    while (first < integerDigits - 1 && digits[first] == '0')
        ++first;

    std::string text;
    if (std::signbit(extended)) text.push_back('-');
    text.append(digits, first, integerDigits - first);
    if (decimals > 0) {
        text.push_back('.');
        text.append(digits, integerDigits, decimals);
    }
    return padLeft(std::move(text), width);
}

std::string intToField(std::int32_t value, std::int32_t width) {
    // Widened first, so the most negative value has a magnitude too.
    const std::int64_t v = value;
    std::string text = std::to_string(v < 0 ? -v : v);
    if (v < 0) text.insert(text.begin(), '-');
    return padLeft(std::move(text), width);
}

} // namespace kvel
