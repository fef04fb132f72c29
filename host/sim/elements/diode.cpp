/*
 * Connects the junction law to the Newton solver and builds diodes from netlist lines. Each Load
 * picks the voltage to evaluate at, calls DiodeEvaluate and stamps the result as a tangent, with
 * the charge current and the series resistance beside it. Limit runs on a new iterate and leaves a
 * damped voltage for the Load that follows. The last evaluation stays in the device, where LoadAc
 * and Limit use it, so a Load or AdoptOperatingPoint has to come before them. ReadDiode and
 * MakeDiode handle the line and its model card.
 */
#include "host/sim/elements/diode.h"

#include <cmath>

#include "host/sim/elements/registry.h"
#include "host/sim/elements/semiconductor_card.h"
#include "host/sim/input/number_text.h"

namespace sim {

// Without an internal node the junction goes straight to the anode, and series_ holds a -1 node
// that must not be used; has_series_ guards each use. The temperature constants are computed here
// so that warnings() can be read right after construction.
Diode::Diode(const std::string &name, int line, int anode, int cathode, int internal, int charge,
             Settings settings, double circuit_celsius)
    : Device(name, line), junction_(internal >= 0 ? internal : anode, cathode), series_(anode, internal),
      has_series_(internal >= 0), charge_(charge), s_(std::move(settings)) {
    // An instance TEMP replaces the circuit's temperature and DTEMP with it: at 27 C, dtemp=10
    // gives 37, while temp=50 dtemp=10 gives 50.
    celsius_ = s_.has_temp ? s_.temp : circuit_celsius + s_.dtemp;
    t_ = DiodeAtTemperature(s_.model, s_.instance, celsius_, s_.reltol);
}

// Called by every Load, so it returns early while the temperature is exactly the same; a change
// recomputes all of t_, including the search for the breakdown knee.
void Diode::UseTemperature(double circuit_celsius) {
    const double celsius = s_.has_temp ? s_.temp : circuit_celsius + s_.dtemp;
    if (celsius == celsius_) return;
    celsius_ = celsius;
    t_ = DiodeAtTemperature(s_.model, s_.instance, celsius_, s_.reltol);
}

// Declare and Bind test the same flag, so that only positions that were declared are looked up.
void Diode::Declare(Pattern &p) const {
    junction_.Declare(p);
    if (has_series_) series_.Declare(p);
}

void Diode::Bind(const Pattern &p) {
    junction_.Bind(p);
    if (has_series_) series_.Bind(p);
}

bool Diode::Load(LoadContext &ctx) {
    UseTemperature(ctx.temperature);
    const double v = junction_.Voltage(ctx.x);
    // Where the junction is evaluated. An operating point with no history
    // starts as ngspice's does: at vcrit in its first iteration, at 0 V in
    // its first two for an OFF diode.
    const bool fresh = !ctx.after_accepted;
    // The limited voltage is used only if this iterate has exactly the junction voltage that Limit
    // saw. If the solver changed the iterate in between, the two differ and the junction is
    // evaluated at its own voltage.
    double vd = v;
    if (fresh && s_.off && ctx.iteration <= 1) vd = 0;
    else if (fresh && ctx.iteration == 0) vd = t_.vcrit;
    else if (limited_.set && limited_.from == v) vd = limited_.to;
    // Cleared whether used or not, so that a limit applies to one Load at most.
    limited_.set = false;
    // Evaluated away from its own voltage, the junction gives only a tangent's estimate, so the
    // iteration is counted as unsettled.
    if (vd != v) ++ctx.unsettled;

    j_ = DiodeEvaluate(vd, t_, ctx.gmin);
    vd_ = vd;
    if (!std::isfinite(j_.id) || !std::isfinite(j_.gd) || !std::isfinite(j_.q) || !std::isfinite(j_.c)) {
        ctx.problem = name() + ": the junction current at " + ExactText(vd) + " V is not finite";
        return false;
    }
    // Linearised at vd, the terms' rounding that of the voltages and of vd.
    const double dv = v - vd;
    // When the voltages differ, vd takes part in the subtraction for dv and adds its own rounding.
    const double size = junction_.VoltageSize(ctx.x) + (vd != v ? std::fabs(vd) : 0.0);
    // The current is read off the tangent at v: evaluated at 0.7 V for an iterate at 0.9 V, it is
    // id + 0.2 gd.
    junction_.StampCurrent(ctx, j_.id + j_.gd * dv, j_.gd, std::fabs(j_.id) + j_.gd * size);
    if (charge_ >= 0) {
        const double q = j_.q + j_.c * dv;
        // The charge is stored even when alpha is 0 and no charge current is stamped. It follows
        // the same tangent as the current.
        ctx.state[charge_] = q;
        ctx.state_info[charge_].MarkReactive();
        if (ctx.alpha != 0.0) {
            const double hat = ctx.state_hat[charge_];
            junction_.StampCurrent(ctx, ctx.alpha * (q - hat), ctx.alpha * j_.c,
                                   ctx.alpha * (std::fabs(j_.q) + std::fabs(j_.c) * size + std::fabs(hat)));
        }
    }
    if (has_series_) {
        // MakeDiode creates the internal node only for a positive RS, which is what keeps this
        // division from meeting the 0 that stands for no resistance.
        const double g = 1.0 / t_.rs;
        series_.StampCurrent(ctx, g * series_.Voltage(ctx.x), g, g * series_.VoltageSize(ctx.x));
    }
    return true;
}

bool Diode::LoadAc(AcContext &ctx) {
    // Linearised at the stored evaluation j_; the temperature is not looked at again here.
    junction_.StampAdmittance(ctx, std::complex<double>(j_.gd, ctx.omega * j_.c));
    if (has_series_) series_.StampAdmittance(ctx, 1.0 / t_.rs);
    return true;
}

// Limits against vd_, where the junction was last evaluated, and not against the old iterate. The
// new iterate is left unchanged; the damped value goes into limited_ with the voltage it belongs
// to.
bool Diode::Limit(const double * /*x_old*/, double *x_new) {
    const double v = junction_.Voltage(x_new);
    const LimitedVoltage l = LimitDiodeVoltage(v, vd_, t_);
    limited_ = {l.limited, v, l.v};
    return l.limited;
}

void Diode::InitialState(double *x, double *state) const {
    if (charge_ < 0) return;
    // The IC takes the place of the node voltages for the charge only; x is not changed.
    state[charge_] = DiodeEvaluate(s_.has_ic ? s_.ic : junction_.Voltage(x), t_, s_.gmin).q;
}

// Takes over the temperature constants along with the evaluation, since the two belong together.
// Nodes, charge state and settings remain this device's own, and a device of another type is
// ignored.
void Diode::AdoptOperatingPoint(const Device &dc_twin) {
    const auto *twin = dynamic_cast<const Diode *>(&dc_twin);
    if (!twin) return;
    celsius_ = twin->celsius_;
    t_ = twin->t_;
    j_ = twin->j_;
    vd_ = twin->vd_;
}

// ---- reading and making ----------------------------------------------------

namespace {

// The same argument list stands in kDiodeKind below; the two have to be changed together.
const char *const kDiodeUsage = "anode cathode model [area] [off] [area=a] [m=count] [ic=v] [temp=t] [dtemp=dt]";

void ReadDiode(const ElementLine &t, Element &e) {
    const std::string usage = e.name + ": expected '" + e.name + " " + kDiodeUsage + "'";
    if (t.size() < 4) t.Fail(usage);
    e.nodes = {t[1], t[2]};
    e.model = t[3];
    ReadInstanceParameters(t, e, 4, usage,
                           {true, {"area", "m", "temp", "dtemp"}, {"IC"}, {"pj", "w", "l", "lm", "lp", "wm", "wp"}});
}

std::unique_ptr<Device> MakeDiode(const Element &e, BuildContext &ctx) {
    const Model &card = ctx.FindModel(e, "d");
    const std::string card_name = ".model " + card.name;
    Diode::Settings s;
    s.model.tnom = ctx.netlist.options.tnom; // unless the card gives TNOM
    TextPairs pairs;
    // ngspice's level-1 diode; its other levels add geometry.
    const double level = CardLevel(e, ctx, card, 1, &pairs);
    if (level != 1) ctx.FailAt(e, card.line, card_name + ": LEVEL=" + ExactText(level) + " is not supported (1 only)");
    const CardRules rules{[](const std::string &name) {
                              for (const auto &p : DiodeModelParameters())
                                  if (ParameterNameMatches(p.names, name)) return true;
                              return false;
                          },
                          [](const std::string &) { return false; }, IsUnmodelledDiodeParameter};
    const CardSplit split = SplitCard(e, ctx, card, pairs, rules);
    ctx.Check(e, card.line, card_name, SetDiodeModelParameters(&s.model, split.model),
              "LEVEL " + ParameterNames(DiodeModelParameters()));

    NameValues scale;
    const InstanceConditions conditions = TakeInstanceParameters(e, ctx, card, {}, &scale);
    // An AREA that is not given is left for DiodeAtTemperature to take from the model.
    ctx.Check(e, e.line, e.name, SetDiodeInstanceParameters(&s.instance, scale), "AREA M");
    s.off = conditions.off;
    s.has_ic = !conditions.initial.empty(), s.ic = conditions.Initial("IC");
    s.has_temp = conditions.has_temp, s.temp = conditions.temp, s.dtemp = conditions.dtemp;
    s.reltol = ctx.netlist.options.reltol;
    s.gmin = ctx.netlist.options.gmin;

    const std::vector<int> n = ctx.Nodes(e);
    const UnknownInfo internal_node{"v(" + e.name + "#internal)", Quantity::Voltage, Quantity::Current, true, ""};
    // Both -1 values are marks the constructor and Load test for. No RS saves an unknown, and with
    // neither TT nor CJO there is no charge to keep.
    const int internal = s.model.rs > 0 ? ctx.builder.NewUnknown(internal_node) : -1;
    const int charge =
        s.model.tt > 0 || s.model.cjo > 0 ? ctx.builder.NewState(Quantity::Charge, "charge of " + e.name) : -1;
    const double circuit_celsius = ctx.circuit.temperature();
    // The settings are moved from here, so anything that needs s must come earlier, as the two
    // tests of s.model above do.
    auto diode = std::make_unique<Diode>(e.name, e.line, n[0], n[1], internal, charge, std::move(s), circuit_celsius);
    for (const std::string &warning : diode->warnings()) ctx.Warn(e, card.line, card_name + ": " + warning);
    return diode;
}

} // namespace

// A const at namespace scope has internal linkage by default; extern makes this one visible to
// other source files.
extern const ElementKind kDiodeKind{
    {'D',
     "D<name> anode cathode model [area] [off] [area=a] [m=count] [ic=v] [temp=t] [dtemp=dt]",
     {2, 0, true},
     ReadDiode},
    MakeDiode};

} // namespace sim
