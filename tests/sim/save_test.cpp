// .save chooses the result columns; the plug-in outputs that are not
// saved are never read.
#include <fstream>

#include "host/sim/output/save_filter.h"
#include "sim_fixture.h"

namespace {

using simtest::ReadCsv;
using simtest::SimTest;

// Checks column selection at two levels. The first tests ask sim::SaveFilter directly about names,
// with no simulation. The fixture tests append .save and analysis lines to a small netlist, run
// it, and compare the header and values that ReadCsv finds in the result files, plus the raw file
// for AC. Outputs are indexed in the order the analyses stand in the netlist.
TEST(SaveFilterTest, WildcardsCaseAndComplexParts) {
    struct Case {
        std::vector<std::string> patterns;
        const char *column;
        bool wanted;
    } cases[] = {
        {{}, "anything", false},
        {{"all"}, "N1.IC", true},
        {{"v(out)"}, "V(OUT)", true},
        {{"v(out)"}, "v(out2)", false},
        {{"v(*)"}, "v(mid)", true},
        {{"v(*)"}, "i(V1)", false},
        {{"n1.*"}, "N1.IC", true},
        {{"n1.*"}, "N12.IC", false},
        {{"*.i*"}, "N2.IB", true},
        {{"*.i*"}, "N2.VBE", false},
        {{"a*b*c"}, "axxbyybzc", true},
        {{"a*b*c"}, "axxcyyb", false},
        // AC: the magnitude and phase of a vector by any of its names.
        {{"v(out)"}, "vm(out)", true},
        {{"v(out)"}, "vp(out)", true},
        {{"vdb(out)"}, "vm(out)", true},
        {{"vm(out)"}, "vp(out)", true},
        {{"i(V1)"}, "ip(v1)", true},
        {{"i(V1)"}, "vm(v1)", false},
        {{"v(out)"}, "im(out)", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sim::SaveFilter(c.patterns).Wants(c.column), c.wanted)
            << (c.patterns.empty() ? "" : c.patterns[0]) << " / " << c.column;
    // A filter built without a list wants every column, unlike the first case above, where an
    // empty list wants none.
    EXPECT_TRUE(sim::SaveFilter().Wants("anything"));
}

// What the check before the run asks of each .save name on its own.
TEST(SaveFilterTest, WantsAnyOfTheColumns) {
    const std::vector<std::string> tran = {"time", "v(out)", "i(V1)", "N1.IC"}, ac = {"frequency", "vm(out)", "vp(out)"};
    EXPECT_TRUE(sim::SaveFilter({"v(out)"}).WantsAny(tran));
    EXPECT_TRUE(sim::SaveFilter({"v(out)"}).WantsAny(ac));
    EXPECT_TRUE(sim::SaveFilter({"vdb(out)"}).WantsAny(ac));
    // The match is one-sided: v(out) finds vm(out) and vp(out), but vdb(out) needs a magnitude or
    // phase column, and a transient has only the plain v(out).
    EXPECT_FALSE(sim::SaveFilter({"vdb(out)"}).WantsAny(tran));
    EXPECT_FALSE(sim::SaveFilter({"v(ouy)"}).WantsAny(tran));
    EXPECT_TRUE(sim::SaveFilter({"n1.*"}).WantsAny(tran));
    EXPECT_FALSE(sim::SaveFilter({"n2.*"}).WantsAny(tran));
    EXPECT_TRUE(sim::SaveFilter({"all"}).WantsAny(tran));
    EXPECT_FALSE(sim::SaveFilter({"all"}).WantsAny({}));
}

// Ends in a newline so that each test can append its own lines. N1 and N2 sit on the same nodes,
// so a pattern for one must not pick up the other.
const char *kBias = "bias\nVCC vcc 0 5\nRC vcc c 1k\nRB vcc b 430k\nN1 b 0 c m\nN2 b 0 c m\n.model m bjtplugin\n";

TEST_F(SimTest, SaveChoosesColumnsOfEveryAnalysis) {
    const auto out = Run(std::string(kBias) + ".save v(c) n1.I* \n.save i(VCC)\n.plot dc v(b)\n.op\n.dc VCC 4 5 1\n"
                                              ".tran 1u 2u\n");
    ASSERT_EQ(out.size(), 3u);
    const std::vector<std::string> op = ReadCsv(out[0].csv).names;
    // Both .save lines count together, and the columns keep the result's own order: i(VCC) comes
    // before the N1 currents though it was asked for last.
    EXPECT_EQ(op, (std::vector<std::string>{"v(c)", "i(VCC)", "N1.IC", "N1.IB", "N1.I_C", "N1.I_B"}));
    // The .plot line of the DC sweep adds its column there only.
    std::vector<std::string> dc = {"VCC", "v(c)", "v(b)"};
    // op[0] is v(c), already in the list, so the copy starts at i(VCC); v(b) thus lands among the
    // node voltages.
    dc.insert(dc.end(), op.begin() + 1, op.end());
    EXPECT_EQ(ReadCsv(out[1].csv).names, dc);
    const std::vector<std::string> tran = ReadCsv(out[2].csv).names;
    EXPECT_EQ(tran[0], "time");
    EXPECT_EQ(std::vector<std::string>(tran.begin() + 1, tran.end()), op);
    EXPECT_EQ(out[2].columns.size(), tran.size());
}

TEST_F(SimTest, SavedValuesEqualThoseOfAFullRun) {
    const auto full = Run(std::string(kBias) + ".op\n");
    const auto some = Run(std::string(kBias) + ".save v(*) N2.VBE\n.op\n");
    const simtest::Table a = ReadCsv(full[0].csv), b = ReadCsv(some[0].csv);
    EXPECT_EQ(b.names, (std::vector<std::string>{"v(vcc)", "v(c)", "v(b)", "N2.VBE"}));
    // Exact equality is meant: leaving out columns must not change the computation by even a
    // rounding.
    for (const std::string &name : b.names) EXPECT_EQ(a.Column(name), b.Column(name)) << name;
}

TEST_F(SimTest, SaveInAcKeepsWholeVectorsInCsvAndRaw) {
    const auto out = Run("lowpass\nV1 in 0 AC 1\nR1 in out 1k\nC1 out 0 1u\n.save v(out)\n.ac dec 2 1 10\n");
    EXPECT_EQ(ReadCsv(out[0].csv).names, (std::vector<std::string>{"frequency", "vm(out)", "vp(out)"}));
    std::ifstream raw(out[0].raw);
    std::string text((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    // The raw file counts a complex vector once, so frequency and v(out) make 2 where the CSV has
    // three columns.
    EXPECT_NE(text.find("No. Variables: 2"), std::string::npos) << text.substr(0, 300);
    EXPECT_NE(text.find("v(out)"), std::string::npos);
    EXPECT_EQ(text.find("v(in)"), std::string::npos);
}

} // namespace
