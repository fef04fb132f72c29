// Behavioural sources in circuits: B with V= and I=, E and G VALUE and
// TABLE, POLY on E, F, G and H, against ngspice running the same netlist
// (.dc, .ac and a temperature sweep); Newton's iterations against
// ngspice's; a transient that lands on the corners time alone decides;
// .func in and out of subcircuits; and the lines refused, each at its line.
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "ngspice_run.h"
#include "sim_fixture.h"

namespace {

using simtest::ReadCsv;
using simtest::SimTest;

// Every form, with temperature coefficients, multiplicities, i() of an
// inductor and of voltage sources, hertz and temper.
const char *const kCircuit =
    "behavioural sources\n"
    ".options reltol=1e-10 abstol=1e-20 vntol=1e-15\n"
    ".param g=2 rl=1k\n"
    "V1 in 0 DC 0.8 AC 1\nR0 in 0 1k\nL1 in lx 1m\nRL lx 0 2k\n"
    "B1 o1 0 V={g}*v(in)^2 - sin(v(in))*i(L1)*1k tc1=2m tc2=1u dtemp=10\nR1 o1 0 {rl}\n"
    "B2 0 o2 I=v(in)/1k*(v(in) > 0.5 ? 2 : 1) + 1m*temper/27 m=3\nR2 o2 0 500\n"
    "B3 o3 0 I = pwl(v(in), -1,-1m, 0,0, 1,2m, 2,2.5m) reciprocm=1 m=2\nR3 o3 0 1k\n"
    "B4 o4 0 V = hertz*v(in)*1u + uramp(v(in) - 0.3)\nR4 o4 0 1k\n"
    "E1 e1 0 VALUE={v(in)*v(o1)}\nR5 e1 0 1k\n"
    "G1 0 g1 value='2m*v(in)' m=2\nR6 g1 0 1k\n"
    "E2 tab 0 TABLE {v(in)} = (0, 0) (1, 2) (2, 3)\nR7 tab 0 1k\n"
    "G2 0 tab2 TABLE {v(in, o2)} (-2, -1m) (0, 0) (1, 1m) m=2\nR8 tab2 0 1k\n"
    "E3 p3 0 POLY(2) in 0 o1 0 0.5 1 2 0.1 0.2 0.3 0.01\nR9 p3 0 1k\n"
    "VS s 0 0\nRS in s 1k\nVS2 s2 0 0\nRS2 o1 s2 2k\n"
    "F1 0 f1 POLY(2) VS VS2 0 1 1k 1 2 3\nR10 f1 0 1k\n"
    "H1 h1 0 POLY(1) VS 1 2k 3e5\nR11 h1 0 1k\n"
    "G3 0 g3 POLY(1) in 0 0 1m 1m\nR12 g3 0 1k\n";

const char *const kNodes[] = {"o1", "o2", "o3", "o4", "e1", "g1", "tab", "tab2", "p3", "f1", "h1", "g3"};

TEST_F(SimTest, BehaviouralSourcesMatchNgspiceInDcAcAndOverTemperature) {
    SKIP_WITHOUT_NGSPICE();
    std::string dc_print = "print", ac_print = "print";
    for (const char *n : kNodes) {
        dc_print += std::string(" v(") + n + ")";
        ac_print += std::string(" real(v(") + n + ")) imag(v(" + n + "))";
    }
    const simtest::NgspiceRun ngspice = simtest::RunNgspice(
        std::string(kCircuit) + ".control\nset numdgt=15\ndc V1 -1.2 2.5 0.37\n" + dc_print +
        "\ndc temp -20 80 50\n" + dc_print + "\nac dec 2 10 1k\n" + ac_print + "\nquit\n.endc\n.end\n");
    ASSERT_TRUE(ngspice.ok) << ngspice.output;
    // (ngspice keeps the last AC frequency as hertz in a later .dc: the AC
    // analysis comes last.)
    const auto out =
        Run(std::string(kCircuit) + ".dc V1 -1.2 2.5 0.37\n.dc TEMP -20 80 50\n.ac dec 2 10 1k\n.end\n");
    const simtest::Table dc = ReadCsv(out[0].csv), temp = ReadCsv(out[1].csv), ac = ReadCsv(out[2].csv);
    double worst = 0;
    for (const char *n : kNodes) {
        const std::string v = std::string("v(") + n + ")";
        // ngspice prints the two dc sweeps in turn under the same names.
        const std::vector<std::complex<double>> both = ngspice.Values(v);
        const std::vector<double> sweep = dc.Column(v), over_temperature = temp.Column(v);
        ASSERT_EQ(both.size(), sweep.size() + over_temperature.size()) << v << "\n" << ngspice.output;
        for (std::size_t k = 0; k < both.size(); ++k) {
            const double ours = k < sweep.size() ? sweep[k] : over_temperature[k - sweep.size()];
            const double theirs = both[k].real(), difference = std::fabs(ours - theirs);
            worst = std::max(worst, difference / std::max(std::fabs(theirs), 1e-6));
            EXPECT_LT(difference, 1e-9 * std::fabs(theirs) + 1e-12) << v << " point " << k;
        }
        const std::vector<std::complex<double>> re = ngspice.Values("real(" + v + ")"),
                                                im = ngspice.Values("imag(" + v + ")");
        const std::vector<double> magnitude = ac.Column("vm(" + std::string(n) + ")"),
                                  phase = ac.Column("vp(" + std::string(n) + ")");
        ASSERT_EQ(re.size(), magnitude.size()) << v;
        for (std::size_t k = 0; k < re.size(); ++k) {
            const std::complex<double> ours = std::polar(magnitude[k], phase[k] * M_PI / 180);
            const std::complex<double> theirs(re[k].real(), im[k].real());
            const double difference = std::abs(ours - theirs) / std::max(std::abs(theirs), 1e-9);
            worst = std::max(worst, difference);
            EXPECT_LT(difference, 1e-9) << v << " ac " << k << ": ours " << ours << ", ngspice " << theirs;
        }
    }
    std::printf("[ behavioural vs ngspice ] largest relative difference %.2g\n", worst);
}

// The expression's exact Jacobian: Newton takes the iterations ngspice
// takes, from a diode law that runs into its exponential (no limiting in
// either) and from a smooth polynomial.
TEST_F(SimTest, NewtonTakesTheIterationsNgspiceTakes) {
    SKIP_WITHOUT_NGSPICE();
    const struct {
        const char *what, *circuit;
    } cases[] = {
        {"an exponential",
         "exp\nV1 a 0 DC 5\nR1 a k 1k\nB1 k 0 I = 1e-14*(exp(v(k)/0.025852) - 1) + 1e-12*v(k)\n"},
        {"a cubic", "cubic\nV1 a 0 DC 3\nR1 a k 1k\nB1 k 0 I = 1m*v(k)^3 + 1m*v(k)\n"
                    "B2 m 0 V = v(k)^2 - 2*v(k)\nR2 m 0 1k\n"},
    };
    for (const auto &c : cases) {
        const simtest::NgspiceRun ngspice = simtest::RunNgspice(
            std::string(c.circuit) + ".options acct\n.control\nop\nrusage totiter\nquit\n.endc\n.end\n");
        const std::size_t at = ngspice.output.find("Total iterations = ");
        ASSERT_NE(at, std::string::npos) << ngspice.output;
        const long theirs = std::strtol(ngspice.output.c_str() + at + 19, nullptr, 10);
        const long ours = Run(std::string(c.circuit) + ".op\n.end\n")[0].newton_iterations;
        std::printf("[ newton ] %s: %ld iterations, ngspice %ld\n", c.what, ours, theirs);
        EXPECT_LE(ours, theirs + theirs / 10 + 2) << c.what;
    }
}

// A step and a ramp at times only time decides: the transient has points
// on them, and the RC behind the step follows it from there.
TEST_F(SimTest, TransientLandsOnTheCornersOfTimeFunctions) {
    const auto out = Run("corners\n.param t0=0.3m\n"
                         "B1 s 0 V = u(time - t0) + uramp(time - 0.7m)*1k\nR1 s c 1k\nC1 c 0 100n\n"
                         ".tran 1u 1m\n.end\n");
    const simtest::Table tran = ReadCsv(out[0].csv);
    const std::vector<double> t = tran.Column("time"), v = tran.Column("v(c)");
    for (double corner : {0.3e-3, 0.7e-3}) {
        bool landed = false;
        for (double time : t) landed = landed || time == corner;
        EXPECT_TRUE(landed) << "no point at " << corner;
    }
    // Before the ramp the RC's response to the unit step at t0.
    for (std::size_t k = 0; k < t.size(); ++k)
        if (t[k] > 0.3e-3 && t[k] <= 0.7e-3) {
            EXPECT_NEAR(v[k], 1 - std::exp(-(t[k] - 0.3e-3) / 1e-4), 3e-3) << "at " << t[k];
        }
}

// A .func at the top is seen everywhere, one in a subcircuit only there,
// where it reads the subcircuit's parameters; node names in v() are the
// instance's.
TEST_F(SimTest, FunctionsOfTheNetlistInAndOutOfSubcircuits) {
    const auto out =
        Run("functions\n.func sq(x) {x*x}\n.param a=3\nV1 in 0 DC 2\nR1 in 0 1k\n"
            ".subckt amp in out params: k=1\n.func gain(x) {k*sq(x)}\nRi in mid 1k\nRm mid 0 1k\n"
            "B1 out 0 V = gain(v(mid))\nR1 out 0 1k\n.ends\n"
            "X1 in o1 amp k=2\nX2 in o2 amp k={a}\nE1 o3 0 VALUE={sq(v(in)) + sq(a)}\nR3 o3 0 1k\n"
            ".op\n.end\n");
    const simtest::Table op = ReadCsv(out[0].csv);
    EXPECT_DOUBLE_EQ(op.Column("v(o1)")[0], 2 * 1.0);
    EXPECT_DOUBLE_EQ(op.Column("v(o2)")[0], 3 * 1.0);
    EXPECT_DOUBLE_EQ(op.Column("v(o3)")[0], 4 + 9);
}

// Each case's lines follow a small circuit from line 4 on; the run stops
// at the line given, with a message that says what to write.
TEST_F(SimTest, BehaviouralLinesThatAreRefused) {
    const std::string head = "refused\nV1 in 0 DC 1\nR1 in out 1k\n";
    const struct Case {
        const char *lines;
        int line;
        const char *message;
    } cases[] = {
        {"B1 out 0 X=v(in)", 4, "B1: expected 'B1 n+ n- V=expression' or 'B1 n+ n- I=expression'"},
        {"B1 out 0 V=", 4, "B1: V= is followed by no expression"},
        {"B1 out 0 V=2*v(in", 4, "B1: missing ')' for the '(' at column 4 of '2*v(in'"},
        {"B1 out 0 V=sqr(v(in)) + foo(1)", 4, "B1: unknown function 'foo' at column 14"},
        {"B1 out 0 I=v(in) tc1=1 tc3=1", 4, "B1: unknown parameter 'TC3'; the parameters are TC1, TC2, TEMP"},
        {"B1 out 0 V=v(nowhere)*2", 4, "B1: v(nowhere): no element connects to node 'nowhere'"},
        {"B1 out 0 V=i(Vx)", 4, "B1: i(VX): the circuit has no element VX"},
        {"B1 out 0 V=i(R1)", 4, "B1: i(R1): R1 has no branch current (V, E, H, L and B with V= have one)"},
        {"B1 out 0 V=gain*v(in)", 4, "B1: unknown parameter 'gain' at column 1"},
        {"B1 out OUT V=v(in)", 4, "B1: its voltage is set between node out and itself"},
        {"B1 out 0 V=pwl(v(in), 0,0, 1,1, 0.5,2)", 4, "pwl: its x values must ascend, and 0.5 follows 1"},
        // An expression outside its domain at run time: at the analysis' line.
        {"B1 out 0 V=sqrt(v(in) - 2)", 5,
         "operating point: B1: sqrt(-2) is not a number at column 1 of 'sqrt(v(in) - 2)' at v(in) = 0"},
        {"E1 out 0 VALUE v(in)*2", 4,
         "E1: expected 'E1 n+ n- VALUE={expression}' (the expression in braces or quotes)"},
        {"G1 out 0 cur={v(in)} m=2 3", 4, "G1: expected 'G1 n+ n- CUR={expression} [m=count]'; '3' is extra"},
        {"E1 out 0 TABLE v(in) = (0, 0)", 4,
         "E1: expected 'E1 n+ n- TABLE {expression} = (x1, y1) (x2, y2) ...'"},
        {"E1 out 0 TABLE {v(in)} = (0, 0) (1)", 4, "the points are 3 values, not (x, y) pairs"},
        {"E1 out 0 TABLE {v(in)} = (0, 0) (0, 1)", 4, "E1: TABLE: the x values must ascend, and 0 follows 0"},
        {"E1 out 0 POLY(x) in 0 1", 4,
         "E1: expected 'E1 n+ n- POLY(n) nc1+ nc1- ... ncn+ ncn- p0 p1 ...' with n a whole"},
        {"E1 out 0 POLY(2) in 0 1 2", 4,
         "E1: expected 'E1 n+ n- POLY(n) nc1+ nc1- ... ncn+ ncn- p0 p1 ...': POLY(2) takes 4 control nodes"},
        {"H1 out 0 POLY(1) Vx 0 1", 4, "H1: i(VX): the circuit has no element VX"},
        {"H1 out 0 POLY(1) V1 0 big", 4, "H1 POLY coefficient 1: unknown parameter 'big'"},
        {".func f(x) x * 2", 4,
         ".func f: the expression must be one token in braces, e.g. '.func f(x) {x*2}'"},
        {".func f(x, x) {x}", 4, ".func f: argument x is given twice"},
        {".func f(x) {x}\n.func F(y) {y}", 5, ".func F is defined twice (first at test.cir:4)"},
        {".func f(x) {x}\nB1 out 0 V=f(1, 2)", 5,
         "'f' takes 1 argument, found 2 (.func at test.cir:4) at column 1 of 'f(1, 2)'"},
        {".func f(x) {f(x)}\nB1 out 0 V=f(1)", 5,
         "calls of 'f' nest deeper than 64 levels (does it call itself?)"},
    };
    for (const Case &c : cases) ExpectRefused(head + c.lines + "\n.op\n.end\n", c.line, c.message, c.lines);
}

} // namespace
