// The parameters' rows (parameters.def) as one table, for the plug-in and
// for hostsim's reference alike. Index = parameter slot.
#pragma once

namespace bjt {

// The upper bound of a check whose warning text names none ("1m, ...").
constexpr double kNoUpperBound = 1e12;

struct ParameterDescription {
    const char *name;
    const char *description;
    const char *default_text;
    double initial;
    double lower, upper;
    int warning_id; // 0: not checked
    const char *warning;
    const char *unit;
    const char *note;
    constexpr bool checked() const { return warning_id != 0; }
};

inline constexpr ParameterDescription kParameters[] = {
#define BJT_PARAMETER(name, description, default_text, initial, lower, upper, id, warning, unit, note) \
    {#name, description, default_text, initial, lower, upper, id, warning, unit, note},
#include "params/parameters.def"
#undef BJT_PARAMETER
};

} // namespace bjt
