// The outputs' rows (outputs.def) as one table, for the plug-in and for
// hostsim's reference alike. Output index = position + 1.
#pragma once

namespace bjt {

struct OutputDescription {
    const char *name;
    const char *unit;
    const char *meaning;
};

inline constexpr OutputDescription kOutputDescriptions[] = {
#define BJT_OUTPUT(name, unit, meaning) {#name, unit, meaning},
#include "results/outputs.def"
#undef BJT_OUTPUT
};

constexpr int kOutputCount = sizeof kOutputDescriptions / sizeof kOutputDescriptions[0];

} // namespace bjt
