// How hostsim damps Newton's steps of an instance's unknowns where the
// model's laws make a full step overshoot: the junction currents (a
// logarithmic law) and the case temperature (a fourth power).
#pragma once

#include <string>
#include <vector>

#include "host/sim/plugin/instance_adapter.h"
#include "host/sim/plugin/instance_geometry.h"

namespace sim {

class InstanceLimits {
  public:
    explicit InstanceLimits(const InstanceGeometry &g) : g_(g) {}

    // Once the instance's unknowns are known: the junction currents.
    void FindJunctions();
    // Once the pattern is known: the radiation row's entries.
    void Setup();
    // case_output: the output index of the case temperature (degrees
    // Celsius), negative for none, which adapter reads. True when a step
    // was limited.
    bool Limit(const double *x_old, double *x_new, InstanceAdapter &adapter, double case_output);
    // Where Limit held a step back since the last ForgetLimits that a
    // failure must mention, or empty.
    std::string Note() const;
    void Forget() { held_above_absolute_zero_ = false; }

  private:
    bool LimitRadiation(const double *x_old, double *x_new, InstanceAdapter &adapter, double case_output);
    const InstanceGeometry &g_;
    struct Junction {
        int unknown;     // circuit unknown of its current
        int slope_entry; // the entry of its differential resistance
        int streak = 0;  // iterations in a row it was limited
    };
    std::vector<Junction> junctions_;
    // The radiation row's slope entry, or -1, and the case row's diagonal.
    int radiation_slope_entry_ = -1;
    std::vector<int> case_conductance_entries_;
    bool radiates_ = false;                 // the slope entry was once non-zero
    bool held_above_absolute_zero_ = false; // since Forget
};

} // namespace sim
