#include "results/decimal_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace bjt {
namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal exponent of the first significant digit of a number text that
// from_chars found out of range ("123.4e5" gives 7, "0.002" gives -3).
// Positive means the value overflowed, otherwise it underflowed.
long LeadingExponent(const char *p, const char *end) {
    constexpr long kSaturation = 1000000;
    while (p < end && *p == '0') ++p;
    long lead = 0;
    if (p < end && IsDigit(*p)) {
        long integer_digits = 0;
        while (p < end && IsDigit(*p)) ++p, ++integer_digits;
        lead = integer_digits - 1;
        if (p < end && *p == '.') ++p;
        while (p < end && IsDigit(*p)) ++p;
    } else {
        if (p < end && *p == '.') ++p;
        long zeros = 0;
        while (p < end && *p == '0') ++p, ++zeros;
        lead = -(zeros + 1);
        while (p < end && IsDigit(*p)) ++p;
    }
    long exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negative = p < end && *p == '-';
        if (p < end && (*p == '+' || *p == '-')) ++p;
        while (p < end && IsDigit(*p)) {
            if (exponent < kSaturation) exponent = exponent * 10 + (*p - '0');
            ++p;
        }
        if (negative) exponent = -exponent;
    }
    return lead + exponent;
}

} // namespace

std::size_t FormatDecimal(double value, char (&text)[kDecimalTextSize]) {
    // to_chars is specified as printf in the C locale with the same precision.
    const std::to_chars_result r =
        std::to_chars(text, text + kDecimalTextSize - 1, value, std::chars_format::general, 6);
    const std::size_t length = r.ec == std::errc() ? static_cast<std::size_t>(r.ptr - text) : 0;
    text[length] = '\0';
    return length;
}

double ParseDecimal(const char *text) {
    if (!text) return 0.0;
    const char *p = text;
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // from_chars takes a '-' of its own; after a sign a second one is no number.
    if (*p == '+' || *p == '-') return 0.0;
    const char *end = p + std::strlen(p);
    double value = 0.0;
    const std::from_chars_result r = std::from_chars(p, end, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range)
        value = LeadingExponent(p, r.ptr) > 0 ? HUGE_VAL : 0.0;
    else if (r.ec != std::errc())
        return 0.0;
    return negative ? -value : value;
}

} // namespace bjt
