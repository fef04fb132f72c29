/*
 * Reads S and W lines, builds switches from them and runs each as a conductance whose on/off state
 * has memory. ReadSwitch turns the tokens into an Element and MakeSwitch joins that with its model
 * card. Connect and Bind then settle where the control is found in the solution vector, and must
 * run before the first Load. Load decides the state and stamps it, Accept files that state with
 * its time and control, and later Loads and StepLimit work from these records.
 */
#include "host/sim/elements/switch.h"

#include <limits>

#include "host/sim/elements/controlled.h"
#include "host/sim/elements/registry.h"
#include "host/sim/input/letter_case.h"

namespace sim {

namespace {
// Accepted points kept: the latest and the one before it give the control's
// rate; one more for the point a transient may take back.
constexpr std::size_t kAcceptedKept = 3;
} // namespace

Switch::Switch(const std::string &name, int line, std::string file, int n1, int n2, Control control,
               const SwitchModel &model, bool initially_on)
    : TwoTerminal(name, line, n1, n2), file_(std::move(file)), control_(std::move(control)), model_(model),
      initially_on_(initially_on) {}

// Only a W switch names a source. An S switch keeps control_branch_ at -1, which is how
// ControlValue tells the two apart.
void Switch::Connect(const Circuit &circuit) {
    if (!control_.source.empty()) control_branch_ = ControllingBranch(circuit, control_.source, *this, file_);
}

// The control nodes need the same translation as the switched pair: ground is -1 until here, and
// ControlValue uses the numbers directly as indices into x.
void Switch::Bind(const Pattern &p) {
    TwoTerminal::Bind(p);
    control_.positive = G(control_.positive, p.size()), control_.negative = G(control_.negative, p.size());
}

double Switch::ControlValue(const double *x) const {
    return control_branch_ >= 0 ? x[control_branch_] : x[control_.positive] - x[control_.negative];
}

// With points accepted at 1, 2 and 3 us, a load at 2.5 us drops the one at 3 us and starts from
// the state at 2 us. The oldest record left is never dropped, so there is still a state to start
// from.
bool Switch::Load(LoadContext &ctx) {
    // A transient that solves again from an earlier time has taken the
    // points from there on back.
    if (ctx.transient)
        while (accepted_.size() > 1 && accepted_.back().time >= ctx.time) accepted_.pop_back();
    const SwitchState accepted = accepted_.empty() ? SwitchState::kOff : accepted_.back().state;
    // Without an accepted point, iterations 0 and 1 are kInitial and 2 onwards kIteration. After
    // an accepted point, iteration 0 is kStepStart and 1 onwards kIteration.
    SwitchPass pass = SwitchPass::kIteration;
    if (!ctx.after_accepted && ctx.iteration <= 1)
        pass = SwitchPass::kInitial;
    else if (ctx.iteration == 0) pass = SwitchPass::kStepStart;
    const SwitchDecision d =
        DecideSwitch(model_, ControlValue(ctx.x), pass, accepted, iterate_, initially_on_, ctx.gmin);
    // The initial state is the instance's, not the control's: Newton goes on
    // to iterations that decide from the control.
    if (pass == SwitchPass::kInitial || d.changed || (pass == SwitchPass::kStepStart && d.state != accepted))
        ++ctx.unsettled;
    // Stored only after the decision, which needs the previous iterate's state. Accept later files
    // this state and time as those of the accepted point.
    iterate_ = d.state;
    load_time_ = ctx.time;
    const double g = d.conductance;
    // The current is g times the voltage with the state held fixed, so g is the whole derivative.
    // The last argument gives the size of the terms before they cancel: 5 V against 4.9 V counts
    // as 9.9 V, not 0.1 V.
    StampCurrent(ctx, g * Voltage(ctx.x), g, g * VoltageSize(ctx.x));
    return true;
}

// Uses the state the latest load or AdoptOperatingPoint left and decides nothing anew: a small
// signal does not move the switch.
bool Switch::LoadAc(AcContext &ctx) {
    StampAdmittance(ctx, SwitchConductance(model_, SwitchIsOn(iterate_), ctx.gmin));
    return true;
}

// Time and state come from the latest Load, so that load must have been made at the point being
// accepted. Only the control is computed from x here.
void Switch::Accept(const double *x) {
    accepted_.push_back({load_time_, iterate_, ControlValue(x)});
    if (accepted_.size() > kAcceptedKept) accepted_.erase(accepted_.begin());
}

// A rate needs two accepted points at different times. With fewer, or with two at the same time,
// the switch sets no limit; the negated test also turns away a step that is not a number.
double Switch::StepLimit() const {
    if (accepted_.size() < 2) return std::numeric_limits<double>::infinity();
    const Accepted &last = accepted_.back(), &before = accepted_[accepted_.size() - 2];
    const double step = last.time - before.time;
    if (!(step > 0)) return std::numeric_limits<double>::infinity();
    return SwitchStepLimit(model_, last.state, last.control, before.control, step);
}

// Takes over only the twin's iterate, which LoadAc reads. The accepted records stay as they are,
// and a device of another type changes nothing.
void Switch::AdoptOperatingPoint(const Device &dc_twin) {
    if (const auto *twin = dynamic_cast<const Switch *>(&dc_twin)) iterate_ = twin->iterate_;
}

// ---- reading and making ----------------------------------------------------

namespace {

// "S1 n+ n- nc+ nc- model [on|off]", "W1 n+ n- Vname model [on|off]"; ON is
// kept as a pair with no value.
void ReadSwitch(const ElementLine &t, Element &e) {
    const bool voltage = e.type == 'S';
    // Token 0 is the element's name. The two control nodes of an S line put the model at 5, the
    // single source name of a W line puts it at 4.
    const std::size_t model_at = voltage ? 5 : 4;
    const std::string usage =
        e.name + ": expected '" + e.name + " n+ n- " + (voltage ? "nc+ nc-" : "Vname") + " model [on|off]'";
    if (t.size() <= model_at) t.Fail(usage);
    e.nodes = {t[1], t[2]};
    if (voltage) e.nodes.insert(e.nodes.end(), {t[3], t[4]});
    else e.sources = {t[3]};
    e.model = t[model_at];
    // An S line has 6 tokens, or 7 with the state; an eighth is reported by name.
    if (t.size() > model_at + 2) t.Fail(usage + "; '" + t[model_at + 2] + "' is extra");
    if (t.size() == model_at + 2) {
        const std::string state = Lower(t[model_at + 1]);
        if (state != "on" && state != "off") t.Fail(usage + "; '" + t[model_at + 1] + "' is neither on nor off");
        // "off" leaves no trace, the same as leaving the state out. MakeSwitch takes a non-empty
        // params list as on, so any other parameter added here would turn the switch on.
        if (state == "on") e.params.emplace_back("ON", "");
    }
}

std::unique_ptr<Device> MakeSwitch(const Element &e, BuildContext &ctx) {
    const bool voltage = e.type == 'S';
    const SwitchControl kind = voltage ? SwitchControl::kVoltage : SwitchControl::kCurrent;
    const Model &card = ctx.FindModel(e, voltage ? "sw" : "csw");
    SwitchModel model(kind);
    const std::string card_name = ".model " + card.name;
    ctx.Check(e, card.line, card_name,
              SetSwitchModelParameters(&model, ctx.Numbers(e, card.line, card.params, card_name)),
              ParameterNames(SwitchModelParameters(kind)));
    const std::vector<int> n = ctx.Nodes(e);
    Switch::Control control;
    // The order is that of ReadSwitch: the switched pair first, then the control pair, which only
    // an S line has.
    if (voltage) control.positive = n[2], control.negative = n[3];
    else control.source = e.sources[0];
    return std::make_unique<Switch>(e.name, e.line, e.file.empty() ? ctx.netlist.file : e.file, n[0], n[1],
                                    control, model, !e.params.empty());
}

} // namespace

// A const object at namespace scope is local to its file by default; extern makes it visible to
// others. Both kinds share the reader and the maker, which branch on the type letter.
extern const ElementKind kVoltageSwitchKind{{'S', "S<name> n+ n- nc+ nc- model [on|off]", {4, 0, true}, ReadSwitch},
                                     MakeSwitch};
extern const ElementKind kCurrentSwitchKind{{'W', "W<name> n+ n- Vname model [on|off]", {2, 1, true}, ReadSwitch},
                                     MakeSwitch};

} // namespace sim
