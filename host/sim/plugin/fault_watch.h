// Watches the latching faults of the plug-in instances over a transient: a
// console line when a FAULT_* output latches or TEMPJNCT passes TEMPBREAK
// (instance, what, time, the value that crossed and the threshold), and a
// summary of them at the end of the run. A temperature of the thermal
// network below absolute zero, which its equations allow where the device
// gives power back, is told once per instance too.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/sim/output/fault_event.h"
#include "host/sim/plugin/plugin_device.h"

namespace sim {

class FaultWatch {
  public:
    // One instance to watch and the texts of its thresholds by parameter
    // name, as its parameter list gives them.
    void Watch(PluginDevice *device, const std::vector<std::pair<std::string, std::string>> &parameters);
    // After an accepted time point, with the instances evaluated there;
    // events go to `console` when it is not null.
    void At(double time, std::FILE *console);
    const std::vector<FaultEvent> &events() const { return events_; }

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
    struct Watched {
        PluginDevice *device;
        std::vector<Check> checks;
    };
    std::vector<Watched> watched_;
    std::vector<FaultEvent> events_;
};

// "N1 FAULT_TEMP at 11.06 us; N2 ..." for the run's summary line.
std::string FaultSummary(const std::vector<FaultEvent> &events);

} // namespace sim
