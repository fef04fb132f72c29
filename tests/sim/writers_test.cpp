// The writers' number formatting gives the text of std::to_chars with the
// same format and precision, digit for digit, over every magnitude.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "host/sim/writers.h"

namespace {

struct Format {
    std::chars_format format;
    int precision;
};

// The two the writers use (CSV, raw file) and the neighbours of each.
constexpr Format kFormats[] = {
    {std::chars_format::general, 12},    {std::chars_format::scientific, 15}, {std::chars_format::general, 1},
    {std::chars_format::general, 15},    {std::chars_format::scientific, 0},  {std::chars_format::scientific, 11},
};

std::string Expected(double v, const Format &f) {
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, f.format, f.precision).ptr);
}

std::string Got(double v, const Format &f) {
    char buf[64];
    return std::string(buf, sim::FormatNumber(buf, v, f.format, f.precision));
}

TEST(FormatNumberTest, EdgesRoundingTiesAndNonFiniteValues) {
    const double cases[] = {
        0.0, -0.0, 1.0, -1.0, 0.1, 0.5, 2.5, 1e-4, 1e-5, 9.99999999999995e-5, 99999999999.99, 999999999999.5,
        1e12, 999999999999999.9, 1e15, 1e16, 1e-17, 1e-18, 1e-20, 1e-300, 1e300,
        std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
        std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
        // Exact ties at the last kept digit: the even neighbour wins.
        3 * std::ldexp(1.0, -17), std::ldexp(1.0, -22), 123456789012.5, 123456789013.5, 0.125, 0.375,
        1234567890123456.5, 9.5, 99.5, 1e-9, 2e-12, 1e9, 100.0, 4.99999999999999e-05,
    };
    for (const Format &f : kFormats)
        for (double v : cases) {
            EXPECT_EQ(Got(v, f), Expected(v, f)) << "precision " << f.precision << ", value " << Expected(v, {std::chars_format::scientific, 17});
            EXPECT_EQ(Got(-v, f), Expected(-v, f)) << "precision " << f.precision;
        }
}

TEST(FormatNumberTest, RandomValuesOfEveryMagnitudeAndNearDecades) {
    std::mt19937_64 random(20261222);
    std::uniform_int_distribution<int> exponent(-330, 310);
    int mismatches = 0;
    for (int i = 0; i < 200000 && mismatches < 10; ++i) {
        double v;
        switch (i % 4) {
        case 0: { // any bit pattern
            const std::uint64_t bits = random();
            std::memcpy(&v, &bits, sizeof v);
            break;
        }
        case 1: // uniform in the exponent
            v = std::ldexp(std::uniform_real_distribution<double>(0.5, 1.0)(random), exponent(random) * 3 / 4);
            break;
        case 2: // just below and above a power of ten
            v = std::nextafter(std::pow(10.0, exponent(random) % 25), (i & 8) ? 0.0 : 1e300);
            break;
        default: // short binary fractions: exact decimal ties
            v = std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 70));
            break;
        }
        if (random() & 1) v = -v;
        for (const Format &f : kFormats) {
            const std::string want = Expected(v, f), got = Got(v, f);
            if (want != got) {
                ++mismatches;
                ADD_FAILURE() << "precision " << f.precision << ": " << got << " instead of " << want;
            }
        }
    }
}

} // namespace
