// Convergence of rows the plug-in writes as residuals alone, of devices at a
// high common mode, of tight tolerances, .nodeset, and the messages when
// there is no solution.
#include <algorithm>
#include <cmath>

#include "sim_fixture.h"

namespace {

using simtest::ReadCsv;
using simtest::SimTest;

// The radiation row holds P_rad minus the radiated power, its entries all
// Newton-only. With heat flows of 1e14 W it can only balance to the
// rounding of those terms: its tolerance must scale with them, or Newton
// never stops (the transient then cut its step to 1e-15 s and crawled).
// The case settles between its two partners: convection to ambient at
// 27 degrees and radiation to TEMP0 at 20.
TEST_F(SimTest, RadiationRowWithLargeHeatFlowsConverges) {
    for (const char *mode : {"1", "2"}) {
        SCOPED_TRACE(std::string("TYPE_THERM=") + mode);
        const auto out = Run(std::string("radiation\nVCC vcc 0 DC -1000\nRC vcc c 100\n"
                                         "IB 0 bx PULSE(0 1m 1u 100n 100n 4u 20u)\nRB bx b 100\nN1 b 0 c m\n"
                                         ".model m bjtplugin TYPE_BJT=1 BN0=250 BI0=2 VEARLY=100 RBASE=1 TYPE_THERM=") +
                             mode +
                             " C_THERM_J=1 R_THERM_I=1u C_THERM_I=1 R_THERM_C=1u C_THERM_AMB=1 ALPHA_CONV=1e3 "
                             "A_CONV=1e12 SIGMA_RAD=1u A_RAD=1e12 G_COND_AMB=1e9\n.op\n.tran 0.1u 10u\n");
        ASSERT_EQ(out.size(), 2u);
        for (const auto &analysis : out) {
            const simtest::Table r = ReadCsv(analysis.csv);
            for (double t : r.Column("N1.TEMPC")) {
                EXPECT_GT(t, 20.0) << analysis.kind;
                EXPECT_LT(t, 27.0) << analysis.kind;
            }
            EXPECT_GT(r.Column("N1.PRAD").back(), 1e14) << analysis.kind;
        }
    }
}

// A thermal network that holds its heat (no conduction, convection or
// radiation to ambient) has no static solution: the message says where
// to look, rather than for voltage loops.
TEST_F(SimTest, ThermalNetworkWithoutPathToAmbientIsNamed) {
    try {
        Run("isolated\nIB 0 b 1m\nRC vcc c 100\nVCC vcc 0 10\nN1 b 0 c m\n"
            ".model m bjtplugin TYPE_THERM=1 R_THERM_I=1e12 R_THERM_C=1e12 A_CONV=0 A_RAD=0 G_COND_AMB=0\n.op\n");
        ADD_FAILURE() << "a static thermal network without a path to ambient was solved";
    } catch (const sim::InputError &e) {
        EXPECT_NE(e.message.find("singular matrix at N1.dT_c (plug-in instance N1): look for a thermal network "
                                 "without a path for heat to ambient"),
                  std::string::npos)
            << e.message;
    }
}

// An off device whose emitter floats at the supply, as the upper switch of
// every half bridge: the current through a milliohm base resistance between
// two nodes at 2 kV cannot be known better than about 1e-9 A, so Newton must
// not wait for it to settle to 1e-12 A. Nor may a shunt from every node to
// ground draw gmin times 2 kV through the device.
TEST_F(SimTest, OffDeviceAtAHighCommonModeConverges) {
    for (const char *polarity : {"1", "-1"})
        for (const char *supply : {"24", "100", "400", "1000", "2000"})
            for (const char *thermal : {"0", "1", "2"})
                for (const char *rbase : {"0", "1m", "1", "1k"}) {
                    const std::string netlist = std::string("high-side switch, off\n.model q bjtplugin TYPE_FWD=1 TYPE_BJT=") +
                                                polarity + " TYPE_THERM=" + thermal + " RBASE=" + rbase +
                                                "\nVdd vdd 0 DC " + supply +
                                                "\nR0 vdd m 1\nRbe bh m 10\nN1 bh m vdd q\n.op\n.tran 1u 20u\n";
                    SCOPED_TRACE(netlist);
                    std::vector<sim::AnalysisOutput> out;
                    ASSERT_NO_THROW(out = Run(netlist));
                    for (const auto &analysis : out)
                        for (double ic : ReadCsv(analysis.csv).Column("N1.IC")) EXPECT_LT(std::fabs(ic), 1e-9);
                }
}

// Three off devices in series, their bases held 15 V reversed, at a supply
// that starts at 0 V: the two nodes between them are held only by junction
// leakage, nanosiemens, while the rounding of the 1 mOhm base rows moves the
// currents around them by picoamperes, so their potentials are known to a
// fraction of a volt at best. The transient's operating point must accept
// that (its charge rows follow the node within the same rounding), and its
// first step, where the capacitances take hold of the nodes, must not be
// judged against that point's charges. Both polarities, thermal network off
// and on, the supply pulsed to 400 V and back.
TEST_F(SimTest, StackOfOffDevicesStartsFromZeroSupply) {
    for (const char *polarity : {"1", "-1"})
        for (const char *thermal : {"0", "2"}) {
            const bool pnp = polarity[0] == '-';
            std::string netlist = std::string("stack of off devices\n.model m bjtplugin TYPE_BJT=") + polarity +
                                  " TYPE_THERM=" + thermal + "\nVCC vcc 0 PULSE(0 " + (pnp ? "-400" : "400") +
                                  " 1u 100n 100n 4u 20u)\n";
            const char *cells[][3] = {{"1", "s1", "vcc"}, {"2", "s2", "s1"}, {"3", "0", "s2"}};
            for (const auto &cell : cells) {
                const std::string k = cell[0], e = cell[1], c = cell[2];
                netlist += "N" + k + " b" + k + " " + e + " " + c + " m\nVB" + k + " b" + k + "x " + e + " DC " +
                           (pnp ? "15" : "-15") + "\nRG" + k + " b" + k + "x b" + k + " 10\n";
            }
            netlist += ".tran 0.1u 10u\n";
            SCOPED_TRACE(netlist);
            std::vector<sim::AnalysisOutput> out;
            ASSERT_NO_THROW(out = Run(netlist));
            const simtest::Table r = ReadCsv(out[0].csv);
            EXPECT_NEAR(r.Column("time").back(), 10e-6, 1e-12);
            // The edges' charge current, C dv/dt, and nothing once the
            // supply is back at 0 V.
            for (const char *n : {"N1.IC", "N2.IC", "N3.IC"}) {
                for (double ic : r.Column(n)) EXPECT_LT(std::fabs(ic), 1.0) << n;
                EXPECT_LT(std::fabs(r.Column(n).back()), 1e-6) << n;
            }
        }
}

// Two held-off devices across a supply that steps to 400 V in 100 ns carry
// only their charge current, C dv/dt of a few tenths of an ampere. The
// model counts it in the dissipated power, (U_c - U_e) * I_cc, so the static
// network, which has no heat capacity, heats the junction past the default
// TEMPBREAK of 150 degrees within the edge: the temperature fault then
// latches its 1 mOhm bypass and the next step's true current is the
// device's voltage over 1 mOhm (1.7e5 A), not a failure of the step. The
// dynamic network stores the same heat and stays within a degree.
TEST_F(SimTest, ChargeCurrentHeatsTheStaticNetworkPastTheFaultTemperature) {
    struct Case {
        const char *model;
        double tj_min, tj_max;
    };
    const Case cases[] = {
        {"TYPE_THERM=1 TEMPBREAK=1000", 150.0, 1000.0},
        {"TYPE_THERM=2", 26.0, 28.0},
    };
    for (const Case &c : cases) {
        const std::string netlist = std::string("held-off half bridge\nVCC vcc 0 PULSE(0 400 1u 100n 100n 4u 20u)\n"
                                                "N1 bh mid vcc m\nRHh bh mid 10\nN2 bl 0 mid m\nRHl bl 0 10\n"
                                                "LL vcc ld 1e-3\nRL ld mid 100\n"
                                                ".model m bjtplugin BN0=250 BI0=2 VEARLY=100 RBASE=1 ") +
                                    c.model + "\n.tran 0.1u 2u\n";
        SCOPED_TRACE(netlist);
        std::vector<sim::AnalysisOutput> out;
        ASSERT_NO_THROW(out = Run(netlist));
        const simtest::Table r = ReadCsv(out[0].csv);
        const std::vector<double> ic = r.Column("N1.IC"), vce = r.Column("N1.VCE"), pel = r.Column("N1.PEL");
        const std::vector<double> tj = r.Column("N1.TEMPJNCT"), fault = r.Column("N1.FAULT_TEMP");
        double ic_max = 0, pel_max = 0, tj_max = -273.15;
        for (std::size_t i = 0; i < ic.size(); ++i) {
            EXPECT_NEAR(pel[i], vce[i] * ic[i], 1e-9 * (1 + std::fabs(pel[i])));
            EXPECT_EQ(fault[i], 0.0);
            ic_max = std::max(ic_max, std::fabs(ic[i])), pel_max = std::max(pel_max, pel[i]);
            tj_max = std::max(tj_max, tj[i]);
        }
        EXPECT_LT(ic_max, 0.5);
        EXPECT_GT(pel_max, 10.0);
        EXPECT_GT(tj_max, c.tj_min);
        EXPECT_LT(tj_max, c.tj_max);
    }
}

// A half bridge whose lower device is driven on from 400 V: while it pulls
// the midpoint down it carries the upper device's charge current at nearly
// the full supply, and the static network (no heat capacity) puts that
// power into the junction at once, past even the largest TEMPBREAK. The
// latched fault shorts the supply through 1 mOhm and the network runs to
// 1e7 K: a legitimate outcome, which the transient must reach rather than
// stop on Newton coming down the T^4 radiation law by a quarter per
// iteration.
TEST_F(SimTest, StaticNetworkRunsAwayAfterALatchedFaultAndTheStepsConverge) {
    const std::string circuit = "driven half bridge\nVCC vcc 0 DC 400\nN1 bh mid vcc m\nRHh bh mid 10\n"
                                "N2 bl 0 mid m\nRBl blx bl 100\nRBEl bl 0 1000\nLL vcc ld 1e-3\nRL ld mid 100\n"
                                ".model m bjtplugin BN0=250 BI0=2 VEARLY=100 RBASE=1 TYPE_THERM=1 TEMPBREAK=1000\n";
    std::vector<sim::AnalysisOutput> tran;
    ASSERT_NO_THROW(tran = Run(circuit + "IBl 0 blx PULSE(0 0.1 1u 100n 100n 4u 20u)\n.tran 0.1u 2u\n"));
    const simtest::Table r = ReadCsv(tran[0].csv);
    EXPECT_EQ(r.Column("N2.FAULT_TEMP").back(), 1.0);
    EXPECT_GT(r.Column("N2.TEMPJNCT").back(), 1e6);
    EXPECT_NEAR(r.Column("time").back(), 2e-6, 1e-12);
}

// The same at the low edges of the ranges (emission coefficients of 0.1):
// as the lower device turns off, the first Newton steps throw the upper
// device's temperatures to about 1e6 K, and from there every step asks for
// less than 0 K. Taken down by halves it needed more iterations than a
// time step has.
TEST_F(SimTest, StaticNetworkComesDownFromAMillionKelvinWithinAStep) {
    const std::string circuit =
        "half bridge at the low edges\nVCC vcc 0 DC 400\nN1 bh mid vcc m\nRHh bh mid 10\nN2 bl 0 mid m\n"
        "IBl 0 blx PULSE(-1 10 1u 100n 100n 4u 20u)\nRBl blx bl 100\nRBEl bl 0 10\nLL vcc ld 1e-3\nRL ld mid 100\n"
        ".model m bjtplugin TYPE_BJT=1 TYPE_FWD=1 TYPE_THERM=1 BN0=1 BI0=0 M_BJT=0.1 ISAT0_BJT=1e-18 M_FWD=0.1\n"
        "+ ISAT0_FWD=1e-18 VGAP=0.1 C0_BE=0 C0_BC=0 C0_CE=0 TAU_BE=0 TAU_BC=0\n.tran 0.1u 10u\n";
    std::vector<sim::AnalysisOutput> tran;
    ASSERT_NO_THROW(tran = Run(circuit));
    EXPECT_NEAR(ReadCsv(tran[0].csv).Column("time").back(), 10e-6, 1e-12);
}

// A static network's balance, convection plus radiation (a fourth power of
// the case's kelvins), has a second root below 0 K. Driven on from 2 kV, the
// lower device's first iterates ran hot and Newton's step from there, where
// convection leads, landed on that root (-1567 degC), which the transient
// then kept until it stopped at 1.9 us. Where the device gives power back
// faster than the network can draw heat from ambient, the only roots lie
// below 0 K: 1 uF discharging at a falling supply edge, or 10 A of base
// current leaving through the collector (VCE * IC of -78 W while the base
// takes kilowatts). The run stops there, saying so, instead of reporting
// such temperatures as results.
TEST_F(SimTest, RadiatingCaseStaysAboveAbsoluteZero) {
    const std::string high_edges =
        ".model m bjtplugin TYPE_THERM=1 BN0=1e5 BI0=100 M_BJT=10 ISAT0_BJT=1e-6 RBASE=100 M_FWD=10\n"
        "+ ISAT0_FWD=1e-6 RB_FWD=100 VGAP=10 TEMP0=448.15 VEARLY=1 TYPE_DYN=1 C0_BE=1u C0_BC=1u C0_CE=1u\n"
        "+ VDIFF_BE=10 ALPHA_BE=2 DELTA_BE=1 VDIFF_BC=0.1 ALPHA_BC=0 DELTA_BC=0 TAU_BE=1 TAU_BC=1\n";
    struct Case {
        const char *name;
        std::string circuit;
        const char *held; // the instances named when the run stops, nullptr: it completes
    };
    const Case cases[] = {
        {"low edges, driven on from 2 kV",
         "VCC vcc 0 DC 2000\nN1 bh mid vcc m\nRHh bh mid 10\nN2 bl 0 mid m\n"
         "VBl blx 0 PULSE(0 15 1u 100n 100n 4u 20u)\nRGl blx bl 10\nLL vcc ld 1e-3\nRL ld mid 100\n"
         ".model m bjtplugin TYPE_FWD=1 TYPE_THERM=1 BN0=1 BI0=0 M_BJT=0.1 ISAT0_BJT=1e-18 M_FWD=0.1\n"
         "+ ISAT0_FWD=1e-18 VGAP=0.1 C0_BE=0 C0_BC=0 C0_CE=0 TAU_BE=0 TAU_BC=0\n.tran 0.1u 10u\n",
         nullptr},
        {"1 uF stack at a falling 100 V edge",
         "VCC vcc 0 PULSE(0 100 1u 100n 100n 4u 20u)\nN1 b1 s1 vcc m\nRH1 b1 s1 10\nN2 b2 s2 s1 m\n"
         "RH2 b2 s2 10\nN3 b3 0 s2 m\nRH3 b3 0 10\n" + high_edges + ".tran 0.1u 10u\n",
         "N1, N2 and N3"},
        {"10 A of base current at 10 V",
         "VCC vcc 0 DC 10\nRC vcc c 100\nIB 0 bx DC 10\nRB bx b 100\nN1 b 0 c m\n" + high_edges + ".op\n", "N1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string netlist = std::string(c.name) + "\n" + c.circuit;
        if (c.held) {
            try {
                Run(netlist);
                ADD_FAILURE() << "completed";
            } catch (const sim::InputError &e) {
                EXPECT_NE(e.message.find(std::string("; Newton's steps headed for a case temperature below 0 K in ") +
                                         c.held + " and were held back"),
                          std::string::npos)
                    << e.message;
            }
            continue;
        }
        std::vector<sim::AnalysisOutput> tran;
        ASSERT_NO_THROW(tran = Run(netlist));
        const simtest::Table r = ReadCsv(tran[0].csv);
        EXPECT_NEAR(r.Column("time").back(), 10e-6, 1e-12);
        for (const char *column : {"N1.TEMPC", "N2.TEMPC"}) {
            const std::vector<double> t = r.Column(column);
            EXPECT_GT(*std::min_element(t.begin(), t.end()), -273.15) << column;
        }
        for (const sim::DeviceEvent &e : tran[0].events) EXPECT_NE(e.threshold, "absolute zero") << e.device;
    }
}

// The thermal network's equations have no floor at 0 K: a high-side switch
// at 1 kV whose temperature fault latches gives power back through the
// collector as its capacitances discharge, and the static network takes its
// junction below absolute zero for a point. The run goes on (those are the
// model's results) and the console is told once, at that point, with PEL.
TEST_F(SimTest, TemperatureBelowAbsoluteZeroIsToldOnce) {
    const auto out = Run("high-side switch at 1 kV\nVCC vcc 0 DC 1000\nN1 b e vcc m\nRL e 0 100\n"
                         "IB e bx PULSE(-1 10 1u 100n 100n 4u 20u)\nRB bx b 100\nRBE b e 10\n"
                         ".model m bjtplugin TYPE_THERM=1 BN0=100 BI0=2 VEARLY=1e3 RBASE=1 TYPE_DYN=1 C0_BE=1n\n"
                         "+ C0_BC=100p C0_CE=100p VDIFF_BE=0.1 ALPHA_BE=1 VDIFF_BC=0.1 ALPHA_BC=1 VDIFF_CE=0.1\n"
                         "+ ALPHA_CE=1 TAU_BE=50n TAU_BC=200n\n.tran 0.1u 10u\n");
    const simtest::Table r = ReadCsv(out[0].csv);
    const std::vector<double> t = r.Column("time"), tj = r.Column("N1.TEMPJNCT");
    const auto first = std::find_if(tj.begin(), tj.end(), [](double v) { return v < -273.15; });
    ASSERT_NE(first, tj.end()) << "no point below absolute zero: the fixture no longer shows it";
    std::vector<sim::DeviceEvent> below;
    for (const sim::DeviceEvent &e : out[0].events)
        if (e.threshold == "absolute zero") below.push_back(e);
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(below[0].device, "N1");
    EXPECT_EQ(below[0].quantity, "TEMPJNCT");
    EXPECT_NEAR(below[0].time, t[static_cast<std::size_t>(first - tj.begin())], 1e-9 * below[0].time);
    EXPECT_NEAR(below[0].value, *first, 1e-6 * std::fabs(*first));
}

// Output characteristics at the catalogue's defaults (RBASE = 1 mOhm) with a
// reltol of 1e-8, forward and reverse, npn and pnp.
TEST_F(SimTest, DcSweepsAtTightTolerancesConverge) {
    for (const char *polarity : {"1", "-1"})
        for (const char *sweep : {".dc Vc 0 20 50m", ".dc Vc 0 -20 -50m"}) {
            const std::string drive = std::string(polarity) == "1" ? "2u" : "-2u";
            const std::string netlist = std::string("output characteristic\n.options reltol=1e-8\n"
                                                    ".model q bjtplugin TYPE_BJT=") +
                                        polarity + "\nIB 0 b DC " + drive + "\nVc c 0 DC 0\nVe e 0 DC 0\nN1 b e c q\n" +
                                        sweep + "\n";
            SCOPED_TRACE(netlist);
            std::vector<sim::AnalysisOutput> out;
            ASSERT_NO_THROW(out = Run(netlist));
            EXPECT_EQ(ReadCsv(out[0].csv).rows.size(), 401u);
        }
}

// Two cross-coupled switches have two stable states and a metastable one
// between them; .nodeset chooses where the search starts.
TEST_F(SimTest, NodesetChoosesTheStateOfALatch) {
    const std::string latch = "latch\n.model q bjtplugin\nVCC vcc 0 DC 5\nR1 vcc c1 1k\nR2 vcc c2 1k\n"
                              "RB1 c2 b1 10k\nRB2 c1 b2 10k\nN1 b1 0 c1 q\nN2 b2 0 c2 q\n.op\n";
    struct Case {
        const char *nodeset;
        double c1, c2; // expected, to 0.1 V
    } cases[] = {
        {"", 0.88, 0.88},
        {".nodeset v(c1)=5 v(c2)=0.1\n", 4.61, 0.07},
        {".nodeset v(c1)=0.1 v(C2)=5\n", 0.07, 4.61},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nodeset);
        const simtest::Table t = ReadCsv(Run(latch + c.nodeset)[0].csv);
        EXPECT_NEAR(t.Column("v(c1)")[0], c.c1, 0.1);
        EXPECT_NEAR(t.Column("v(c2)")[0], c.c2, 0.1);
    }
    for (const char *wrong : {".nodeset v(nowhere)=1\n", ".nodeset v(c1)\n", ".nodeset v(0)=1\n"}) {
        SCOPED_TRACE(wrong);
        EXPECT_THROW(Run(latch + wrong), sim::InputError);
    }
}

// gmin lies across the junctions; a shunt from every node to ground only
// when .options gshunt asks for it.
TEST_F(SimTest, NodeShuntOnlyWithGshunt) {
    const std::string divider = "divider\nV1 a 0 100\nR1 a b 1g\nR2 b 0 1g\n.op\n";
    EXPECT_DOUBLE_EQ(ReadCsv(Run(divider)[0].csv).Column("v(b)")[0], 50.0);
    EXPECT_NEAR(ReadCsv(Run(divider + ".options gshunt=1e-9\n")[0].csv).Column("v(b)")[0], 100.0 / 3.0, 1e-9);
}

// When no aid finds the operating point, the message names the row that
// would not balance and says how far gmin and source stepping got. The
// fixture has no operating point Newton can reach: with the thermal network
// off, the radiation row's slope is written although its residual has none.
TEST_F(SimTest, FailedOperatingPointNamesTheRowAndHowFarTheAidsGot) {
    try {
        Run("no solution\n.model m bjtplugin TYPE_BJT=-1 TYPE_FWD=1 TYPE_THERM=0 RBASE=1 A_CONV=1e12 "
            "SIGMA_RAD=1u A_RAD=1e12 G_COND_AMB=1e9\nVCC vcc 0 DC 100\nRC vcc c 100\nIB 0 bx DC -10\n"
            "RB bx b 100\nN1 b 0 c m\n.temp 200\n.op\n");
        ADD_FAILURE() << "converged";
    } catch (const sim::InputError &e) {
        EXPECT_NE(e.message.find("operating point: no convergence in 100 iterations; the equation of N1.P_rad "
                                 "(plug-in instance N1) did not balance (gmin stepping "),
                  std::string::npos)
            << e.message;
        EXPECT_NE(e.message.find(", source stepping reached "), std::string::npos) << e.message;
    }
}

} // namespace
