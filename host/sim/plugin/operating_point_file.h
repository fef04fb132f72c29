// The operating-point file a DC instance writes (request 2056) and its AC
// twin reads at setup. The plug-in reads whatever is there: a missing line
// keeps the text last read, an unreadable one gives 0, a folder of that
// name gives nothing at all, and AC then runs on a wrong operating point
// without a word. The host checks the file first, against the lines the
// plug-in writes (results/operating_point_lines.def): a regular file of 21
// lines, the titles as written, every value line a number and nothing else.
#pragma once

#include <string>

#include "host/sim/plugin/instance_adapter.h"

namespace sim {

// True when the file is whole; else false with *problem saying what is
// wrong and where ("line 7 (I_cc[A]) is 'x', not a number").
bool CheckOperatingPointFile(const std::string &path, std::string *problem);

// A DC instance's operating point for its AC twin: written into
// STEM_INSTANCE.op ("out/ac_N1.op") under a temporary name until the host
// has read it whole, and read back once renamed, so that what the AC
// instance reads is what was checked. Returns the path; throws DeviceError
// (PluginError for a failed request) saying what went wrong.
std::string HandOverOperatingPoint(InstanceAdapter &adapter, const std::string &instance, const std::string &stem);

} // namespace sim
