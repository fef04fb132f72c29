// The engineering-number parser, tested directly.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "params/parser.h"

namespace {

using bjt::ParseEngNumber;
using bjt::TokenIsNumber;

// The scale steps as the parser must take them: one factor of 1000 at a time.
const double kOneNano = 1.0 / 1000 / 1000 / 1000;
const double kTenPico = 10.0 / 1000 / 1000 / 1000 / 1000;
const double kFivePointSevenPico = 5.7 / 1000 / 1000 / 1000 / 1000;
const double kOneMicro = 1.0 / 1000 / 1000;
const double kOneMilli = 1.0 / 1000;

struct Case {
    const char *text;
    bool is_number;
    double value; // expected exactly; 0 for no number
};

const Case kCases[] = {
    // suffixes, either case; M is milli
    {"1k", true, 1000.0},
    {"1K", true, 1000.0},
    {"1e3", true, 1000.0},
    {"1M", true, kOneMilli},
    {"1m", true, kOneMilli},
    {"1u", true, kOneMicro},
    {"1n", true, kOneNano},
    {"10p", true, kTenPico},
    {"5.7p", true, kFivePointSevenPico},
    {"2f", true, 2.0 / 1000 / 1000 / 1000 / 1000 / 1000},
    {"3g", true, 3.0 * 1000 * 1000 * 1000},
    {"3G", true, 3.0 * 1000 * 1000 * 1000},
    {"4t", true, 4.0 * 1000 * 1000 * 1000 * 1000},
    {"0f", true, 0.0},
    {"-5", true, -5.0},
    {"+.5", true, 0.5},
    {"-2.5k", true, -2500.0},
    // white space: trailing removed, leading skipped, the whole C set
    {"2.2 ", true, 2.2},
    {" 2.2", true, 2.2},
    {"\t2.2\n", true, 2.2},
    {"2.2 \t\n\v\f\r", true, 2.2},
    {"1k ", true, 1000.0},
    // rests that are no suffix
    {"1 k", false, 0},
    {"1kOhm", false, 0},
    {"10mm", false, 0},
    {"1e", false, 0},
    {"1x", false, 0},
    {"1.5.2", false, 0},
    {"1,5", false, 0},
    {"k", false, 0},
    // words and names
    {"quit", false, 0},
    {"help", false, 0},
    {"TEMP", false, 0},
    {"TEMPAMB", false, 0},
    {" TEMP", false, 0},
    // empty texts
    {"", false, 0},
    {"   ", false, 0},
    {"\t\n", false, 0},
    // range: e1 + e2 from -1021 to 1024
    {"8e307", true, 8e307},        // 1023 + 1
    {"1e308", false, 0},           // 1024 + 1
    {"1.7e305k", true, 1.7e305 * 1000}, // 1014 + 10
    {"1e306k", false, 0},          // 1017 + 10
    {"2e-308", true, 2e-308},      // -1022 + 1
    {"1e-308", false, 0},          // -1023 + 1
    {"2e-293f", true, 2e-293 / 1000 / 1000 / 1000 / 1000 / 1000}, // -972 - 49
    {"1e-293f", false, 0},         // -973 - 49
    {"1e-320", false, 0},          // -1063 + 1
    // not finite
    {"inf", false, 0},
    {"-infinity", false, 0},
    {"1e309", false, 0},
    {"infk", false, 0},
    // NaN is no number
    {"nan", false, 0},
    {"NaN", false, 0},
    {"-nan", false, 0},
    {"nan(123)", false, 0},
    {"nank", false, 0},
};

TEST(ParserTest, TableOfTexts) {
    for (const Case &c : kCases) {
        const bjt::ParsedNumber parsed = ParseEngNumber(c.text);
        EXPECT_EQ(c.is_number ? 1 : 0, parsed.got_number) << '"' << c.text << '"';
        // Exact: the same double, bit for bit (0 when no number).
        EXPECT_EQ(c.value, parsed.double_out) << '"' << c.text << '"';
        EXPECT_FALSE(std::signbit(parsed.double_out) && !c.is_number) << '"' << c.text << '"';

        double out = -1.0;
        EXPECT_EQ(c.is_number ? 1 : 0, TokenIsNumber(c.text, &out)) << '"' << c.text << '"';
        EXPECT_EQ(c.value, out) << '"' << c.text << '"';
    }
}

TEST(ParserTest, ScaleStepsAreNotTheNearestDouble) {
    EXPECT_NE(1e-9, ParseEngNumber("1n").double_out);
    EXPECT_LT(ParseEngNumber("1n").double_out, 1e-9);
    EXPECT_GT(ParseEngNumber("10p").double_out, 1e-11);
    // ...while these two land on the bounds of the range check exactly.
    EXPECT_EQ(5.7e-12, ParseEngNumber("5.7p").double_out);
    EXPECT_EQ(1e-6, ParseEngNumber("1u").double_out);
}

TEST(ParserTest, NullTextAndNullPlace) {
    const bjt::ParsedNumber parsed = ParseEngNumber(nullptr);
    EXPECT_EQ(0, parsed.got_number);
    EXPECT_EQ(0.0, parsed.double_out);
    double out = 3.0;
    EXPECT_EQ(0, TokenIsNumber(nullptr, &out));
    EXPECT_EQ(0.0, out);
    EXPECT_EQ(1, TokenIsNumber("1k", nullptr));
}

TEST(ParserTest, TextIsNotModified) {
    char text[] = "2.5k  ";
    ParseEngNumber(text);
    EXPECT_STREQ("2.5k  ", text);
}

// A host may set a locale whose decimal point is a comma; the texts still
// read as in the "C" locale.
TEST(ParserTest, DecimalPointOfTheProcessLocaleDoesNotMatter) {
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    const char *comma_locale = nullptr;
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8",
                             "nl_NL.UTF-8", "ru_RU.UTF-8"}) {
        if (std::setlocale(LC_NUMERIC, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
            comma_locale = name;
            break;
        }
    }
    if (!comma_locale) {
        std::setlocale(LC_NUMERIC, before.c_str());
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    for (const Case &c : kCases) {
        const bjt::ParsedNumber parsed = ParseEngNumber(c.text);
        EXPECT_EQ(c.is_number ? 1 : 0, parsed.got_number) << comma_locale << ": \"" << c.text << '"';
        EXPECT_EQ(c.value, parsed.double_out) << comma_locale << ": \"" << c.text << '"';
    }
    EXPECT_EQ(0, ParseEngNumber("2,2").got_number) << comma_locale;
    std::setlocale(LC_NUMERIC, before.c_str());
}

} // namespace
