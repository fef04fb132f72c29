/*
 * Matches a parameter name against a table's list of aliases and says in words why a value lies
 * outside its range, for the table-driven setters to report.
 */
#include "host/sim/elements/model_parameters.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace sim {

bool ParameterNameMatches(const char *names, const std::string &name) {
    const char *at = names;
    while (*at) {
        const char *end = std::strchr(at, ' ');
        const std::size_t length = end ? static_cast<std::size_t>(end - at) : std::strlen(at);
        // Comparing lengths first keeps a name from matching a mere prefix: CJ passes over CJO and
        // CJ0 and matches the third entry of "CJO CJ0 CJ".
        if (length == name.size()) {
            std::size_t i = 0;
            while (i < length && std::toupper(static_cast<unsigned char>(name[i])) == at[i]) ++i;
            if (i == length) return true;
        }
        if (!end) break;
        at = end + 1;
    }
    return false;
}

std::string ParameterRangeProblem(ParameterRange range, double value) {
    // Checked before the range, so NaN and infinity are refused even under kAny.
    if (!std::isfinite(value)) return "must be a finite number";
    switch (range) {
    case ParameterRange::kAny: return "";
    case ParameterRange::kPositive: return value > 0 ? "" : "must be positive";
    case ParameterRange::kNonNegative: return value >= 0 ? "" : "must not be negative";
    case ParameterRange::kFraction: return value >= 0 && value < 1 ? "" : "must be at least 0 and below 1";
    case ParameterRange::kUnitInterval: return value >= 0 && value <= 1 ? "" : "must lie from 0 to 1";
    case ParameterRange::kAboveAbsoluteZero:
        return value > -273.15 ? "" : "must be above -273.15 (degrees Celsius)";
    }
    return "";
}

} // namespace sim
