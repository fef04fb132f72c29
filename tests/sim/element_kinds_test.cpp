// The element kinds as netlist lines: the lines and cards they refuse (Q
// and M among them), and the Newton entries of E, G, F, H, D, S, W and B
// against differences of their currents.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "circuit_harness.h"
#include "sim_fixture.h"

namespace {

using simtest::SimTest;

// Each case's lines follow a circuit with a model of each type, from line
// 8 on; the run must stop at the line given with a message naming the cause.
TEST_F(SimTest, ElementLinesAndCardsThatAreRefused) {
    const std::string head = "refused\nV1 in 0 DC 1\nR1 in 0 1k\nI1 0 in DC 1m\n"
                             ".model sm sw vt=1\n.model cm csw it=1m\n.model dm d is=1e-14\n";
    const struct Case {
        const char *lines;
        int line;
        const char *message;
    } cases[] = {
        // Nodes and tokens.
        {"E1 out 0 in 2", 8, "E1: expected 'E1 n+ n- nc+ nc- gain'"},
        {"G1 out 0 in 0 1m m=2 3", 8, "G1: expected 'G1 n+ n- nc+ nc- gm [m=count]'; '3' is extra"},
        {"F1 out 0 V1", 8, "F1: expected 'F1 n+ n- Vname gain [m=count]'"},
        {"H1 out 0 V1 1k m=2", 8, "H1: expected 'H1 n+ n- Vname r'; 'm' is extra"},
        {"D1 in", 8, "D1: expected 'D1 anode cathode model [area] [off]"},
        {"D1 in 0 dm 2 hot", 8, "'hot' is not understood"},
        {"D1 in 0 dm area=2 area=3", 8, "D1: AREA is given twice"},
        {"S1 in 0 in sm", 8, "S1: expected 'S1 n+ n- nc+ nc- model [on|off]'"},
        {"W1 in 0 cm", 8, "W1: expected 'W1 n+ n- Vname model [on|off]'"},
        {"S1 in 0 in 0 sm maybe", 8, "'maybe' is neither on nor off"},
        // Forms of ngspice's that hostsim does not read, and forms of other letters.
        {"E1 out 0 laplace {v(in)} {1/(1+s)}", 8, "E1: the LAPLACE form is not supported: E reads VALUE={...}"},
        {"F1 out 0 value = {2*i(V1)}", 8, "F1: VALUE is a form of E and G sources; F reads POLY(n) and the linear form"},
        // Models.
        {"D1 in 0 nomodel", 8, "D1: unknown model 'nomodel'"},
        {"D1 in 0 sm", 8, "D1: model 'sm' is of type sw, not d"},
        {"S1 in 0 in 0 dm", 8, "S1: model 'dm' is of type d, not sw"},
        {"W1 in 0 V1 sm", 8, "W1: model 'sm' is of type sw, not csw"},
        // Controlling sources.
        {"F1 out 0 Vx 2", 8, "F1: unknown controlling source 'Vx'"},
        {"W1 in 0 Vx cm", 8, "W1: unknown controlling source 'Vx'"},
        {"H1 out 0 R1 2", 8, "H1: controlling source 'R1' is not a voltage source (V, E or H)"},
        {"F1 out 0 I1 2", 8, "F1: controlling source 'I1' is not a voltage source"},
        // Cards, at their line, and instance values.
        {"D1 in 0 bad\n.model bad d vj=-1", 9, ".model bad: VJ = -1: must be positive"},
        {"D1 in 0 bad\n.model bad d level=3", 9, ".model bad: LEVEL=3 is not supported"},
        {"D1 in 0 bad\n.model bad d is=big", 9, ".model bad IS: 'big' is neither a number nor a .param"},
        {"S1 in 0 in 0 bad\n.model bad sw vt=1 it=2", 9,
         ".model bad: unknown parameter 'IT'; the parameters are: VT VH RON ROFF"},
        {"D1 in 0 dm m=0", 8, "D1: M = 0: must be positive"},
        {"D1 in 0 dm temp=-300", 8, "D1: its temperature -300 C is not above absolute zero"},
        {"G1 out 0 in 0 1m m=0", 8, "G1: m must be greater than 0"},
        {"E1 out 0 in 0 gain", 8, "E1: unknown parameter 'gain' at column 1"},
        // Q and M, their cards after them.
        {"Q1 in 0", 8, "Q1: expected 'Q1 collector base emitter [substrate] model"},
        {"Q1 in in 0 qn 2 hot\n.model qn npn", 8, "Q1: expected 'Q1 collector base emitter [substrate] model"},
        {"Q1 in in 0 qn area=2 area=3\n.model qn npn", 8, "Q1: AREA is given twice"},
        {"Q1 in in 0 nomodel", 8, "Q1: unknown model 'nomodel'"},
        {"Q1 in in 0 dm", 8, "Q1: model 'dm' is of type d, not npn or pnp"},
        {"Q1 in in 0 bad\n.model bad npn level=4", 9, ".model bad: LEVEL=4 is not supported (1, Gummel-Poon, only)"},
        {"Q1 in in 0 bad\n.model bad pnp vje=-1", 9, ".model bad: VJE = -1: must be positive"},
        {"Q1 in in 0 bad\n.model bad npn xcjc=1.5", 9, ".model bad: XCJC = 1.5: must lie from 0 to 1"},
        {"Q1 in in 0 qn m=0\n.model qn npn", 8, "Q1: M = 0: must be positive"},
        {"Q1 in in 0 qn temp=-300\n.model qn npn", 8, "Q1: its temperature -300 C is not above absolute zero"},
        {"M1 in in 0 mn\n.model mn nmos", 8, "M1: expected 'M1 drain gate source bulk model"},
        {"M1 in in 0 0 mn l=1u fast\n.model mn nmos", 8, "'fast' is not understood"},
        {"M1 in in 0 0 qn\n.model qn npn", 8, "M1: model 'qn' is of type npn, not nmos or pmos"},
        {"M1 in in 0 0 bad\n.model bad nmos level=2", 9,
         ".model bad: LEVEL=2 is not supported (1, Shichman-Hodges, and 3, the semi-empirical model, only)"},
        {"M1 in in 0 0 bad\n.model bad pmos level=49 tox=4n", 9, ".model bad: LEVEL=49 is not supported"},
        {"M1 in in 0 0 bad\n.model bad nmos phi=0", 9, ".model bad: PHI = 0: must be positive"},
        {"M1 in in 0 0 bad\n.model bad nmos level=3 tox=0", 9, ".model bad: TOX = 0: must be positive"},
        {"M1 in in 0 0 bad\n.model bad nmos tox=10n nsub=1e8", 8,
         "M1: NSUB = 100000000 is below the intrinsic density"},
        {"M1 in in 0 0 bad l=3u\n.model bad nmos ld=2u", 8, "M1: its effective channel length"},
        {"M1 in in 0 0 bad l=1u\n.model bad nmos level=3 wd=60u", 8, "M1: its effective channel width"},
        {"M1 in in 0 0 mn w=0\n.model mn nmos", 8, "M1: W = 0: must be positive"},
    };
    for (const Case &c : cases) ExpectRefused(head + c.lines + "\n.op\n.end\n", c.line, c.message, c.lines);
}

// Values a diode card gives that the model limits are warned about at the
// card's line, once however many diodes use it.
TEST(ElementKinds, LimitedCardValuesAreWarnedOnceAtTheCard) {
    auto b = simtest::BuildCircuit("limited\nD1 a 0 dm\nD2 a b dm m=2\nD3 b 0 fine\n.model dm d m=0.95 cjo=1p\n"
                                   ".model fine d m=0.5\n.op\n.end\n");
    ASSERT_EQ(b->warnings.size(), 1u);
    EXPECT_EQ(b->warnings[0], "test.cir:5: warning: .model dm: grading coefficient M = 0.95 limited to 0.9");
}

// Every Newton entry of the circuit against central differences of its
// residuals at the unknowns b holds.
void ExpectJacobianMatchesDifferences(simtest::BuiltCircuit &b, const std::string &what) {
    const int n = b.circuit.size();
    ASSERT_TRUE(b.Load()) << what << ": " << b.ctx.problem;
    std::vector<double> jacobian(static_cast<std::size_t>(n * n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) jacobian[static_cast<std::size_t>(i * n + j)] = b.Jacobian(i, j);
    for (int j = 0; j < n; ++j) {
        const double at = b.x[static_cast<std::size_t>(j)];
        const double h = 1e-7 * std::max(1.0, std::fabs(at));
        b.x[static_cast<std::size_t>(j)] = at + h;
        ASSERT_TRUE(b.Load()) << what << ": " << b.ctx.problem;
        const std::vector<double> up = b.circuit.f();
        b.x[static_cast<std::size_t>(j)] = at - h;
        ASSERT_TRUE(b.Load()) << what << ": " << b.ctx.problem;
        const std::vector<double> down = b.circuit.f();
        b.x[static_cast<std::size_t>(j)] = at;
        for (int i = 0; i < n; ++i) {
            const std::size_t k = static_cast<std::size_t>(i);
            const double difference = (up[k] - down[k]) / (2 * h);
            const double entry = jacobian[static_cast<std::size_t>(i * n + j)];
            const double rounding = 1e-14 * (std::fabs(up[k]) + std::fabs(down[k])) / h;
            EXPECT_NEAR(entry, difference, 1e-6 * std::fabs(entry) + rounding + 1e-12)
                << what << ": d " << b.circuit.unknowns()[k].name << " row / d "
                << b.circuit.unknowns()[static_cast<std::size_t>(j)].name;
        }
    }
}

// What ngspice reads and hostsim does not model runs, with a warning that
// says it has no effect: diode card and instance parameters,
// a vendor card's own entries, resistor keywords.
TEST(ElementKinds, ParametersWithoutEffectAreWarnedAboutOnce) {
    auto b = simtest::BuildCircuit(
        "extras\nD1 a 0 dv pj=2\nD2 a b dv\nR1 b 0 1k noisy=0\n"
        ".model dv d (is=2.5n rs=0.5 kf=1e-16 jsw=1n Iave=200m mfg=OnSemi trs=1m)\n.op\n.end\n");
    EXPECT_EQ(b->netlist.warnings,
              (std::vector<std::string>{
                  "test.cir:2: warning: D1: not modelled here, ignored: pj",
                  "test.cir:4: warning: R1: noisy has no effect in hostsim: hostsim has no noise analysis"}));
    EXPECT_EQ(b->warnings, (std::vector<std::string>{"test.cir:5: warning: .model dv: not modelled here, ignored: KF JSW",
                                                     "test.cir:5: warning: .model dv: unknown parameters ignored: IAVE MFG"}));
}

// Every Newton entry of the new kinds against central differences of the
// residuals, at unknowns where no switch is near a threshold; with a
// transient coefficient, so that the diode's charge takes part. The
// behavioural sources at a grid of points: the unknowns scaled by each
// factor.
TEST(ElementKinds, JacobianMatchesDifferencesOfTheResiduals) {
    const struct Case {
        const char *what;
        const char *netlist;
        std::vector<std::pair<const char *, double>> x;
        std::vector<double> grid = {1.0};
    } cases[] = {
        {"controlled sources",
         "E1 e 0 a b {k}\nG1 g 0 a b 2m m=3\nV1 a s DC 1\nF1 f 0 V1 4 m=2\nH1 h 0 E1 50\nR1 s 0 1k\n"
         ".param k=2.5\n",
         {{"v(e)", 1.1},
          {"v(a)", 0.7},
          {"v(b)", -0.4},
          {"v(g)", 2.0},
          {"v(s)", 0.3},
          {"v(f)", -1.5},
          {"v(h)", 0.9},
          {"i(E1)", 2e-3},
          {"i(V1)", -3e-3},
          {"i(H1)", 1e-4}}},
        {"diode forward, with RS and charge",
         "D1 a k dm area=2 m=3\n.model dm d is=2.5n n=1.7 rs=0.5 cjo=20p m=0.33 vj=0.6 tt=50n ikf=0.1 "
         "isr=1n\n",
         {{"v(a)", 0.95}, {"v(k)", 0.1}, {"v(D1#internal)", 0.82}}},
        {"diode reverse, in breakdown and past FC*VJ",
         "D1 a 0 dm\nD2 0 b dm temp=80\nD3 c 0 dm dtemp=-20\n"
         ".model dm d is=1e-14 bv=5 ibv=1m cjo=2p vj=0.7 fc=0.5 tt=10n\n",
         {{"v(a)", -2.0}, {"v(b)", 5.02}, {"v(c)", 0.6}}},
        {"switches away from their thresholds",
         "S1 a b c 0 sm\nS2 b 0 c a sm\nV1 d 0 DC 0\nW1 a d V1 cm\n"
         ".model sm sw vt=1 vh=0.2 ron=5 roff=1meg\n.model cm csw it=1m ih=0.1m ron=2\n",
         {{"v(a)", 0.4}, {"v(b)", -0.3}, {"v(c)", 2.0}, {"v(d)", 0.1}, {"i(V1)", 5e-3}}},
        {"B sources of node pairs, branch currents, .params and temperature",
         "V1 a 0 DC 1\nB1 o1 0 V={g}*v(a,b)^2 + sin(v(b))*i(V1)*1k tc1=1m temp=50\n"
         "B2 o2 0 I=pwr(v(a), 2.5)/(1 + v(o1)^2) + u2(v(b)) - log(1 + v(a)^2)*i(B1) m=2\n"
         "R1 a b 1k\nR2 b 0 1k\nR3 o2 0 1k\nR4 o1 0 1k\n.param g=3\n",
         {{"v(a)", 1.2}, {"v(b)", -0.4}, {"v(o1)", 0.8}, {"v(o2)", -0.3}, {"i(V1)", -1e-3}, {"i(B1)", 2e-3}},
         {1.0, -0.7, 0.35, 1.9}},
        {"E and G VALUE and TABLE",
         "E1 e 0 VALUE={v(a)*v(b) - exp(v(b))}\nG1 g 0 value={atan(v(a,b))*1m} m=2\n"
         "E2 t 0 TABLE {v(a) + v(b)} = (-1, 0) (0, 1) (1, 1.5) (3, -1)\nG2 0 t2 TABLE {v(a)} (0, 0) (2, 1m) m=3\n"
         "R1 a 0 1k\nR2 b 0 1k\nR3 g 0 1k\nR4 t2 0 1k\n",
         {{"v(e)", 0.5}, {"v(a)", 1.1}, {"v(b)", -0.45}, {"v(g)", 0.2}, {"v(t)", 1.3}, {"v(t2)", -0.6},
          {"i(E1)", 1e-3}, {"i(E2)", -2e-3}},
         {1.0, -0.7, 0.35, 1.9}},
        {"POLY on E, G, F and H",
         "E1 e 0 POLY(2) a 0 b c 0.1 1 2 3 4 5 6 7\nG1 g 0 POLY(1) a b 1m 2m 3m\nV1 a s DC 1\n"
         "F1 f 0 POLY(2) V1 E1 0 1 2 0.5 0.3 0.1\nH1 h 0 POLY(1) V1 0 10 100 1000\nR1 s 0 1k\n"
         "R2 b 0 1k\nR3 c 0 1k\n",
         {{"v(e)", 0.4}, {"v(a)", 0.7}, {"v(b)", -0.3}, {"v(c)", 0.25}, {"v(g)", 1.5}, {"v(s)", 0.2},
          {"v(f)", -0.8}, {"v(h)", 0.6}, {"i(E1)", 3e-3}, {"i(V1)", -2e-3}, {"i(H1)", 1e-3}},
         {1.0, -0.7, 0.35, 1.9}},
    };
    for (const Case &c : cases) {
        auto b = simtest::BuildCircuit(std::string("jacobian\n") + c.netlist + ".op\n.end\n");
        // Past the first iterations, at the iterate's own voltages.
        b->ctx.after_accepted = true;
        b->ctx.iteration = 3;
        b->ctx.alpha = 1e8;
        for (double &h : b->hat) h = 1e-12;
        for (double factor : c.grid) {
            for (const auto &[name, value] : c.x) b->Set(name, factor * value);
            ExpectJacobianMatchesDifferences(*b, std::string(c.what) + " at " + std::to_string(factor));
        }
    }
}
} // namespace
