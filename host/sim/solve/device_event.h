// What a device reports at an accepted point of a transient: a state it
// latched (a fault), a threshold it crossed. The transient tells each on
// the console as it comes and keeps them with its results.
#pragma once

#include <string>

namespace sim {

struct DeviceEvent {
    std::string device; // "N1"
    std::string what;   // "FAULT_TEMP", or "TEMPJNCT" for the crossing
    double time = 0;
    std::string quantity; // what crossed: "TEMPJNCT", "VCE", ...
    double value = 0;
    std::string threshold; // "TEMPBREAK"
    std::string limit;     // its value as the netlist gives it ("150", "TLIM")
    std::string message;   // the console line
    // The event's entry in the analysis' closing list of what latched
    // ("N1 FAULT_IC at 246.796 us"); empty for an event that latches nothing.
    std::string latched;
};

class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void Report(DeviceEvent event) = 0;
};

} // namespace sim
