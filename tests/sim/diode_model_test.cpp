// The level-1 diode: its card, its closed forms, its Jacobian against
// differences, its limiting in Newton, and its operating points and small-
// signal admittance against ngspice.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "host/sim/elements/diode_model.h"
#include "ngspice_run.h"

namespace {

using sim::DiodeAtTemperature;
using sim::DiodeEvaluate;
using sim::DiodeInstance;
using sim::DiodeJunction;
using sim::DiodeModel;
using sim::DiodeTemperature;
using sim::NameValues;

constexpr double kGmin = 1e-12;
// The ngspice runs' reltol: the breakdown knee is matched within it on both
// sides.
constexpr double kReltol = 1e-10;
constexpr double kBoltzmannOverCharge = 1.38064852e-23 / 1.6021766208e-19;

DiodeModel Model(const NameValues &card) {
    DiodeModel model;
    const sim::ParameterReport report = sim::SetDiodeModelParameters(&model, card);
    EXPECT_TRUE(report.ok());
    return model;
}

// The same card for ngspice.
std::string NgspiceCard(const std::string &name, const NameValues &card) {
    std::string line = ".model " + name + " d (";
    for (const auto &[parameter, value] : card) line += " " + parameter + "=" + simtest::NgspiceNumber(value);
    return line + " )\n";
}

const char *kNgspiceOptions = ".options reltol=1e-10 abstol=1e-20 vntol=1e-15 gmin=1e-12\n";

// The diode in series with a resistor across a source, solved by Newton on
// the junction voltage as a simulator would: started at vcrit, every step
// limited by the diode's own law unless told not to.
struct SeriesSolution {
    bool converged = false;
    int iterations = 0;
    double current = NAN; // the junction's, at the solution
};

SeriesSolution SolveSeries(const DiodeTemperature &t, double supply, double resistance, bool limit = true) {
    SeriesSolution s;
    const double r = resistance + t.rs;
    double v = t.vcrit;
    for (s.iterations = 1; s.iterations <= 200; ++s.iterations) {
        const DiodeJunction j = DiodeEvaluate(v, t, kGmin);
        const double residual = (supply - v) / r - j.id, slope = -1 / r - j.gd;
        sim::LimitedVoltage next{v - residual / slope, false};
        if (limit) next = sim::LimitDiodeVoltage(next.v, v, t);
        if (!std::isfinite(next.v)) return s;
        const bool settled = !next.limited && std::fabs(next.v - v) <= 1e-14 * std::fabs(v) + 1e-16;
        v = next.v;
        if (settled) {
            s.converged = true;
            s.current = DiodeEvaluate(v, t, kGmin).id;
            return s;
        }
    }
    return s;
}

double SeriesCurrent(const DiodeTemperature &t, double supply, double resistance) {
    const SeriesSolution s = SolveSeries(t, supply, resistance);
    EXPECT_TRUE(s.converged) << "no solution at " << supply << " V";
    return s.current;
}

bool Near(double a, double b, double relative) { return std::fabs(a - b) <= relative * std::fabs(b); }

TEST(DiodeModel, CardNamesAliasesAndWrongEntries) {
    DiodeModel model;
    const sim::ParameterReport report = sim::SetDiodeModelParameters(&model, {{"cj0", 2e-12},
                                                                              {"Pb", 0.7},
                                                                              {"mj", 0.33},
                                                                              {"IB", 1e-5},
                                                                              {"Tref", 50},
                                                                              {"js", 3e-15},
                                                                              {"iave", 0.2},
                                                                              {"VJ", -1},
                                                                              {"fc", 1},
                                                                              {"bv", 0},
                                                                              {"RS", 4},
                                                                              {"rs", 5}});
    EXPECT_EQ(model.cjo, 2e-12);
    EXPECT_EQ(model.vj, 0.7); // the wrong VJ = -1 leaves it
    EXPECT_EQ(model.m, 0.33);
    EXPECT_EQ(model.ibv, 1e-5);
    EXPECT_EQ(model.tnom, 50);
    EXPECT_EQ(model.is, 3e-15);
    EXPECT_EQ(model.fc, 0.5);
    EXPECT_TRUE(std::isinf(model.bv));
    EXPECT_EQ(model.rs, 5); // the later entry wins
    EXPECT_EQ(report.unknown, std::vector<std::string>{"iave"});
    ASSERT_EQ(report.errors.size(), 3u);
    EXPECT_EQ(report.errors[0], "VJ = -1: must be positive");
    EXPECT_EQ(report.errors[1], "fc = 1: must be at least 0 and below 1");
    EXPECT_EQ(report.errors[2], "bv = 0: must be positive");

    // An instance's own area takes the place of the model's.
    const DiodeModel large = Model({{"AREA", 2}, {"CJO", 1e-12}, {"RS", 6}}),
                     larger = Model({{"AREA", 3}, {"CJO", 1e-12}, {"RS", 6}});
    const DiodeTemperature own = DiodeAtTemperature(large, {3, 2}, 27, kReltol),
                           models = DiodeAtTemperature(larger, {0, 2}, 27, kReltol);
    EXPECT_EQ(own.is, models.is);
    EXPECT_EQ(own.cjo, models.cjo);
    EXPECT_EQ(own.rs, 1.0);

    DiodeInstance instance;
    const sim::ParameterReport scale =
        sim::SetDiodeInstanceParameters(&instance, {{"Area", 2}, {"M", 3}, {"pj", 1}});
    EXPECT_EQ(instance.area, 2);
    EXPECT_EQ(instance.m, 3);
    EXPECT_EQ(scale.unknown, std::vector<std::string>{"pj"});
}

// The law in its textbook forms, independently of how the code writes it.
TEST(DiodeModel, ClosedForms) {
    const DiodeModel model = Model({{"IS", 4e-14},
                                    {"N", 1.2},
                                    {"CJO", 3e-12},
                                    {"VJ", 0.8},
                                    {"M", 0.4},
                                    {"FC", 0.6},
                                    {"TT", 2e-9},
                                    {"BV", 12},
                                    {"IBV", 1e-4},
                                    {"TNOM", 30}});
    const DiodeInstance instance{2.0, 3.0};
    const DiodeTemperature t = DiodeAtTemperature(model, instance, 30, kReltol);
    const double vt = kBoltzmannOverCharge * 303.15, is = 4e-14 * 6, cjo = 3e-12 * 6;
    EXPECT_TRUE(Near(t.vt, vt, 1e-15));
    // At TNOM nothing moves.
    EXPECT_TRUE(Near(t.is, is, 1e-14));
    EXPECT_TRUE(Near(t.vj, 0.8, 1e-14));
    EXPECT_TRUE(Near(t.cjo, cjo, 1e-14));

    for (double v : {-11.0, -3.0, -0.01, 0.0, 0.2, 0.45, 0.5, 0.7}) {
        const DiodeJunction j = DiodeEvaluate(v, t, 0.0);
        const double vte = 1.2 * vt;
        double id;
        if (v >= -3 * vte)
            id = is * std::expm1(v / vte);
        else
            id = -is * (1 + std::pow(3 * vte / (M_E * v), 3));
        EXPECT_TRUE(Near(j.id, id, 1e-12)) << v;
        const double depletion = v < 0.6 * 0.8 ? cjo / std::pow(1 - v / 0.8, 0.4)
                                               : cjo / std::pow(0.4, 1.4) * (1 - 0.6 * 1.4 + 0.4 * v / 0.8);
        EXPECT_TRUE(Near(j.c, depletion + 2e-9 * j.gd, 1e-12)) << v;
    }
    EXPECT_EQ(DiodeEvaluate(0.0, t, 0.0).q, 0.0);
    // gmin in parallel with the junction, and in its diffusion charge.
    const DiodeJunction with = DiodeEvaluate(0.3, t, 1e-9), without = DiodeEvaluate(0.3, t, 0.0);
    EXPECT_TRUE(Near(with.id - without.id, 0.3e-9, 1e-9));
    EXPECT_TRUE(Near(with.gd - without.gd, 1e-9, 1e-6));
    EXPECT_TRUE(Near(with.q - without.q, 2e-9 * 0.3e-9, 1e-6));

    // The breakdown knee carries IBV (times m) at -BV.
    EXPECT_TRUE(t.breakdown);
    EXPECT_LT(t.bv, 12.0);
    EXPECT_TRUE(Near(-DiodeEvaluate(-12.0, t, 0.0).id, 3e-4, 1e-6));

    // Away from TNOM the saturation current follows
    // IS (T/Tnom)^(XTI/N) exp(EG/(N k/q) (1/Tnom - 1/T)).
    for (double celsius : {-40.0, 85.0, 150.0}) {
        const double kelvin = celsius + 273.15, nominal = 303.15;
        const double expected = is * std::pow(kelvin / nominal, 3 / 1.2) *
                                std::exp(1.11 / (1.2 * kBoltzmannOverCharge) * (1 / nominal - 1 / kelvin));
        EXPECT_TRUE(Near(DiodeAtTemperature(model, instance, celsius, kReltol).is, expected, 1e-12))
            << celsius;
    }
}

TEST(DiodeModel, ValuesNgspiceLimitsAreLimitedWithAWarning) {
    const DiodeTemperature graded = DiodeAtTemperature(Model({{"M", 0.95}}), {}, 27, kReltol);
    EXPECT_EQ(graded.m, 0.9);
    ASSERT_EQ(graded.warnings.size(), 1u);
    EXPECT_EQ(graded.warnings[0], "grading coefficient M = 0.95 limited to 0.9");

    const DiodeTemperature potential = DiodeAtTemperature(Model({{"VJ", 1.5}, {"FC", 0.8}}), {}, 27, kReltol);
    EXPECT_EQ(potential.vj, 1.25);
    EXPECT_EQ(potential.depletion.knee, 1.0);
    ASSERT_EQ(potential.warnings.size(), 1u);
    // The depletion charge stays continuous where it turns linear.
    const DiodeJunction below = DiodeEvaluate(1.0 - 1e-9, potential, 0),
                        above = DiodeEvaluate(1.0 + 1e-9, potential, 0);
    EXPECT_LT(std::fabs(above.q - below.q), 1e-8 * std::fabs(below.q) + 1e-24);

    EXPECT_TRUE(DiodeAtTemperature(DiodeModel(), {}, 27, kReltol).warnings.empty());
}

// gd and c against central differences of id and q in every region of the
// law, for cards that switch on each of its parts.
TEST(DiodeModel, JacobianMatchesDifferences) {
    struct Card {
        const char *what;
        NameValues card;
    } cards[] = {
        {"defaults", {}},
        {"capacitance and transit time",
         {{"CJO", 5e-12}, {"VJ", 0.7}, {"M", 0.33}, {"FC", 0.5}, {"TT", 1e-8}}},
        {"breakdown", {{"IS", 1e-12}, {"N", 1.5}, {"BV", 6.2}, {"IBV", 1e-3}, {"NBV", 2}, {"CJO", 1e-12}}},
        {"knee and recombination",
         {{"IS", 2.682e-9},
          {"N", 1.836},
          {"IKF", 44.17e-3},
          {"ISR", 1.565e-9},
          {"NR", 2},
          {"VJ", 0.5},
          {"M", 0.3333},
          {"CJO", 4e-12},
          {"TT", 11.54e-9},
          {"BV", 100},
          {"IBV", 100e-6}}},
    };
    for (const Card &c : cards) {
        for (double celsius : {-20.0, 27.0, 120.0}) {
            const DiodeTemperature t = DiodeAtTemperature(Model(c.card), {1.7, 2}, celsius, kReltol);
            std::vector<double> voltages = {
                -40, -8,   -1,  -0.2, -2.9 * t.n * t.vt,       -3.1 * t.n * t.vt,      0.1,
                0.4, 0.65, 0.8, 0.95, t.depletion.knee - 1e-3, t.depletion.knee + 1e-3};
            // IKF bends the current by sqrt(id): not differentiable where id is 0.
            if (t.ikf == 0) voltages.push_back(0);
            if (t.breakdown)
                for (double past : {-0.5, -0.05, 0.05, 0.3}) voltages.push_back(-t.bv + past);
            for (double v : voltages) {
                if (!(std::fabs(DiodeEvaluate(v, t, kGmin).id) < 1e3)) continue; // beyond any circuit
                const double h = 1e-6 * std::max(1.0, std::fabs(v)) * t.vt;
                const DiodeJunction at = DiodeEvaluate(v, t, kGmin), up = DiodeEvaluate(v + h, t, kGmin),
                                    down = DiodeEvaluate(v - h, t, kGmin);
                const double did = (up.id - down.id) / (2 * h), dq = (up.q - down.q) / (2 * h);
                const double rounding_id = 1e-15 * (std::fabs(up.id) + std::fabs(down.id)) / h;
                const double rounding_q = 1e-15 * (std::fabs(up.q) + std::fabs(down.q)) / h;
                EXPECT_NEAR(at.gd, did, 1e-6 * std::fabs(at.gd) + rounding_id)
                    << c.what << " " << celsius << " C at " << v;
                EXPECT_NEAR(at.c, dq, 1e-6 * std::fabs(at.c) + rounding_q)
                    << c.what << " " << celsius << " C at " << v;
            }
        }
    }
}

// Started at vcrit, a hard drive forward or into breakdown converges in a
// few tens of iterations with the limiting; without it Newton walks down the
// exponential a few vt at a time.
TEST(DiodeModel, LimitingLetsNewtonReachHardDrives) {
    const DiodeTemperature t = DiodeAtTemperature(Model({{"BV", 5.6}, {"IBV", 1e-3}}), {}, 27, kReltol);
    for (double supply : {100.0, -100.0}) {
        const SeriesSolution limited = SolveSeries(t, supply, 10);
        ASSERT_TRUE(limited.converged) << supply;
        const double junction = supply > 0 ? 0.893 : -5.84; // about; the resistor sets the current
        EXPECT_TRUE(Near(limited.current, (supply - junction) / 10, 0.005)) << supply;
        EXPECT_LT(limited.iterations, 40) << supply;
        const SeriesSolution plain = SolveSeries(t, supply, 10, false);
        EXPECT_TRUE(!plain.converged || plain.iterations > 100) << supply << ": " << plain.iterations;
    }
    // Reverse steps are bounded below by 2 vold - 1 (vold <= 0), -vold - 1 (vold > 0).
    EXPECT_EQ(sim::LimitJunctionVoltage(-50, -2, t.vt, t.vcrit).v, -5);
    EXPECT_EQ(sim::LimitJunctionVoltage(-50, 0.5, t.vt, t.vcrit).v, -1.5);
    EXPECT_FALSE(sim::LimitJunctionVoltage(-3, -2, t.vt, t.vcrit).limited);
    EXPECT_FALSE(sim::LimitJunctionVoltage(0.3, 0.0, t.vt, t.vcrit).limited); // below vcrit
}

// ---- against ngspice --------------------------------------------------------

struct Bias {
    double celsius, supply;
};

// Runs ngspice on the circuit with one "op"/"ac" per bias; the printed
// vector of each, in order. One run per temperature: after an "option" in
// its .control block ngspice-39 sets the circuit up anew before every
// analysis and multiplies a diode's area by m once more each time.
std::vector<std::complex<double>> NgspiceValues(const std::string &circuit, const std::vector<Bias> &biases,
                                                const std::string &analysis, const std::string &vector) {
    std::vector<std::complex<double>> currents;
    for (std::size_t first = 0; first < biases.size();) {
        std::size_t end = first;
        while (end < biases.size() && biases[end].celsius == biases[first].celsius) ++end;
        std::string text = circuit + kNgspiceOptions +
                           ".options temp=" + simtest::NgspiceNumber(biases[first].celsius) +
                           "\n.control\nset numdgt=15\n";
        for (std::size_t i = first; i < end; ++i)
            text += "alter v1 dc = " + simtest::NgspiceNumber(biases[i].supply) + "\n" + analysis +
                    "\nprint " + vector + "\n";
        text += "quit\n.endc\n.end\n";
        const simtest::NgspiceRun run = simtest::RunNgspice(text);
        EXPECT_TRUE(run.ok) << run.output;
        std::vector<std::complex<double>> printed = run.Values(vector);
        EXPECT_EQ(printed.size(), end - first) << run.output;
        printed.resize(end - first, NAN);
        currents.insert(currents.end(), printed.begin(), printed.end());
        first = end;
    }
    return currents;
}

// A diode behind a resistor, at supplies from forward to breakdown and at
// three temperatures, with RS, AREA, m and TNOM: the current within 1e-6.
// AREA is the model's: ngspice-39 multiplies an instance's own area by m
// again at every analysis after the first. The junction's own current, as
// the source's carries ngspice's rounding of the node voltages (1e-16 A in
// the nA of a reverse-biased junction).
TEST(DiodeNgspice, OperatingPointsAcrossSuppliesAndTemperatures) {
    SKIP_WITHOUT_NGSPICE();
    struct Case {
        const char *what;
        NameValues card;
        std::vector<double> supplies;
    } cases[] = {
        {"silicon",
         {{"IS", 5e-12},
          {"N", 1.3},
          {"RS", 2},
          {"BV", 30},
          {"IBV", 1e-5},
          {"EG", 1.11},
          {"XTI", 3},
          {"TNOM", 25}},
         {5, 0.9, 0.3, -1, -29, -40}},
        {"vendor switching diode",
         {{"IS", 2.682e-9},
          {"N", 1.836},
          {"RS", 0.5664},
          {"IKF", 44.17e-3},
          {"XTI", 3},
          {"EG", 1.11},
          {"CJO", 4e-12},
          {"M", 0.3333},
          {"VJ", 0.5},
          {"FC", 0.5},
          {"ISR", 1.565e-9},
          {"NR", 2},
          {"BV", 100},
          {"IBV", 100e-6},
          {"TT", 11.54e-9}},
         {0.5, 1, 20, -50, -120}},
        {"schottky",
         {{"IS", 3e-8}, {"N", 1.05}, {"RS", 0.1}, {"EG", 0.69}, {"XTI", 2}, {"BV", 40}, {"IBV", 1e-4}},
         {0.2, 3, -10, -45}},
    };
    const DiodeInstance instance{0, 2};
    for (Case &c : cases) {
        c.card.push_back({"AREA", 1.5});
        std::vector<Bias> biases;
        for (double celsius : {-40.0, 27.0, 125.0})
            for (double supply : c.supplies) biases.push_back({celsius, supply});
        const std::string circuit = std::string("diode behind a resistor\nV1 a 0 DC 0\nR1 a k 100\n") +
                                    "D1 k 0 dut m=2\n" + NgspiceCard("dut", c.card);
        const std::vector<std::complex<double>> ngspice = NgspiceValues(circuit, biases, "op", "@d1[id]");
        const DiodeModel model = Model(c.card);
        double worst = 0;
        for (std::size_t i = 0; i < biases.size(); ++i) {
            const DiodeTemperature t = DiodeAtTemperature(model, instance, biases[i].celsius, kReltol);
            const double ours = SeriesCurrent(t, biases[i].supply, 100), theirs = ngspice[i].real();
            const double difference = std::fabs(ours - theirs) / std::fabs(theirs);
            worst = std::max(worst, difference);
            EXPECT_LT(difference, 1e-6) << c.what << " at " << biases[i].celsius << " C, " << biases[i].supply
                                        << " V: ours " << ours << ", ngspice " << theirs;
        }
        std::printf("[ diode op vs ngspice ] %s: %zu points, largest relative difference %.2g\n", c.what,
                    biases.size(), worst);
    }
}

// A source straight across the junction sets its voltage; the AC current is
// the admittance gd + j w c, compared in its real and imaginary parts at
// biases from breakdown to forward, across FC*VJ, at two temperatures away
// from TNOM.
TEST(DiodeNgspice, SmallSignalAdmittance) {
    SKIP_WITHOUT_NGSPICE();
    const NameValues card = {{"IS", 1e-14}, {"N", 1.1},   {"CJO", 10e-12}, {"VJ", 0.9},
                             {"M", 0.4},    {"FC", 0.5},  {"TT", 5e-9},    {"BV", 10},
                             {"IBV", 1e-3}, {"EG", 1.11}, {"TNOM", 50},    {"AREA", 1.5}};
    const DiodeModel model = Model(card);
    const DiodeInstance instance{0, 2};
    const double frequency = 1e6, omega = 2 * M_PI * frequency;
    std::vector<Bias> biases;
    for (double celsius : {27.0, 100.0}) {
        const DiodeTemperature t = DiodeAtTemperature(model, instance, celsius, kReltol);
        for (double v :
             {-t.bv - 0.15, -5.0, -0.5, 0.0, 0.3, t.depletion.knee - 1e-3, t.depletion.knee + 1e-3, 0.6, 0.7})
            biases.push_back({celsius, v});
    }
    const std::string circuit =
        "diode admittance\nV1 k 0 DC 0 AC 1\nD1 k 0 dut m=2\n" + NgspiceCard("dut", card);
    const std::vector<std::complex<double>> ngspice = NgspiceValues(
        circuit, biases,
        "ac lin 1 " + simtest::NgspiceNumber(frequency) + " " + simtest::NgspiceNumber(frequency), "i(v1)");
    double worst = 0;
    for (std::size_t i = 0; i < biases.size(); ++i) {
        const DiodeTemperature t = DiodeAtTemperature(model, instance, biases[i].celsius, kReltol);
        const DiodeJunction j = DiodeEvaluate(biases[i].supply, t, kGmin);
        const std::complex<double> theirs = -ngspice[i];
        const double re = std::fabs(j.gd - theirs.real()) / std::fabs(theirs.real());
        const double im = std::fabs(omega * j.c - theirs.imag()) / std::fabs(theirs.imag());
        worst = std::max({worst, re, im});
        EXPECT_LT(re, 1e-6) << biases[i].celsius << " C, " << biases[i].supply << " V: gd " << j.gd
                            << ", ngspice " << theirs.real();
        EXPECT_LT(im, 1e-6) << biases[i].celsius << " C, " << biases[i].supply << " V: w c " << omega * j.c
                            << ", ngspice " << theirs.imag();
    }
    std::printf("[ diode ac vs ngspice ] %zu points, largest relative difference %.2g\n", biases.size(),
                worst);
}

} // namespace
