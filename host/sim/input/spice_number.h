// Numbers as a netlist writes them: a decimal, a SPICE scale suffix and
// trailing units.
#pragma once

#include <cstddef>
#include <string>

namespace sim {

// Reads a SPICE number: a decimal with optional exponent, then an optional
// scale suffix (f p n u m k meg mil g t, any case; "m" and "M" are milli),
// then any unit letters, which are ignored ("10uF", "1kOhm"). False when the
// text does not start with a number or has anything but letters after it.
bool ParseSpiceNumber(const std::string &text, double *value);

// Length of the decimal that starts the text ([+-]digits[.digits][e[+-]digits]),
// or 0. Only this form: no "inf", "nan" or hexadecimal, which strtod takes;
// a bare "e" is a unit letter, as in SPICE.
std::size_t DecimalLength(const std::string &text);

} // namespace sim
