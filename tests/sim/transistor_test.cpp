// The Q and M elements in circuits: against ngspice running the same
// netlist (DC sweeps over bias and temperature, small signal), the
// small-signal gain of level 3 against its own DC curve, the history of a
// step that a corner takes back, and how their lines and cards are read.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "circuit_harness.h"
#include "host/sim/input/letter_case.h"
#include "ngspice_run.h"
#include "sim_fixture.h"

namespace {

using sim::Lower;
using simtest::ReadCsv;
using simtest::SimTest;

// Both simulators to far below the differences looked for.
const char *const kTight = ".options reltol=1e-10 abstol=1e-16 vntol=1e-13\n";

// The circuit's one analysis in ngspice, the vectors printed.
simtest::NgspiceRun Ngspice(const std::string &circuit, const std::string &vectors) {
    simtest::NgspiceRun run =
        simtest::RunNgspice(circuit + ".control\nset numdgt=15\nrun\nprint " + vectors + "\nquit\n.endc\n.end\n");
    EXPECT_TRUE(run.ok) << run.output;
    return run;
}

// The largest difference of every vector of ours from ngspice's, each
// relative to the larger magnitude or the floor (volts for v(), amperes for
// i()).
double WorstDifference(const simtest::Table &ours, const simtest::NgspiceRun &theirs,
                       const std::vector<std::string> &vectors, double vfloor, double ifloor) {
    double worst = 0;
    for (const std::string &name : vectors) {
        const std::string lower = Lower(name);
        const std::vector<double> a = ours.Column(name);
        const std::vector<std::complex<double>> b = theirs.Values(lower);
        EXPECT_EQ(a.size(), b.size()) << name << "\n" << theirs.output;
        const double floor = name[0] == 'v' ? vfloor : ifloor;
        for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) {
            const double d = std::fabs(a[k] - b[k].real()) / std::max({std::fabs(a[k]), std::fabs(b[k].real()), floor});
            EXPECT_LT(d, 1e-6) << name << " at point " << k << ": ours " << a[k] << ", ngspice " << b[k].real();
            worst = std::max(worst, d);
        }
    }
    return worst;
}

// The largest difference of ours, as magnitude and phase, from ngspice's
// real and imaginary parts, each relative to ngspice's magnitude.
double WorstComplexDifference(const simtest::Table &ours, const simtest::NgspiceRun &theirs,
                              const std::vector<std::string> &vectors) {
    double worst = 0;
    for (const std::string &name : vectors) {
        const std::string lower = Lower(name);
        const std::string inside = name.substr(1);
        const std::vector<double> m = ours.Column(name[0] + std::string("m") + inside),
                                  p = ours.Column(name[0] + std::string("p") + inside);
        const std::vector<std::complex<double>> re = theirs.Values("real(" + lower + ")"),
                                                im = theirs.Values("imag(" + lower + ")");
        EXPECT_EQ(m.size(), re.size()) << name << "\n" << theirs.output;
        for (std::size_t k = 0; k < m.size() && k < re.size() && k < im.size(); ++k) {
            const std::complex<double> a = std::polar(m[k], p[k] * M_PI / 180), b(re[k].real(), im[k].real());
            const double d = std::abs(a - b) / std::abs(b);
            EXPECT_LT(d, 1e-6) << name << " at point " << k << ": ours " << a << ", ngspice " << b;
            worst = std::max(worst, d);
        }
    }
    return worst;
}

std::string Joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &n : names) {
        text += Lower(n) + " ";
    }
    return text;
}

// Forward, saturated, reverse and cut off, over temperature: the full
// static card (Early both ways, high injection with NKF, leakage, base
// resistance by IRB, RC, RE, substrate junction on a fourth node, the
// temperature laws with TNOM), IBE/IBC with ISE/ISC as multiples of IS, an
// OFF instance at its own temperature, a pnp, m= parallel copies.
TEST_F(SimTest, BipolarSweepsMatchNgspice) {
    SKIP_WITHOUT_NGSPICE();
    const std::string circuit =
        std::string("bipolar sweeps\n") +
        ".model qn npn is=2e-15 bf=120 nf=1.02 vaf=60 var=15 ikf=0.08 ikr=0.02 nkf=0.6 ise=3e-14 ne=1.7 br=4 "
        "nr=1.03 isc=1e-13 nc=1.9 rb=80 irb=2e-4 rbm=8 re=0.7 rc=3 iss=1e-16 ns=1.1 xtb=1.3 eg=1.15 xti=3.5 "
        "tnom=35\n"
        ".model qc npn is=1e-15 ibe=2e-15 ibc=5e-15 bf=80 ise=50 ne=1.8 isc=20 rb=20\n"
        ".model qp pnp is=5e-15 bf=60 vaf=40 ikf=0.05 br=2 rb=30 re=1 rc=2\n"
        "V1 vc 0 DC 5\nV2 vb 0 DC 0.7\nRb1 vb b1 1k\nQ1 vc b1 0 s1 qn m=2\nVs s1 0 -2\n"
        "Rb2 vb b2 2k\nQ2 vc b2 0 qc dtemp=20\nRb3 vb b3 10k\nQ3 vc b3 0 qn off temp=75\n"
        "Vpe pe 0 5\nRb4 vb b4 5k\nQ4 vc b4 pe qp\n" +
        kTight;
    const std::vector<std::string> vectors = {"v(b1)", "v(b2)", "v(b3)", "v(b4)", "i(V1)", "i(V2)", "i(Vs)", "i(Vpe)"};
    double worst = 0;
    for (const char *sweep : {".dc V1 -1 10 0.5 V2 0.6 3 0.6\n", ".dc V1 -1 10 1 TEMP -30 120 50\n"}) {
        const std::string netlist = circuit + sweep;
        const simtest::Table ours = ReadCsv(Run(netlist + ".end\n")[0].csv);
        worst = std::max(worst, WorstDifference(ours, Ngspice(netlist, Joined(vectors)), vectors, 1e-3, 1e-12));
    }
    std::printf("[ bipolar dc vs ngspice ] largest relative difference %.2g\n", worst);
}

// AREA scales the card as m parallel copies do (ngspice 39 scales the
// base-collector saturation current by AREA twice: its m= is the reference;
// m copies also have m times gmin, which is made too small to show).
TEST_F(SimTest, BipolarAreaIsParallelCopies) {
    SKIP_WITHOUT_NGSPICE();
    const std::string card = ".model q npn is=1e-15 bf=100 br=2 vaf=50 ikf=0.01 ise=1e-14 rb=100 rc=5 re=1 "
                             "cje=1p cjc=1p\n";
    const std::string bench = "V1 c 0 DC 2\nVb b 0 DC 0.7\n" + std::string(kTight) + ".options gmin=1e-16\n" +
                              ".dc V1 -1 2 0.25 Vb 0.6 0.9 0.1\n";
    const simtest::Table area = ReadCsv(Run("area\n" + card + "Q1 c b 0 q 2.5\n" + bench + ".end\n")[0].csv);
    const std::string copies = "copies\n" + card + "Q1 c b 0 q m=2.5\n" + bench;
    WorstDifference(area, Ngspice(copies, "i(v1) i(vb)"), {"i(V1)", "i(Vb)"}, 1e-3, 1e-9);
}

// A biased stage with every charge (transit time with XTF, VTF, ITF;
// depletion with XCJC < 1 and the substrate), excess phase and RB by qb:
// node voltages and source currents as complex values from 1 kHz to 1 GHz.
TEST_F(SimTest, BipolarSmallSignalMatchesNgspice) {
    SKIP_WITHOUT_NGSPICE();
    const std::string circuit =
        std::string("bipolar ac\n") +
        ".model qn npn is=1e-15 bf=150 vaf=80 ikf=0.1 ise=1e-14 ne=1.6 br=3 rb=50 rbm=5 re=0.5 rc=2 cje=5p "
        "vje=0.7 mje=0.35 cjc=3p vjc=0.6 mjc=0.4 xcjc=0.6 tf=0.3n xtf=2 vtf=4 itf=0.05 ptf=20 tr=20n cjs=1p "
        "vjs=0.6 mjs=0.3\n"
        ".model qp pnp is=2e-15 bf=80 vaf=50 rb=20 cje=4p cjc=4p tf=0.5n tr=30n\n"
        "V1 vcc 0 12\nVin in 0 DC 0 AC 1\nR1 vcc b 100k\nR2 b 0 22k\nC1 in b 1u\nRc vcc c 4.7k\nRe e 0 1k\n"
        "Ce e 0 100u\nQ1 c b e qn\nQ2 0 c o qp\nRo vcc o 2k\n" +
        kTight + ".ac dec 3 1k 1g\n";
    const simtest::Table ours = ReadCsv(Run(circuit + ".end\n")[0].csv);
    const double worst =
        WorstComplexDifference(ours, Ngspice(circuit, "real(v(o)) imag(v(o)) real(v(b)) imag(v(b)) "
                                                      "real(i(vin)) imag(i(vin))"),
                               {"v(o)", "v(b)", "i(Vin)"});
    std::printf("[ bipolar ac vs ngspice ] largest relative difference %.2g\n", worst);
}

// Levels 1 and 3, NMOS and PMOS, each through cut-off, linear and
// saturation, with the drain below the source (drain and source swapped),
// the bulk forward and reverse biased, over temperature: body effect from
// NSUB, RD/RS and RSH, JS by area, short and narrow channel, mobility,
// velocity saturation and weak inversion of level 3.
TEST_F(SimTest, MosfetSweepsMatchNgspice) {
    SKIP_WITHOUT_NGSPICE();
    const std::string circuit =
        std::string("mosfet sweeps\n") +
        ".model n1 nmos level=1 vto=0.8 kp=50u gamma=0.5 phi=0.65 lambda=0.02 rd=5 rs=3 is=1e-14\n"
        ".model p1 pmos level=1 vto=-0.9 kp=20u lambda=0.03 tox=20n nsub=1e16 rsh=20 js=1e-5\n"
        ".model n3 nmos level=3 vto=0.8 kp=50u gamma=0.5 phi=0.65 rd=5 rs=3 theta=0.1 eta=0.05 kappa=0.3 "
        "vmax=1.5e5 nsub=1e16 xj=0.3u ld=0.1u nfs=1e11 delta=0.5 tox=25n tnom=40\n"
        ".model p3 pmos level=3 vto=-0.9 uo=250 gamma=0.4 theta=0.05 kappa=1 tox=20n nsub=3e16 xj=0.2u l=3u w=30u\n"
        "VD d 0 3\nVG g 0 2\nVB b 0 -0.5\nVBF bf 0 0.3\n"
        "M1 d g 0 b n1 l=2u w=20u\nM2 d g 0 bf n3 l=1.5u w=10u m=2\n"
        "M3 dp gp 0 bf p1 l=3u w=30u ad=1e-11 as=1e-11 nrd=2 nrs=1\nM4 dp gp 0 0 p3 dtemp=15\n"
        "E1 dp 0 d 0 -1\nE2 gp 0 g 0 -1\n" +
        kTight;
    const std::vector<std::string> vectors = {"i(VD)", "i(VG)", "i(VB)", "i(VBF)"};
    double worst = 0;
    for (const char *sweep : {".dc VD -2 5 0.25 VG 0 4 0.5\n", ".dc VD -2 5 0.5 TEMP -40 125 55\n"}) {
        const std::string netlist = circuit + sweep;
        const simtest::Table ours = ReadCsv(Run(netlist + ".end\n")[0].csv);
        worst = std::max(worst, WorstDifference(ours, Ngspice(netlist, Joined(vectors)), vectors, 1e-3, 1e-9));
    }
    std::printf("[ mosfet dc vs ngspice ] largest relative difference %.2g\n", worst);
}

// Level 1's small signal, normal and with drain and source swapped, bulk
// and Meyer capacitances included, against ngspice.
TEST_F(SimTest, LevelOneSmallSignalMatchesNgspice) {
    SKIP_WITHOUT_NGSPICE();
    const std::string circuit =
        std::string("level 1 ac\n") +
        ".model n1 nmos level=1 vto=0.8 kp=50u gamma=0.5 lambda=0.02 tox=20n cgso=3e-10 cgdo=3e-10 cgbo=2e-10 "
        "cj=2e-4 cjsw=3e-10 mj=0.4 pb=0.7 rd=20 rs=10\n"
        "VDD vdd 0 5\nVin g 0 DC 1.3 AC 1\nRd vdd d 10k\nRs s 0 1k\n"
        "M1 d g s 0 n1 l=2u w=10u ad=20p as=20p pd=24u ps=24u\nM2 r g 0 bm n1 l=2u w=10u\nVr r 0 -1\nVbm bm 0 -1.5\n" +
        kTight + ".ac dec 3 1k 10g\n";
    const simtest::Table ours = ReadCsv(Run(circuit + ".end\n")[0].csv);
    WorstComplexDifference(ours,
                           Ngspice(circuit, "real(v(d)) imag(v(d)) real(i(vr)) imag(i(vr)) real(i(vin)) imag(i(vin))"),
                           {"v(d)", "i(Vr)", "i(Vin)"});
}

// Level 3's small-signal gain is the slope of its own DC transfer curve
// (ngspice's hand-written derivatives leave out parts of the channel
// shortening's: its AC gain of this stage lies 8.7 % off its DC slope).
TEST_F(SimTest, LevelThreeSmallSignalIsTheSlopeOfItsDcCurve) {
    const std::string stage = std::string("level 3 stage\n") +
                              ".model n3 nmos level=3 vto=0.8 kp=50u gamma=0.5 kappa=0.3 nsub=1e16 ld=0.1u tox=25n "
                              "vmax=1.5e5 theta=0.1 eta=0.05 nfs=1e11\n"
                              "VDD vdd 0 5\nVin g 0 DC 1.3 AC 1\nRd vdd d 10k\nM1 d g 0 0 n3 l=1u w=10u\n" +
                              ".options reltol=1e-12 abstol=1e-18 vntol=1e-14\n";
    for (const double bias : {0.9, 1.3, 2.5}) {
        std::string at = stage;
        at.replace(at.find("DC 1.3"), 6, "DC " + std::to_string(bias));
        const simtest::Table ac = ReadCsv(Run(at + ".ac lin 1 1k 1k\n.end\n")[0].csv);
        const simtest::Table dc = ReadCsv(Run(at + ".dc Vin " + std::to_string(bias - 1e-4) + " " +
                                              std::to_string(bias + 1e-4) + " 1e-4\n.end\n")[0].csv);
        const std::vector<double> vd = dc.Column("v(d)");
        ASSERT_EQ(vd.size(), 3u);
        const double slope = (vd[2] - vd[0]) / 2e-4, gain = -ac.Column("vm(d)")[0];
        EXPECT_NEAR(gain, slope, 1e-6 * std::fabs(slope)) << "at " << bias << " V";
        EXPECT_NEAR(ac.Column("vp(d)")[0], 180, 1e-3);
    }
}

// Meyer's gate charges and the excess phase carry the last accepted point
// into a step: a step that a corner takes back (accepted, then redone
// shorter) leaves the retaken step exactly as if it had never been.
TEST(TransistorHistory, AStepTakenBackLeavesNoTrace) {
    const char *const circuits[] = {
        "q\n.model q npn is=1e-15 bf=100 tf=1n ptf=40 cje=1p cjc=1p\nQ1 c b e q\n.op\n.end\n",
        "m\n.model m nmos level=3 vto=0.7 kp=50u tox=20n cgso=1e-10 cgdo=1e-10 nsub=1e16 cbd=1f\n"
        "M1 c b e e m l=1u w=10u\n.op\n.end\n"};
    for (const char *text : circuits) {
        SCOPED_TRACE(text);
        auto load = [](simtest::BuiltCircuit &b, double time, double alpha) {
            b.ctx.after_accepted = true;
            b.ctx.iteration = 2;
            b.ctx.time = time;
            b.ctx.alpha = alpha;
            ASSERT_TRUE(b.Load()) << b.ctx.problem;
        };
        auto bias = [](simtest::BuiltCircuit &b, double vb, double vc) {
            b.Set("v(b)", vb), b.Set("v(c)", vc), b.Set("v(e)", 0.1);
        };
        auto redone = simtest::BuildCircuit(text), direct = simtest::BuildCircuit(text);
        for (auto *b : {redone.get(), direct.get()}) {
            bias(*b, 0.7, 3);
            load(*b, 0, 0);
            b->circuit.Accept(b->x.data());
        }
        // Accepted at 2 ns, then taken back.
        bias(*redone, 2.5, 1);
        load(*redone, 2e-9, 1e9);
        redone->circuit.Accept(redone->x.data());
        for (auto *b : {redone.get(), direct.get()}) {
            bias(*b, 0.9, 2);
            load(*b, 1e-9, 2e9);
        }
        for (int k = 0; k < redone->circuit.size(); ++k)
            EXPECT_EQ(redone->circuit.f()[k], direct->circuit.f()[k]) << redone->circuit.unknowns()[k].name;
        EXPECT_EQ(redone->state, direct->state);
    }
}

// Vendor cards as ngspice takes them: what hostsim does not model, and
// what neither knows, is warned of once at the card and ignored (a text
// value among them is not read); instance parameters on the card are the
// instances' defaults; a Q line's fourth node is its substrate unless it
// names a .model, in a subcircuit too, where the model is the instance's.
TEST(TransistorCards, VendorCardsLoadAsNgspiceTakesThem) {
    auto b = simtest::BuildCircuit(
        "vendor cards\nQ1 c b 0 qv\nQ2 c b 0 qv\nM1 d g 0 0 mv\nM2 d g 0 0 mv3\n"
        ".model qv npn (is=1e-15 bf=100 kf=1e-16 af=1 vceo=40 icrating=200m mfg=Vendor area=2)\n"
        ".model mv nmos (level=1 vto=1 kp=1e-4 l=2u w=10u theta=0.1)\n"
        ".model mv3 nmos (level=3 vto=1 lambda=2e-3 input_delta=0)\n"
        ".op\n.end\n");
    const std::vector<std::string> expected = {
        "test.cir:6: warning: .model qv: not modelled here, ignored: KF AF",
        "test.cir:6: warning: .model qv: unknown parameters ignored: VCEO ICRATING MFG",
        "test.cir:7: warning: .model mv: unknown parameters ignored: THETA",
        "test.cir:8: warning: .model mv3: not modelled here, ignored: INPUT_DELTA",
        "test.cir:8: warning: .model mv3: unknown parameters ignored: LAMBDA"};
    EXPECT_EQ(b->warnings, expected);

    // L, W and AREA of the card against the same on the line.
    auto on_line = simtest::BuildCircuit("line\nM1 d g 0 0 m l=2u w=10u\nQ1 c b 0 q 2\n.model m nmos vto=1 kp=1e-4\n"
                                         ".model q npn is=1e-15 bf=100\n.op\n.end\n");
    auto on_card = simtest::BuildCircuit("card\nM1 d g 0 0 m\nQ1 c b 0 q\n.model m nmos vto=1 kp=1e-4 l=2u w=10u\n"
                                         ".model q npn is=1e-15 bf=100 area=2\n.op\n.end\n");
    for (auto *c : {on_line.get(), on_card.get()}) {
        c->Set("v(d)", 5), c->Set("v(g)", 3), c->Set("v(c)", 5), c->Set("v(b)", 0.7);
        c->ctx.after_accepted = true;
        ASSERT_TRUE(c->Load());
    }
    for (const char *node : {"v(d)", "v(c)", "v(b)"})
        EXPECT_EQ(on_line->circuit.f()[on_line->Unknown(node)], on_card->circuit.f()[on_card->Unknown(node)]) << node;

    const sim::Netlist n = sim::ParseNetlist(
        "substrates\n.subckt pair c b e s\nQa c b e s qlocal\nQb c b e qlocal 2\n.model qlocal pnp\n.ends\n"
        "X1 1 2 3 4 pair\nQ3 1 2 3 qtop off\nQ4 1 2 3 4 qtop\n.model qtop npn\n.op\n.end\n",
        "test.cir");
    const std::vector<std::vector<std::string>> nodes = {{"1", "2", "3", "4"}, {"1", "2", "3"}, {"1", "2", "3"},
                                                         {"1", "2", "3", "4"}};
    const std::vector<std::string> models = {"X1:qlocal", "X1:qlocal", "qtop", "qtop"};
    ASSERT_EQ(n.elements.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(n.elements[k].nodes, nodes[k]) << n.elements[k].name;
        EXPECT_EQ(n.elements[k].model, models[k]) << n.elements[k].name;
    }
}

} // namespace
