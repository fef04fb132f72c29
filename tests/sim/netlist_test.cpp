/*
 * Feeds small netlists to the parser and checks both what it refuses and what it makes of the
 * input it accepts. Most tests parse a string under a made-up file name, while the last group
 * writes real files so that an include has something to open. Refusals are caught as InputError
 * and compared by line and text; accepted input is read back from the Netlist's elements, params,
 * analyses, options and warnings. Some tests hand parsed values on to the evaluation and sweep
 * point functions, so parser and consumers are checked on the same data. Expected line numbers
 * count from 1 at the title, so adding a line to a netlist shifts them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "host/sim/elements/registry.h"
#include "host/sim/input/input_error.h"
#include "host/sim/input/netlist.h"
#include "host/sim/input/param_values.h"
#include "host/sim/input/sweep_points.h"
#include "scratch_files.h"

namespace {

using sim::InputError;
using sim::ParseNetlist;

// Each bad line, placed as line 3 after a title and a good resistor, must
// fail with its line number and a message that names the cause.
TEST(NetlistParser, BadLinesNameFileLineAndCause) {
    // The message is a part of the expected text, not the whole. Columns in it count from 1 but in
    // two ways: for a bad expression within the expression, so zz is at column 3 of '2*zz', and
    // for an unclosed brace within the whole line, so the '{' of 'R2 a b {1k' is at column 8.
    struct Case {
        const char *line;
        const char *message;
    } cases[] = {
        {"J1 d g s mod", "unknown element type 'J' in 'J1'"},
        {"R2 a b", "R2: expected 'R2 node node value [m=count] [ac=r]"},
        {"C2 a b 1u m", "C2: expected 'C2 node node value [IC=v] [m=count] [tc1=a] [tc2=b] [temp=t|dtemp=d] [scale=s]'; 'm' is extra"},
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
        {".model m njf", ".model m: type 'njf' is not supported (bjtplugin, d, sw, csw, npn, pnp, nmos or pmos)"},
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
        {".options energytol=-0.01", ".options: energytol must not be negative"},
        {".options energyabs=0", ".options: energyabs must be greater than 0"},
        {".options itl4=2.5", ".options: itl4 must be a whole number from 1 on"},
        {".plot foo v(a)", ".plot: analysis must be dc, tran or ac, not 'foo'"},
        {".plot tran log", ".plot: expected '.plot dc|tran|ac column ... [log|lin]'"},
        {".frobnicate", "unknown control line '.frobnicate'"},
        {"R2 a b {2*zz}", "R2: unknown parameter 'zz' at column 3 of '2*zz'"},
        {"R2 a b {2*}", "R2: '2*' ends where a value is expected"},
        {"R2 a b {1k", "'{' at column 8 is not closed by '}'"},
        {"C1 a b TEMP", "C1: unknown parameter 'TEMP' at column 1 of 'TEMP'"},
        {"N1 a b c mod RBASE={rb/2}", "N1 RBASE: unknown parameter 'rb' at column 1 of 'rb/2'"},
        {".param a={b+1}", ".param a: unknown parameter 'b' at column 1 of 'b+1'"},
        {".param a=1 b={1/(a-1)}", ".param b: division by zero at column 2 of '1/(a-1)'"},
        {".param a=1 b=2 A=3", ".param A is defined twice (first on line 3)"},
        {".param c = a + b", ".param: expected name=value, found '+'"},
        {".dc V1 list", ".dc V1 list: expected values"},
        {".dc V1 dec 10 0 1", ".dc dec: start must be greater than 0"},
        {".dc V1 oct 10 2 1", ".dc oct: stop must not be below start"},
        {".dc V1 lin 2.5 0 1", ".dc: points must be a whole number from 1 on"},
        {".dc V1 lin 2 0", ".dc: expected '.dc source start stop step'"},
        {".dc V1 0 1 0.5 V2 list 1 V3 0 1 1", ".dc: expected '.dc source start stop step'"},
        {".ic v(a)", ".ic: expected '.ic v(node)=value ...'"},
        {".ends", ".ends without .subckt"},
        {".noise v(a) V1 dec 10 1 1k", ".noise is not supported by hostsim: its analyses are .op, .dc, .tran, .ac, .tf and .four"},
        {".pz a 0 b 0 vol pz", ".pz is not supported by hostsim"},
        {"V1 a 0 PULSE(0 vhi 1n)", "V1 PULSE: unknown parameter 'vhi'"},
        {"V1 a 0 EXP(0)", "V1: EXP needs v1 v2 [td1 [tau1 [td2 [tau2]]]]"},
        {"V1 a 0 PULSE(0 1 0 0 0 1 2 3 4)", "V1: PULSE needs v1 v2 [td [tr [tf [pw [per [np]]]]]]"},
        {"V1 a 0 PWL(0 0 1u 1) r=0.5u", "V1: PWL r=5e-07 is none of the PWL's time points; write the time point"},
        {"V1 a 0 SIN(0 1 1k) td=1u", "V1: td= belongs to a PWL waveform and follows it ('PWL(...) td=value')"},
        {"V1 a 0 TRNOISE(1n 1n 0 0)", "V1: TRNOISE sources are not supported by hostsim"},
        {"R2 a b 1k tc3=1", "'tc3' is extra"},
        {"C2 a b c=", "C2: c= needs a value ('c=1k')"},
        {".ic v(a)={2*zz}", ".ic v(a): unknown parameter 'zz'"},
    };
    // The loop runs all cases even after a failure, since EXPECT and ADD_FAILURE don't end the
    // test; each failure text therefore carries the bad line.
    for (const Case &c : cases) {
        const std::string text = std::string("title\nR1 a 0 1k\n") + c.line + "\n.op\n";
        try {
            ParseNetlist(text, "bad.cir");
            // Reached only if the parser threw nothing; without it an accepted bad line would pass
            // the test unnoticed.
            ADD_FAILURE() << "accepted: " << c.line;
        } catch (const InputError &e) {
            EXPECT_EQ(e.line, 3) << c.line;
            // what() carries the file and line in front of the cause, while message holds the
            // cause alone, so the prefix is looked for here and the cause below.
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
        // Compared whole, unlike the table above, to show that no line number slips in between the
        // file name and the cause.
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

// One netlist mixes upper and lower case, comments, continuation, unit letters and optional
// parentheses. N7 uses rb before the .param that defines it, and the model is declared after its
// user, so the order of these lines must not matter.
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
        ".plot dc v(in) i(v1) LOG\n"
        ".plot tran v(out) lin\n"
        ".plot tran v(out)\n"
        ".END\n"
        "R9 ignored after end 1\n",
        "ok.cir");
    // The title looks like an element and holds a ';', yet it's kept whole: neither element
    // parsing nor comment stripping may touch it.
    EXPECT_EQ(n.title, "V1 0 1 ; the first line is the title, whatever it holds");
    // v1, r1, Cload and N7 make four. A fifth would mean that the title was read as V1 or that R9
    // was read although it stands after .END.
    ASSERT_EQ(n.elements.size(), 4u);
    EXPECT_EQ(n.elements[0].type, 'V');
    EXPECT_DOUBLE_EQ(n.elements[0].value.number, 5.0);
    EXPECT_DOUBLE_EQ(n.elements[0].ac_magnitude.number, 1.0);
    EXPECT_DOUBLE_EQ(n.elements[0].ac_phase_deg.number, 90.0);
    // The value comes from the '+' line. MEG is a million in SPICE, where a lone M in either case
    // means a thousandth, so the longer suffix has to be matched first.
    EXPECT_DOUBLE_EQ(n.elements[1].value.number, 2.2e6);
    EXPECT_EQ(n.elements[1].line, 4);
    EXPECT_TRUE(n.elements[2].has_initial);
    EXPECT_DOUBLE_EQ(n.elements[2].initial, 1.5);
    // In 10uF only the u scales; the F after it is a unit letter and changes nothing.
    EXPECT_DOUBLE_EQ(n.elements[2].value.number, 10e-6);
    EXPECT_EQ(n.elements[3].nodes, (std::vector<std::string>{"a", "b", "c"}));
    // The model name keeps the case it was written in, although the .MODEL line spells it mod.
    // Code that matches the two has to ignore case.
    EXPECT_EQ(n.elements[3].model, "Mod");
    ASSERT_EQ(n.elements[3].params.size(), 2u);
    // Parameter names are upper-cased and the parentheses dropped, but the value stays as text in
    // its braces, not yet replaced by the 1000 that rb stands for.
    EXPECT_EQ(n.elements[3].params[1], (std::pair<std::string, std::string>{"RBASE", "{rb}"}));
    EXPECT_EQ(n.models[0].params[0].first, "TYPE_FWD");
    // A .param, unlike an instance or model parameter, already holds its number after parsing.
    EXPECT_DOUBLE_EQ(n.params[0].second, 1e3);
    EXPECT_EQ(n.options.method, sim::Options::Gear2);
    EXPECT_EQ(n.options.itl4, 20);
    EXPECT_DOUBLE_EQ(n.temperature, 50.0);
    // Only .tran and .dc count as analyses, in the order written; .plot, .options and .temp go to
    // their own places.
    ASSERT_EQ(n.analyses.size(), 2u);
    EXPECT_TRUE(n.analyses[0].uic);
    // The fourth .tran value is tmax, which is why the netlist has to spell out a tstart of 0
    // before it.
    EXPECT_DOUBLE_EQ(n.analyses[0].tmax, 10e-9);
    ASSERT_EQ(n.analyses[1].sweeps.size(), 2u);
    // The second group of a .dc line is a further sweep, and TEMP stands there in place of a
    // source name.
    EXPECT_EQ(n.analyses[1].sweeps[1].source, "TEMP");
    // A last word log or lin is the y scale, not a column.
    ASSERT_EQ(n.plots.size(), 3u);
    EXPECT_EQ(n.plots[0].columns, (std::vector<std::string>{"v(in)", "i(v1)"}));
    EXPECT_EQ(n.plots[0].scale, sim::PlotRequest::LogScale);
    EXPECT_EQ(n.plots[1].columns, (std::vector<std::string>{"v(out)"}));
    EXPECT_EQ(n.plots[1].scale, sim::PlotRequest::LinearScale);
    // With no scale word the request stays AutoScale, which is distinct from an explicit lin.
    EXPECT_EQ(n.plots[2].scale, sim::PlotRequest::AutoScale);
}

// Options that change the circuit are never passed over with a warning:
// .options temp sets the temperature as .temp does; a parameter given
// twice on one line is an error rather than the last one winning.
TEST(NetlistParser, OptionsThatChangeTheCircuit) {
    const sim::Netlist n =
        ParseNetlist("t\n.options temp=85 gshunt=1n energytol=0.01 energyabs=1n\nR1 a 0 1k\n.op\n", "t.cir");
    EXPECT_DOUBLE_EQ(n.temperature, 85.0);
    EXPECT_DOUBLE_EQ(n.options.gshunt, 1e-9);
    EXPECT_DOUBLE_EQ(n.options.energytol, 0.01);
    EXPECT_DOUBLE_EQ(n.options.energyabs, 1e-9);
    // An empty list shows that the four options were understood, not merely skipped with a note.
    EXPECT_TRUE(n.warnings.empty());
    // The first case repeats a name in another case, BN0 and bn0, on an instance; the second
    // repeats RBASE on a .model with another parameter in between. Comparing neighbours or exact
    // spelling would miss one of them.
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

// Values and .params are expressions of the .params, each .param of those
// before it, a value of any .param wherever it is defined. A quoted
// expression reads as one in braces.
TEST(NetlistParser, ValuesAndParamsAreExpressions) {
    const sim::Netlist n = ParseNetlist("t\n"
                                        ".param a=1k b='a*2'\n"
                                        ".param c = {a+b}\n"
                                        "R1 x 0 {c/3}\n"
                                        "R2 x 0 rg\n"
                                        "C1 x 0 'b/1meg'\n"
                                        "R3 x 0 { late }\n"
                                        "N1 x y z mod RBASE={rbase*2} BN0=rg TEMPBREAK={TEMP+100}\n"
                                        ".model mod bjtplugin VEARLY='a'\n"
                                        ".param rbase = 100 rg={2*rbase}\n"
                                        ".param late=5\n"
                                        ".op\n",
                                        "p.cir");
    const struct {
        const char *name, *expression;
        double value;
        int line;
    } params[] = {{"A", "1k", 1e3, 2}, {"B", "a*2", 2e3, 2},  {"C", "a+b", 3e3, 3},
                  {"RBASE", "100", 100, 10}, {"RG", "2*rbase", 200, 10}, {"LATE", "5", 5, 11}};
    // ASSERT, since the loop below indexes the expected table by the parsed count.
    ASSERT_EQ(n.params.size(), std::size(params));
    for (std::size_t i = 0; i < n.params.size(); ++i) {
        // The name is stored in upper case, while the expression keeps its own spelling without
        // braces or quotes.
        EXPECT_EQ(n.params[i].name(), params[i].name);
        EXPECT_EQ(n.params[i].expression, params[i].expression);
        EXPECT_DOUBLE_EQ(n.params[i].value(), params[i].value);
        EXPECT_EQ(n.params[i].file, "p.cir");
        EXPECT_EQ(n.params[i].line, params[i].line);
    }
    ASSERT_EQ(n.elements.size(), 5u);
    EXPECT_EQ(n.elements[0].value.expression, "c/3");
    EXPECT_DOUBLE_EQ(n.elements[0].value.number, 1e3);
    EXPECT_EQ(n.elements[1].value.expression, "rg");
    // When the whole value is one .param name, param holds that name in upper case beside the
    // expression as written. Braces and inner spaces make no difference, as '{ late }' shows
    // further down.
    EXPECT_EQ(n.elements[1].value.param, "RG");
    EXPECT_DOUBLE_EQ(n.elements[2].value.number, 2e-3);
    EXPECT_EQ(n.elements[3].value.param, "LATE");
    // Instance parameters stay unevaluated text: TEMPBREAK refers to TEMP, which isn't a .param
    // here, and BN0 keeps its bare rg without braces being added.
    EXPECT_EQ(n.elements[4].params, (std::vector<std::pair<std::string, std::string>>{
                                        {"RBASE", "{rbase*2}"}, {"BN0", "rg"}, {"TEMPBREAK", "{TEMP+100}"}}));
    // A quoted expression is rewritten into braces, so later code meets one form only.
    EXPECT_EQ(n.models[0].params[0].second, "{a}");

    // A sweep of rbase reaches rg through its expression.
    const std::map<std::string, double> swept = sim::ParamValues(n, {{"RBASE", 50}});
    // The override replaces RBASE's own 100, and RG, defined as 2*rbase, is worked out anew: 2*50
    // = 100 instead of 200. The keys are upper-case names.
    EXPECT_DOUBLE_EQ(swept.at("RG"), 100);
    EXPECT_DOUBLE_EQ(sim::EvaluateValue(n.elements[1].value, sim::LookupIn(swept)), 100);
    // Evaluated against the netlist itself the value uses the parsed .params, so c/3 is still
    // 1000; the swept values live in their own map.
    EXPECT_DOUBLE_EQ(sim::EvaluateValue(n, n.elements[0].value), 1e3);
}

// Points of dec, oct and lin as ngspice-39 gives them for ".ac dec 3 1 100"
// and the others (printed with numdgt=17), but lin with two points, which
// ngspice takes for one.
TEST(NetlistParser, DcSweepFormsAndTheirPoints) {
    // The values of a list end at the first word that isn't one, so TEMP starts the second sweep.
    // The last line has no form word before its numbers, which makes it the plain start, stop and
    // step form.
    const sim::Netlist n = ParseNetlist("t\nV1 a 0 1\n.dc V1 list 1 2 5 TEMP dec 3 1 100\n"
                                        ".dc V1 lin 4 1 2\n.dc V1 0 1 0.1 V1 oct 2 1 8\n",
                                        "dc.cir");
    ASSERT_EQ(n.analyses.size(), 3u);
    using Sweep = sim::AnalysisLine::Sweep;
    EXPECT_EQ(n.analyses[0].sweeps[0].form, Sweep::List);
    EXPECT_EQ(n.analyses[0].sweeps[0].values, (std::vector<double>{1, 2, 5}));
    EXPECT_EQ(n.analyses[0].sweeps[1].source, "TEMP");
    EXPECT_EQ(n.analyses[0].sweeps[1].form, Sweep::Dec);
    EXPECT_EQ(n.analyses[0].sweeps[1].points, 3);
    EXPECT_EQ(n.analyses[1].sweeps[0].form, Sweep::Lin);
    EXPECT_EQ(n.analyses[2].sweeps[0].form, Sweep::Increments);
    EXPECT_EQ(n.analyses[2].sweeps[1].form, Sweep::Oct);

    // Builds a sweep directly, so the points are tested apart from the parsing of .dc lines.
    const auto sweep = [](Sweep::Form form, int points, double start, double stop) {
        Sweep s;
        s.form = form;
        s.points = points;
        s.start = start;
        s.stop = stop;
        return s;
    };
    // The forms treat stop differently. Dec 3 from 1 to 50 fits five steps and stretches the ratio
    // to 50^(1/5) = 2.1867, so that it ends on stop. Oct 3 from 1 to 3 keeps the ratio 2^(1/3) and
    // ends at 2.52, as the next point, 3.17, would pass stop.
    const struct {
        Sweep sweep;
        std::vector<double> points;
    } cases[] = {
        {sweep(Sweep::Dec, 3, 1, 100),
         {1, 2.15443469003188381, 4.64158883361277930, 10.0000000000000018, 21.5443469003188426, 46.4158883361278001,
          100.000000000000028}},
        {sweep(Sweep::Dec, 3, 1, 50),
         {1, 2.18672414788655578, 4.78176249895018390, 10.4563955259127290, 22.8652525963663074, 49.9999999999999716}},
        {sweep(Sweep::Oct, 2, 1, 8),
         {1, 1.41421356237309492, 1.99999999999999956, 2.82842712474618940, 3.99999999999999867, 5.65685424949237792,
          7.99999999999999645}},
        {sweep(Sweep::Oct, 3, 1, 3), {1, 1.25992104989487319, 1.58740105196819958, 2, 2.51984209978974638}},
        {sweep(Sweep::Lin, 4, 1, 2), {1, 1.33333333333333326, 1.66666666666666652, 1.99999999999999978}},
        {sweep(Sweep::Lin, 2, 1, 2), {1, 2}},
        {sweep(Sweep::Lin, 1, 5, 5), {5}},
    };
    for (const auto &c : cases) {
        const std::vector<double> points = sim::SweepPoints(c.sweep);
        ASSERT_EQ(points.size(), c.points.size()) << c.sweep.form << " " << c.sweep.points << " " << c.sweep.stop;
        // The bound is relative, 1e-12 at 100, which leaves room for the rounding of repeated
        // multiplication but not for a wrong ratio.
        for (std::size_t i = 0; i < points.size(); ++i) EXPECT_NEAR(points[i], c.points[i], 1e-14 * c.points[i]);
    }
    // The count matches the points, also where ngspice's tolerance beyond
    // stop takes a few more (dec 10000: 10 * 1.00023^k up to 10.01).
    Sweep list;
    // The values fall on purpose: a list has as many points as values, whatever their order.
    list.form = Sweep::List;
    list.values = {3, 1};
    // The mix covers a range that isn't a whole number of steps (dec 7 from 3 to 5) and ranges
    // whose start equals stop, besides the plain increments and the list.
    for (const Sweep &s : {sweep(Sweep::Dec, 10, 1e-9, 1e-3), sweep(Sweep::Dec, 10000, 1, 10),
                           sweep(Sweep::Dec, 7, 3, 5), sweep(Sweep::Dec, 3, 2, 2), sweep(Sweep::Oct, 1000, 1, 1),
                           n.analyses[2].sweeps[0], list}) {
        EXPECT_EQ(sim::SweepPointCount(s), static_cast<double>(sim::SweepPoints(s).size()))
            << s.form << " " << s.points << " " << s.start << " " << s.stop;
    }
    // Six decades of ten steps are 60 steps, and the start makes 61 points.
    EXPECT_EQ(sim::SweepPoints(sweep(Sweep::Dec, 10, 1e-9, 1e-3)).size(), 61u);
    // 10001 points reach 10. The tolerance up to 10.01 then admits four more, because ln(1.001) /
    // ln(1.00023) is about 4.3.
    EXPECT_EQ(sim::SweepPointCount(sweep(Sweep::Dec, 10000, 1, 10)), 10005);
    // Ten steps of 0.1 and the start. Both ends count, although 0.1 has no exact binary form.
    EXPECT_EQ(sim::SweepPointCount(n.analyses[2].sweeps[0]), 11);
}

TEST(NetlistParser, InitialConditionsAsNodesets) {
    // The .ic inside the subcircuit names its local node mid, which becomes X1.mid once X1 is
    // expanded. The top level sets the same node again by its full name.
    const sim::Netlist n = ParseNetlist("t\n.subckt s a\nR1 a mid 1\nR2 mid 0 1\n.ic v(mid)=0.5\n.ends\n"
                                        "X1 in s\nV1 in 0 1\n.ic v(in)=1 V(X1.mid)=2\n.nodeset v(in)=3\n.op\n",
                                        "ic.cir");
    ASSERT_EQ(n.initial_conditions.size(), 3u);
    EXPECT_EQ(n.initial_conditions[0].node, "X1.mid");
    EXPECT_DOUBLE_EQ(n.initial_conditions[0].value.number, 0.5);
    EXPECT_EQ(n.initial_conditions[0].line, 5);
    EXPECT_EQ(n.initial_conditions[2].node, "X1.mid");
    EXPECT_EQ(n.initial_conditions[2].line, 9);
    ASSERT_EQ(n.nodesets.size(), 1u);
    // The message indexes warnings[0] without a check because gtest evaluates it only when the
    // expectation fails, that is, when there is at least one warning.
    EXPECT_TRUE(n.warnings.empty()) << n.warnings[0];
}

// ngspice's ways of writing a source: keywords in any order, with or
// without '=' and parentheses, values as numbers, expressions or .params.
TEST(NetlistParser, SourceFormsOfNgspice) {
    // Eight sources give eight elements in the order written. I1 stands between V5 and V6, so it
    // is element 5 and V6 and V7 are 6 and 7.
    const sim::Netlist n = ParseNetlist("t\n.param amp=2 ph=45 tw=1u\n"
                                        "V1 a 0 dc=0 ac=1\n"
                                        "V2 a 0 ac {amp} ph dc 3\n"
                                        "V3 a 0 sine(0 amp 1k 0 0 'ph*2')\n"
                                        "V4 a 0 SIN 0 1 1k\n"
                                        "V5 a 0 pwl(0 0 1u 1 2u 0) r=0 td=tw\n"
                                        "I1 a 0 EXP(0 1m 1u 1u 3u 1u) m=2 acmag=2 acphase=-90\n"
                                        "V6 a 0 0 SFFM(0 1 10k 2 1k) DISTOF1 0.1 0\n"
                                        "V7 a 0 AM(1 0.5 1k 10k)\n"
                                        ".temp 0 27 100\n.op\n",
                                        "s.cir");
    ASSERT_EQ(n.elements.size(), 8u);
    const sim::Element &v1 = n.elements[0], &v2 = n.elements[1], &v3 = n.elements[2], &v5 = n.elements[4];
    // A dc=0 can't be told from a missing value by its number, so the flag is what records that it
    // was given.
    EXPECT_TRUE(v1.has_value);
    EXPECT_EQ(v1.ac_magnitude.number, 1.0);
    EXPECT_EQ(v2.ac_magnitude.expression, "amp");
    // The second value after ac is the phase, here the bare name ph, which is 45; the keyword dc
    // ends the pair.
    EXPECT_EQ(v2.ac_phase_deg.number, 45.0);
    EXPECT_EQ(v2.value.number, 3.0);
    EXPECT_EQ(v3.waveform.kind, sim::Waveform::Sin);
    ASSERT_EQ(v3.waveform.args.size(), 6u);
    EXPECT_EQ(v3.waveform.args[1].param, "AMP");
    // An expression works inside the waveform's list too: 'ph*2' is 90.
    EXPECT_EQ(v3.waveform.args[5].number, 90.0);
    // Without parentheses the arguments simply run to the end of the line.
    EXPECT_EQ(n.elements[3].waveform.args.size(), 3u);
    // r=0 is a real request, to repeat from the time point 0, so a flag and not a nonzero number
    // has to show it.
    EXPECT_TRUE(v5.waveform.has_repeat);
    EXPECT_EQ(v5.waveform.delay.number, 1e-6);
    EXPECT_EQ(n.elements[5].waveform.kind, sim::Waveform::Exp);
    EXPECT_EQ(n.elements[5].multiplicity.number, 2.0);
    EXPECT_EQ(n.elements[5].ac_phase_deg.number, -90.0);
    EXPECT_EQ(n.elements[6].waveform.kind, sim::Waveform::Sffm);
    EXPECT_EQ(n.elements[7].waveform.kind, sim::Waveform::Am);
    EXPECT_EQ(n.temperature, 27.0);
    // Comparing the whole list also proves that none of the other source forms warns. The order
    // follows the lines, 9 before 11.
    EXPECT_EQ(n.warnings,
              (std::vector<std::string>{
                  "s.cir:9: warning: V6: DISTOF1 is ignored: hostsim has no distortion analysis",
                  "s.cir:11: warning: .temp 0 27 100: one temperature only; the circuit runs at 27 C, as in ngspice "
                  "('.step temp list 0 27 100' runs each)"}));
}

// Each test writes its netlists under plain names; Write returns the full path, and Path gives the
// same for a name, which the expected messages need.
class NetlistFiles : public simtest::ScratchFiles {};

// Whatever file a line is in, its errors and its element name it.
TEST_F(NetlistFiles, LinesOfIncludedFilesNameTheirFile) {
    Write("parts.inc", "* parts\nR1 a 0 1k\nR2 a 0 0\n");
    const std::string top = Write("top.cir", "t\nR1 a 0 1k\n.include parts.inc\n.op\n");
    try {
        sim::ParseNetlistFile(top);
        ADD_FAILURE() << "accepted";
    } catch (const InputError &e) {
        EXPECT_EQ(std::string(e.what()), Path("parts.inc") + ":2: duplicate element name 'R1' (first on " + top + ":2)");
    }
    // The same file is written anew, while top.cir stays as it is and includes the new text on the
    // next parse. The subcircuit and the model go unused, which must not raise a warning.
    Write("parts.inc", "* parts\n.param r2=2k\n.subckt s a\nR2 a 0 {r2}\n.model m bjtplugin\n.ends\n.global vcc\n");
    const sim::Netlist n = sim::ParseNetlistFile(top);
    EXPECT_TRUE(n.warnings.empty());
    EXPECT_EQ(n.elements[0].file, top);
    EXPECT_EQ(n.params[0].file, Path("parts.inc"));
    // The .op stands after the .include, so this shows that the file name returns to the including
    // file once the included one ends.
    EXPECT_EQ(n.analyses[0].file, top);
    // Here the fault lies in the element's own value, not in a clash between files, and the error
    // must still point into the included file with that file's line count.
    Write("parts.inc", "* parts\nR2 a 0 0\n");
    try {
        sim::ParseNetlistFile(top);
        ADD_FAILURE() << "accepted";
    } catch (const InputError &e) {
        EXPECT_EQ(std::string(e.what()), Path("parts.inc") + ":2: R2: resistance must not be zero");
    }
}

} // namespace
