// Watches the latching faults of one plug-in instance over a transient: an
// event when a FAULT_* output latches or TEMPJNCT passes TEMPBREAK (what,
// time, the value that crossed and the threshold), each latch listed again
// when the analysis ends. A temperature of the thermal network below
// absolute zero, which its equations allow where the device gives power
// back, is told once too.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/sim/solve/device_event.h"

namespace sim {

class FaultWatch {
  public:
    // slot: an output's slot by its catalogue name, or -1; parameters: the
    // texts of the instance's thresholds by parameter name, as its
    // parameter list gives them.
    FaultWatch(const std::function<int(const std::string &)> &slot,
               const std::vector<std::pair<std::string, std::string>> &parameters);
    // After an accepted time point, with the instance evaluated there;
    // read gives an output by its slot.
    void At(double time, const std::string &instance, const std::function<double(int)> &read, EventSink &events);

  private:
    struct Check {
        std::string what, quantity, threshold, limit;
        double limit_value = 0; // the limit as a number; NaN when it names a quantity
        int flag = -1, value = -1; // output slots of the instance
        bool crossing = false;     // TEMPJNCT against TEMPBREAK, not a flag
        // The network's temperatures below limit_value (absolute zero): the
        // lowest of them is told, with PEL.
        bool below = false;
        std::vector<std::pair<std::string, int>> temperatures; // name, output slot
        int power = -1;
        bool seen = false;
    };
    std::vector<Check> checks_;
};

} // namespace sim
