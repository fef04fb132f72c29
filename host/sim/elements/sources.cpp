/*
 * Implements the independent voltage and current sources, from their netlist line to their share
 * of the circuit equations. ReadSource fills an Element, MakeSource resolves its values against
 * the circuit's parameters and builds a Source, and the solver then drives that object. Declare
 * names the matrix entries, Bind turns them into slots, and Load and LoadAc write through those
 * slots, so they must run in that order. One class serves both kinds: a voltage source owns an
 * extra unknown, its branch current, while a current source has none and touches only the
 * right-hand sides of its two nodes.
 */
#include "host/sim/elements/sources.h"

#include <cmath>

#include "host/sim/elements/registry.h"
#include "host/sim/input/letter_case.h"
#include "host/sim/input/number_text.h"
#include "host/sim/input/spice_number.h"

namespace sim {

// ---- sources --------------------------------------------------------------

Source::Source(const std::string &name, int line, bool voltage, int np, int nn, int branch, ValueRef dc,
               bool explicit_dc, WaveformValues waveform, ValueRef ac_magnitude, ValueRef ac_phase_deg, double scale)
    : Device(name, line), voltage_(voltage), np_(np), nn_(nn), b_(branch), dc_(dc), explicit_dc_(explicit_dc),
      fn_(std::move(waveform)), ac_magnitude_(ac_magnitude), ac_phase_deg_(ac_phase_deg), scale_(scale) {}

// The branch current enters both node equations, and both node voltages enter the branch equation:
// four entries. A current source's value depends on no unknown, so it needs none. This list must
// match the slots fetched in Bind.
void Source::Declare(Pattern &p) const {
    if (!voltage_) return;
    p.Add(np_, b_), p.Add(nn_, b_), p.Add(b_, np_), p.Add(b_, nn_);
}

void Source::Bind(const Pattern &p) {
    // Overwrites the node numbers in place. Ground arrives as -1, and Load uses np_ and nn_ as
    // indexes without testing for it, so this must come before any load, and for current sources
    // too.
    np_ = G(np_, p.size()), nn_ = G(nn_, p.size());
    if (!voltage_) return;
    spb_ = p.Slot(np_, b_), snb_ = p.Slot(nn_, b_), sbp_ = p.Slot(b_, np_), sbn_ = p.Slot(b_, nn_);
}

// Operating points take the DC value, or without one the waveform at t = 0.
double Source::Value(const LoadContext &ctx) const {
    double v;
    // A swept value overrides everything, the waveform included. With "DC 5 PULSE(0 1)", an
    // operating point uses 5 and a transient follows the pulse, without regard to the 5.
    if (swept_) v = sweep_value_;
    else if (ctx.transient && fn_.HasWaveform()) v = fn_.At(ctx.time);
    else if (explicit_dc_ || !fn_.HasWaveform()) v = dc_.get();
    else v = fn_.At(0.0);
    // scale_ is m for a current source and 1 for a voltage source. source_scale applies to swept,
    // DC and waveform values alike, so 0 turns the source off.
    return v * scale_ * ctx.source_scale;
}

bool Source::Load(LoadContext &ctx) {
    const double value = Value(ctx);
    if (voltage_) {
        // The branch current counts as positive from n+ through the source to n-, so it leaves n+
        // and is added there. A 5 V source feeding 1 kOhm therefore has a current of -5 mA.
        const double i = ctx.x[b_];
        ctx.f[np_] += i, ctx.f[nn_] -= i;
        ctx.f_scale[np_] += std::fabs(i), ctx.f_scale[nn_] += std::fabs(i);
        ctx.f_noise[np_] += std::fabs(i), ctx.f_noise[nn_] += std::fabs(i);
        // Zero when the nodes differ by exactly the source's value: nodes at 5.1 and 0 with a
        // value of 5 leave 0.1.
        ctx.f[b_] += ctx.x[np_] - ctx.x[nn_] - value;
        // Sums magnitudes, which cannot cancel as the signed terms do: nodes at 5 and 0 with a
        // value of 5 give a residual of 0 but a scale of 10.
        ctx.f_scale[b_] += std::fabs(ctx.x[np_]) + std::fabs(ctx.x[nn_]) + std::fabs(value);
        ctx.f_noise[b_] += std::fabs(ctx.x[np_]) + std::fabs(ctx.x[nn_]) + std::fabs(value);
        // The derivatives of the node and branch terms above; a change to those must be made here
        // too. They are added, not assigned, since other devices may share an entry.
        ctx.a[spb_] += 1, ctx.a[snb_] -= 1, ctx.a[sbp_] += 1, ctx.a[sbn_] -= 1;
    } else {
        ctx.f[np_] += value, ctx.f[nn_] -= value;
        ctx.f_scale[np_] += std::fabs(value), ctx.f_scale[nn_] += std::fabs(value);
        ctx.f_noise[np_] += std::fabs(value), ctx.f_noise[nn_] += std::fabs(value);
    }
    return true;
}

bool Source::LoadAc(AcContext &ctx) {
    // Converts degrees to radians: magnitude 1 and phase 90 give about 0 + 1j. Here m applies, but
    // source_scale does not.
    const std::complex<double> ac =
        std::polar(ac_magnitude_.get(), ac_phase_deg_.get() * 3.141592653589793 / 180.0) * scale_;
    if (voltage_) {
        AddComplex(ctx.a, spb_, 1), AddComplex(ctx.a, snb_, -1), AddComplex(ctx.a, sbp_, 1), AddComplex(ctx.a, sbn_, -1);
        // Real and imaginary parts lie side by side, unknown k at 2k and 2k + 1, so the branch
        // numbered 3 uses entries 6 and 7.
        ctx.rhs[2 * b_] += ac.real();
        ctx.rhs[2 * b_ + 1] += ac.imag();
    } else {
        // The excitation leaves n+ and enters n- through the source.
        ctx.rhs[2 * np_] -= ac.real(), ctx.rhs[2 * np_ + 1] -= ac.imag();
        ctx.rhs[2 * nn_] += ac.real(), ctx.rhs[2 * nn_ + 1] += ac.imag();
    }
    return true;
}

void Source::PrepareTransient(double tstep, double tstop, std::vector<double> *breakpoints, double *max_step) {
    // Comes first because tstep reaches the waveform only through this call, before its
    // breakpoints and step limit are asked for.
    fn_.Prepare(tstep, tstop);
    fn_.Breakpoints(tstop, breakpoints);
    const double limit = fn_.MaxStep();
    // Zero means no limit, both in the waveform's answer and in *max_step. Starting from 0, limits
    // of 0, 2u and 1u from three sources leave 1u; the smallest wins.
    if (limit > 0 && (*max_step == 0 || limit < *max_step)) *max_step = limit;
}

// ---- reading and making ----------------------------------------------------

namespace {

struct WaveformForm {
    const char *keyword; // lower case, as ngspice spells it
    Waveform::Kind kind;
    std::size_t most; // arguments at most (PWL: pairs, any number)
    const char *usage;
};

// Each spelling has its own row, so sin and sine share a kind. The 0 for PWL is not used as a
// limit, because CheckWaveform returns before comparing it.
const WaveformForm kWaveforms[] = {
    {"pulse", Waveform::Pulse, 8, "v1 v2 [td [tr [tf [pw [per [np]]]]]]"},
    {"sin", Waveform::Sin, 6, "vo va [freq [td [theta [phase]]]]"},
    {"sine", Waveform::Sin, 6, "vo va [freq [td [theta [phase]]]]"},
    {"exp", Waveform::Exp, 6, "v1 v2 [td1 [tau1 [td2 [tau2]]]]"},
    {"sffm", Waveform::Sffm, 7, "vo va [fc [mdi [fs [phasec [phases]]]]]"},
    {"am", Waveform::Am, 7, "va vo [mf [fc [td [phasec [phases]]]]]"},
    {"pwl", Waveform::Pwl, 0, "pairs of time and value"},
};

// Keywords are compared exactly, so the key must already be in lower case, as ReadSource passes
// it.
const WaveformForm *FindWaveform(const std::string &key) {
    for (const WaveformForm &f : kWaveforms)
        if (key == f.keyword) return &f;
    return nullptr;
}

void CheckWaveform(const ElementLine &t, const Element &e, const WaveformForm &form) {
    const Waveform &w = e.waveform;
    const std::vector<Value> &a = w.args;
    const std::string what = e.name + ": " + Upper(form.keyword);
    if (w.kind == Waveform::Pwl) {
        if (a.size() < 2 || a.size() % 2 != 0) t.Fail(what + " needs " + form.usage);
        // Times sit at the even positions. Equal neighbours pass, which allows a jump: "0 0 1u 0
        // 1u 5" steps from 0 to 5 at 1u.
        for (std::size_t k = 2; k < a.size(); k += 2)
            if (a[k].number < a[k - 2].number) t.Fail(what + ": times must not decrease");
        return;
    }
    if (a.size() < 2 || a.size() > form.most) t.Fail(what + " needs " + form.usage);
    // The first two arguments are levels and may be negative; from the third on they are times and
    // the pulse count.
    if (w.kind == Waveform::Pulse)
        for (std::size_t k = 2; k < a.size(); ++k)
            if (a[k].number < 0) t.Fail(what + ": times and the count of pulses must not be negative");
}

// PWL r=: a time point of the PWL, from which on it repeats.
void CheckRepeat(const ElementLine &t, const Element &e) {
    const Waveform &w = e.waveform;
    if (!w.has_repeat) return;
    // The match is exact. With points at 0, 1m and 3m, r=1m is accepted and r=2m is refused,
    // though it lies within the range.
    for (std::size_t k = 0; k < w.args.size(); k += 2)
        if (w.args[k].number == w.repeat.number) return;
    t.Fail(e.name + ": PWL r=" + ExactText(w.repeat.number) +
           " is none of the PWL's time points; write the time point the repetition starts from");
}

// Up to `most` values from token i on, each a number, an expression or a
// .param: the arguments of AC, DISTOF and of a waveform written without
// parentheses.
std::size_t ValuesFrom(const ElementLine &t, std::size_t i, std::size_t most, const std::string &what,
                       std::vector<Value> *out) {
    // A token followed by "=" is the next key, not a value: in "AC 1 m=2" the m is left for
    // ReadSource, even if a .param has that name.
    while (i < t.size() && out->size() < most && t.IsValue(t[i]) && !(i + 1 < t.size() && t[i + 1] == "="))
        out->push_back(t.ParseValue(t[i++], what));
    return i;
}

std::size_t ReadWaveform(const ElementLine &t, std::size_t i, const WaveformForm &form, Element &e) {
    const std::string what = e.name + " " + Upper(form.keyword);
    // The kind doubles as the mark that a waveform was read, so a second one on the line fails
    // here before its arguments mix with the first's.
    if (e.waveform.kind != Waveform::None) t.Fail(e.name + ": more than one waveform");
    e.waveform.kind = form.kind;
    ++i;
    if (i < t.size() && t[i] == "(") {
        for (++i; i < t.size() && t[i] != ")"; ++i) e.waveform.args.push_back(t.ParseValue(t[i], what));
        if (i >= t.size()) t.Fail(e.name + ": " + Upper(form.keyword) + "( is not closed by ')'");
        ++i;
    } else {
        // The cast gives the largest size_t, so nothing is cut off here and CheckWaveform can
        // report a surplus argument.
        i = ValuesFrom(t, i, static_cast<std::size_t>(-1), what, &e.waveform.args);
    }
    CheckWaveform(t, e, form);
    return i;
}

// The value after a keyword, with or without '=' between.
std::size_t KeywordValue(const ElementLine &t, std::size_t i, const std::string &what, Value *out) {
    // Stepping onto the "=" lets both forms share the code below. For a keyword at 3, "dc 5" takes
    // token 4 and returns 5; "dc = 5" takes token 5 and returns 6.
    if (i + 1 < t.size() && t[i + 1] == "=") ++i;
    if (i + 1 >= t.size()) t.Fail(what + " needs a value");
    *out = t.ParseValue(t[i + 1], what);
    return i + 2;
}

// ngspice's source line: an optional leading DC value, then keywords in any
// order.
void ReadSource(const ElementLine &t, Element &e) {
    const std::string usage = e.name + ": expected '" + e.name +
                              " node node [[DC] v] [AC [mag [phase]]] [PULSE|SIN|EXP|SFFM|AM|PWL(...)]'";
    if (t.size() < 3) t.Fail(usage);
    e.nodes = {t[1], t[2]};
    std::size_t i = 3;
    while (i < t.size()) {
        const std::string key = Lower(t[i]);
        const bool assigned = i + 1 < t.size() && t[i + 1] == "=";
        if (key == "dc" || (key == "c" && assigned && e.type == 'I')) {
            i = KeywordValue(t, i, e.name + " DC", &e.value);
            // Becomes explicit_dc_ in Source. "DC 0" beside a waveform thus makes the operating
            // point 0, whereas no DC at all makes it the waveform's value at time 0.
            e.has_value = true;
        } else if (key == "ac") {
            // AC [mag [phase]], the magnitude 1 when none is given.
            std::vector<Value> values;
            i = ValuesFrom(t, assigned ? i + 2 : i + 1, 2, e.name + " AC", &values);
            e.ac_magnitude = values.empty() ? Value{1.0, "", ""} : values[0];
            if (values.size() > 1) e.ac_phase_deg = values[1];
        } else if ((key == "acmag" || key == "acphase") && assigned) {
            i = KeywordValue(t, i, e.name + " " + Upper(key), key == "acmag" ? &e.ac_magnitude : &e.ac_phase_deg);
        } else if (const WaveformForm *form = FindWaveform(key)) {
            i = ReadWaveform(t, i, *form, e);
        } else if ((key == "r" || key == "td") && assigned) {
            // Only what stands to the left has been read, so r= and td= are accepted after the PWL
            // and not before it.
            if (e.waveform.kind != Waveform::Pwl)
                t.Fail(e.name + ": " + key + "= belongs to a PWL waveform and follows it ('PWL(...) " + key + "=value')");
            i = KeywordValue(t, i, e.name + " PWL " + key, key == "r" ? &e.waveform.repeat : &e.waveform.delay);
            if (key == "r") {
                // ngspice's r=-1 is no repetition.
                e.waveform.has_repeat = !(e.waveform.repeat.number < -0.5);
                // Must follow the setting of has_repeat, without which CheckRepeat returns at
                // once.
                CheckRepeat(t, e);
            }
        } else if (key == "distof1" || key == "distof2") {
            std::vector<Value> ignored;
            i = ValuesFrom(t, assigned ? i + 2 : i + 1, 2, e.name + " " + Upper(key), &ignored);
            t.Warn(e.name + ": " + Upper(key) + " is ignored: hostsim has no distortion analysis");
        } else if (key == "trnoise" || key == "trrandom" || key == "external") {
            t.Fail(e.name + ": " + Upper(key) + " sources are not supported by hostsim (DC, AC, PULSE, SIN, EXP, "
                   "SFFM, AM and PWL are)");
        } else if (key == "m" && assigned && e.type == 'I') {
            // Only for current sources; on a voltage source "m=" falls through to the usage error.
            i = KeywordValue(t, i, e.name + " m", &e.multiplicity);
        } else if (!e.has_value && i == 3 && !assigned) {
            // A bare value counts only right after the nodes. This branch follows the keywords, so
            // a .param named like one of them is not taken as the DC value here.
            e.value = t.ParseValue(t[i], e.name);
            e.has_value = true;
            ++i;
        } else {
            t.Fail(usage + "; '" + t[i] + "' is not understood");
        }
    }
}

std::unique_ptr<Device> MakeSource(const Element &e, BuildContext &ctx) {
    const std::vector<int> n = ctx.Nodes(e);
    const bool voltage = e.type == 'V';
    // The -1 is never used as an index: for a current source, Declare and Bind return before they
    // reach the branch.
    const int branch =
        voltage ? ctx.builder.NewUnknown({"i(" + e.name + ")", Quantity::Current, Quantity::Voltage, false, ""}) : -1;
    WaveformValues w;
    w.kind = e.waveform.kind;
    // The order is kept because a waveform's arguments are told apart by position alone.
    for (const sim::Value &v : e.waveform.args) w.args.push_back(ctx.Value(e, v));
    w.has_repeat = e.waveform.has_repeat;
    w.repeat = ctx.Value(e, e.waveform.repeat);
    w.delay = ctx.Value(e, e.waveform.delay);
    // A source of 2 mA with m=3 delivers 6 mA, and its AC excitation is multiplied in the same
    // way.
    const double scale = voltage ? 1.0 : ctx.Multiplicity(e);
    return std::make_unique<Source>(e.name, e.line, voltage, n[0], n[1], branch, ctx.Value(e, e.value), e.has_value,
                                    std::move(w), ctx.Value(e, e.ac_magnitude), ctx.Value(e, e.ac_phase_deg), scale);
}

} // namespace

// A const object is local to its file by default; extern lets registry.cpp refer to it. The final
// true makes i(NAME) a result column for every voltage source.
extern const ElementKind kVoltageSourceKind{
    {'V', "V<name> node node [[DC] v] [AC [mag [phase]]] [PULSE|SIN|EXP|SFFM|AM|PWL(...) [r=t] [td=d]]", {2, 0, false},
     ReadSource},
    MakeSource, true};
// Shares the reader and the factory with V, which tell the two apart by e.type. It sets no branch
// column, as it has no branch current among the unknowns.
extern const ElementKind kCurrentSourceKind{
    {'I', "I<name> node node [[DC] i] [AC [mag [phase]]] [PULSE|SIN|EXP|SFFM|AM|PWL(...) [r=t] [td=d]] [m=count]",
     {2, 0, false}, ReadSource},
    MakeSource};

} // namespace sim
