// A latched fault of a plug-in instance, or its junction passing TEMPBREAK,
// as a transient records it.
#pragma once

#include <string>

namespace sim {

struct FaultEvent {
    std::string instance; // "N1"
    std::string what;     // "FAULT_TEMP", or "TEMPJNCT" for the crossing
    double time = 0;
    std::string quantity; // what crossed: "TEMPJNCT", "VCE", ...
    double value = 0;
    std::string threshold;   // "TEMPBREAK"
    std::string limit;       // its value as the netlist gives it ("150", "TLIM")
};

} // namespace sim
