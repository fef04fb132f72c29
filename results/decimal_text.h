// Numbers as text in the operating-point file: always with a '.' as the
// decimal point, whatever locale the host process has set, and without
// touching any locale state (the conversions are the same from any thread).
#pragma once

#include <cstddef>

namespace bjt {

// Long enough for any double in "%g" form ("-1.23457e-308").
constexpr std::size_t kDecimalTextSize = 32;

// The value as "%g" writes it in the C locale (six significant digits, the
// shorter of fixed and exponent notation; "inf", "-inf", "nan", "-nan").
// Returns the length; the text is NUL-terminated.
std::size_t FormatDecimal(double value, char (&text)[kDecimalTextSize]);

// The text's number as the C library reads one in the C locale: leading
// white space skipped, an optional sign, the longest prefix that forms a
// decimal number (also "inf", "infinity", "nan"), ±HUGE_VAL on overflow and
// 0 on underflow, and 0.0 when no number begins the text. No unit suffixes.
double ParseDecimal(const char *text);

} // namespace bjt
