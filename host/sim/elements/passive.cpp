/*
 * Reads resistor, capacitor and inductor lines, builds the devices and loads them into the Newton
 * and AC systems. ReadPassive checks a line and fills an Element, from which the Make functions
 * and Terms create unknowns, states and scaled values. A device then goes through Declare, Bind
 * and its loads, where capacitors and inductors write their charge or flux to ctx.state and
 * compare it with ctx.state_hat to get a rate. The kind records at the end tie the reader to each
 * factory.
 */
#include "host/sim/elements/passive.h"

#include "host/sim/elements/registry.h"
#include "host/sim/input/letter_case.h"

namespace sim {


// A given temp replaces both the circuit's temperature and dtemp, and a given tce replaces tc1 and
// tc2. With tc1 = 0.001, tc2 = 0, tnom = 27, dtemp = 10 and a circuit at 77, d is 60 and the
// factor is 1.06 before scale.
double ValueTerms::Factor(double circuit_celsius) const {
    const double celsius = has_temp ? temp.get() : circuit_celsius + dtemp.get();
    const double d = celsius - tnom;
    const double factor = has_tce ? std::pow(1.01, tce.get() * d) : (tc2.get() * d + tc1.get()) * d + 1.0;
    return factor * scale.get();
}

// ---- resistor -------------------------------------------------------------

Resistor::Resistor(const std::string &name, int line, int n1, int n2, ValueRef r, ValueTerms terms, bool has_ac,
                   ValueRef ac)
    : TwoTerminal(name, line, n1, n2), r_(r), terms_(terms), has_ac_(has_ac), ac_(ac) {}

bool Resistor::Load(LoadContext &ctx) {
    const double r = terms_.active ? r_.get() * terms_.Factor(ctx.temperature) : r_.get();
    const double g = 1.0 / r;
    // The last argument is sized from the node voltages rather than from their difference, as a
    // small current between two high nodes still carries the rounding of the large values.
    StampCurrent(ctx, g * Voltage(ctx.x), g, std::fabs(g) * VoltageSize(ctx.x));
    return true;
}

bool Resistor::LoadAc(AcContext &ctx) {
    // The AC resistance replaces only the base value; the temperature and scale factor applies to
    // it as well.
    const double r = has_ac_ ? ac_.get() : r_.get();
    StampAdmittance(ctx, 1.0 / (terms_.active ? r * terms_.Factor(ctx.temperature) : r));
    return true;
}

// ---- capacitor ------------------------------------------------------------

Capacitor::Capacitor(const std::string &name, int line, int n1, int n2, ValueRef c, int state, bool has_ic,
                     double ic, int branch, ValueTerms terms, double circuit_celsius)
    : TwoTerminal(name, line, n1, n2), c_(c), terms_(terms), celsius_(circuit_celsius), state_(state),
      has_ic_(has_ic), ic_(ic), b_(branch), n1_(n1), n2_(n2) {}

void Capacitor::Declare(Pattern &p) const {
    // The node-to-node positions are needed even with a branch, because LoadAc stamps an
    // admittance between the nodes in both cases.
    TwoTerminal::Declare(p);
    if (b_ < 0) return;
    p.Add(n1_, b_), p.Add(n2_, b_), p.Add(b_, n1_), p.Add(b_, n2_), p.Add(b_, b_);
}

void Capacitor::Bind(const Pattern &p) {
    TwoTerminal::Bind(p);
    if (b_ < 0) return;
    // These must be remapped before the slots are looked up. Declare reads the same two fields
    // with their original indices, so it has to come before Bind.
    n1_ = G(n1_, p.size()), n2_ = G(n2_, p.size());
    s1b_ = p.Slot(n1_, b_), s2b_ = p.Slot(n2_, b_), sb1_ = p.Slot(b_, n1_), sb2_ = p.Slot(b_, n2_);
    sbb_ = p.Slot(b_, b_);
}

bool Capacitor::Load(LoadContext &ctx) {
    // InitialState gets no context, so the temperature is kept here for it; before the first load
    // it uses the constructor's.
    celsius_ = ctx.temperature;
    const double c = Capacitance(celsius_);
    if (b_ >= 0) return LoadWithBranch(ctx, c);
    const double q = c * Voltage(ctx.x);
    // Stored before the DC return, so that the state holds the charge at the operating point too.
    ctx.state[state_] = q;
    ctx.state_info[state_].MarkReactive();
    if (ctx.alpha == 0.0) return true; // open at DC
    // The current is the charge's rate and alpha c its derivative. With alpha = 1/h and hat the
    // previous charge, 1 uF going from 1 V to 1.1 V in 1 us gives 1e6 * (1.1e-6 - 1e-6) = 0.1 A,
    // with a conductance of 1 S.
    StampCurrent(ctx, ctx.alpha * (q - ctx.state_hat[state_]), ctx.alpha * c,
                 ctx.alpha * (std::fabs(c) * VoltageSize(ctx.x) +
                              std::fabs(ctx.state_hat[state_])));
    return true;
}

// The current i is the branch unknown: i - alpha (q - hat) = 0 in its row,
// or, held at the initial point, v - q_held / c = 0.
bool Capacitor::LoadWithBranch(LoadContext &ctx, double c) {
    const double i = ctx.x[b_], v = Voltage(ctx.x);
    // The branch current leaves n1 and enters n2. The node rows depend on it alone, whichever
    // equation the branch row takes below.
    ctx.f[n1_] += i, ctx.f[n2_] -= i;
    ctx.f_scale[n1_] += std::fabs(i), ctx.f_scale[n2_] += std::fabs(i);
    ctx.f_noise[n1_] += std::fabs(i), ctx.f_noise[n2_] += std::fabs(i);
    ctx.a[s1b_] += 1, ctx.a[s2b_] -= 1;
    // The held voltage is held / c, so a zero capacitance must take the ordinary path. With c = 2
    // uF and an initial 5 V, InitialState stores 10 uC and the row forces v = 5 V.
    if (ctx.hold_states && c != 0.0) {
        const double held = ctx.state_hat[state_];
        // The held charge is written back unchanged, so the iterates' voltages do not disturb it.
        ctx.state[state_] = held;
        ctx.f[b_] += v - held / c;
        ctx.f_scale[b_] += std::fabs(v) + std::fabs(held / c);
        ctx.f_noise[b_] += VoltageSize(ctx.x) + std::fabs(held / c);
        // The row has no entry for i: it fixes the voltage only, and the node equations determine
        // the current.
        ctx.a[sb1_] += 1, ctx.a[sb2_] -= 1;
        return true;
    }
    const double q = c * v;
    ctx.state[state_] = q;
    ctx.state_info[state_].MarkReactive();
    // At DC alpha is 0, so flow vanishes and the row becomes i = 0: an open circuit without an
    // early return.
    const double flow = ctx.alpha * (q - ctx.state_hat[state_]);
    ctx.f[b_] += i - flow;
    ctx.f_scale[b_] += std::fabs(i) + std::fabs(flow);
    ctx.f_noise[b_] += std::fabs(i) + ctx.alpha * (std::fabs(c) * VoltageSize(ctx.x) + std::fabs(ctx.state_hat[state_]));
    // Derivatives of i - alpha (c v - hat) by the branch current and the two node voltages; they
    // must change together with the residual above.
    ctx.a[sbb_] += 1, ctx.a[sb1_] -= ctx.alpha * c, ctx.a[sb2_] += ctx.alpha * c;
    return true;
}

bool Capacitor::LoadAc(AcContext &ctx) {
    StampAdmittance(ctx, std::complex<double>(0.0, ctx.omega * Capacitance(ctx.temperature)));
    return true;
}

void Capacitor::InitialState(double *x, double *state) const {
    // Without an initial condition the charge comes from the voltages already in x. Unlike the
    // inductor's version, this leaves x itself alone.
    state[state_] = Capacitance(celsius_) * (has_ic_ ? ic_ : Voltage(x));
}

// ---- inductor -------------------------------------------------------------

Inductor::Inductor(const std::string &name, int line, int n1, int n2, int branch, ValueRef l, int state,
                   bool has_ic, double ic, ValueTerms terms, double circuit_celsius)
    : Device(name, line), n1_(n1), n2_(n2), b_(branch), l_(l), terms_(terms), celsius_(circuit_celsius),
      state_(state), has_ic_(has_ic), ic_(ic) {}

void Inductor::Declare(Pattern &p) const {
    p.Add(n1_, b_), p.Add(n2_, b_), p.Add(b_, n1_), p.Add(b_, n2_), p.Add(b_, b_);
}

// The branch is an unknown of its own and needs no remapping; only the nodes can be ground.
void Inductor::Bind(const Pattern &p) {
    n1_ = G(n1_, p.size()), n2_ = G(n2_, p.size());
    s1b_ = p.Slot(n1_, b_), s2b_ = p.Slot(n2_, b_), sb1_ = p.Slot(b_, n1_), sb2_ = p.Slot(b_, n2_);
    sbb_ = p.Slot(b_, b_);
}

bool Inductor::Load(LoadContext &ctx) {
    celsius_ = ctx.temperature;
    const double l = Inductance(celsius_);
    const double i = ctx.x[b_];
    // The held current is held / l, so zero inductance is excluded. A 1 mH inductor with an
    // initial 2 A has a flux of 2e-3, and the row then forces i = 2 A while the voltage across it
    // stays free.
    if (ctx.hold_states && l != 0.0) {
        // The branch row holds the current at the held flux's.
        const double held = ctx.state_hat[state_];
        ctx.state[state_] = held;
        ctx.f[n1_] += i, ctx.f[n2_] -= i;
        ctx.f_scale[n1_] += std::fabs(i), ctx.f_scale[n2_] += std::fabs(i);
        ctx.f_noise[n1_] += std::fabs(i), ctx.f_noise[n2_] += std::fabs(i);
        ctx.f[b_] += i - held / l;
        ctx.f_scale[b_] += std::fabs(i) + std::fabs(held / l);
        ctx.f_noise[b_] += std::fabs(i) + std::fabs(held / l);
        ctx.a[s1b_] += 1, ctx.a[s2b_] -= 1, ctx.a[sbb_] += 1;
        return true;
    }
    const double flux = l * i;
    ctx.state[state_] = flux;
    ctx.state_info[state_].MarkReactive();
    const double v = ctx.x[n1_] - ctx.x[n2_];
    // With no emf at DC the branch row reads v(n1) - v(n2) = 0, a short. In a transient with alpha
    // = 1/h, 1 mH going from 0 to 10 mA in 1 us gives 1e6 * 1e-5 = 10 V.
    const double emf = ctx.alpha == 0.0 ? 0.0 : ctx.alpha * (flux - ctx.state_hat[state_]);
    ctx.f[n1_] += i, ctx.f[n2_] -= i;
    ctx.f_scale[n1_] += std::fabs(i), ctx.f_scale[n2_] += std::fabs(i);
    ctx.f_noise[n1_] += std::fabs(i), ctx.f_noise[n2_] += std::fabs(i);
    ctx.f[b_] += v - emf;
    ctx.f_scale[b_] += std::fabs(ctx.x[n1_]) + std::fabs(ctx.x[n2_]) + std::fabs(emf);
    ctx.f_noise[b_] += std::fabs(ctx.x[n1_]) + std::fabs(ctx.x[n2_]) +
                       ctx.alpha * (std::fabs(flux) + std::fabs(ctx.state_hat[state_]));
    ctx.a[s1b_] += 1, ctx.a[s2b_] -= 1, ctx.a[sb1_] += 1, ctx.a[sb2_] -= 1;
    // Derivative of -emf by the branch current. It is 0 at DC, where the row depends on the node
    // voltages only.
    ctx.a[sbb_] -= ctx.alpha * l;
    return true;
}

bool Inductor::LoadAc(AcContext &ctx) {
    AddComplex(ctx.a, s1b_, 1), AddComplex(ctx.a, s2b_, -1), AddComplex(ctx.a, sb1_, 1), AddComplex(ctx.a, sb2_, -1);
    // The branch row is v(n1) - v(n2) - j omega L i = 0, hence the minus sign.
    AddComplex(ctx.a, sbb_, std::complex<double>(0.0, -ctx.omega * Inductance(ctx.temperature)));
    return true;
}

void Inductor::InitialState(double *x, double *state) const {
    // The current has to be set first, as the flux below is computed from x. Without an initial
    // condition the current already in x is kept.
    if (has_ic_) x[b_] = ic_;
    state[state_] = Inductance(celsius_) * x[b_];
}

// ---- reading and making ----------------------------------------------------

namespace {

// The keywords of R, C and L after the value, as ngspice has them: those
// that change the element, and those that have no effect in hostsim (each
// warned about once).
struct PassiveKeyword {
    const char *name; // lower case
    // The element letters that accept the keyword; one that omits the element's letter is treated
    // as unknown there.
    const char *letters;
    const char *ignored; // why it has no effect; null: it has one
};

// For an inductor "l" is a name of the value and not a keyword, so l= after the value is rejected,
// while a resistor or capacitor accepts it with a warning.
const PassiveKeyword kPassiveKeywords[] = {
    {"m", "RCL", nullptr},
    {"ic", "CL", nullptr},
    {"ac", "R", nullptr},
    {"temp", "RCL", nullptr},
    {"dtemp", "RCL", nullptr},
    {"tc", "R", nullptr},
    {"tc1", "RCL", nullptr},
    {"tc2", "RCL", nullptr},
    {"tce", "R", nullptr},
    {"scale", "RCL", nullptr},
    {"noisy", "R", "hostsim has no noise analysis"},
    {"noise", "R", "hostsim has no noise analysis"},
    {"bv_max", "RC", "hostsim does not check the largest voltage"},
    {"l", "RC", "the value is given, so the geometry does not enter it"},
    {"w", "RC", "the value is given, so the geometry does not enter it"},
    {"nt", "L", "the value is given, so the turns do not enter it"},
};

// Null covers both an unknown name and one meant for another kind, such as tce on a capacitor, so
// ReadPassive reports both the same way.
const PassiveKeyword *FindPassiveKeyword(const std::string &key, char letter) {
    for (const PassiveKeyword &k : kPassiveKeywords)
        if (key == k.name && std::string(k.letters).find(letter) != std::string::npos) return &k;
    return nullptr;
}

// The names the value itself may be given as: "R1 a b r=1k".
bool IsValueKeyword(const std::string &key, char letter) {
    switch (letter) {
    case 'R': return key == "r" || key == "resistance";
    case 'C': return key == "c" || key == "cap" || key == "capacitance";
    case 'L': return key == "l" || key == "inductance";
    }
    return false;
}

// "R1 a b 1k [keyword=value ...]": two nodes, the value (or r=, c=, l=),
// then the kind's keywords, kept in e.params by upper-case name (IC as
// e.initial, m as e.multiplicity).
void ReadPassive(const ElementLine &t, Element &e) {
    const char *initial = e.type == 'L' ? " [IC=i]" : e.type == 'C' ? " [IC=v]" : "";
    const char *extra = e.type == 'R' ? " [ac=r] [tc1=a] [tc2=b]" : " [tc1=a] [tc2=b]";
    const std::string usage = e.name + ": expected '" + e.name + " node node value" + initial + " [m=count]" + extra +
                              " [temp=t|dtemp=d] [scale=s]'";
    if (t.size() < 4) t.Fail(usage);
    e.nodes = {t[1], t[2]};
    std::size_t i = 3;
    // The equals sign is a token of its own: in "R1 a b r=1k" the name is token 3 and the value
    // token 5, so i moves on by 2.
    if (i + 1 < t.size() && t[i + 1] == "=" && IsValueKeyword(Lower(t[i]), e.type)) {
        if (i + 2 >= t.size()) t.Fail(e.name + ": " + t[i] + "= needs a value ('" + t[i] + "=1k')");
        i += 2;
    }
    e.value = t.ParseValue(t[i], e.name);
    e.has_value = true;
    ++i;
    while (i < t.size()) {
        const std::string key = Lower(t[i]);
        const PassiveKeyword *keyword = FindPassiveKeyword(key, e.type);
        // Each keyword takes three tokens. The code below dereferences keyword, so it relies on
        // Fail not returning.
        if (!keyword || i + 2 >= t.size() || t[i + 1] != "=") t.Fail(usage + "; '" + t[i] + "' is extra");
        const std::string what = e.name + " " + key;
        const std::string &text = t[i + 2];
        i += 3;
        if (key == "ic") {
            e.initial = t.Number(text, e.name + " IC");
            e.has_initial = true;
            continue;
        }
        if (key == "m") {
            e.multiplicity = t.ParseValue(text, e.name + " m");
            continue;
        }
        // The result is dropped: this only checks the text, including that of keywords without
        // effect. Terms and MakeResistor resolve the kept texts later.
        t.ParseValue(text, what);
        // tc is stored as TC1, so giving both tc and tc1 counts as a repeat in either order.
        for (const auto &given : e.params)
            if (given.first == Upper(key) || (given.first == "TC1" && key == "tc") || (given.first == "TC" && key == "tc1"))
                t.Fail(e.name + ": " + key + " is given twice");
        if (keyword->ignored) {
            t.Warn(e.name + ": " + key + " has no effect in hostsim: " + keyword->ignored);
            continue;
        }
        e.params.emplace_back(Upper(key == "tc" ? std::string("tc1") : key), text);
        // "tc=a b" is tc1=a tc2=b, as ngspice reads it.
        if (key == "tc" && i < t.size() && t.IsValue(t[i]) && !(i + 1 < t.size() && t[i + 1] == "=")) {
            t.ParseValue(t[i], e.name + " tc2");
            e.params.emplace_back("TC2", t[i++]);
        }
    }
    // Only a literal zero can be judged here; a value that names a parameter is not known yet.
    // Load divides by the resistance, whereas a zero capacitance or inductance has its own path.
    if (e.value.param.empty() && e.value.number == 0.0 && e.type == 'R') t.Fail(e.name + ": resistance must not be zero");
}

// The element's temperature and scale terms, from its keywords.
ValueTerms Terms(const Element &e, BuildContext &ctx) {
    ValueTerms terms;
    terms.tnom = ctx.netlist.options.tnom;
    for (const auto &[name, text] : e.params) {
        const ValueRef v = ctx.ValueText(e, text, e.name + " " + Lower(name));
        // AC is a separate base value that MakeResistor reads. Skipping it leaves active false, so
        // a resistor with only ac= gets no factor.
        if (name == "AC") continue;
        terms.active = true;
        if (name == "TC1") terms.tc1 = v;
        else if (name == "TC2") terms.tc2 = v;
        else if (name == "TCE") terms.tce = v, terms.has_tce = true;
        else if (name == "SCALE") terms.scale = v;
        else if (name == "TEMP") terms.temp = v, terms.has_temp = true;
        else if (name == "DTEMP") terms.dtemp = v;
    }
    if (terms.has_temp && terms.dtemp.get() != 0.0)
        ctx.Warn(e, e.line, e.name + ": temp= is given, so dtemp= is ignored (as ngspice ignores it)");
    return terms;
}

std::unique_ptr<Device> MakeResistor(const Element &e, BuildContext &ctx) {
    const std::vector<int> n = ctx.Nodes(e);
    ValueRef r = ctx.Value(e, e.value);
    // Parallel copies divide the resistance: 1k with m=4 acts as 250 ohms. Inductance is divided
    // likewise, while capacitance is multiplied.
    r.factor = 1.0 / ctx.Multiplicity(e);
    bool has_ac = false;
    ValueRef ac;
    for (const auto &[name, text] : e.params)
        if (name == "AC") {
            has_ac = true;
            ac = ctx.ValueText(e, text, e.name + " ac");
            // The AC resistance stands for the same parallel copies, so it takes the same factor.
            ac.factor = r.factor;
            if (ac.get() == 0.0) ctx.Fail(e, e.name + ": the AC resistance must not be zero");
        }
    return std::make_unique<Resistor>(e.name, e.line, n[0], n[1], r, Terms(e, ctx), has_ac, ac);
}

std::unique_ptr<Device> MakeCapacitor(const Element &e, BuildContext &ctx) {
    const std::vector<int> n = ctx.Nodes(e);
    ValueRef c = ctx.Value(e, e.value);
    c.factor = ctx.Multiplicity(e);
    const int state = ctx.builder.NewState(Quantity::Charge, "charge of " + e.name);
    // Held at its initial voltage at the start of a uic transient.
    const int branch = ctx.hold_initial_conditions
                           ? ctx.builder.NewUnknown({"i(" + e.name + ")", Quantity::Current, Quantity::Current, false, ""})
                           : -1;
    return std::make_unique<Capacitor>(e.name, e.line, n[0], n[1], c, state, e.has_initial, e.initial, branch,
                                       Terms(e, ctx), ctx.circuit.temperature());
}

std::unique_ptr<Device> MakeInductor(const Element &e, BuildContext &ctx) {
    const std::vector<int> n = ctx.Nodes(e);
    ValueRef l = ctx.Value(e, e.value);
    l.factor = 1.0 / ctx.Multiplicity(e);
    // Unlike a capacitor, an inductor has a branch unknown in every analysis, because its DC short
    // has no finite conductance to stamp.
    const int branch = ctx.builder.NewUnknown({"i(" + e.name + ")", Quantity::Current, Quantity::Voltage, false, ""});
    const int state = ctx.builder.NewState(Quantity::Voltage, "flux of " + e.name);
    return std::make_unique<Inductor>(e.name, e.line, n[0], n[1], branch, l, state, e.has_initial, e.initial,
                                      Terms(e, ctx), ctx.circuit.temperature());
}

} // namespace

// A const at namespace scope is local to its source file by default; extern makes these records
// visible to others.
extern const ElementKind kResistorKind{
    {'R', "R<name> node node value|r=value [m=count] [ac=r] [tc1=a] [tc2=b] [tce=e] [temp=t|dtemp=d] [scale=s]",
     {2, 0, false}, ReadPassive},
    MakeResistor};
extern const ElementKind kCapacitorKind{
    {'C', "C<name> node node value|c=value [IC=v] [m=count] [tc1=a] [tc2=b] [temp=t|dtemp=d] [scale=s]", {2, 0, false},
     ReadPassive},
    MakeCapacitor};
extern const ElementKind kInductorKind{
    {'L', "L<name> node node value|l=value [IC=i] [m=count] [tc1=a] [tc2=b] [temp=t|dtemp=d] [scale=s]", {2, 0, false},
     ReadPassive},
    MakeInductor, true};

} // namespace sim
