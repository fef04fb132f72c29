/*
 * Holds the parameter tables of the two switch kinds and the rules that turn a control value into
 * a state, a conductance and a limit on the time step. The functions keep no history: the caller
 * passes in the accepted state and the latest iterate's. DecideSwitch places the control against
 * the band, chooses the state for the pass and derives the conductance from it. SwitchStepLimit
 * uses the same thresholds to look ahead along the control's last rate.
 */
#include "host/sim/elements/switch_model.h"

#include <cmath>
#include <limits>

namespace sim {

namespace {

using P = ModelParameter<SwitchModel>;
using R = ParameterRange;

const std::vector<P> &VoltageTable() {
    // Built once, at the first call, and alive until the program ends, so the returned reference
    // stays valid.
    static const std::vector<P> table = {
        {"VT", &SwitchModel::threshold, 0.0, R::kAny, "threshold voltage (V)"},
        {"VH", &SwitchModel::hysteresis, 0.0, R::kAny, "hysteresis voltage (V)"},
        {"RON", &SwitchModel::ron, 1.0, R::kPositive, "resistance when on (ohm)"},
        {"ROFF", &SwitchModel::roff, 0.0, R::kPositive, "resistance when off (ohm), 1/gmin by default"},
    };
    return table;
}

const std::vector<P> &CurrentTable() {
    // IT and IH fill the same members as VT and VH, so the decision code needs no separate path
    // for currents.
    static const std::vector<P> table = {
        {"IT", &SwitchModel::threshold, 0.0, R::kAny, "threshold current (A)"},
        {"IH", &SwitchModel::hysteresis, 0.0, R::kAny, "hysteresis current (A)"},
        {"RON", &SwitchModel::ron, 1.0, R::kPositive, "resistance when on (ohm)"},
        {"ROFF", &SwitchModel::roff, 0.0, R::kPositive, "resistance when off (ohm), 1/gmin by default"},
    };
    return table;
}

// Where the control stands against the band between the thresholds.
enum class Region { kBelow, kInside, kAbove };

Region Locate(const SwitchModel &model, double control) {
    // The absolute value keeps the lower edge below the upper one for either sign. With a
    // threshold of 1 and a hysteresis of -0.5 the band is 0.5 to 1.5; the edges count as inside,
    // so 1.5 is inside and 1.6 above.
    const double half_width = std::fabs(model.hysteresis);
    if (control > model.threshold + half_width) return Region::kAbove;
    if (control < model.threshold - half_width) return Region::kBelow;
    return Region::kInside;
}

// The state inside the band with negative hysteresis: kept if the control
// was inside already, else the opposite of the side it came from.
SwitchState EnteredBand(SwitchState accepted) {
    // Works from the accepted state, so repeated iterations at one point agree. With the band 0.5
    // to 1.5, a switch accepted as kOff that reaches 0.6 becomes kOnInBand, and once that is
    // accepted it stays so at 1.2.
    switch (accepted) {
    case SwitchState::kOn: return SwitchState::kOffInBand;
    case SwitchState::kOff: return SwitchState::kOnInBand;
    default: return accepted;
    }
}

SwitchState Decide(const SwitchModel &model, double control, SwitchPass pass, SwitchState accepted,
                   SwitchState iterate, bool initially_on) {
    const Region region = Locate(model, control);
    if (pass == SwitchPass::kInitial) {
        // The flag outranks the control: a switch marked on starts as kOnInBand even with its
        // control below the band, and one marked off starts as kOffInBand even above it.
        if (initially_on) return region == Region::kAbove ? SwitchState::kOn : SwitchState::kOnInBand;
        return region == Region::kBelow ? SwitchState::kOff : SwitchState::kOffInBand;
    }
    if (region == Region::kAbove) return SwitchState::kOn;
    if (region == Region::kBelow) return SwitchState::kOff;
    // Inside the band. Zero hysteresis takes the negative case, as ngspice.
    if (model.hysteresis <= 0) return EnteredBand(accepted);
    // ngspice keeps the S switch in the state of the latest iterate and
    // returns the W switch to that of the accepted point.
    if (pass == SwitchPass::kIteration && model.control == SwitchControl::kVoltage) return iterate;
    // Reached with positive hysteresis at a step start, and by the W switch in later iterations
    // too.
    return accepted;
}

} // namespace

SwitchModel::SwitchModel(SwitchControl kind) : control(kind) {
    // The numeric members have no initializers of their own, so the table's defaults are what
    // gives them values.
    ApplyParameterDefaults(this, SwitchModelParameters(kind));
}

const std::vector<ModelParameter<SwitchModel>> &SwitchModelParameters(SwitchControl control) {
    return control == SwitchControl::kVoltage ? VoltageTable() : CurrentTable();
}

ParameterReport SetSwitchModelParameters(SwitchModel *model, const NameValues &pairs) {
    // The table follows the model's control, so control must be set before the pairs are applied.
    return SetModelParameters(model, SwitchModelParameters(model->control), pairs);
}

bool SwitchIsOn(SwitchState state) { return state == SwitchState::kOn || state == SwitchState::kOnInBand; }

double SwitchConductance(const SwitchModel &model, bool on, double gmin) {
    if (on) return 1.0 / model.ron;
    // A roff of 0 stands for no value given, and the conductance then follows the gmin passed in;
    // 1e6 ohm gives 1e-6 S.
    return model.roff > 0 ? 1.0 / model.roff : gmin;
}

SwitchDecision DecideSwitch(const SwitchModel &model, double control, SwitchPass pass, SwitchState accepted,
                            SwitchState iterate, bool initially_on, double gmin) {
    SwitchDecision d;
    d.state = Decide(model, control, pass, accepted, iterate, initially_on);
    d.conductance = SwitchConductance(model, SwitchIsOn(d.state), gmin);
    // Compares states, not conductances, so going from kOn to kOnInBand counts as a change
    // although both conduct 1/RON.
    d.changed = pass == SwitchPass::kIteration && d.state != iterate;
    return d;
}

double SwitchStepLimit(const SwitchModel &model, SwitchState state, double control, double previous_control,
                       double last_step) {
    // The margin is added to the three quarters, so that the steps do not shrink without end as
    // the control nears the threshold.
    const double margin = model.control == SwitchControl::kVoltage ? 0.05 : 5e-5;
    const double change = control - previous_control;
    const bool negative = model.hysteresis < 0;
    double step = std::numeric_limits<double>::infinity();
    if (!SwitchIsOn(state)) {
        // Rising to where it turns on: inside a negative band, its top.
        const double level = state == SwitchState::kOffInBand && negative
                                 ? model.threshold - model.hysteresis
                                 : model.threshold + model.hysteresis;
        // The test ensures a positive change to divide by. With a level of 1 V and a control that
        // went from 0.2 to 0.6 V in 1 us, the limit is (0.4 * 0.75 + 0.05) / 0.4 = 0.875 us.
        if (control < level && change > 0) step = ((level - control) * 0.75 + margin) / change * last_step;
    } else {
        // The mirror case, falling to where it turns off: the bottom of a negative band if already
        // inside it, else the band's top, where entering from above turns it off.
        const double level = state == SwitchState::kOnInBand && negative ? model.threshold + model.hysteresis
                                                                         : model.threshold - model.hysteresis;
        // Numerator and change are both negative, so the step is positive: falling from 1.5 to 1.3
        // V in 1 us towards 0.5 V gives (-0.6 - 0.05) / -0.2 = 3.25 us.
        if (control > level && change < 0) step = ((level - control) * 0.75 - margin) / change * last_step;
    }
    return step;
}

} // namespace sim
