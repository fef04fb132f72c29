#include <gtest/gtest.h>

#include "host/sim/input/netlist.h"

namespace {

using sim::InputError;
using sim::ParseNetlist;

// Each bad line, placed as line 3 after a title and a good resistor, must
// fail with its line number and a message that names the cause.
TEST(NetlistParser, BadLinesNameFileLineAndCause) {
    struct Case {
        const char *line;
        const char *message;
    } cases[] = {
        {"Q1 c b e mod", "unknown element type 'Q' in 'Q1'"},
        {"R2 a b", "R2: expected 'R2 node node value [m=count]'"},
        {"C2 a b 1u m", "C2: expected 'C2 node node value [IC=v] [m=count]'; 'm' is extra"},
        {"R2 a b 1k IC=1", "'IC' is extra"},
        {"R2 a b 0", "R2: resistance must not be zero"},
        {"R2 a b 1k 2k", "'2k' is extra"},
        {"R2 a b 1.2.3", "R2: '1.2.3' is not a number or a parameter name"},
        {"R1 a b 1k", "duplicate element name 'R1' (first on line 2)"},
        {"C1 a b 1u IC=x", "C1 IC: 'x' is not a number"},
        {"V1 a 0 PULSE(0 1 0 1n", "V1: PULSE( is not closed by ')'"},
        {"V1 a 0 SIN(1)", "V1: SIN needs vo va"},
        {"V1 a 0 PWL(0 0 1)", "V1: PWL needs pairs of time and value"},
        {"V1 a 0 PWL(1 0 0 1)", "V1: PWL: times must not decrease"},
        {"V1 a 0 DC 1 bogus", "'bogus' is not understood"},
        {"N1 mod", "N1: expected 'N1 node node node model [PARAM=value ...]'"},
        {"N1 a b c mod BN0=", "N1: expected PARAM=value, found 'BN0'"},
        {".model m npn", ".model m: type 'npn' is not supported (bjtplugin, d, sw or csw)"},
        {".param 1x=2", ".param: expected name=value, found '1x'"},
        {".param TEMP=30", "TEMP is the circuit temperature"},
        {".temp", ".temp: expected '.temp T'"},
        {".tran 1u", ".tran: expected '.tran tstep tstop [tstart [tmax]] [uic]'"},
        {".tran 1u 0", ".tran: tstop must be greater than 0"},
        {".tran 1u 1m 2m", ".tran: tstart must lie from 0 to below tstop"},
        {".dc V1 0 1 0", ".dc: step must not be zero"},
        {".dc V1 0 1 -0.1", ".dc: step goes away from stop"},
        {".ac dec 0 1 1k", ".ac: points must be a whole number from 1 on"},
        {".ac log 10 1 1k", ".ac: spacing must be dec, oct or lin, not 'log'"},
        {".options method=rk4", ".options: method must be dampedtrap, trap, gear2 or euler, not 'rk4'"},
        {".options reltol=0", ".options: reltol must be greater than 0"},
        {".options itl4=2.5", ".options: itl4 must be a whole number from 1 on"},
        {".plot foo v(a)", ".plot: analysis must be dc, tran or ac, not 'foo'"},
        {".frobnicate", "unknown control line '.frobnicate'"},
    };
    for (const Case &c : cases) {
        const std::string text = std::string("title\nR1 a 0 1k\n") + c.line + "\n.op\n";
        try {
            ParseNetlist(text, "bad.cir");
            ADD_FAILURE() << "accepted: " << c.line;
        } catch (const InputError &e) {
            EXPECT_EQ(e.line, 3) << c.line;
            EXPECT_NE(std::string(e.what()).find("bad.cir:3: "), std::string::npos) << e.what();
            EXPECT_NE(e.message.find(c.message), std::string::npos) << c.line << " gave: " << e.message;
        }
    }
}

TEST(NetlistParser, ErrorsWithoutALine) {
    try {
        ParseNetlist("title\nR1 a 0 1k\n", "x.cir");
        ADD_FAILURE();
    } catch (const InputError &e) {
        EXPECT_EQ(std::string(e.what()), "x.cir: no analysis in the netlist (.op, .dc, .tran or .ac)");
    }
    try {
        ParseNetlist("title\n+ 1k\n.op\n", "x.cir");
        ADD_FAILURE();
    } catch (const InputError &e) {
        EXPECT_EQ(e.line, 2);
        EXPECT_EQ(e.message, "'+' continues no line");
    }
}

TEST(NetlistParser, SpiceConventions) {
    const sim::Netlist n = ParseNetlist(
        "V1 0 1 ; the first line is the title, whatever it holds\n"
        "* a comment\n"
        "v1 IN gnd dc 5 ac 1 90 ; trailing comment\n"
        "r1 in OUT\n"
        "+ 2.2MEG\n"
        "Cload out 0 10uF ic=1.5\n"
        "N7 a b c Mod bn0=100 (rbase={rb})\n"
        ".MODEL mod BJTPLUGIN (TYPE_FWD=1)\n"
        ".param rb=1k\n"
        ".options reltol=1e-4 METHOD=gear2 itl4=20\n"
        ".temp 50\n"
        ".tran 1n 1u 0 10n uic\n"
        ".dc v1 0 5 1 TEMP 0 100 50\n"
        ".END\n"
        "R9 ignored after end 1\n",
        "ok.cir");
    EXPECT_EQ(n.title, "V1 0 1 ; the first line is the title, whatever it holds");
    ASSERT_EQ(n.elements.size(), 4u);
    EXPECT_EQ(n.elements[0].type, 'V');
    EXPECT_DOUBLE_EQ(n.elements[0].value.number, 5.0);
    EXPECT_DOUBLE_EQ(n.elements[0].ac_magnitude, 1.0);
    EXPECT_DOUBLE_EQ(n.elements[0].ac_phase_deg, 90.0);
    EXPECT_DOUBLE_EQ(n.elements[1].value.number, 2.2e6);
    EXPECT_EQ(n.elements[1].line, 4);
    EXPECT_TRUE(n.elements[2].has_initial);
    EXPECT_DOUBLE_EQ(n.elements[2].initial, 1.5);
    EXPECT_DOUBLE_EQ(n.elements[2].value.number, 10e-6);
    EXPECT_EQ(n.elements[3].nodes, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(n.elements[3].model, "Mod");
    ASSERT_EQ(n.elements[3].params.size(), 2u);
    EXPECT_EQ(n.elements[3].params[1], (std::pair<std::string, std::string>{"RBASE", "{rb}"}));
    EXPECT_EQ(n.models[0].params[0].first, "TYPE_FWD");
    EXPECT_DOUBLE_EQ(n.params[0].second, 1e3);
    EXPECT_EQ(n.options.method, sim::Options::Gear2);
    EXPECT_EQ(n.options.itl4, 20);
    EXPECT_DOUBLE_EQ(n.temperature, 50.0);
    ASSERT_EQ(n.analyses.size(), 2u);
    EXPECT_TRUE(n.analyses[0].uic);
    EXPECT_DOUBLE_EQ(n.analyses[0].tmax, 10e-9);
    ASSERT_EQ(n.analyses[1].sweeps.size(), 2u);
    EXPECT_EQ(n.analyses[1].sweeps[1].source, "TEMP");
}

// Options that change the circuit are never passed over with a warning:
// .options temp sets the temperature as .temp does; a parameter given
// twice on one line is an error rather than the last one winning.
TEST(NetlistParser, OptionsThatChangeTheCircuit) {
    const sim::Netlist n = ParseNetlist("t\n.options temp=85 gshunt=1n\nR1 a 0 1k\n.op\n", "t.cir");
    EXPECT_DOUBLE_EQ(n.temperature, 85.0);
    EXPECT_DOUBLE_EQ(n.options.gshunt, 1e-9);
    EXPECT_TRUE(n.warnings.empty());
    for (const char *twice : {"N1 b e c m BN0=100 bn0=200\n.model m bjtplugin\n",
                              "N1 b e c m\n.model m bjtplugin RBASE=1 VEARLY=10 RBASE=2\n"}) {
        SCOPED_TRACE(twice);
        try {
            ParseNetlist(std::string("t\n") + twice + ".op\n", "t.cir");
            ADD_FAILURE() << "accepted";
        } catch (const sim::InputError &e) {
            EXPECT_NE(e.message.find(" is given twice"), std::string::npos) << e.message;
        }
    }
}

} // namespace
