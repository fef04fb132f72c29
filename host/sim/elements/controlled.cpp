/*
 * Reads, builds and stamps the linear controlled sources E, F, G and H. The control is held as a
 * list of signed unknowns, two node voltages or one branch current, so that one set of stamping
 * code serves all four. A voltage output has a branch unknown of its own and an equation for it,
 * while a current output goes straight into the rows of its nodes. Connect has to resolve a named
 * control before Declare lists the matrix entries, and Bind must turn these into slots before
 * either load. Lines with an expression or polynomial are passed on to controlled_forms.h.
 */
#include "host/sim/elements/controlled.h"

#include <cmath>

#include "host/sim/elements/controlled_forms.h"
#include "host/sim/elements/registry.h"
#include "host/sim/elements/sources.h"
#include "host/sim/input/input_error.h"
#include "host/sim/input/letter_case.h"

namespace sim {

// Returns the index of the unknown that holds the source's current. Errors carry the line of the
// element that uses the source, since that is where the wrong name stands.
int ControllingBranch(const Circuit &circuit, const std::string &source, const Device &user,
                      const std::string &file) {
    const Device *d = circuit.FindDevice(source);
    if (!d) throw InputError(file, user.line(), user.name() + ": unknown controlling source '" + source + "'");
    // ngspice takes the branch of a V, E or H source, not an inductor's.
    const auto *v = dynamic_cast<const Source *>(d);
    // The type test alone would let through a controlled source with a current output; the check
    // for a negative branch below turns it away. A current source fails on voltage().
    const bool voltage_source = (v && v->voltage()) || dynamic_cast<const ControlledSource *>(d);
    if (!voltage_source || d->BranchUnknown() < 0)
        throw InputError(file, user.line(),
                         user.name() + ": controlling source '" + source +
                             "' is not a voltage source (V, E or H)");
    return d->BranchUnknown();
}

// A branch of -1 marks a current output, and every later method chooses its stamp by that sign.
ControlledSource::ControlledSource(const std::string &name, int line, std::string file, int np, int nn,
                                   Control control, int branch, ValueRef gain)
    : Device(name, line), file_(std::move(file)), np_(np), nn_(nn), b_(branch), control_(std::move(control)),
      gain_(gain) {
    // Node controls are complete at once. A named source may not be in the circuit yet, so its
    // term waits for Connect.
    if (control_.source.empty()) terms_ = {{control_.positive, 1.0}, {control_.negative, -1.0}};
}

void ControlledSource::Connect(const Circuit &circuit) {
    if (!control_.source.empty()) terms_ = {{ControllingBranch(circuit, control_.source, *this, file_), 1.0}};
}

// Must list exactly the positions that Bind looks up and both loads write; a new stamp has to be
// added in all of them.
void ControlledSource::Declare(Pattern &p) const {
    if (b_ >= 0) {
        p.Add(np_, b_), p.Add(nn_, b_), p.Add(b_, np_), p.Add(b_, nn_);
        for (const Term &t : terms_) p.Add(b_, t.unknown);
    } else {
        for (const Term &t : terms_) p.Add(np_, t.unknown), p.Add(nn_, t.unknown);
    }
}

// The indices go through G before any slot is looked up, and Load then uses them on x and f
// without testing for ground. Clearing the slots first keeps a second Bind from appending to the
// old list. For a current output the slots come in pairs, n+ then n-, the order on which 2 i and 2
// i + 1 in the loads rely.
void ControlledSource::Bind(const Pattern &p) {
    const int n = p.size();
    np_ = G(np_, n), nn_ = G(nn_, n);
    for (Term &t : terms_) t.unknown = G(t.unknown, n);
    control_slots_.clear();
    if (b_ >= 0) {
        spb_ = p.Slot(np_, b_), snb_ = p.Slot(nn_, b_), sbp_ = p.Slot(b_, np_), sbn_ = p.Slot(b_, nn_);
        for (const Term &t : terms_) control_slots_.push_back(p.Slot(b_, t.unknown));
    } else {
        for (const Term &t : terms_) {
            control_slots_.push_back(p.Slot(np_, t.unknown));
            control_slots_.push_back(p.Slot(nn_, t.unknown));
        }
    }
}

bool ControlledSource::Load(LoadContext &ctx) {
    const double *x = ctx.x;
    const double k = gain_.get();
    double control = 0, control_size = 0;
    // The size sums magnitudes where the control itself may cancel: nodes at 1000 V and 999 V with
    // gain 10 drive 10, but the rounding is that of 19990, which is what f_noise receives.
    for (const Term &t : terms_) control += t.sign * x[t.unknown], control_size += std::fabs(x[t.unknown]);
    const double driven = k * control, driven_rounding = std::fabs(k) * control_size;
    if (b_ >= 0) {
        const double i = x[b_];
        ctx.f[np_] += i, ctx.f[nn_] -= i;
        ctx.f_scale[np_] += std::fabs(i), ctx.f_scale[nn_] += std::fabs(i);
        ctx.f_noise[np_] += std::fabs(i), ctx.f_noise[nn_] += std::fabs(i);
        // The branch equation sets v(n+) - v(n-) - k control to zero, so its control entries are
        // -k times the sign. Entries are added, not assigned, because a control node may also be
        // an output node and share its slot.
        ctx.f[b_] += x[np_] - x[nn_] - driven;
        ctx.f_scale[b_] += std::fabs(x[np_]) + std::fabs(x[nn_]) + std::fabs(driven);
        ctx.f_noise[b_] += std::fabs(x[np_]) + std::fabs(x[nn_]) + driven_rounding;
        ctx.a[spb_] += 1, ctx.a[snb_] -= 1, ctx.a[sbp_] += 1, ctx.a[sbn_] -= 1;
        for (std::size_t i_term = 0; i_term < terms_.size(); ++i_term)
            ctx.a[control_slots_[i_term]] -= k * terms_[i_term].sign;
    } else {
        // The driven current enters the node rows with the same signs as a branch current above,
        // flowing from n+ through the source to n-.
        ctx.f[np_] += driven, ctx.f[nn_] -= driven;
        ctx.f_scale[np_] += std::fabs(driven), ctx.f_scale[nn_] += std::fabs(driven);
        ctx.f_noise[np_] += driven_rounding, ctx.f_noise[nn_] += driven_rounding;
        for (std::size_t i_term = 0; i_term < terms_.size(); ++i_term) {
            ctx.a[control_slots_[2 * i_term]] += k * terms_[i_term].sign;
            ctx.a[control_slots_[2 * i_term + 1]] -= k * terms_[i_term].sign;
        }
    }
    return true;
}

// The element is linear, so these are the matrix entries of Load again, with no dependence on
// frequency or on an operating point.
bool ControlledSource::LoadAc(AcContext &ctx) {
    const double k = gain_.get();
    if (b_ >= 0) {
        AddComplex(ctx.a, spb_, 1), AddComplex(ctx.a, snb_, -1);
        AddComplex(ctx.a, sbp_, 1), AddComplex(ctx.a, sbn_, -1);
        for (std::size_t i = 0; i < terms_.size(); ++i) AddComplex(ctx.a, control_slots_[i], -k * terms_[i].sign);
    } else {
        for (std::size_t i = 0; i < terms_.size(); ++i) {
            AddComplex(ctx.a, control_slots_[2 * i], k * terms_[i].sign);
            AddComplex(ctx.a, control_slots_[2 * i + 1], -k * terms_[i].sign);
        }
    }
    return true;
}

// ---- reading and making ----------------------------------------------------

namespace {

// "E1 n+ n- nc+ nc- gain", "F1 n+ n- Vname gain [m=k]" and alike: the
// control is two nodes (E, G) or a source name (F, H); m= for G and F. The
// other forms are controlled_forms.h's.
void ReadControlled(const ElementLine &t, Element &e) {
    if (ReadControlledForm(t, e)) return;
    const bool voltage_control = e.type == 'E' || e.type == 'G';
    const bool parallel = e.type == 'G' || e.type == 'F';
    const char *value_name = e.type == 'H' ? "r" : e.type == 'G' ? "gm" : "gain";
    const std::string usage = e.name + ": expected '" + e.name + " n+ n- " +
                              (voltage_control ? "nc+ nc- " : "Vname ") + value_name +
                              (parallel ? " [m=count]'" : "'");
    const std::string forms = std::string(" (or ") +
                              (voltage_control ? "VALUE={expression}, TABLE {expression} = (x, y) ..., " : "") +
                              "POLY(n) ... after the nodes)";
    // ngspice's VCVS and VCCS keywords: "E1 a b VCVS c d 2".
    const std::string form = t.size() > 3 ? Lower(t[3]) : "";
    // In "E1 a b VCVS c d 2" the keyword is token 3, so the control starts at 4 and the gain is
    // token 6; without it they are at 3 and 5. An F or H line has a single control token, which
    // puts its value at 4.
    const std::size_t control_at = (e.type == 'E' && form == "vcvs") || (e.type == 'G' && form == "vccs") ? 4 : 3;
    const std::size_t value_at = control_at + (voltage_control ? 2 : 1);
    if (t.size() <= value_at) t.Fail(usage + forms);
    e.nodes = {t[1], t[2]};
    if (voltage_control) e.nodes.insert(e.nodes.end(), {t[control_at], t[control_at + 1]});
    else e.sources = {t[control_at]};
    e.value = t.ParseValue(t[value_at], e.name);
    e.has_value = true;
    std::size_t i = value_at + 1;
    // The multiplier arrives as three tokens, "m", "=" and the count, and the size test covers the
    // last of them. On an E or H line it is left over and reported as extra.
    if (parallel && i + 2 < t.size() && Lower(t[i]) == "m" && t[i + 1] == "=") {
        e.multiplicity = t.ParseValue(t[i + 2], e.name + " m");
        i += 3;
    }
    if (i < t.size()) t.Fail(usage + "; '" + t[i] + "' is extra");
}

// Relies on the node order set by ReadControlled: outputs first, then the control pair, which is
// present only when no source is named.
std::unique_ptr<Device> MakeControlled(const Element &e, BuildContext &ctx) {
    if (!e.behaviour.expression.empty()) return MakeControlledForm(e, ctx);
    const std::vector<int> n = ctx.Nodes(e);
    ControlledSource::Control control;
    if (e.sources.empty()) control.positive = n[2], control.negative = n[3];
    else control.source = e.sources[0];
    const bool voltage_output = e.type == 'E' || e.type == 'H';
    const int branch =
        voltage_output
            ? ctx.builder.NewUnknown({"i(" + e.name + ")", Quantity::Current, Quantity::Voltage, false, ""})
            : -1;
    ValueRef gain = ctx.Value(e, e.value);
    // Parallel copies add their currents, so the count scales the gain: gm = 1 mS with m = 3 acts
    // as 3 mS.
    if (!voltage_output) gain.factor = ctx.Multiplicity(e);
    return std::make_unique<ControlledSource>(e.name, e.line, e.file.empty() ? ctx.netlist.file : e.file, n[0],
                                              n[1], control, branch, gain);
}

} // namespace

// A namespace-scope const is local to its file by default; extern is what lets other files refer
// to these four kinds.
extern const ElementKind kVcvsKind{
    {'E', "E<name> n+ n- nc+ nc- gain | VALUE={expr} | TABLE {expr} = (x, y) ... | POLY(n) nodes p0 p1 ...",
     {4, 0, false, 0, false, ControlledRoles}, ReadControlled},
    MakeControlled, true};
extern const ElementKind kVccsKind{
    {'G', "G<name> n+ n- nc+ nc- gm | VALUE={expr} | TABLE {expr} = (x, y) ... | POLY(n) nodes p0 ... [m=count]",
     {4, 0, false, 0, false, ControlledRoles}, ReadControlled},
    MakeControlled};
extern const ElementKind kCccsKind{
    {'F', "F<name> n+ n- Vname gain [m=count] | POLY(n) V1 ... Vn p0 p1 ...", {2, 1, false, 0, false, ControlledRoles},
     ReadControlled},
    MakeControlled};
extern const ElementKind kCcvsKind{
    {'H', "H<name> n+ n- Vname r | POLY(n) V1 ... Vn p0 p1 ...", {2, 1, false, 0, false, ControlledRoles},
     ReadControlled},
    MakeControlled, true};

} // namespace sim
