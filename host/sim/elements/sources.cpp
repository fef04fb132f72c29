#include "host/sim/elements/sources.h"

#include <cmath>

#include "host/sim/elements/registry.h"
#include "host/sim/input/letter_case.h"
#include "host/sim/input/spice_number.h"

namespace sim {

// ---- sources --------------------------------------------------------------

Source::Source(const std::string &name, int line, bool voltage, int np, int nn, int branch, ValueRef dc,
               bool explicit_dc, const Waveform &waveform, double ac_magnitude, double ac_phase_deg)
    : Device(name, line), voltage_(voltage), np_(np), nn_(nn), b_(branch), dc_(dc),
      fn_(dc.number, waveform), ac_(std::polar(ac_magnitude, ac_phase_deg * 3.141592653589793 / 180.0)) {
    fn_.set_dc(dc.number, explicit_dc);
}

void Source::Declare(Pattern &p) const {
    if (!voltage_) return;
    p.Add(np_, b_), p.Add(nn_, b_), p.Add(b_, np_), p.Add(b_, nn_);
}

void Source::Bind(const Pattern &p) {
    np_ = G(np_, p.size()), nn_ = G(nn_, p.size());
    if (!voltage_) return;
    spb_ = p.Slot(np_, b_), snb_ = p.Slot(nn_, b_), sbp_ = p.Slot(b_, np_), sbn_ = p.Slot(b_, nn_);
}

double Source::Value(const LoadContext &ctx) const {
    double v;
    if (swept_) v = sweep_value_;
    else if (ctx.transient && fn_.HasWaveform()) v = fn_.At(ctx.time);
    else if (dc_.param) v = *dc_.param;
    else v = fn_.Dc();
    return v * ctx.source_scale;
}

bool Source::Load(LoadContext &ctx) {
    const double value = Value(ctx);
    if (voltage_) {
        const double i = ctx.x[b_];
        ctx.f[np_] += i, ctx.f[nn_] -= i;
        ctx.f_scale[np_] += std::fabs(i), ctx.f_scale[nn_] += std::fabs(i);
        ctx.f_noise[np_] += std::fabs(i), ctx.f_noise[nn_] += std::fabs(i);
        ctx.f[b_] += ctx.x[np_] - ctx.x[nn_] - value;
        ctx.f_scale[b_] += std::fabs(ctx.x[np_]) + std::fabs(ctx.x[nn_]) + std::fabs(value);
        ctx.f_noise[b_] += std::fabs(ctx.x[np_]) + std::fabs(ctx.x[nn_]) + std::fabs(value);
        ctx.a[spb_] += 1, ctx.a[snb_] -= 1, ctx.a[sbp_] += 1, ctx.a[sbn_] -= 1;
    } else {
        ctx.f[np_] += value, ctx.f[nn_] -= value;
        ctx.f_scale[np_] += std::fabs(value), ctx.f_scale[nn_] += std::fabs(value);
        ctx.f_noise[np_] += std::fabs(value), ctx.f_noise[nn_] += std::fabs(value);
    }
    return true;
}

bool Source::LoadAc(AcContext &ctx) {
    if (voltage_) {
        AddComplex(ctx.a, spb_, 1), AddComplex(ctx.a, snb_, -1), AddComplex(ctx.a, sbp_, 1), AddComplex(ctx.a, sbn_, -1);
        ctx.rhs[2 * b_] += ac_.real();
        ctx.rhs[2 * b_ + 1] += ac_.imag();
    } else {
        // The excitation leaves n+ and enters n- through the source.
        ctx.rhs[2 * np_] -= ac_.real(), ctx.rhs[2 * np_ + 1] -= ac_.imag();
        ctx.rhs[2 * nn_] += ac_.real(), ctx.rhs[2 * nn_ + 1] += ac_.imag();
    }
    return true;
}

void Source::PrepareTransient(double tstop, std::vector<double> *breakpoints, double *max_step) {
    fn_.Prepare(tstop);
    fn_.Breakpoints(tstop, breakpoints);
    const double limit = fn_.MaxStep();
    if (limit > 0 && (*max_step == 0 || limit < *max_step)) *max_step = limit;
}

// ---- reading and making ----------------------------------------------------

namespace {

void CheckWaveform(const ElementLine &t, const Element &e, const std::string &key) {
    const std::vector<double> &a = e.waveform.args;
    const std::string what = e.name + ": " + Upper(key);
    switch (e.waveform.kind) {
    case Waveform::Pulse:
        if (a.size() < 2 || a.size() > 7) t.Fail(what + " needs v1 v2 [td [tr [tf [pw [per]]]]]");
        for (std::size_t k = 2; k < a.size(); ++k)
            if (a[k] < 0) t.Fail(what + ": times must not be negative");
        break;
    case Waveform::Sin:
        if (a.size() < 2 || a.size() > 6) t.Fail(what + " needs vo va [freq [td [theta [phase]]]]");
        break;
    case Waveform::Pwl:
        if (a.size() < 2 || a.size() % 2 != 0) t.Fail(what + " needs pairs of time and value");
        for (std::size_t k = 2; k < a.size(); k += 2)
            if (a[k] < a[k - 2]) t.Fail(what + ": times must not decrease");
        break;
    case Waveform::None: break;
    }
}

void ReadSource(const ElementLine &t, Element &e) {
    const std::string usage =
        e.name + ": expected '" + e.name + " node node [DC v] [AC mag [phase]] [PULSE|SIN|PWL(...)]'";
    if (t.size() < 3) t.Fail(usage);
    e.nodes = {t[1], t[2]};
    std::size_t i = 3;
    auto is_number = [&](std::size_t k) {
        double v;
        return k < t.size() && ParseSpiceNumber(t[k], &v);
    };
    while (i < t.size()) {
        const std::string key = Lower(t[i]);
        if (key == "dc") {
            if (i + 1 >= t.size()) t.Fail(e.name + ": DC needs a value");
            e.value = t.ParseValue(t[i + 1], e.name);
            e.has_value = true;
            i += 2;
        } else if (key == "ac") {
            e.ac_magnitude = 1.0;
            ++i;
            if (is_number(i)) e.ac_magnitude = t.Number(t[i++], e.name);
            if (is_number(i)) e.ac_phase_deg = t.Number(t[i++], e.name);
        } else if (key == "pulse" || key == "sin" || key == "pwl") {
            if (e.waveform.kind != Waveform::None) t.Fail(e.name + ": more than one waveform");
            e.waveform.kind = key == "pulse" ? Waveform::Pulse : key == "sin" ? Waveform::Sin : Waveform::Pwl;
            ++i;
            const bool paren = i < t.size() && t[i] == "(";
            if (paren) ++i;
            while (i < t.size() && t[i] != ")" && is_number(i)) e.waveform.args.push_back(t.Number(t[i++], e.name));
            if (paren) {
                if (i >= t.size() || t[i] != ")") t.Fail(e.name + ": " + Upper(key) + "( is not closed by ')'");
                ++i;
            }
            CheckWaveform(t, e, key);
        } else if (!e.has_value && i == 3) {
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
    const int branch =
        voltage ? ctx.builder.NewUnknown({"i(" + e.name + ")", Quantity::Current, Quantity::Voltage, false, ""}) : -1;
    return std::make_unique<Source>(e.name, e.line, voltage, n[0], n[1], branch, ctx.Value(e, e.value), e.has_value,
                                    e.waveform, e.ac_magnitude, e.ac_phase_deg);
}

} // namespace

extern const ElementKind kVoltageSourceKind{
    {'V', "V<name> node node [DC v] [AC mag [phase]] [PULSE|SIN|PWL(...)]", {2, 0, false}, ReadSource}, MakeSource, true};
extern const ElementKind kCurrentSourceKind{
    {'I', "I<name> node node [DC i] [AC mag [phase]] [PULSE|SIN|PWL(...)]", {2, 0, false}, ReadSource}, MakeSource};

} // namespace sim
