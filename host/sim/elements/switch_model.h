// The controlled switches as ngspice has them: S, controlled by the voltage
// of a node pair, with .model NAME SW (VT VH RON ROFF), and W, controlled by
// the current of a voltage source, with .model NAME CSW (IT IH RON ROFF).
//
// A switch is a conductance between its two nodes, 1/RON when on and 1/ROFF
// when off. Whether it is on is a state with hysteresis, not a function of
// the control, so the switch puts only its conductance into the Jacobian and
// nothing in the control's column.
//
// Thresholds (IT, IH alike): with VH > 0 the switch turns on where the
// control rises above VT + VH and off where it falls below VT - VH, and
// keeps its state between. With VH < 0 the same band, VT - |VH| to
// VT + |VH|, works the other way round: the switch turns on as the control
// enters it from below and off as it enters from above, keeps that state
// inside, and is on above the band and off below it. VH = 0 takes the
// negative rule, as ngspice, which shows only at VT exactly.
//
// What an element built on it needs:
// - two states per instance: the state at the last accepted point (time
//   point, .dc point) and the state of the latest Newton iterate. An
//   operating point that follows no accepted point starts from kOff for both,
//   as ngspice's zeroed history.
// - at every load, DecideSwitch with the pass it is in; an iteration whose
//   decision changed the state is not a converged one.
// - AC: the conductance of the operating point's state.
// - transient: SwitchStepLimit on the next step.
#pragma once

#include <vector>

#include "host/sim/elements/model_parameters.h"

namespace sim {

enum class SwitchControl { kVoltage, kCurrent };

struct SwitchModel {
    explicit SwitchModel(SwitchControl control = SwitchControl::kVoltage);
    SwitchControl control;
    double threshold;  // VT (V) or IT (A)
    double hysteresis; // VH (V) or IH (A), of either sign
    double ron;        // ohm
    double roff;       // ohm; 0: 1/gmin, ngspice's default
};

// VT VH RON ROFF for kVoltage, IT IH RON ROFF for kCurrent.
const std::vector<ModelParameter<SwitchModel>> &SwitchModelParameters(SwitchControl control);
// The name=value pairs of a .model card (names in any case) by the table of
// the model's control.
ParameterReport SetSwitchModelParameters(SwitchModel *model, const NameValues &pairs);

// ngspice's four states, by its numbers: on or off, and whether the control
// was inside the band when the state was decided.
enum class SwitchState : int {
    kOff = 0,
    kOn = 1,
    kOffInBand = 2,
    kOnInBand = 3,
};
bool SwitchIsOn(SwitchState state);
double SwitchConductance(const SwitchModel &model, bool on, double gmin);

enum class SwitchPass {
    // The first iteration(s) of an operating point or of the first .dc
    // point: the instance's ON flag decides, the control only tells whether
    // it is inside the band.
    kInitial,
    // The first iteration at a new time point or .dc point: from the state
    // at the accepted point before it.
    kStepStart,
    // Every later iteration: from the control at the iterate.
    kIteration,
};

struct SwitchDecision {
    SwitchState state = SwitchState::kOff;
    double conductance = 0;
    bool changed = false; // kIteration only: the state differs from the iterate's
};

// control: the control voltage or current at the present iterate;
// accepted: the state at the last accepted point; iterate: the state the
// previous iteration decided.
SwitchDecision DecideSwitch(const SwitchModel &model, double control, SwitchPass pass, SwitchState accepted,
                            SwitchState iterate, bool initially_on, double gmin);

// The largest next time step that keeps a control changing at its last
// rate (from previous_control to control over last_step) short of the
// threshold at which the switch would change state: three quarters of the
// way there plus a margin of 0.05 V or 50 uA, as ngspice. Infinite when the
// control heads to no such threshold.
double SwitchStepLimit(const SwitchModel &model, SwitchState state, double control, double previous_control,
                       double last_step);

} // namespace sim
