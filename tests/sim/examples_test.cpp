// Every example converges and its key figures are physical.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "sim_fixture.h"

namespace {

using simtest::At;
using simtest::ReadCsv;
using simtest::SimTest;

std::string Example(const char *name) { return std::string(SIM_SOURCE_DIR) + "/examples/" + name; }

double Max(const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); }
double Min(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

// Forward active: IC = B_N * IB with B_N = BN0 (1 + VCE/VEARLY); VBE of a
// silicon junction; the diode conducts once the collector is below the
// emitter. The pnp mirror reads the same in the device frame.
TEST_F(SimTest, OutputCharacteristicsNpnAndPnp) {
    for (const char *name : {"output_characteristics.cir", "pnp_output_characteristics.cir"}) {
        const auto out = RunFile(Example(name), true);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_FALSE(out[0].svg.empty()) << name;
        const simtest::Table r = ReadCsv(out[0].csv);
        const std::vector<double> vce = r.Column("N1.VCE"), ic = r.Column("N1.IC"), ib = r.Column("N1.IB"),
                                  vbe = r.Column("N1.VBE");
        ASSERT_EQ(r.rows.size(), 5u * 536u) << name;
        int active = 0;
        for (std::size_t i = 0; i < vce.size(); ++i) {
            if (vce[i] > 2.0) {
                ++active;
                EXPECT_NEAR(ic[i] / ib[i], 250.0 * (1 + vce[i] / 100.0), 0.01 * 250) << name << " VCE " << vce[i];
                EXPECT_GT(vbe[i], 0.6) << name;
                EXPECT_LT(vbe[i], 0.8) << name;
            }
            if (vce[i] < -0.65) {
                EXPECT_LT(ic[i], -1e-4) << name << ": the diode conducts";
            }
        }
        EXPECT_GT(active, 1000) << name;
        const std::vector<double> vc = r.Column("v(c)");
        if (std::string(name).rfind("pnp", 0) == 0) EXPECT_LT(Min(vc), -9.9);
        else EXPECT_GT(Max(vc), 9.9);
    }
}

// The free-wheeling diode of the upper device clamps the turn-off of the
// lower one near the supply; the thermal network and the bookkeeping move.
TEST_F(SimTest, InductiveSwitchIsClampedAndAccounted) {
    const auto out = RunFile(Example("inductive_switch.cir"), true);
    const simtest::Table r = ReadCsv(out[0].csv);
    const std::vector<double> t = r.Column("time"), mid = r.Column("v(mid)"), il = r.Column("i(L1)");
    EXPECT_LT(Max(mid), 100 + 3.0) << "turn-off overshoot not clamped";
    EXPECT_GT(Max(mid), 100.3) << "the diode must conduct above the supply";
    EXPECT_GT(Max(il), 3.0);
    // While N1 is off (from 31 us to 60 us) the load current freewheels.
    EXPECT_GT(At(t, il, 45e-6), 1.0);
    EXPECT_GT(At(t, mid, 45e-6), 100.3);
    EXPECT_GT(Max(r.Column("N1.E_SWITCH")), 1e-6);
    EXPECT_GT(Max(r.Column("N1.P_TOT")), 0.1);
    EXPECT_GT(Max(r.Column("N1.TEMPJNCT")), 30.0);
    const std::vector<double> clock = r.Column("N1.STEP_CLOCK");
    EXPECT_EQ(Min(clock), 0.0);
    EXPECT_EQ(Max(clock), 1.0);
    for (const char *fault : {"N1.FAULT_VCE", "N1.FAULT_IC", "N1.FAULT_TEMP"}) EXPECT_EQ(Max(r.Column(fault)), 0.0);
}

// The plug-in books energy as power times step at the first evaluate of each
// new time point: the host must start a time point from the accepted state
// and place its points densely enough. The diode's energy over the run at
// the default tolerances against a run with 20 ns steps at tight ones
// (a Newton predictor doubled it; SPICE's laxer error constants lost a
// fifth of it, and 92 % of its switching energy).
TEST_F(SimTest, InductiveSwitchEnergyFollowsFineSteps) {
    std::ifstream in(Example("inductive_switch.cir"));
    std::stringstream text;
    text << in.rdbuf();
    std::string fine = text.str();
    const std::string tran = ".tran 0.1u 200u\n";
    ASSERT_NE(fine.find(tran), std::string::npos);
    fine.replace(fine.find(tran), tran.size(), ".options reltol=1e-5 trtol=0.1\n.tran 0.1u 200u 0 0.02u\n");
    const simtest::Table coarse = ReadCsv(RunFile(Example("inductive_switch.cir"))[0].csv);
    const simtest::Table reference = ReadCsv(Run(fine)[0].csv);
    const double e_coarse = coarse.Column("N2.E_TOT").back(), e_fine = reference.Column("N2.E_TOT").back();
    EXPECT_GT(e_fine, 1e-4);
    EXPECT_NEAR(e_coarse / e_fine, 1.0, 0.05);
}

TEST_F(SimTest, OvercurrentFaultLatches) {
    const auto out = RunFile(Example("overcurrent_fault.cir"), true);
    const simtest::Table r = ReadCsv(out[0].csv);
    const std::vector<double> t = r.Column("time"), fault = r.Column("N1.FAULT_IC"), ic = r.Column("N1.IC");
    std::size_t first = fault.size();
    for (std::size_t i = 0; i < fault.size(); ++i)
        if (fault[i] == 1.0) {
            first = i;
            break;
        }
    ASSERT_LT(first, fault.size()) << "FAULT_IC never latched";
    for (std::size_t i = first; i < fault.size(); ++i) ASSERT_EQ(fault[i], 1.0) << "fault released at " << t[i];
    EXPECT_GT(ic[first > 0 ? first - 1 : 0], 1.0 * 0.9); // latched near IBREAK_C
    // Base drive gone, the fault path still carries the short-circuit current.
    EXPECT_NEAR(ic.back(), 10.0 / 2.01, 0.05);
    EXPECT_NEAR(r.Column("N1.IB").back(), 0.0, 1e-6);
}

// Mid-band gain of the common-emitter stage: gm times the collector load.
TEST_F(SimTest, CommonEmitterGain) {
    const auto out = RunFile(Example("ce_amplifier.cir"), true);
    ASSERT_EQ(out.size(), 2u);
    const simtest::Table op = ReadCsv(out[0].csv);
    const double vbe = op.Column("N1.VBE")[0];
    EXPECT_GT(vbe, 0.6);
    EXPECT_LT(vbe, 0.8);
    const simtest::Table ac = ReadCsv(out[1].csv);
    const double gm = ac.Column("N1.S_BJT")[0];
    EXPECT_NEAR(gm, op.Column("N1.S_BJT")[0], 1e-5 * gm); // the operating-point file
    const double load = 2.2e3 * 10e3 / (2.2e3 + 10e3);
    const std::vector<double> f = ac.Column("frequency");
    EXPECT_NEAR(At(f, ac.Column("vm(out)"), 1e4) / (gm * load), 1.0, 0.1);
    EXPECT_NEAR(std::fabs(At(f, ac.Column("vp(out)"), 1e4)), 180.0, 10.0);
    EXPECT_FALSE(out[1].svg.empty());
}

} // namespace
