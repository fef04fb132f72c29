// Numbers as a netlist writes them (SPICE scale suffixes, trailing units) and
// as the plug-in's parameter list expects them.
#pragma once

#include <string>

namespace sim {

// Reads a SPICE number: a decimal with optional exponent, then an optional
// scale suffix (f p n u m k meg mil g t, any case; "m" and "M" are milli),
// then any unit letters, which are ignored ("10uF", "1kOhm"). False when the
// text does not start with a number or has anything but letters after it.
bool ParseSpiceNumber(const std::string &text, double *value);

// True when the plug-in's own number reader (a decimal and at most one of
// the letters f p n u m k g t, "M" being milli, no mega) reads the text as a
// number. Such a text means the same to both readers and is passed unchanged.
bool PluginReadsAsNumber(const std::string &text);

// Shortest text that reads back as exactly this double ("%.17g" at most).
std::string ExactText(double value);
// "1.5e-06 s": a time for messages, to six digits.
std::string Seconds(double t);

// Lower-case copy, for case-insensitive names and keywords.
std::string Lower(const std::string &text);
std::string Upper(const std::string &text);

} // namespace sim
