// .options energytol: after each accepted point, the next step is held to
// what keeps the energy it books small beside the energy the instance has
// booked so far. The instance books the step at the power of the accepted
// point (the state the next Newton starts from), so that power and the
// booked energy are read there.
#pragma once

#include <functional>

#include "host/sim/input/options.h"

namespace sim {

class EnergyStepLimit {
  public:
    // power, energy: the output slots of PEL and E_TOT (-1: the instance
    // has no such output, and no limit).
    EnergyStepLimit(const Options &options, int power, int energy);
    // The longest next step; infinite when off. read gives an output by
    // its slot.
    double Next(const std::function<double(int)> &read) const;

  private:
    double tol_, floor_;
    int power_ = -1, energy_ = -1;
};

} // namespace sim
