// Subcircuit expansion: names, nodes and models as ngspice writes them,
// parameters carried into every expression in the caller's terms, and the
// errors of definitions and instances.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/sim/input/deck.h"
#include "host/sim/input/netlist.h"
#include "host/sim/input/param_values.h"
#include "host/sim/input/subcircuits.h"
#include "scratch_files.h"
#include "sim_fixture.h"

namespace {

// The letters of today's elements and the coming ones.
bool Syntax(char letter, sim::ElementSyntax *syntax) {
    const std::map<char, sim::ElementSyntax> table = {
        {'R', {2, 0, false}}, {'C', {2, 0, false}}, {'L', {2, 0, false}}, {'V', {2, 0, false}},
        {'I', {2, 0, false}}, {'E', {4, 0, false}}, {'G', {4, 0, false}}, {'F', {2, 1, false}},
        {'H', {2, 1, false}}, {'D', {2, 0, true}},  {'S', {4, 0, true}},  {'W', {2, 1, true}},
        {'N', {-1, 0, true}},
    };
    const auto it = table.find(letter);
    if (it == table.end()) return false;
    *syntax = it->second;
    return true;
}

// The expanded lines, tokens joined by blanks.
std::vector<std::string> Expanded(const std::string &text) {
    std::vector<sim::TokenLine> lines;
    for (const sim::DeckLine &l : sim::ReadDeckText(text, "s.cir").lines) lines.push_back(sim::Tokenize(l));
    std::vector<std::string> out;
    for (const sim::TokenLine &l : sim::ExpandSubcircuits(lines, Syntax)) {
        std::string joined;
        for (const std::string &t : l.tokens) joined += (joined.empty() ? "" : " ") + t;
        out.push_back(joined);
    }
    return out;
}

// The same netlists through ngspice-39's "listing expand" give these names,
// nodes and models (in lower case; ngspice writes gnd as 0 and evaluates the
// values, 4000 for R.x1.R1).
TEST(Subcircuits, NamesNodesAndModelsAsNgspiceExpandsThem) {
    EXPECT_EQ(Expanded("subckt naming\n"
                       ".global vcc\n"
                       "Vcc vcc 0 5\n"
                       "X1 in out stage params: r=2k\n"
                       ".subckt stage a b params: r=1k\n"
                       ".param rr={r*2}\n"
                       "Vs a mid 0\n"
                       "R1 mid b {rr}\n"
                       "Fx b 0 Vs 2\n"
                       "Rp vcc b 10k\n"
                       "X2 mid b leaf\n"
                       ".subckt leaf p q\n"
                       "Rleaf p inner 1k\n"
                       "D1 inner 0 dmod\n"
                       ".model dmod d is=1e-14\n"
                       ".ends leaf\n"
                       ".ends stage\n"
                       "Rl out 0 1k\n"),
              (std::vector<std::string>{
                  "Vcc vcc 0 5",
                  "V.X1.Vs in X1.mid 0",
                  "R.X1.R1 X1.mid out {((2k)*2)}",
                  "F.X1.Fx out 0 V.X1.Vs 2",
                  "R.X1.Rp vcc out 10k",
                  "R.X1.R.X2.Rleaf X1.mid X1.X2.inner 1k",
                  "D.X1.D.X2.D1 X1.X2.inner 0 X1:X2:dmod",
                  ".model X1:X2:dmod d is = 1e-14",
                  "Rl out 0 1k",
              }));
    EXPECT_EQ(Expanded("subckt letters\n"
                       ".global vdd\n"
                       "X1 in s\n"
                       ".subckt s a\n"
                       "Rg a gnd 1\n"
                       "Rv vdd x 1\n"
                       "H1 y 0 Vc 2\n"
                       "W1 y 0 Vc wm\n"
                       "W2 y 0 Vc global_model\n"
                       "Vc a x 0\n"
                       ".model wm csw it=1m\n"
                       ".ic v(x)=1\n"
                       "N1 a x y m RBASE=1\n"
                       ".ends\n"),
              (std::vector<std::string>{
                  "R.X1.Rg in gnd 1",
                  "R.X1.Rv vdd X1.x 1",
                  "H.X1.H1 X1.y 0 V.X1.Vc 2",
                  "W.X1.W1 X1.y 0 V.X1.Vc X1:wm",
                  "W.X1.W2 X1.y 0 V.X1.Vc global_model",
                  "V.X1.Vc in X1.x 0",
                  ".model X1:wm csw it = 1m",
                  ".ic v ( X1.x ) = 1",
                  "N.X1.N1 in X1.x X1.y m RBASE = 1",
              }));
}

// A subcircuit parameter becomes "(" + its value + ")" in every expression
// of the body, the value written in the caller's terms: after expansion only
// global .params are left, so a sweep of g reaches every instance. A value
// that is one number or name stays a bare token.
TEST(Subcircuits, ParametersAreWrittenInTheCallersTerms) {
    const std::string text = "params\n"
                             ".param g=3\n"
                             ".subckt inner a b params: w=1 l={w*2}\n"
                             "R1 a b {w*l*g}\n"
                             "N1 a b 0 m RBASE=w VEARLY={l} BN0=g\n"
                             ".ends\n"
                             ".subckt outer a b params: p=5\n"
                             ".param q={p+1}\n"
                             "X1 a b inner w={q*g}\n"
                             "X2 a b inner params: w=p l=7\n"
                             "C1 a b q\n"
                             ".ends\n"
                             "X9 n1 0 outer p='g*2'\n"
                             ".model m bjtplugin\n"
                             ".op\n";
    const std::vector<std::string> lines = Expanded(text);
    EXPECT_EQ(lines[1], "R.X9.R.X1.R1 n1 0 {(((g*2)+1)*g)*((((g*2)+1)*g)*2)*g}");
    EXPECT_EQ(lines[2], "N.X9.N.X1.N1 n1 0 0 m RBASE = {(((g*2)+1)*g)} VEARLY = {((((g*2)+1)*g)*2)} BN0 = g");
    EXPECT_EQ(lines[4], "N.X9.N.X2.N1 n1 0 0 m RBASE = {((g*2))} VEARLY = 7 BN0 = g");
    EXPECT_EQ(lines[5], "C.X9.C1 n1 0 {((g*2)+1)}");

    const sim::Netlist n = sim::ParseNetlist(text, "s.cir");
    ASSERT_EQ(n.elements.size(), 5u);
    std::map<std::string, double> values;
    for (const sim::Element &e : n.elements) values[e.name] = e.value.number;
    EXPECT_DOUBLE_EQ(values["R.X9.R.X1.R1"], 21.0 * 42.0 * 3.0); // p = 6, q = 7, w = q*g, l = 2*w
    EXPECT_DOUBLE_EQ(values["R.X9.R.X2.R1"], 6.0 * 7.0 * 3.0);
    EXPECT_DOUBLE_EQ(values["C.X9.C1"], 7.0);
    // g swept to 1: p = 2, q = 3, w = 3, l = 6.
    const std::map<std::string, double> swept = sim::ParamValues(n, {{"G", 1.0}});
    EXPECT_DOUBLE_EQ(sim::EvaluateValue(n.elements[0].value, sim::LookupIn(swept)), 3.0 * 6.0 * 1.0);
}

TEST(Subcircuits, ErrorsNameTheLineWhereTheCauseIsWritten) {
    const std::string sub = ".subckt s a b params: r=1\nR1 a b {r}\n.ends\n"; // lines 2 to 4
    struct Case {
        std::string lines; // from line 2 on
        int line;
        std::string message;
    } cases[] = {
        {"X1 a b nosuch\n", 2, "X1: unknown subcircuit 'nosuch'"},
        {sub + "X1 a s\n", 5, "X1: 1 nodes for subcircuit s (s.cir:2), which has 2 ports"},
        {sub + "X1 a b s q=1\n", 5, "X1: subcircuit s has no parameter Q"},
        {sub + "X1 a b s r={2*}\n", 5, "X1: R: '2*' ends where a value is expected"},
        {sub + "X1 a b s r={2*} r=3\n", 5, "X1: R is given twice"},
        {".subckt s p q params: r={2*k}\n.ends\nX1 a b s\n", 2, "X1: R: unknown parameter 'k'"},
        {".subckt a p\nX1 p b\n.ends\n.subckt b p\nX2 p a\n.ends\nX0 n a\n", 6,
         "X2: subcircuit a calls itself: a -> b -> a (in X0.X1)"},
        {".subckt s a\nR1 a 0 1\n", 2, ".subckt s has no .ends"},
        {".subckt s a\n.ends t\n", 3, ".ends t closes .subckt s (s.cir:2)"},
        {"R1 a 0 1\n.ends\n", 3, ".ends without .subckt"},
        {sub + ".subckt S a\n.ends\n", 5, "subcircuit 'S' is defined twice (first at s.cir:2)"},
        {".subckt s a\n.tran 1n 1u\n.ends\nX1 n s\n", 3, ".tran cannot stand inside subcircuit s"},
        {".subckt s a\nJ1 a b c m\n.ends\nX1 n s\n", 3, "unknown element type 'J' in 'J1' (in X1)"},
        {".subckt s a params: r=1\n.param r=2\n.ends\nX1 n s\n", 3,
         ".param R: subcircuit s has a parameter of that name (in X1)"},
        // The element line's own checks, on the line in the body.
        {".subckt s a params: r=1\nR1 a 0 {r-1}\n.ends\nX1 n s\n", 3,
         "R.X1.R1: resistance must not be zero (in X1)"},
        {".subckt s a params: r=1\nR1 a 0 {r*k}\n.ends\nX1 n s\n", 3,
         "R.X1.R1: unknown parameter 'k' at column 5 of '(1)*k' (in X1)"},
        {".subckt s a\n.subckt in b\n.ends\n.ends\nX1 n in\n", 6, "X1: unknown subcircuit 'in'"},
    };
    for (const Case &c : cases) {
        try {
            sim::ParseNetlist("t\n" + c.lines + ".op\n", "s.cir");
            ADD_FAILURE() << "accepted: " << c.lines;
        } catch (const sim::InputError &e) {
            EXPECT_EQ(e.line, c.line) << e.what();
            EXPECT_NE(e.message.find(c.message), std::string::npos) << c.lines << "gave: " << e.what();
        }
    }
}

// Subcircuits that call the next, and parameters that grow with each level:
// refused at a bound, in time, never by exhausting the stack or memory.
TEST(Subcircuits, DepthAndExpressionGrowthAreBounded) {
    std::string chain = "t\nX0 a s0\n", growth = "t\nX0 a g0 p=1\n";
    for (int i = 0; i <= sim::kMaxSubcircuitDepth + 2; ++i) {
        const std::string s = std::to_string(i), next = std::to_string(i + 1);
        chain += ".subckt s" + s + " a\nR1 a 0 1\nX1 a s" + next + "\n.ends\n";
        growth += ".subckt g" + s + " a params: p=1\nX1 a g" + next + " p={p*p*p*p*p*p*p*p}\n.ends\n";
    }
    for (const auto &c : {std::pair<std::string, std::string>{chain, "subcircuit instances nest deeper than 64 levels"},
                          {growth, "grows beyond 65536 characters with the subcircuit parameters"}}) {
        try {
            Expanded(c.first);
            ADD_FAILURE() << "accepted: " << c.second;
        } catch (const sim::InputError &e) {
            EXPECT_NE(e.message.find(c.second), std::string::npos) << e.what();
        }
    }
}

class SubcircuitFiles : public simtest::ScratchFiles {};

// A definition in an included file: errors of its body name that file.
TEST_F(SubcircuitFiles, ErrorsInAnIncludedBodyNameItsFile) {
    Write("parts/stage.inc", "* stage\n.subckt stage a b\nR1 a b {rx}\n.ends\n");
    const std::string top = Write("top.cir", "t\n.include parts/stage.inc\nX1 in 0 stage\n.op\n");
    try {
        sim::ParseNetlistFile(top);
        ADD_FAILURE() << "accepted";
    } catch (const sim::InputError &e) {
        EXPECT_EQ(std::string(e.what()),
                  Path("parts/stage.inc") + ":3: R.X1.R1: unknown parameter 'rx' at column 1 of 'rx' (in X1)");
    }
}

// Through to the solver: parameters of the instance, a local .param, a
// default of a global one, a port on a .global node in a nested instance.
// ngspice-39 gives v(out) = 0.5957446808511, v(x1.mid) = 0.7446808510638,
// i(V1) = -1.70212765957e-04 for the same netlist.
using SubcircuitRun = simtest::SimTest;

TEST_F(SubcircuitRun, ExpandedCircuitSolvesAsInNgspice) {
    const auto out = Run("subcircuits\n"
                         ".param vin=5 rbase='1k/2' rload={2*rbase}\n"
                         ".global vcc\n"
                         "Vcc vcc 0 {vin}\n"
                         "X1 in out stage params: gain=3\n"
                         ".subckt stage a b params: gain=1 r={rbase}\n"
                         ".param rr={r*gain}\n"
                         "R1 a mid {rr} $ a comment\n"
                         "R2 mid b\n"
                         "+ {r/2}\n"
                         ".subckt inner p\n"
                         "Rp p vcc 10k\n"
                         ".ends inner\n"
                         "X2 mid inner\n"
                         ".ends stage\n"
                         "Rl out 0 rload\n"
                         "V1 in 0 1\n"
                         ".op\n");
    const simtest::Table op = simtest::ReadCsv(out[0].csv);
    EXPECT_NEAR(op.Column("v(out)")[0], 0.5957446808511, 1e-9);
    EXPECT_NEAR(op.Column("v(X1.mid)")[0], 0.7446808510638, 1e-9);
    EXPECT_NEAR(op.Column("i(V1)")[0], -1.70212765957e-04, 1e-12);
}

} // namespace
