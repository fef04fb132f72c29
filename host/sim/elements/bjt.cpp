/*
 * Stamps a bipolar transistor with junction, transport, resistance and charge terms into the
 * Newton and AC matrices, and builds it from its netlist line and .model card. ReadBjt fills an
 * Element and MakeBjt turns that into a Bjt with its internal nodes and charge states. Load then
 * evaluates the model at the junction voltages and keeps the result in p_ and the voltages in at_.
 * LoadAc, Limit and Accept work from that kept evaluation, so a Load or AdoptOperatingPoint has to
 * come before them. Limit passes its shortened step to the next Load through limited_.
 */
#include "host/sim/elements/bjt.h"

#include <cmath>

#include "host/sim/elements/registry.h"
#include "host/sim/elements/semiconductor_card.h"
#include "host/sim/input/number_text.h"

namespace sim {

namespace {


// Lets Load stop with a message when a current, conductance, charge or the delayed value has
// become NaN or infinite, before it is stamped or filed in the history.
bool Finite(const BjtPoint &p) {
    const double values[] = {p.ibe, p.gpi, p.ibc, p.gmu, p.it, p.gm, p.go, p.gx, p.dgx_dvbe, p.dgx_dvbc,
                             p.isub, p.gsub, p.qbe.q, p.qbe.c, p.qbc.q, p.qbc.c, p.qbx.q, p.qbx.c,
                             p.qsub.q, p.qsub.c, p.dqbe_dvbc, p.delayed};
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

} // namespace

// A resistance exists just where the internal node's number differs from its terminal's; MakeBjt
// passes equal numbers when the model has none.
Bjt::Bjt(const std::string &name, int line, const std::array<int, kNodes> &nodes,
         const std::array<int, kCharges> &charges, Settings settings, double circuit_celsius)
    : Device(name, line), block_(std::vector<int>(nodes.begin(), nodes.end())), has_rb_(nodes[kBi] != nodes[kB]),
      has_rc_(nodes[kCi] != nodes[kC]), has_re_(nodes[kEi] != nodes[kE]), charges_(charges),
      s_(std::move(settings)) {
    celsius_ = s_.conditions.Celsius(circuit_celsius);
    t_ = BjtAtTemperature(s_.model, s_.instance, celsius_);
    // Needs t_ from the line above. Bias, Load and LoadAc must all use this same node as the far
    // end of the substrate junction.
    substrate_junction_ = t_.subs > 0 ? kCi : kBi;
}

// Load calls this on each iteration, so t_ is derived again only when the temperature has changed;
// celsius_ and t_ must therefore be set together.
void Bjt::UseTemperature(double circuit_celsius) {
    const double celsius = s_.conditions.Celsius(circuit_celsius);
    if (celsius == celsius_) return;
    celsius_ = celsius;
    t_ = BjtAtTemperature(s_.model, s_.instance, celsius_);
}

// Gives the junction voltages in the device's own frame, where forward bias is positive for either
// polarity. A pnp with its base at 4.3 V and its emitter at 5 V has vbe = -1 * (4.3 - 5) = 0.7 V.
BjtBias Bjt::Bias(const double *x) const {
    const double pol = s_.model.polarity;
    BjtBias b;
    b.vbe = pol * block_.Voltage(x, kBi, kEi);
    b.vbc = pol * block_.Voltage(x, kBi, kCi);
    b.vbx = pol * block_.Voltage(x, kB, kCi);
    b.vsub = pol * t_.subs * block_.Voltage(x, kS, substrate_junction_);
    return b;
}

// Evaluates the model at voltages that may differ from the solution's, then stamps it as a
// straight line through that point, with the distance as each term's offset. A false return leaves
// the reason in ctx.problem.
bool Bjt::Load(LoadContext &ctx) {
    UseTemperature(ctx.temperature);
    const BjtBias raw = Bias(ctx.x);
    // Where the junctions are evaluated. An operating point with no history
    // starts as ngspice's does: at vcrit, or at 0 V for an OFF transistor.
    const bool fresh = !ctx.after_accepted;
    BjtBias at = raw;
    const bool off = s_.conditions.off;
    const bool start = fresh && (off ? ctx.iteration <= 1 : ctx.iteration == 0);
    // The limited voltages stand in only when the solution is exactly the one Limit saw; if it was
    // altered since, they no longer apply. vbx is never limited and so follows the solution.
    if (start) at = BjtBias{off ? 0.0 : t_.vcrit, 0, 0, 0};
    else if (limited_.set && limited_.from.vbe == raw.vbe && limited_.from.vbc == raw.vbc &&
             limited_.from.vsub == raw.vsub)
        at = limited_.to, at.vbx = raw.vbx;
    // A limit serves one load at most; the next one needs a new call of Limit.
    limited_.set = false;
    if (at.vbe != raw.vbe || at.vbc != raw.vbc || at.vsub != raw.vsub || at.vbx != raw.vbx) ++ctx.unsettled;

    // The excess phase's history: the accepted points before this time (a
    // step redone after a corner has its later points taken back).
    ExcessPhaseStep excess;
    // At alpha = 0, where the charge terms vanish too, the transport current is taken without
    // delay.
    const bool delay = ctx.alpha != 0 && t_.excess_phase != 0;
    if (delay) {
        // Before gives a count, so the latest earlier point is at newest - 1.
        const std::size_t newest = delayed_.Before(ctx.time);
        if (newest == 0) {
            ctx.problem = name() + ": no accepted point before t = " + ExactText(ctx.time) + " for the excess phase";
            return false;
        }
        const auto &previous = delayed_[newest - 1];
        // With one earlier point it serves as both, and the ratio is 1. With points at 1 ns and 3
        // ns and a load at 4 ns, step is 1 ns and step_ratio is 1 / 2 = 0.5.
        const auto &before = newest > 1 ? delayed_[newest - 2] : previous;
        excess.step = ctx.time - previous.time;
        excess.step_ratio = newest > 1 ? excess.step / (previous.time - before.time) : 1;
        excess.previous = previous.value;
        excess.before = before.value;
    }
    p_ = BjtEvaluate(at, t_, ctx.gmin, delay ? &excess : nullptr);
    at_ = at;
    // Accept files p_.delayed under this time.
    load_time_ = ctx.time;
    if (!Finite(p_)) {
        ctx.problem = name() + ": its currents at vbe = " + ExactText(at.vbe) + " V, vbc = " + ExactText(at.vbc) +
                      " V are not finite";
        return false;
    }

    // Circuit-frame currents are pol times the device's; each term's offset
    // is how far its voltage lies from where the device was evaluated.
    const double pol = s_.model.polarity, m = s_.instance.m;
    // Back in the circuit's frame: a pnp with raw.vbe = 0.9 evaluated at 0.7 has dvbe = -0.2. The
    // conductances below carry no pol, because the signs of current and voltage cancel in the
    // derivative.
    const double dvbe = pol * (raw.vbe - at.vbe), dvbc = pol * (raw.vbc - at.vbc);
    const double sub_sign = pol * t_.subs, dvsub = sub_sign * (raw.vsub - at.vsub), dvbx = pol * (raw.vbx - at.vbx);
    block_.Current(ctx, kBi, kEi, pol * m * p_.ibe, {{kBi, kEi, m * p_.gpi, dvbe}});
    block_.Current(ctx, kBi, kCi, pol * m * p_.ibc, {{kBi, kCi, m * p_.gmu, dvbc}});
    // go acts on vce = vbe - vbc, so the current changes by gm + go with vbe and by -go with vbc.
    // With gm = 0.04 and go = 0.001 the two slopes are 0.041 and -0.001.
    block_.Current(ctx, kCi, kEi, pol * m * p_.it,
                   {{kBi, kEi, m * (p_.gm + p_.go), dvbe}, {kBi, kCi, -m * p_.go, dvbc}});
    block_.Current(ctx, kS, substrate_junction_, sub_sign * m * p_.isub,
                   {{kS, substrate_junction_, m * p_.gsub, dvsub}});
    if (has_rb_) {
        // The base resistance follows qb or the base current: its current's
        // change with the junction voltages.
        const double vrb = block_.Voltage(ctx.x, kB, kBi);
        // vrb is already in the circuit's frame, so the current takes no pol. The slopes of gx are
        // by device voltages and do need it.
        block_.Current(ctx, kB, kBi, m * p_.gx * vrb,
                       {{kB, kBi, m * p_.gx}, {kBi, kEi, pol * m * vrb * p_.dgx_dvbe, dvbe},
                        {kBi, kCi, pol * m * vrb * p_.dgx_dvbc, dvbc}});
    }
    if (has_rc_) block_.Conductance(ctx, kC, kCi, m * t_.gc);
    if (has_re_) block_.Conductance(ctx, kE, kEi, m * t_.ge);

    const double a = ctx.alpha;
    // The charge is carried along its slope from the evaluation point to the solution; pol * dvbe
    // is the device-frame distance again. For 0.70 V evaluated and 0.75 V solved, qbe.c * 0.05 is
    // added. This charge also depends on vbc, hence the second slope.
    StampCharge(ctx, charges_[kQbe], kBi, kEi, pol, p_.qbe.q + p_.qbe.c * pol * dvbe + p_.dqbe_dvbc * pol * dvbc,
                {{kBi, kEi, a * m * p_.qbe.c, dvbe}, {kBi, kCi, a * m * p_.dqbe_dvbc, dvbc}});
    StampCharge(ctx, charges_[kQbc], kBi, kCi, pol, p_.qbc.q + p_.qbc.c * pol * dvbc,
                {{kBi, kCi, a * m * p_.qbc.c, dvbc}});
    StampCharge(ctx, charges_[kQbx], kB, kCi, pol, p_.qbx.q + p_.qbx.c * pol * dvbx,
                {{kB, kCi, a * m * p_.qbx.c, dvbx}});
    StampCharge(ctx, charges_[kQsub], kS, substrate_junction_, sub_sign, p_.qsub.q + p_.qsub.c * sub_sign * dvsub,
                {{kS, substrate_junction_, a * m * p_.qsub.c, dvsub}});
    return true;
}

// A state of -1 marks a charge the model does not have, and nothing is stamped. The charge q
// arrives for one copy, but the terms must already include m.
void Bjt::StampCharge(LoadContext &ctx, int state, int a, int b, double sign, double q,
                      std::initializer_list<NodeBlock::Term> terms) const {
    // The state is the charge of all m copies.
    if (state >= 0) block_.ChargeCurrent(ctx, state, a, b, sign, s_.instance.m * q, terms);
}

// Linearises around p_ and t_ as they stand and evaluates nothing itself. Polarity does not
// appear, since it cancels between current and voltage.
bool Bjt::LoadAc(AcContext &ctx) {
    const double m = s_.instance.m, w = ctx.omega;
    const std::complex<double> j(0, 1);
    // Excess phase turns the transconductance by omega times the delay.
    const std::complex<double> forward = (p_.gm + p_.go) * std::exp(-j * (w * t_.excess_phase));
    block_.Admittance(ctx, kBi, kEi, kBi, kEi, m * (p_.gpi + j * w * p_.qbe.c));
    block_.Admittance(ctx, kBi, kEi, kBi, kCi, m * j * w * p_.dqbe_dvbc);
    block_.Admittance(ctx, kBi, kCi, kBi, kCi, m * (p_.gmu + j * w * p_.qbc.c));
    // Only the control by vbe is turned by the delay; the -go part by vbc stays real. A delay of
    // 0.1 rad turns it back by about 5.7 degrees.
    block_.Admittance(ctx, kCi, kEi, kBi, kEi, m * forward);
    block_.Admittance(ctx, kCi, kEi, kBi, kCi, -m * p_.go);
    block_.Admittance(ctx, kB, kCi, kB, kCi, m * j * w * p_.qbx.c);
    block_.Admittance(ctx, kS, substrate_junction_, kS, substrate_junction_, m * (p_.gsub + j * w * p_.qsub.c));
    // As ngspice: the base resistance at its operating-point value.
    if (has_rb_) block_.Admittance(ctx, kB, kBi, kB, kBi, m * p_.gx);
    if (has_rc_) block_.Admittance(ctx, kC, kCi, kC, kCi, m * t_.gc);
    if (has_re_) block_.Admittance(ctx, kE, kEi, kE, kEi, m * t_.ge);
    return true;
}

// Steps are measured from at_, where the device was last evaluated, and not from the old solution,
// which may lie beyond an earlier limit. x_new stays unchanged; only the next Load sees the
// shorter step.
bool Bjt::Limit(const double * /*x_old*/, double *x_new) {
    const BjtBias raw = Bias(x_new);
    const LimitedVoltage be = LimitJunctionVoltage(raw.vbe, at_.vbe, t_.vt, t_.vcrit);
    const LimitedVoltage bc = LimitJunctionVoltage(raw.vbc, at_.vbc, t_.vt, t_.vcrit);
    // Without ISS the substrate junction carries gmin alone: nothing to
    // limit (ngspice limits it above 50 V, where a lateral pnp's substrate
    // on ground then creeps towards a base at -100 V by 0.3 V an iteration).
    const LimitedVoltage sub = t_.iss > 0 ? LimitJunctionVoltage(raw.vsub, at_.vsub, t_.vt, t_.sub_vcrit)
                                          : LimitedVoltage{raw.vsub, false};
    limited_.set = be.limited || bc.limited || sub.limited;
    // Kept exactly, as Load compares these values for equality.
    limited_.from = raw;
    limited_.to = BjtBias{be.v, bc.v, raw.vbx, sub.v};
    return limited_.set;
}

void Bjt::InitialState(double *x, double *state) const {
    BjtBias bias = Bias(x);
    const InstanceConditions &c = s_.conditions;
    if (!c.initial.empty()) {
        // For ICVBE = 0.7 and ICVCE = 5, vbc is -4.3 V. The external vbx gets the same value, as
        // if the base resistance had no drop.
        const double vbc = c.Initial("ICVBE") - c.Initial("ICVCE");
        bias = BjtBias{c.Initial("ICVBE"), vbc, vbc, 0};
    }
    const BjtPoint p = BjtEvaluate(bias, t_, 0.0, nullptr);
    const double m = s_.instance.m;
    // Must stay in the order in which MakeBjt lists the charge states; the factor m matches what
    // StampCharge stores.
    const double q[kCharges] = {p.qbe.q, p.qbc.q, p.qbx.q, p.qsub.q};
    for (int k = 0; k < kCharges; ++k)
        if (charges_[k] >= 0) state[charges_[k]] = m * q[k];
}

void Bjt::Accept(const double * /*x*/) {
    // The last load was at the accepted point.
    delayed_.Accept(load_time_, p_.delayed);
}

// Lets LoadAc run on the twin's operating point without a load here. The temperature comes along
// with t_, or UseTemperature would compare against the wrong one. A device of another type changes
// nothing.
void Bjt::AdoptOperatingPoint(const Device &dc_twin) {
    const auto *twin = dynamic_cast<const Bjt *>(&dc_twin);
    if (!twin) return;
    celsius_ = twin->celsius_;
    t_ = twin->t_;
    p_ = twin->p_;
    at_ = twin->at_;
}

// ---- reading and making ----------------------------------------------------

namespace {

const char *const kBjtUsage = "collector base emitter [substrate] model [area] [off] [area=a] [areab=a] "
                              "[areac=a] [m=count] [ic=vbe,vce] [temp=t] [dtemp=dt]";

// The substrate is a node when the token after the emitter names no .model
// (and a model follows it).
void ReadBjt(const ElementLine &t, Element &e) {
    const std::string usage = e.name + ": expected '" + e.name + " " + kBjtUsage + "'";
    if (t.size() < 5) t.Fail(usage);
    e.nodes = {t[1], t[2], t[3]};
    std::size_t i = 4;
    // In "Q1 c b e s mod" the token s names no model and becomes the substrate. In "Q1 c b e mod
    // 2" mod is a model, so 2 is left for the instance parameters. With five tokens the last is
    // taken as the model.
    if (t.size() > 5 && !t.NamesModel(t[4])) e.nodes.push_back(t[i++]);
    e.model = t[i++];
    ReadInstanceParameters(t, e, i, usage,
                           {true, {"area", "areab", "areac", "m", "temp", "dtemp", "icvbe", "icvce"}, {"ICVBE", "ICVCE"}});
}

std::unique_ptr<Device> MakeBjt(const Element &e, BuildContext &ctx) {
    const Model &card = FindCardOfType(e, ctx, {"npn", "pnp"});
    const std::string card_name = ".model " + card.name;
    Bjt::Settings s;
    s.model.polarity = card.type == "pnp" ? -1 : 1;
    TextPairs pairs;
    const double level = CardLevel(e, ctx, card, 1, &pairs);
    if (level != 1)
        ctx.FailAt(e, card.line, card_name + ": LEVEL=" + ExactText(level) + " is not supported (1, Gummel-Poon, only)");
    const CardRules rules = RulesOf(BjtModelParameters(), BjtInstanceParameters(), IsUnmodelledBjtParameter);
    const CardSplit split = SplitCard(e, ctx, card, pairs, rules);
    ctx.Check(e, card.line, card_name, SetBjtModelParameters(&s.model, split.model),
              "LEVEL " + ParameterNames(BjtModelParameters()));

    NameValues scale;
    s.conditions = TakeInstanceParameters(e, ctx, card, split.instance, &scale);
    ctx.Check(e, e.line, e.name, SetBjtInstanceParameters(&s.instance, scale), "AREA AREAB AREAC M");

    const std::vector<int> n = ctx.Nodes(e);
    // Internal nodes start as their terminals and get unknowns of their own only for a positive
    // resistance below, so no zero resistance is turned into a conductance stamp.
    std::array<int, Bjt::kNodes> nodes{n[0], n[1], n[2], n.size() > 3 ? n[3] : -1, n[0], n[1], n[2]};
    auto internal = [&](const char *which) {
        return ctx.builder.NewUnknown(
            {"v(" + e.name + "#" + which + ")", Quantity::Voltage, Quantity::Current, true, ""});
    };
    if (s.model.rc > 0) nodes[Bjt::kCi] = internal("collector");
    if (s.model.rb > 0) nodes[Bjt::kBi] = internal("base");
    if (s.model.re > 0) nodes[Bjt::kEi] = internal("emitter");
    auto charge = [&](bool present, const char *which) {
        return present ? ctx.builder.NewState(Quantity::Charge, std::string(which) + " charge of " + e.name) : -1;
    };
    const BjtModel &mo = s.model;
    // A transit time alone is enough to need a junction's charge state. xcjc splits cjc between
    // internal and external base: cjc = 2 pF with xcjc = 0.75 gives 1.5 pF and 0.5 pF, so both
    // states are made.
    const std::array<int, Bjt::kCharges> charges{charge(mo.cje > 0 || mo.tf > 0, "base-emitter"),
                                                 charge(mo.cjc * mo.xcjc > 0 || mo.tr > 0, "base-collector"),
                                                 charge(mo.cjc * (1 - mo.xcjc) > 0, "external base-collector"),
                                                 charge(mo.cjs > 0, "substrate")};
    // Moves s away, so mo, which refers into it, must not be read after this.
    auto bjt = std::make_unique<Bjt>(e.name, e.line, nodes, charges, std::move(s), ctx.circuit.temperature());
    for (const std::string &warning : bjt->warnings()) ctx.Warn(e, card.line, card_name + ": " + warning);
    return bjt;
}

} // namespace

extern const ElementKind kBjtKind{
    {'Q',
     "Q<name> collector base emitter [substrate] model [area] [off] [area=a] [areab=a] [areac=a] [m=count] "
     "[ic=vbe,vce] [temp=t] [dtemp=dt]",
     {3, 0, true, 1},
     ReadBjt},
    MakeBjt};

} // namespace sim
