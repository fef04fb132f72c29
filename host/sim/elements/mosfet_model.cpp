/*
 * Turns the MOSFET's card and line parameters into constants at one temperature, then evaluates
 * the transistor at given voltages and damps Newton's voltage steps. Parameter tables supply
 * defaults and setters; MosAtTemperature takes the filled structs, has Derive work out what the
 * card left open at TNOM, and scales the result to the device's temperature. MosEvaluate needs
 * only that result, the bias and gmin, and joins bulk junctions, channel current, depletion
 * charges and Meyer's capacitances in one point. Polarity is folded into the constants beforehand,
 * so evaluation and limiting work with n-channel signs throughout. The two limiting functions hold
 * no state and compare a proposed voltage with the previous one.
 */
#include "host/sim/elements/mosfet_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/sim/input/letter_case.h"
#include "host/sim/input/number_text.h"

namespace sim {

namespace {

// Marks a parameter the card leaves out, so that a given 0 stays distinct from an absent value.
// NaN compares unequal even to itself, so it has to be tested with std::isnan.
constexpr double kNotGiven = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;
constexpr double kPermittivity = 8.854214871e-12;       // F/m, ngspice's
constexpr double kOxidePermittivity = 3.9 * kPermittivity;
constexpr double kSiliconPermittivity = 11.7 * kPermittivity;
constexpr double kIntrinsicDensity = 1.45e16; // 1/m^3 at 300 K, as level 1 takes it
constexpr double kLargestExponent = 709.0;    // exp() of more overflows
constexpr double kDefaultLengthAndWidth = 100e-6;

using P = ModelParameter<MosModel>;
using R = ParameterRange;

// The rows both levels take; MJSW and TOX differ in their defaults.
std::vector<P> CommonRows(double mjsw, double tox, R tox_range) {
    return {
        {"VTO VT0", &MosModel::vto, kNotGiven, R::kAny, "zero-bias threshold voltage (V), from NSUB or 0"},
        {"KP", &MosModel::kp, kNotGiven, R::kPositive, "transconductance (A/V^2), from UO and TOX or 2e-5"},
        {"GAMMA", &MosModel::gamma, kNotGiven, R::kNonNegative, "bulk threshold (V^0.5), from NSUB or 0"},
        {"PHI", &MosModel::phi, kNotGiven, R::kPositive, "surface potential (V), from NSUB or 0.6"},
        {"RD", &MosModel::rd, kNotGiven, R::kNonNegative, "drain resistance (ohm), before RSH"},
        {"RS", &MosModel::rs, kNotGiven, R::kNonNegative, "source resistance (ohm), before RSH"},
        {"RSH", &MosModel::rsh, 0.0, R::kNonNegative, "sheet resistance of drain and source (ohm/square)"},
        {"CBD", &MosModel::cbd, kNotGiven, R::kNonNegative, "bulk-drain zero-bias capacitance (F), before CJ"},
        {"CBS", &MosModel::cbs, kNotGiven, R::kNonNegative, "bulk-source zero-bias capacitance (F), before CJ"},
        {"IS", &MosModel::is, 1e-14, R::kNonNegative, "bulk junction saturation current (A)"},
        {"JS", &MosModel::js, 0.0, R::kNonNegative, "bulk junction saturation current density (A/m^2)"},
        {"PB", &MosModel::pb, 0.8, R::kPositive, "bulk junction potential (V)"},
        {"CJ", &MosModel::cj, 0.0, R::kNonNegative, "bulk junction bottom capacitance (F/m^2)"},
        {"MJ", &MosModel::mj, 0.5, R::kFraction, "bottom grading coefficient"},
        {"CJSW", &MosModel::cjsw, 0.0, R::kNonNegative, "bulk junction side capacitance (F/m)"},
        {"MJSW", &MosModel::mjsw, mjsw, R::kFraction, "side grading coefficient"},
        {"FC", &MosModel::fc, 0.5, R::kFraction, "forward-bias depletion capacitance coefficient"},
        {"CGSO", &MosModel::cgso, 0.0, R::kNonNegative, "gate-source overlap capacitance (F/m)"},
        {"CGDO", &MosModel::cgdo, 0.0, R::kNonNegative, "gate-drain overlap capacitance (F/m)"},
        {"CGBO", &MosModel::cgbo, 0.0, R::kNonNegative, "gate-bulk overlap capacitance (F/m)"},
        {"TOX", &MosModel::tox, tox, tox_range, "oxide thickness (m)"},
        {"LD", &MosModel::ld, 0.0, R::kAny, "lateral diffusion (m)"},
        {"U0 UO", &MosModel::uo, 600.0, R::kPositive, "surface mobility (cm^2/Vs)"},
        {"NSUB", &MosModel::nsub, kNotGiven, R::kPositive, "substrate doping (1/cm^3)"},
        {"TPG", &MosModel::tpg, kNotGiven, R::kAny, "gate type: 1 opposite to the substrate, -1 same, 0 aluminium"},
        {"NSS", &MosModel::nss, 0.0, R::kAny, "surface state density (1/cm^2)"},
        {"TNOM", &MosModel::tnom, 27.0, R::kAboveAbsoluteZero, "parameter measurement temperature (C)"},
    };
}

const std::vector<P> &LevelOneTable() {
    // Built once, at the first call; later calls return a reference to the same table, which stays
    // valid until the program exits.
    static const std::vector<P> table = [] {
        // Without TOX level 1 has no gate capacitance and KP its default.
        std::vector<P> rows = CommonRows(0.5, kNotGiven, R::kNonNegative);
        rows.push_back({"LAMBDA", &MosModel::lambda, 0.0, R::kAny, "channel-length modulation (1/V)"});
        return rows;
    }();
    return table;
}

const std::vector<P> &LevelThreeTable() {
    static const std::vector<P> table = [] {
        // TOX has a default here and must be positive, so level 3 always has an oxide capacitance.
        // Derive and MosAtTemperature divide by it without a test.
        std::vector<P> rows = CommonRows(0.33, 1e-7, R::kPositive);
        const std::vector<P> more = {
            {"XL", &MosModel::xl, 0.0, R::kAny, "length mask adjustment (m)"},
            {"WD", &MosModel::wd, 0.0, R::kAny, "width narrowing by diffusion (m)"},
            {"XW", &MosModel::xw, 0.0, R::kAny, "width mask adjustment (m)"},
            {"DELVTO DELVT0", &MosModel::delvto, 0.0, R::kAny, "threshold voltage adjustment (V)"},
            {"VMAX", &MosModel::vmax, 0.0, R::kNonNegative, "maximum carrier drift velocity (m/s), 0: none"},
            {"XJ", &MosModel::xj, 0.0, R::kNonNegative, "metallurgical junction depth (m)"},
            {"NFS", &MosModel::nfs, 0.0, R::kNonNegative, "fast surface state density (1/cm^2)"},
            {"XD", &MosModel::xd, kNotGiven, R::kNonNegative, "depletion layer width coefficient, from NSUB"},
            {"ALPHA", &MosModel::alpha, kNotGiven, R::kNonNegative, "depletion coefficient, from NSUB"},
            {"ETA", &MosModel::eta, 0.0, R::kAny, "static feedback (drain-induced barrier lowering)"},
            {"DELTA", &MosModel::delta, 0.0, R::kAny, "width effect on the threshold"},
            {"THETA", &MosModel::theta, 0.0, R::kAny, "mobility modulation (1/V)"},
            {"KAPPA", &MosModel::kappa, 0.2, R::kAny, "saturation field factor"},
        };
        rows.insert(rows.end(), more.begin(), more.end());
        return rows;
    }();
    return table;
}

using I = ModelParameter<MosInstance>;

const std::vector<I> &InstanceTable() {
    // AD and AS default to 0, which makes MosAtTemperature take the junction currents from IS even
    // when JS is given. NRD and NRS default to 1, so RSH alone already gives a resistance.
    static const std::vector<I> table = {
        {"L", &MosInstance::l, kDefaultLengthAndWidth, R::kPositive, "channel length (m)"},
        {"W", &MosInstance::w, kDefaultLengthAndWidth, R::kPositive, "channel width (m)"},
        {"AD", &MosInstance::ad, 0.0, R::kNonNegative, "drain area (m^2)"},
        {"AS", &MosInstance::as, 0.0, R::kNonNegative, "source area (m^2)"},
        {"PD", &MosInstance::pd, 0.0, R::kNonNegative, "drain perimeter (m)"},
        {"PS", &MosInstance::ps, 0.0, R::kNonNegative, "source perimeter (m)"},
        {"NRD", &MosInstance::nrd, 1.0, R::kNonNegative, "drain squares of RSH"},
        {"NRS", &MosInstance::nrs, 1.0, R::kNonNegative, "source squares of RSH"},
        {"M", &MosInstance::m, 1.0, R::kPositive, "multiplicity: transistors in parallel"},
    };
    return table;
}

// The card's values that follow from others at TNOM, as ngspice derives them.
struct Derived {
    // These initial values hold for level 1 without TOX. When problem is set, Derive has stopped
    // early and the fields it had not reached keep them.
    double cox = 0, kp = 2e-5, phi = 0.6, gamma = 0, vto = 0;
    double alpha = 0, depletion_width = 0, narrow = 0;
    std::string problem;
};

// Fills in the values the card omits, a given value of PHI, GAMMA, VTO or KP taking precedence
// over one computed from NSUB. The order matters: cox comes before kp and gamma, and phi and gamma
// before vto, which uses both.
Derived Derive(const MosModel &model) {
    Derived d;
    const double nominal = model.tnom + kCelsiusToKelvin;
    const double vt_nominal = kBoltzmannOverCharge * nominal;
    const double gap = SiliconGap(nominal);
    const bool three = model.level == 3;
    // At level 1 an absent or zero TOX leaves cox at 0, which later switches off Meyer's
    // capacitances. TOX = 1e-7 gives about 3.45e-4 F/m^2, and with UO = 600 the KP below becomes
    // about 2.07e-5; its 1e-4 turns cm^2 into m^2.
    if (three || (!std::isnan(model.tox) && model.tox != 0)) d.cox = kOxidePermittivity / model.tox;
    if (!std::isnan(model.kp)) d.kp = model.kp;
    else if (d.cox != 0) d.kp = model.uo * d.cox * 1e-4;
    d.phi = std::isnan(model.phi) ? 0.6 : model.phi;
    d.gamma = std::isnan(model.gamma) ? 0 : model.gamma;
    d.vto = std::isnan(model.vto) ? 0 : model.vto;
    // Level 1 reads NSUB only with TOX; level 3 with its intrinsic density
    // at TNOM.
    double intrinsic = kIntrinsicDensity;
    // Intrinsic density grows with temperature as T^1.5 times an exponential of the band gap; at
    // 300 K the whole factor is 1.
    if (three)
        intrinsic *= nominal / 300 * std::sqrt(nominal / 300) *
                     std::exp(0.5 * gap * (1 / 300.0 - 1 / nominal) / kBoltzmannOverCharge);
    if (!std::isnan(model.nsub) && d.cox != 0) {
        const double doping = model.nsub * 1e6; // 1/m^3
        // Doping must exceed the intrinsic density, or the logarithm below would give no positive
        // potential. At level 1, NSUB = 1e10 becomes 1e16 per m^3 and is refused against 1.45e16.
        if (!(doping > intrinsic)) {
            d.problem = "NSUB = " + ExactText(model.nsub) + " is below the intrinsic density";
            return d;
        }
        // Twice the Fermi potential, kept at 0.1 V or more because later code takes its square
        // root and divides by it. At level 1 with TNOM = 27, NSUB = 1e15 gives 2 * 0.02587 *
        // ln(1e21 / 1.45e16), about 0.576 V.
        if (std::isnan(model.phi)) d.phi = std::max(0.1, 2 * vt_nominal * std::log(doping / intrinsic));
        const double type = model.polarity;
        const double fermi_substrate = type * 0.5 * d.phi;
        // An absent TPG counts as 1. Only 0 keeps the fixed work function of 3.2; otherwise half
        // the band gap is added or subtracted by the signs of gate and channel.
        const double gate_type = std::isnan(model.tpg) ? 1 : model.tpg;
        double work_function = 3.2;
        if (gate_type != 0) work_function = 3.25 + 0.5 * gap - type * gate_type * 0.5 * gap;
        const double work_difference = work_function - (3.25 + 0.5 * gap + fermi_substrate);
        // With NSUB = 1e15 and TOX = 1e-7 this is about 1.82e-4 / 3.45e-4, or 0.53 V^0.5.
        if (std::isnan(model.gamma)) d.gamma = std::sqrt(2 * kSiliconPermittivity * kCharge * doping) / d.cox;
        if (std::isnan(model.vto)) {
            // The surface charge shifts the flat-band voltage by its charge over cox; 1e4 turns
            // NSS from 1/cm^2 into 1/m^2.
            const double flat_band = work_difference - model.nss * 1e4 * kCharge / d.cox;
            d.vto = flat_band + type * (d.gamma * std::sqrt(d.phi) + d.phi);
        }
        // With NSUB present, these values replace any ALPHA and XD on the card. NSUB = 1e15 gives
        // an alpha of about 1.29e-12 and a width coefficient of about 1.14e-6.
        if (three) {
            d.alpha = 2 * kSiliconPermittivity / (kCharge * doping);
            d.depletion_width = std::sqrt(d.alpha);
        }
    } else if (three) {
        // Left at 0, alpha turns off channel shortening in LevelThree, and a zero width
        // coefficient keeps its short-channel factor at 1.
        d.alpha = std::isnan(model.alpha) ? 0 : model.alpha;
        d.depletion_width = std::isnan(model.xd) ? 0 : model.xd;
    }
    if (three) d.narrow = model.delta * 0.5 * kPi * kSiliconPermittivity / d.cox;
    return d;
}

} // namespace

// The level is set before the body runs, because it selects the table whose defaults are applied.
MosModel::MosModel(int level_) : level(level_) { ApplyParameterDefaults(this, MosModelParameters(level)); }

const std::vector<ModelParameter<MosModel>> &MosModelParameters(int level) {
    return level == 3 ? LevelThreeTable() : LevelOneTable();
}

// Names are looked up in the table of the model's own level, so the level must be settled first;
// VMAX, for instance, is a row of level 3 only.
ParameterReport SetMosModelParameters(MosModel *model, const NameValues &pairs) {
    return SetModelParameters(model, MosModelParameters(model->level), pairs);
}

// Recognises, in either letter case, names that neither level's table holds, so that a caller can
// tell them from misspelt ones.
bool IsUnmodelledMosParameter(const std::string &name) {
    const std::string upper = Upper(name);
    return upper == "KF" || upper == "AF" || upper == "INPUT_DELTA";
}

MosInstance::MosInstance() { ApplyParameterDefaults(this, InstanceTable()); }

const std::vector<ModelParameter<MosInstance>> &MosInstanceParameters() { return InstanceTable(); }

ParameterReport SetMosInstanceParameters(MosInstance *instance, const NameValues &pairs) {
    return SetModelParameters(instance, InstanceTable(), pairs);
}

// Computes everything evaluation needs that does not depend on voltage, with the multiplicity m
// already folded into currents, capacitances and conductances. Problems are collected rather than
// stopping the work, so the other fields are usable only when t.problems is empty. A change of
// model, instance or temperature calls for a new result.
MosTemperature MosAtTemperature(const MosModel &model, const MosInstance &instance, double celsius) {
    MosTemperature t;
    const Derived d = Derive(model);
    if (!d.problem.empty()) t.problems.push_back(d.problem);
    const bool three = model.level == 3;
    const double type = model.polarity, m = instance.m;
    const double kelvin = celsius + kCelsiusToKelvin, nominal = model.tnom + kCelsiusToKelvin;
    t.level = model.level;
    t.kelvin = kelvin;
    t.vt = kBoltzmannOverCharge * kelvin;
    const double vt_nominal = kBoltzmannOverCharge * nominal;

    // Diffusion shortens the channel from both ends, hence twice LD: l = 2e-6 with LD = 1e-7
    // leaves 1.8e-6.
    t.leff = instance.l - 2 * model.ld + (three ? model.xl : 0);
    t.weff = three ? instance.w - 2 * model.wd + model.xw : instance.w;
    // Written as a negation so that NaN is reported too.
    if (!(t.leff > 0)) t.problems.push_back("its effective channel length " + ExactText(t.leff) + " m is not positive");
    if (!(t.weff > 0)) t.problems.push_back("its effective channel width " + ExactText(t.weff) + " m is not positive");

    // Mobility and transconductance fall as T^-1.5; the surface potential
    // and the built-in threshold follow the band gap.
    const double ratio = kelvin / nominal;
    // This is ratio^1.5. From 27 C to 127 C the ratio is 1.333 and this about 1.54, so beta drops
    // to about 65 %.
    const double ratio4 = ratio * std::sqrt(ratio);
    const double gap = SiliconGap(kelvin), gap_nominal = SiliconGap(nominal);
    t.phi = PotentialAtTemperature(d.phi, nominal, kelvin).value;
    // Takes the body term out of the threshold at TNOM, so that t.vto can add it back with the
    // potential at the new temperature. Where gap and potential are unchanged, t.vto is again type
    // * VTO, plus type * DELVTO at level 3.
    const double vbi = (three ? model.delvto : 0) + d.vto - type * d.gamma * std::sqrt(d.phi) +
                       0.5 * (gap_nominal - gap) + type * 0.5 * (t.phi - d.phi);
    // Multiplying by the polarity gives n-channel signs. For a p-channel device with VTO = -0.8,
    // gamma 0.5 and phi 0.64, vbi is -0.8 + 0.4 = -0.4 and t.vbi is 0.4; the channel adds 0.4 of
    // body effect and gets a threshold of 0.8.
    t.vbi = type * vbi;
    t.vto = type * (vbi + type * d.gamma * std::sqrt(t.phi));
    t.gamma = d.gamma;
    t.lambda = three ? 0 : model.lambda;
    t.surface_mobility = model.uo / ratio4;
    t.beta = d.kp / ratio4 * m * t.weff / t.leff;
    t.oxide_cap = d.cox * t.leff * m * t.weff;
    if (three) {
        // The effect goes with the inverse cube of the length: half the channel length gives eight
        // times the barrier lowering.
        t.eta = model.eta * 8.15e-22 / (d.cox * t.leff * t.leff * t.leff);
        t.narrow = d.narrow;
        t.xj = model.xj;
        t.ld = model.ld;
        t.depletion_width = d.depletion_width;
        t.alpha = d.alpha;
        t.theta = model.theta;
        t.vmax = model.vmax;
        t.kappa = model.kappa;
        t.nfs = model.nfs;
        // Charge of the fast states relative to the oxide's, which LevelThree adds to its
        // weak-inversion slope. NFS = 1e11 with TOX = 1e-7 gives about 0.46.
        t.fast_states = kCharge * model.nfs * 1e4 / d.cox;
    }

    // Bulk junctions: saturation currents by area when JS and both areas
    // are given, else IS; capacitances by CBD, CBS or by area and perimeter.
    const double scale = std::exp(-gap / t.vt + gap_nominal / vt_nominal);
    // If either area is missing, both junctions fall back on IS, so drain and source always use
    // the same rule.
    const bool by_area = model.js != 0 && instance.ad != 0 && instance.as != 0;
    t.drain_is = by_area ? model.js * scale * m * instance.ad : model.is * scale * m;
    t.source_is = by_area ? model.js * scale * m * instance.as : model.is * scale * m;
    t.drain_vcrit = CriticalVoltage(t.vt, t.drain_is);
    t.source_vcrit = CriticalVoltage(t.vt, t.source_is);
    const JunctionPotential bulk = PotentialAtTemperature(model.pb, nominal, kelvin);
    const double bottom = bulk.CapacitanceFactor(model.mj), side = bulk.CapacitanceFactor(model.mjsw);
    t.cbd = std::isnan(model.cbd) ? model.cj * bottom * m * instance.ad : model.cbd * bottom * m;
    t.cbs = std::isnan(model.cbs) ? model.cj * bottom * m * instance.as : model.cbs * bottom * m;
    // The side part is added even where CBD or CBS replaces the bottom part.
    t.cbd_sw = model.cjsw * side * instance.pd * m;
    t.cbs_sw = model.cjsw * side * instance.ps * m;
    t.bottom = MakeDepletionShape(bulk.value, model.mj, model.fc);
    t.side = MakeDepletionShape(bulk.value, model.mjsw, model.fc);

    // RD and RS when given, else RSH times the squares.
    auto conductance = [&](double r, double squares) {
        // A given resistance of 0 means no resistor and also overrides RSH; conductance 0 stands
        // for that. With RSH = 30, two squares and m = 3 the result is 3 / 60 = 0.05 S.
        if (!std::isnan(r)) return r != 0 ? m / r : 0.0;
        return model.rsh != 0 && squares != 0 ? m / (model.rsh * squares) : 0.0;
    };
    t.gd = conductance(model.rd, instance.nrd);
    t.gs = conductance(model.rs, instance.nrs);
    t.cgs_overlap = model.cgso * m * t.weff;
    t.cgd_overlap = model.cgdo * m * t.weff;
    // The gate overlaps the bulk along the channel's length, so this one scales with leff and not
    // with weff.
    t.cgb_overlap = model.cgbo * m * t.leff;
    return t;
}

namespace {

// A bulk junction: level 3 reaches the saturation current with SPICE's
// cubic tail below -3 vt, level 1 with a straight line.
JunctionCurrent BulkJunction(double v, double saturation, const MosTemperature &t, double gmin) {
    JunctionCurrent j;
    if (v <= -3 * t.vt) {
        if (t.level == 3) j = ExponentialJunction(v, saturation, t.vt);
        else j.i = -saturation;
    } else {
        // The cap keeps current and conductance finite when an iteration proposes a huge forward
        // voltage; at 27 C it takes effect above roughly 18 V.
        const double e = std::exp(std::min(kLargestExponent, v / t.vt));
        j.i = saturation * (e - 1);
        j.g = saturation * e / t.vt;
    }
    // Current and conductance must both receive gmin, so that j.g remains the slope of j.i. It
    // also leaves a reverse-biased junction some conductance.
    j.i += gmin * v;
    j.g += gmin;
    return j;
}

// Bottom and side are computed apart because their grading coefficients differ; their charges and
// capacitances then simply add.
Charge BulkCharge(double v, double bottom, double side, const MosTemperature &t) {
    const Charge b = DepletionCharge(v, bottom, t.bottom), s = DepletionCharge(v, side, t.side);
    return {b.q + s.q, b.c + s.c};
}

} // namespace

MosPoint MosEvaluate(const MosBias &bias, const MosTemperature &t, double gmin) {
    MosPoint p;
    p.bd = BulkJunction(bias.vbd(), t.drain_is, t, gmin);
    p.bs = BulkJunction(bias.vbs, t.source_is, t, gmin);
    // With vds negative, drain and source trade roles so that the channel laws see a non-negative
    // vds: vgs = 3, vds = -2 is evaluated as 5 and 2. p.channel stays in that swapped view, so its
    // users must consult p.reverse.
    p.reverse = bias.vds < 0;
    if (p.reverse) p.channel = ChannelCurrent(bias.vgd(), -bias.vds, bias.vbd(), t);
    else p.channel = ChannelCurrent(bias.vgs, bias.vds, bias.vbs, t);
    p.qbd = BulkCharge(bias.vbd(), t.cbd, t.cbd_sw, t);
    p.qbs = BulkCharge(bias.vbs, t.cbs, t.cbs_sw, t);
    // Without oxide capacitance, p.meyer keeps its initial values.
    if (t.oxide_cap > 0) {
        const Channel &c = p.channel;
        if (p.reverse) {
            const MeyerHalves h = MeyerCapacitances(bias.vgd(), bias.vgs, c.von, c.vdsat, t);
            // Swaps the source and drain shares back, so that unlike p.channel they belong to the
            // real terminals.
            p.meyer = {h.gd, h.gs, h.gb};
        } else {
            p.meyer = MeyerCapacitances(bias.vgs, bias.vgd(), c.von, c.vdsat, t);
        }
    }
    return p;
}

// Bounds the change of the gate voltage according to where the old value lies: well above
// threshold, near it, or below it. The bounds widen with the distance from von, so large swings
// remain possible far away while the threshold is never jumped in one step.
double LimitGateVoltage(double vnew, double vold, double von) {
    const double high = std::fabs(2 * (vold - von)) + 2;
    const double low = std::fabs(vold - von) + 1;
    const double on = von + 3.5;
    const double step = vnew - vold;
    if (vold >= von) {
        if (vold >= on) {
            if (step <= 0) {
                // Turning off: in steps of low down to 2 V above threshold.
                if (vnew >= on) return -step > low ? vold - low : vnew;
                // Stopping at 2 V above threshold lets the next iteration start in the
                // near-threshold region. With von = 1, going from 6 to 0 yields 3.
                return std::max(vnew, von + 2);
            }
            // With von = 1 and vold = 6, high is 12, so a proposed 20 becomes 18.
            return step >= high ? vold + high : vnew;
        }
        // Near threshold: down to 0.5 V below it, up to 4 V above.
        return step <= 0 ? std::max(vnew, von - 0.5) : std::min(vnew, von + 4);
    }
    // Off.
    if (step <= 0) return -step > high ? vold - high : vnew;
    // A device turning on halts just above threshold, where the current begins to respond: with
    // von = 1, going from 0 to 5 yields 1.5.
    const double just_on = von + 0.5;
    if (vnew <= just_on) return step > low ? vold + low : vnew;
    return just_on;
}

// Bounds the drain voltage for forward operation. It is not symmetric about 0, so a reversed
// device needs both voltages negated before the call and the result negated after it.
double LimitDrainVoltage(double vnew, double vold) {
    if (vold >= 3.5) {
        // From 5 V a proposed 30 becomes 17, and a proposed 0 stops at 2.
        if (vnew > vold) return std::min(vnew, 3 * vold + 2);
        return vnew < 3.5 ? std::max(vnew, 2.0) : vnew;
    }
    // From 1 V a proposed 10 stops at 4, which puts the next iteration in the branch above with
    // its wider steps; a proposed -5 stops at -0.5.
    return vnew > vold ? std::min(vnew, 4.0) : std::max(vnew, -0.5);
}

} // namespace sim
