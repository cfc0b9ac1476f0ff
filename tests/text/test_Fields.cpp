// SPDX-License-Identifier: GPL-3.0-or-later
// Number texts: the read-out rules row by row, and agreement with an independent formulation.
#include "text/Fields.h"

#include "FieldReference.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace kvel {
namespace {

// Holds floatToField and intToField to fixed texts and to a second implementation. Each row struct
// is the parameter of an empty fixture, whose one TEST_P formats the row's value and compares the
// text. The FieldTexts tests then compare both functions with those in the reference namespace,
// over seeded random values and over doubles picked for their rounding.
struct FloatRow {
    double value;
    std::int32_t width;
    std::int32_t decimals;
    const char* text;
};

// The parameterized tests register as ReadOuts/FloatTexts, so the plain TEST below can use the
// bare suite name without this fixture.
class FloatTexts : public ::testing::TestWithParam<FloatRow> {};

TEST_P(FloatTexts, Formats) {
    const FloatRow& r = GetParam();
    EXPECT_EQ(floatToField(r.value, r.width, r.decimals), r.text)
        << "floatToField(" << r.value << ", " << r.width << ", " << r.decimals << ")";
}

INSTANTIATE_TEST_SUITE_P(
    ReadOuts, FloatTexts,
    ::testing::Values(
        FloatRow{0.0, 7, 0, "      0"}, FloatRow{50.0, 3, 0, " 50"}, FloatRow{100.0, 3, 0, "100"},
        FloatRow{2.5, 5, 0, "    3"}, FloatRow{3.5, 5, 0, "    4"}, FloatRow{0.49, 5, 0, "    0"},
        FloatRow{9.5, 5, 0, "   10"}, FloatRow{1234567.5, 7, 0, "1234568"},
        FloatRow{12345678.0, 7, 0, "12345678"}, FloatRow{-0.3, 5, 0, "   -0"},
        FloatRow{-2.5, 5, 0, "   -3"}, FloatRow{0.125, 6, 2, "  0.13"},
        // Beyond the read-outs: carries, decimals past the expansion, special values, widths.
        FloatRow{99.7, 0, 0, "100"}, FloatRow{0.5, 1, 0, "1"}, FloatRow{1.5, 1, 0, "2"},
        FloatRow{-0.0, 4, 0, "  -0"}, FloatRow{9.9996, 8, 3, "  10.000"},
        FloatRow{9.9995, 8, 3, "   9.999"}, // just below the half in binary,
        FloatRow{1e-3, 0, 2, "0.00"}, FloatRow{5e-3, 0, 2, "0.01"},
        FloatRow{0.1, 0, 20, "0.10000000000000001000"}, FloatRow{419421265.4, 0, 0, "419421265"},
        FloatRow{2.25, -3, 1, "2.3"}, FloatRow{1e20, 0, 0, "100000000000000000000"},
        FloatRow{std::numeric_limits<double>::quiet_NaN(), 5, 0, "  Nan"},
        FloatRow{std::numeric_limits<double>::infinity(), 5, 0, " +Inf"},
        FloatRow{-std::numeric_limits<double>::infinity(), 0, 0, "-Inf"}));

// The last character shows that the padding goes on the left: 254 spaces, then the 1.
TEST(FloatTexts, WidthIsCappedAt255) {
    EXPECT_EQ(floatToField(1.0, 1000, 0).size(), 255u);
    EXPECT_EQ(floatToField(1.0, 1000, 0).back(), '1');
}

struct IntRow {
    std::int32_t value;
    std::int32_t width;
    const char* text;
};

class IntTexts : public ::testing::TestWithParam<IntRow> {};

TEST_P(IntTexts, Formats) {
    const IntRow& r = GetParam();
    EXPECT_EQ(intToField(r.value, r.width), r.text);
}

// The lowest 32-bit value has no positive counterpart in its type, so this row catches a
// conversion that negates first.
INSTANTIATE_TEST_SUITE_P(
    ReadOuts, IntTexts,
    ::testing::Values(IntRow{0, 5, "    0"}, IntRow{-42, 5, "  -42"}, IntRow{4000, 4, "4000"},
                      IntRow{123456, 5, "123456"}, IntRow{10, 4, "  10"},
                      IntRow{std::numeric_limits<std::int32_t>::min(), 1, "-2147483648"}));

TEST(IntTexts, WidthIsCappedAt255) {
    EXPECT_EQ(intToField(7, 300).size(), 255u);
}

} // namespace

namespace {

// Random doubles over every decade the read-outs can meet (and far beyond), with random
// widths and decimals, against the independent formulation.
TEST(FieldTexts, AgreeWithIndependentFormulation) {
    // The fixed seed brings a failing value back on the next run.
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<int> decade(-30, 35);
    std::uniform_real_distribution<double> unit(1.0, 10.0);
    std::uniform_int_distribution<int> width(-2, 30);
    std::uniform_int_distribution<int> decimals(0, 25);
    for (int n = 0; n < 200000; ++n) {
        double v = unit(rng) * std::pow(10.0, decade(rng));
        if (n % 3 == 0) v = -v;
        // Rounds to a multiple of 1/8, so 2.53 becomes 2.5. Random doubles would hardly ever land
        // on such ties. Tiny negatives become -0.0, which checks the sign too.
        if (n % 5 == 0) v = std::nearbyint(v * 8) / 8; // exact halves and quarters
        const int w = width(rng);
        const int d = n % 2 ? 0 : decimals(rng);
        ASSERT_EQ(floatToField(v, w, d), reference::floatToField(v, w, d))
            << "floatToField(" << std::hexfloat << v << ", " << w << ", " << d << ")";
    }
    std::uniform_int_distribution<std::int32_t> any(std::numeric_limits<std::int32_t>::min(),
                                                    std::numeric_limits<std::int32_t>::max());
    for (int n = 0; n < 100000; ++n) {
        const std::int32_t v = any(rng);
        const int w = width(rng);
        ASSERT_EQ(intToField(v, w), reference::intToField(v, w));
    }
}

// Values whose 18th digit sits right on a half: the expansion must round the exact value.
TEST(FieldTexts, ExpansionRoundsTheExactValue) {
    // 2.675 is stored just below the half, so two decimals give 2.67. 1e18 + 128 has 19 digits and
    // the expansion 18, so it reads 1000000000000000130.
    for (double v : {0.1, 0.7, 2.675, 1.0000000000000002, 9.999999999999998, 123456789.12345679,
                     1e17 + 8, 1e18 + 128, 9.999999999999999e35}) {
        for (int d : {0, 2, 17, 20}) {
            ASSERT_EQ(floatToField(v, 0, d), reference::floatToField(v, 0, d)) << v << " " << d;
        }
    }
}

} // namespace
} // namespace kvel
