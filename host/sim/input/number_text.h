// Numbers written back as text: exactly, for values passed on, and briefly,
// for messages.
#pragma once

#include <string>

namespace sim {

// Shortest text that reads back as exactly this double ("%.17g" at most).
std::string ExactText(double value);
// "1.5e-06 s": a time for messages, to six digits.
std::string Seconds(double t);

} // namespace sim
