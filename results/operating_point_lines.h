// The operating-point file's lines (operating_point_lines.def) as one
// table of titles and value labels, for the plug-in and hostsim alike.
#pragma once

namespace bjt {

struct OperatingPointLine {
    const char *title; // a title line as written, without its line end; null for a value
    const char *label; // a value line: what it holds, for messages; null for a title
};

inline constexpr OperatingPointLine kOperatingPointLines[] = {
#define BJT_TITLE_LINE(text) {text, nullptr},
#define BJT_VALUE_LINE(field, label) {nullptr, label},
#include "results/operating_point_lines.def"
#undef BJT_TITLE_LINE
#undef BJT_VALUE_LINE
};

constexpr int kOperatingPointLineCount = sizeof kOperatingPointLines / sizeof kOperatingPointLines[0];

} // namespace bjt
