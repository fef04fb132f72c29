/*
 * Formats doubles with snprintf, either at rising precision until strtod returns the same value or
 * at six digits.
 */
#include "host/sim/input/number_text.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

std::string ExactText(double value) {
    char buf[40];
    for (int precision = 15; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, value);
        // 0.1 already stops at 15 digits; a NaN never compares equal and leaves with 17.
        if (std::strtod(buf, nullptr) == value) break;
    }
    return buf;
}

std::string Seconds(double t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g s", t);
    return buf;
}

} // namespace sim
