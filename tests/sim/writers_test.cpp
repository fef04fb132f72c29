// The writers' number formatting gives the text of std::to_chars with the
// same format and precision, digit for digit, over every magnitude.
#include <gtest/gtest.h>

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/sim/output/writers.h"

namespace {

// A notation and precision pair handed unchanged to both Expected and Got, so the reference and
// the tested function are asked for the same text.
struct Format {
    std::chars_format format;
    int precision;
};

// The two the writers use (CSV, raw file) and the neighbours of each.
constexpr Format kFormats[] = {
    {std::chars_format::general, 12},    {std::chars_format::scientific, 15}, {std::chars_format::general, 1},
    {std::chars_format::general, 15},    {std::chars_format::scientific, 0},  {std::chars_format::scientific, 11},
};

// The reference text. std::to_chars writes no terminating zero, so the string is built from the
// returned end pointer. 64 bytes are ample: the longest request, scientific with precision 17,
// needs 24 characters (sign, digit, point, 17 digits, e, sign, three exponent digits).
std::string Expected(double v, const Format &f) {
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, f.format, f.precision).ptr);
}

// FormatNumber gets no buffer size and returns the end of what it wrote, so the buffer here has to
// hold the longest result.
std::string Got(double v, const Format &f) {
    char buf[64];
    return std::string(buf, sim::FormatNumber(buf, v, f.format, f.precision));
}

TEST(FormatNumberTest, EdgesRoundingTiesAndNonFiniteValues) {
    // Several values make rounding decide the notation. With general and 12 digits,
    // 9.99999999999995e-5 rounds up to 0.0001 and so stays in fixed notation, while 999999999999.5
    // is a tie that goes to the even 1000000000000, whose exponent 12 is no longer below the
    // precision, giving 1e+12.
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
            // Comparing text rather than numbers keeps the sign of zero significant. The value is
            // shown with 18 significant digits, enough to identify the double.
            EXPECT_EQ(Got(v, f), Expected(v, f)) << "precision " << f.precision << ", value " << Expected(v, {std::chars_format::scientific, 17});
            EXPECT_EQ(Got(-v, f), Expected(-v, f)) << "precision " << f.precision;
        }
}

TEST(FormatNumberTest, RandomValuesOfEveryMagnitudeAndNearDecades) {
    std::mt19937_64 random(20261222);
    std::uniform_int_distribution<int> exponent(-330, 310);
    int mismatches = 0;
    // Stops once ten mismatches are counted, but the inner loop finishes its six formats first, so
    // up to 15 may be reported.
    for (int i = 0; i < 200000 && mismatches < 10; ++i) {
        double v;
        switch (i % 4) {
        case 0: { // any bit pattern
            // Also yields subnormals, infinities and NaNs.
            const std::uint64_t bits = random();
            std::memcpy(&v, &bits, sizeof v);
            break;
        }
        case 1: // uniform in the exponent
            // The integer arithmetic gives binary exponents from -247 (-330 * 3 / 4) to 232 (310 *
            // 3 / 4).
            v = std::ldexp(std::uniform_real_distribution<double>(0.5, 1.0)(random), exponent(random) * 3 / 4);
            break;
        case 2: // just below and above a power of ten
            // The remainder keeps the sign of the dividend, so the powers run from 1e-24 to 1e24.
            // Bit 3 of i picks the neighbour: i = 2 and 6 step up, 10 and 14 step down.
            v = std::nextafter(std::pow(10.0, exponent(random) % 25), (i & 8) ? 0.0 : 1e300);
            break;
        default: // short binary fractions: exact decimal ties
            // The shift leaves 53 bits, which a double holds exactly, and ldexp merely moves the
            // binary point by 0 to 69 places.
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

// A file that cannot be opened gives an empty string, which fails the CSV comparison because the
// expected text has at least the header's newline.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Rows pass through the writers' own thread in blocks: every row arrives,
// in order, whatever the row width against the block size, and the caller
// may change its array as soon as Row returns.
TEST(WritersTest, EveryRowArrivesInOrderWhateverItsWidth) {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char dir[] = "/tmp/writers_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    struct Case {
        std::size_t width, rows;
        bool complex_values;
    };
    // Covers rows without columns, a file without rows, many short rows and a few very wide ones.
    const Case cases[] = {{0, 3, false}, {1, 0, false}, {3, 20000, false}, {2, 5000, true}, {140000, 5, false},
                          {70000, 4, true}};
    for (const Case &c : cases) {
        std::vector<sim::Column> columns;
        for (std::size_t i = 0; i < c.width; ++i) columns.push_back({"c" + std::to_string(i), sim::ColumnType::Voltage});
        const std::string csv_path = std::string(dir) + "/t.csv", raw_path = std::string(dir) + "/t.raw";
        std::string csv = "", raw_values;
        for (std::size_t i = 0; i < c.width; ++i) csv += (i ? ",c" : "c") + std::to_string(i);
        csv += "\n";
        {
            sim::CsvWriter w;
            sim::RawWriter r;
            ASSERT_TRUE(w.Open(csv_path, columns));
            ASSERT_TRUE(r.Open(raw_path, "title", "plot", columns, c.complex_values));
            std::vector<double> row(c.width), imag(c.width);
            for (std::size_t k = 0; k < c.rows; ++k) {
                // Multiples of 0.25 are exact, and neighbouring rows and columns differ, so a swap
                // shows in the text.
                for (std::size_t i = 0; i < c.width; ++i) row[i] = 1.5 * static_cast<double>(k) - 0.25 * static_cast<double>(i), imag[i] = -row[i];
                w.Row(row.data());
                // Even rows pass no imaginary array and must read as 0.0 in a complex file; a real
                // file must ignore the array that odd rows pass.
                r.Row(row.data(), k % 2 ? imag.data() : nullptr);
                char buf[64];
                for (std::size_t i = 0; i < c.width; ++i) {
                    if (i) csv += ",";
                    csv.append(buf, std::to_chars(buf, buf + sizeof buf, row[i], std::chars_format::general, 12).ptr);
                    // The row number stands before the first value, further values start with a
                    // tab, and a blank line ends the row.
                    if (i == 0) raw_values += " " + std::to_string(k);
                    raw_values += "\t";
                    raw_values.append(buf, std::to_chars(buf, buf + sizeof buf, row[i], std::chars_format::scientific, 15).ptr);
                    if (c.complex_values) {
                        const double im = k % 2 ? imag[i] : 0.0;
                        raw_values += ",";
                        raw_values.append(buf, std::to_chars(buf, buf + sizeof buf, im, std::chars_format::scientific, 15).ptr);
                    }
                    raw_values += "\n";
                }
                csv += "\n";
                raw_values += "\n";
                std::fill(row.begin(), row.end(), std::nan("")); // the writer has its copy
            }
            EXPECT_TRUE(w.Close());
            EXPECT_TRUE(r.Close());
        }
        // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text.
        EXPECT_TRUE(ReadFile(csv_path) == csv) << c.width << " columns, " << c.rows << " rows";
        const std::string raw = ReadFile(raw_path);
        const std::size_t values = raw.find("Values:\n");
        ASSERT_NE(values, std::string::npos);
        // 8 is the length of "Values:\n".
        EXPECT_TRUE(raw.substr(values + 8) == raw_values) << c.width << " columns, " << c.rows << " rows";
        // The blank after the number keeps 5 from matching 50. Open is not told the row count, so
        // the header depends on what was written later.
        EXPECT_NE(raw.find("No. Points: " + std::to_string(c.rows) + " "), std::string::npos) << c.width;
    }
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

} // namespace
