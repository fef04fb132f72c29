// Plug-in instances in a netlist: what the host checks before the plug-in
// sees a parameter list, and how SPICE values reach it.
#include <map>

#include "host/host_services.h"
#include "host/sim/steps.h"
#include "sim_fixture.h"

namespace {

using simtest::ReadCsv;
using simtest::SimTest;

TEST_F(SimTest, InstanceLinesAreCheckedAgainstTheCatalogue) {
    struct Case {
        const char *lines;
        int line;
        const char *message;
    } cases[] = {
        {"N1 b 0 c nomodel\n.model m bjtplugin\n", 3, "N1: unknown model 'nomodel'"},
        {"N1 b 0 m\n.model m bjtplugin\n", 3, "N1 names 2 nodes; the model has 3 connectors: BASE EMITTER COLLECTOR"},
        {"N1 b 0 c m FOO=1\n.model m bjtplugin\n", 3, "N1: unknown parameter 'FOO'; the parameters are: TYPE_BJT TYPE_FWD"},
        {"N1 b 0 c m\n.model m bjtplugin BAR=2\n", 4, ".model m: unknown parameter 'BAR'"},
        {"N1 b 0 c m BN0=hfe\n.model m bjtplugin\n", 3, "N1: BN0=hfe is neither a number nor TEMP or a .param"},
        {"N1 b 0 c m\n.model m bjtplugin\n.dc VX 0 1 1\n", 5, ".dc: 'VX' is no source, TEMP or .param"},
    };
    for (const Case &c : cases) {
        const std::string text = std::string("t\nV1 c 0 1\n") + c.lines + (std::string(c.lines).find(".dc") == std::string::npos ? ".op\n" : "");
        try {
            Run(text);
            ADD_FAILURE() << "accepted: " << c.lines;
        } catch (const sim::InputError &e) {
            EXPECT_EQ(e.line, c.line) << c.lines << " -> " << e.what();
            EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
        }
    }
}

// SPICE "meg" means nothing to the plug-in ("M" is milli there): the host
// converts it; a value the plug-in reads alike passes as written; TEMPAMB
// follows the circuit temperature and .param values follow their sweep.
TEST_F(SimTest, ValuesReachThePluginAsTheNetlistMeans) {
    const auto out = Run("values\n.param gain=100\nIB 0 b 10u\nVCE c 0 5\n"
                         "N1 b 0 c m BN0={gain} VEARLY=1meg\n.model m bjtplugin RBASE=1m\n"
                         ".temp 50\n.op\n.dc gain 100 200 100\n");
    const simtest::Table op = ReadCsv(out[0].csv);
    EXPECT_NEAR(op.Column("N1.B_N")[0], 100 * (1 + 5 / 1e6), 1e-9);
    EXPECT_EQ(op.Column("N1.TEMPJNCT")[0], 50.0); // thermal network off: TEMPAMB
    const simtest::Table dc = ReadCsv(out[1].csv);
    EXPECT_NEAR(dc.Column("N1.B_N")[1], 200 * (1 + 5 / 1e6), 1e-9);
    EXPECT_NEAR(dc.Column("N1.IC")[1] / dc.Column("N1.IB")[1], 200 * (1 + 5 / 1e6), 1e-3);
}

// An expression receives its number; inside a subcircuit the instance is
// named as ngspice names it and takes the parameters passed down.
TEST_F(SimTest, ExpressionsAndSubcircuitsReachThePlugin) {
    const auto out = Run("subckt\n.param gain=50\n.subckt stage b c params: beta=1\n"
                         "N1 b 0 c m BN0={beta*2} VEARLY={1meg}\n.ends\nIB 0 b 10u\nVCE c 0 5\n"
                         "X1 b c stage beta={gain}\n.model m bjtplugin RBASE={2m/2}\n.op\n");
    const simtest::Table op = ReadCsv(out[0].csv);
    EXPECT_NEAR(op.Column("N.X1.N1.B_N")[0], 100 * (1 + 5 / 1e6), 1e-9);
    // The outputs of an instance inside a subcircuit are typed by their
    // output name, as those of a top-level instance are.
    std::map<std::string, sim::ColumnType> types;
    for (const sim::Column &c : out[0].columns) types[c.name] = c.type;
    EXPECT_EQ(types["N.X1.N1.IC"], sim::ColumnType::Current);
    EXPECT_EQ(types["N.X1.N1.TEMPJNCT"], sim::ColumnType::Temperature);
}

// A value outside the plug-in's range is a warning at the line it is
// written on (the instance's or the model's), in the netlist's names; the
// plug-in's own warning, in its internal aliases, is then not echoed.
TEST_F(SimTest, RangeWarningsNameTheParameterAndLine) {
    sim::RunOptions options;
    options.outdir = dir_ + "/range";
    options.plugin_path = SIM_PLUGIN;
    options.plots = false;
    sim::Simulator s(sim::ParseNetlist("rng\n.param m=0.05\nIB 0 b 10u\nVCE c 0 5\nN1 b 0 c q M_BJT=m\n"
                                       ".model q bjtplugin BN0=1e6 RBASE=1\n.op\n",
                                       "rng.cir"),
                     options);
    s.Run();
    const std::vector<std::string> expected = {
        "rng.cir:6: warning: N1: BN0 = 1000000 lies outside 1 to 100000; the plug-in warns and takes it all the same",
        "rng.cir:5: warning: N1: M_BJT = 0.05 lies outside 0.1 to 10; the plug-in warns and takes it all the same",
    };
    EXPECT_EQ(s.warnings(), expected);
    const auto &filter = host::HostServices::Instance().echo_filter;
    ASSERT_TRUE(filter);
    EXPECT_FALSE(filter(3, "N1:  m_bjt out of range 0.1, 10"));
    EXPECT_TRUE(filter(3, "N2:  m_bjt out of range 0.1, 10"));
}

// What the plug-in warns of, it warns of while it evaluates: a default
// that follows a quantity, a .param that a sweep takes out of range, an
// instance whose long name the plug-in shortens. Each is told once, with
// the value the plug-in saw.
TEST_F(SimTest, RangeWarningsComeFromThePluginAsItEvaluates) {
    const std::string long_name(300, 'n');
    const struct {
        std::string lines;
        std::string warning;
    } cases[] = {
        {".temp 500\nN1 b 0 c q\n.op\n",
         "t.cir:4: warning: N1: TEMPAMB = 500 (the default, TEMP) lies outside -273.15 to 448.15"},
        {".param rb=10\nN1 b 0 c q RBASE=rb\n.dc rb 50 250 100\n",
         "t.cir:4: warning: N1: RBASE = 150 lies outside 0 to 100"},
        {"N" + long_name + " b 0 c q BN0=0.5\n.op\n",
         "t.cir:3: warning: N" + long_name + ": BN0 = 0.5 lies outside 1 to 100000"},
    };
    for (const auto &c : cases) {
        sim::RunOptions options;
        options.outdir = dir_ + "/warn" + std::to_string(++runs_);
        options.plugin_path = SIM_PLUGIN;
        options.plots = false;
        host::HostServices::Instance().ClearRecords();
        sim::Simulator s(sim::ParseNetlist("t\nIB 0 b 10u\n" + c.lines + "VCE c 0 5\n.model q bjtplugin\n", "t.cir"),
                         options);
        s.Run();
        ASSERT_EQ(s.warnings().size(), 1u) << c.lines;
        EXPECT_EQ(s.warnings()[0].rfind(c.warning, 0), 0u) << s.warnings()[0];
        // The plug-in's own text, shortened name and all, is not echoed.
        for (const host::Message &m : host::HostServices::Instance().messages)
            EXPECT_FALSE(host::HostServices::Instance().echo_filter(m.severity, m.text)) << m.text;
    }
}

// An expression on a plug-in parameter follows a .dc sweep and a .step of
// the .param it names, as the bare name does: N1 and N2 agree at every
// point, and the points differ.
TEST_F(SimTest, PluginExpressionsFollowSweepsAndStepsAsNamesDo) {
    const std::string circuit = "rb\n.param rb=1\nIB1 0 b1 1m\nIB2 0 b2 1m\nVC c 0 5\n"
                                "N1 b1 0 c q RBASE={rb*1}\nN2 b2 0 c q RBASE=rb\n.model q bjtplugin\n";
    const auto expect_alike = [](const simtest::Table &r, std::size_t points) {
        const std::vector<double> expression = r.Column("v(b1)"), name = r.Column("v(b2)");
        ASSERT_EQ(expression.size(), points);
        EXPECT_EQ(expression, name);
        EXPECT_GT(expression.back(), expression.front() + 0.05); // 1 mA through up to 91 ohm more
    };
    expect_alike(ReadCsv(Run(circuit + ".dc rb 1 91 30\n")[0].csv), 4);

    sim::Netlist stepped = sim::ParseNetlist(circuit + ".step param rb list 1 91\n.op\n", "rb.cir");
    std::vector<double> expression, name;
    for (const sim::StepPoint &point : sim::StepPoints(stepped)) {
        sim::RunOptions options;
        options.outdir = dir_ + "/step" + std::to_string(++runs_);
        options.plugin_path = SIM_PLUGIN;
        options.plots = false;
        sim::Simulator s(sim::NetlistAtStep(stepped, point), options);
        s.Run();
        const simtest::Table op = ReadCsv(s.outputs()[0].csv);
        expression.push_back(op.Column("v(b1)")[0]), name.push_back(op.Column("v(b2)")[0]);
    }
    EXPECT_EQ(expression, name);
    ASSERT_EQ(expression.size(), 2u);
    EXPECT_GT(expression[1], expression[0] + 0.05);
}

// Two nested .dc sweeps of .params: each keeps its value while the other
// turns, and the .params and values defined from them follow both.
TEST_F(SimTest, NestedParamSweepsHoldBothValues) {
    const simtest::Table r = ReadCsv(
        Run("div\n.param a=1 b=10 c={2*b}\nV1 in 0 1\nR1 in mid {a}\nR2 mid 0 {c/2}\n.dc a 1 2 1 b 10 20 10\n")[0].csv);
    const std::vector<double> a = r.Column("a"), b = r.Column("b"), mid = r.Column("v(mid)");
    ASSERT_EQ(mid.size(), 4u);
    for (std::size_t k = 0; k < mid.size(); ++k) EXPECT_NEAR(mid[k], b[k] / (a[k] + b[k]), 1e-11) << a[k] << " " << b[k];
}

TEST_F(SimTest, TemperatureSweepMovesTheJunction) {
    const auto out = Run("tsweep\nIB 0 b 10u\nVCE c 0 5\nN1 b 0 c m\n.model m bjtplugin\n.dc TEMP 0 100 50\n");
    const simtest::Table r = ReadCsv(out[0].csv);
    const std::vector<double> vbe = r.Column("N1.VBE");
    ASSERT_EQ(vbe.size(), 3u);
    // Higher saturation current at higher temperature: less VBE for the same current.
    EXPECT_GT(vbe[0], vbe[1]);
    EXPECT_GT(vbe[1], vbe[2]);
    EXPECT_EQ(r.Column("N1.TEMPJNCT")[2], 100.0);
}

// A transient whose Newton cannot converge cuts its step down to the minimum
// and stops with the time and the unknown that did not settle; it never
// falls back to gmin or source stepping. Each step gets itl4 iterations and
// itl4 more before it is cut.
TEST_F(SimTest, TransientThatCannotConvergeStopsWithTheTime) {
    try {
        // A thermal network that is on couples the heat to the electrical
        // side through no entry: one iteration and its retry never settle
        // both once the base moves.
        Run("tiny\nVB b 0 PULSE(0 0.8 1u 1u 1u 5u)\nVCE c 0 5\nN1 b 0 c m\n.model m bjtplugin TYPE_THERM=1\n"
            ".options itl4=1\n.tran 1u 10u\n");
        ADD_FAILURE() << "converged with one iteration per step";
    } catch (const sim::InputError &e) {
        EXPECT_EQ(e.line, 7);
        EXPECT_NE(e.message.find("time step too small at t = "), std::string::npos) << e.message;
        EXPECT_NE(e.message.find(" s: no convergence in 2 iterations; "), std::string::npos) << e.message;
        EXPECT_NE(e.message.find("did not settle"), std::string::npos) << e.message;
    }
}

} // namespace
