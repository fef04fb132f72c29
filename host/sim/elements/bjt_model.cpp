/*
 * Turns a transistor's card and instance values into currents, conductances and charges at one
 * bias. The parameter tables give the defaults and serve the setters; BjtAtTemperature then
 * resolves what was not given, limits some values and scales the rest by temperature and area into
 * a BjtTemperature. BjtEvaluate takes that result with the junction voltages and gmin, and works
 * from the junction diodes through the base charge to the terminal quantities and their
 * derivatives. It keeps nothing between calls: the history that the excess phase needs is passed
 * in, and its next value is handed back in the point.
 */
#include "host/sim/elements/bjt_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/sim/input/letter_case.h"
#include "host/sim/input/number_text.h"

namespace sim {

namespace {

// NaN equals nothing, itself included, so a default that follows from another parameter has to be
// found with std::isnan or by failing a comparison, as SUBS does in BjtAtTemperature.
constexpr double kNotGiven = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;
// ngspice holds the grading coefficients below the pole of the depletion
// charge at 1, FC below 1 and NKF at most 1.
constexpr double kLargestGrading = 0.999;
constexpr double kLargestFc = 0.9999;
constexpr double kLargestNkf = 1.0;
// ISE and ISC above this are multiples of IS (the older C2, C4 form).
constexpr double kLeakageAsMultiple = 1e-4;

using P = ModelParameter<BjtModel>;
using R = ParameterRange;

// The constructor and the setter both read this one table, so a parameter added here gets its
// default and becomes settable together; a BjtModel member left out of it would stay uninitialised
// unless it has its own initialiser, as polarity has. The table is built on the first call and
// kept for the life of the program.
const std::vector<P> &ModelTable() {
    static const std::vector<P> table = {
        {"IS", &BjtModel::is, 1e-16, R::kPositive, "transport saturation current (A)"},
        {"IBE", &BjtModel::ibe, 0.0, R::kNonNegative, "base-emitter saturation current (A), with IBC in place of IS"},
        {"IBC", &BjtModel::ibc, 0.0, R::kNonNegative, "base-collector saturation current (A), with IBE"},
        {"BF", &BjtModel::bf, 100.0, R::kPositive, "ideal forward beta"},
        {"NF", &BjtModel::nf, 1.0, R::kPositive, "forward emission coefficient"},
        {"VAF VA", &BjtModel::vaf, 0.0, R::kNonNegative, "forward Early voltage (V), 0: none"},
        {"IKF IK", &BjtModel::ikf, 0.0, R::kNonNegative, "forward beta roll-off current (A), 0: none"},
        {"NKF NK", &BjtModel::nkf, 0.5, R::kPositive, "high-current roll-off exponent (at most 1)"},
        {"ISE C2", &BjtModel::ise, 0.0, R::kNonNegative, "base-emitter leakage saturation current (A)"},
        {"NE", &BjtModel::ne, 1.5, R::kPositive, "base-emitter leakage emission coefficient"},
        {"BR", &BjtModel::br, 1.0, R::kPositive, "ideal reverse beta"},
        {"NR", &BjtModel::nr, 1.0, R::kPositive, "reverse emission coefficient"},
        {"VAR VB", &BjtModel::var, 0.0, R::kNonNegative, "reverse Early voltage (V), 0: none"},
        {"IKR", &BjtModel::ikr, 0.0, R::kNonNegative, "reverse beta roll-off current (A), 0: none"},
        {"ISC C4", &BjtModel::isc, 0.0, R::kNonNegative, "base-collector leakage saturation current (A)"},
        {"NC", &BjtModel::nc, 2.0, R::kPositive, "base-collector leakage emission coefficient"},
        {"RB", &BjtModel::rb, 0.0, R::kNonNegative, "zero-bias base resistance (ohm)"},
        {"IRB", &BjtModel::irb, 0.0, R::kNonNegative, "current where the base resistance is halfway to RBM (A)"},
        {"RBM", &BjtModel::rbm, kNotGiven, R::kNonNegative, "least base resistance (ohm), RB by default"},
        {"RE", &BjtModel::re, 0.0, R::kNonNegative, "emitter resistance (ohm)"},
        {"RC", &BjtModel::rc, 0.0, R::kNonNegative, "collector resistance (ohm)"},
        {"CJE", &BjtModel::cje, 0.0, R::kNonNegative, "base-emitter zero-bias capacitance (F)"},
        {"VJE PE", &BjtModel::vje, 0.75, R::kPositive, "base-emitter built-in potential (V)"},
        {"MJE ME", &BjtModel::mje, 0.33, R::kNonNegative, "base-emitter grading coefficient"},
        {"TF", &BjtModel::tf, 0.0, R::kNonNegative, "ideal forward transit time (s)"},
        {"XTF", &BjtModel::xtf, 0.0, R::kNonNegative, "bias dependence of TF"},
        {"VTF", &BjtModel::vtf, 0.0, R::kNonNegative, "VBC dependence of TF (V), 0: none"},
        {"ITF", &BjtModel::itf, 0.0, R::kNonNegative, "high-current dependence of TF (A)"},
        {"PTF", &BjtModel::ptf, 0.0, R::kAny, "excess phase at 1/(2 pi TF) (degrees)"},
        {"CJC", &BjtModel::cjc, 0.0, R::kNonNegative, "base-collector zero-bias capacitance (F)"},
        {"VJC PC", &BjtModel::vjc, 0.75, R::kPositive, "base-collector built-in potential (V)"},
        {"MJC MC", &BjtModel::mjc, 0.33, R::kNonNegative, "base-collector grading coefficient"},
        {"XCJC", &BjtModel::xcjc, 1.0, R::kUnitInterval, "fraction of CJC on the internal base"},
        {"TR", &BjtModel::tr, 0.0, R::kNonNegative, "ideal reverse transit time (s)"},
        {"CJS CSUB CCS", &BjtModel::cjs, 0.0, R::kNonNegative, "substrate zero-bias capacitance (F)"},
        {"VJS PS", &BjtModel::vjs, 0.75, R::kPositive, "substrate built-in potential (V)"},
        {"MJS MS", &BjtModel::mjs, 0.0, R::kNonNegative, "substrate grading coefficient"},
        {"ISS", &BjtModel::iss, 0.0, R::kNonNegative, "substrate saturation current (A)"},
        {"NS", &BjtModel::ns, 1.0, R::kPositive, "substrate emission coefficient"},
        {"SUBS", &BjtModel::subs, kNotGiven, R::kAny, "1: vertical, -1: lateral (NPN vertical, PNP lateral by default)"},
        {"XTB", &BjtModel::xtb, 0.0, R::kAny, "forward and reverse beta temperature exponent"},
        {"EG", &BjtModel::eg, 1.11, R::kPositive, "energy gap for the temperature of IS (eV)"},
        {"XTI", &BjtModel::xti, 3.0, R::kAny, "temperature exponent of IS"},
        {"FC", &BjtModel::fc, 0.5, R::kFraction, "forward-bias depletion capacitance coefficient"},
        {"TNOM TREF", &BjtModel::tnom, 27.0, R::kAboveAbsoluteZero, "parameter measurement temperature (C)"},
    };
    return table;
}

using I = ModelParameter<BjtInstance>;

// AREAB and AREAC stay NaN here rather than copying AREA, so they follow AREA's final value
// whatever the order in which the parameters are set.
const std::vector<I> &InstanceTable() {
    static const std::vector<I> table = {
        {"AREA", &BjtInstance::area, 1.0, R::kPositive, "emitter area factor"},
        {"AREAB", &BjtInstance::areab, kNotGiven, R::kPositive, "base area factor, AREA by default"},
        {"AREAC", &BjtInstance::areac, kNotGiven, R::kPositive, "collector area factor, AREA by default"},
        {"M", &BjtInstance::m, 1.0, R::kPositive, "multiplicity: transistors in parallel"},
    };
    return table;
}

// 1 / x, or 0 for an x of 0 (none).
double InverseOrNone(double x) { return x != 0 ? 1 / x : 0; }

} // namespace

// Most members have no initialiser of their own, so this call is what makes a new model readable.
BjtModel::BjtModel() { ApplyParameterDefaults(this, ModelTable()); }

const std::vector<ModelParameter<BjtModel>> &BjtModelParameters() { return ModelTable(); }

ParameterReport SetBjtModelParameters(BjtModel *model, const NameValues &pairs) {
    return SetModelParameters(model, ModelTable(), pairs);
}

// The names are held in upper case and the argument is raised to match, so "kf" finds "KF"; only
// whole names match.
bool IsUnmodelledBjtParameter(const std::string &name) {
    static const char *const kNames[] = {
        "KF", "AF", "RCO", "VO", "GAMMA", "QCO", "QUASIMOD", "VG", "CN", "D", "TLEV", "TLEVC", "TBF1", "TBF2",
        "TBR1", "TBR2", "TIKF1", "TIKF2", "TIKR1", "TIKR2", "TIRB1", "TIRB2", "TNC1", "TNC2", "TNE1", "TNE2", "TNF1",
        "TNF2", "TNR1", "TNR2", "TRB1", "TRB", "TRB2", "TRC1", "TRC", "TRC2", "TRE1", "TRE", "TRE2", "TRM1", "TRM2",
        "TVAF1", "TVAF2", "TVAR1", "TVAR2", "CTC", "CTE", "CTS", "TVJC", "TVJE", "TVJS", "TITF1", "TITF2", "TTF1",
        "TTF2", "TTR1", "TTR2", "TMJE1", "TMJE2", "TMJC1", "TMJC2", "TMJS1", "TMJS2", "TNS1", "TNS2", "TIS1",
        "TIS2", "TISE1", "TISE2", "TISC1", "TISC2", "TISS1", "TISS2", "VBE_MAX", "VBC_MAX", "VCE_MAX", "PD_MAX",
        "IC_MAX", "IB_MAX", "TE_MAX", "RTH0"};
    const std::string upper = Upper(name);
    for (const char *known : kNames)
        if (upper == known) return true;
    return false;
}

BjtInstance::BjtInstance() { ApplyParameterDefaults(this, InstanceTable()); }

const std::vector<ModelParameter<BjtInstance>> &BjtInstanceParameters() { return InstanceTable(); }

ParameterReport SetBjtInstanceParameters(BjtInstance *instance, const NameValues &pairs) {
    return SetModelParameters(instance, InstanceTable(), pairs);
}

// Needs a temperature above absolute zero, because the logarithm and the division by vt have no
// meaning at or below it. At TNOM the exponent is 0 and the beta factor 1, so the currents and
// betas are the card's own, scaled by area. The result holds for one temperature and must be made
// again when that or a parameter changes.
BjtTemperature BjtAtTemperature(const BjtModel &model, const BjtInstance &instance, double celsius) {
    BjtTemperature t;
    const double kelvin = celsius + kCelsiusToKelvin;
    const double nominal = model.tnom + kCelsiusToKelvin;
    const double area = instance.area;
    const double areab = std::isnan(instance.areab) ? area : instance.areab;
    const double areac = std::isnan(instance.areac) ? area : instance.areac;
    t.kelvin = kelvin;
    t.vt = kBoltzmannOverCharge * kelvin;
    // Only exactly 1 or -1 counts as given. NaN, or another number such as 0, falls back to the
    // polarity.
    t.subs = model.subs == 1 || model.subs == -1 ? model.subs : model.polarity;
    const bool vertical = t.subs > 0;

    // The limit itself passes without a warning; MJE = 1.2 becomes 0.999 and leaves one. The
    // substrate charge divides by 1 - MJS, which a grading of 1 would make zero.
    auto limited = [&](double value, double largest, const char *name) {
        if (value <= largest) return value;
        t.warnings.push_back(std::string(name) + " = " + ExactText(value) + " limited to " + ExactText(largest));
        return largest;
    };
    const double mje = limited(model.mje, kLargestGrading, "MJE");
    const double mjc = limited(model.mjc, kLargestGrading, "MJC");
    t.mjs = limited(model.mjs, kLargestGrading, "MJS");
    const double fc = limited(model.fc, kLargestFc, "FC");
    t.nkf = limited(model.nkf, kLargestNkf, "NKF");

    // Saturation currents: IS times exp((T/TNOM - 1) EG/vt + XTI ln(T/TNOM)),
    // the leakage currents by the root of their emission coefficients, and
    // both leakage currents over the beta factor (T/TNOM)^XTB.
    const double ratio_log = std::log(kelvin / nominal);
    // With EG 1.11, XTI 3 and TNOM 27, a device at 127 C has T/TNOM = 1.333 and vt = 0.0345 V, so
    // the exponent is 10.7 + 0.86, about 11.6, and IS grows roughly a hundred thousandfold.
    const double exponent = (kelvin / nominal - 1) * model.eg / t.vt + model.xti * ratio_log;
    const double beta_factor = std::exp(ratio_log * model.xtb);
    // IBE and IBC replace IS only as a pair; with one of them at 0 the other is ignored and both
    // junctions use IS.
    const bool separate = model.ibe > 0 && model.ibc > 0;
    const double is_scaled = model.is * std::exp(exponent);
    t.is_be = separate ? area * model.ibe * std::exp(exponent / model.nf) : area * is_scaled;
    t.is_bc = (separate ? model.ibc * std::exp(exponent / model.nr) : is_scaled) * (vertical ? areab : areac);
    // ISE = 2 with IS = 1e-16 means 2e-16 A, while ISE = 1e-13 is already in amperes. The
    // comparison is strict, so exactly 1e-4 is still read as a current.
    const double ise = model.ise > kLeakageAsMultiple ? model.ise * model.is : model.ise;
    const double isc = model.isc > kLeakageAsMultiple ? model.isc * model.is : model.isc;
    t.ise = area * ise * std::exp(exponent / model.ne) / beta_factor;
    t.isc = isc * std::exp(exponent / model.nc) / beta_factor * (vertical ? areab : areac);
    if (model.iss > 0) {
        const double factor = separate ? std::exp(exponent / model.nr) : std::exp(exponent);
        t.iss = model.iss * factor * (separate ? (vertical ? areac : areab) : area);
    }
    t.ns = model.ns;
    t.bf = model.bf * beta_factor;
    t.br = model.br * beta_factor;
    t.nf = model.nf, t.nr = model.nr, t.ne = model.ne, t.nc = model.nc;

    t.inv_vaf = InverseOrNone(model.vaf);
    t.inv_var = InverseOrNone(model.var);
    // A larger device reaches its knee at a larger current: IKF = 10 mA with AREA 2 gives 100 / 2
    // = 50 per ampere, a knee of 20 mA. A knee that is not given stays 0 after the division, which
    // BjtEvaluate tests for.
    t.inv_ikf = InverseOrNone(model.ikf) / area;
    t.inv_ikr = InverseOrNone(model.ikr) / area;
    // The collector and emitter resistances do not change with bias, so they are kept as
    // conductances here; the base stays a resistance because BjtEvaluate still has to modulate it.
    t.gc = InverseOrNone(model.rc) * area;
    t.ge = InverseOrNone(model.re) * area;
    t.rb = model.rb / area;
    // With RBM left at RB the spread in BjtEvaluate is zero and the base resistance is constant.
    t.rbm = (std::isnan(model.rbm) ? model.rb : model.rbm) / area;
    t.irb = model.irb * area;

    t.tf = model.tf, t.tr = model.tr, t.xtf = model.xtf;
    t.itf = model.itf * area;
    t.inv_vtf = model.vtf != 0 ? 1 / (model.vtf * 1.44) : 0;
    // PTF = 30 degrees with TF = 1 ns gives 0.524 ns. If either is 0 the product is 0, which
    // switches the delay filter off.
    t.excess_phase = model.ptf / (180.0 / kPi) * model.tf;

    // Junction potentials and capacitances, measured at TNOM.
    const JunctionPotential pe = PotentialAtTemperature(model.vje, nominal, kelvin);
    const JunctionPotential pc = PotentialAtTemperature(model.vjc, nominal, kelvin);
    const JunctionPotential ps = PotentialAtTemperature(model.vjs, nominal, kelvin);
    t.cje = model.cje * pe.CapacitanceFactor(mje) * area;
    const double cjc = model.cjc * pc.CapacitanceFactor(mjc) * (vertical ? areab : areac);
    // XCJC splits one capacitance in two, the outer part being the remainder: 10 pF at XCJC 0.6
    // gives 6 pF inside and 4 pF outside, and the default of 1 leaves nothing outside.
    t.cjc_inner = cjc * model.xcjc;
    t.cjc_outer = cjc - t.cjc_inner;
    t.cjs = model.cjs * ps.CapacitanceFactor(t.mjs) * (vertical ? areac : areab);
    t.be = MakeDepletionShape(pe.value, mje, fc);
    t.bc = MakeDepletionShape(pc.value, mjc, fc);
    t.vjs = ps.value;

    // Taken from IS times AREA also when IBE and IBC carry the junction currents. The substrate
    // has a critical voltage only with ISS, as without it there is no exponential to limit.
    t.vcrit = CriticalVoltage(t.vt, area * is_scaled);
    if (t.iss > 0) t.sub_vcrit = CriticalVoltage(t.vt, t.iss);
    return t;
}

namespace {

// The base resistance with IRB: halfway from RB to RBM where the base
// current is IRB, as SPICE writes it through tan; its derivative by the
// base current.
struct BaseResistance {
    double r = 0, dr_dib = 0;
};
// Needs a nonzero t.irb, which the caller checks. With x = ib / IRB near 0, f tends to 1/3 and r
// to RB; for large x, z tends to pi/2, the tangent grows without bound and r falls to RBM. At ib =
// IRB, x = 1 gives z of about 1.21 and 3 f of about 0.51, the halfway point.
BaseResistance CurrentModulatedBase(double ib, const BjtTemperature &t) {
    constexpr double kC = 14.59025, kK = 2.4317;
    const double spread = t.rb - t.rbm;
    const double a = ib / t.irb;
    // Written as a negated comparison so that a NaN lands on the floor too, along with zero and
    // negative base currents, for which the square root of x would fail. On the floor r no longer
    // moves with ib, so the derivative is left at 0.
    const bool floored = !(a > 1e-9);
    const double x = floored ? 1e-9 : a;
    // z = (sqrt(1 + kC x) - 1) / (kK sqrt x), with the difference written
    // without its cancellation.
    const double s = std::sqrt(1 + kC * x), root = std::sqrt(x);
    const double z = kC * x / (s + 1) / kK / root;
    // f = (tan z - z) / (z tan^2 z); for small z (small base currents) its
    // series, where the closed form cancels to noise.
    double f = 0, df_dz = 0;
    // At z = 0.02, tan z - z is only about 2.7e-6, so the closed form has already lost some four
    // digits there. The series for df_dz is that of f differentiated term by term; change both
    // together.
    if (z < 0.02) {
        const double z2 = z * z;
        f = 1.0 / 3 - z2 * (4.0 / 45 + z2 * (4.0 / 315 + z2 * 8.0 / 4725));
        df_dz = -z * (8.0 / 45 + z2 * (16.0 / 315 + z2 * 48.0 / 4725));
    } else {
        const double tz = std::tan(z), dtz = 1 + tz * tz;
        f = (tz - z) / z / tz / tz;
        // The quotient rule on (tan z - z) over z tan^2 z, where the numerator's own derivative is
        // dtz - 1, that is tan^2 z.
        df_dz = ((dtz - 1) * z * tz * tz - (tz - z) * (tz * tz + 2 * z * tz * dtz)) / (z * z * tz * tz * tz * tz);
    }
    BaseResistance b;
    b.r = t.rbm + 3 * spread * f;
    if (floored) return b;
    // The derivative of z by x, also brought to a form without s - 1. The chain then runs from r
    // through f, z and x to ib, the last step giving the division by IRB.
    const double dz_dx = kC / (2 * s * (s + 1) * kK * root);
    b.dr_dib = 3 * spread * df_dz * dz_dx / t.irb;
    return b;
}

} // namespace

// The order matters: the junction currents feed qb, qb divides the transport current and the
// forward charge, and the base current must be known before the IRB resistance. The derivatives
// are written by hand for Newton's linearisation, so a change to a current or charge needs the
// same change in its conductance.
BjtPoint BjtEvaluate(const BjtBias &bias, const BjtTemperature &t, double gmin, const ExcessPhaseStep *excess) {
    BjtPoint p;
    const double vbe = bias.vbe, vbc = bias.vbc;
    // The junctions: transport diodes and leakage, gmin beside the leakage.
    const JunctionCurrent be = ExponentialJunction(vbe, t.is_be, t.nf * t.vt);
    const JunctionCurrent bc = ExponentialJunction(vbc, t.is_bc, t.nr * t.vt);
    JunctionCurrent ben, bcn;
    if (t.ise != 0) ben = ExponentialJunction(vbe, t.ise, t.ne * t.vt);
    if (t.isc != 0) bcn = ExponentialJunction(vbc, t.isc, t.nc * t.vt);
    // Added to the leakage and not to the transport diodes, so gmin is not divided by beta and
    // enters neither qb nor the transport current. With gmin 1e-12, 0.6 V adds 6e-13 A.
    ben.i += gmin * vbe, ben.g += gmin;
    bcn.i += gmin * vbc, bcn.g += gmin;

    // Base charge: Early effect q1, high injection q2.
    const double q1 = 1 / (1 - t.inv_vaf * vbc - t.inv_var * vbe);
    // With VAF = 100 and vbc = -10, q1 is 1 / 1.1 = 0.909, and the transport current, divided by
    // it, rises by a tenth.
    double qb = q1, dqb_dvbe = 0, dqb_dvbc = 0;
    if (t.inv_ikf == 0 && t.inv_ikr == 0) {
        dqb_dvbe = q1 * qb * t.inv_var;
        dqb_dvbc = q1 * qb * t.inv_vaf;
    } else {
        const double q2 = t.inv_ikf * be.i + t.inv_ikr * bc.i;
        // Reverse junction currents can make q2 negative, and a negative base under a fractional
        // power would give NaN. When arg is cut to 0, root is 1 and its slope 0, so qb falls back
        // to q1 without a division by zero. In normal use, be.i at twice IKF gives q2 = 2, arg =
        // 9, root = 3 at NKF 0.5, and qb = 2 q1.
        const double arg = std::max(0.0, 1 + 4 * q2);
        const double root = arg != 0 ? std::pow(arg, t.nkf) : 1;
        qb = q1 * (1 + root) / 2;
        // d root / d q2 = 4 nkf root / arg; 2 nkf root / arg over the 1/2 of qb.
        const double dq2 = arg != 0 ? 2 * t.nkf * root / arg : 0;
        dqb_dvbe = q1 * (qb * t.inv_var + t.inv_ikf * be.g * dq2);
        dqb_dvbc = q1 * (qb * t.inv_vaf + t.inv_ikr * bc.g * dq2);
    }

    // Excess phase: the forward current delayed by a second-order filter
    // (Weil's approximation), integrated with the backward formula.
    double history = 0, cex = be.i, gex = be.g;
    if (excess && t.excess_phase != 0) {
        const double a1 = excess->step / t.excess_phase;
        const double a2 = 3 * a1;
        const double a = a2 * a1;
        const double denominator = 1 + a + a2;
        const double share = a / denominator;
        // The weights of the two past values and of the present one sum to 1 for any step ratio,
        // so a steady current passes unchanged. With equal steps as long as excess_phase, a1 = 1,
        // a2 = a = 3 and the denominator is 7: the past gives 4/7 and the present 3/7.
        history = (excess->previous * (1 + excess->step_ratio + a2) - excess->before * excess->step_ratio) /
                  denominator;
        cex = be.i * share;
        gex = be.g * share;
    }
    // The kept value is already divided by qb, so history must not be divided again below. Without
    // the filter this is simply be.i / qb, which can start the history.
    p.delayed = history + cex / qb;

    p.ibe = be.i / t.bf + ben.i;
    p.gpi = be.g / t.bf + ben.g;
    p.ibc = bc.i / t.br + bcn.i;
    p.gmu = bc.g / t.br + bcn.g;
    p.it = history + (cex - bc.i) / qb;
    // The derivative by vbc with its sign turned, so go acts between C' and E'. Subtracting it
    // from the full vbe derivative leaves gm as the change with vbe at a fixed collector-emitter
    // voltage.
    p.go = (bc.g + (cex - bc.i) * dqb_dvbc / qb) / qb;
    p.gm = (gex - (cex - bc.i) * dqb_dvbe / qb) / qb - p.go;

    // Base resistance: RBM plus the rest over qb, or modulated by the base
    // current with IRB.
    const double spread = t.rb - t.rbm;
    // RB = 100 and RBM = 20 with qb = 2 give 20 + 80 / 2 = 60 ohm.
    double r = t.rbm + spread / qb, dr_dvbe = -spread / (qb * qb) * dqb_dvbe, dr_dvbc = -spread / (qb * qb) * dqb_dvbc;
    if (t.irb != 0) {
        const BaseResistance b = CurrentModulatedBase(p.ibe + p.ibc, t);
        // The resistance now follows the base current alone, so its changes with vbe and vbc come
        // through gpi and gmu, gmin included.
        r = b.r, dr_dvbe = b.dr_dib * p.gpi, dr_dvbc = b.dr_dib * p.gmu;
    }
    // A zero resistance leaves gx at 0, which here means that there is no resistor, not that the
    // path is open.
    if (r != 0) {
        p.gx = 1 / r;
        p.dgx_dvbe = -dr_dvbe / (r * r);
        p.dgx_dvbc = -dr_dvbc / (r * r);
    }

    // Substrate junction.
    p.isub = gmin * bias.vsub, p.gsub = gmin;
    if (t.iss > 0) {
        const JunctionCurrent s = ExponentialJunction(bias.vsub, t.iss, t.ns * t.vt);
        p.isub += s.i, p.gsub += s.g;
    }

    // Charges. The forward transit time grows with the current (XTF, ITF)
    // and with vbc (VTF), and the diffusion charge is the forward current
    // over qb, while the junction is forward biased.
    double ibe_charge = be.i, gbe_charge = be.g;
    if (t.tf != 0 && vbe > 0) {
        double factor = 0, dfactor = 0, d_vbc = 0;
        if (t.xtf != 0) {
            factor = t.xtf;
            if (t.inv_vtf != 0) factor *= std::exp(vbc * t.inv_vtf);
            dfactor = factor;
            if (t.itf != 0) {
                // Since the charge is current times (1 + factor), its slope carries the change of
                // share as well: 3 - 2 share collects both. At be.i = ITF, share is 0.5, so factor
                // is a quarter of its full value and dfactor half of it.
                const double share = be.i / (be.i + t.itf);
                factor *= share * share;
                dfactor = factor * (3 - share - share);
            }
            d_vbc = be.i * factor * t.inv_vtf;
        }
        ibe_charge = be.i * (1 + factor) / qb;
        // ibe_charge has already been divided by qb on the line above, so this is the quotient
        // rule with one division left. Moving the lines around would change the result.
        gbe_charge = (be.g * (1 + dfactor) - ibe_charge * dqb_dvbe) / qb;
        p.dqbe_dvbc = t.tf * (d_vbc - ibe_charge * dqb_dvbc) / qb;
    }
    const Charge dbe = DepletionCharge(vbe, t.cje, t.be);
    p.qbe = {t.tf * ibe_charge + dbe.q, t.tf * gbe_charge + dbe.c};
    const Charge dbc = DepletionCharge(vbc, t.cjc_inner, t.bc);
    // The reverse diffusion charge is not divided by qb, so unlike qbe it has no cross term with
    // the other junction's voltage.
    p.qbc = {t.tr * bc.i + dbc.q, t.tr * bc.g + dbc.c};
    // Shares the inner junction's depletion shape but has its own voltage, and carries no
    // diffusion charge.
    p.qbx = DepletionCharge(bias.vbx, t.cjc_outer, t.bc);
    if (t.cjs != 0) {
        const double v = bias.vsub;
        // The forward side continues with a capacitance linear in v, and its charge is the
        // integral of that; both branches give no charge and CJS at v = 0, so Newton sees no jump.
        // With MJS 0.5, VJS 0.75 and v = -2.25, u = 4 and power = 0.5: the capacitance is halved
        // and the charge is -1.5 CJS.
        if (v < 0) {
            const double u = 1 - v / t.vjs;
            const double power = std::exp(-t.mjs * std::log(u));
            p.qsub = {t.vjs * t.cjs * (1 - u * power) / (1 - t.mjs), t.cjs * power};
        } else {
            p.qsub = {v * t.cjs * (1 + t.mjs * v / (2 * t.vjs)), t.cjs * (1 + t.mjs * v / t.vjs)};
        }
    }
    return p;
}

} // namespace sim
