/*
 * Puts a MOS transistor into the circuit's equations for operating point, transient and AC
 * analysis, and builds it from its netlist line and model card. Load evaluates the device in its
 * own frame, where a PMOS has its voltages negated, and enters the linearised currents and
 * charges. Limit damps the next bias but leaves the unknowns alone; the following Load picks the
 * damped bias up. Accept records the point from which the gate charges of the next step are
 * counted. LoadAc works from the point that the last Load or AdoptOperatingPoint left behind.
 */
#include "host/sim/elements/mosfet.h"

#include <cmath>

#include "host/sim/elements/registry.h"
#include "host/sim/elements/semiconductor_card.h"
#include "host/sim/input/number_text.h"

namespace sim {

namespace {

// Load asks this before it enters anything, so a value that is not finite stops the load instead
// of spreading through the solution.
bool Finite(const MosPoint &p) {
    const Channel &c = p.channel;
    const double values[] = {c.id, c.gm, c.gds, c.gmbs, c.von, c.vdsat, p.bd.i, p.bd.g, p.bs.i, p.bs.g,
                             p.qbd.q, p.qbd.c, p.qbs.q, p.qbs.c, p.meyer.gs, p.meyer.gd, p.meyer.gb};
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

} // namespace

Mosfet::Mosfet(const std::string &name, int line, const std::array<int, kNodes> &nodes,
               const std::array<int, kCharges> &charges, Settings settings, double circuit_celsius)
    : Device(name, line), block_(std::vector<int>(nodes.begin(), nodes.end())), has_rd_(nodes[kDi] != nodes[kD]),
      has_rs_(nodes[kSi] != nodes[kS]), charges_(charges), s_(std::move(settings)) {
    const InstanceConditions &c = s_.conditions;
    // MosBias takes vgs first, whereas ic= on the element line lists vds first; the names keep the
    // two orders apart.
    ic_ = MosBias{c.Initial("ICVGS"), c.Initial("ICVDS"), c.Initial("ICVBS")};
    // Initial conditions that are all zero count as none, and a fresh start then uses the
    // threshold voltage instead.
    has_ic_ = ic_.vgs != 0 || ic_.vds != 0 || ic_.vbs != 0;
    celsius_ = c.Celsius(circuit_celsius);
    t_ = MosAtTemperature(s_.model, s_.instance, celsius_);
}

void Mosfet::UseTemperature(double circuit_celsius) {
    const double celsius = s_.conditions.Celsius(circuit_celsius);
    // The temperature values depend only on the settings and this temperature, so they are
    // computed again only when it changes.
    if (celsius == celsius_) return;
    celsius_ = celsius;
    t_ = MosAtTemperature(s_.model, s_.instance, celsius_);
}

MosBias Mosfet::Bias(const double *x) const {
    const double pol = s_.model.polarity;
    // The voltages are those at the internal drain and source, behind the series resistances. A
    // PMOS with its gate at 0 V and source at 5 V gets vgs = -1 * -5 = 5 V.
    return {pol * block_.Voltage(x, kG, kSi), pol * block_.Voltage(x, kDi, kSi), pol * block_.Voltage(x, kB, kSi)};
}

Mosfet::Gate Mosfet::OperatingPointGate() const {
    return {2 * p_.meyer.gs + t_.cgs_overlap, 2 * p_.meyer.gd + t_.cgd_overlap, 2 * p_.meyer.gb + t_.cgb_overlap};
}

bool Mosfet::Load(LoadContext &ctx) {
    UseTemperature(ctx.temperature);
    const MosBias raw = Bias(ctx.x);
    // An operating point with no history starts as ngspice's does: at the
    // initial conditions, else just on with the bulk reverse biased; an OFF
    // transistor at 0 V.
    const bool fresh = !ctx.after_accepted;
    MosBias at = raw;
    // OFF takes precedence over the initial conditions and holds for iterations 0 and 1, the other
    // starting points for iteration 0 alone. Later the damped bias replaces the raw one only if
    // the voltages are exactly those Limit saw, so a damping made for other unknowns is not
    // applied.
    if (fresh && s_.conditions.off && ctx.iteration <= 1) at = MosBias{};
    else if (fresh && ctx.iteration == 0) at = has_ic_ ? ic_ : MosBias{t_.vto, 0, -1};
    else if (limited_.set && limited_.from.vgs == raw.vgs && limited_.from.vds == raw.vds &&
             limited_.from.vbs == raw.vbs)
        at = limited_.to;
    limited_.set = false;
    // The device is then evaluated away from the solution's voltages, which the iteration must
    // know before it counts as converged.
    if (at.vgs != raw.vgs || at.vds != raw.vds || at.vbs != raw.vbs) ++ctx.unsettled;

    // The point, its bias and its time are kept: Limit damps against them, LoadAc reads the
    // conductances and Accept files them.
    p_ = MosEvaluate(at, t_, ctx.gmin);
    at_ = at;
    load_time_ = ctx.time;
    if (!Finite(p_)) {
        ctx.problem = name() + ": its currents at vgs = " + ExactText(at.vgs) + " V, vds = " + ExactText(at.vds) +
                      " V, vbs = " + ExactText(at.vbs) + " V are not finite";
        return false;
    }

    // Circuit-frame currents are pol times the device's; each term's offset
    // is how far its voltage lies from where the device was evaluated.
    const double pol = s_.model.polarity;
    // The conductances below carry no polarity, because it would enter twice: pol (id + gm (raw -
    // at)) is pol id + gm dgs. For a PMOS with raw vgs 3 V evaluated at 2 V, dgs is -1 V.
    const double dgs = pol * (raw.vgs - at.vgs), dds = pol * (raw.vds - at.vds), dbs = pol * (raw.vbs - at.vbs);
    const double dgd = dgs - dds, dbd = dbs - dds, dgb = dgs - dbs;
    const Channel &c = p_.channel;
    if (!p_.reverse)
        block_.Current(ctx, kDi, kSi, pol * c.id,
                       {{kG, kSi, c.gm, dgs}, {kDi, kSi, c.gds, dds}, {kB, kSi, c.gmbs, dbs}});
    else // drain and source swapped: the current flows from source' to drain'
        block_.Current(ctx, kDi, kSi, -pol * c.id,
                       {{kG, kDi, -c.gm, dgd}, {kSi, kDi, -c.gds, -dds}, {kB, kDi, -c.gmbs, dbd}});
    block_.Current(ctx, kB, kDi, pol * p_.bd.i, {{kB, kDi, p_.bd.g, dbd}});
    block_.Current(ctx, kB, kSi, pol * p_.bs.i, {{kB, kSi, p_.bs.g, dbs}});
    if (has_rd_) block_.Conductance(ctx, kD, kDi, t_.gd);
    if (has_rs_) block_.Conductance(ctx, kS, kSi, t_.gs);

    // Alpha is zero at an operating point. In a step, alpha times a capacitance is the conductance
    // that the charge's rate adds.
    const double a = ctx.alpha;
    // A negative index means the transistor has no such charge. The charge passed on is extended
    // along its capacitance from the evaluated bias to the raw one.
    if (charges_[kQbd] >= 0)
        block_.ChargeCurrent(ctx, charges_[kQbd], kB, kDi, pol, p_.qbd.q + p_.qbd.c * (raw.vbd() - at.vbd()),
                             {{kB, kDi, a * p_.qbd.c, dbd}});
    if (charges_[kQbs] >= 0)
        block_.ChargeCurrent(ctx, charges_[kQbs], kB, kSi, pol, p_.qbs.q + p_.qbs.c * (raw.vbs - at.vbs),
                             {{kB, kSi, a * p_.qbs.c, dbs}});

    // Meyer: at an operating point the charge is the voltage times twice
    // the present half capacitance (and the overlap); in a step it moves
    // from the last accepted point's by the mean capacitance.
    Gate cap = OperatingPointGate();
    qgs_ = at.vgs * cap.cgs, qgd_ = at.vgd() * cap.cgd, qgb_ = at.vgb() * cap.cgb;
    if (a != 0) {
        // The start is the newest accepted point before this time, so repeated loads of one step
        // all count from the same charge.
        const std::size_t newest = accepted_.Before(ctx.time);
        if (newest == 0) {
            ctx.problem = name() + ": no accepted point before t = " + ExactText(ctx.time) + " for its gate charges";
            return false;
        }
        const Accepted &last = accepted_[newest - 1].value;
        // Each point stores half its capacitance, so the sum is the mean: halves of 1 fF now and 3
        // fF before give 4 fF, midway between 2 and 6 fF.
        cap = {p_.meyer.gs + last.halves.gs + t_.cgs_overlap, p_.meyer.gd + last.halves.gd + t_.cgd_overlap,
               p_.meyer.gb + last.halves.gb + t_.cgb_overlap};
        qgs_ = (at.vgs - last.bias.vgs) * cap.cgs + last.qgs;
        qgd_ = (at.vgd() - last.bias.vgd()) * cap.cgd + last.qgd;
        qgb_ = (at.vgb() - last.bias.vgb()) * cap.cgb + last.qgb;
    }
    if (charges_[kQgs] >= 0)
        block_.ChargeCurrent(ctx, charges_[kQgs], kG, kSi, pol, qgs_ + cap.cgs * (raw.vgs - at.vgs),
                             {{kG, kSi, a * cap.cgs, dgs}});
    if (charges_[kQgd] >= 0)
        block_.ChargeCurrent(ctx, charges_[kQgd], kG, kDi, pol, qgd_ + cap.cgd * (raw.vgd() - at.vgd()),
                             {{kG, kDi, a * cap.cgd, dgd}});
    if (charges_[kQgb] >= 0)
        block_.ChargeCurrent(ctx, charges_[kQgb], kG, kB, pol, qgb_ + cap.cgb * (raw.vgb() - at.vgb()),
                             {{kG, kB, a * cap.cgb, dgb}});
    return true;
}

// Needs the operating point in p_ and t_. Polarity drops out, since it would multiply both the
// controlling voltage and the current.
bool Mosfet::LoadAc(AcContext &ctx) {
    const std::complex<double> jw(0, ctx.omega);
    const Channel &c = p_.channel;
    if (!p_.reverse) {
        block_.Admittance(ctx, kDi, kSi, kG, kSi, c.gm);
        block_.Admittance(ctx, kDi, kSi, kDi, kSi, c.gds);
        block_.Admittance(ctx, kDi, kSi, kB, kSi, c.gmbs);
    } else {
        block_.Admittance(ctx, kDi, kSi, kG, kDi, -c.gm);
        block_.Admittance(ctx, kDi, kSi, kSi, kDi, -c.gds);
        block_.Admittance(ctx, kDi, kSi, kB, kDi, -c.gmbs);
    }
    block_.Admittance(ctx, kB, kDi, kB, kDi, p_.bd.g + jw * p_.qbd.c);
    block_.Admittance(ctx, kB, kSi, kB, kSi, p_.bs.g + jw * p_.qbs.c);
    // With no step to average over, the capacitances are twice the present halves, as at the
    // operating point.
    const Gate cap = OperatingPointGate();
    block_.Admittance(ctx, kG, kSi, kG, kSi, jw * cap.cgs);
    block_.Admittance(ctx, kG, kDi, kG, kDi, jw * cap.cgd);
    block_.Admittance(ctx, kG, kB, kG, kB, jw * cap.cgb);
    if (has_rd_) block_.Admittance(ctx, kD, kDi, kD, kDi, t_.gd);
    if (has_rs_) block_.Admittance(ctx, kS, kSi, kS, kSi, t_.gs);
    return true;
}

// Returns whether a voltage was moved and leaves x_new as it is. The old bias is the one last
// evaluated, not x_old, because the device may have been evaluated at a damped bias.
bool Mosfet::Limit(const double * /*x_old*/, double *x_new) {
    const MosBias raw = Bias(x_new);
    const MosBias &old = at_;
    const double von = p_.channel.von;
    // The gate voltage against the side of the channel that is the source,
    // then vds; a voltage no rule moves keeps its own value exactly.
    double vgs = raw.vgs, vds = raw.vds, vbs = raw.vbs;
    if (old.vds >= 0) {
        const double g = LimitGateVoltage(raw.vgs, old.vgs, von);
        // Moving vgs keeps vgd, so vds takes up the change: raw vgs 5 V and vds 3 V, with the gate
        // limited to 2.5 V, give vds = 2.5 - 2 = 0.5 V, which is then limited itself.
        if (g != raw.vgs) vgs = g, vds = g - raw.vgd();
        const double d = LimitDrainVoltage(vds, old.vds);
        vds = d;
    } else {
        // With drain and source swapped, vgd is limited and vgs kept; the drain rule sees vds
        // negated because it expects a forward voltage.
        double vgd = raw.vgd();
        const double g = LimitGateVoltage(vgd, old.vgd(), von);
        if (g != vgd) vgd = g, vds = raw.vgs - g;
        const double d = -LimitDrainVoltage(-vds, -old.vds);
        // Rebuilding vgs from its parts only after a move avoids a rounding difference that would
        // pass for a limited voltage.
        if (g != raw.vgd() || d != vds) vds = d, vgs = vgd + d;
    }
    // The bulk junction on the source's side.
    if (vds >= 0) {
        vbs = LimitJunctionVoltage(raw.vbs, old.vbs, t_.vt, t_.source_vcrit).v;
    } else {
        const double vbd = LimitJunctionVoltage(raw.vbd(), old.vbd(), t_.vt, t_.drain_vcrit).v;
        // The limited vbd and the new vds determine vbs. If neither moved, vbs keeps its raw value
        // to the last bit, as the exact comparison below needs.
        if (vbd != raw.vbd() || vds != raw.vds) vbs = vbd + vds;
    }
    limited_.to = MosBias{vgs, vds, vbs};
    limited_.from = raw;
    limited_.set = vgs != raw.vgs || vds != raw.vds || vbs != raw.vbs;
    return limited_.set;
}

// Fills in the charges a transient starts from, at the initial conditions if given, else at the
// voltages in x. The evaluation stays local, so the bias and point of the last Load are untouched.
void Mosfet::InitialState(double *x, double *state) const {
    const MosBias bias = has_ic_ ? ic_ : Bias(x);
    const MosPoint p = MosEvaluate(bias, t_, 0.0);
    // The order must be that of the charge indices handed to the constructor, as both are walked
    // with the same k.
    const double q[kCharges] = {bias.vgs * (2 * p.meyer.gs + t_.cgs_overlap),
                                bias.vgd() * (2 * p.meyer.gd + t_.cgd_overlap),
                                bias.vgb() * (2 * p.meyer.gb + t_.cgb_overlap), p.qbd.q, p.qbs.q};
    for (int k = 0; k < kCharges; ++k)
        if (charges_[k] >= 0) state[charges_[k]] = q[k];
}

// Must follow the Load of the accepted solution, because everything stored comes from that Load
// and x is not read.
void Mosfet::Accept(const double * /*x*/) {
    // The last load was at the accepted point.
    accepted_.Accept(load_time_, {at_, p_.meyer, qgs_, qgd_, qgb_});
}

// Gives an AC analysis its operating point without a Load of its own; a twin of another type
// changes nothing.
void Mosfet::AdoptOperatingPoint(const Device &dc_twin) {
    const auto *twin = dynamic_cast<const Mosfet *>(&dc_twin);
    if (!twin) return;
    celsius_ = twin->celsius_;
    t_ = twin->t_;
    p_ = twin->p_;
    at_ = twin->at_;
}

// ---- reading and making ----------------------------------------------------

namespace {

const char *const kMosfetUsage = "drain gate source bulk model [l=len] [w=wid] [ad=a] [as=a] [pd=p] [ps=p] "
                                 "[nrd=n] [nrs=n] [m=count] [off] [ic=vds,vgs,vbs] [temp=t] [dtemp=dt]";

void ReadMosfet(const ElementLine &t, Element &e) {
    const std::string usage = e.name + ": expected '" + e.name + " " + kMosfetUsage + "'";
    // The name, four nodes and the model make six words.
    if (t.size() < 6) t.Fail(usage);
    e.nodes = {t[1], t[2], t[3], t[4]};
    e.model = t[5];
    ReadInstanceParameters(t, e, 6, usage,
                           {false,
                            {"l", "w", "ad", "as", "pd", "ps", "nrd", "nrs", "m", "temp", "dtemp", "icvds", "icvgs",
                             "icvbs"},
                            {"ICVDS", "ICVGS", "ICVBS"}});
}

std::unique_ptr<Device> MakeMosfet(const Element &e, BuildContext &ctx) {
    const Model &card = FindCardOfType(e, ctx, {"nmos", "pmos"});
    const std::string card_name = ".model " + card.name;
    TextPairs pairs;
    const double level = CardLevel(e, ctx, card, 1, &pairs);
    if (level != 1 && level != 3)
        ctx.FailAt(e, card.line,
                   card_name + ": LEVEL=" + ExactText(level) +
                       " is not supported (1, Shichman-Hodges, and 3, the semi-empirical model, only)");
    Mosfet::Settings s;
    // The level comes first because the parameter table, and so the names the card may use,
    // depends on it.
    s.model = MosModel(static_cast<int>(level));
    s.model.polarity = card.type == "pmos" ? -1 : 1;
    const int model_level = s.model.level;
    const CardRules rules =
        RulesOf(MosModelParameters(model_level), MosInstanceParameters(), IsUnmodelledMosParameter);
    const CardSplit split = SplitCard(e, ctx, card, pairs, rules);
    ctx.Check(e, card.line, card_name, SetMosModelParameters(&s.model, split.model),
              "LEVEL " + ParameterNames(MosModelParameters(model_level)));

    NameValues geometry;
    s.conditions = TakeInstanceParameters(e, ctx, card, split.instance, &geometry);
    ctx.Check(e, e.line, e.name, SetMosInstanceParameters(&s.instance, geometry),
              ParameterNames(MosInstanceParameters()));
    const double celsius = s.conditions.Celsius(ctx.circuit.temperature());
    // Evaluated here to learn which resistances and charges exist, as nodes and states must be
    // made before the device.
    const MosTemperature t = MosAtTemperature(s.model, s.instance, celsius);
    for (const std::string &problem : t.problems) ctx.Fail(e, e.name + ": " + problem);

    const std::vector<int> n = ctx.Nodes(e);
    // The internal drain and source start as the terminals themselves. They get unknowns of their
    // own only with a series conductance above zero, and the constructor recognises the resistance
    // by the differing nodes.
    std::array<int, Mosfet::kNodes> nodes{n[0], n[1], n[2], n[3], n[0], n[2]};
    auto internal = [&](const char *which) {
        return ctx.builder.NewUnknown(
            {"v(" + e.name + "#" + which + ")", Quantity::Voltage, Quantity::Current, true, ""});
    };
    if (t.gd > 0) nodes[Mosfet::kDi] = internal("drain");
    if (t.gs > 0) nodes[Mosfet::kSi] = internal("source");
    auto charge = [&](bool present, const char *which) {
        return present ? ctx.builder.NewState(Quantity::Charge, std::string(which) + " charge of " + e.name) : -1;
    };
    const bool gate = t.oxide_cap > 0;
    // An oxide brings all three gate charges; without it, an overlap capacitance brings only the
    // one on its own side.
    const std::array<int, Mosfet::kCharges> charges{
        charge(gate || t.cgs_overlap > 0, "gate-source"), charge(gate || t.cgd_overlap > 0, "gate-drain"),
        charge(gate || t.cgb_overlap > 0, "gate-bulk"), charge(t.cbd > 0 || t.cbd_sw > 0, "bulk-drain"),
        charge(t.cbs > 0 || t.cbs_sw > 0, "bulk-source")};
    return std::make_unique<Mosfet>(e.name, e.line, nodes, charges, std::move(s), ctx.circuit.temperature());
}

} // namespace

// A const object at namespace scope is local to its source file unless declared extern, and other
// files could not link to it.
extern const ElementKind kMosfetKind{
    {'M',
     "M<name> drain gate source bulk model [l=len] [w=wid] [ad=a] [as=a] [pd=p] [ps=p] [nrd=n] [nrs=n] "
     "[m=count] [off] [ic=vds,vgs,vbs] [temp=t] [dtemp=dt]",
     {4, 0, true},
     ReadMosfet},
    MakeMosfet};

} // namespace sim
