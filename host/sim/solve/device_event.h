// What a device reports at an accepted point of a transient: a state it
// latched (a fault), a threshold it crossed. The transient tells each on
// the console as it comes and keeps them with its results.
#pragma once

#include <string>

namespace sim {

struct DeviceEvent {
    std::string device; // the device's name
    std::string what;   // what happened: the state that latched, or the quantity that crossed
    double time = 0;
    std::string quantity; // what crossed its threshold
    double value = 0;     // its value there
    std::string threshold; // the parameter it crossed
    std::string limit;     // the threshold's value as the netlist gives it: a number or a name
    std::string message;   // the console line
    // The event's entry in the analysis' closing list of what latched
    // (device, state and time); empty for an event that latches nothing.
    std::string latched;
};

class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void Report(DeviceEvent event) = 0;
};

} // namespace sim
