// Every example converges and its key figures are physical.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "sim_fixture.h"

namespace {

using simtest::At;
using simtest::ReadCsv;
using simtest::SimTest;

std::string Example(const char *name) { return std::string(SIM_SOURCE_DIR) + "/examples/" + name; }

std::string ExampleText(const char *name) {
    std::ifstream in(Example(name));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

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

// Longest run of consecutive points at which a waveform's change reverses
// direction, counting only changes beyond the noise floor.
int LongestZigZag(const std::vector<double> &y, double floor) {
    int run = 0, longest = 0;
    for (std::size_t k = 2; k < y.size(); ++k) {
        const double before = y[k - 1] - y[k - 2], after = y[k] - y[k - 1];
        run = before * after < 0 && std::fabs(before) > floor && std::fabs(after) > floor ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Largest fall of a running total from its peak so far.
double LargestFall(const std::vector<double> &total) {
    double peak = total.front(), fall = 0;
    for (double v : total) peak = std::max(peak, v), fall = std::max(fall, peak - v);
    return fall;
}

// After the switching edges the trapezoidal rule leaves the charge currents
// of the devices alternating in sign from point to point (N2.IC +-0.17 A for
// 15 us, E_TOT of N2 falling by 68 uJ); the default method must not. No
// current zig-zags beyond a thousandth of its swing over more than the five
// points the damped rule needs to tell ringing from an extremum (two
// reversals of a derivative's change), and E_TOT never falls by more than
// the energy the device's charges can give back: for each depletion block
// C0 V^2 (its capacitance is below 2 C0) at the largest voltage it sees, for
// the transit-time charges (TAU_BE + TAU_BC) times the largest terminal
// current times 1 V.
TEST_F(SimTest, InductiveSwitchDoesNotRing) {
    const std::string text = ExampleText("inductive_switch.cir");
    const struct {
        const char *options;
        bool rings;
    } cases[] = {{"", false}, {".options method=trap\n", true}};
    for (const auto &c : cases) {
        std::string netlist = text;
        netlist.insert(netlist.find('\n') + 1, c.options); // after the title
        // The plain rule rings most with long steps: (tstop - tstart)/50.
        if (c.rings) netlist.replace(netlist.find(".tran 0.1u 200u"), 15, ".tran 0.1u 200u 0 4u");
        const simtest::Table r = ReadCsv(Run(netlist)[0].csv);
        int longest = 0;
        for (const char *current : {"N1.IC", "N2.IC", "N1.IB", "N2.IB", "i(L1)", "i(VDC)"}) {
            const std::vector<double> y = r.Column(current);
            const double swing = Max(y) - Min(y);
            const int zigzag = LongestZigZag(y, 1e-3 * swing);
            longest = std::max(longest, zigzag);
            if (!c.rings) {
                EXPECT_LE(zigzag, 5) << current << " zig-zags";
            }
        }
        bool falls_too_far = false;
        for (const std::string n : {"N1", "N2"}) {
            auto largest = [&](const char *output) {
                const std::vector<double> v = r.Column(n + "." + output);
                return std::max(std::fabs(Max(v)), std::fabs(Min(v)));
            };
            const double vbe = largest("VBE"), vbc = largest("VBC"), vce = largest("VCE");
            const double current = largest("IC") + largest("IB");
            const double give_back = 1e-9 * vbe * vbe + 100e-12 * vbc * vbc + 100e-12 * vce * vce +
                                     (50e-9 + 200e-9) * current * 1.0;
            const double fall = LargestFall(r.Column(n + ".E_TOT"));
            falls_too_far |= fall > give_back;
            if (!c.rings) {
                EXPECT_LT(fall, give_back) << n << ".E_TOT falls";
            }
        }
        if (c.rings) {
            // The same yardsticks see the ringing of the plain rule.
            EXPECT_GT(longest, 20);
            EXPECT_TRUE(falls_too_far);
        }
    }
}

// An example's text with one line replaced.
std::string ExampleWith(const char *name, const std::string &line, const std::string &replacement) {
    std::string netlist = ExampleText(name);
    const std::size_t at = netlist.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    if (at != std::string::npos) netlist.replace(at, line.size(), replacement);
    return netlist;
}

// The plug-in books energy as power times step at the first evaluate of each
// new time point: the host must start a time point from the accepted state
// and place its points densely enough. The diode's energy over the run at
// the default tolerances against a run with 20 ns steps at tight ones
// (a Newton predictor doubled it; SPICE's laxer error constants lost a
// fifth of it, and 92 % of its switching energy).
TEST_F(SimTest, InductiveSwitchEnergyFollowsFineSteps) {
    const std::string fine = ExampleWith("inductive_switch.cir", ".tran 0.1u 200u\n",
                                         ".options reltol=1e-5 trtol=0.1\n.tran 0.1u 200u 0 0.02u\n");
    const simtest::Table coarse = ReadCsv(RunFile(Example("inductive_switch.cir"))[0].csv);
    const simtest::Table reference = ReadCsv(Run(fine)[0].csv);
    const double e_coarse = coarse.Column("N2.E_TOT").back(), e_fine = reference.Column("N2.E_TOT").back();
    EXPECT_GT(e_fine, 1e-4);
    EXPECT_NEAR(e_coarse / e_fine, 1.0, 0.05);
}

// A rejected step has booked its energy all the same, and at the default
// tolerances the rejections at the double pulse's edges, where N1 carries
// kilowatts, put its E_TOT 6 % above a run of 1 ns steps at reltol 1e-5.
// energytol holds each step's energy to a share of what each instance has
// booked so far: every instance within 2 % of that reference.
TEST_F(SimTest, DoublePulseEnergyWithEnergytolFollowsFineSteps) {
    const std::string tran = ".tran 10n 40u 0 20n\n";
    const simtest::Table held =
        ReadCsv(Run(ExampleWith("double_pulse.cir", tran, ".options energytol=0.01\n" + tran))[0].csv);
    const simtest::Table reference =
        ReadCsv(Run(ExampleWith("double_pulse.cir", tran, ".options reltol=1e-5\n.tran 10n 40u 0 1n\n"))[0].csv);
    for (const char *n : {"N1", "N2"}) {
        const std::string e = std::string(n) + ".E_TOT";
        EXPECT_GT(reference.Column(e).back(), 1e-4) << n;
        EXPECT_NEAR(held.Column(e).back() / reference.Column(e).back(), 1.0, 0.02) << n;
    }
}

// Double pulse: the load current builds up by 400 V / 100 uH over each 8 us
// pulse, free-wheels through N2's diode in between, and every switching
// event of N1 costs it energy, the second turn-off (at twice the current)
// the most. Nothing rings after the edges.
TEST_F(SimTest, DoublePulseSwitchesAndFreeWheels) {
    const auto out = RunFile(Example("double_pulse.cir"), true);
    EXPECT_FALSE(out[0].svg.empty());
    const simtest::Table r = ReadCsv(out[0].csv);
    const std::vector<double> t = r.Column("time"), il = r.Column("i(L1)"), mid = r.Column("v(mid)"),
                              ic1 = r.Column("N1.IC"), ic2 = r.Column("N2.IC"), e1 = r.Column("N1.E_TOT");
    EXPECT_EQ(t.back(), 40e-6);
    EXPECT_NEAR(At(t, il, 10e-6), 400.0 / 100e-6 * 8e-6, 2.0);
    EXPECT_NEAR(At(t, il, 30e-6), 2 * 400.0 / 100e-6 * 8e-6, 4.0);
    for (double free_wheeling : {15e-6, 35e-6}) {
        EXPECT_NEAR(At(t, ic2, free_wheeling), -At(t, il, free_wheeling), 0.01) << free_wheeling;
        EXPECT_NEAR(At(t, ic1, free_wheeling), 0.0, 1e-3) << free_wheeling;
        EXPECT_GT(At(t, mid, free_wheeling), 400.3) << free_wheeling;
        EXPECT_LT(At(t, mid, free_wheeling), 403.0) << free_wheeling;
    }
    EXPECT_LT(Max(mid), 410.0) << "turn-off not clamped";
    const double first_off = At(t, e1, 12e-6) - At(t, e1, 9e-6), on = At(t, e1, 24e-6) - At(t, e1, 21e-6),
                 second_off = At(t, e1, 32e-6) - At(t, e1, 29e-6);
    EXPECT_GT(first_off, 1e-6);
    EXPECT_GT(on, 1e-6);
    EXPECT_GT(second_off, 2 * first_off);
    for (const char *current : {"N1.IC", "N2.IC", "i(L1)", "i(VDC)"}) {
        const std::vector<double> y = r.Column(current);
        EXPECT_LE(LongestZigZag(y, 1e-3 * (Max(y) - Min(y))), 5) << current << " zig-zags";
    }
    // Its .meas lines: the switched currents, energies that grow with them,
    // and E_SWITCH's increments near the integrals of VCE*IC (the plug-in
    // books rejected steps too).
    const simtest::Table m = ReadCsv(out[0].csv.substr(0, out[0].csv.rfind('/')) + "/measures.csv");
    ASSERT_EQ(m.rows.size(), 1u);
    auto measured = [&](const char *name) { return m.Column(name).at(0); };
    EXPECT_NEAR(measured("ioff1"), 32.0, 0.5);
    EXPECT_NEAR(measured("ion"), 32.0, 0.5);
    EXPECT_NEAR(measured("ioff2"), 64.0, 1.0);
    EXPECT_GT(measured("eoff1"), 10e-6);
    EXPECT_GT(measured("eoff2"), 2 * measured("eoff1"));
    EXPECT_GT(measured("eon"), measured("eoff1"));
    for (const char *edge : {"eoff1", "eon", "eoff2"})
        EXPECT_NEAR(measured((std::string(edge) + "_booked").c_str()) / measured(edge), 1.0, 0.2) << edge;
}

// The same double-pulse test with the switching cell as a subcircuit (an E
// source driving the base through RB): the instance inside it switches the
// same currents and books the same energy as the flat netlist's N1.
TEST_F(SimTest, DoublePulseWithASubcircuitCellMatchesTheFlatOne) {
    const simtest::Table flat = ReadCsv(RunFile(Example("double_pulse.cir"))[0].csv);
    const simtest::Table cell = ReadCsv(RunFile(Example("double_pulse_driver.cir"))[0].csv);
    const std::vector<double> t = cell.Column("time"), drive = cell.Column("v(X1.drv)");
    EXPECT_NEAR(At(t, drive, 5e-6), 5.0, 1e-9);
    EXPECT_NEAR(At(t, drive, 15e-6), -5.0, 1e-9);
    for (double probe : {10e-6, 15e-6, 30e-6, 35e-6})
        EXPECT_NEAR(At(t, cell.Column("i(L1)"), probe), At(flat.Column("time"), flat.Column("i(L1)"), probe), 0.05)
            << probe;
    const double e_cell = cell.Column("N.X1.N1.E_TOT").back(), e_flat = flat.Column("N1.E_TOT").back();
    EXPECT_NEAR(e_cell, e_flat, 2e-3 * e_flat);
}

// The double-pulse test driven by a bipolar totem pole (Q elements in a
// subcircuit): the pair swings the drive between the rails, the plug-in
// takes about an ampere of base current while on, and switches the same
// currents as with the ideal drive.
TEST_F(SimTest, DoublePulseWithATotemPoleDriver) {
    const auto out = RunFile(Example("double_pulse_totem_pole.cir"), true);
    EXPECT_FALSE(out[0].svg.empty());
    const simtest::Table r = ReadCsv(out[0].csv);
    const std::vector<double> t = r.Column("time"), drv = r.Column("v(drv)"), ib = r.Column("N1.IB");
    EXPECT_GT(At(t, drv, 6e-6), 11.0);
    EXPECT_LT(At(t, drv, 15e-6), -4.2);
    EXPECT_NEAR(At(t, ib, 6e-6), 1.05, 0.1);
    EXPECT_LT(At(t, ib, 15e-6), 0.0);
    const simtest::Table m = ReadCsv(out[0].csv.substr(0, out[0].csv.rfind('/')) + "/measures.csv");
    auto measured = [&](const char *name) { return m.Column(name).at(0); };
    EXPECT_NEAR(measured("ic_off1"), 31.0, 1.0);
    EXPECT_NEAR(measured("ic_off2"), 64.5, 1.5);
    EXPECT_GT(measured("driver_off"), measured("driver_on")); // the pair's storage time
    EXPECT_LT(measured("driver_off"), 1e-6);
}

// The plug-in and its nearest Gummel-Poon card and diode on the output
// characteristics: one curve in the active region, close in the diodes'.
TEST_F(SimTest, PluginAgainstItsNearestGummelPoonCard) {
    const auto out = RunFile(Example("plugin_vs_gummel_poon.cir"), true);
    EXPECT_FALSE(out[0].svg.empty());
    const simtest::Table r = ReadCsv(out[0].csv);
    const std::vector<double> vce = r.Column("VCE"), plugin = r.Column("i(VN)"), gp = r.Column("i(VQ)");
    ASSERT_EQ(vce.size(), 3u * 536u);
    for (std::size_t k = 0; k < vce.size(); ++k) {
        const double d = std::fabs(plugin[k] - gp[k]) / std::fabs(plugin[k]);
        if (vce[k] > 0.5) {
            EXPECT_LT(d, 1e-3) << "VCE " << vce[k];
        } else if (vce[k] < -0.6) {
            EXPECT_LT(d, 1e-2) << "VCE " << vce[k];
        }
    }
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
    // The console is told once, at the point where the flag first reads 1,
    // with the current that crossed and the threshold.
    ASSERT_EQ(out[0].events.size(), 1u);
    const sim::DeviceEvent &e = out[0].events[0];
    EXPECT_EQ(e.device, "N1");
    EXPECT_EQ(e.what, "FAULT_IC");
    EXPECT_NEAR(e.time, t[first], 1e-9 * t[first]); // the CSV holds rounded decimals
    EXPECT_EQ(e.quantity, "IC");
    EXPECT_NEAR(e.value, ic[first], 1e-6 * ic[first]);
    EXPECT_EQ(e.threshold, "IBREAK_C");
    EXPECT_EQ(e.limit, "1");
    // No fault, no event: the inductive switch stays below its thresholds.
    EXPECT_TRUE(RunFile(Example("inductive_switch.cir"))[0].events.empty());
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
