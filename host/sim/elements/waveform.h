// Time functions of independent sources: DC, PULSE, SIN and PWL.
#pragma once

#include <vector>

#include "host/sim/input/netlist.h"

namespace sim {

class SourceFunction {
  public:
    SourceFunction() = default;
    SourceFunction(double dc, const Waveform &waveform) : dc_(dc), w_(waveform) {}

    // Fills the defaults that depend on the run (SIN frequency 1/tstop,
    // PULSE width and period tstop).
    void Prepare(double tstop);
    // Value at time t; at a corner the value from the left.
    double At(double t) const;
    // Value for operating points: the DC value, else the waveform at t = 0.
    double Dc() const;
    bool HasWaveform() const { return w_.kind != Waveform::None; }
    // Corners in (0, tstop]: the integrator lands on each exactly.
    void Breakpoints(double tstop, std::vector<double> *out) const;
    // Largest step that still draws the waveform (0: no limit).
    double MaxStep() const;

    void set_dc(double dc, bool explicit_dc) { dc_ = dc, explicit_dc_ = explicit_dc; }

  private:
    double Arg(std::size_t i, double fallback) const { return i < w_.args.size() ? w_.args[i] : fallback; }
    double dc_ = 0.0;
    bool explicit_dc_ = true;
    Waveform w_;
    double tstop_ = 1.0;
};

} // namespace sim
