/*
 * Computes the diode's current, charge and their derivatives from the model card. The parameter
 * tables supply defaults and accepted names. DiodeAtTemperature then folds the card, the
 * instance's size and one temperature into a DiodeTemperature. DiodeEvaluate and LimitDiodeVoltage
 * work from that alone, so their currents are already those of the whole instance and must not be
 * scaled again. The constants depend on each other, so the order in which DiodeAtTemperature sets
 * them matters.
 */
#include "host/sim/elements/diode_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/sim/input/number_text.h"

namespace sim {

namespace {

// ngspice raises a smaller IS to this (its epsmin).
constexpr double kSmallestSaturationCurrent = 1e-28;
// ngspice limits the grading coefficient here, below the pole of the
// depletion charge at 1.
constexpr double kLargestGrading = 0.9;
// The breakdown knee is matched to IBV in at most this many steps.
constexpr int kKneeIterations = 25;

using P = ModelParameter<DiodeModel>;
using R = ParameterRange;

// One table serves the defaults, the card reader and the list of names, so a new parameter needs
// its row here. Some defaults mean "not given": an infinite BV is no breakdown, and an NBV of 0,
// which a card may not set, is replaced by N. Being a local static, the table is built on first
// use.
const std::vector<P> &ModelTable() {
    static const std::vector<P> table = {
        {"IS JS", &DiodeModel::is, 1e-14, R::kNonNegative, "saturation current (A)"},
        {"N", &DiodeModel::n, 1.0, R::kPositive, "emission coefficient"},
        {"RS", &DiodeModel::rs, 0.0, R::kNonNegative, "series resistance (ohm)"},
        {"CJO CJ0 CJ", &DiodeModel::cjo, 0.0, R::kNonNegative, "zero-bias junction capacitance (F)"},
        {"VJ PB", &DiodeModel::vj, 1.0, R::kPositive, "junction potential (V)"},
        {"M MJ", &DiodeModel::m, 0.5, R::kNonNegative, "grading coefficient (at most 0.9)"},
        {"FC", &DiodeModel::fc, 0.5, R::kFraction, "forward-bias depletion capacitance coefficient"},
        {"TT", &DiodeModel::tt, 0.0, R::kNonNegative, "transit time (s)"},
        {"BV", &DiodeModel::bv, std::numeric_limits<double>::infinity(), R::kPositive,
         "reverse breakdown voltage (V), none by default"},
        {"IBV IB", &DiodeModel::ibv, 1e-3, R::kPositive, "current at the breakdown voltage (A)"},
        {"NBV", &DiodeModel::nbv, 0.0, R::kPositive, "breakdown emission coefficient, N by default"},
        {"IKF IK", &DiodeModel::ikf, 0.0, R::kNonNegative, "forward knee current (A), none by default"},
        {"ISR", &DiodeModel::isr, 0.0, R::kNonNegative, "recombination saturation current (A)"},
        {"NR", &DiodeModel::nr, 1.0, R::kPositive, "recombination emission coefficient"},
        {"EG", &DiodeModel::eg, 1.11, R::kPositive, "activation energy (eV)"},
        {"XTI", &DiodeModel::xti, 3.0, R::kAny, "saturation-current temperature exponent"},
        {"TNOM TREF", &DiodeModel::tnom, 27.0, R::kAboveAbsoluteZero,
         "parameter measurement temperature (C)"},
        {"AREA", &DiodeModel::area, 1.0, R::kPositive, "area factor of instances that give none"},
        {"IKR", &DiodeModel::ikr, 0.0, R::kNonNegative, "reverse knee current (A), none by default"},
        {"TM1", &DiodeModel::tm1, 0.0, R::kAny, "grading coefficient's first-order temperature coefficient (1/K)"},
        {"TM2", &DiodeModel::tm2, 0.0, R::kAny, "grading coefficient's second-order temperature coefficient (1/K^2)"},
        {"TTT1", &DiodeModel::ttt1, 0.0, R::kAny, "transit time's first-order temperature coefficient (1/K)"},
        {"TTT2", &DiodeModel::ttt2, 0.0, R::kAny, "transit time's second-order temperature coefficient (1/K^2)"},
        {"TRS TRS1", &DiodeModel::trs1, 0.0, R::kAny, "series resistance's first-order temperature coefficient (1/K)"},
        {"TRS2", &DiodeModel::trs2, 0.0, R::kAny, "series resistance's second-order temperature coefficient (1/K^2)"},
        {"TCV", &DiodeModel::tcv, 0.0, R::kAny, "breakdown voltage's temperature coefficient (V/K, with TLEV 0)"},
        {"TLEV", &DiodeModel::tlev, 0.0, R::kNonNegative, "breakdown voltage's temperature law: 0 BV - TCV dT, else BV (1 - TCV dT)"},
        {"TLEVC", &DiodeModel::tlevc, 0.0, R::kNonNegative, "capacitance's temperature law: 0 from the band gap, 1 by CTA and TPB"},
        {"CTA CTC", &DiodeModel::cta, 0.0, R::kAny, "junction capacitance's temperature coefficient with TLEVC 1 (1/K)"},
        {"TPB TVJ", &DiodeModel::tpb, 0.0, R::kAny, "junction potential's temperature coefficient with TLEVC 1 (V/K)"},
    };
    return table;
}

// ngspice's parameters that hostsim's diode does not model: the sidewall,
// tunnelling, noise, the safe operating area, self-heating and level 3's
// geometry.
const char *const kUnmodelled = "JSW NS CJP CJSW PHP MJSW FCS CTP TPHP JTUNSW PJ JTUN NTUN XTITUN KEG KF AF FV_MAX "
                                "BV_MAX ID_MAX TE_MAX PD_MAX RTH0 CTH0 LM LP WM WP XOM XOI XM XP";

// The AREA default of 0 lies outside the range a line may give, which is how DiodeAtTemperature
// knows to use the model's area.
const std::vector<ModelParameter<DiodeInstance>> &InstanceTable() {
    static const std::vector<ModelParameter<DiodeInstance>> table = {
        {"AREA", &DiodeInstance::area, 0.0, R::kPositive, "area factor, the model's by default"},
        {"M", &DiodeInstance::m, 1.0, R::kPositive, "multiplicity: diodes in parallel"},
    };
    return table;
}

// A saturation current measured at tnom, at another temperature.
double SaturationCurrentAt(double current, double emission, const DiodeModel &model, double kelvin,
                           double nominal_kelvin) {
    const double vte = emission * kBoltzmannOverCharge * kelvin;
    const double ratio = kelvin / nominal_kelvin;
    // At the nominal temperature the ratio is 1, both terms vanish and the current is unchanged.
    // With emission 1, EG = 1.11 and XTI = 3, going from 27 C to 37 C multiplies it by about 4.4.
    return current * std::exp((ratio - 1) * model.eg / vte + model.xti / emission * std::log(ratio));
}

} // namespace

// A new DiodeModel is complete with defaults, so callers set only what differs.
DiodeModel::DiodeModel() { ApplyParameterDefaults(this, ModelTable()); }

const std::vector<ModelParameter<DiodeModel>> &DiodeModelParameters() { return ModelTable(); }

bool IsUnmodelledDiodeParameter(const std::string &name) { return ParameterNameMatches(kUnmodelled, name); }

ParameterReport SetDiodeModelParameters(DiodeModel *model, const NameValues &pairs) {
    return SetModelParameters(model, ModelTable(), pairs);
}

ParameterReport SetDiodeInstanceParameters(DiodeInstance *instance, const NameValues &pairs) {
    return SetModelParameters(instance, InstanceTable(), pairs);
}

DiodeTemperature DiodeAtTemperature(const DiodeModel &model, const DiodeInstance &instance, double celsius,
                                    double reltol) {
    DiodeTemperature t;
    const double kelvin = celsius + kCelsiusToKelvin;
    const double nominal = model.tnom + kCelsiusToKelvin;
    // Area and multiplicity act as one factor: AREA=2 M=3 gives 6 times the currents and
    // capacitance and a sixth of the series resistance.
    const double scale = (instance.area > 0 ? instance.area : model.area) * instance.m;
    t.kelvin = kelvin;
    t.vt = kBoltzmannOverCharge * kelvin;

    const double dt = kelvin - nominal;
    // Adjusted for temperature first and limited after: M = 0.8 with TM1 = 0.01 at 20 K above TNOM
    // is 0.96 and becomes 0.9. This comes before the capacitance and the depletion shape, which
    // both use the limited value.
    t.m = model.m * (1.0 + model.tm1 * dt + model.tm2 * dt * dt);
    if (t.m > kLargestGrading) {
        t.warnings.push_back("grading coefficient M = " + ExactText(model.m) + " limited to " +
                             ExactText(kLargestGrading));
        t.m = kLargestGrading;
    }

    // Junction potential and capacitance, measured at TNOM; with TLEVC 1 by
    // CTA and TPB from 27 C instead.
    if (model.tlevc == 1) {
        // Only a TLEVC of exactly 1 comes here; other values take the band-gap law.
        t.vj = model.vj - model.tpb * (kelvin - kReferenceKelvin);
        t.cjo = model.cjo * scale * (1 + model.cta * (kelvin - kReferenceKelvin));
    } else {
        const JunctionPotential potential = PotentialAtTemperature(model.vj, nominal, kelvin);
        t.vj = potential.value;
        t.cjo = model.cjo * scale * potential.CapacitanceFactor(t.m);
    }

    t.n = model.n;
    t.nr = model.nr;
    // The floor applies to the card's IS before scaling. It keeps t.is above 0, as the critical
    // voltage and the divisions by t.is in the knee search need. ISR has no floor, because 0 turns
    // recombination off.
    t.is = SaturationCurrentAt(std::max(model.is, kSmallestSaturationCurrent) * scale, model.n, model, kelvin,
                               nominal);
    t.isr = SaturationCurrentAt(model.isr * scale, model.nr, model, kelvin, nominal);
    // A knee current of 0 stays 0 under scaling, and DiodeEvaluate takes that as no knee.
    t.ikf = model.ikf * scale;
    t.ikr = model.ikr * scale;
    t.tt = model.tt * (1.0 + model.ttt1 * dt + model.ttt2 * dt * dt);
    t.rs = model.rs > 0 ? model.rs / scale * (1.0 + model.trs1 * dt + model.trs2 * dt * dt) : 0.0;

    // Above FC*VJ = 1 V the linear continuation would start beyond where the
    // junction conducts; ngspice brings VJ down to 1/FC.
    t.fc = model.fc;
    // With FC = 0.5 and a potential of 2.5 V the product is 1.25, so the potential becomes 2 V. An
    // FC of 0 cannot get here, so the division is defined. The depletion shape is made afterwards,
    // from the limited potential.
    if (t.fc * t.vj > 1.0) {
        t.warnings.push_back("junction potential " + ExactText(t.vj) +
                             " V limited to 1/FC = " + ExactText(1.0 / t.fc) + " V");
        t.vj = 1.0 / t.fc;
    }
    t.depletion = MakeDepletionShape(t.vj, t.m, t.fc);

    // Needs the saturation current at this temperature and size, so it follows t.is.
    t.vcrit = CriticalVoltage(t.n * t.vt, t.is);

    t.nbv = model.nbv > 0 ? model.nbv : model.n;
    t.breakdown = std::isfinite(model.bv);
    if (t.breakdown) {
        // The knee: where the breakdown exponential, continued to -BV,
        // carries IBV.
        const double bv = model.tlev == 0 ? model.bv - model.tcv * dt : model.bv * (1 - model.tcv * dt);
        // IBV is multiplied by the multiplicity alone, while t.is carries the area as well.
        const double ibv = instance.m * model.ibv, vtb = t.nbv * t.vt;
        double knee = bv;
        // With the knee at BV itself the matching formula gives a current of is * BV / vt. An IBV
        // below that cannot be met by a knee under BV, so the knee stays at BV.
        if (ibv >= t.is * bv / t.vt) {
            const double tolerance = reltol * ibv;
            // The first guess leaves out the small knee/vt term. For BV = 100 V, IBV = 1 mA, IS =
            // 1e-14 A and vtb = 0.02585 V, the logarithm is about 25.3 and the knee about 99.35 V.
            knee = bv - vtb * std::log(1 + ibv / t.is);
            bool matched = false;
            for (int i = 0; i < kKneeIterations && !matched; ++i) {
                // The equation for current = IBV, solved for the knee in the exponential and
                // repeated. The logarithm's argument stays at 1 or more: the knee does not exceed
                // BV, and the test above made ibv/is at least BV/vt.
                knee = bv - vtb * std::log(ibv / t.is + 1 - knee / t.vt);
                const double current = t.is * (std::exp((bv - knee) / vtb) - 1 + knee / t.vt);
                matched = std::fabs(current - ibv) <= tolerance;
            }
            // After the last step the knee reached so far is used all the same, with a warning.
            if (!matched)
                t.warnings.push_back("the breakdown knee was not matched to IBV = " + ExactText(ibv) +
                                     " A; it is at " + ExactText(knee) + " V");
        }
        // Kept as a positive voltage, and set only with breakdown on, so readers test t.breakdown
        // first.
        t.bv = knee;
    }
    return t;
}

DiodeJunction DiodeEvaluate(double v, const DiodeTemperature &t, double gmin) {
    DiodeJunction j;
    const double vte = t.n * t.vt;
    // "Forward" reaches a little below zero: with N = 1 at 27 C it starts at about -0.078 V.
    // Recombination and the forward knee apply from there up, the reverse knee below.
    const bool forward = v >= -3 * vte;
    if (!forward && t.breakdown && v < -t.bv) {
        const double vtb = t.nbv * t.vt;
        // At v = -bv the exponential is 1 and the current is -is, so breakdown takes over at the
        // reverse saturation level.
        const double e = std::exp(-(t.bv + v) / vtb);
        j.id = -t.is * e;
        j.gd = t.is * e / vtb;
    } else {
        // Reverse, the saturation current is reached with a cubic tail.
        const JunctionCurrent main = ExponentialJunction(v, t.is, vte);
        j.id = main.i;
        j.gd = main.g;
    }
    if (forward && t.isr > 0) {
        // Recombination in the depletion region, weighted by its width.
        const double vtr = t.nr * t.vt;
        const double er = std::exp(v / vtr);
        const double u = 1 - v / t.vj;
        // The added 0.005 keeps the base positive where v equals VJ and u is 0. Without it the
        // negative power in dweight would be infinite there.
        const double width2 = u * u + 0.005;
        const double weight = std::pow(width2, t.m / 2);
        const double dweight = -t.m * u * std::pow(width2, t.m / 2 - 1) / t.vj;
        const double current = t.isr * (er - 1);
        j.id += current * weight;
        // Product rule: the slope of the exponential times the weight, plus the current times the
        // slope of the weight.
        j.gd += t.isr * er / vtr * weight + current * dweight;
    }
    if (forward && t.ikf > 0 && j.id > 1e-18) {
        // High injection: the current bends to sqrt(IKF id).
        const double s = std::sqrt(j.id / t.ikf);
        // The conductance is updated first because it needs the current before the bend. The 1e-18
        // threshold keeps s away from 0, by which this line divides. At id = IKF, s is 1 and the
        // current is halved.
        j.gd = ((1 + s) * j.gd - j.id * j.gd / (2 * s * t.ikf)) / (1 + 2 * s + j.id / t.ikf);
        j.id = j.id / (1 + s);
    } else if (!forward && t.ikr > 0 && j.id < -1e-18) {
        // The same bend of the reverse current, at IKR.
        const double s = std::sqrt(j.id / -t.ikr);
        // Signs differ from the forward case because id is negative here while IKR is positive; s
        // is still the root of a positive ratio.
        j.gd = ((1 + s) * j.gd + j.id * j.gd / (2 * s * t.ikr)) / (1 + 2 * s - j.id / t.ikr);
        j.id = j.id / (1 + s);
    }
    // Added after the knees, so that gmin stays a plain conductance across the junction and is not
    // bent with the current.
    j.id += gmin * v;
    j.gd += gmin;

    const Charge depletion = DepletionCharge(v, t.cjo, t.depletion);
    // Diffusion charge follows the finished current, so this has to come after the recombination,
    // knee and gmin steps. The capacitance is the derivative of the same sum.
    j.q = t.tt * j.id + depletion.q;
    j.c = t.tt * j.gd + depletion.c;
    return j;
}

LimitedVoltage LimitDiodeVoltage(double vnew, double vold, const DiodeTemperature &t) {
    const double vtb = t.nbv * t.vt;
    // Breakdown limiting starts 10 vtb before the knee: for a knee at 10 V and vtb = 0.02585 V,
    // below about -9.74 V. The minimum with 0 keeps forward voltages out when the knee is smaller
    // than 10 vtb.
    if (t.breakdown && vnew < std::min(0.0, -t.bv + 10 * vtb)) {
        // Breakdown is an exponential in -(v + bv), so the voltages are mirrored, limited like a
        // forward junction and mirrored back. With a knee at 10 V, -12 V is treated as 2 V
        // forward, and a limited 0.7 V comes back as -10.7 V.
        LimitedVoltage r = LimitJunctionVoltage(-(vnew + t.bv), -(vold + t.bv), vtb, t.vcrit);
        r.v = -(r.v + t.bv);
        return r;
    }
    return LimitJunctionVoltage(vnew, vold, t.n * t.vt, t.vcrit);
}

} // namespace sim
