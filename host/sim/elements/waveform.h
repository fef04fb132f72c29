// Time functions of independent sources: PULSE, SIN, EXP, SFFM, AM and PWL,
// with ngspice's defaults. An argument that is omitted or 0 takes the
// run's value where ngspice gives it one:
//
//   PULSE(v1 v2 [td [tr [tf [pw [per [np]]]]]])   tr, tf: tstep; pw, per: tstop;
//                                                 np > 0: that many pulses, then v1
//   SIN(vo va [freq [td [theta [phase]]]])        freq: 1/tstop; phase in degrees
//   EXP(v1 v2 [td1 [tau1 [td2 [tau2]]]])          td1, tau1, tau2: tstep; td2: td1 + tstep
//   SFFM(vo va [fc [mdi [fs [phasec [phases]]]]]) fc, fs: 1/tstop
//   AM(va vo [mf [fc [td [phasec [phases]]]]])    mf: 1/tstop; both sines take phases,
//                                                 as in ngspice
//   PWL(t1 v1 t2 v2 ...) [r=t] [td=delay]         r: repeat from the time point t to
//                                                 the last one; td: the whole shifted
#pragma once

#include <vector>

#include "host/sim/elements/two_terminal.h"
#include "host/sim/input/netlist.h"

namespace sim {

// A waveform's values: numbers, or .params the circuit holds (so that a
// sweep or a step of them reaches the waveform).
struct WaveformValues {
    Waveform::Kind kind = Waveform::None;
    std::vector<ValueRef> args;
    bool has_repeat = false;
    ValueRef repeat, delay;
};

// The waveform's numbers as written, for a function of fixed values.
WaveformValues FixedWaveform(const Waveform &waveform);

class SourceFunction {
  public:
    SourceFunction() = default;
    explicit SourceFunction(WaveformValues values) : w_(std::move(values)) {}

    // The run's steps, which some defaults take.
    void Prepare(double tstep, double tstop);
    // Value at time t; at a corner the value from the left.
    double At(double t) const;
    bool HasWaveform() const { return w_.kind != Waveform::None; }
    // Corners in (0, tstop]: the integrator lands on each exactly.
    void Breakpoints(double tstop, std::vector<double> *out) const;
    // Largest step that still draws the waveform (0: no limit).
    double MaxStep() const;

  private:
    double Arg(std::size_t i, double fallback) const { return i < w_.args.size() ? w_.args[i].get() : fallback; }
    // The argument, or the fallback where it is omitted or 0.
    double NonZero(std::size_t i, double fallback) const {
        const double v = Arg(i, 0.0);
        return v != 0.0 ? v : fallback;
    }
    struct Pulse {
        double v1, v2, td, tr, tf, pw, per, end;
    };
    Pulse PulseArgs() const;
    double PwlAt(double t) const;
    WaveformValues w_;
    double tstep_ = 0.0, tstop_ = 1.0;
};

} // namespace sim
