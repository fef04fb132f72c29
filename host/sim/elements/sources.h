// The independent voltage and current sources.
#pragma once

#include <complex>
#include <vector>

#include "host/sim/elements/waveform.h"
#include "host/sim/input/netlist.h"
#include "host/sim/solve/circuit.h"
#include "host/sim/elements/two_terminal.h"

namespace sim {

// A voltage source (branch current unknown) or a current source.
class Source : public Device {
  public:
    // scale: the multiplicity of a current source, applied to every value.
    Source(const std::string &name, int line, bool voltage, int np, int nn, int branch, ValueRef dc,
           bool explicit_dc, WaveformValues waveform, ValueRef ac_magnitude, ValueRef ac_phase_deg, double scale = 1.0);
    void Declare(Pattern &p) const override;
    void Bind(const Pattern &p) override;
    bool Load(LoadContext &ctx) override;
    bool LoadAc(AcContext &ctx) override;
    void PrepareTransient(double tstep, double tstop, std::vector<double> *breakpoints, double *max_step) override;

    bool voltage() const { return voltage_; }
    // Minus 1 means the source adds no unknown of its own: a current source's current is given, so
    // only a voltage source has a branch to solve for.
    int BranchUnknown() const override { return voltage_ ? b_ : -1; }
    bool Sweepable(Quantity *kind) const override {
        *kind = voltage_ ? Quantity::Voltage : Quantity::Current;
        return true;
    }
    // The flag, not the number, marks a sweep in force, so a sweep to 0 still counts as one. The
    // source's own value in dc_ stays untouched, and ReleaseSweep has nothing to restore.
    void Sweep(double value) override { swept_ = true, sweep_value_ = value; }
    void ReleaseSweep() override { swept_ = false; }

  private:
    double Value(const LoadContext &ctx) const;
    bool voltage_;
    int np_, nn_, b_;
    // May point to a .param that the circuit holds and this source does not own. The number is
    // read at each get(), so that .param must outlive the source.
    ValueRef dc_;
    bool explicit_dc_;
    SourceFunction fn_;
    ValueRef ac_magnitude_, ac_phase_deg_;
    double scale_;
    bool swept_ = false;
    double sweep_value_ = 0.0;
    int spb_ = 0, snb_ = 0, sbp_ = 0, sbn_ = 0;
};

} // namespace sim
