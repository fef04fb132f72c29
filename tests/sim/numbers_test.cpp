/*
 * Checks number reading on both sides of the host: tables of texts go through the SPICE parser and
 * through the test for what the plug-in reads itself, then doubles are printed and read back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "host/sim/input/number_text.h"
#include "host/sim/input/spice_number.h"
#include "host/sim/plugin/parameter_texts.h"

namespace {

// Case is ignored, so "1M" is milli like "1m" and mega needs "meg". An exponent and a suffix
// multiply: "1e-3k" is 1e-3 * 1e3 = 1.
TEST(SpiceNumbers, ScaleSuffixesAndUnits) {
    struct Case {
        const char *text;
        double value;
    } cases[] = {
        {"1k", 1e3},     {"1K", 1e3},        {"2.2meg", 2.2e6}, {"2.2MEG", 2.2e6}, {"1M", 1e-3},
        {"1m", 1e-3},    {"10uF", 10e-6},    {"1kOhm", 1e3},    {"5.7p", 5.7e-12}, {"1e3", 1e3},
        {"1e-3k", 1.0},  {"-5", -5.0},       {".5", 0.5},       {"3f", 3e-15},     {"1mil", 25.4e-6},
        {"4n", 4e-9},    {"1g", 1e9},        {"2t", 2e12},      {"1V", 1.0},       {"1e", 1.0},
    };
    for (const Case &c : cases) {
        double v = 0;
        ASSERT_TRUE(sim::ParseSpiceNumber(c.text, &v)) << c.text;
        // The tolerance is relative, since the values span 3e-15 to 2e12.
        EXPECT_NEAR(v, c.value, 1e-12 * std::fabs(c.value)) << c.text;
    }
    // strtod alone would take "inf", "nan" and "0x10"; "1e999" overflows a double.
    for (const char *bad : {"", "k", "abc", "1.2.3", "1k2", "inf", "nan", "0x10", "1e999", "+", "1 k"}) {
        double v = 0;
        EXPECT_FALSE(sim::ParseSpiceNumber(bad, &v)) << bad;
    }
}

// Texts the plug-in's reader takes as the same number pass unchanged; all
// others (mega, units, "mil") must be converted by the host.
TEST(SpiceNumbers, WhatThePluginReadsUnchanged) {
    struct Case {
        const char *text;
        bool unchanged;
    } cases[] = {
        {"1k", true},     {"5.7p", true},  {"2e3", true},  {"1M", true},    {"250", true},
        {"1meg", false},  {"10uF", false}, {"1e", false},  {"1mil", false}, {"TEMP", false},
    };
    for (const Case &c : cases) EXPECT_EQ(sim::PluginReadsAsNumber(c.text), c.unchanged) << c.text;
    // Compared exactly: 1.0 / 3.0 survives only with enough digits printed.
    for (double v : {1e6, 0.1, 1.0 / 3.0, 2.2e-9, -7.0})
        EXPECT_EQ(std::strtod(sim::ExactText(v).c_str(), nullptr), v);
}

} // namespace
