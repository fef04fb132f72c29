// Engineering-number parser: a decimal number with an optional one-letter
// scale suffix ("5.7p", "1m", "2e3"). Anything else is no number; the
// parameter intake then takes the text as the name of a host quantity.
#pragma once

#include <cstdint>

namespace bjt {

struct ParsedNumber {
    uint8_t got_number; // 1: a number within range
    double double_out;  // the scaled number, 0 when got_number is 0
};

// Reads the whole text as a number with an optional suffix of
// f p n u m k g t (any case; "M" is milli too). The text is not modified.
ParsedNumber ParseEngNumber(const char *text);

// One token of the parameter list: writes the number (or 0) into *out and
// returns 1 for a number, 0 otherwise.
int TokenIsNumber(const char *token, double *out);

} // namespace bjt
