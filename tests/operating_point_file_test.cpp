// The operating-point file: written by request 2056 of a DC instance, read
// by the setup of an AC instance; and the locale-free number text under it.
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "params/instance.h"
#include "results/decimal_text.h"
#include "tests/boundary_fixture.h"

namespace {

using B = bjt::InstanceBlock;

// The fifteen saved fields in the order of their lines (3, 4, 5, 7, 8, 10,
// 11, 12, 14, 15, 16, 17, 19, 20, 21).
double B::*const kSaved[15] = {&B::VBE,  &B::VBC,   &B::VCE,  &B::IC,  &B::IB,
                               &B::B_N,  &B::B_I,   &B::S_BJT, &B::g_be, &B::g_bc,
                               &B::G_BJT, &B::g_fwd, &B::CBE,  &B::CBC, &B::CCE};

// Binary mode keeps every byte as the writer put it, so line ends are compared too. A file that
// cannot be opened gives an empty string, which then fails the text comparisons of the callers.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Binary mode lets CR LF line ends and NUL bytes reach the file as given, and truncation removes
// what the case before left there. The stream closes on return, so the bytes are on file before
// the caller runs setup.
void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file as the writer makes it, from the fifteen value texts.
std::string FileOf(const std::string (&values)[15], const char *line_end = "\n") {
    const char *headers[] = {"QP of BJT-Model by Prof. Velmarund:", "Ube, Ubc, Uce [V]:",
                             "I_cc[A], I_bb[A] :", "Bn, Bi, S_bjt[S] :",
                             "g_be, g_bc, g_ce, g_fwd [S]:", "C_be, C_bc, C_ce[F]:"};
    const int values_after_header[] = {0, 3, 2, 3, 4, 3};
    std::string file;
    // Runs on across the headers and is not reset in the loop, so the values are used up in the
    // order of kSaved.
    int v = 0;
    for (int h = 0; h < 6; ++h) {
        file += std::string(headers[h]) + line_end;
        for (int i = 0; i < values_after_header[h]; ++i) file += values[v++] + line_end;
    }
    return file;
}

// All fifteen differ, so a value that lands in a neighbour's field shows up as a mismatch.
const std::string kSampleValues[15] = {"0.7",   "-0.3",   "1.0",   "0.01",  "4e-05",
                                       "251",   "2",      "0.3",   "0.0016", "2e-08",
                                       "2.5e-3", "1e-09", "1.5e-10", "1e-11", "1.2e-10"};

// Pairs a DC instance, which writes the file, with an AC instance, which reads it at setup. The
// tests put values straight into the DC block, let the two instances pass them through the file,
// and look at the AC block afterwards. Both share one path, and each test has its own.
class OperatingPointFileTest : public BoundaryTest {
  protected:
    void SetUp() override {
        BoundaryTest::SetUp();
        // The test's name is part of the path, so two tests of this fixture do not meet in one
        // file.
        path = ::testing::TempDir() + "op_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
        // A file left by an earlier run could pass for one the writer has just made.
        std::remove(path.c_str());
        // Both instances are made before the first assertion, because TearDown runs after a failed
        // SetUp as well and uses both pointers.
        dc = MakeInstance(host::Family::Dc, "Ndc");
        ac = MakeInstance(host::Family::Ac, "Nac");
        ASSERT_EQ(0, dc->InitialiseWithoutList());
        ASSERT_EQ(0, ac->InitialiseWithoutList());
    }
    void TearDown() override {
        dc->Release();
        ac->Release();
        std::remove(path.c_str());
        BoundaryTest::TearDown();
    }
    // Refers to the instance's own memory, not to a copy: what a test writes here is what the next
    // request finds, and what setup stores can be read back here.
    static B &BlockOf(host::PluginInstance &inst) { return *reinterpret_cast<B *>(inst.InstanceBytes()); }
    // Every saved field of the AC instance to a value no file line gives.
    void MarkAcFields() {
        for (double B::*field : kSaved) BlockOf(*ac).*field = -123.0;
    }

    std::string path;
    std::unique_ptr<host::PluginInstance> dc, ac;
};

TEST_F(OperatingPointFileTest, WriterProducesTheExactLines) {
    // Values on both sides of the limits of "%g" with six digits. 1234567 has exponent 6 and turns
    // into 1.23457e+06, while 123456 stays plain. 1e-4 is still written as 0.0001, but 1.234e-5
    // takes an exponent. Negative zero keeps its sign.
    const double values[15] = {0.712345678, -0.25,  250.0, 1e-14,   1234567.0,
                               250.0,       2.0,    1e-4,  1.234e-5, 0.0,
                               123456.0,    1e-9,   1.5e-10, -0.0,   1e100};
    for (int i = 0; i < 15; ++i) BlockOf(*dc).*kSaved[i] = values[i];
    ASSERT_EQ(0, dc->WriteOperatingPoint(path));
    EXPECT_EQ("QP of BJT-Model by Prof. Velmarund:\n"
              "Ube, Ubc, Uce [V]:\n"
              "0.712346\n-0.25\n250\n"
              "I_cc[A], I_bb[A] :\n"
              "1e-14\n1.23457e+06\n"
              "Bn, Bi, S_bjt[S] :\n"
              "250\n2\n0.0001\n"
              "g_be, g_bc, g_ce, g_fwd [S]:\n"
              "1.234e-05\n0\n123456\n1e-09\n"
              "C_be, C_bc, C_ce[F]:\n"
              "1.5e-10\n-0\n1e+100\n",
              ReadFile(path));
}

TEST_F(OperatingPointFileTest, WriteThenReadRestoresSixSignificantDigits) {
    // The fixed seed gives the same fifteen values in each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-15, 6);
    double written[15];
    for (int i = 0; i < 15; ++i) {
        written[i] = mantissa(random) * std::pow(10.0, exponent(random));
        BlockOf(*dc).*kSaved[i] = written[i];
    }
    ASSERT_EQ(0, dc->WriteOperatingPoint(path));
    ASSERT_EQ(0, ac->Setup(path));
    for (int i = 0; i < 15; ++i) {
        char rounded[32];
        // One digit before the point and five after it make the six significant digits that the
        // writer keeps. The field must equal the double nearest to that rounded text, not the
        // value first written, so the comparison can be exact.
        std::snprintf(rounded, sizeof rounded, "%.5e", written[i]);
        EXPECT_EQ(std::strtod(rounded, nullptr), BlockOf(*ac).*kSaved[i]) << "value " << i;
    }
    double vbe = 0.0;
    // Selector 1 is VBE. The output has to hand on the very double that setup stored, without
    // further rounding.
    EXPECT_EQ(0, ac->ReadOutput(1.0, &vbe));
    EXPECT_EQ(BlockOf(*ac).VBE, vbe);
}

// Files that are not as the writer makes them. "-123" marks a field the
// reader left as it was.
TEST_F(OperatingPointFileTest, ReaderTakesLinesByPosition) {
    const std::string sample = FileOf(kSampleValues);
    std::string with_suffix[15];
    for (int i = 0; i < 15; ++i) with_suffix[i] = kSampleValues[i];
    with_suffix[10] = "2.5m";
    std::string first_twelve_lines;
    {
        std::istringstream lines(sample);
        std::string line;
        for (int n = 0; n < 12 && std::getline(lines, line); ++n) first_twelve_lines += line + "\n";
    }
    std::string with_nul = sample;
    // The search includes both line ends so that only the whole line matches, and the +1 steps
    // over the first of them. The explicit length of 6 is needed because the new text contains a
    // NUL: without it the string would end after "0.5" and the case would test nothing.
    with_nul.replace(with_nul.find("\n0.7\n") + 1, 3, std::string("0.5\0 9", 6));
    // Takes off the final line end alone; the value 1.2e-10 itself stays whole.
    std::string last_line_unterminated = sample.substr(0, sample.size() - 1);
    const std::string long_title = std::string(300, 'x') + "\n";

    const double S = 0.3;
    struct Case {
        const char *what;
        std::string bytes;
        double expected[15];
    };
    const Case cases[] = {
        {"as written", sample,
         {0.7, -0.3, 1.0, 0.01, 4e-5, 251, 2, 0.3, 0.0016, 2e-8, 2.5e-3, 1e-9, 1.5e-10, 1e-11, 1.2e-10}},
        {"CR LF line ends", FileOf(kSampleValues, "\r\n"),
         {0.7, -0.3, 1.0, 0.01, 4e-5, 251, 2, 0.3, 0.0016, 2e-8, 2.5e-3, 1e-9, 1.5e-10, 1e-11, 1.2e-10}},
        {"a unit suffix is no part of the number", FileOf(with_suffix),
         {0.7, -0.3, 1.0, 0.01, 4e-5, 251, 2, 0.3, 0.0016, 2e-8, 2.5, 1e-9, 1.5e-10, 1e-11, 1.2e-10}},
        {"missing lines take the text last read", first_twelve_lines,
         {0.7, -0.3, 1.0, 0.01, 4e-5, 251, 2, S, S, S, S, S, S, S, S}},
        {"a NUL ends the number, not the line", with_nul,
         {0.5, -0.3, 1.0, 0.01, 4e-5, 251, 2, 0.3, 0.0016, 2e-8, 2.5e-3, 1e-9, 1.5e-10, 1e-11, 1.2e-10}},
        {"last line without a line end", last_line_unterminated,
         {0.7, -0.3, 1.0, 0.01, 4e-5, 251, 2, 0.3, 0.0016, 2e-8, 2.5e-3, 1e-9, 1.5e-10, 1e-11, 1.2e-10}},
        // 253 characters per read: the title takes reads 1 and 2, so every
        // later line moves one read down and the last one is never read.
        {"an over-long line comes in pieces", long_title + sample.substr(sample.find('\n') + 1),
         {0.0, 0.7, -0.3, 0.0, 0.01, 0.0, 251, 2, 0.0, 0.0016, 2e-8, 2.5e-3, 0.0, 1.5e-10, 1e-11}},
        {"a title alone gives zeros", "QP of BJT-Model by Prof. Velmarund:\n",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"text that is no number gives zero", FileOf({"V", "-", "+-1", " .", "e5", "0x", "1,5", "", "\t", "x1",
                                                      "  42 ", "+7", "-.5", "1e400", "1e-400"}),
         {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 42, 7, -0.5, std::numeric_limits<double>::infinity(), 0}},
        {"an empty file changes nothing", "",
         {-123, -123, -123, -123, -123, -123, -123, -123, -123, -123, -123, -123, -123, -123, -123}},
    };
    for (const Case &c : cases) {
        WriteFile(path, c.bytes);
        // Marked anew for each case; otherwise values stored by the previous case could hide a
        // field that this one failed to set.
        MarkAcFields();
        ASSERT_EQ(0, ac->Setup(path)) << c.what;
        for (int i = 0; i < 15; ++i) EXPECT_EQ(c.expected[i], BlockOf(*ac).*kSaved[i]) << c.what << ", value " << i;
    }
}

TEST_F(OperatingPointFileTest, PathsThatCannotBeUsedChangeNothing) {
    // Opening a file for writing does not create directories, so neither reading nor writing can
    // succeed here.
    const std::string missing = ::testing::TempDir() + "no_such_dir/op.txt";
    MarkAcFields();
    EXPECT_EQ(0, ac->Setup(missing));
    EXPECT_EQ(0, ac->Request(2, nullptr, nullptr, nullptr)); // setup without a path
    for (double B::*field : kSaved) EXPECT_EQ(-123.0, BlockOf(*ac).*field);

    // The writer too reports success when it cannot open its file, so a caller learns nothing from
    // the result.
    EXPECT_EQ(0, dc->WriteOperatingPoint(missing));
    EXPECT_EQ(0, dc->RequestCode(2056, nullptr, nullptr, nullptr));
    // Shows that no file came into being. The handle is closed if there is one after all, so a
    // failed expectation does not leak it.
    std::FILE *file = std::fopen(missing.c_str(), "r");
    EXPECT_EQ(nullptr, file);
    if (file) std::fclose(file);
}

// The file always has '.' as its decimal point, also in a host that set a
// locale with a decimal comma.
TEST_F(OperatingPointFileTest, FileIsTheSameUnderADecimalCommaLocale) {
    // Copied into a string because later calls of setlocale may overwrite the text behind the
    // returned pointer.
    const std::string saved_locale = std::setlocale(LC_NUMERIC, nullptr);
    const char *comma_locale = nullptr;
    // Locale names differ between systems, so the first one that can be set is taken.
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE", "fr_FR"})
        if (std::setlocale(LC_NUMERIC, name)) {
            comma_locale = name;
            break;
        }
    // The decimal point is checked as well, since a locale of the right name that still uses '.'
    // would prove nothing. The old locale is put back before the skip, which leaves the function
    // at once.
    if (!comma_locale || std::localeconv()->decimal_point[0] != ',') {
        std::setlocale(LC_NUMERIC, saved_locale.c_str());
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    // The first and the last saved field, with values short enough to survive six digits exactly.
    BlockOf(*dc).VBE = 0.6875;
    BlockOf(*dc).CCE = 1.25e-10;
    const int written = dc->WriteOperatingPoint(path);
    const std::string bytes = ReadFile(path);
    const int read = ac->Setup(path);
    // Restored before the checks, so that they and the tests that follow run under the locale
    // found at the start.
    std::setlocale(LC_NUMERIC, saved_locale.c_str());

    EXPECT_EQ(0, written);
    EXPECT_EQ(0, read);
    EXPECT_NE(std::string::npos, bytes.find("\n0.6875\n"));
    EXPECT_NE(std::string::npos, bytes.find("\n1.25e-10\n"));
    EXPECT_EQ(0.6875, BlockOf(*ac).VBE);
    EXPECT_EQ(1.25e-10, BlockOf(*ac).CCE);
}

// The writer's text is "%g" exactly; checked against the C library in the
// C locale over many values, special ones included.
TEST(DecimalTextTest, FormatMatchesPrintfInTheCLocale) {
    std::mt19937_64 random(11);
    // 999999.5 and 9999995.0 round up through all six digits, to 1e+06 and 1e+07, so the carry has
    // to raise the exponent. 1e-5 and 1e-4 lie on either side of the change from exponent to plain
    // notation.
    const double specials[] = {0.0, -0.0, 1e-14, 250.0, 999999.5, 9999995.0, 1e-5, 1e-4, 123456.0, 1234567.0,
                               std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                               std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                               std::nan(""), -std::nan("")};
    auto check = [](double v) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%g", v);
        char text[bjt::kDecimalTextSize];
        // The returned length leaves out the terminating NUL, as strlen does.
        const std::size_t length = bjt::FormatDecimal(v, text);
        EXPECT_STREQ(expected, text);
        EXPECT_EQ(std::strlen(expected), length);
    };
    for (double v : specials) check(v);
    for (int i = 0; i < 20000; ++i) {
        // Taken as the bits of a double, random numbers reach every exponent, denormals and NaNs
        // included. Most are huge or tiny and print with an exponent.
        const uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        check(v);
        // Adds values of ordinary size, which raw bits seldom give: an integer of up to nine
        // digits, scaled by a power of two from -40 (top six bits 0) to 23 (top six bits 63).
        check(std::ldexp(static_cast<double>(bits % 100000007), static_cast<int>(bits >> 58) - 40));
    }
}

TEST(DecimalTextTest, ParseReadsTheLeadingDecimalNumber) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *text;
        double value;
    };
    // Blanks are skipped, one sign is taken, and reading stops at the first character that does
    // not fit. "1e+" has no exponent digits and counts as 1, and "0x10" ends after its zero. The
    // last exponent has twenty digits, more than a 64-bit integer holds, and must still end in
    // infinity.
    const Case cases[] = {
        {"2.5e-3", 2.5e-3},   {"2.5m", 2.5},       {" \t\v\f-1.5\r\n", -1.5}, {"+3", 3.0},
        {"+-3", 0.0},         {"--3", 0.0},        {"-", 0.0},                {".5", 0.5},
        {"5.", 5.0},          {"1e+", 1.0},        {"1e5x", 1e5},             {"1E-2", 1e-2},
        {"1,5", 1.0},         {"0x10", 0.0},       {"abc", 0.0},              {"", 0.0},
        {"inf", inf},         {"-Infinity", -inf}, {"1e400", inf},            {"-1e400", -inf},
        {"0.0001e-400", 0.0}, {"1e-400", 0.0},     {"4.9e-324", 4.9e-324},    {"00012.5e1", 125.0},
        {"1e99999999999999999999", inf},
    };
    for (const Case &c : cases) EXPECT_EQ(c.value, bjt::ParseDecimal(c.text)) << '"' << c.text << '"';
    // Negative zero compares equal to zero and a NaN is not even equal to itself, so these results
    // need checks of sign and kind instead of the table's comparison.
    EXPECT_TRUE(std::signbit(bjt::ParseDecimal("-1e-400")));
    EXPECT_TRUE(std::isnan(bjt::ParseDecimal("nan")));
    EXPECT_TRUE(std::signbit(bjt::ParseDecimal("-nan")));
    EXPECT_EQ(0.0, bjt::ParseDecimal(nullptr));
}

} // namespace
